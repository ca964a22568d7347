// What the window says must be true: packages the catalog lacks, texts from
// outside, a batch without sizes, a stalled or retried download, the status
// line after a dialog, the first size on a small screen, join links that
// cannot be used, columns at their floors. The real main window against a
// loopback server; only the answers to questions come from the test.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/display_text.hpp"
#include "core/json_io.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "gui/widgets.hpp"
#include "packages/download.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::Content;
using test::pump_until;
using test::write_file;

class WindowSays : public test::WindowFixture {
protected:
    void SetUp() override {
        test::WindowFixture::SetUp();
        install_current_game(data);
        publish();
    }

    void TearDown() override {
        test::WindowFixture::TearDown();
        set_retry_policy(RetryPolicy{});
    }

    // The `default` preset as its file holds it, read at start-up.
    void default_preset(const std::vector<std::string>& names) {
        const Json preset = {
            {"title", "Default"}, {"description", ""}, {"packages", names}, {"writable", true}, {"root", false}};
        write_file(home.config_dir() / "recipes" / "default.json", preset.dump());
    }

    // A package on the server: an archive of `bytes` incompressible bytes.
    void serve_pack(const std::string& name, std::size_t bytes, Content shape = Content{}) {
        const fs::path archive = home.root() / "archives" / (name + ".zip");
        fs::create_directories(archive.parent_path());
        test::make_archive(archive, {{"data/" + std::to_string(bytes) + ".bin", test::incompressible(bytes, 2024)}});
        shape.file = archive;
        const std::string path = "/files/" + std::to_string(served_++) + ".zip";
        server.serve(path, std::move(shape));
        packages[name] = {{"url", server.url(path)}, {"version", "1"}};
    }

    // A label as wide as its text: a narrower one wraps it and shows only
    // its first words.
    static bool shows_whole(wxStaticText* label) {
        return label->GetSize().x >= label->GetTextExtent(label->GetLabel()).x;
    }

    // The Game tab's package line, on one line: it wraps to its box.
    std::string packs_line() const {
        wxString text = TestAccess::game(*frame).packs_message->GetLabel();
        text.Replace("\n", " ");
        return text.utf8_string();
    }

    std::string batch_text() const { return TestAccess::window(*frame).progress_rate->GetLabel().utf8_string(); }
    bool progress_shown() const {
        return TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box);
    }

    // A picture of the window, when ZUNO_SHOTS_DIR names a folder.
    void shot(const std::string& name) {
        const char* folder = std::getenv("ZUNO_SHOTS_DIR");
        if (!folder) return;
        // What the changes queued has run, painting included.
        for (int round = 0; round < 3; ++round) {
            bool drained = false;
            frame->CallAfter([&] { drained = true; });
            pump_until([&] { return drained; });
        }
        frame->Refresh();
        frame->Update();
        const wxRect rect = frame->GetScreenRect();
        const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                    std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                    std::to_string(rect.y) + " +repage '" + std::string(folder) + "/" + name + ".png'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    Json runs() const { return WindowFixture::runs(data); }

    const fs::path data = home.root() / "game";
    int served_ = 0;
};

// ------------------------------------------------ packages the catalog lacks

