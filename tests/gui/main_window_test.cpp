// The real main window in this process, against a loopback server and the
// stand-in game. Controls are driven through their own events; only the
// answers to questions come from the test.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/console_tab.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "gui/threads.hpp"
#include "gui/wx_harness.hpp"
#include "presets/recipes.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::Content;
using test::LoopbackServer;
using test::pump_until;
using test::read_file;
using test::write_file;

const fs::path STAND_IN = test::stand_in_game();
const std::string PLATFORM_PACKAGE = test::platform_package();
// The program path given to FrameMain as its first argument; the arguments log line quotes it back
// first.
const std::string EXE = "/opt/zuno/zuno_launcher";

// Each test gets the window fixture with the current game installed in data and the package list
// published. start_up runs before any test opens the window.
class MainWindow : public test::WindowFixture {
protected:
    // The order is needed: the game is installed into data and the repository published before
    // start_up, so the launcher finds both when it starts.
    void SetUp() override {
        test::WindowFixture::SetUp();
        install_current_game(data);
        publish();
        start_up();
    }

    void install_game(const Json& control = Json::object()) {
        const fs::path exe = data / get_zuno_command();
        fs::create_directories(data);
        fs::copy_file(STAND_IN, exe, fs::copy_options::overwrite_existing);
        write_file(data / (get_zuno_command() + ".control.json"), control.dump());
    }

    Json runs() const { return WindowFixture::runs(data); }

    // at() throws when index is past the recorded runs or when that run has no "args".
    std::vector<std::string> run_args(std::size_t index) const { return runs().at(index).at("args"); }

    // Base classes are initialised before members, so home.root() is ready here; SetUp installs
    // the game into this folder.
    const fs::path data = home.root() / "game";
};

// The status line shows the top of a stack. Clearing removes the named entry wherever it is, an
// unknown text changes nothing, and the base "Not doing anything" stays even when cleared. Trace:
// base, A, B; clearing A leaves base, B.
TEST_F(MainWindow, StatusStackShowsTheNewestText) {
    open();
    EXPECT_EQ(status_text(), "Not doing anything");
    frame->model().set_status("A");
    frame->model().set_status("B");
    frame->model().clear_status("A");
    EXPECT_EQ(status_text(), "B");
    frame->model().clear_status("never pushed");
    EXPECT_EQ(status_text(), "B");
    EXPECT_EQ(frame->model().statuses(), (std::vector<std::string>{"Not doing anything", "B"}));
    frame->model().clear_status("B");
    EXPECT_EQ(status_text(), "Not doing anything");
    frame->model().clear_status("Not doing anything");
    EXPECT_EQ(frame->model().statuses(), (std::vector<std::string>{"Not doing anything"}));
}

// Progress posted by a tab reaches the status line through the event queue, hence the pumps. The
// value 57 fills the bar and the "57%" label. std::nullopt hides the progress box again.
TEST_F(MainWindow, ProgressPostedToATabReachesTheStatusLine) {
    open();
    EXPECT_FALSE(TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box));
    frame->model().on_progress(Progress{"game_files", 57});
    ASSERT_TRUE(pump_until(
        [&] { return TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box); }));
    EXPECT_EQ(TestAccess::window(*frame).progress_text->GetLabel(), "game_files");
    EXPECT_EQ(TestAccess::window(*frame).progress_bar->GetValue(), 57);
    EXPECT_EQ(TestAccess::window(*frame).progress_percent->GetLabel(), "57%");

    frame->model().on_progress(std::nullopt);
    EXPECT_TRUE(pump_until(
        [&] { return !TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box); }));
}

