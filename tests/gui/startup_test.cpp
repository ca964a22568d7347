// The real launcher executable, started against a fresh temporary home.
#include "core/helpers.hpp"
#include "core/usage.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <unistd.h>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::home_environment;
using test::read_file;
using test::TempDir;
using test::wait_until;

std::vector<fs::path> log_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator(folder, code)) files.push_back(entry.path());
    return files;
}

// Whether a window with this title is on the display (xwininfo).
bool window_titled(const std::string& title) {
    FILE* pipe = popen("xwininfo -root -tree 2>/dev/null", "r");
    if (!pipe) return false;
    std::string tree;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) tree.append(buffer, got);
    pclose(pipe);
    return tree.find("\"" + title + "\"") != std::string::npos;
}

class Launcher : public ::testing::Test {
protected:
    TempDir home;
    fs::path data() const { return home / "share" / "qoxa"; }
    fs::path config() const { return home / "config" / "qoxa"; }

    // Starts the launcher, waits until it has started up (folders on a first
    // start, a new log file later), then closes it the way a logout does and
    // returns its exit code.
    // The launcher's environment: the temporary home, and a stand-in
    // xdg-mime first on the search path that records its arguments.
    std::map<std::string, std::string> environment() {
        const fs::path bin = home / "bin";
        if (!fs::exists(bin / "xdg-mime")) {
            test::write_file(bin / "xdg-mime",
                             "#!/bin/sh\necho \"$@\" >> \"" + (home / "xdg-mime.calls").string() + "\"\n");
            fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
        }
        auto env = home_environment(home.path());
        env["PATH"] = bin.string() + ":" + std::getenv("PATH");
        return env;
    }

    int run_once(const std::string& name) {
        const bool first_start = !fs::exists(config());
        const size_t logs_before = log_files(config() / "logs").size();
        ChildProcess launcher({ZUNO_LAUNCHER_EXE}, environment(), home / (name + ".out"));
        EXPECT_TRUE(wait_until([&] {
            return first_start ? fs::is_directory(config() / "repos")
                               : log_files(config() / "logs").size() > logs_before;
        })) << launcher.output();
        launcher.signal(SIGTERM);
        auto code = launcher.wait();
        EXPECT_TRUE(code.has_value()) << "the launcher did not close";
        return code.value_or(-1);
    }
};

TEST_F(Launcher, FirstStartCreatesFoldersAndSavesDefaults) {
    EXPECT_EQ(run_once("first"), 0);
    for (const fs::path& folder :
         {data() / "downloads", data() / "downloads" / "local", data() / "packs", data() / "packs" / "local",
          data() / "update", data() / "save", config() / "logs", config() / "recipes", config() / "repos"})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(read_file(config() / "config.json"), test::default_config_text(data(), true));
    // The built-in presets are written at every start; the default preset is
    // only ever loaded.
    for (const char* slug : {"original", "online", "basic", "custom", "update"})
        EXPECT_TRUE(fs::is_regular_file(config() / "recipes" / (std::string(slug) + ".json"))) << slug;
    EXPECT_FALSE(fs::exists(config() / "recipes" / "default.json"));
    // Both registrations were attempted: the link scheme succeeded, the game
    // is not installed, so the lobby registration stays open for next time.
    EXPECT_EQ(read_file(home / "xdg-mime.calls"), "default qoxa-scheme.desktop x-scheme-handler/qoxa\n");
    EXPECT_TRUE(fs::is_regular_file(home / "share" / "applications" / "qoxa-scheme.desktop"));
    const std::string output = read_file(home / "first.out");
    EXPECT_NE(output.find("Registering for lobby...\nLaunching game...\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Could not launch game.\n  "), std::string::npos) << output;
}

TEST_F(Launcher, LaterStartWritesALogWithItsHeader) {
    EXPECT_EQ(run_once("first"), 0);
    // The very first start cannot write its header: the log folder is made
    // after the log. Lines logged later still land in a file without one.
    const auto first_logs = log_files(config() / "logs");
    for (const auto& file : first_logs) EXPECT_EQ(read_file(file).find("ZUNO Launcher Log File"), std::string::npos);
    // Log names have one-second resolution: the second start comes in a
    // later second than the first one's log.
    const auto named = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(wait_until([&] { return std::chrono::system_clock::now() >= named + std::chrono::seconds(1); }));
    EXPECT_EQ(run_once("second"), 0);
    auto files = log_files(config() / "logs");
    ASSERT_EQ(files.size(), first_logs.size() + 1);
    std::sort(files.begin(), files.end());
    EXPECT_TRUE(
        std::regex_match(files.back().filename().string(), std::regex(R"(log_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")));
    const std::string log = read_file(files.back());
    EXPECT_EQ(log.rfind("ZUNO Launcher Log File\nApp Path: " + std::string(ZUNO_BIN_DIR) +
                            "\nBuild: v0.1.23.1030a3\nPlatform: linux\n\n",
                        0),
              0u)
        << log;
    EXPECT_EQ(read_file(config() / "config.json"), test::default_config_text(data(), true));
}