TEST_F(WindowSays, PackagesTheCatalogLacksAreNamedAndNoInstallOfThemIsOffered) {
    serve_pack("soundtrack", 4096);
    publish();
    default_preset({"soundtrack", "io_cars", "io_music"});
    start_up();
    open();

    // Counted and named beside the Part's line, and rows of their own.
    EXPECT_EQ(packs_line(), "1 package needs to be installed. 2 packages are not available: io_cars, io_music.");
    // Both lines show.
    EXPECT_GE(TestAccess::game(*frame).packs_message->GetSize().y,
              TestAccess::game(*frame).packs_message->GetBestSize().y);
    EXPECT_GE(TestAccess::game(*frame).packs_message->GetSize().x,
              TestAccess::game(*frame).packs_message->GetBestSize().x);

    const auto shown = rows(TestAccess::packs(*frame).pack_list);
    for (const char* name : {"io_cars", "io_music"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::vector<std::string>{name, "N/A", "", "Not Available"}),
                  shown.end())
            << name;
    shot("missing-packages-game");
    frame->select_page(FrameMain::Page::packs);
    shot("missing-packages-packs");
    frame->select_page(FrameMain::Page::game);

    // Launch says which are missing first; No plays nothing.
    answers = {wxID_NO};
    click(TestAccess::game(*frame).button_launch);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Packages Not Available");
    EXPECT_EQ(questions[0].message, "2 packages are not available: io_cars, io_music.\nStart the game without them?");
    EXPECT_EQ(questions[0].style, wxYES_NO | wxICON_WARNING | wxCENTRE);
    EXPECT_TRUE(idle());
    EXPECT_EQ(runs().size(), 0u);

    // A join link meets the same question, once.
    questions.clear();
    answers = {wxID_NO};
    frame->model().handle_arguments({"qoxa://join/127.0.0.1:2310"});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Packages Not Available");
    EXPECT_EQ(runs().size(), 0u);

    // Yes: what can be installed is offered, installed, and the game starts
    // without the missing ones.
    questions.clear();
    answers = {wxID_YES, wxID_YES};
    click(TestAccess::game(*frame).button_launch);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].title, "Update Game");
    EXPECT_EQ(questions[1].message, "Packages need to be installed.\nInstall them now?");
    ASSERT_TRUE(pump_until([&] { return runs().size() == 2 && idle(); }, std::chrono::seconds(30))) << log_text();
    EXPECT_TRUE(fs::exists(data / "packs" / "soundtrack")) << log_text();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(packs_line(), "2 packages are not available: io_cars, io_music.");

    // Once installed, the next launch asks only about what is missing.
    questions.clear();
    answers = {wxID_YES};
    click(TestAccess::game(*frame).button_launch);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Packages Not Available");
    ASSERT_TRUE(pump_until([&] { return runs().size() == 3 && idle(); }, std::chrono::seconds(30)));

    // Unticking a missing package takes it out of the preset.
    const auto all = rows(TestAccess::packs(*frame).pack_list);
    const auto row = std::find_if(all.begin(), all.end(), [](const auto& r) { return r[0] == "io_music"; });
    ASSERT_NE(row, all.end());
    TestAccess::packs(*frame).pack_list->CheckItem(static_cast<long>(row - all.begin()), false);
    ASSERT_TRUE(pump_until([&] { return packs_line() == "1 package is not available: io_cars."; })) << packs_line();
}

// ------------------------------------------------------- texts from outside

// Code points a label must never show raw: controls (a line break only
// where a text has lines), and the bidirectional controls that reorder text.
std::string unsafe_in(const wxString& text) {
    for (const wxUniChar c : text) {
        const auto code = static_cast<std::uint32_t>(c.GetValue());
        const bool unsafe = (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F) || code == 0x061C ||
                            code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) || code == 0x2066 ||
                            code == 0x2067;
        if (unsafe) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", code);
            return hex;
        }
    }
    return {};
}

// Every text the window holds: labels, buttons, list cells, choices, radio
// items, fields, page names, with where it was found.
void texts_of(wxWindow* window, std::vector<std::pair<std::string, wxString>>& out) {
    const std::string where = wxString(window->GetClassInfo()->GetClassName()).utf8_string();
    if (auto* list = dynamic_cast<ListCtrl*>(window)) {
        for (long row = 0; row < list->GetItemCount(); ++row)
            for (int column = 0; column < std::max(list->column_count(), 1); ++column)
                out.emplace_back(where + " cell", list->GetItemText(row, column));
    } else if (auto* choice = dynamic_cast<wxChoice*>(window)) {
        for (unsigned i = 0; i < choice->GetCount(); ++i) out.emplace_back(where + " item", choice->GetString(i));
    } else if (auto* radio = dynamic_cast<wxRadioBox*>(window)) {
        for (unsigned i = 0; i < radio->GetCount(); ++i) out.emplace_back(where + " item", radio->GetString(i));
    } else if (auto* field = dynamic_cast<wxTextCtrl*>(window)) {
        out.emplace_back(where, field->GetValue());
    } else if (auto* notebook = dynamic_cast<wxNotebook*>(window)) {
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            out.emplace_back(where + " page", notebook->GetPageText(i));
    }
    if (dynamic_cast<wxStaticText*>(window) || dynamic_cast<wxButton*>(window) || dynamic_cast<wxStaticBox*>(window))
        out.emplace_back(where, window->GetLabel());
    for (wxWindow* child : window->GetChildren()) texts_of(child, out);
}