// The empty and trailing arguments are only logged. The first plain argument becomes the lobby and
// relabels the launch button, the qoxa download link is queued with an https address, and the join
// link launches the game.
TEST_F(MainWindow, CommandLineArgumentsAtFirstPaint) {
    open({"", "discord-lobby-1", "qoxa://addons.zunoracing.net/get?filename=Track.zip", "qoxa://join/192.0.2.7:2759",
          "ignored"});
    const std::string log = log_text();
    EXPECT_TRUE(
        test::has_line(log, "ZUNO Launcher was run with arguments: ['" + EXE +
                                "', '', 'discord-lobby-1', 'qoxa://addons.zunoracing.net/get?filename=Track.zip', "
                                "'qoxa://join/192.0.2.7:2759', 'ignored']"))
        << log;
    EXPECT_EQ(frame->model().lobby(), "discord-lobby-1");
    EXPECT_EQ(TestAccess::game(*frame).button_launch->GetLabel(), "Launch ZUNO (Lobby)");
    // The launcher takes queued links once the slot is free, so the log tells.
    EXPECT_TRUE(test::has_line(log,
                               "Adding download to queue: Track.zip => "
                               "https://addons.zunoracing.net/get?filename=Track.zip"))
        << log;

    // The join link started the game with default and the address, not the
    // lobby link.
    ASSERT_TRUE(pump_until([&] { return runs().size() == 1 && idle(); }));
    const auto args = run_args(0);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
              (std::vector<std::string>{"-lobby", "192.0.2.7:2759"}));
    // "-packlist" is followed by the preset slug; with no preset given it is "default".
    const auto at = std::find(args.begin(), args.end(), "-packlist");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "default");
}

// The stored lobby link is appended only when launch_game gets no extra arguments. It stays across
// launches until handle_arguments replaces it, and explicit arguments take its place.
TEST_F(MainWindow, LobbyLinkRidesAlongOnlyWithoutArguments) {
    open({"discord-first"});
    auto launch = [&](std::vector<std::string> args) {
        const std::size_t before = runs().size();
        frame->model().launch_game(nullptr, args);
        EXPECT_TRUE(pump_until([&] { return runs().size() == before + 1 && idle(); }));
        const auto all = run_args(before);
        // The extra arguments follow -packlist <slug>.
        auto at = std::find(all.begin(), all.end(), "-packlist");
        // Two past "-packlist" skips the flag and its slug, leaving only the extra arguments.
        return std::vector<std::string>(at + 2, all.end());
    };
    EXPECT_EQ(launch({}), (std::vector<std::string>{"discord-first"}));
    // A second launch still carries the same lobby: using it does not clear it.
    EXPECT_EQ(launch({}), (std::vector<std::string>{"discord-first"}));
    frame->model().handle_arguments({"discord-second"});
    // handle_arguments replaces the stored lobby with the new plain argument.
    EXPECT_EQ(launch({}), (std::vector<std::string>{"discord-second"}));
    EXPECT_EQ(launch({"-lobby", "192.0.2.9"}), (std::vector<std::string>{"-lobby", "192.0.2.9"}));
    // None of these launches asked anything: the installed game needs no update.
    EXPECT_TRUE(questions.empty());
}

// A preset naming a package that is not installed makes launch_game ask first. No still plays with
// the preset's packlist; Yes installs, then plays with the arguments the launch was given.
TEST_F(MainWindow, MissingPackagesAskToUpdateFirst) {
    // A preset whose package is on the server but not installed.
    const fs::path archive = home.root() / "soundtrack.zip";
    test::make_archive(archive, {{"music/theme.ogg", "ogg"}});
    server.serve("/files/soundtrack.zip", Content::from_file(archive));
    packages["soundtrack"] = {{"url", server.url("/files/soundtrack.zip")}, {"version", "2"}};
    publish();
    open();
    // The Recipe names only "soundtrack". Its check() turns true once that package is installed,
    // as the last assertion shows.
    auto preset = std::make_shared<Recipe>(std::vector<std::string>{"soundtrack"}, "Tunes", "", "", false, true);

    // The fixture's message handler takes one entry of answers per question, in order, and records
    // each question.
    answers = {wxID_NO};
    frame->model().launch_game(preset);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Update Game");
    EXPECT_EQ(questions[0].message, "Packages need to be installed.\nInstall them now?");
    EXPECT_EQ(questions[0].style, wxYES_NO | wxICON_WARNING | wxCENTRE);
    ASSERT_TRUE(pump_until([&] { return runs().size() == 1 && idle(); }));
    EXPECT_EQ(runs()[0]["packlist"], "\"soundtrack\"\n\"local\" *\n");

    // Yes installs, then plays as the launch was asked: with its lobby.
    answers = {wxID_YES};
    // Yes starts an update on a worker at once. The status changes before any pumping, and the
    // game launch waits for the update to end.
    frame->model().launch_game(preset, {"-lobby", "127.0.0.1:2310"});
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(status_text(), "Updating packages...");
    EXPECT_TRUE(frame->model().worker());
    // Three runs in all: the No launch, the registration and the game.
    ASSERT_TRUE(pump_until([&] { return runs().size() == 3 && idle(); }, std::chrono::seconds(30)));
    // First the lobby registration that ends every update, then the game.
    const auto registration = run_args(1);
    EXPECT_NE(std::find(registration.begin(), registration.end(), "-register"), registration.end()) << runs().dump();
    const auto played = run_args(2);
    EXPECT_EQ(std::vector<std::string>(played.end() - 2, played.end()),
              (std::vector<std::string>{"-lobby", "127.0.0.1:2310"}));
    EXPECT_EQ(runs()[2]["packlist"], "\"soundtrack\"\n\"local\" *\n");
    EXPECT_TRUE(fs::exists(data / "packs" / "soundtrack" / "music" / "theme.ogg")) << log_text();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(preset->check());
}

