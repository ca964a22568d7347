// The Game and Packs tabs on the real window: from an empty home folder to a
// running game, presets edited with the check boxes, updates, repair,
// uninstall and clean-up, against a loopback server with real archives.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "gui/threads.hpp"
#include "integration/links.hpp"
#include "presets/recipes.hpp"
#include "support/archives.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::Content;
using test::pump_until;
using test::read_file;
using test::write_file;

// GAME is the package that holds the game for the platform under test. OTHER_GAME is the other
// system's game package: if PLATFORM is "win64" it is "zuno_linux", otherwise "zuno_win64". The
// tests expect it to be listed but shown as "Not Applicable" and never installable.
const std::string GAME = test::platform_package();
const std::string OTHER_GAME = PLATFORM == "win64" ? "zuno_linux" : "zuno_win64";

// Collects every entry of the choice in display order, as UTF-8, so a test can compare the whole
// list against one vector.
std::vector<std::string> choice_items(wxChoice* choice) {
    std::vector<std::string> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.push_back(choice->GetString(i).utf8_string());
    return items;
}

// Reads the first-column text of each row from 0 to the last, so the result keeps the list's row
// order.
std::vector<std::string> list_items(ListCtrl* list) {
    std::vector<std::string> items;
    for (long i = 0; i < list->GetItemCount(); ++i) items.push_back(list->GetItemText(i).utf8_string());
    return items;
}

// Lists only the direct subfolders, without descending into them, and drops files. The set makes
// comparisons ignore order. std::filesystem throws if the folder does not exist.
std::set<std::string> folders_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) names.insert(entry.path().filename().string());
    return names;
}

// Lists regular files only, so subfolders such as unpacked packs are skipped.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    return names;
}

// A fixture that starts each test from an empty home with a loopback server. The server publishes
// seven packages: five packs, this platform's game and the other platform's game. A test then
// calls open() and drives the real window through the Game and Packs tabs.
class GamePacks : public test::WindowFixture {
protected:
    // The base SetUp runs first, because serve_pack writes under home and registers files with
    // server. Everything is published before start_up, so the catalog is complete from the first
    // read.
    void SetUp() override {
        test::WindowFixture::SetUp();
        serve_pack("game_files", "1.2", {{"data/game.cfg", "difficulty=normal\n"}});
        serve_pack("zuno_assets", "2.0", {{"cars/kelmo/body.prm", "kelmo\n"}});
        serve_pack("zuno_dcpack", "1.0", {{"levels/stunt/track.inf", "name=Stunt Arena\n"}});
        // Big and slow enough that the progress display can be seen.
        serve_pack("soundtrack", "1.0", {{"music/title.bin", test::incompressible(512 * 1024)}}, 16384);
        // The only package no preset installs here. The custom-folder test adds it by highlighting
        // its row.
        serve_pack("io_tracks", "24.03", {{"levels/io_canyon/track.inf", "name=Canyon\n"}});
        serve_game("1.0.5");
        // Served so the list holds a package for another system, which the tests expect to refuse
        // ticks and stay "Not Applicable".
        serve_pack(OTHER_GAME, "1.0", {{"other.txt", "not for this system\n"}});
        // Sends out the catalog built up in packages by every serve_pack and serve_game call
        // above.
        publish();
        start_up();
    }

    // The directory chooser is static and can hold a lambda that captures a test's locals by
    // reference. Resetting it keeps that lambda from outliving the test or leaking into the next
    // one.
    void TearDown() override {
        GameTab::set_dir_chooser({});
        test::WindowFixture::TearDown();
    }

    // Packs files into <name>.zip, serves it and lists the package.
    void serve_pack(const std::string& name, const std::string& version,
                    const std::vector<std::pair<std::string, std::string>>& files, std::size_t piece = 0) {
        // For example, name "soundtrack" and version "1.0" give home/archives/soundtrack-1.0.zip.
        // Serving the same name and version again reuses that path.
        const fs::path archive = home.root() / "archives" / (name + "-" + version + ".zip");
        fs::create_directories(archive.parent_path());
        test::make_archive(archive, files);
        // A piece of 0 serves the archive whole. A nonzero piece throttles it, as set in
        // publish_archive.
        publish_archive(name, version, archive, piece);
    }

    // The platform package: the stand-in game as the executable.
    void serve_game(const std::string& version) {
        // The archive is named like the packs but with a .7z extension, for example
        // "<GAME>-1.1.7z" when a newer release is served.
        const fs::path archive = home.root() / "archives" / (GAME + "-" + version + ".7z");
        const test::TempDir source;
        // The executable is stored under the name get_zuno_command() gives, so the installed
        // package holds the file the launcher starts.
        fs::copy_file(test::stand_in_game(), source / get_zuno_command());
        write_file(source / "README.txt", "ZUNO " + version + "\n");
        fs::create_directories(archive.parent_path());
        // Adding "." from inside the source folder puts the files at the archive's top level, with
        // no enclosing folder. -bd turns off the progress indicator, -y answers every prompt with
        // yes, and all output is discarded.
        const std::string command =
            "cd '" + source.path().string() + "' && 7z a -t7z -bd -y '" + archive.string() + "' . >/dev/null 2>&1";
        // This needs the 7z command on the PATH. A fatal gtest failure here returns from
        // serve_game only, so SetUp goes on running.
        ASSERT_EQ(std::system(command.c_str()), 0);
        publish_archive(GAME, version, archive, 0);
    }

    // Loads the whole archive into memory. With a nonzero piece the server sends it in chunks of
    // that size, pausing 5 ms between them. For example, the 512 KiB soundtrack at 16384 bytes is
    // 32 pieces, so at least 160 ms of pauses, which is long enough for the progress display to
    // appear.
    void publish_archive(const std::string& name, const std::string& version, const fs::path& archive,
                         std::size_t piece) {
        Content content = Content::from_file(archive);
        if (piece != 0) {
            content.piece = piece;
            content.pause = std::chrono::milliseconds(5);
        }
        // For example "/files/zuno_assets-2.1.zip", the exact path the retry test later removes
        // from the server.
        const std::string path = "/files/" + name + "-" + version + archive.extension().string();
        server.serve(path, content);
        // Replaces any earlier entry for the name. Serving a newer version changes the catalog
        // only after the next publish().
        packages[name] = {{"url", server.url(path)}, {"version", version}, {"description", "The " + name + " pack."}};
    }

    // Read at each call, so it follows a change of install folder: after a Custom browse it equals
    // the chosen folder.
    fs::path data() const { return get_data_dir(); }
    TestAccess::Game game() const { return TestAccess::game(*frame); }
    TestAccess::Packs packs() const { return TestAccess::packs(*frame); }