TEST_F(WindowSays, EveryTextFromAHostileServerAndArchiveIsShownSafely) {
    // Names that reorder what follows them, and control characters.
    const std::string spoofing = "rtl\u202Ekcap";
    const std::string missing = "gone\u202Eenog";
    const std::string broken = "bad\u202Edab";
    serve_pack(spoofing, 4096);
    packages[spoofing]["description"] = "two\nlines\u202Esdrawkcab\x07";
    packages[spoofing]["version"] = "1\u202E0";
    packages[broken] = {{"url", server.url("/files/none.zip")}, {"version", "1"}};
    publish();
    default_preset({spoofing, missing, broken});
    write_file(data / "packs" / "local" / "levels" / "lev\u202Eel\x01" / "track.inf", "x");
    start_up();
    open();

    // The package job: one installs, one fails, one is not in the catalog.
    click(TestAccess::packs(*frame).button_update);
    ASSERT_TRUE(pump_until([&] { return idle(); }, std::chrono::seconds(30))) << log_text();
    const wxString failure_line = TestAccess::window(*frame).status->GetLabel();
    EXPECT_EQ(failure_line.utf8_string(), display_text("1 package could not be installed: " + broken + "."));
    // A local archive whose layout is questioned, named to spoof its type.
    const fs::path archive = home.root() / "evil\u202Epiz.exe.zip";
    test::make_archive(archive, {{"readme.txt", "not content"}});
    OrderedMap<std::string> files;
    files.append(archive.string(), "");
    answers = {wxID_NO};
    ASSERT_TRUE(frame->model().install_local(files));
    ASSERT_TRUE(wait_idle());
    TestAccess::local(*frame).choice_type->SetStringSelection("levels");
    TestAccess::local(*frame).page->on_type_selection();

    // What the outside gave reaches the window, made visible.
    EXPECT_NE(TestAccess::game(*frame).pack_list->FindItem(-1, wxString::FromUTF8(display_text(spoofing))),
              wxNOT_FOUND);
    EXPECT_NE(packs_line().find(display_text(missing)), std::string::npos) << packs_line();
    EXPECT_NE(TestAccess::local(*frame).list->FindItem(-1, wxString::FromUTF8(display_text("lev\u202Eel\x01"))),
              wxNOT_FOUND);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].message.find(display_text(archive.string())), std::string::npos) << questions[0].message;

    std::vector<std::pair<std::string, wxString>> texts;
    texts_of(frame, texts);
    texts.emplace_back("status line", TestAccess::window(*frame).status->GetLabel());
    texts.emplace_back("failure line", failure_line);
    for (const test::Asked& asked : questions) {
        texts.emplace_back("question title", wxString::FromUTF8(asked.title));
        texts.emplace_back("question", wxString::FromUTF8(asked.message));
    }
    for (const auto& [where, text] : texts) EXPECT_EQ(unsafe_in(text), "") << where << ": " << text.utf8_string();

    // Removing the spoofing folder from the Local tab removes that folder.
    const long row = TestAccess::local(*frame).list->FindItem(-1, wxString::FromUTF8(display_text("lev\u202Eel\x01")));
    select_row(TestAccess::local(*frame).list, row);
    click(TestAccess::local(*frame).remove_button);
    EXPECT_FALSE(fs::exists(data / "packs" / "local" / "levels" / "lev\u202Eel\x01"));
}

// ------------------------------------------------------------ batch sizes

