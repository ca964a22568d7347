#include "gui/gui_fixture_events.hpp"

#include "core/config.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "events/time_utils.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace zuno::test {

namespace {
// Resolved once, at static initialisation, from ZUNO_BIN_DIR.
const fs::path STAND_IN = fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game";
// For example, a PLATFORM of linux gives zuno_linux.
const std::string PLATFORM_PACKAGE = "zuno_" + std::string(PLATFORM);
}  // namespace

void EventWorld::SetUp() {
    WxTest::SetUp();
    // Repository and event catalog are reset before anything is served, so state left by an
    // earlier test does not show through.
    repo.reset();
    event_catalog.reset();
    now = std::chrono::sys_days{std::chrono::year{2030} / 6 / 1} + std::chrono::hours{12};
    // Event code reads the clock through this source; tests move time by assigning `now`.
    set_time_source([this] { return now; });

    CONFIG.set("distribution-url", server.url("/dist/"));
    CONFIG.set("download-url", server.url("/site/"));
    CONFIG.set("portal-url", server.url("/portal/"));
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", data.string());
    CONFIG.set("installed", true);
    // The pack folder and a .ver file with 1.0 match the version served in packages, so the
    // platform package counts as installed and current.
    fs::create_directories(data / "packs" / PLATFORM_PACKAGE);
    write_file(data / "packs" / (PLATFORM_PACKAGE + ".ver"), "1.0");
    fs::copy_file(STAND_IN, data / get_zuno_command(), fs::copy_options::overwrite_existing);
    // Assignment replaces the whole list, leaving only the platform package.
    packages = {{PLATFORM_PACKAGE, {{"url", server.url("/files/zuno.zip")}, {"version", "1.0"}}}};
    publish();
    server.serve("/dist/repos/", Content::json(Json{{"repos", {server.url("/community.json")}}}.dump()));
    server.serve("/community.json", Content::json(R"({"name": "Demo Community", "version": "3", "packages": {},
        "events": {"kart-party": {"title": "Kart Party", "hosts": {"TBA": "TBA"}}}})"));
    portal = Json::object();
    publish_portal();
    // Folders, then presets, as start-up does, after everything is served.
    prepare_folders();
    prepare_recipes();

    FrameMain::set_message_handler([this](const std::string& title, const std::string& message, long style) {
        questions.push_back({title, message, style});
        // Answers are taken front first; once none are left each question gets wxID_NO.
        const int answer = answers.empty() ? wxID_NO : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
    FrameMain::set_url_handler([this](const std::string& url) { opened_urls.push_back(url); });
}

void EventWorld::TearDown() {
    // The window is closed while the message handler is installed, because close_frame relies on
    // it to deliver its Yes answers.
    if (frame) close_frame();
    FrameMain::set_message_handler({});
    FrameMain::set_url_handler({});
    set_time_source({});
    WxTest::TearDown();
    // After WxTest's teardown, global recipes, catalog and repository are cleared for the next
    // test.
    recipes.clear();
    event_catalog.reset();
    repo.reset();
}

void EventWorld::publish() {
    // The JSON text is taken at call time; edit packages and call again to change what is served.
    server.serve("/dist/packages.json", Content::json(packages.dump()));
}

void EventWorld::serve_page(const std::string& name, const Json& header) {
    server.serve("/portal/events/" + name, Content::json(Json{{"header", header}}.dump()));
}

void EventWorld::publish_portal() {
    server.serve("/portal/events-data", Content::json(portal.dump()));
}

FrameMain* EventWorld::open() {
    // Only the program path is passed, so the window starts as with no arguments.
    frame = new FrameMain({"/opt/zuno/zuno_launcher"});
    frame->Show();
    EXPECT_TRUE(pump_until([&] { return frame->painted(); })) << "no first paint";
    // Waits up to 30 seconds for idle; a failure prints the status line.
    EXPECT_TRUE(pump_until([&] { return idle(); }, std::chrono::seconds(30))) << status_text();
    return frame;
}

bool EventWorld::idle() const {
    // Exactly one status message must remain, besides enabled tabs and frame and no worker.
    return frame->packs_tab->IsThisEnabled() && frame->events_tab->IsThisEnabled() && !frame->get_worker() &&
           frame->status_messages.size() == 1 && frame->IsEnabled();
}

void EventWorld::close_frame() {
    const wxWindowID id = frame->GetId();
    // Four Yes answers accept confirmations raised by the close; without them the handler answers
    // No.
    answers.assign(4, wxID_YES);
    frame->Close();
    // Pumps until the id no longer finds a window, since it can be destroyed after Close returns.
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, std::chrono::seconds(30)));
    frame = nullptr;
}

Json EventWorld::runs() const {
    const fs::path record = data / (get_zuno_command() + ".record.json");
    // No record yet reads as an empty array.
    return fs::exists(record) ? parse_json(read_file(record)) : Json::array();
}

std::string EventWorld::log_text() const {
    // Empty when no log file is open.
    return log_file ? log_file->load() : std::string();
}

std::string EventWorld::status_text() const {
    return frame->status->GetLabel().utf8_string();
}

Json EventWorld::saved_config() const {
    return parse_json(read_file(home.config_dir() / "config.json"));
}

void EventWorld::click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    // Handled by the button itself, so its bound handlers run as for a click.
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void EventWorld::select_row(wxListCtrl* list, long row, bool selected) {
    // The mask limits the change to the selected state, leaving focus and other states as they
    // are.
    list->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    // A zero-length pump delivers the queued selection events.
    pump_events(std::chrono::milliseconds(0));
}

std::vector<std::string> EventWorld::row_texts(wxListCtrl* list, long row) {
    std::vector<std::string> texts;
    // At least one column is read, so a list without columns still gives its item text.
    const int columns = std::max(list->GetColumnCount(), 1);
    for (int column = 0; column < columns; ++column) texts.push_back(list->GetItemText(row, column).utf8_string());
    return texts;
}

std::vector<std::vector<std::string>> EventWorld::rows(wxListCtrl* list) {
    std::vector<std::vector<std::string>> all;
    for (long row = 0; row < list->GetItemCount(); ++row) all.push_back(row_texts(list, row));
    return all;
}

std::vector<wxButton*> EventWorld::buttons_in(wxSizer* sizer) {
    std::vector<wxButton*> found;
    for (wxSizerItem* item : sizer->GetChildren()) {
        // Depth first: a nested sizer's buttons come where that sizer sits.
        if (auto* button = dynamic_cast<wxButton*>(item->GetWindow())) found.push_back(button);
        if (item->GetSizer()) {
            auto inner = buttons_in(item->GetSizer());
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    return found;
}

}  // namespace zuno::test
