// The launcher starting the stand-in game for real.
#include "integration/launch.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/json_io.hpp"
#include "integration/shell_split.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

using test::read_file;
using test::take_log;
using test::write_file;

const fs::path STAND_IN = fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game";

// Copies the stand-in game into folder as the game executable; control
// chooses its output and exit code.
void install_game(const fs::path& folder, const Json& control = Json::object()) {
    fs::create_directories(folder);
    // Named by get_zuno_command() so the launcher finds it as the real game.
    const fs::path exe = folder / get_zuno_command();
    // overwrite_existing lets a test install again over an earlier copy, as
    // RunsAtStartUpUntilItSucceeds does to turn a failing game into a passing one.
    fs::copy_file(STAND_IN, exe, fs::copy_options::overwrite_existing);
    // Written even for an empty control, so a control left by an earlier install in the same
    // folder is replaced rather than inherited.
    write_file(folder / (get_zuno_command() + ".control.json"), control.dump());
}

// Every start of the game installed in folder, oldest first.
Json runs_in(const fs::path& folder) {
    const fs::path record = folder / (get_zuno_command() + ".record.json");
    // A game that never started leaves no record; returning an empty array gives a count of zero
    // instead of a parse failure, which the failure tests compare against.
    if (!fs::exists(record)) return Json::array();
    return parse_json(read_file(record));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LaunchGame : public ::testing::Test {
protected:
    void SetUp() override {
        // A custom data folder with a blank in its name: arguments must reach
        // the game untouched, without a shell.
        CONFIG.set("install-type", "custom");
        // The blank in "game data" would split into two words if the arguments went through a
        // shell.
        CONFIG.set("data-dir", data.string());
        fs::create_directories(cwd);
        // cwd differs from every launch folder, so the recorded cwd tells which folder the game
        // was started from.
        fs::current_path(cwd);  // TempHome puts the old folder back
    }

    // The six leading words of every launch; split launch-params follow them, then the caller's
    // extra arguments.
    std::vector<std::string> usual_args(const std::string& slug) const {
        return {"-basepath", data.string(), "-prefpath", (data / "save").string(), "-packlist", slug};
    }

    test::TempHome home;
    // Members are initialised in declaration order, so home must stay declared before data,
    // package and cwd, which all read home.root().
    const fs::path data = home.root() / "game data";
    // The platform package folder under packs/, which launch_game tries before the data folder
    // itself.
    const fs::path package = data / "packs" / ("zuno_" + std::string(PLATFORM));
    const fs::path cwd = home.root() / "app";
};

TEST_F(LaunchGame, PassesArgumentsInOrderAndReturnsTheOutput) {
    install_game(package);
    // CRLF line ends must reach the game and its output byte for byte.
    write_file(data / "packs" / "my-cup.txt", "default\r\nzuno_linux\r\ntracks\r\n");
    struct Case {
        const char* params;
        std::vector<std::string> words;
    };
    // The third case shows the split rules: "C:\\x" is C:\x in C++ and loses its backslash outside
    // quotes, single quotes keep $HOME literal, and # starts no comment.
    const Case cases[] = {
        {"", {}},
        {"-a \"b c\"", {"-a", "b c"}},
        {"C:\\x '$HOME' #no-comment", {"C:x", "$HOME", "#no-comment"}},
    };
    for (const Case& c : cases) {
        CONFIG.set("launch-params", c.params);
        // Runs pile up in the same record across cases, so each case checks for exactly one new
        // run.
        const size_t before = runs_in(package).size();
        auto result = launch_game("my-cup", {"-lobby", "127.0.0.1:2759"});
        ASSERT_TRUE(result) << c.params;

        const Json runs = runs_in(package);
        ASSERT_EQ(runs.size(), before + 1);
        const Json& run = runs.back();
        std::vector<std::string> expected = usual_args("my-cup");
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        expected.insert(expected.end(), {"-lobby", "127.0.0.1:2759"});
        EXPECT_EQ(run["args"].get<std::vector<std::string>>(), expected) << c.params;
        // Started from the launcher's current folder, not the launch folder.
        EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(cwd));
        EXPECT_EQ(run["packlist"], "default\r\nzuno_linux\r\ntracks\r\n");

        const std::string expected_output = "ZUNO stand-in started with " + std::to_string(expected.size()) +
                                            " arguments\nPacklist 'my-cup':\ndefault\r\nzuno_linux\r\ntracks\r\n";
        EXPECT_EQ(result->first, expected_output);
        EXPECT_EQ(result->second, 0);
        const std::string log = take_log();
        EXPECT_TRUE(contains(log, "Launching game...\n")) << log;
        // The game's output is logged followed by a blank line and then "Game closed.".
        EXPECT_TRUE(contains(log, expected_output + "\nGame closed.\n")) << log;
    }
}

