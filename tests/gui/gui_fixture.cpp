#include "gui/gui_fixture.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "events/time_utils.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace zuno::test {

fs::path stand_in_game() {
    return fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game";
}

std::string platform_package() {
    // For example, a PLATFORM of linux gives zuno_linux.
    return "zuno_" + std::string(PLATFORM);
}

void WindowFixture::SetUp() {
    WxTest::SetUp();
    // All three addresses are paths on one server, so tests serve content under /dist/, /site/ or
    // /portal/ of that server.
    CONFIG.set("distribution-url", server.url("/dist/"));
    CONFIG.set("download-url", server.url("/site/"));
    CONFIG.set("portal-url", server.url("/portal/"));
    // Each question is recorded before it is answered, and answers are taken front first; once the
    // queue is empty every question gets wxID_NO, so a test that queues two answers sees its third
    // question declined.
    FrameMain::set_message_handler([this](const std::string& title, const std::string& message, long style) {
        questions.push_back({title, message, style});
        const int answer = answers.empty() ? wxID_NO : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
}

void WindowFixture::TearDown() {
    // The window is closed while the handler is still installed, because close_frame queues Yes
    // answers that only this handler delivers.
    if (frame) close_frame();
    // Clearing the handler keeps a lambda that captures this fixture from outliving it.
    FrameMain::set_message_handler({});
    WxTest::TearDown();
}

void WindowFixture::start_up() {
    prepare_folders();
    prepare_recipes();
}

void WindowFixture::publish() {
    // The list is dumped to text here, so later edits to `packages` reach the launcher only after
    // another publish.
    server.serve("/dist/packages.json", Content::json(packages.dump()));
}

void WindowFixture::install_current_game(const fs::path& folder) {
    // Config marks a custom, installed setup, so the launcher uses folder as its data directory.
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", folder.string());
    CONFIG.set("installed", true);
    const std::string game = platform_package();
    fs::create_directories(folder / "packs" / game);
    // A pack folder plus a .ver file holding 1.0, matching the version put in `packages`, makes
    // the platform package look installed and current.
    write_file(folder / "packs" / (game + ".ver"), "1.0");
    // overwrite_existing lets a test install again into the same folder.
    fs::copy_file(stand_in_game(), folder / get_zuno_command(), fs::copy_options::overwrite_existing);
    // Only the game's entry is set, so packages a test added stay; nothing is served until
    // publish.
    packages[game] = {{"url", server.url("/files/zuno.zip")}, {"version", "1.0"}};
}

FrameMain* WindowFixture::open(std::vector<std::string> args) {
    // The program path is prepended, so tests pass only the arguments after it.
    args.insert(args.begin(), "/opt/zuno/zuno_launcher");
    frame = new FrameMain(args);
    frame->Show();
    // EXPECT rather than ASSERT, so a window that never paints or settles is still returned and
    // stored for TearDown to close; the status text shows what it was doing.
    EXPECT_TRUE(pump_until([&] { return frame->painted(); })) << "no first paint";
    EXPECT_TRUE(wait_idle()) << status_text();
    return frame;
}

bool WindowFixture::idle() const {
    // A batch that left packages out says so on the status line until the
    // next package job.
    const std::size_t statuses = frame->model().failed_packages().empty() ? 1 : 2;
    return frame->model().jobs() == JobState{} && TestAccess::packs(*frame).page->IsThisEnabled() &&
           TestAccess::events(*frame).page->IsThisEnabled() && frame->model().statuses().size() == statuses &&
           frame->IsEnabled() && !frame->model().worker();
}

bool WindowFixture::wait_idle() {
    // Idle is polled while pumping events for at most 60 seconds; false means the window never
    // settled.
    return pump_until([&] { return idle(); }, std::chrono::seconds(60));
}

void WindowFixture::close_frame() {
    const wxWindowID id = frame->GetId();
    // Four Yes answers are queued so confirmations raised by the close are accepted instead of
    // getting the default No.
    answers.assign(4, wxID_YES);
    frame->Close();
    // Pumps until the id no longer finds a window, since destruction can happen after Close
    // returns.
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, std::chrono::seconds(30)));
    // Clearing frame keeps TearDown from closing it a second time.
    frame = nullptr;
}