    // Searches from the first row (start -1) for a row labelled name. A missing name is recorded
    // as a non-fatal failure, and -1 is returned.
    long row(const std::string& name) const {
        const long found = packs().pack_list->FindItem(-1, wxString::FromUTF8(name));
        EXPECT_NE(found, -1) << name << " is not listed";
        return found;
    }
    // Column 3 holds the status. The columns are name, version, description and status, as the
    // catalog test checks.
    std::string status_of(const std::string& name) const {
        return packs().pack_list->GetItemText(row(name), 3).utf8_string();
    }
    bool ticked(const std::string& name) const { return packs().pack_list->IsItemChecked(row(name)); }

    // A user's click on a row's check box: the list posts the change, which
    // travels on to the tab once the list has seen it.
    void tick(const std::string& name, bool check) {
        bool seen = false;
        // Skip lets the event go on to the tab's own handlers after the test has seen it. Without
        // it the tab would never learn of the tick.
        auto seen_it = [&](ListEvent& e) {
            seen = true;
            e.Skip();
        };
        CheckListCtrl* list = packs().pack_list;
        list->Bind(EVT_LIST_ITEM_CHECKED, seen_it);
        list->Bind(EVT_LIST_ITEM_UNCHECKED, seen_it);
        // This only posts the change. The check and uncheck events arrive later, from the event
        // loop.
        list->CheckItem(row(name), check);
        // Pumps the event loop until the posted event has reached the list, so the tab's handling
        // is done before tick returns.
        EXPECT_TRUE(pump_until([&] { return seen; })) << name;
        // Both handlers are unbound before return, because they write to the local seen, which no
        // longer exists afterwards.
        list->Unbind(EVT_LIST_ITEM_CHECKED, seen_it);
        list->Unbind(EVT_LIST_ITEM_UNCHECKED, seen_it);
    }

    // Selects item as a user would, with the control's own event.
    template <typename Control>
    static void choose(Control* control, const std::string& item, wxEventType type) {
        // The item is found by its label. A missing label is a fatal failure, which returns from
        // choose without changing the selection.
        const int index = control->FindString(wxString::FromUTF8(item));
        ASSERT_NE(index, wxNOT_FOUND) << item;
        // SetSelection changes the control without raising a command event. The event built next
        // is what a user's click would produce.
        control->SetSelection(index);
        wxCommandEvent event(type, control->GetId());
        event.SetInt(index);
        event.SetEventObject(control);
        // The event is dispatched at once, so the tab's handler has run by the time choose
        // returns.
        control->ProcessWindowEvent(event);
    }
    // The overloads pick the event type that each control kind raises for a user's choice.
    static void choose(wxRadioBox* box, const std::string& label) { choose(box, label, wxEVT_RADIOBOX); }
    static void choose(wxChoice* choice, const std::string& item) { choose(choice, item, wxEVT_CHOICE); }

    // True only when both tabs show their install boxes and hide the launch ones. A window that
    // switched just one tab fails the check.
    bool install_face() const {
        return game().box->IsShown(game().box_install) && !game().box->IsShown(game().box_launch) &&
               packs().box->IsShown(packs().box_install) && !packs().box->IsShown(packs().box_controls);
    }
    // The exact opposite of install_face: both tabs show their launch-time boxes and hide the
    // install ones.
    bool launch_face() const {
        return game().box->IsShown(game().box_launch) && !game().box->IsShown(game().box_install) &&
               packs().box->IsShown(packs().box_controls) && !packs().box->IsShown(packs().box_install);
    }

    // The first install through the install page with one of its presets.
    void install(const std::string& title) {
        choose(game().rbox_preset, title);
        // Clicking starts the install on a worker. wait_idle pumps events until it ends, and the
        // status text explains a timeout.
        click(game().button_install);
        ASSERT_TRUE(wait_idle()) << status_text();
        // The log text is printed on failure so a failed install shows its own messages.
        ASSERT_TRUE(game_installed()) << log_text();
    }

    // The Game tab's two message lines: one about packs, one about the game release.
    std::string packs_line() const { return game().packs_message->GetLabel().utf8_string(); }
    std::string zuno_line() const { return game().zuno_message->GetLabel().utf8_string(); }
    std::string label(wxWindow* control) const { return control->GetLabel().utf8_string(); }
};

// Journey: an empty home, the install page, the first install with the
// Original preset, then the game started with its packlist and parameters.
// A refresh (start-up, the button, the timer) keeps the player's choice.
TEST_F(GamePacks, TheInstallPresetChoiceSurvivesARefresh) {
    // The game is not installed, so the window opens on the install page.
    open();
    ASSERT_TRUE(install_face());
    choose(game().rbox_preset, "Online");
    // A refresh of the pack info must not reset the preset chosen on the install page.
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(install_face());
    EXPECT_EQ(game().rbox_preset->GetStringSelection(), "Online");
    // The stored value is the preset's key, "online", not its title "Online".
    EXPECT_EQ(CONFIG.get_string("install-recipe"), "online");
    EXPECT_EQ(label(game().button_install), "Download and Install");
}

// A copy the package manager installed (its resources apart under
// share/): the package's menu entry is its shortcut, so the install page
// offers none and the first install writes none.
TEST_F(GamePacks, APackagedCopyOffersNoMenuShortcut) {
    // A resources folder outside the app's own path, laid out as a package manager would place it
    // under usr/share.
    const fs::path shared = home.root() / "usr" / "share" / "zuno-launcher";
    fs::create_directories(shared);
    fs::copy(get_app_path() / "icons", shared / "icons", fs::copy_options::recursive);
    set_resource_path(shared);
    // Shortcuts go to the applications folder of this data home.
    const fs::path data_home = home.root() / "xdg-data-home";
    // The 1 overwrites any XDG_DATA_HOME already set, so shortcuts would land under this test's
    // home.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // The destructor runs even when a fatal assertion leaves the test early, so the variable never
    // reaches later tests.
    struct Unset {
        ~Unset() { unsetenv("XDG_DATA_HOME"); }
    } unset;
    // The applications folder exists, so the missing desktop file below can only mean no shortcut
    // was written.
    fs::create_directories(data_home / "applications");

    open();
    ASSERT_TRUE(install_face());
    EXPECT_FALSE(game().chbox_shortcut->IsShown());
    EXPECT_FALSE(game().chbox_shortcut->GetValue());
    // The model agrees with the hidden box, so the decision does not rest on the check box alone.
    EXPECT_FALSE(frame->model().offers_shortcut());
    // Even a tick that reached the model would not bring one back.
    frame->model().set_shortcut(true);
    // The install runs with the model's shortcut flag forced on.
    install("Original");
    EXPECT_FALSE(test::has_line(log_text(), "Creating shortcut..."));
    EXPECT_FALSE(fs::exists(data_home / "applications" / SHORTCUT_DESKTOP_FILE));
}