TEST_F(LaunchGame, DefaultSlugAndNoExtraArguments) {
    install_game(package);
    ASSERT_TRUE(launch_game());
    const Json runs = runs_in(package);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["args"].get<std::vector<std::string>>(), usual_args("default"));
    EXPECT_EQ(runs[0]["packlist_path"], (data / "packs" / "default.txt").string());
    EXPECT_TRUE(runs[0]["packlist"].is_null());
}

TEST_F(LaunchGame, StartsFromThePlatformPackageBeforeTheDataFolder) {
    install_game(data);
    ASSERT_TRUE(launch_game("default"));
    // Only the data folder has a game yet, so the launcher falls back to it.
    EXPECT_EQ(runs_in(data).size(), 1u);
    EXPECT_EQ(runs_in(data)[0]["exe"], (data / get_zuno_command()).string());

    install_game(package);
    ASSERT_TRUE(launch_game("default"));
    // Once the package folder has a game it wins, and the data folder's copy is not started again.
    EXPECT_EQ(runs_in(data).size(), 1u) << "the data folder's game ran again";
    ASSERT_EQ(runs_in(package).size(), 1u);
    EXPECT_EQ(runs_in(package)[0]["exe"], (package / get_zuno_command()).string());
}

// A data folder given as a relative path: the game found beside the current
// folder is the one started, never a program of that name on the search path.
TEST_F(LaunchGame, RelativeDataFolderStartsTheGameFoundThere) {
    CONFIG.set("data-dir", "");
    install_game(cwd);
    // An empty data-dir gives an empty launch folder, so the game is looked up relative to the
    // current folder, cwd.
    ASSERT_EQ(get_launch_dir(), fs::path());
    auto result = launch_game("default");
    ASSERT_TRUE(result) << take_log();
    ASSERT_EQ(runs_in(cwd).size(), 1u);
    // Index 1 is the value after -basepath, which is empty here.
    EXPECT_EQ(runs_in(cwd)[0]["args"][1], "");
}

TEST_F(LaunchGame, NonZeroExitReturnsTheJoinedOutput) {
    install_game(package, {{"exit_code", 3}, {"stdout", "Loading track\n"}, {"stderr", "Fatal: no car\n"}});
    auto result = launch_game("default");
    ASSERT_TRUE(result);
    // Standard output comes first, then standard error, joined without a separator.
    EXPECT_EQ(result->first, "Loading track\nFatal: no car\n");
    EXPECT_EQ(result->second, 3);
    EXPECT_TRUE(contains(take_log(), "Loading track\nFatal: no car\n\nGame closed."));
}

TEST_F(LaunchGame, GameThatCannotRunGivesNothing) {
    struct Case {
        const char* name;
        std::function<void()> install;
        bool ran;
    };
    const Case cases[] = {
        {"no game anywhere", [] {}, false},
        {"not executable",
         [this] {
             write_file(package / get_zuno_command(), "#!/bin/sh\necho hi\n");
             fs::permissions(package / get_zuno_command(), fs::perms::owner_read | fs::perms::owner_write);
         },
         false},
        {"output not UTF-8",
         [this] {
             install_game(package, {{"stdout_hex", "41 ff fe 42"}});
         },
         true},
    };
    for (const Case& c : cases) {
        // Each case starts with no game and no record in the package folder.
        fs::remove_all(package);
        c.install();
        EXPECT_FALSE(launch_game("default", {"-x"})) << c.name;
        const std::string log = take_log();
        EXPECT_TRUE(contains(log, "Launching game...\n")) << c.name;
        EXPECT_TRUE(contains(log, "Could not launch game.\n  ")) << c.name << "\n" << log;
        EXPECT_FALSE(contains(log, "Game closed.")) << c.name;
        EXPECT_EQ(runs_in(package).size(), c.ran ? 1u : 0u) << c.name;
    }
}

