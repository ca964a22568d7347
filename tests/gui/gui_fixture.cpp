#include "gui/gui_fixture.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "presets/recipes.hpp"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>

namespace zuno::test {

fs::path stand_in_game() {
    return fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game";
}

std::string platform_package() {
    return "zuno_" + std::string(PLATFORM);
}

void WindowFixture::SetUp() {
    WxTest::SetUp();
    CONFIG.set("distribution-url", server.url("/dist/"));
    CONFIG.set("download-url", server.url("/site/"));
    CONFIG.set("portal-url", server.url("/portal/"));
    FrameMain::set_message_handler([this](const std::string& title, const std::string& message, long style) {
        questions.push_back({title, message, style});
        const int answer = answers.empty() ? wxID_NO : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
}

void WindowFixture::TearDown() {
    if (frame) close_frame();
    FrameMain::set_message_handler({});
    WxTest::TearDown();
}

void WindowFixture::start_up() {
    prepare_folders();
    prepare_recipes();
}

void WindowFixture::publish() {
    server.serve("/dist/packages.json", Content::json(list.dump()));
}

FrameMain* WindowFixture::open(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/zuno/zuno_launcher");
    frame = new FrameMain(args);
    frame->Show();
    EXPECT_TRUE(pump_until([&] { return frame->painted(); })) << "no first paint";
    EXPECT_TRUE(wait_idle()) << status_text();
    return frame;
}

bool WindowFixture::idle() const {
    return frame->packs_tab->IsThisEnabled() && frame->events_tab->IsThisEnabled() &&
           frame->status_messages.size() == 1 && frame->IsEnabled() && !frame->get_worker();
}

bool WindowFixture::wait_idle() {
    return pump_until([&] { return idle(); }, std::chrono::seconds(60));
}

void WindowFixture::close_frame() {
    const wxWindowID id = frame->GetId();
    answers.assign(4, wxID_YES);
    frame->Close();
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, std::chrono::seconds(30)));
    frame = nullptr;
}

void WindowFixture::menu(wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

void WindowFixture::click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

std::string WindowFixture::log_text() {
    return log_file ? log_file->load() : std::string();
}

std::string WindowFixture::status_text() const {
    return frame->status->GetLabel().utf8_string();
}

Json WindowFixture::runs(const fs::path& folder) {
    const fs::path record = folder / (get_zuno_command() + ".record.json");
    return fs::exists(record) ? parse_json(read_file(record)) : Json::array();
}

}  // namespace zuno::test