TEST_F(GamePacks, FromAnEmptyHomeToARunningGame) {
    open();
    ASSERT_TRUE(install_face());
    // The defaults of a fresh home: Standard type, the default data folder with browsing disabled,
    // the Original preset and the shortcut ticked.
    EXPECT_EQ(game().rbox_type->GetStringSelection(), "Standard");
    EXPECT_EQ(label(game().desc_type), "Let the launcher manage your game data.");
    EXPECT_EQ(game().ctrl_path->GetValue().utf8_string(), DATA_DIR().string());
    EXPECT_FALSE(game().button_browse->IsEnabled());
    EXPECT_EQ(label(game().text_install), "Select your preferred preset:");
    EXPECT_EQ(game().rbox_preset->GetStringSelection(), "Original");
    EXPECT_EQ(label(game().desc_preset), "Includes the original soundtrack.");
    EXPECT_EQ(label(game().chbox_shortcut), "App Menu Shortcut");
    EXPECT_TRUE(game().chbox_shortcut->GetValue());
    EXPECT_EQ(label(game().button_install), "Download and Install");
    EXPECT_EQ(label(packs().button_install), "Add Packs and Install");
    // The tick boxes show `custom` until the first install.
    EXPECT_TRUE(ticked("zuno_assets"));
    EXPECT_TRUE(ticked(GAME));
    EXPECT_FALSE(ticked("soundtrack"));

    choose(game().rbox_preset, "Online");
    EXPECT_EQ(label(game().desc_preset), "Includes community soundtrack and additional content for playing online.");
    EXPECT_EQ(CONFIG.get_string("install-recipe"), "online");
    // Back to Original, so the install includes the throttled soundtrack whose progress is watched
    // below.
    choose(game().rbox_preset, "Original");

    // Records every progress value the model emits. An empty optional hides the display.
    test::ProgressRecorder recorder(frame->model());
    const auto& progress = recorder.values;
    // The checks right after the click run before any event pumping, so they see only what the
    // click itself set: the status, the disabled pages and a running worker.
    click(game().button_install);
    EXPECT_EQ(status_text(), "Installing game...");
    EXPECT_FALSE(game().page->IsThisEnabled());
    EXPECT_FALSE(packs().page->IsThisEnabled());
    EXPECT_TRUE(frame->model().worker());
    // Only the throttled soundtrack is slow enough that its name reliably shows in the progress
    // line.
    EXPECT_TRUE(pump_until([&] {
        return TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box) &&
               TestAccess::window(*frame).progress_text->GetLabel() == "soundtrack";
    })) << "the progress of a download shows in the status line";
    ASSERT_TRUE(wait_idle()) << status_text();

    EXPECT_TRUE(CONFIG.get_bool("installed"));
    EXPECT_FALSE(TestAccess::window(*frame).status_box->IsShown(TestAccess::window(*frame).progress_box));
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progress.back()) << "the last value hides the display";
    // Each downloaded package must have reported 100. The local package is not downloaded, so it
    // is absent from this list.
    for (const std::string& name :
         std::vector<std::string>{"game_files", "zuno_assets", "zuno_dcpack", "soundtrack", GAME}) {
        EXPECT_NE(std::find(progress.begin(), progress.end(), std::optional<Progress>(Progress{name, 100})),
                  progress.end())
            << name;
        EXPECT_EQ(status_of(name), "Installed") << name;
    }
    // The five served packages plus a "local" folder, which the install creates with no download.
    EXPECT_EQ(folders_in(data() / "packs"),
              (std::set<std::string>{"game_files", "zuno_assets", "zuno_dcpack", "soundtrack", GAME, "local"}));
    EXPECT_TRUE(test::has_line(log_text(), "Installing game... Done!"));
    EXPECT_TRUE(test::has_line(log_text(), "Creating shortcut..."));

    // The launch page.
    ASSERT_TRUE(launch_face());
    EXPECT_EQ(TestAccess::window(*frame).tab_bar->GetSelection(),
              TestAccess::window(*frame).tab_bar->FindPage(game().page));
    EXPECT_EQ(choice_items(game().choice_preset), (std::vector<std::string>{"default"}));
    EXPECT_EQ(game().choice_preset->GetStringSelection(), "default");
    // The launch page lists the default preset's packages in install order, with local last.
    EXPECT_EQ(list_items(game().pack_list),
              (std::vector<std::string>{"game_files", "zuno_assets", "zuno_dcpack", "soundtrack", GAME, "local"}));
    EXPECT_EQ(packs_line(), "All packages are up to date.");
    EXPECT_EQ(zuno_line(), "ZUNO is up to date.");
    EXPECT_FALSE(game().zuno_button->IsEnabled());
    EXPECT_EQ(label(packs().button_update), "No Updates Available");
    EXPECT_FALSE(packs().button_update->IsEnabled());
    EXPECT_EQ(label(game().button_launch), "Launch ZUNO");
    EXPECT_TRUE(TestAccess::window(*frame).menu_files_repair->IsEnabled());
    EXPECT_TRUE(TestAccess::window(*frame).menu_files_uninstall->IsEnabled());

    // Every edit of the parameters is stored, each intermediate text too.
    const std::string params = R"(-a "b c" C:\x)";
    game().ctrl_params->Clear();
    EXPECT_EQ(CONFIG.get_string("launch-params"), "");
    // AppendText raises a text event for each character, so after each step the stored value must
    // be the typed prefix. For example, after three characters it is "-a ".
    for (std::size_t i = 0; i < params.size(); ++i) {
        game().ctrl_params->AppendText(wxString::FromUTF8(params.substr(i, 1)));
        ASSERT_EQ(CONFIG.get_string("launch-params"), params.substr(0, i + 1));
    }

    const fs::path game_dir = data() / "packs" / GAME;
    // One run already exists: the install starts the game once for the lobby registration.
    ASSERT_EQ(test::WindowFixture::runs(game_dir).size(), 1u) << "the lobby registration after the install";
    click(game().button_launch);
    // The pages wait for the game; the window itself still answers its close box.
    EXPECT_FALSE(game().page->IsThisEnabled());
    EXPECT_TRUE(frame->model().jobs().game);
    EXPECT_EQ(status_text(), "Launching game...");
    // The game is done when a second run is recorded and the launcher is idle again.
    ASSERT_TRUE(pump_until([&] { return test::WindowFixture::runs(game_dir).size() == 2 && idle(); }));
    const Json run = test::WindowFixture::runs(game_dir)[1];
    // The parameters are split the way a shell would: "b c" stays one argument, and the backslash
    // in C:\x is taken as an escape, leaving C:x.
    EXPECT_EQ(run["args"], Json({"-basepath", data().string(), "-prefpath", get_save_dir().string(), "-packlist",
                                 "default", "-a", "b c", "C:x"}));
    // The packlist names each pack on its own quoted line, in preset order, with local marked by "
    // *". The game package itself is not listed.
    EXPECT_EQ(run["packlist"], "\"game_files\"\n\"zuno_assets\"\n\"zuno_dcpack\"\n\"soundtrack\"\n\"local\" *\n");
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_FALSE(frame->IsIconized());
    EXPECT_EQ(status_text(), "Not doing anything");
    // A normal launch asks the player nothing.
    EXPECT_TRUE(questions.empty());
}

