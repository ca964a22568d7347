// Sharing presets through the real window: a share file dropped on the
// window opens the import dialog, which lists every kind of row, adds a
// repository only when asked and installs only what matches; then "Share
// Preset…" on the Packs tab gives the file and the link of a preset.
#include "gui/share_dialog.hpp"
#include "core/common.hpp"
#include "core/config.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "model/preset_share.hpp"
#include "packages/download.hpp"
#include "support/archives.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::Content;
using test::pump_until;
using test::read_file;
using test::write_file;

// Returns the first top-level window of the given dialog type, or null when there is none; a
// dialog that was closed stays in wxTopLevelWindows until wx destroys it at idle time, so one
// already being deleted is skipped, or a wait for the dialog to go away would never end.
template <class Dialog>
Dialog* open_dialog() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<Dialog*>(window); dialog && !dialog->IsBeingDeleted()) return dialog;
    return nullptr;
}

// Copies every cell as UTF-8 text, row by row and column by column, so a whole list can be checked
// with one comparison; an empty list gives an empty vector.
std::vector<std::vector<std::string>> dialog_rows(wxDataViewListCtrl* list) {
    std::vector<std::vector<std::string>> rows;
    for (unsigned row = 0; row < static_cast<unsigned>(list->GetItemCount()); ++row) {
        std::vector<std::string> cells;
        for (unsigned column = 0; column < list->GetColumnCount(); ++column)
            cells.push_back(list->GetTextValue(row, column).utf8_string());
        rows.push_back(cells);
    }
    return rows;
}

// Each test starts with the game installed, a catalog and a second repository served locally, and
// the launcher started against them.
class ShareDialogs : public test::WindowFixture {
protected:
    void SetUp() override {
        test::WindowFixture::SetUp();
        install_current_game(data);
        // digest keeps the checksum of the version a share pins; "cars" is served again at 2 after
        // that, so the catalog offers 2 while the share still names 1 with the first archive's
        // checksum.
        digest["tracks"] = serve("tracks", "1");
        digest["cars"] = serve("cars", "1");
        serve("cars", "2");  // the catalog moved on
        serve("oldie", "2");
        serve("rebuilt", "1");
        digest["fresh"] = serve("fresh", "1", false);
        publish();
        // Built from community["fresh"], so it must come after serve("fresh", ..., false) has
        // filled that entry.
        server.serve("/new.json",
                     Content::json(Json{{"name", "New Repo"}, {"packages", {{"fresh", community["fresh"]}}}}.dump()));
        start_up();
    }

    // Serves name at version; listed in the main list, or kept for the
    // community repository.
    std::string serve(const std::string& name, const std::string& version, bool main = true) {
        // The version is a folder of its own, so two versions of one package, such as
        // archives/1/cars.zip and archives/2/cars.zip, do not overwrite each other.
        const fs::path archive = home.root() / "archives" / version / (name + ".zip");
        fs::create_directories(archive.parent_path());
        // The single file holds "name version", which is what the tests read back from packs/ to
        // tell which version was installed.
        test::make_archive(archive, {{name + "/" + name + ".txt", name + " " + version}});
        const std::string path = "/files/" + name + "-" + version + ".zip";
        server.serve(path, Content::from_file(archive));
        const std::string sha = file_sha256(archive);
        (main ? packages : community)[name] = {{"url", server.url(path)}, {"version", version}, {"checksum", sha}};
        return sha;
    }

    // One package of each kind against this launcher.
    PresetShare share() const {
        const std::string main = server.url("/dist/packages.json");
        PresetShare made;
        made.name = "Race Night";
        // One row per status the import dialog knows: "oldie" asks for a version above the served
        // 2, "rebuilt" and "ghost" carry 64-character checksums that match no served archive, and
        // "fresh" points at the repository the launcher has not added.
        made.packages = {
            {"tracks", "1", digest.at("tracks"), main}, {"cars", "1", digest.at("cars"), main},
            {"oldie", "3", std::string(64, 'c'), main}, {"rebuilt", "1", std::string(64, 'd'), main},
            {"ghost", "1", std::string(64, 'e'), main}, {"fresh", "1", digest.at("fresh"), server.url("/new.json")},
        };
        return made;
    }

