// The whole journey with the keyboard alone: key presses reach every
// control through Tab, the pages through Ctrl+PageDown and Ctrl+PageUp, the
// lists' rows through the arrow keys and their boxes through the space key.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/test_access.hpp"
#include "support/archives.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zuno {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class KeyboardJourney : public EventWorld {
protected:
    void SetUp() override {
        EventWorld::SetUp();
        // A fresh home: nothing installed; the server has the game.
        CONFIG.set("installed", false);
        const std::string game = platform_package();
        fs::remove_all(data);
        fs::create_directories(data);
        const fs::path archive = home.root() / "archives" / (game + ".7z");
        const TempDir source;
        fs::copy_file(stand_in_game(), source / get_zuno_command());
        fs::create_directories(archive.parent_path());
        ASSERT_EQ(std::system(("cd '" + source.path().string() + "' && 7z a -t7z -bd -y '" + archive.string() +
                               "' . >/dev/null 2>&1")
                                  .c_str()),
                  0);
        server.serve("/files/zuno.7z", Content::from_file(archive));
        packages[game] = {{"url", server.url("/files/zuno.7z")}, {"version", "1.0"}};
        // A pack to tick, and an event that needs it.
        const fs::path soundtrack = home.root() / "soundtrack.zip";
        make_archive(soundtrack, {{"music/theme.ogg", "ogg"}});
        server.serve("/files/soundtrack.zip", Content::from_file(soundtrack));
        packages["soundtrack"] = {{"url", server.url("/files/soundtrack.zip")}, {"version", "2"}};
        publish();
        portal = {{"grand-prix", {{"url", "events/grand-prix"}}}};
        publish_portal();
        serve_page("grand-prix", {{"title", "Grand Prix"},
                                  {"date", "01-06-2030 14:30"},
                                  {"event", {{"packages", {"soundtrack"}}, {"hosts", {{"EU", "127.0.0.1:2310"}}}}}});
        server.serve("/user.json", Content::json(R"({"name": "User Repo", "version": "7", "packages": {}})"));
    }

    // One key press (with modifiers), then the toolkit's handling of it.
    void press(int key, int modifiers = wxMOD_NONE) {
        wxWindow* before = wxWindow::FindFocus();
        // Held down until the toolkit has seen it, as a finger does.
        wxUIActionSimulator input;
        input.KeyDown(key, modifiers);
        pump_events(50ms);
        input.KeyUp(key, modifiers);
        // Keys that move the focus have moved it once it differs; others
        // are handled by then too.
        pump_until([&] { return wxWindow::FindFocus() != before; }, 300ms);
    }

    static bool has_focus(wxWindow* target) {
        for (wxWindow* at = wxWindow::FindFocus(); at; at = at->GetParent())
            if (at == target) return true;
        return false;
    }

    // Presses Tab until target has the focus: it is reached from the
    // keyboard, in the page's order.
    ::testing::AssertionResult tab_to(wxWindow* target) {
        std::string path;
        for (int presses = 0; presses < 40; ++presses) {
            if (has_focus(target)) return ::testing::AssertionSuccess();
            press(WXK_TAB);
            wxWindow* focus = wxWindow::FindFocus();
            path += focus ? wxString(focus->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                                focus->GetLabel().utf8_string() + "\", "
                          : std::string("nothing, ");
        }
        return ::testing::AssertionFailure()
               << target->GetName() << " is not reached with Tab; the focus went to " << path;
    }

    wxWindow* page() const { return TestAccess::window(*frame).tab_bar->GetCurrentPage(); }
    TestAccess::Game game() const { return TestAccess::game(*frame); }
    TestAccess::Packs packs() const { return TestAccess::packs(*frame); }
};