// Journey: a Custom folder that already holds the game; the packs are
// chosen on the Packs tab and exactly those are installed.
TEST_F(GamePacks, CustomFolderWithTheGameInstallsTheChosenPacks) {
    // A folder that already holds the game executable but no packs.
    const fs::path existing = home.root() / "existing game";
    fs::create_directories(existing);
    fs::copy_file(test::stand_in_game(), existing / get_zuno_command());
    std::vector<std::pair<std::string, std::string>> asked;
    // Replaces the folder dialog. It records the message and start folder it was given and always
    // returns the existing folder.
    GameTab::set_dir_chooser([&](const std::string& message, const std::string& start) {
        asked.push_back({message, start});
        return std::optional<std::string>(existing.string());
    });
    open();
    ASSERT_TRUE(install_face());

    // Switching to Custom reads the packs folders of the new place on a task, which wait_idle lets
    // finish.
    choose(game().rbox_type, "Custom");
    // The packs folders of the new place are read on a task.
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(CONFIG.get_string("install-type"), "custom");
    EXPECT_EQ(label(game().desc_type), "Pick a different install location or point to an existing install.");
    EXPECT_TRUE(game().button_browse->IsEnabled());
    const std::string before = CONFIG.get_string("data-dir");
    EXPECT_EQ(game().ctrl_path->GetValue().utf8_string(), before);

    // The chooser is asked to start from the current data-dir, and its answer becomes the new
    // data-dir and path text.
    click(game().button_browse);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"Choose game directory", before}));
    EXPECT_EQ(CONFIG.get_string("data-dir"), existing.string());
    EXPECT_EQ(game().ctrl_path->GetValue().utf8_string(), existing.string());
    // With the game found in the folder, the page drops the preset box and offers Select Packs in
    // place of an install.
    EXPECT_EQ(label(game().text_install), "ZUNO is already installed in this location.");
    EXPECT_FALSE(game().box_install->IsShown(game().box_install_preset));
    EXPECT_EQ(game().rbox_preset->GetStringSelection(), "Custom");
    EXPECT_EQ(label(game().button_install), "Select Packs");

    click(game().button_install);
    EXPECT_EQ(TestAccess::window(*frame).tab_bar->GetSelection(),
              TestAccess::window(*frame).tab_bar->FindPage(packs().page));
    EXPECT_FALSE(frame->model().worker()) << "Select Packs installs nothing";

    // Ticks show and edit `custom`; refused changes are undone at once.
    EXPECT_TRUE(ticked("default"));
    EXPECT_TRUE(ticked("local"));
    EXPECT_TRUE(ticked("zuno_assets"));
    // The first two changes are accepted. The other platform's game and this platform's game
    // refuse the change, so their ticks snap back.
    tick("zuno_assets", false);
    tick("soundtrack", true);
    tick(OTHER_GAME, true);
    tick(GAME, false);
    const auto custom = recipes.at("custom");
    // Of the four changes only the soundtrack tick is stored, so custom holds just that package.
    EXPECT_EQ(custom->packages, (std::vector<std::string>{"soundtrack"}));
    EXPECT_FALSE(ticked("zuno_assets"));
    EXPECT_TRUE(ticked("soundtrack"));
    EXPECT_FALSE(ticked(OTHER_GAME));
    EXPECT_EQ(status_of(OTHER_GAME), "Not Applicable");
    EXPECT_TRUE(ticked(GAME));
    EXPECT_EQ(status_of(GAME), "Pending Install");
    EXPECT_EQ(status_of("soundtrack"), "Pending Install");
    EXPECT_EQ(status_of("zuno_assets"), "Not Installed");
    EXPECT_EQ(status_of("default"), "Installed");
    // Two packages: the soundtrack just ticked and the game, which is ticked but missing from the
    // folder.
    EXPECT_EQ(packs_line(), "2 packages need to be installed.");
    EXPECT_EQ(parse_json(read_file(custom->recipe_path()))["packages"], Json({"soundtrack"}))
        << "a tick saves the preset";

    // A highlighted row joins the ticked ones.
    packs().pack_list->select_row(row("io_tracks"));
    click(packs().button_install);
    // The Packs tab's install asks no question before starting.
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(status_text(), "Installing game...");
    ASSERT_TRUE(wait_idle()) << status_text();

    ASSERT_TRUE(game_installed());
    EXPECT_EQ(data(), existing);
    // Exactly the chosen packs, the game and local. zuno_assets, unticked earlier, is absent.
    EXPECT_EQ(folders_in(existing / "packs"), (std::set<std::string>{"io_tracks", "soundtrack", GAME, "local"}));
    // The installed choice lands in the default preset, with the highlighted row after the ticked
    // one.
    const auto preset = recipes.at("default");
    EXPECT_EQ(preset->packages, (std::vector<std::string>{"soundtrack", "io_tracks"}));
    EXPECT_TRUE(preset->root);
    EXPECT_TRUE(preset->writable);
    // The default packlist file is written in the packs folder, in the same format the launch
    // uses.
    EXPECT_EQ(read_file(existing / "packs" / "default.txt"),
              "\"default\"\n\"soundtrack\"\n\"io_tracks\"\n\"local\" *\n");
    EXPECT_TRUE(launch_face());
    EXPECT_EQ(packs_line(), "All packages are up to date.");
}