TEST_F(WindowSays, ABatchWithoutSizesSaysWhatItKnows) {
    Content slow;
    slow.piece = 16384;
    slow.pause = std::chrono::milliseconds(15);
    Content unsized = slow;
    unsized.content_length = false;
    serve_pack("sized", 2 * 1024 * 1024, slow);
    serve_pack("unsized", 2 * 1024 * 1024, unsized);
    publish();
    default_preset({"sized", "unsized"});
    start_up();
    open();

    click(TestAccess::packs(*frame).button_update);
    // The sized archive first: its size is the least the batch comes to.
    ASSERT_TRUE(
        pump_until([&] { return batch_text().find(" of at least ") != std::string::npos; }, std::chrono::seconds(30)))
        << batch_text();
    EXPECT_EQ(batch_text().find(" left"), std::string::npos) << batch_text();
    // Past that: no total and no time left, only what is known.
    ASSERT_TRUE(pump_until(
        [&] {
            return TestAccess::window(*frame).progress_text->GetLabel() == "unsized" &&
                   batch_text().find("/s") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << batch_text();
    EXPECT_EQ(batch_text().find(" of "), std::string::npos) << batch_text();
    EXPECT_EQ(batch_text().find(" left"), std::string::npos) << batch_text();
    shot("batch-without-sizes");
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(fs::exists(data / "packs" / "unsized")) << log_text();
}

// ------------------------------------------------------ silence and retries

TEST_F(WindowSays, AStalledDownloadFallsSilent) {
    Content stalling;
    stalling.piece = 16384;
    stalling.pause = std::chrono::milliseconds(10);
    stalling.stall_after = 1536 * 1024;
    serve_pack("soundtrack", 4 * 1024 * 1024, stalling);
    publish();
    default_preset({"soundtrack"});
    start_up();
    open();

    click(TestAccess::packs(*frame).button_update);
    // No time left before the meter has had about a second.
    ASSERT_TRUE(pump_until([&] { return progress_shown(); }, std::chrono::seconds(30)));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return batch_text().find(" left") != std::string::npos; }, std::chrono::seconds(30)))
        << batch_text();
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    // The server falls silent: the time left goes, the speed falls.
    ASSERT_TRUE(pump_until([&] { return batch_text().find(" left") == std::string::npos; }, std::chrono::seconds(10)))
        << batch_text();
    const std::string early = batch_text();
    shot("stalled-download");
    const auto speed_of = [](const std::string& line) {
        const auto end = line.find("/s");
        const auto start = line.rfind(", ", end);
        return end == std::string::npos || start == std::string::npos ? std::string()
                                                                      : line.substr(start + 2, end - start - 2);
    };
    ASSERT_FALSE(speed_of(early).empty()) << early;
    EXPECT_TRUE(pump_until([&] { return speed_of(batch_text()) != speed_of(early); }, std::chrono::seconds(5)))
        << "the speed stood at " << early;
}

TEST_F(WindowSays, ARetryIsSaidOnTheStatusLineAsItHappens) {
    Content unavailable = Content::error(503);
    unavailable.headers = {{"Retry-After", "3"}};
    const fs::path archive = home.root() / "soundtrack.zip";
    test::make_archive(archive, {{"music/theme.ogg", "ogg"}});
    server.serve_after_faults("/files/soundtrack.zip", {unavailable}, Content::from_file(archive));
    packages["soundtrack"] = {{"url", server.url("/files/soundtrack.zip")}, {"version", "1"}};
    publish();
    default_preset({"soundtrack"});
    start_up();
    open();

    click(TestAccess::packs(*frame).button_update);
    ASSERT_TRUE(pump_until([&] { return status_text() == "Retrying soundtrack in 3 s (attempt 2 of 5)"; },
                           std::chrono::seconds(20)))
        << status_text();
    EXPECT_TRUE(pump_until([&] { return shows_whole(TestAccess::window(*frame).status); })) << "the notice is cut";
    // The log says so now, not when the package has ended.
    EXPECT_NE(log_text().find("attempt 2 of 5 in 3.0 s..."), std::string::npos) << log_text();
    EXPECT_FALSE(fs::exists(data / "packs" / "soundtrack"));
    shot("retry-on-status-line");
    // The retry goes on: its notice goes, the package comes.
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_text(), "Not doing anything");
    EXPECT_TRUE(fs::exists(data / "packs" / "soundtrack" / "music" / "theme.ogg")) << log_text();
}

// ------------------------------------------------- the status line, whole

