// The window's pages at the start size and at the minimum size, filled with
// the longest texts they meet in use: a check that every control shows in
// full at the minimum size, and a screenshot tool for looking at them.
#include "core/common.hpp"
#include "core/config.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/tabs/console_tab.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/test_access.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace zuno {
namespace {

namespace fs = std::filesystem;

const wxSize START_SIZE(960, 640);
const wxSize MINIMUM_SIZE(720, 480);

std::string describe(const wxRect& rect) {
    std::ostringstream out;
    out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
    return out.str();
}

// A page's face: the page and what brings the face up. Later faces build on
// the state the earlier ones left.
struct Face {
    std::string name;
    std::function<wxWindow*()> page;
    std::function<void()> show;
    // Whether the check holds the face to fitting at the minimum size.
    bool checked = true;
};

class Pages : public test::EventWorld {
protected:
    // Three events (one with three hosts on long addresses, selected), a
    // user repository, packages not installed, local content, a user preset
    // with a long name, the longest information lines, a lobby link and the
    // console shown.
    void fill() {
        portal = {{"lunch-derby", {{"url", "events/lunch-derby"}}},
                  {"evening-gp", {{"url", "events/evening-gp"}}},
                  {"endurance", {{"url", "events/endurance"}}}};
        publish_portal();
        serve_page("endurance", {{"title", "Sunday Night Endurance"},
                                 {"date", "01-06-2030 12:10"},
                                 {"event",
                                  {{"category", "endurance"},
                                   {"hosts",
                                    {{"Europe", "192.168.100.201:27015"},
                                     {"America", "192.168.100.202:27015"},
                                     {"Oceania", "192.168.100.203:27015"}}}}}});
        serve_page("lunch-derby",
                   {{"title", "Lunch Derby"},
                    {"date", "01-06-2030 11:30"},
                    {"event",
                     {{"category", "demolition derby"}, {"hosts", {{"Arena", "127.0.0.1:2310"}, {"Backup", "TBA"}}}}}});
        serve_page("evening-gp", {{"title", "Evening Grand Prix"},
                                  {"date", "01-06-2030 14:30"},
                                  {"event",
                                   {{"category", "time trial"},
                                    {"host", "Main"},
                                    {"ip", "127.0.0.1:2311"},
                                    {"host2", "Reserve"},
                                    {"ip2", "127.0.0.1:2312"}}}});
        packages["soundtrack"] = {{"url", server.url("/files/soundtrack.zip")},
                                  {"version", "2.1"},
                                  {"description", "The racing soundtrack with twelve tracks by the community"}};
        packages["harbour-tracks"] = {
            {"url", server.url("/files/harbour.zip")}, {"version", "1.0"}, {"description", "Three harbour circuits"}};
        publish();
        for (const char* path : {"levels/Canyon_Run/track.inf", "levels/harbour/track.inf", "levels/notes.txt"})
            test::write_file(data / "packs" / "local" / path, "x");
        open();

        TestAccess::repositories(*frame).repo_add_text->SetValue(wxString::FromUTF8(server.url("/user.json")));
        click(TestAccess::repositories(*frame).repo_add_button);
        select_event("Sunday");
        click(TestAccess::packs(*frame).button_add);
        TestAccess::packs(*frame).ctrl_preset_name->SetValue("Sunday Night Endurance Championship");
        click(TestAccess::packs(*frame).button_preset_add);
        TestAccess::local(*frame).choice_type->SetStringSelection("levels");
        TestAccess::local(*frame).page->on_type_selection();
        TestAccess::local(*frame).page->update_text("Queueing file for download: Canyon_Run.zip\nUnpacking file '" +
                                                    (data / "downloads" / "local" / "Canyon_Run.zip").string() +
                                                    "': Success\n");
        TestAccess::window(*frame).menu_help_console->Check(true);
        frame->on_show_console();
        TestAccess::game(*frame).page->set_packs_message("12 packages need to be installed.");
        TestAccess::game(*frame).page->set_zuno_message("ZUNO 1.10.2 is available.");
        frame->model().handle_arguments({"discord://lobby/1234"});
    }