TEST_F(Launcher, SecondStartEndsWithoutTouchingAnything) {
    ChildProcess first({ZUNO_LAUNCHER_EXE}, environment(), home / "first.out");
    // Its log file exists too before the folder is looked at.
    ASSERT_TRUE(wait_until([&] {
        return fs::is_directory(config() / "repos") && !log_files(config() / "logs").empty();
    })) << first.output();
    test::write_file(config() / "config.json", "{\"installed\": true}");
    const auto logs_before = log_files(config() / "logs");

    ChildProcess second({ZUNO_LAUNCHER_EXE, "qoxa://join/127.0.0.1"}, environment(), home / "second.out");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(read_file(config() / "config.json"), "{\"installed\": true}");
    EXPECT_EQ(log_files(config() / "logs"), logs_before);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

// A run killed halfway through the folder swap of an update (the game's
// folder set aside, the new one not yet in its place) and another during an
// unpack: the next start puts the older folder back and clears the staging
// folders before the window reads the packs.
TEST_F(Launcher, AStartPutsBackAFolderAnUpdateSetAside) {
    fs::create_directories(config() / "logs");
    test::write_file(data() / "packs" / ".zuno_linux.replaced" / "zuno", "the game");
    test::write_file(data() / "packs" / ".zuno_linux.unpacking" / "zuno", "the new game");
    test::write_file(data() / "packs" / ".other.unpacking" / "half", "half");
    ChildProcess launcher({ZUNO_LAUNCHER_EXE}, environment(), home / "run.out");
    ASSERT_TRUE(wait_until([&] {
        const auto logs = log_files(config() / "logs");
        return !logs.empty() && read_file(logs.front()).find("Restored ") != std::string::npos;
    })) << launcher.output();
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(), 0) << launcher.output();
    const std::string log = read_file(log_files(config() / "logs").front());
    EXPECT_NE(log.find("Restored " + (data() / "packs" / "zuno_linux").string() + ".\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(data() / "packs" / "zuno_linux" / "zuno"), "the game");
    for (const char* left : {".zuno_linux.replaced", ".zuno_linux.unpacking", ".other.unpacking"})
        EXPECT_FALSE(fs::exists(data() / "packs" / left)) << left;
}

// A logout (SIGTERM), Ctrl+C (SIGINT) and a closed terminal or a session
// manager's hang-up (SIGHUP) all close the window the normal way, so the
// configuration of the run is saved.
class TerminationSignal : public Launcher, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, ClosesNormallyAndSavesTheConfiguration) {
    ChildProcess launcher({ZUNO_LAUNCHER_EXE}, environment(), home / "run.out");
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(config() / "repos"); })) << launcher.output();
    launcher.signal(GetParam());
    EXPECT_EQ(launcher.wait(), 0) << launcher.output();
    EXPECT_EQ(read_file(config() / "config.json"), test::default_config_text(data(), true));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGHUP   ? "hangup"
                                                : info.param == SIGINT ? "interrupt"
                                                                       : "terminate");
                         });

