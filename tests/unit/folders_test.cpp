/*
 * Checks how the launcher picks its folders, commands and server addresses. XDG values come from
 * passed-in variables, the save folder from which profiles folders exist, and the data folder from
 * the install-type setting. Packaging decides the dist path and the game command, and each server
 * address comes from its configured base. prepare_folders creates the folders, logs any it cannot
 * create, and runs the registration hooks. Most tests use a TempHome so the data and config
 * folders and the global CONFIG begin fresh, and they change that setting through CONFIG.set
 * before the call under test.
 */
#include "core/common.hpp"
#include "core/config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

using test::TempHome;

// Each variable counts only when set and non-empty; otherwise it falls back under home, to
// .local/share or .config. "qoxa" is appended in every case, and the two variables fall back
// independently (fourth case).
TEST(UserDirs, XdgVariablesWithEmptyAndUnsetFallbacks) {
    struct Case {
        const char* data;
        const char* config;
        const char* home;
        const char* data_dir;
        const char* config_dir;
    } cases[] = {
        {"/x/data", "/x/config", "/home/u", "/x/data/qoxa", "/x/config/qoxa"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/qoxa", "/home/u/.config/qoxa"},
        {"", "", "/home/u", "/home/u/.local/share/qoxa", "/home/u/.config/qoxa"},
        {"/x/data", "", "/home/u", "/x/data/qoxa", "/home/u/.config/qoxa"},
    };
    for (const auto& c : cases) {
        UserDirs dirs = linux_user_dirs(c.data, c.config, c.home);
        EXPECT_EQ(dirs.data_dir, c.data_dir);
        EXPECT_EQ(dirs.config_dir, c.config_dir);
    }
}

// The save folder is data/save unless only data/profiles exists, in which case it is the data
// folder itself. find_save reports only whether data/profiles is there.
TEST(SaveDir, ProfilesDecideTheSaveFolder) {
    struct Case {
        const char* name;
        bool save_profiles;
        bool root_profiles;
        const char* expected;  // relative to the data folder
    } cases[] = {
        {"both", true, true, "save"},
        {"only in save", true, false, "save"},
        {"only in the root", false, true, ""},
        {"neither", false, false, "save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home per case keeps one case's folders from leaking into the next.
        TempHome home;
        const fs::path data = home.data_dir();
        if (c.save_profiles) fs::create_directories(data / "save" / "profiles");
        if (c.root_profiles) fs::create_directories(data / "profiles");
        EXPECT_EQ(get_save_dir(), *c.expected ? data / c.expected : data);
        EXPECT_EQ(find_save(data), c.root_profiles);
    }
}

TEST(SaveDir, ProfilesAsAFileDoesNotCount) {
    TempHome home;
    // A file named profiles is not a profiles folder, so the save folder falls back to data/save.
    test::write_file(home.data_dir() / "profiles", "not a folder");
    EXPECT_FALSE(find_save(home.data_dir()));
    EXPECT_EQ(get_save_dir(), home.data_dir() / "save");
}

TEST(DataDir, InstallTypeChoosesTheFolderAtEveryCall) {
    TempHome home;
    // get_data_dir rereads CONFIG at each call. "custom" and an unrecognised value both take
    // data-dir, and only "standard" returns to the default folder.
    EXPECT_EQ(get_data_dir(), home.data_dir());
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", (home.root() / "games" / "zuno").string());
    EXPECT_EQ(get_data_dir(), home.root() / "games" / "zuno");
    CONFIG.set("install-type", "anything else");
    EXPECT_EQ(get_data_dir(), home.root() / "games" / "zuno");
    CONFIG.set("install-type", "standard");
    EXPECT_EQ(get_data_dir(), home.data_dir());
}

TEST(PlatformDecisions, DistPathGameCommandAndAppCommand) {
    // Linux never has a dist path, and a packaged Windows build has none either. An unpackaged
    // build gets "dist/<platform>". A packaged macOS build swaps the MacOS folder of the app path
    // for Resources.
    EXPECT_EQ(dist_path_for("linux", true, "/opt/x"), "");
    EXPECT_EQ(dist_path_for("linux", false, "/opt/x"), "");
    EXPECT_EQ(dist_path_for("win64", true, "C:/x"), "");
    EXPECT_EQ(dist_path_for("win64", false, "/src/tree"), "dist/win64");
    EXPECT_EQ(dist_path_for("win32", false, "/src/tree"), "dist/win32");
    EXPECT_EQ(dist_path_for("macos", false, "/src/tree"), "dist/macos");
    EXPECT_EQ(dist_path_for("macos", true, "/Applications/Z.app/Contents/MacOS"),
              "/Applications/Z.app/Contents/Resources");

    EXPECT_EQ(zuno_command_for("linux"), "zuno");
    EXPECT_EQ(zuno_command_for("win32"), "zuno.exe");
    EXPECT_EQ(zuno_command_for("win64"), "zuno.exe");
    EXPECT_EQ(zuno_command_for("macos"), "MacOS/ZUNO");

    // Every part is double-quoted and the parts are joined by a space, so an empty argument
    // becomes "".
    EXPECT_EQ(quote_app_command({"/opt/zuno/zuno_launcher", ""}), "\"/opt/zuno/zuno_launcher\" \"\"");
    // The test binary counts as packaged; its app command is an executable in the app folder with
    // an empty argument.
    EXPECT_TRUE(is_packaged());
    auto [command, argument] = get_app_command();
    EXPECT_EQ(fs::path(command).parent_path(), get_app_path());
    EXPECT_EQ(argument, "");
}

TEST(ServerAddresses, BuiltFromTheBaseAddresses) {
    TempHome home;
    // With nothing configured, the package list lies under the default distribution address.
    EXPECT_EQ(PACKAGELIST_URL(), std::string(DEFAULT_DISTRIBUTION_URL) + "packages.json");
    CONFIG.set("distribution-url", "http://127.0.0.1:8080/dist/");
    CONFIG.set("download-url", "http://127.0.0.1:8080/site/");
    CONFIG.set("portal-url", "http://127.0.0.1:8080/portal/");
    // Each address adds a fixed suffix to its base with no separator, so the bases here end in
    // '/'. The portal address is used as it is.
    EXPECT_EQ(PACKAGE_URL(), "http://127.0.0.1:8080/dist/packs/");
    EXPECT_EQ(PACKAGELIST_URL(), "http://127.0.0.1:8080/dist/packages.json");
    EXPECT_EQ(REPOLIST_URL(), "http://127.0.0.1:8080/dist/repos/");
    EXPECT_EQ(ZUNO_URL(), "http://127.0.0.1:8080/site/downloads/");
    EXPECT_EQ(APPINFO_URL(), "http://127.0.0.1:8080/site/downloads/zuno_launcher.json");
    EXPECT_EQ(PORTAL_URL(), "http://127.0.0.1:8080/portal/");
    EXPECT_EQ(PORTAL_EVENTS_URL(), "http://127.0.0.1:8080/portal/events-data");
}

// The icons beside bin win, then share/zuno-launcher if it holds icons. A share folder without
// icons does not count, and bin is the fallback.
TEST(ResourcePath, BesideTheExecutableOrUnderShare) {
    struct Case {
        const char* name;
        bool beside;         // <prefix>/bin/icons
        bool shared;         // <prefix>/share/zuno-launcher/icons
        bool shared_folder;  // <prefix>/share/zuno-launcher without icons/
        const char* expected;
    } cases[] = {
        {"build tree or release archive", true, false, false, "bin"},
        {"bin and share layout", false, true, false, "share/zuno-launcher"},
        {"both: the copy beside wins", true, true, false, "bin"},
        {"neither", false, false, false, "bin"},
        {"share folder without icons", false, false, true, "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir prefix;
        fs::create_directories(prefix / "bin");
        if (c.beside) fs::create_directories(prefix / "bin" / "icons");
        if (c.shared) fs::create_directories(prefix / "share" / "zuno-launcher" / "icons");
        if (c.shared_folder) fs::create_directories(prefix / "share" / "zuno-launcher");
        EXPECT_EQ(resource_path_for(prefix / "bin"), prefix / c.expected);
    }
}

TEST(ResourcePath, AbsoluteWhateverTheCurrentFolder) {
    TempHome home;
    // The current folder is moved to show that the resource path does not depend on it.
    fs::current_path(home.root());
    const fs::path resources = get_resource_path();
    EXPECT_TRUE(resources.is_absolute()) << resources;
    // A build keeps icons/ beside its executables, the tests' included.
    EXPECT_EQ(resources, get_app_path());
    EXPECT_TRUE(fs::is_regular_file(resources / "icons" / "icon.png"));
}

class PrepareFolders : public ::testing::Test {
protected:
    // Each test gets a fresh home, so CONFIG and the folders start empty.
    TempHome home;
};

TEST_F(PrepareFolders, StandardInstallCreatesEveryFolder) {
    prepare_folders();
    const fs::path data = home.data_dir();
    const fs::path config = home.config_dir();
    for (const fs::path& folder :
         {data / "downloads", data / "downloads" / "local", data / "packs", data / "packs" / "local", data / "update",
          data / "save", config / "logs", config / "recipes", config / "repos"})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // prepare_folders also changes the current folder to the app folder.
    EXPECT_EQ(fs::current_path(), get_app_path());
}

TEST_F(PrepareFolders, CustomInstallWithProfilesInTheRootMakesNoSaveFolder) {
    const fs::path game = home.root() / "game";
    fs::create_directories(game / "profiles");
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", game.string());
    // With profiles at the game root, no save folder is made, as in the SaveDir "only in the root"
    // case.
    prepare_folders();
    EXPECT_TRUE(fs::is_directory(game / "downloads" / "local"));
    EXPECT_TRUE(fs::is_directory(game / "packs" / "local"));
    EXPECT_FALSE(fs::exists(game / "save"));
    // The self-update keeps its folders in DATA_DIR whatever the install type.
    EXPECT_TRUE(fs::is_directory(home.data_dir() / "downloads"));
    EXPECT_TRUE(fs::is_directory(home.data_dir() / "update"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "packs"));
}

TEST_F(PrepareFolders, FolderThatCannotBeCreatedIsLoggedAndTheRestGoesOn) {
    const fs::path game = home.root() / "game";
    // A file where downloads belongs makes that folder fail, along with downloads/local beneath
    // it.
    test::write_file(game / "downloads", "a file where a folder belongs");
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", game.string());
    prepare_folders();
    const std::string log = test::take_log();
    // The message quotes the path and continues on an indented line after ".\n".
    EXPECT_NE(log.find("Could not create folder '" + (game / "downloads").string() + "'.\n  "), std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(game / "packs" / "local"));
    EXPECT_TRUE(fs::is_directory(home.config_dir() / "recipes"));
}

TEST_F(PrepareFolders, RegistrationsRunOnlyWhileTheirFlagsAreFalse) {
    // Static counters let the captureless lambdas reach them. They are reset because statics
    // outlive the test.
    static int uri_calls;
    static int lobby_calls;
    uri_calls = lobby_calls = 0;
    set_registration_hooks({[] { ++uri_calls; }, [] { ++lobby_calls; }});
    prepare_folders();
    CONFIG.set("uri-registered", true);
    prepare_folders();
    CONFIG.set("lobby-registered", true);
    prepare_folders();
    // Hooks are cleared so later calls to prepare_folders run none.
    set_registration_hooks({});
    // The URI hook ran only on the first call. The lobby hook ran on the first two and stopped
    // once its flag was set.
    EXPECT_EQ(uri_calls, 1);
    EXPECT_EQ(lobby_calls, 2);
}

}  // namespace
}  // namespace zuno