// Journey: a newer package after a refresh, the update button, the game
// line's update, then Repair and Uninstall from the File menu.
TEST_F(GamePacks, UpdateRepairAndUninstall) {
    open();
    // The Basic preset installs game_files, zuno_assets, zuno_dcpack and the game, without the
    // soundtrack.
    install("Basic");
    const fs::path packs_dir = data() / "packs";
    EXPECT_EQ(label(packs().button_update), "No Updates Available");

    // Version 2.1 adds a file, so the update can be seen on disk as well as in the version file.
    serve_pack("zuno_assets", "2.1", {{"cars/kelmo/body.prm", "kelmo\n"}, {"cars/kelmo/wheels.prm", "round\n"}});
    publish();
    // The refresh button sets both message lines synchronously, before any pumping.
    click(packs().button_update_pack_info);
    EXPECT_EQ(packs_line(), "Updating pack info...");
    EXPECT_EQ(status_text(), "Updating pack info...");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_of("zuno_assets"), "Update Available");
    // Column 1 shows the catalog's new version, not the installed one.
    EXPECT_EQ(packs().pack_list->GetItemText(row("zuno_assets"), 1), "2.1");
    EXPECT_EQ(packs_line(), "1 package can be updated.");
    EXPECT_EQ(label(packs().button_update), "Update Packages");
    EXPECT_TRUE(packs().button_update->IsEnabled());
    EXPECT_EQ(zuno_line(), "ZUNO is up to date.");

    click(packs().button_update);
    EXPECT_EQ(status_text(), "Updating packages...");
    EXPECT_EQ(packs_line(), "Updating packages...");
    EXPECT_FALSE(game().page->IsThisEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_of("zuno_assets"), "Installed");
    // The version of each installed pack is stored beside its folder as <name>.ver.
    EXPECT_EQ(read_file(packs_dir / "zuno_assets.ver"), "2.1");
    EXPECT_TRUE(fs::exists(packs_dir / "zuno_assets" / "cars" / "kelmo" / "wheels.prm"));
    EXPECT_EQ(packs_line(), "All packages are up to date.");
    EXPECT_EQ(label(packs().button_update), "No Updates Available");
    EXPECT_FALSE(packs().button_update->IsEnabled());

    // A new game release shows on the game line; its button updates it.
    serve_game("1.1");
    publish();
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(zuno_line(), "ZUNO 1.1 is available.");
    EXPECT_TRUE(game().zuno_button->IsEnabled());
    EXPECT_EQ(packs_line(), "1 package can be updated.");
    click(game().zuno_button);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(read_file(packs_dir / (GAME + ".ver")), "1.1");
    EXPECT_EQ(zuno_line(), "ZUNO is up to date.");
    EXPECT_FALSE(game().zuno_button->IsEnabled());

    // Repair puts back what was lost and drops what was added.
    write_file(packs_dir / "game_files" / "stray.txt", "left over");
    fs::remove(packs_dir / "zuno_dcpack" / "levels" / "stunt" / "track.inf");
    // The confirmation dialog is answered from this queue. Yes lets the repair go ahead.
    answers = {wxID_YES};
    menu(TestAccess::window(*frame).menu_files_repair);
    EXPECT_EQ(status_text(), "Repairing packages...");
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(fs::exists(packs_dir / "game_files" / "stray.txt"));
    EXPECT_EQ(read_file(packs_dir / "zuno_dcpack" / "levels" / "stunt" / "track.inf"), "name=Stunt Arena\n");
    EXPECT_TRUE(game_installed());

    answers = {wxID_YES};
    menu(TestAccess::window(*frame).menu_files_uninstall);
    EXPECT_EQ(status_text(), "Removing packages...");
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(game_installed());
    EXPECT_TRUE(install_face());
    // Uninstall leaves only the local folder.
    EXPECT_EQ(folders_in(packs_dir), (std::set<std::string>{"local"}));
    EXPECT_EQ(game().rbox_preset->GetStringSelection(), "Basic") << "the player's last choice stays";
    EXPECT_EQ(status_of("game_files"), "Not Installed");
    EXPECT_FALSE(TestAccess::window(*frame).menu_files_repair->IsEnabled());
    EXPECT_FALSE(TestAccess::window(*frame).menu_files_uninstall->IsEnabled());
    EXPECT_TRUE(TestAccess::window(*frame).menu_files_clean->IsEnabled());
    // Repair and Uninstall asked one question each, and nothing else asked anything.
    EXPECT_EQ(questions.size(), 2u);
}

