// The self-update's pure parts: release version order, the update version
// file, the removal list, the copy folders and the Windows backup.
#include "core/common.hpp"
#include "support/temp_home.hpp"
#include "update/release_version.hpp"
#include "update/updates.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

using test::read_file;
using test::take_log;
using test::write_file;

// compare_versions returns -1, 0 or 1, and each case is also checked reversed and through
// version_older. Tags rank a below b below rc below the bare release, and tag numbers compare
// numerically, so a10 beats a9. The APP_VERSION rows place it equal to 0.1.23.1030a3.
TEST(ReleaseVersionTest, OrdersReleasesAndPreReleases) {
    struct Case {
        std::string a;
        std::string b;
        int order;  // a compared with b
    };
    const Case cases[] = {
        {"1.0rc1", "1.0", -1},
        {"1.0b2", "1.0rc1", -1},
        {"1.0a10", "1.0a9", 1},
        {"1.0a2", "1.0b1", -1},
        {"1.0rc2", "1.0rc10", -1},
        {std::string(APP_VERSION), "0.1.23.1030", -1},
        {std::string(APP_VERSION), "0.1.24", -1},
        {std::string(APP_VERSION), "0.1.23.1030a3", 0},
        {std::string(APP_VERSION), "0.1.23.1030a2", 1},
        {std::string(APP_VERSION), "0.1.23.999", 1},
        // release numbers decide before tags, numerically, missing ones as 0
        {"1.0.1a1", "1.0", 1},
        {"2.0a1", "1.9", 1},
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2rc1", "1.2.0.0rc1", 0},
        {"1.02", "1.2", 0},
        {"1.0a01", "1.0a1", 0},
        {"0", "0.0", 0},
        // numbers beyond 64 bits still compare
        {"1.100000000000000000000", "1.99999999999999999999", 1},
        // unreadable texts are older than every version and equal to each other
        {"", "0", -1},
        {"", "", 0},
        {"garbage", "", 0},
        {"v1.0", "0.0.1", -1},
        {"1.0rc", "0.1", -1},
        {"1.0c1", "0.1", -1},
        {"1..2", "0.1", -1},
        {"1.", "0.1", -1},
        {".1", "0.1", -1},
        {"1.0 ", "0.1", -1},
        {" 1.0", "0.1", -1},
        {"1.0a1b2", "0.1", -1},
        {"1.0-rc1", "0.1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << "'" << c.a << "' vs '" << c.b << "'";
        EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << "'" << c.b << "' vs '" << c.a << "'";
        EXPECT_EQ(version_older(c.a, c.b), c.order < 0) << "'" << c.a << "' older than '" << c.b << "'";
    }
}

// Release parts stay strings, which lets numbers past 64 bits still compare; the a tag reads as 0,
// and a text with no release numbers, such as rc1, gives nothing.
TEST(ReleaseVersionTest, ReadsTheParts) {
    const auto version = parse_release_version("0.1.23.1030a3");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->release, (std::vector<std::string>{"0", "1", "23", "1030"}));
    EXPECT_EQ(version->tag, 0);
    EXPECT_EQ(version->number, "3");
    EXPECT_FALSE(parse_release_version(""));
    EXPECT_FALSE(parse_release_version("rc1"));
}

// version_file is where the update's version text sits, beside the downloaded archive in the
// downloads folder.
class UpdateFilesTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path version_file() const { return home.data_dir() / "downloads" / "zuno_launcher_linux.ver"; }
};

// Update files live under the data folder: the archive and the version file in downloads, the
// unpacked files in update. The archive name carries the platform.
TEST_F(UpdateFilesTest, UpdateFilesSitInTheLauncherDataFolder) {
    EXPECT_EQ(update_archive_path(), home.data_dir() / "downloads" / "zuno_launcher_linux.zip");
    EXPECT_EQ(update_version_path(), version_file());
    EXPECT_EQ(update_folder(), home.data_dir() / "update");
    EXPECT_EQ(update_archive_name("win64"), "zuno_launcher_win64.zip");
}