TEST_F(WindowSays, TheStatusLineShowsWholeAfterAnErrorDialog) {
    write_file(data / (get_zuno_command() + ".control.json"), R"({"exit_code": 1, "stdout": "crashed"})");
    start_up();
    open();
    // The toolkit's own dialog, closed once it is up, as a player would.
    FrameMain::set_message_handler({});
    std::string title;
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && dialog->IsShownOnScreen()) {
                title = dialog->GetTitle().utf8_string();
                dialog->EndModal(wxID_OK);
            }
        }
    });
    closer.Start(100);
    click(TestAccess::game(*frame).button_launch);
    ASSERT_TRUE(pump_until([&] { return !title.empty() && idle(); }, std::chrono::seconds(30)));
    closer.Stop();
    EXPECT_EQ(title, "ZUNO Error");
    EXPECT_EQ(status_text(), "Not doing anything");
    // The label has the room its text needs: no word of it is cut.
    EXPECT_TRUE(pump_until([&] { return shows_whole(TestAccess::window(*frame).status); }))
        << TestAccess::window(*frame).status->GetSize().x << " px for "
        << TestAccess::window(*frame).status->GetTextExtent(TestAccess::window(*frame).status->GetLabel()).x;
    shot("status-after-error");
}

// ----------------------------------------------------------- join links

TEST_F(WindowSays, AJoinLinkThatCannotBeUsedSaysWhyOnce) {
    start_up();
    open();
    struct Case {
        const char* link;
        const char* message;
    };
    const Case cases[] = {
        {"qoxa://join/-connect", "Could not join '-connect'.\nThe join address begins with '-'."},
        {"qoxa://join/192.0.2.7:0", "Could not join '192.0.2.7:0'."},
        {"qoxa://join/", "Could not join ''.\nThe join address is empty."},
        {"qoxa://join/evil%20host", "Could not join 'evil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        questions.clear();
        frame->model().forwarded({c.link});
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Warning");
        EXPECT_EQ(questions[0].message.rfind(c.message, 0), 0u) << questions[0].message;
        EXPECT_NE(questions[0].message.find('\n'), std::string::npos) << "no reason: " << questions[0].message;
        EXPECT_EQ(questions[0].style, wxOK | wxICON_WARNING | wxCENTRE);
    }
    EXPECT_EQ(runs().size(), 0u);
}

// ------------------------------------------------- columns and the screen

TEST_F(WindowSays, ColumnsKeepTheirFloorsAndHeadingsShowWhole) {
    serve_pack("soundtrack", 1024);
    packages["soundtrack"]["description"] = std::string(400, 'x') + " a description far wider than any window";
    publish();
    start_up();
    open();
    frame->select_page(FrameMain::Page::packs);
    ListCtrl* list = TestAccess::packs(*frame).pack_list;
    const std::vector<int> design = {225, 100, 275, 160};
    for (const wxSize& size : {wxSize(960, 640), wxSize(720, 480)}) {
        SCOPED_TRACE(size.x);
        frame->SetSize(size);
        ASSERT_TRUE(pump_until([&] { return frame->GetSize() == size; }));
        const int client = list->view_width();
        ASSERT_TRUE(pump_until([&] {
            int sum = 0;
            for (int i = 0; i < list->column_count(); ++i) sum += list->column_width(i);
            return sum >= client;
        }));
        for (int i = 0; i < list->column_count(); ++i) {
            const wxString heading = list->heading(i);
            const int width = list->column_width(i);
            EXPECT_GE(width, design[static_cast<size_t>(i)] * 640 / 800) << heading;
            EXPECT_GE(width, list->GetTextExtent(heading).x + 10) << heading;
        }
    }
}

TEST(FirstWindowSize, FitsTheScreen) {
    struct Case {
        wxRect area;
        wxSize first;
        wxSize least;
    };
    const Case cases[] = {
        {wxRect(0, 0, 1280, 1024), wxSize(960, 640), wxSize(720, 480)},
        {wxRect(0, 27, 1024, 741), wxSize(960, 640), wxSize(720, 480)},
        {wxRect(0, 0, 900, 600), wxSize(860, 560), wxSize(720, 480)},
        // The work area less the margin would be smaller than the least a
        // page needs: the least, which the screen still holds.
        {wxRect(0, 0, 720, 480), wxSize(720, 480), wxSize(720, 480)},
        {wxRect(0, 0, 800, 500), wxSize(760, 480), wxSize(720, 480)},
        // A screen smaller still: all of it.
        {wxRect(0, 0, 640, 400), wxSize(640, 400), wxSize(640, 400)},
    };
    for (const Case& c : cases) {
        const auto [first, least] = first_window_size(c.area);
        EXPECT_EQ(first, c.first) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(least, c.least) << c.area.width << "x" << c.area.height;
    }
}

}  // namespace
}  // namespace zuno