void WindowFixture::menu(wxMenuItem* item) {
    // Menu commands go to the frame, with the frame as event object, since an item is not a
    // window.
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

void WindowFixture::click(wxButton* button) {
    // Processing the event on the button runs its handlers as a click would.
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void WindowFixture::select_row(ListCtrl* list, long row, bool selected) {
    list->select_row(row, selected);
    // A zero-length pump delivers the selection events the list queued before the test goes on.
    pump_events(std::chrono::milliseconds(0));
}

std::vector<std::string> WindowFixture::row_texts(ListCtrl* list, long row) {
    std::vector<std::string> texts;
    // At least column 0 is read, so a list without columns still gives each row's item text.
    const int columns = std::max(list->column_count(), 1);
    for (int column = 0; column < columns; ++column) texts.push_back(list->GetItemText(row, column).utf8_string());
    return texts;
}

std::vector<std::vector<std::string>> WindowFixture::rows(ListCtrl* list) {
    std::vector<std::vector<std::string>> all;
    for (long row = 0; row < list->GetItemCount(); ++row) all.push_back(row_texts(list, row));
    return all;
}

std::vector<wxButton*> WindowFixture::buttons_in(wxSizer* sizer) {
    std::vector<wxButton*> found;
    for (wxSizerItem* item : sizer->GetChildren()) {
        // Each item is checked for a button and for a nested sizer, giving buttons depth first in
        // sizer order.
        if (auto* button = dynamic_cast<wxButton*>(item->GetWindow())) found.push_back(button);
        if (item->GetSizer()) {
            auto inner = buttons_in(item->GetSizer());
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    return found;
}

std::string WindowFixture::log_text() {
    // With no log file the text is empty.
    return log_file ? log_file->load() : std::string();
}

std::string WindowFixture::status_text() const {
    return TestAccess::window(*frame).status->GetLabel().utf8_string();
}

Json WindowFixture::saved_config() const {
    return parse_json(read_file(home.config_dir() / "config.json"));
}

Json WindowFixture::runs(const fs::path& folder) {
    const fs::path record = folder / (get_zuno_command() + ".record.json");
    // A game that has never run has no record, which reads as an empty array.
    return fs::exists(record) ? parse_json(read_file(record)) : Json::array();
}

void EventWorld::SetUp() {
    WindowFixture::SetUp();
    // Noon UTC on a fixed day; with the time source below, event code reads `now`, so tests move
    // time by assigning it.
    now = std::chrono::sys_days{std::chrono::year{2030} / 6 / 1} + std::chrono::hours{12};
    set_time_source([this] { return now; });
    // Links the window would open are collected in opened_urls.
    FrameMain::set_url_handler([this](const std::string& url) { opened_urls.push_back(url); });

    // Everything is served before start_up and before any window opens, so the first refresh sees
    // the package list, the repository list, the community repository and an empty portal index.
    install_current_game(data);
    publish();
    server.serve("/dist/repos/", Content::json(Json{{"repos", {server.url("/community.json")}}}.dump()));
    server.serve("/community.json", Content::json(R"({"name": "Demo Community", "version": "3", "packages": {},
        "events": {"kart-party": {"title": "Kart Party", "hosts": {"TBA": "TBA"}}}})"));
    portal = Json::object();
    publish_portal();
    start_up();
}

void EventWorld::TearDown() {
    // The window is closed first, while the URL handler and time source are still installed.
    WindowFixture::TearDown();
    FrameMain::set_url_handler({});
    set_time_source({});
    // Global recipe, event catalog and repository state is cleared so the next test starts from
    // nothing.
    recipes.clear();
    event_catalog.reset();
    repo.reset();
}

void EventWorld::serve_page(const std::string& name, const Json& header) {
    server.serve("/portal/events/" + name, Content::json(Json{{"header", header}}.dump()));
}

void EventWorld::publish_portal() {
    server.serve("/portal/events-data", Content::json(portal.dump()));
}

}  // namespace zuno::test