    // A drop on the Packs page, as the desktop delivers it.
    void drop(const fs::path& file) {
        // Calls the page's file drop target directly with one path, at an arbitrary point inside
        // the page; the ASSERT ends the helper early when the page takes no drops.
        wxArrayString names;
        names.Add(wxString::FromUTF8(file.string()));
        ASSERT_NE(TestAccess::packs(*frame).page->GetDropTarget(), nullptr);
        auto* target = static_cast<wxFileDropTarget*>(TestAccess::packs(*frame).page->GetDropTarget());
        target->OnDropFiles(10, 10, names);
    }

    // Saves a screenshot of the main window only when ZUNO_SHOTS_DIR is set; wxYield lets pending
    // paints land first, and ImageMagick's import crops the root window to the frame, e.g. a
    // 720x480 frame at (10, 20) gives "-crop 720x480+10+20".
    void shoot(const std::string& name) {
        const char* folder = std::getenv("ZUNO_SHOTS_DIR");
        if (!folder) return;
        wxYield();
        const wxRect rect = frame->GetScreenRect();
        const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                    std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                    std::to_string(rect.y) + " +repage '" + folder + "/" + name + ".png'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // community holds the package entries served only through /new.json, never through the main
    // list.
    const fs::path data = home.root() / "game";
    Json community = Json::object();
    std::map<std::string, std::string> digest;
};

TEST_F(ShareDialogs, ADroppedShareIsListedAndOnlyWhatMatchesIsInstalled) {
    // The "solo" preset needs only "tracks", which the import installs; it is the preset exported
    // at the end.
    write_file(home.config_dir() / "recipes" / "solo.json",
               Json{{"title", "solo"}, {"packages", {"tracks"}}, {"writable", true}, {"root", false}}.dump(4));
    CONFIG.set("default-recipe", "solo");
    prepare_recipes();
    open();
    // A fixed size keeps the screenshots comparable.
    frame->SetSize(720, 480);
    const fs::path file = home.root() / "race.zunopreset";
    write_file(file, share_file_text(share()));

    drop(file);
    // The dialog is opened from the event loop, not by drop() itself, so the test pumps events
    // until it appears.
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareImportDialog>() != nullptr; }));
    ShareImportDialog* dialog = open_dialog<ShareImportDialog>();
    dialog->CentreOnParent();
    const auto listed = dialog_rows(TestAccess::share_import(*dialog).rows_list);
    const std::string repo = server.url("/new.json");
    // The columns are name, shared version, catalog version and status; e.g. cars is shared at 1
    // while the catalog has 2, so a newer version is available.
    EXPECT_EQ(listed, (std::vector<std::vector<std::string>>{
                          {"tracks", "1", "1", "Same version"},
                          {"cars", "1", "2", "Newer version available"},
                          {"oldie", "3", "2", "Older version available"},
                          {"rebuilt", "1", "1", "Another archive of this version"},
                          {"ghost", "1", "-", "Not in the catalog"},
                          {"fresh", "1", "-", "From a repository not used yet: " + repo},
                      }));
    EXPECT_TRUE(TestAccess::share_import(*dialog).repository_text->IsShown());
    EXPECT_NE(TestAccess::share_import(*dialog).repository_text->GetLabel().utf8_string().find(repo),
              std::string::npos);
    EXPECT_TRUE(TestAccess::share_import(*dialog).check_available->IsEnabled());
    // The unknown repository is only named in the dialog until the player adds it.
    EXPECT_EQ(server.count("GET", "/new.json"), 0) << "nothing is fetched before the player says so";
    shoot("share-import-every-kind");

    // The player adds the repository: its package now matches.
    click(TestAccess::share_import(*dialog).button_add_repository);
    // Adding the repository fetches /new.json; the last row, "fresh", then matches the pinned
    // version and the notice about the repository is hidden.
    ASSERT_TRUE(pump_until([&] {
        return dialog_rows(TestAccess::share_import(*dialog).rows_list).back().back() == "Same version";
    })) << status_text();
    EXPECT_FALSE(TestAccess::share_import(*dialog).repository_text->IsShown());
    ASSERT_TRUE(pump_until([&] { return TestAccess::share_import(*dialog).button_import->IsEnabled(); }));
    shoot("share-import-repository-added");

    click(TestAccess::share_import(*dialog).button_import);
    // The install is over once no package job runs and the entries that were not installed have
    // been recorded.
    ASSERT_TRUE(pump_until([&] {
        return frame->model().jobs().package == PackageJob::none && !frame->model().share_left_out().empty();
    })) << status_text();
    EXPECT_EQ(open_dialog<ShareImportDialog>(), nullptr) << "the dialog closes once the install started";
    // Only the rows whose version and checksum match are installed, each with a .sha256 file
    // holding the pinned checksum.
    for (const char* name : {"tracks", "fresh"}) {
        EXPECT_EQ(read_file(data / "packs" / name / name / (std::string(name) + ".txt")), std::string(name) + " 1");
        EXPECT_EQ(read_file(data / "packs" / (std::string(name) + ".sha256")), digest.at(name));
    }
    for (const char* name : {"cars", "oldie", "rebuilt", "ghost"})
        EXPECT_FALSE(fs::exists(data / "packs" / name)) << name << " is not installed in another version";
    std::vector<std::string> left_out;
    for (const auto& failure : frame->model().share_left_out()) left_out.push_back(failure.name);
    EXPECT_EQ(left_out, (std::vector<std::string>{"cars", "oldie", "rebuilt", "ghost"}));
    // The preset is saved under a name made from "Race Night" and becomes the one to launch.
    EXPECT_EQ(frame->model().launch_preset(), "race_night");
    // Entries left out are not counted as failed downloads.
    EXPECT_EQ(frame->model().failed_packages().size(), 0u) << "Retry Failed would install another version";

    // A preset with a package that is not installed cannot be shared.
    click(TestAccess::packs(*frame).button_share);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back().title, "Share Preset");
    EXPECT_NE(questions.back().message.find("'cars' is not installed"), std::string::npos) << questions.back().message;
    EXPECT_EQ(open_dialog<ShareExportDialog>(), nullptr);

    // One whose packages are: the file and the link carry the pins.
    CONFIG.set("default-recipe", "solo");
    frame->model().select_preset("solo");
    menu(TestAccess::window(*frame).menu_packs_share);
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareExportDialog>() != nullptr; }));
    ShareExportDialog* exported = open_dialog<ShareExportDialog>();
    exported->CentreOnParent();
    shoot("share-export");
    const std::string link = TestAccess::share_export(*exported).link_text->GetValue().utf8_string();
    EXPECT_EQ(link, exported->link());
    // The link is parsed back: it carries the package, version, checksum and main list address as
    // installed.
    const auto read = parse_share_link(link);
    ASSERT_TRUE(std::holds_alternative<PresetShare>(read)) << link;
    const PresetShare& solo = std::get<PresetShare>(read);
    ASSERT_EQ(solo.packages.size(), 1u);
    EXPECT_EQ(solo.packages[0], (SharedPackage{"tracks", "1", digest.at("tracks"), server.url("/dist/packages.json")}));
    // The saved file holds the same text share_file_text gives for the parsed share.
    ASSERT_TRUE(exported->save_to(home.root() / "solo.zunopreset"));
    EXPECT_EQ(read_file(home.root() / "solo.zunopreset"), share_file_text(solo));
    click(TestAccess::share_export(*exported).button_close);
    EXPECT_TRUE(pump_until([] { return open_dialog<ShareExportDialog>() == nullptr; }));
}