TEST_F(LaunchGame, UnsplittableParametersReachTheCallerAndStartNothing) {
    install_game(package);
    // Each has an unclosed double quote, an unclosed single quote, or a trailing backslash.
    for (const char* params : {"-a \"b", "-a 'b", "-a b\\"}) {
        CONFIG.set("launch-params", params);
        EXPECT_THROW(launch_game("default"), ShellSplitError) << params;
    }
    EXPECT_EQ(runs_in(package).size(), 0u);
    // The split error is thrown before any launch, so the launch failure message never appears.
    EXPECT_FALSE(contains(take_log(), "Could not launch game."));
}

// Same fixture: custom data folder with a blank and a separate current folder.
class RegisterLobby : public LaunchGame {};

TEST_F(RegisterLobby, ZeroExitSetsTheFlag) {
    install_game(package);
    register_lobby();
    EXPECT_TRUE(CONFIG.get_bool("lobby-registered"));

    const Json runs = runs_in(package);
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> expected = usual_args("default");
    // An installed build: the launcher's full path and an empty argument, each quoted.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // One word: the launcher's path in quotes, a space, then an empty pair of quotes.
    expected.insert(expected.end(), {"-register", "\"" + self + "\" \"\""});
    EXPECT_EQ(runs[0]["args"].get<std::vector<std::string>>(), expected);
    EXPECT_TRUE(contains(take_log(), "Registering for lobby...\nLaunching game...\n"));
}

TEST_F(RegisterLobby, FlagStaysFalseWhenTheRunFails) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* logged;
    };
    const Case cases[] = {
        {"exit code 1",
         [this] {
             install_game(package, {{"exit_code", 1}});
         },
         "Game closed."},
        {"no game", [] {}, "Could not launch game.\n  "},
        {"bad launch-params",
         [this] {
             install_game(package);
             // An unclosed quote; register_lobby catches the split error and logs it instead of
             // throwing.
             CONFIG.set("launch-params", "'open");
         },
         "Could not register for lobby.\n  "},
    };
    for (const Case& c : cases) {
        // Removing the package each case wipes the record, so the final count covers only the last
        // case, the unsplittable parameters.
        fs::remove_all(package);
        // Clears parameters a previous case may have left set.
        CONFIG.set("launch-params", "");
        c.prepare();
        register_lobby();
        EXPECT_FALSE(CONFIG.get_bool("lobby-registered")) << c.name;
        EXPECT_TRUE(contains(take_log(), c.logged)) << c.name;
    }
    EXPECT_EQ(runs_in(package).size(), 0u) << "the unsplittable parameters started the game";
}

// Start-up runs the registration through the hook while the flag is false.
TEST_F(RegisterLobby, RunsAtStartUpUntilItSucceeds) {
    struct HookGuard {
        // A destructor restores empty hooks even when an assertion ends the test early.
        ~HookGuard() { set_registration_hooks({}); }
    } guard;
    set_registration_hooks({nullptr, &register_lobby});

    install_game(package, {{"exit_code", 1}});
    // The game exits 1, so the flag stays false and the next start tries again.
    prepare_folders();
    EXPECT_FALSE(CONFIG.get_bool("lobby-registered"));

    install_game(package);
    prepare_folders();
    EXPECT_TRUE(CONFIG.get_bool("lobby-registered"));
    // The flag is now true, so this start registers nothing; two runs in all.
    prepare_folders();

    const Json runs = runs_in(package);
    ASSERT_EQ(runs.size(), 2u) << "registered again after success";
    // prepare_folders made the application folder current; the game starts there.
    EXPECT_EQ(fs::path(runs[1]["cwd"].get<std::string>()), fs::canonical(get_app_path()));
    // Index 6 is the first word after the six usual arguments, since launch-params is empty.
    EXPECT_EQ(runs[1]["args"][6], "-register");
}

}  // namespace
}  // namespace zuno