// The file holds only the version text, with no newline. Reading keeps the first line with blanks
// and the carriage return trimmed, so a blank first line gives "" even when a version follows it,
// and a missing file also gives "".
TEST_F(UpdateFilesTest, VersionFileIsBareTextAndReadsItsFirstLineTrimmed) {
    fs::create_directories(version_file().parent_path());
    write_update_version("0.1.24");
    EXPECT_EQ(read_file(version_file()), "0.1.24");
    EXPECT_EQ(read_update_version(), "0.1.24");

    const std::pair<std::string, std::string> cases[] = {
        {"  0.2 \r\n0.3\n", "0.2"},
        {"\t1.0rc1\t", "1.0rc1"},
        {"\n0.4", ""},
        {"", ""},
    };
    for (const auto& [content, expected] : cases) {
        write_file(version_file(), content);
        EXPECT_EQ(read_update_version(), expected) << content;
    }
    fs::remove(version_file());
    EXPECT_EQ(read_update_version(), "");
}

TEST_F(UpdateFilesTest, UnwritableVersionFileIsLogged) {
    // A folder in the file's place cannot be replaced by a file.
    fs::create_directories(version_file() / "inside");
    take_log();
    // write_update_version logs the failure instead of throwing, and the folder in the way is left
    // untouched.
    write_update_version("0.1.24");
    const std::string log = take_log();
    EXPECT_NE(log.find("Could not write version file.\n  "), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(version_file() / "inside"));
}

// prepare_update deletes three folders and five files by their exact names, directly inside the
// app folder. Similar names, deeper copies and the user's files all remain.
TEST(PrepareUpdateTest, RemovesTheListedEntriesOnly) {
    test::TempDir dir;
    const fs::path app = dir / "app";
    const char* removed_folders[] = {"Contents", "icons", "repos"};
    const char* removed_files[] = {"7z.dll", "7z.exe", "7za.exe", "helper.exe", "zuno_launcher.exe"};
    for (const char* name : removed_folders) write_file(app / name / "nested" / "file.txt", "old");
    for (const char* name : removed_files) write_file(app / name, "old");
    // Neighbours that only resemble listed names, and the user's own files.
    const char* kept[] = {"zuno_launcher", "zuno_launcher.exe.bak", "icons.txt", "lib/icons/icon.png", "lib/7z.exe",
                          "config.json"};
    for (const char* name : kept) write_file(app / name, "keep");
    // A link named like a listed folder goes, but what it points at stays.
    write_file(dir / "outside" / "precious.txt", "mine");
    fs::create_directory_symlink(dir / "outside", app / "repos2");
    fs::remove_all(app / "repos");
    // repos becomes a link to outside. It is removed as a link, so precious.txt behind it
    // survives, and repos2, which is not listed, stays as well.
    fs::create_directory_symlink(dir / "outside", app / "repos");

    prepare_update(app);

    // symlink_status is used so that a dangling link left at a listed name would still count as
    // existing.
    for (const char* name : removed_folders) EXPECT_FALSE(fs::exists(fs::symlink_status(app / name))) << name;
    for (const char* name : removed_files) EXPECT_FALSE(fs::exists(app / name)) << name;
    for (const char* name : kept) EXPECT_EQ(read_file(app / name), "keep") << name;
    EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(app / "repos2"));

    // A folder without any listed entry is fine too.
    EXPECT_NO_THROW(prepare_update(dir / "missing"));
}