TEST_F(MainWindow, AnInstallThatALaunchAskedForAndThatFailsSaysSoAndDoesNotPlay) {
    packages["soundtrack"] = {{"url", server.url("/files/missing.zip")}, {"version", "2"}};
    publish();
    open();
    auto preset = std::make_shared<Recipe>(std::vector<std::string>{"soundtrack"}, "Tunes", "", "", false, true);
    answers = {wxID_YES};
    frame->model().launch_game(preset, {"-lobby", "127.0.0.1:2310"});
    ASSERT_TRUE(pump_until([&] { return questions.size() == 2 && idle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(questions[1].title, "Update Game");
    // Which package, and why, between the two lines; Retry Failed offered.
    const std::string& message = questions[1].message;
    // rfind with position 0 checks that the message starts with this text.
    EXPECT_EQ(message.rfind("The packages could not be installed.\nsoundtrack: ", 0), 0u) << message;
    EXPECT_NE(message.find("404"), std::string::npos) << message;
    // After the reason, which carries the server's 404, the message ends with this line.
    EXPECT_EQ(message.substr(message.rfind('\n')), "\nThe game was not started.") << message;
    EXPECT_EQ(questions[1].style, wxOK | wxICON_WARNING | wxCENTRE);
    EXPECT_EQ(status_text(), "1 package could not be installed: soundtrack.");
    EXPECT_TRUE(TestAccess::packs(*frame).button_retry->IsEnabled());
    // No recorded run carries "-lobby", so the game launch the install was meant to precede never
    // happened.
    for (const Json& run : runs()) EXPECT_EQ(run["args"].dump().find("-lobby"), std::string::npos) << run.dump();
}

// Highlighting a menu item puts its help text on the status line while the menu is open. Closing
// the menu brings back the text that was there before.
TEST_F(MainWindow, TheHighlightedMenuItemsHelpShowsOnTheStatusLine) {
    open();
    frame->model().set_status("Working...");
    const std::pair<wxMenuItem*, std::string> items[] = {
        {TestAccess::window(*frame).menu_files_repair, "Repair game files"},
        {TestAccess::window(*frame).menu_packs_update, "Update game packages info"},
        {TestAccess::window(*frame).menu_help_uri, "Let the launcher handle qoxa:// links"},
    };
    for (const auto& [item, help] : items) {
        wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, item->GetId());
        frame->ProcessWindowEvent(highlight);
        EXPECT_EQ(status_text(), help);
    }
    wxMenuEvent closed(wxEVT_MENU_CLOSE, wxID_ANY);
    frame->ProcessWindowEvent(closed);
    EXPECT_EQ(status_text(), "Working...");
    // Clearing leaves only the base entry for the fixture's teardown.
    frame->model().clear_status("Working...");
}

// The game page is disabled while the launch runs. Exit code 0 shows nothing. A non-zero code with
// empty output shows a fixed text; with output, the output itself is shown.
TEST_F(MainWindow, GameResultsComeBackToTheWindow) {
    open();
    frame->model().launch_game();
    EXPECT_FALSE(TestAccess::game(*frame).page->IsThisEnabled());
    EXPECT_EQ(status_text(), "Launching game...");
    ASSERT_TRUE(pump_until([&] { return runs().size() == 1 && idle(); }));
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_FALSE(frame->IsIconized());
    EXPECT_TRUE(questions.empty()) << "exit code 0 shows no dialog";

    // Swapping the control file between launches changes only the next run's behaviour.
    install_game({{"exit_code", 1}, {"stdout", ""}});
    frame->model().launch_game();
    ASSERT_TRUE(pump_until([&] { return !questions.empty(); }));
    EXPECT_EQ(questions[0].title, "ZUNO Error");
    EXPECT_EQ(questions[0].message, "The game did not launch correctly!");
    EXPECT_EQ(questions[0].style, wxOK | wxICON_WARNING | wxCENTRE);
    EXPECT_TRUE(pump_until([&] { return idle(); }));

    install_game({{"exit_code", 3}, {"stdout", "Missing track\n"}});
    frame->model().launch_game();
    ASSERT_TRUE(pump_until([&] { return questions.size() == 2; }));
    EXPECT_EQ(questions[1].message, "Missing track\n");
}

// A job that throws still posts its completion, so the window becomes idle again, and the
// exception's traceback goes to the log.
TEST_F(MainWindow, AFailingJobStillPostsItsCompletion) {
    open();
    // Splitting these launch parameters fails before any process starts, so no run is recorded.
    CONFIG.set("launch-params", "\"unclosed");  // cannot be split: the job throws
    frame->model().launch_game();
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(questions.empty()) << "a game that could not start shows no dialog";
    const std::string log = log_text();
    EXPECT_TRUE(test::has_line(log, "Traceback (most recent call first):")) << log;
}

// An archive without the expected folder structure asks before installing. The drop area's result
// line and the unpacked file follow the answer: No first, then Yes.
TEST_F(MainWindow, QuestionHandshakeWithALocalInstall) {
    open();
    const fs::path archive = home.root() / "odd.zip";
    test::make_archive(archive, {{"readme.txt", "not content"}});
    OrderedMap<std::string> files;
    files.append(archive.string(), "");
    wxTextCtrl* drop_area = TestAccess::local(*frame).file_text_ctrl;

    // Each round clears the drop area and the recorded questions, so its assertions see only that
    // round.
    for (int answer : {wxID_NO, wxID_YES}) {
        drop_area->Clear();
        answers = {answer};
        questions.clear();
        ASSERT_TRUE(frame->model().install_local(files));
        ASSERT_TRUE(wait_idle());
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Warning");
        EXPECT_EQ(questions[0].message, "The archive '" + archive.string() +
                                            "' doesn't contain a valid folder structure.\n"
                                            "Do you really want to install it?");
        EXPECT_EQ(drop_area->GetValue().utf8_string(),
                  "Unpacking file '" + archive.string() + "': " + (answer == wxID_YES ? "Success" : "Failed") + "\n");
        EXPECT_EQ(fs::exists(data / "packs" / "local" / "readme.txt"), answer == wxID_YES);
    }
}

// Repair and uninstall both ask first, and No starts no worker. Yes on uninstall disables the
// Packs page and the clean menu item while packages are removed, then clears "installed".
TEST_F(MainWindow, RepairAndUninstallAskFirst) {
    open();
    answers = {wxID_NO};
    menu(TestAccess::window(*frame).menu_files_repair);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Repair Game");
    EXPECT_EQ(questions[0].message, "This will reinstall all packages.\nContinue?");
    EXPECT_FALSE(frame->model().worker());

    answers = {wxID_NO};
    menu(TestAccess::window(*frame).menu_files_uninstall);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].title, "Uninstall Game");
    EXPECT_EQ(questions[1].message, "This will remove all packages.\nContinue?");
    EXPECT_FALSE(frame->model().worker());

    answers = {wxID_YES};
    menu(TestAccess::window(*frame).menu_files_uninstall);
    EXPECT_EQ(status_text(), "Removing packages...");
    EXPECT_FALSE(TestAccess::packs(*frame).page->IsThisEnabled());
    EXPECT_FALSE(TestAccess::window(*frame).menu_files_clean->IsEnabled());
    ASSERT_TRUE(pump_until([&] { return idle(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(CONFIG.get_bool("installed"));
    EXPECT_FALSE(fs::exists(data / "packs" / PLATFORM_PACKAGE));
}

TEST_F(MainWindow, ShowConsoleMenuItemShowsTheLog) {
    open();
    // The notebook selects only a page whose tab is shown.
    const int console_page = TestAccess::window(*frame).tab_bar->FindPage(TestAccess::console(*frame).page);
    // The console is the sixth tab. Selecting page 0 and then the console only sticks while the
    // console's tab is shown.
    ASSERT_EQ(console_page, 5);
    auto console_selectable = [&] {
        TestAccess::window(*frame).tab_bar->SetSelection(0);
        TestAccess::window(*frame).tab_bar->SetSelection(static_cast<size_t>(console_page));
        return TestAccess::window(*frame).tab_bar->GetSelection() == console_page;
    };
    // Hidden until show-console is set through the menu item.
    EXPECT_FALSE(console_selectable());
    TestAccess::window(*frame).menu_help_console->Check(true);
    menu(TestAccess::window(*frame).menu_help_console);
    EXPECT_TRUE(CONFIG.get_bool("show-console"));
    EXPECT_TRUE(console_selectable());

    // Lines from several threads reach the control in order, without any
    // thread waiting for the control.
    std::thread worker([] {
        // A hundred numbered lines come from one thread before the main thread's last line, which
        // fixes the order to check.
        for (int i = 0; i < 100; ++i) print_log("worker line", i);
    });
    worker.join();
    print_log("last line");
    auto text = [&] { return TestAccess::console(*frame).text_console->GetValue().utf8_string(); };
    ASSERT_TRUE(pump_until([&] { return text().find("last line") != std::string::npos; }));
    const std::string shown = text();
    EXPECT_LT(shown.find("worker line 0\n"), shown.find("worker line 99\n"));
    EXPECT_LT(shown.find("worker line 99\n"), shown.find("last line\n"));

    TestAccess::window(*frame).menu_help_console->Check(false);
    menu(TestAccess::window(*frame).menu_help_console);
    EXPECT_FALSE(CONFIG.get_bool("show-console"));
    EXPECT_FALSE(console_selectable());
}

// Arguments forwarded from another start reach the model through the app queue. The lobby takes
// the new link, and the iconized window is restored.
TEST_F(MainWindow, ForwardedArgumentsBringTheWindowBack) {
    open();
    frame->Iconize(true);
    // The model pointer is captured by value; the task runs on the window's thread once pump_until
    // drives events.
    FrameMain::app_queue()->post([model = frame->model_ptr()] { model->forwarded({EXE, "discord-forwarded"}); });
    ASSERT_TRUE(pump_until([&] { return frame->model().lobby() == "discord-forwarded"; }));
    EXPECT_FALSE(frame->IsIconized());
}

// --- The close protocol ----------------------------------------------------

TEST_F(MainWindow, CloseBeforeTheFirstPaintClosesAtOnce) {
    // The window is built but never opened, so Close sets close_event and destroys it without
    // asking anything.
    frame = new FrameMain({EXE});
    const wxWindowID id = frame->GetId();
    frame->Close();
    EXPECT_TRUE(close_event.is_set());
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    frame = nullptr;
    EXPECT_TRUE(questions.empty());
}

// Even with the update worker already finished, closing shows "Cancelling all tasks..." and
// disables the window before it is destroyed.
TEST_F(MainWindow, CloseWithAFinishedUpdateWorkerGoesThroughTheCollector) {
    open();
    ASSERT_TRUE(frame->model().update_worker());
    ASSERT_TRUE(pump_until([&] { return !frame->model().update_worker()->running(); }));
    const wxWindowID id = frame->GetId();
    frame->Close();
    EXPECT_EQ(status_text(), "Cancelling all tasks...");
    EXPECT_FALSE(frame->IsEnabled());
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    frame = nullptr;
    EXPECT_TRUE(questions.empty());
}

TEST_F(MainWindow, ATerminationWithAQuestionOpenEndsCleanly) {
    open();
    // A real dialog, ended from outside as a termination signal ends it.
    FrameMain::set_message_handler({});
    const wxWindowID id = frame->GetId();
    bool asked = false;
    // CallAfter runs while the dialog's modal loop pumps events, so terminate arrives while the
    // repair question is open.
    frame->CallAfter([&] {
        asked = true;
        frame->terminate();
    });
    menu(TestAccess::window(*frame).menu_files_repair);
    EXPECT_TRUE(asked) << "the question was open when the termination came";
    EXPECT_FALSE(frame->model().worker()) << "a question ended by a termination starts nothing";
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    frame = nullptr;
    EXPECT_TRUE(close_event.is_set());
}

TEST_F(MainWindow, ClosingWhileTheGameRunsClosesTheWindowAndLeavesTheGame) {
    write_file(data / (get_zuno_command() + ".control.json"), Json{{"hold_ms", 3000}}.dump());
    open();
    frame->model().launch_game();
    ASSERT_TRUE(pump_until([&] { return runs().size() == 1; }));
    ASSERT_TRUE(frame->model().jobs().game);
    const wxWindowID id = frame->GetId();
    auto model = frame->model_ptr();
    // The close box: the window answers it although the game runs.
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, id);
    close.SetEventObject(frame);
    close.SetCanVeto(true);
    frame->ProcessWindowEvent(close);
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    frame = nullptr;
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(model->jobs().game) << "the game goes on without the window";
}

TEST_F(MainWindow, ATerminationDuringAStalledDownloadEndsWithinSeconds) {
    const fs::path archive = home.root() / "big.zip";
    std::string noise(1 << 20, '\0');
    unsigned value = 7;
    // Each byte is taken from a running value that is multiplied and offset at every step, so the
    // megabyte varies byte to byte and does not compress the way a run of one byte would.
    for (char& c : noise) c = static_cast<char>(value = value * 1103515245u + 12345u);
    test::make_archive(archive, {{"music/big.bin", noise}});
    Content stalled = Content::from_file(archive);
    // The server sends 4096 bytes of the archive, then stops sending without closing.
    stalled.stall_after = 4096;
    server.serve("/files/big.zip", stalled);
    packages["big"] = {{"url", server.url("/files/big.zip")}, {"version", "1"}};
    publish();
    open();
    // The one-package recipe starts a download; the counted GET shows it has begun before the
    // termination.
    ASSERT_TRUE(frame->model().update_game(false, false, {Recipe({"big"}, "Big", "", "", false, true)}));
    ASSERT_TRUE(pump_until([&] { return server.count("GET", "/files/big.zip") == 1; }));
    const wxWindowID id = frame->GetId();
    frame->terminate();
    EXPECT_TRUE(questions.empty()) << "a termination asks nothing";
    // Well within the fifteen seconds a silent server gets.
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, std::chrono::seconds(5)));
    frame = nullptr;
    // The cut-short download leaves no pack folder behind.
    EXPECT_FALSE(fs::exists(data / "packs" / "big"));
}

TEST_F(MainWindow, CloseWhilePackagesInstallAsksAndWaits) {
    // A slow archive keeps the update worker busy.
    const fs::path archive = home.root() / "big.zip";
    test::make_archive(archive, {{"music/big.bin", std::string(2 * 1024 * 1024, 'x')}});
    Content slow = Content::from_file(archive);
    // The archive is sent in pieces of 16384 bytes, each followed by a 20 ms pause.
    slow.piece = 16384;
    slow.pause = std::chrono::milliseconds(20);
    server.serve("/files/big.zip", slow);
    packages["big"] = {{"url", server.url("/files/big.zip")}, {"version", "1"}};
    publish();
    open();
    auto preset = std::make_shared<Recipe>(std::vector<std::string>{"big"}, "Big", "", "", false, true);
    frame->model().update_game(false, false, {*preset});
    auto worker = frame->model().worker();
    ASSERT_TRUE(worker && worker->running());

    // No keeps the window open and enabled, the worker running and close_event unset.
    answers = {wxID_NO};
    frame->Close();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Warning");
    EXPECT_EQ(questions[0].message, "Packages are being installed!\nDo you really want to cancel all pending tasks?");
    EXPECT_FALSE(close_event.is_set());
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(worker->running());

    // Yes sets close_event at once and cancels the worker; the window is destroyed after it stops,
    // within 30 seconds.
    answers = {wxID_YES};
    const wxWindowID id = frame->GetId();
    frame->Close();
    EXPECT_TRUE(close_event.is_set());
    EXPECT_EQ(status_text(), "Cancelling all tasks...");
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindWindowById(id) == nullptr; }, std::chrono::seconds(30)));
    frame = nullptr;
    EXPECT_FALSE(worker->running());
    EXPECT_FALSE(fs::exists(data / "packs" / "big")) << "the stopped download installs nothing";
}

}  // namespace
}  // namespace zuno