// Journey: a new preset chosen on both tabs, edited with ticks, deleted.
TEST_F(GamePacks, NewPresetEditedAndDeletedOnBothTabs) {
    open();
    install("Basic");

    // Add swaps the preset controls for the new-preset row.
    click(packs().button_add);
    EXPECT_TRUE(packs().box->IsShown(packs().box_preset));
    EXPECT_FALSE(packs().box->IsShown(packs().box_controls));
    EXPECT_EQ(choice_items(packs().choice_preset_base),
              (std::vector<std::string>{"Original", "Online", "Basic", "Custom"}));
    EXPECT_EQ(packs().choice_preset_base->GetStringSelection(), "Original");
    EXPECT_FALSE(packs().button_preset_add->IsEnabled());
    // SetValue raises the text event the way typing does.
    for (const auto& [text, usable] : std::vector<std::pair<std::string, bool>>{
             {"Default", false}, {"!!", false}, {"", false}, {"My Preset!", true}}) {
        packs().ctrl_preset_name->SetValue(wxString::FromUTF8(text));
        EXPECT_EQ(packs().button_preset_add->IsEnabled(), usable) << text;
    }
    // Enter in the name field runs Add, which refuses a taken name again.
    const std::size_t presets = recipes.size();
    packs().ctrl_preset_name->SetValue("Default");
    // Enter is built by hand because SetValue does not raise a text-enter event.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, packs().ctrl_preset_name->GetId());
    enter.SetEventObject(packs().ctrl_preset_name);
    packs().ctrl_preset_name->ProcessWindowEvent(enter);
    EXPECT_EQ(recipes.size(), presets);
    EXPECT_TRUE(packs().box->IsShown(packs().box_preset));
    // A refresh while the name is half typed leaves the row as it is.
    packs().ctrl_preset_name->SetValue("My Pre");
    choose(packs().choice_preset_base, "Custom");
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(packs().box->IsShown(packs().box_preset));
    EXPECT_FALSE(packs().box->IsShown(packs().box_controls));
    EXPECT_EQ(packs().ctrl_preset_name->GetValue(), "My Pre");
    EXPECT_EQ(packs().choice_preset_base->GetStringSelection(), "Custom");
    packs().ctrl_preset_name->SetValue("My Preset!");
    click(packs().button_preset_add);

    ASSERT_TRUE(recipes.contains("my_preset"));
    const auto mine = recipes.at("my_preset");
    // Title and key are both the derived name, not the typed "My Preset!".
    EXPECT_EQ(mine->title, "my_preset");
    EXPECT_TRUE(mine->local);
    EXPECT_FALSE(mine->root) << "the base's root flag stays behind";
    const fs::path file = home.config_dir() / "recipes" / "my_preset.json";
    // The file is compared in full: four-space indents, the base's packages, writable true, root
    // false and no trailing newline.
    EXPECT_EQ(read_file(file),
              "{\n    \"title\": \"my_preset\",\n    \"description\": \"\",\n    \"packages\": [\n"
              "        \"zuno_assets\"\n    ],\n    \"writable\": true,\n    \"root\": false\n}");
    for (wxChoice* choice : {game().choice_preset, packs().choice_preset}) {
        EXPECT_EQ(choice_items(choice), (std::vector<std::string>{"default", "my_preset"}));
        EXPECT_EQ(choice->GetStringSelection(), "my_preset");
    }
    // Adding a preset also makes it the launch preset on both tabs.
    EXPECT_EQ(CONFIG.get_string("default-recipe"), "my_preset");
    EXPECT_TRUE(packs().box->IsShown(packs().box_controls));
    EXPECT_FALSE(packs().box->IsShown(packs().box_preset));
    EXPECT_TRUE(packs().button_remove->IsEnabled());
    EXPECT_EQ(list_items(game().pack_list), (std::vector<std::string>{"zuno_assets", GAME, "local"}));

    // A tick edits the preset and its file; the game tab follows.
    tick("soundtrack", true);
    EXPECT_NE(read_file(file).find("\"soundtrack\""), std::string::npos);
    EXPECT_EQ(list_items(game().pack_list), (std::vector<std::string>{"zuno_assets", "soundtrack", GAME, "local"}));
    EXPECT_EQ(status_of("soundtrack"), "Pending Install");
    EXPECT_EQ(packs_line(), "1 package needs to be installed.");
    // With a pending install, the update button turns into an install button.
    EXPECT_EQ(label(packs().button_update), "Install Packages");
    EXPECT_TRUE(packs().button_update->IsEnabled());
    // The local row's tick maps to the preset's writable flag, not to its package list.
    tick("local", false);
    EXPECT_FALSE(mine->writable);
    EXPECT_NE(read_file(file).find("\"writable\": false"), std::string::npos);

    // A choice on either tab shows on the other.
    choose(game().choice_preset, "default");
    EXPECT_EQ(packs().choice_preset->GetStringSelection(), "default");
    // default cannot be deleted, so Remove is disabled while it is selected.
    EXPECT_FALSE(packs().button_remove->IsEnabled()) << "default cannot be deleted";
    EXPECT_FALSE(ticked("soundtrack"));
    choose(packs().choice_preset, "my_preset");
    EXPECT_EQ(game().choice_preset->GetStringSelection(), "my_preset");
    EXPECT_EQ(CONFIG.get_string("default-recipe"), "my_preset");
    EXPECT_TRUE(ticked("soundtrack"));

    // Remove deletes both the preset and its file with no question. The selection falls back to
    // default.
    click(packs().button_remove);
    EXPECT_FALSE(recipes.contains("my_preset"));
    EXPECT_FALSE(fs::exists(file));
    for (wxChoice* choice : {game().choice_preset, packs().choice_preset}) {
        EXPECT_EQ(choice_items(choice), (std::vector<std::string>{"default"}));
        EXPECT_EQ(choice->GetStringSelection(), "default");
    }
    EXPECT_EQ(CONFIG.get_string("default-recipe"), "default");
    // No preset holds the soundtrack any more, so it returns to "Not Installed".
    EXPECT_EQ(status_of("soundtrack"), "Not Installed");
    EXPECT_EQ(packs_line(), "All packages are up to date.");
    EXPECT_TRUE(questions.empty()) << "deleting asks nothing";
}

// Journey: the three clean-up questions, each answer on its own.
TEST_F(GamePacks, CleanUpRemovesOnlyWhatWasAskedFor) {
    open();
    install("Basic");
    const fs::path packs_dir = data() / "packs";
    // Installed but in no preset: a pack, another system's game; and a
    // folder of the user's own, which is a local package.
    for (const std::string& name : {std::string("soundtrack"), OTHER_GAME}) {
        write_file(packs_dir / name / "file.txt", name);
        write_file(packs_dir / (name + ".ver"), "1.0");
    }
    // A folder with no .ver file, which the launcher lists as a local package.
    write_file(packs_dir / "my_folder" / "car.prm", "mine");
    // An old session's log, which only the log question may remove.
    write_file(home.config_dir() / "logs" / "log_2001-01-01_00-00-00.txt", "an old session\n");
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_of("soundtrack"), "Installed");
    EXPECT_EQ(status_of("my_folder"), "Installed");
    // The downloads left by the install, kept to check which answer clears them.
    const std::set<std::string> downloads = files_in(data() / "downloads");
    ASSERT_FALSE(downloads.empty());

    // All three questions are always asked. Answering No to each starts no work.
    answers = {wxID_NO, wxID_NO, wxID_NO};
    menu(TestAccess::window(*frame).menu_files_clean);
    ASSERT_EQ(questions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(questions[i].title, "Clean Up");
    EXPECT_EQ(questions[0].message, "Clear unused packages?");
    EXPECT_EQ(questions[1].message, "Clear downloaded files?");
    EXPECT_EQ(questions[2].message, "Clear log files?");
    EXPECT_FALSE(frame->model().worker()) << "three No start nothing";

    questions.clear();
    answers = {wxID_NO, wxID_NO, wxID_YES};
    // A snapshot of the current log, to check below that clearing old logs leaves it intact.
    const std::string logged = log_text();
    menu(TestAccess::window(*frame).menu_files_clean);
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_EQ(status_text(), "Cleaning up packages...");
    // Clean-up disables the preset choice but leaves the launch button usable.
    EXPECT_TRUE(game().button_launch->IsEnabled()) << "the launch page stays usable";
    EXPECT_FALSE(game().choice_preset->IsEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(files_in(home.config_dir() / "logs"), (std::set<std::string>{log_file->path.filename().string()}));
    EXPECT_EQ(log_text().substr(0, logged.size()), logged) << "the current log keeps its content";
    EXPECT_TRUE(fs::exists(packs_dir / "soundtrack"));
    EXPECT_EQ(files_in(data() / "downloads"), downloads);

    // Only the unused-packages answer is Yes. The other game's folder and soundtrack go, while
    // my_folder, a local package, stays.
    answers = {wxID_YES, wxID_NO, wxID_NO};
    menu(TestAccess::window(*frame).menu_files_clean);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(folders_in(packs_dir),
              (std::set<std::string>{"game_files", "zuno_assets", "zuno_dcpack", GAME, "local", "my_folder"}));
    EXPECT_FALSE(fs::exists(packs_dir / "soundtrack.ver"));
    EXPECT_EQ(status_of("soundtrack"), "Not Installed");
    // Its folder is gone, but the catalog still lists it, so its row stays, marked not applicable.
    EXPECT_EQ(status_of(OTHER_GAME), "Not Applicable");
    EXPECT_EQ(files_in(data() / "downloads"), downloads);

    // Only downloads are cleared. Installed packs keep their status.
    answers = {wxID_NO, wxID_YES, wxID_NO};
    menu(TestAccess::window(*frame).menu_files_clean);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(files_in(data() / "downloads").empty());
    EXPECT_EQ(status_of("game_files"), "Installed");
}

// Every refresh shows the catalog it brought, row for row: cells of packages
// that stayed change in place, added and dropped packages change the rows.
TEST_F(GamePacks, RowsFollowEveryRefreshOfTheCatalog) {
    open();
    // Compares every row with the catalog in its iteration order, so added, dropped or reordered
    // rows all fail the check.
    const auto expect_rows_are_the_catalog = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const auto catalog = repo.package_info();
        ASSERT_EQ(packs().pack_list->GetItemCount(), static_cast<long>(catalog->size()));
        long row = 0;
        for (const auto& [name, record] : *catalog) {
            const auto cell = [&](int column) { return packs().pack_list->GetItemText(row, column).utf8_string(); };
            EXPECT_EQ(cell(0), name);
            // An empty catalog version is shown as "N/A".
            EXPECT_EQ(cell(1), record.version.empty() ? "N/A" : record.version) << name;
            EXPECT_EQ(cell(2), record.description) << name;
            EXPECT_EQ(cell(3), frame->model().get_pack_status(name)) << name;
            ++row;
        }
    };
    // An ASSERT in the lambda returns only from the lambda, so a timed-out refresh is recorded
    // while the test goes on.
    const auto refresh = [&] {
        publish();
        click(packs().button_update_pack_info);
        ASSERT_TRUE(wait_idle());
    };
    expect_rows_are_the_catalog("first paint");

    // The catalog entries are edited directly, with no new archive, to change texts on rows that
    // stay.
    packages["game_files"]["description"] = "Now with a description";
    packages["io_tracks"]["version"] = "24.04";
    refresh();
    expect_rows_are_the_catalog("same packages, new texts");
    EXPECT_EQ(packs().pack_list->GetItemText(row("game_files"), 2), "Now with a description");

    serve_pack("new_pack", "0.1", {{"levels/new/track.inf", "name=New\n"}});
    // The archive is still served, but the catalog no longer lists the package, so its row must
    // go.
    packages.erase("zuno_dcpack");
    refresh();
    expect_rows_are_the_catalog("one package more, one less");
    EXPECT_EQ(packs().pack_list->FindItem(-1, "zuno_dcpack"), -1);
}