// Other platforms copy the update folder onto the app folder. On macos the app folder is
// Contents/MacOS inside the bundle, so the target is the bundle two levels up and the source is
// the same bundle name inside the update folder; a trailing slash gives the same result.
TEST(UpdateCopyFoldersTest, MacosCopiesTheBundleOverTheInstalledBundle) {
    const fs::path update = "/data/update";
    struct Case {
        std::string platform;
        fs::path app;
        fs::path source;
        fs::path target;
    };
    const Case cases[] = {
        {"linux", "/opt/zuno", "/data/update", "/opt/zuno"},
        {"win64", "/opt/zuno", "/data/update", "/opt/zuno"},
        {"win32", "/opt/zuno", "/data/update", "/opt/zuno"},
        {"macos", "/Applications/ZUNO Launcher.app/Contents/MacOS", "/data/update/ZUNO Launcher.app",
         "/Applications/ZUNO Launcher.app"},
        {"macos", "/Applications/ZUNO Launcher.app/Contents/MacOS/", "/data/update/ZUNO Launcher.app",
         "/Applications/ZUNO Launcher.app"},
    };
    for (const Case& c : cases) {
        const auto [source, target] = update_copy_folders(c.platform, update, c.app);
        EXPECT_EQ(source, c.source) << c.platform << " " << c.app;
        EXPECT_EQ(target, c.target) << c.platform << " " << c.app;
    }
}

// The executable is renamed to .bak, replacing an earlier backup. A second call with no executable
// still removes that backup and returns true.
TEST(BackupExecutableTest, MovesTheExecutableOverAnEarlierBackup) {
    test::TempHome home;
    test::TempDir dir;
    write_file(dir / "zuno_launcher.exe", "running");
    write_file(dir / "zuno_launcher.exe.bak", "older");
    EXPECT_TRUE(backup_executable(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "zuno_launcher.exe"));
    EXPECT_EQ(read_file(dir / "zuno_launcher.exe.bak"), "running");

    // Nothing to move is no failure; the earlier backup still goes.
    EXPECT_TRUE(backup_executable(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "zuno_launcher.exe.bak"));
}

// A non-empty folder in the backup's place cannot be removed, so backup_executable returns false,
// logs the failure and leaves the executable where it was.
TEST(BackupExecutableTest, AnUnremovableBackupStopsTheInstall) {
    test::TempHome home;
    test::TempDir dir;
    write_file(dir / "zuno_launcher.exe", "running");
    write_file(dir / "zuno_launcher.exe.bak" / "blocker", "x");
    take_log();
    EXPECT_FALSE(backup_executable(dir.path()));
    EXPECT_NE(take_log().find("Could not create backup file.\n  "), std::string::npos);
    EXPECT_EQ(read_file(dir / "zuno_launcher.exe"), "running");
}

// In these cases a copy counts as managed when its folder is not writable, when it lies under /usr
// but not /usr/local, or when its resources sit in share/zuno-launcher beside a bin folder.
// /usrdata shows that paths are matched by whole parts, not by prefix.
TEST(UpdatedByPackageManager, SystemCopiesAndTheShareLayout) {
    struct Case {
        const char* app;
        const char* resources;
        bool writable;
        bool managed;
    } cases[] = {
        // Copies the launcher replaces itself: a build, an unpacked release.
        {"/home/u/zuno/build/bin", "/home/u/zuno/build/bin", true, false},
        {"/opt/zuno", "/opt/zuno", true, false},
        {"/usr/local/lib/zuno_launcher", "/usr/local/lib/zuno_launcher", true, false},
        {"/usrdata/zuno", "/usrdata/zuno", true, false},
        // The Debian package, even for root, who can write there.
        {"/usr/bin", "/usr/share/zuno-launcher", false, true},
        {"/usr/bin", "/usr/share/zuno-launcher", true, true},
        {"/usr/lib/zuno_launcher", "/usr/lib/zuno_launcher", true, true},
        {"/usr/bin/../lib/zuno", "/usr/lib/zuno", true, true},
        // bin/ and share/ elsewhere: a release archive has no such layout.
        {"/home/u/.local/bin", "/home/u/.local/share/zuno-launcher", true, true},
        // A folder the user cannot write.
        {"/opt/zuno", "/opt/zuno", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updated_by_package_manager(c.app, c.resources, c.writable), c.managed) << c.app << " " << c.writable;
}

}  // namespace
}  // namespace zuno
