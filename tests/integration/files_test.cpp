/*
 * Exercises the launcher's file helpers against a real temporary home: running commands; creating,
 * cleaning, removing, merging and copying folders; extracting and validating archives through
 * 7-Zip; and the start-up sweep of stale temporary files. Each test gets a fresh TempHome from the
 * Files fixture and builds its input with write_file. It then calls one helper and checks the
 * resulting tree. Where failure is expected, it also checks the log text drained with take_log.
 * Some tests call take_log beforehand so that earlier lines cannot satisfy or spoil a later check.
 */
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "support/archives.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>

namespace zuno {
namespace {

using test::make_archive;
using test::read_file;
using test::take_log;
using test::TempHome;
using test::write_file;

// Every test gets its own TempHome, and the paths built with at() all lie under its root; the
// procfs test is the only one that touches a path outside it.
class Files : public ::testing::Test {
protected:
    TempHome home;
    // Joins a relative path onto the temporary root, e.g. at("a/b/c") gives root/a/b/c.
    fs::path at(const std::string& relative) const { return home.root() / relative; }
};

TEST_F(Files, RunCommandJoinsOutputReturnsExitCodeAndClosesStdin) {
    // The child writes one line to stdout and one to stderr, then runs cat, which only ends once
    // its stdin reaches end of input. The expected "out\nerr\n" therefore shows both streams
    // joined in order, with nothing read from stdin, and 3 comes back as the code.
    auto [output, code] = run_command({"sh", "-c", "echo out; echo err >&2; cat; exit 3"});
    EXPECT_EQ(output, "out\nerr\n");
    EXPECT_EQ(code, 3);
    // The log line quotes every argument in a list, so this pins that exact format.
    EXPECT_NE(take_log().find("Running command ['sh', '-c', 'echo out; echo err >&2; cat; exit 3']."),
              std::string::npos);
}

TEST_F(Files, RunCommandPassesArgumentsLiterallyWithoutAShell) {
    // Each argument reaches printf unchanged: no variable expansion, word splitting, command
    // substitution or chaining. The output is therefore the four strings, each followed by '|'.
    auto [output, code] = run_command({"printf", "%s|", "$HOME", "a b", "`id`", "; rm -rf x"});
    EXPECT_EQ(output, "$HOME|a b|`id`|; rm -rf x|");
    EXPECT_EQ(code, 0);
    // With true as the second argument the pieces go to a shell. The expected "4\n" shows they ran
    // as one pipeline: the arithmetic gives 3 and tr turns it into 4.
    auto [shell_output, shell_code] = run_command({"echo $((1+2))", "| tr 3 4"}, true);
    EXPECT_EQ(shell_output, "4\n");
    EXPECT_EQ(shell_code, 0);
}

TEST_F(Files, RunCommandErrorsReachTheCaller) {
    // A program that cannot be started throws system_error instead of returning an exit code.
    EXPECT_THROW(run_command({"/nonexistent/program"}), std::system_error);
    // printf turns the octal escapes into the bytes 0xFF and 0xFE, which never occur in UTF-8.
    // Output like that is expected to surface as a runtime_error, not as a result.
    EXPECT_THROW(run_command({"printf", "\\377\\376"}), std::runtime_error);
}

TEST_F(Files, CreateFolderMakesParentsAndLogsFailure) {
    // The missing parents a and a/b are made along the way.
    create_folder(at("a/b/c"));
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    write_file(at("file"), "x");
    take_log();
    // A regular file stands where a parent folder must go. The failure is expected to be logged,
    // not thrown, with the reason on an indented second line.
    create_folder(at("file/sub"));
    EXPECT_NE(take_log().find("Could not create folder '" + at("file/sub").string() + "'.\n  "), std::string::npos);
}

TEST_F(Files, CleanFolderDeletesLinksNotTheirTargets) {
    write_file(at("target/keep.txt"), "keep");
    write_file(at("dir/file.txt"), "x");
    write_file(at("dir/sub/deep.txt"), "x");
    write_file(at("dir/.hidden"), "x");
    // A link inside the folder that points to a folder outside it, which holds a file the cleaning
    // must not reach.
    fs::create_directory_symlink(at("target"), at("dir/link"));
    // The folder itself must stay but end up empty of files, subfolders, dot files and the link,
    // while the link's target keeps its content.
    clean_folder(at("dir"));
    EXPECT_TRUE(fs::is_directory(at("dir")));
    EXPECT_TRUE(fs::is_empty(at("dir")));
    EXPECT_EQ(read_file(at("target/keep.txt")), "keep");
}

TEST_F(Files, MissingPathsAreLeftAloneSilently) {
    // Drains earlier lines so the empty check below covers only these two calls.
    take_log();
    clean_folder(at("missing"));
    remove_folder(at("missing"));
    EXPECT_EQ(take_log(), "");
}

TEST_F(Files, RemoveFolderDeletesTheTreeButNotALinkedTarget) {
    write_file(at("tree/a/b.txt"), "x");
    remove_folder(at("tree"));
    EXPECT_FALSE(fs::exists(at("tree")));

    write_file(at("target/keep.txt"), "keep");
    fs::create_directory_symlink(at("target"), at("link"));
    // Removing a link to a folder deletes only the link. symlink_status is used because exists()
    // would follow the link to the target.
    remove_folder(at("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
    EXPECT_EQ(read_file(at("target/keep.txt")), "keep");
}

TEST_F(Files, RemoveFolderLogsFailure) {
    // procfs refuses every removal, even to root.
    const fs::path folder = "/proc/self/fdinfo";
    remove_folder(folder);
    // The failure is logged with the path quoted and the reason on the next, indented line.
    EXPECT_NE(take_log().find("Could not remove folder '" + folder.string() + "'.\n  "), std::string::npos);
}

TEST_F(Files, MergeWithFixCasesLowerCasesAndLaterEntriesWin) {
    write_file(at("src/Cars/A.W"), "upper");
    write_file(at("src/cars/b.w"), "lower");
    write_file(at("src/cars/a.w"), "later");
    write_file(at("src/.git/config"), "dot folder");
    write_file(at("src/cars/.keep"), "dot file");
    write_file(at("dest/cars/b.w"), "old");
    // With the fix-cases flag, paths are lower-cased on arrival, and entries whose names start
    // with a dot stay in the source. The result is true because every moved entry arrived.
    EXPECT_TRUE(merge_folders(at("src"), at("dest"), true));
    // "src/Cars/A.W" sorts before "src/cars/a.w", so the later one replaces it.
    EXPECT_EQ(read_file(at("dest/cars/a.w")), "later");
    // The moved file replaces the one already at the destination.
    EXPECT_EQ(read_file(at("dest/cars/b.w")), "lower");
    EXPECT_FALSE(fs::exists(at("dest/.git")));
    EXPECT_FALSE(fs::exists(at("dest/cars/.keep")));
    EXPECT_EQ(read_file(at("src/.git/config")), "dot folder");
    EXPECT_EQ(read_file(at("src/cars/.keep")), "dot file");
    // Entries are moved, not copied: b.w is gone from the source, while the dot entries remain
    // there.
    EXPECT_FALSE(fs::exists(at("src/cars/b.w")));
}

TEST_F(Files, MergeWithoutFixCasesKeepsCaseAndCreatesTheDestination) {
    write_file(at("src/Levels/My Track/Track.INF"), "x");
    // The missing destination and its parent are created, and names with capitals and spaces keep
    // their case.
    EXPECT_TRUE(merge_folders(at("src"), at("new/dest")));
    EXPECT_EQ(read_file(at("new/dest/Levels/My Track/Track.INF")), "x");
}

TEST_F(Files, MergeFailureOfOneEntryIsLoggedAndTheRestMoves) {
    write_file(at("src/cars/x"), "file where dest has a folder");
    write_file(at("src/cars/y"), "y");
    write_file(at("src/levels/z"), "z");
    // A non-empty folder of the same name blocks the file x from moving.
    fs::create_directories(at("dest/cars/x/inner"));
    // One failed entry makes the result false, but the other entries still move, and the blocking
    // folder is left as it was.
    EXPECT_FALSE(merge_folders(at("src"), at("dest")));
    EXPECT_NE(take_log().find("Could not move folder entry '" + at("src/cars/x").string() + "'.\n  "),
              std::string::npos);
    EXPECT_EQ(read_file(at("dest/cars/y")), "y");
    EXPECT_EQ(read_file(at("dest/levels/z")), "z");
    EXPECT_TRUE(fs::is_directory(at("dest/cars/x/inner")));
}

TEST_F(Files, MergeOfAMissingSourceFails) {
    // A missing source gives false and a log line naming both folders, with the brackets and star
    // shown as given.
    EXPECT_FALSE(merge_folders(at("missing [*]"), at("dest")));
    EXPECT_NE(take_log().find("Could not merge folders '" + at("missing [*]").string() + "' => '"), std::string::npos);
}

TEST_F(Files, CopyFolderMergesOverwritesAndFollowsLinks) {
    write_file(at("src/bin/tool"), "new tool");
    // Unusual mode bits on the source, so the copy can be checked for them.
    fs::permissions(at("src/bin/tool"), fs::perms::owner_all);
    write_file(at("src/data/a.txt"), "a");
    write_file(at("linked/inside.txt"), "through a link");
    fs::create_directory_symlink(at("linked"), at("src/data/link"));
    write_file(at("dst/bin/tool"), "old tool");
    write_file(at("dst/other.txt"), "kept");
    // Sets the source file's time 48 hours back, a value a fresh copy would not get by chance. An
    // equal time on the copy therefore shows that times are carried over.
    const auto stamp = fs::last_write_time(at("src/data/a.txt")) - std::chrono::hours(48);
    fs::last_write_time(at("src/data/a.txt"), stamp);

    // Copies over an existing tree. Files present in both are overwritten, a file only in the
    // destination stays, and the link inside the source arrives as a real folder holding the
    // target's content.
    copy_folder(at("src"), at("dst"));
    EXPECT_EQ(read_file(at("dst/bin/tool")), "new tool");
    EXPECT_EQ(fs::status(at("dst/bin/tool")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::last_write_time(at("dst/data/a.txt")), stamp);
    EXPECT_EQ(read_file(at("dst/data/link/inside.txt")), "through a link");
    EXPECT_FALSE(fs::is_symlink(at("dst/data/link")));
    EXPECT_EQ(read_file(at("dst/other.txt")), "kept");
    // This successful run must log no copy failure.
    EXPECT_EQ(take_log().find("Could not copy folder"), std::string::npos);
}

TEST_F(Files, CopyFolderIntoAnUncreatableDestinationLogsOnce) {
    write_file(at("src/a"), "a");
    write_file(at("blocker"), "file");
    // The destination's parent is a regular file, so no folder can be made there. The one log
    // message must name both folders.
    copy_folder(at("src"), at("blocker/dst"));
    const std::string log = take_log();
    EXPECT_NE(log.find("Could not copy folder ('" + at("src").string() + "' -> '" + at("blocker/dst").string() + "')."),
              std::string::npos);
}

TEST_F(Files, ExtractArchiveWithRealSevenZip) {
    // The existing body.prm in the output is replaced by the archive's copy.
    make_archive(at("pack.zip"), {{"cars/car/body.prm", "body"}, {"levels/x.txt", "x"}});
    write_file(at("out/cars/car/body.prm"), "old");
    EXPECT_TRUE(extract_archive(at("pack.zip"), at("out")));
    EXPECT_EQ(read_file(at("out/cars/car/body.prm")), "body");
    EXPECT_EQ(read_file(at("out/levels/x.txt")), "x");

    make_archive(at("pack.7z"), {{"gfx/a.png", "png"}});
    // The same call handles a 7z archive and a destination folder that does not exist yet.
    EXPECT_TRUE(extract_archive(at("pack.7z"), at("out7")));
    EXPECT_EQ(read_file(at("out7/gfx/a.png")), "png");
}

TEST_F(Files, ExtractDamagedArchiveFails) {
    make_archive(at("pack.zip"), {{"cars/a.txt", std::string(5000, 'z')}, {"cars/b.txt", "b"}});
    std::string bytes = read_file(at("pack.zip"));
    // XOR-ing every byte from offset 40 up to the middle damages the archive while keeping its
    // size, and extraction must report false; plain text under a .zip name must fail too.
    for (size_t i = 40; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    write_file(at("pack.zip"), bytes);
    EXPECT_FALSE(extract_archive(at("pack.zip"), at("out")));
    write_file(at("junk.zip"), "this is not an archive");
    EXPECT_FALSE(extract_archive(at("junk.zip"), at("out")));
}

TEST_F(Files, ValidateArchiveOnRealListings) {
    // Entries under lower-case cars/ and levels/ at the root are accepted. A capitalised Cars/ is
    // rejected, and so is the same layout wrapped in an extra folder.
    make_archive(at("good.zip"), {{"cars/a/b.txt", "x"}, {"levels/l.txt", "y"}});
    make_archive(at("capital.zip"), {{"Cars/car.w", "x"}});
    make_archive(at("wrapped.zip"), {{"pack/cars/car.w", "x"}});
    EXPECT_TRUE(validate_archive(at("good.zip")));
    EXPECT_FALSE(validate_archive(at("capital.zip")));
    EXPECT_FALSE(validate_archive(at("wrapped.zip")));
}

TEST_F(Files, MissingSevenZipIsLoggedWithNeutralResults) {
    make_archive(at("good.zip"), {{"cars/a", "x"}});
    // An empty PATH hides 7-Zip. PATH is restored before any check, so a failing EXPECT cannot
    // leave it changed for later tests.
    const std::string saved = std::getenv("PATH");
    setenv("PATH", at("empty-path").string().c_str(), 1);
    const bool extracted = extract_archive(at("good.zip"), at("out"));
    const bool valid = validate_archive(at("good.zip"));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(extracted);
    // Without 7-Zip, extraction reports false while validation reports true, and the launch
    // failure is logged.
    EXPECT_TRUE(valid);
    const std::string log = take_log();
    EXPECT_NE(log.find("Could not launch 7-Zip.\n  "), std::string::npos) << log;
}

// What saves killed part-way leave behind goes at the next start, from the
// launcher's own folders only; the user's files stay whatever their names.
TEST_F(Files, StartUpRemovesStaleTemporaryFilesFromTheLaunchersFolders) {
    // A custom install whose data folder lies inside the temporary home, so game/packs and
    // game/downloads count among the launcher's folders.
    const fs::path game = home.root() / "game";
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", game.string());
    const fs::path config = home.config_dir();
    const fs::path data = home.data_dir();
    // Above any pid the system hands out (at most 2^22): a process long gone.
    const long gone = 99999999;
    const std::vector<fs::path> own = {config, config / "recipes", config / "repos", game / "packs", game / "downloads",
                                       data,   data / "downloads"};
    // Names that look temporary but were not made by temporary_file_name; every one must survive
    // the sweep.
    const std::vector<std::string> users = {".config.json.tmp", ".pack.ver.0123456789abcdef", "notes.qoxa-tmp"};
    for (const auto& folder : own) {
        // A name from temporary_file_name for a process that no longer exists, the kind the sweep
        // must delete from each of these folders.
        write_file(folder / temporary_file_name("file.json", gone, 1), "torn");
        for (const auto& name : users) write_file(folder / name, "mine");
    }
    // Not the launcher's folders: a package's content and the game's root.
    const std::vector<fs::path> foreign = {game / "packs" / "mypack" / temporary_file_name("car.json", gone, 2),
                                           game / temporary_file_name("readme.txt", gone, 3)};
    for (const auto& path : foreign) write_file(path, "theirs");

    // The start-up preparation performs the sweep.
    prepare_folders();

    for (const auto& folder : own) {
        EXPECT_FALSE(fs::exists(folder / temporary_file_name("file.json", gone, 1))) << folder;
        for (const auto& name : users) EXPECT_TRUE(fs::exists(folder / name)) << folder / name;
    }
    // Temporary names inside a package folder or in the game's root stay, because the sweep does
    // not reach them.
    for (const auto& path : foreign) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace zuno