// A start with the game installed: the launch page lists the launch
// preset's packages as the catalog holds them, from the first paint and
// after every refresh, without a preset change first.
TEST_F(GamePacks, TheLaunchPageListsThePresetsPackagesFromTheStart) {
    // The game is installed before the window opens, so the first paint is already the launch
    // page.
    install_current_game(home.root() / "game");
    // A newer version puts an update in the catalog from the start.
    serve_pack("game_files", "1.3", {{"data/game.cfg", "difficulty=hard\n"}});
    publish();
    open();
    // Recomputed at each call, so the refresh below is compared against the preset as it stands
    // then.
    const auto expected = [] { return recipes.get(CONFIG.get_string("default-recipe"))->get_packages(); };
    // An empty preset would make the comparisons pass vacuously.
    ASSERT_FALSE(expected().empty());
    EXPECT_EQ(list_items(game().pack_list), expected());

    serve_pack("soundtrack", "2.1", {{"music/theme.ogg", "la la la\n"}});
    publish();
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(list_items(game().pack_list), expected());
}

// Without a connection the rows stay and the status line says so until a
// refresh reaches the server again.
TEST_F(GamePacks, OfflineRefreshKeepsTheRowsAndSaysSo) {
    open();
    install("Basic");
    const long rows = packs().pack_list->GetItemCount();
    // A loopback port with nothing listening, so every request of the refresh fails.
    CONFIG.set("distribution-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/dist/");
    click(packs().button_update_pack_info);
    // The refresh counts as done when the page is enabled again and the model holds two statuses.
    // When back online it holds only one.
    const auto refreshed = [&] { return packs().page->IsThisEnabled() && frame->model().statuses().size() == 2; };
    ASSERT_TRUE(pump_until(refreshed, std::chrono::seconds(60)));
    EXPECT_EQ(status_text(), "No Internet connection detected.");
    // The package lists read before going offline still fill the rows.
    EXPECT_EQ(packs().pack_list->GetItemCount(), rows) << "the cached lists serve";
    EXPECT_EQ(status_of("game_files"), "Installed");

    // Restoring the real URL must clear the offline status on the next refresh.
    CONFIG.set("distribution-url", server.url("/dist/"));
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(frame->model().statuses(), (std::vector<std::string>{"Not doing anything"}));
}

// Starting an install without a data folder says so and starts nothing.
TEST_F(GamePacks, MissingInstallFolderIsReported) {
    open();
    // Custom is chosen first, because the Standard type does not use a folder set by the player.
    choose(game().rbox_type, "Custom");
    ASSERT_TRUE(wait_idle());
    // The folder is set straight in the configuration, bypassing the chooser, and never created.
    CONFIG.set("data-dir", (home.root() / "nowhere").string());
    click(game().button_install);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Error");
    EXPECT_EQ(questions[0].message, "Installation directory does not exist!");
    // The error stops the install before any worker starts, and the page stays usable.
    EXPECT_FALSE(frame->model().worker());
    EXPECT_FALSE(game_installed());
    EXPECT_TRUE(game().page->IsThisEnabled());
}