    void select_event(const wxString& title) {
        ListCtrl* events = TestAccess::events(*frame).event_list;
        for (long row = 0; row < events->GetItemCount(); ++row)
            if (events->GetItemText(row).StartsWith(title)) select_row(events, row);
    }

    // Every face of every page, the launch faces first.
    std::vector<Face> faces() {
        const auto none = [] {};
        const auto not_installed = [this] {
            CONFIG.set("installed", false);
            frame->model().refresh_summary();
        };
        return {
            {"game-launch", [this] { return TestAccess::game(*frame).page; }, none},
            // Three host buttons with long addresses take more than one row
            // at the minimum width.
            {"events-three-hosts", [this] { return TestAccess::events(*frame).page; }, none},
            {"events-two-hosts", [this] { return TestAccess::events(*frame).page; }, [this] { select_event("Lunch"); }},
            {"packs", [this] { return TestAccess::packs(*frame).page; }, none},
            {"packs-new-preset", [this] { return TestAccess::packs(*frame).page; },
             [this] { click(TestAccess::packs(*frame).button_add); }},
            {"repositories", [this] { return TestAccess::repositories(*frame).page; },
             [this] { TestAccess::packs(*frame).page->show_controls(); }},
            {"local", [this] { return TestAccess::local(*frame).page; }, none},
            {"console", [this] { return TestAccess::console(*frame).page; }, none},
            {"game-install-found", [this] { return TestAccess::game(*frame).page; }, not_installed},
            {"packs-install", [this] { return TestAccess::packs(*frame).page; }, none},
            // An empty data folder: the install presets show as well.
            {"game-install", [this] { return TestAccess::game(*frame).page; },
             [this] {
                 fs::remove(data / get_zuno_command());
                 frame->model().refresh_summary();
             }},
        };
    }

    // Sizes the window and brings the page to the front.
    void show(wxWindow* page, wxSize size) {
        frame->SetSize(size);
        ASSERT_TRUE(test::pump_until([&] { return frame->GetSize() == size; }))
            << "the window is " << frame->GetSize().x << "x" << frame->GetSize().y;
        TestAccess::window(*frame).tab_bar->SetSelection(
            static_cast<size_t>(TestAccess::window(*frame).tab_bar->FindPage(page)));
        ASSERT_TRUE(test::pump_until([&] { return page->IsShownOnScreen(); }));
        // Laid out: the page fills the notebook's page area, and what the
        // size and selection changes queued has run.
        // A page whose content will not give its width back stays wider
        // than the window, cut at its edge.
        const auto inside = [&] {
            const wxRect area(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
            return area.Contains(page->GetScreenRect());
        };
        ASSERT_TRUE(test::pump_until([&] {
            return page->GetSize() == TestAccess::window(*frame).tab_bar->GetPage(0)->GetSize() && inside();
        })) << "the page is "
            << describe(page->GetScreenRect()) << " in a window of " << frame->GetClientSize().x << "x"
            << frame->GetClientSize().y;
        bool drained = false;
        frame->CallAfter([&] { drained = true; });
        ASSERT_TRUE(test::pump_until([&] { return drained; }));
    }
};

// The controls of a page that show a text or take input, and that the user
// can see, or reach by scrolling.
void collect(wxWindow* parent, std::vector<wxWindow*>& out) {
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown()) continue;
        if (dynamic_cast<wxButton*>(child) || dynamic_cast<wxChoice*>(child) || dynamic_cast<wxTextCtrl*>(child) ||
            dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxRadioBox*>(child) || dynamic_cast<ListCtrl*>(child) ||
            dynamic_cast<wxStaticText*>(child)) {
            out.push_back(child);
        } else {
            collect(child, out);
        }
    }
}