TEST_F(KeyboardJourney, InstallTickJoinAddAndCloseWithKeysAlone) {
    open();
    // Xvfb has no window manager: the keyboard goes to the window under
    // the pointer, which rests on the status line. Nothing is clicked.
    wxUIActionSimulator().MouseMove(frame->GetScreenRect().GetBottomRight() - wxPoint(40, 8));
    frame->Raise();
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() != nullptr; }));
    ASSERT_EQ(page(), game().page);
    ASSERT_TRUE(game().box->IsShown(game().box_install));

    // The install page: a preset with the arrow keys, then the button.
    ASSERT_TRUE(tab_to(game().rbox_preset));
    const int preset = game().rbox_preset->GetSelection();
    // The arrow keys move between the items (the last one has no next: it
    // goes up instead), the space key chooses.
    press(preset + 1 < static_cast<int>(game().rbox_preset->GetCount()) ? WXK_DOWN : WXK_UP);
    press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return game().rbox_preset->GetSelection() != preset; }))
        << "the arrow key chose no other preset than " << preset << ", focus on "
        << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetClassInfo()->GetClassName() : L"nothing");
    const std::string chosen = game().rbox_preset->GetStringSelection().utf8_string();
    ASSERT_TRUE(tab_to(game().button_install));
    press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return game_installed() && idle(); }, 60s)) << status_text() << log_text();
    EXPECT_EQ(CONFIG.get_string("install-recipe"), slugify(chosen));

    // The launch page: the install button went with the install page, so
    // Tab brings the focus back into the page.
    ASSERT_TRUE(tab_to(game().button_launch));

    // The Packs page: the soundtrack ticked with the space key, then installed.
    press(WXK_PAGEDOWN, wxMOD_CONTROL);
    press(WXK_PAGEDOWN, wxMOD_CONTROL);
    ASSERT_EQ(page(), packs().page) << "Ctrl+PageDown did not reach the Packs page";
    CheckListCtrl* list = packs().pack_list;
    ASSERT_TRUE(tab_to(list));
    const long soundtrack = list->FindItem(-1, "soundtrack");
    ASSERT_NE(soundtrack, wxNOT_FOUND);
    press(WXK_HOME);
    for (int presses = 0; presses < 30 && list->row_of(list->GetCurrentItem()) < soundtrack; ++presses) press(WXK_DOWN);
    ASSERT_EQ(list->row_of(list->GetCurrentItem()), soundtrack);
    ASSERT_FALSE(list->IsItemChecked(soundtrack));
    press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return list->IsItemChecked(soundtrack); }));
    ASSERT_TRUE(pump_until([&] { return packs().button_update->IsEnabled(); }));
    ASSERT_TRUE(tab_to(packs().button_update));
    press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return fs::exists(data / "packs" / "soundtrack" / "music" / "theme.ogg"); }, 60s))
        << log_text();
    ASSERT_TRUE(pump_until([&] { return idle(); }, 30s)) << status_text();

    // The Repositories page: an address typed, Enter adds it.
    press(WXK_PAGEDOWN, wxMOD_CONTROL);
    const TestAccess::Repositories repositories = TestAccess::repositories(*frame);
    ASSERT_EQ(page(), repositories.page);
    ASSERT_TRUE(tab_to(repositories.repo_add_text));
    const std::string user_url = server.url("/user.json");
    wxUIActionSimulator().Text(user_url.c_str());
    ASSERT_TRUE(pump_until([&] { return repositories.repo_add_text->GetValue() == user_url; }))
        << repositories.repo_add_text->GetValue();
    press(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return repositories.list->FindItem(-1, user_url) != wxNOT_FOUND; }));

    // The Events page: the event chosen with the arrow keys, its host joined.
    press(WXK_PAGEUP, wxMOD_CONTROL);
    press(WXK_PAGEUP, wxMOD_CONTROL);
    const TestAccess::Events events = TestAccess::events(*frame);
    ASSERT_EQ(page(), events.page);
    ASSERT_TRUE(tab_to(events.event_list));
    // Down until the Grand Prix is the selected row (the community's
    // events are listed too).
    const auto grand_prix = [&] {
        return events.page->get_selected_event() == std::optional<std::string>("grand-prix");
    };
    for (int presses = 0; presses < 10 && !grand_prix(); ++presses) press(WXK_DOWN);
    ASSERT_TRUE(grand_prix()) << "the arrow keys selected " << events.page->get_selected_event().value_or("no event");
    std::vector<wxButton*> hosts = buttons_in(events.box_controls);
    const auto join = std::find_if(hosts.begin(), hosts.end(),
                                   [](wxButton* b) { return b->GetLabel() == "Join EU [127.0.0.1:2310]"; });
    ASSERT_NE(join, hosts.end());
    ASSERT_TRUE(tab_to(*join));
    // The game the journey installed records its runs beside itself; the
    // installs registered the lobby link with it first.
    const fs::path game_dir = data / "packs" / platform_package();
    const std::size_t before = WindowFixture::runs(game_dir).size();
    press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return WindowFixture::runs(game_dir).size() == before + 1 && idle(); }, 30s))
        << log_text();
    EXPECT_TRUE(questions.empty()) << "the event's packs were installed: nothing to ask";
    const std::vector<std::string> args = WindowFixture::runs(game_dir)[before]["args"];
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
              (Names{"-packlist", "grand-prix", "-lobby", "127.0.0.1:2310"}));

    // Closed from the File menu: Alt+F, then up to its last item, Quit.
    const wxWindowID id = frame->GetId();
    press('F', wxMOD_ALT);
    press(WXK_UP);
    press(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, 30s)) << "the window is open";
    frame = nullptr;
}

}  // namespace
}  // namespace zuno