// A package whose archive is gone: the rest of the batch installs, the
// status line says which one failed, and Retry Failed (the button and the
// menu item) installs just that one once the server has it, with the
// batch's bytes, speed and time left beside the progress.
TEST_F(GamePacks, RetryFailedBringsInWhatABatchLeftOut) {
    open();
    install("Basic");
    // 3 MiB at 8192 bytes is 384 pieces, at least 1.92 s of pauses. That leaves time for the speed
    // and time-left figures.
    serve_pack("zuno_assets", "2.1", {{"cars/kelmo/big.bin", test::incompressible(3 * 1024 * 1024)}}, 8192);
    serve_pack("game_files", "1.3", {{"data/game.cfg", "difficulty=hard\n"}});
    publish();
    // The catalog still lists version 2.1, but its archive is gone, so that download fails while
    // game_files updates.
    server.remove("/files/zuno_assets-2.1.zip");
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    // The Retry Failed button and menu item appear only after a batch has failed.
    EXPECT_FALSE(packs().box_controls->IsShown(packs().button_retry));
    EXPECT_FALSE(TestAccess::window(*frame).menu_packs_retry->IsEnabled());

    click(packs().button_update);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_text(), "1 package could not be installed: zuno_assets.");
    EXPECT_EQ(status_of("game_files"), "Installed");
    // The failed package keeps its old version and stays updatable.
    EXPECT_EQ(status_of("zuno_assets"), "Update Available");
    EXPECT_TRUE(packs().box_controls->IsShown(packs().button_retry));
    EXPECT_TRUE(packs().button_retry->IsEnabled());
    EXPECT_TRUE(TestAccess::window(*frame).menu_packs_retry->IsEnabled());
    EXPECT_NE(log_text().find("1 package could not be installed:\n  zuno_assets: "), std::string::npos);

    // While the game runs nothing may write into packs/ under it: Retry
    // Failed waits with the other package actions, and a retry asked for
    // anyway starts nothing.
    const fs::path game_dir = data() / "packs" / GAME;
    const fs::path control = game_dir / (get_zuno_command() + ".control.json");
    const fs::path game_may_end = home.root() / "game-may-end";
    write_file(control, Json{{"until_file", game_may_end.string()}}.dump());
    click(game().button_launch);
    // Two runs: the lobby registration after the install, and this launch.
    ASSERT_TRUE(pump_until([&] { return test::WindowFixture::runs(game_dir).size() == 2; }));
    ASSERT_TRUE(frame->model().jobs().game);
    EXPECT_FALSE(TestAccess::window(*frame).menu_packs_retry->IsEnabled());
    EXPECT_FALSE(packs().button_retry->IsEnabled());
    // The menu item is disabled, yet the handler is called anyway, and it must start no worker.
    menu(TestAccess::window(*frame).menu_packs_retry);
    EXPECT_FALSE(frame->model().worker());
    // Writing the file lets the held run end, and the launcher goes idle again.
    write_file(game_may_end, "");
    ASSERT_TRUE(wait_idle());
    // Removed so later launches are not held.
    fs::remove(control);
    // The failed-batch status comes back once the game ends, and the retry is allowed again.
    EXPECT_EQ(status_text(), "1 package could not be installed: zuno_assets.");
    EXPECT_TRUE(TestAccess::window(*frame).menu_packs_retry->IsEnabled());
    EXPECT_TRUE(packs().button_retry->IsEnabled());

    // The archive is served again, so the retry can now download it.
    serve_pack("zuno_assets", "2.1", {{"cars/kelmo/big.bin", test::incompressible(3 * 1024 * 1024)}}, 8192);
    click(packs().button_retry);
    EXPECT_EQ(status_text(), "Retrying failed packages...");
    // The bytes of the batch come first; the speed and the time left once
    // half a second of it has been measured.
    EXPECT_TRUE(pump_until([&] { return TestAccess::window(*frame).progress_rate->GetLabel().Contains(" left"); }))
        << TestAccess::window(*frame).progress_rate->GetLabel();
    // The batch total is 3.0 MiB, the single retried archive.
    EXPECT_TRUE(TestAccess::window(*frame).progress_rate->GetLabel().Contains(" of 3.0MiB, "));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_of("zuno_assets"), "Installed");
    EXPECT_EQ(read_file(data() / "packs" / "zuno_assets.ver"), "2.1");
    // After a successful retry no failures remain, so both retry controls hide again.
    EXPECT_FALSE(packs().box_controls->IsShown(packs().button_retry));
    EXPECT_FALSE(TestAccess::window(*frame).menu_packs_retry->IsEnabled());
    EXPECT_EQ(status_text(), "Not doing anything");
}

// Not a check: the status line during a throttled batch, for looking at it.
// Run with ZUNO_SHOTS_DIR=<folder> under Xvfb and
// --gtest_also_run_disabled_tests --gtest_filter='*Screenshots*'.
class BatchScreenshots : public GamePacks {};

TEST_F(BatchScreenshots, DISABLED_StatusLineDuringAThrottledBatch) {
    // The shots go to this folder. Without it the test skips, because it checks nothing.
    const char* folder = std::getenv("ZUNO_SHOTS_DIR");
    if (!folder) GTEST_SKIP() << "ZUNO_SHOTS_DIR is not set";
    open();
    install("Basic");
    // 16 MiB at 16384 bytes is 1024 pieces, at least 5.12 s of pauses, so both shots fall inside
    // the batch.
    serve_pack("zuno_assets", "2.1", {{"cars/kelmo/big.bin", test::incompressible(16 * 1024 * 1024)}}, 16384);
    serve_pack("zuno_dcpack", "1.1", {{"levels/big.bin", test::incompressible(6 * 1024 * 1024)}}, 16384);
    publish();
    click(packs().button_update_pack_info);
    ASSERT_TRUE(wait_idle());
    // One package whose archive is gone: the batch ends with Retry Failed.
    server.remove("/files/zuno_dcpack-1.1.zip");
    const auto shoot = [&](const std::string& name) {
        // Each state is captured at two window sizes to see how the status line lays out.
        for (const wxSize& size : {wxSize(960, 640), wxSize(720, 480)}) {
            frame->SetSize(size);
            // The predicate is never true, so this pumps events for the full 200 ms to let the
            // resize settle.
            pump_until([] { return false; }, std::chrono::milliseconds(200));
            const wxRect rect = frame->GetScreenRect();
            const std::string file =
                std::string(folder) + "/" + name + "-" + std::to_string(size.x) + "x" + std::to_string(size.y) + ".png";
            // ImageMagick's import grabs the whole X screen and crops it to the frame. +repage
            // drops the crop offset from the saved image, so this needs a running X display.
            const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                        std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                        std::to_string(rect.y) + " +repage '" + file + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    };
    click(packs().button_update);
    // Each wait counts from its own start, so the shots come about 1 s and 4 s after the update
    // click, plus the time the first shot takes.
    for (const int seconds : {1, 3}) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        pump_until([&] { return std::chrono::steady_clock::now() > until; });
        shoot("batch-" + std::to_string(seconds) + "s");
    }
    ASSERT_TRUE(wait_idle());
    // The Packs page is shown for the last shot, where the failed batch leaves Retry Failed.
    frame->select_page(FrameMain::Page::packs);
    shoot("batch-failed");
}

}  // namespace
}  // namespace zuno