// The geometry xwininfo gives of the window with this title on a display:
// x, y, width, height; nothing while there is no such window.
std::optional<std::array<int, 4>> window_geometry(const std::string& display, const std::string& title) {
    FILE* pipe = popen(("xwininfo -display " + display + " -name '" + title + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string info;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) info.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    std::array<int, 4> geometry{};
    const char* keys[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = info.find(keys[i]);
        if (at == std::string::npos) return std::nullopt;
        geometry[i] = std::atoi(info.c_str() + at + std::strlen(keys[i]));
    }
    return geometry;
}

// On a screen of 720 x 480 the window opens at that size, whole on the
// screen, rather than at 960 x 640 with its bottom cut off.
TEST_F(Launcher, OnASmallScreenTheWindowFitsIt) {
    // A display of its own, on a number no other server holds.
    int number = 90;
    while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    const std::string display = ":" + std::to_string(number);
    ChildProcess screen({"/usr/bin/Xvfb", display, "-screen", "0", "720x480x24", "-nolisten", "tcp"}, {},
                        home / "xvfb.out");
    // Up once it answers: a socket can be left over from a server gone before.
    ASSERT_TRUE(wait_until([&] {
        return std::system(("xwininfo -root -display " + display + " >/dev/null 2>&1").c_str()) == 0;
    })) << screen.output();
    auto env = environment();
    env["DISPLAY"] = display;
    ChildProcess launcher({ZUNO_LAUNCHER_EXE}, env, home / "small.out");
    std::optional<std::array<int, 4>> geometry;
    EXPECT_TRUE(wait_until([&] { return (geometry = window_geometry(display, "ZUNO Launcher")).has_value(); }))
        << launcher.output();
    if (geometry) {
        const auto [x, y, width, height] = *geometry;
        EXPECT_EQ(width, 720);
        EXPECT_EQ(height, 480);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + width, 720);
        EXPECT_LE(y + height, 480);
    }
    if (const char* folder = std::getenv("ZUNO_SHOTS_DIR")) {
        // Painted once: the first paint acts on the command line.
        EXPECT_TRUE(wait_until([&] {
            for (const auto& file : log_files(config() / "logs"))
                if (read_file(file).find("ZUNO Launcher was run with arguments") != std::string::npos) return true;
            return false;
        }));
        const std::string command =
            "import -display " + display + " -window root '" + std::string(folder) + "/small-screen-720x480.png'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    launcher.signal(SIGTERM);
    EXPECT_TRUE(launcher.wait().has_value()) << launcher.output();
    screen.signal(SIGTERM);
    screen.wait();
}

// A data folder nothing can be created in, and no runtime folder: the start
// cannot tell whether it is the first, says so and opens no window.
TEST_F(Launcher, AStartThatCannotTakeTheLockSaysSoAndOpensNoWindow) {
    test::write_file(home / "not-a-folder", "");
    auto env = environment();
    env["XDG_DATA_HOME"] = (home / "not-a-folder").string();
    ChildProcess start({ZUNO_LAUNCHER_EXE, "qoxa://join/127.0.0.1:2759"}, env, home / "locked.out");
    EXPECT_TRUE(wait_until([&] {
        return start.output().find("cannot tell whether it is already running") != std::string::npos;
    })) << start.output();
    // The dialog is up and waits for the user; nothing else of a start
    // happened.
    EXPECT_TRUE(wait_until([&] { return window_titled("ZUNO Launcher"); })) << start.output();
    EXPECT_FALSE(start.wait(std::chrono::milliseconds(0)).has_value()) << start.output();
    start.signal(SIGKILL);
    start.wait();
    EXPECT_FALSE(fs::exists(config() / "config.json"));
    EXPECT_TRUE(log_files(config() / "logs").empty());
}

// --help and --version need no display and touch nothing: they print and
// end before the toolkit, the instance lock and the log.
TEST_F(Launcher, HelpAndVersionPrintAndEndWithoutAWindow) {
    auto env = environment();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    struct Case {
        const char* arg;
        std::string output;
    } cases[] = {
        {"--help", usage_text(ZUNO_LAUNCHER_EXE)},
        {"-h", usage_text(ZUNO_LAUNCHER_EXE)},
        {"--version", "ZUNO Launcher 0.1.23.1030a3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ChildProcess start({ZUNO_LAUNCHER_EXE, c.arg}, env, home / "answer.out");
        EXPECT_EQ(start.wait(), 0) << start.output();
        EXPECT_EQ(start.output(), c.output);
    }
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(data()));
}

// The window names itself after the menu entry, and a second start from the
// menu hands its start-up id over: the running window takes the time stamp
// in it as the user's last action and ends the start-up notification.
TEST_F(Launcher, TheWindowCarriesTheMenuEntryIdAndTakesASecondStartsId) {
    ChildProcess first({ZUNO_LAUNCHER_EXE}, environment(), home / "first.out");
    ASSERT_TRUE(wait_until([&] {
        std::error_code code;
        for (const auto& entry : fs::directory_iterator(data(), code))
            if (entry.path().extension() == ".socket") return true;
        return false;
    })) << first.output();
    const auto xprop = [](const std::vector<std::string>& args) {
        std::vector<std::string> command = {"xprop", "-name", "ZUNO Launcher"};
        command.insert(command.end(), args.begin(), args.end());
        return run_command(command).first;
    };
    std::string wm_class;
    ASSERT_TRUE(wait_until([&] { return (wm_class = xprop({"WM_CLASS"})).find("WM_CLASS(STRING)") == 0; })) << wm_class;
    EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"net.zunoracing.launcher\", \"ZUNO Launcher\"\n");

    auto env = environment();
    env["DESKTOP_STARTUP_ID"] = "zuno-test-" + std::to_string(::getpid()) + "_TIME4242";
    ChildProcess second({ZUNO_LAUNCHER_EXE}, env, home / "second.out");
    EXPECT_EQ(second.wait(), 0) << second.output();
    // GTK keeps the user's time on the frame, or on a window of its own that
    // the frame names.
    std::string user_time;
    EXPECT_TRUE(wait_until([&] {
        user_time = xprop({"_NET_WM_USER_TIME"});
        const std::string line = xprop({"_NET_WM_USER_TIME_WINDOW"});
        if (const size_t id = line.find("# 0x"); id != std::string::npos)
            user_time +=
                run_command({"xprop", "-id", line.substr(id + 2, line.find('\n') - id - 2), "_NET_WM_USER_TIME"}).first;
        return user_time.find("= 4242\n") != std::string::npos;
    })) << user_time;

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

}  // namespace
}  // namespace zuno