// The desktop hands a double-clicked file over as a file: address, and a
// running launcher gets links from later starts.
TEST_F(ShareDialogs, AFileFromTheDesktopAndAForwardedLinkOpenTheImport) {
    // The file name has a space, while the address passes it percent-encoded, so the launcher must
    // decode it to find the file.
    const fs::path file = home.root() / "race night.zunopreset";
    write_file(file, share_file_text(share()));
    open({"file://" + (home.root() / "race%20night.zunopreset").string()});
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareImportDialog>() != nullptr; }));
    EXPECT_EQ(open_dialog<ShareImportDialog>()->review().share, share());
    click(TestAccess::share_import(*open_dialog<ShareImportDialog>()).button_cancel);
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareImportDialog>() == nullptr; }));
    EXPECT_FALSE(frame->model().preset_exists("race_night")) << "Cancel adds nothing";

    PresetShare other = share();
    other.name = "Other Night";
    // Arguments as another start of the launcher hands them over: the program path first, then the
    // link.
    frame->model().forwarded({"/opt/zuno/zuno_launcher", share_link(other)});
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareImportDialog>() != nullptr; }));
    EXPECT_EQ(open_dialog<ShareImportDialog>()->review().share, other);
}

// An import writes into packs/ like any package job: never under the game.
TEST_F(ShareDialogs, WhileTheGameRunsAnImportWaitsForIt) {
    open();
    // The game started below keeps running until game_may_end exists, so the test decides when it
    // ends.
    const fs::path control = data / (get_zuno_command() + ".control.json");
    const fs::path game_may_end = home.root() / "game-may-end";
    write_file(control, Json{{"until_file", game_may_end.string()}}.dump());
    // Started with what is installed; the questions are answered No.
    frame->model().launch_game(nullptr, {}, true);
    ASSERT_TRUE(pump_until([&] { return WindowFixture::runs(data).size() == 1; })) << log_text();
    ASSERT_TRUE(frame->model().jobs().game);

    frame->model().open_share(share_link(share()));
    ASSERT_TRUE(pump_until([] { return open_dialog<ShareImportDialog>() != nullptr; }));
    ShareImportDialog* dialog = open_dialog<ShareImportDialog>();
    // The dialog opens while the game runs, but its Import button stays disabled.
    EXPECT_FALSE(TestAccess::share_import(*dialog).button_import->IsEnabled());
    // Asked for anyway, it starts nothing and adds no preset.
    EXPECT_FALSE(frame->model().import_share(share()));
    EXPECT_FALSE(frame->model().worker());
    EXPECT_FALSE(frame->model().preset_exists("race_night"));
    EXPECT_NE(log_text().find("A shared preset cannot be imported while the game runs."), std::string::npos);

    // Creating the file ends the game; the button becomes enabled again without reopening the
    // dialog.
    write_file(game_may_end, "");
    ASSERT_TRUE(pump_until([&] { return TestAccess::share_import(*dialog).button_import->IsEnabled(); }));
    fs::remove(control);
    click(TestAccess::share_import(*dialog).button_import);
    ASSERT_TRUE(pump_until([&] {
        return frame->model().jobs().package == PackageJob::none && frame->model().preset_exists("race_night");
    })) << status_text();
    EXPECT_EQ(read_file(data / "packs" / "tracks" / "tracks" / "tracks.txt"), "tracks 1");
}

TEST_F(ShareDialogs, ADamagedShareOpensNoDialogAndSaysWhy) {
    open();
    const fs::path file = home.root() / "bad.zunopreset";
    // A package named ".." makes the whole share unusable; the launcher reports it in a message
    // box and adds no preset.
    write_file(file,
               "{\"format\": \"zuno-preset\", \"version\": 1, \"name\": \"x\", \"packages\": [{\"name\": \"..\"}]}");
    drop(file);
    ASSERT_TRUE(pump_until([&] { return !questions.empty(); }));
    EXPECT_EQ(questions.back().title, "Import Preset");
    EXPECT_NE(questions.back().message.find("This preset share cannot be used"), std::string::npos)
        << questions.back().message;
    EXPECT_EQ(open_dialog<ShareImportDialog>(), nullptr);
    EXPECT_FALSE(frame->model().preset_exists("x"));
}

}  // namespace
}  // namespace zuno