namespace zuno {
namespace {

// A long session's log: every line reaches the control, in order, and the
// logging thread never waits for the control.
TEST_F(MainWindow, ConsoleKeepsEveryLineOfALongSession) {
    open();
    // The logging thread's time and the control's catching up are measured separately below.
    constexpr int LINES = 100000;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([] {
        for (int i = 0; i < LINES; ++i) print_log("session line", i);
    });
    worker.join();
    const auto logged = std::chrono::steady_clock::now();
    wxTextCtrl* console = TestAccess::console(*frame).text_console;
    // Waits up to 120 seconds for more than 100000 lines in the control: all session lines plus
    // whatever was logged before.
    ASSERT_TRUE(pump_until([&] { return console->GetNumberOfLines() > LINES; }, std::chrono::seconds(120)));
    const auto shown = std::chrono::steady_clock::now();
    // The window still answers: a status change shows at once.
    frame->model().set_status("after the flood");
    EXPECT_EQ(status_text(), "after the flood");
    const std::string text = console->GetValue().utf8_string();
    EXPECT_LT(text.find("session line 0\n"), text.find("session line 99999\n"));
    // One more line on a full control.
    const int before = console->GetNumberOfLines();
    print_log("one more line");
    const auto tick = std::chrono::steady_clock::now();
    // Calling the console's timer handler directly moves the pending line in at once, so its cost
    // is timed by itself.
    TestAccess::console(*frame).page->on_timer();
    const auto ticked = std::chrono::steady_clock::now();
    EXPECT_EQ(console->GetNumberOfLines(), before + 1) << "nothing lost, nothing doubled";
    std::printf("one more line on a full console: %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(ticked - tick).count()));
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // RecordProperty attaches the timings to the test's report; printf shows them in the run's
    // output.
    RecordProperty("log_ms", std::to_string(ms(logged - start)));
    RecordProperty("shown_ms", std::to_string(ms(shown - logged)));
    std::printf("100000 lines: logged in %lld ms, shown in %lld ms\n", static_cast<long long>(ms(logged - start)),
                static_cast<long long>(ms(shown - logged)));
}

}  // namespace
}  // namespace zuno

namespace zuno {
namespace {

// Self-update statuses replace one another instead of stacking on the status line. An empty text
// removes the current one and uncovers the entry below.
TEST_F(MainWindow, SelfUpdateStatusesShowOneAtATime) {
    open();
    // Each post waits until the task has run on the window's thread before the test checks the
    // status.
    auto post = [&](std::string text) {
        bool ran = false;
        FrameMain::app_queue()->post([model = frame->model_ptr(), text, &ran] {
            model->on_update_status(text);
            ran = true;
        });
        ASSERT_TRUE(pump_until([&] { return ran; }));
    };
    frame->model().set_status("Updating pack info...");
    post("Checking for updates...");
    EXPECT_EQ(status_text(), "Checking for updates...");
    post("Downloading update...");
    // "Checking for updates..." is gone: the newer self-update status took its place instead of
    // going above it.
    EXPECT_EQ(frame->model().statuses(),
              (std::vector<std::string>{"Not doing anything", "Updating pack info...", "Downloading update..."}));
    post("");
    EXPECT_EQ(status_text(), "Updating pack info...");
    // A second check in the same run does nothing.
    const auto worker = frame->model().update_worker();
    frame->model().check_updates();
    EXPECT_EQ(frame->model().update_worker(), worker);
}

}  // namespace
}  // namespace zuno