// What is wrong with the page as it shows: controls outside its client area
// (a page that scrolls may run past its bottom as far as its scroll range
// goes), and controls smaller than their text needs.
std::vector<std::string> misfits(wxWindow* page) {
    wxRect area(page->ClientToScreen(wxPoint(0, 0)), page->GetClientSize());
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(page)) {
        scrolled->Scroll(0, 0);
        area.height = std::max(area.height, scrolled->GetVirtualSize().y);
    }
    // GTK asks more than a plain field's height of a field with a fixed
    // minimum size, though it draws it in full: fields take a plain one's.
    auto* plain = new wxTextCtrl(page, wxID_ANY);
    const int field_height = plain->GetBestSize().y;
    plain->Destroy();
    std::vector<wxWindow*> controls;
    collect(page, controls);
    std::vector<std::string> found;
    // The page itself lies inside the window: a page wider than the window
    // is cut at the window's edge, whatever fits inside the page.
    const wxWindow* window = wxGetTopLevelParent(page);
    const wxRect window_area(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    if (!window_area.Contains(page->GetScreenRect()))
        found.push_back("the page at " + describe(page->GetScreenRect()) + " is outside the window " +
                        describe(window_area));
    for (wxWindow* control : controls) {
        const wxRect rect = control->GetScreenRect();
        wxSize best = control->GetBestSize();
        if (dynamic_cast<wxTextCtrl*>(control)) best.y = field_height;
        const std::string name = wxString(control->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                                 control->GetLabel().utf8_string() + "\" at " + describe(rect);
        if (!area.Contains(rect)) found.push_back(name + " is outside the page " + describe(area));
        const bool text_sized = !dynamic_cast<ListCtrl*>(control) &&
                                !(dynamic_cast<wxTextCtrl*>(control) && control->HasFlag(wxTE_MULTILINE));
        if (text_sized && rect.height < best.y)
            found.push_back(name + " is lower than its text needs (" + std::to_string(best.y) + ")");
        // Choices and text fields show what fits; labels must show whole.
        const bool label = !dynamic_cast<wxChoice*>(control) && !dynamic_cast<wxTextCtrl*>(control) &&
                           !dynamic_cast<ListCtrl*>(control);
        if (label && rect.width < best.x)
            found.push_back(name + " is narrower than its label needs (" + std::to_string(best.x) + ")");
    }
    return found;
}

TEST_F(Pages, EveryFaceFitsAtTheMinimumSize) {
    fill();
    for (const Face& face : faces()) {
        face.show();
        if (!face.checked) continue;
        wxWindow* page = face.page();
        // Shrunk from the start size, as a player narrows the window: what
        // was laid out wide must give its width back.
        show(page, START_SIZE);
        show(page, MINIMUM_SIZE);
        std::vector<wxWindow*> controls;
        collect(page, controls);
        EXPECT_FALSE(controls.empty()) << face.name;
        for (const std::string& misfit : misfits(page)) ADD_FAILURE() << face.name << ": " << misfit;
    }
}

// Not a check: screenshots of every face at the start size and at the
// minimum size, for looking at the layout. Run with
//   ZUNO_SHOTS_DIR=<folder> xvfb-run -a -s "-screen 0 1280x1024x24"
//     zuno_gui_tests --gtest_also_run_disabled_tests
//     --gtest_filter='Screenshots.*'
// Files are named <width>x<height>-<face>.png, cropped to the window.
class Screenshots : public Pages {};

TEST_F(Screenshots, DISABLED_EveryFace) {
    const char* folder = std::getenv("ZUNO_SHOTS_DIR");
    if (!folder) GTEST_SKIP() << "ZUNO_SHOTS_DIR is not set";
    fill();
    for (const Face& face : faces()) {
        face.show();
        for (const wxSize& size : {START_SIZE, MINIMUM_SIZE}) {
            show(face.page(), size);
            const wxRect rect = frame->GetScreenRect();
            const std::string file = std::string(folder) + "/" + std::to_string(size.x) + "x" + std::to_string(size.y) +
                                     "-" + face.name + ".png";
            const std::string command = "import -window root -crop " + describe(rect) + " +repage '" + file + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
}

}  // namespace
}  // namespace zuno
