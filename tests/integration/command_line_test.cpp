// The real launcher run as a command, without a display, against a loopback
// distribution server with real archives and the stand-in game.
#include "core/common.hpp"
#include "core/json_io.hpp"
#include "integration/instance_lock.hpp"
#include "support/archives.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <csignal>
#include <sstream>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::Content;
using test::read_file;
using test::TempDir;
using test::wait_until;
using test::write_file;

// GAME names the game's own package for this build's platform; SetUp publishes it and installed()
// writes its version marker, so every install or listing below expects it beside the packages a
// preset names.
const std::string GAME = "zuno_" + std::string(PLATFORM);

// Outcome holds what one launcher run left behind: the exit code (empty when the wait gave none,
// which describe prints as "none"), standard output, and standard error read back from its own
// file.
struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
    // The JSON objects of a job, one a line.
    std::vector<Json> lines() const {
        // Splits standard output at newlines, skips blank lines and parses each remaining line as
        // one JSON object. A line that is not JSON makes parse_json fail, so this suits only runs
        // started with --json.
        std::vector<Json> objects;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) objects.push_back(parse_json(line));
        return objects;
    }
};

#ifdef ZUNO_LAUNCHER_EXE
// The launcher's path comes from the build. When it is not defined, LAUNCHER stays empty and SetUp
// skips before any run could use it.
const std::string LAUNCHER = ZUNO_LAUNCHER_EXE;
#else
const std::string LAUNCHER;  // a build without the window: every test skips
#endif

class CommandLine : public ::testing::Test {
protected:
    // Writes a configuration whose distribution, download and portal addresses all lead to the
    // loopback server, then publishes the game package. A test that edits config_json must call
    // write_config again before its next run, or the launcher reads the old file.
    void SetUp() override {
#ifndef ZUNO_LAUNCHER_EXE
        // GTEST_SKIP leaves SetUp at once, so no configuration is written and the test body does
        // not run.
        GTEST_SKIP() << "built without the launcher";
#endif
        // data-dir is the fixture's game folder. The first-install test erases it and install-type
        // to start from a home with no folder chosen.
        config_json = {{"install-type", "custom"},
                       {"data-dir", game.string()},
                       {"uri-registered", true},
                       {"lobby-registered", true},
                       {"distribution-url", server.url("/dist/")},
                       {"download-url", server.url("/site/")},
                       {"portal-url", server.url("/portal/")}};
        write_config();
        // The game's archive holds zuno_readme.txt at its root, not the name/name.txt that publish
        // writes by default. That is why the first install reads packs/GAME/zuno_readme.txt.
        publish(GAME, {{"zuno_readme.txt", "the game"}});
    }

    // Overwrites config.json under the home's config folder with config_json, indented by four;
    // saved_config parses whatever the launcher last wrote there.
    void write_config() {
        write_file(config() / "config.json", config_json.dump(4));
    }
    Json saved_config() const {
        return parse_json(read_file(config() / "config.json"));
    }

    // An installed game: the stand-in in the folder, its package current, and
    // the default preset with packages.
    void installed(const std::vector<std::string>& preset) {
        // The steps make the game count as installed and current: the flag in the configuration,
        // an empty package folder, and a ".ver" marker of "1" that matches the version publish
        // gives the game in the catalog.
        config_json["installed"] = true;
        write_config();
        fs::create_directories(game / "packs" / GAME);
        write_file(game / "packs" / (GAME + ".ver"), "1");
        fs::copy_file(fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game", game / get_zuno_command(),
                      fs::copy_options::overwrite_existing);
        // The default preset lists only the given packages; the listings test shows that the game
        // and the local pack are counted in every preset as well.
        write_file(config() / "recipes" / "default.json",
                   Json{{"title", "Default"}, {"packages", preset}, {"writable", true}, {"root", false}}.dump(4));
    }

    // Serves package name as an archive of files, in the catalog too.
    void publish(const std::string& name, std::vector<std::pair<std::string, std::string>> files = {}) {
        // With no files given, the archive holds one file, name/name.txt, whose text is the name.
        // For example publish("cars") unpacks to packs/cars/cars/cars.txt reading "cars".
        if (files.empty()) files = {{name + "/" + name + ".txt", name}};
        const fs::path archive = home / "archives" / (name + ".zip");
        fs::create_directories(archive.parent_path());
        test::make_archive(archive, files);
        server.serve("/files/" + name + ".zip", Content::from_file(archive));
        // Every package is published at version "1", and packages.json is served again after each
        // publish so it lists all of them. Publishing a name again replaces its archive route; the
        // retry test uses this to restore late.zip after serving 404.
        catalog[name] = {{"url", server.url("/files/" + name + ".zip")}, {"version", "1"}};
        server.serve("/dist/packages.json", Content::json(catalog.dump()));
    }

    // Empties both display variables so the launcher finds no display, and sets NO_COLOR so output
    // is plain. The terminal tests override NO_COLOR and TERM on a copy of this map.
    std::map<std::string, std::string> environment() const {
        auto env = test::home_environment(home.path());
        env["DISPLAY"] = "";
        env["WAYLAND_DISPLAY"] = "";
        env["NO_COLOR"] = "1";
        return env;
    }

    // Starts the launcher with args; standard error goes to a file of its own.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& name) {
        // sh -c takes the word after the script as $0 and the rest as "$@". The script therefore
        // changes into the home and execs LAUNCHER with the test's arguments, with standard error
        // sent to name.err. Standard output goes to name.out through ChildProcess.
        std::vector<std::string> argv{
            "/bin/sh", "-c",
            // From the home, so that relative paths are the home's.
            "cd \"" + home.path().string() + "\" && exec \"$0\" \"$@\" 2>\"" + (home / (name + ".err")).string() + "\"",
            LAUNCHER};
        // The test's arguments come after LAUNCHER, so the shell sees them as "$@" and passes them
        // through unchanged.
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, environment(), home / (name + ".out"));
    }
    // Waits up to 60 seconds for the run to end. The error file may be missing if the shell never
    // ran, and the error_code keeps exists from throwing in that case.
    Outcome finish(ChildProcess& child, const std::string& name) {
        Outcome run;
        run.code = child.wait(std::chrono::seconds(60));
        run.out = child.output();
        std::error_code code;
        if (fs::exists(home / (name + ".err"), code)) run.err = read_file(home / (name + ".err"));
        return run;
    }
    // Each run gets the next name (run1, run2, and so on), so one run's output and error files
    // never overwrite those of an earlier run in the same test.
    Outcome run(const std::vector<std::string>& args) {
        const std::string name = "run" + std::to_string(++runs);
        auto child = start(args, name);
        return finish(*child, name);
    }

    std::vector<Json> game_runs() const {
        const fs::path record = game / (get_zuno_command() + ".record.json");
        return fs::exists(record) ? parse_json(read_file(record)).get<std::vector<Json>>() : std::vector<Json>{};
    }

    // config() and data() both lie inside the temporary home. The lock tests take their locks in
    // data(), and the launcher's configuration and recipes are read from config().
    fs::path config() const {
        return home / "config" / "qoxa";
    }
    fs::path data() const {
        return home / "share" / "qoxa";
    }

    // Members are built in the order they are declared, and game is computed from home, so home
    // must stay declared before game.
    TempDir home;
    test::LoopbackServer server;
    const fs::path game = home / "game";
    Json config_json;
    // The catalog starts as an empty object, so packages.json is valid JSON even before the first
    // publish.
    Json catalog = Json::object();
    int runs = 0;
};

// Reads the account name of the real user id from the password database. The lock tests pass it to
// make_instance_name to build the instance lock name.
std::string user_name() {
    return ::getpwuid(::getuid())->pw_name;
}

std::string describe(const Outcome& run) {
    return "exit " + (run.code ? std::to_string(*run.code) : std::string("none")) + "\nout:\n" + run.out + "\nerr:\n" +
           run.err;
}

TEST_F(CommandLine, AFirstInstallFromAnEmptyHomeShowsInStatus) {
    // With no data-dir and no install-type, this is a home where nothing has been installed. The
    // install below must record both values itself.
    config_json.erase("data-dir");
    config_json.erase("install-type");
    write_config();
    // These three packages and the game are exactly the packages the install must report as done.
    for (const char* name : {"game_files", "zuno_assets", "zuno_dcpack"}) publish(name);
    // The folder must exist before the install, because --dir refuses a path that is not a folder
    // (see the bad-usage case below).
    fs::create_directories(game);

    const Outcome before = run({"status", "--json"});
    ASSERT_EQ(before.code, 0) << describe(before);
    const Json empty = parse_json(before.out);
    EXPECT_EQ(empty["game"]["installed"], false);
    EXPECT_EQ(empty["game"]["version"], nullptr);
    EXPECT_EQ(empty["launcher"]["version"], std::string(APP_VERSION));

    // The relative "game/." resolves against the home, because start() changes into it first. The
    // saved data-dir is then checked to equal game.string(), without the trailing "/.".
    const Outcome install = run({"install", "--preset", "basic", "--dir", "game/.", "--json"});
    ASSERT_EQ(install.code, 0) << describe(install);
    const auto lines = install.lines();
    ASSERT_FALSE(lines.empty());
    // The last JSON line is the job's end record: status 0 and an empty failed list.
    EXPECT_EQ(lines.back(), (Json{{"type", "end"}, {"status", 0}, {"failed", Json::array()}}));
    std::set<std::string> done;
    bool progress = false;
    for (const Json& line : lines) {
        if (line["type"] == "package" && line["result"] == "done") done.insert(line["name"].get<std::string>());
        // Stays true once any progress line of the "Installing game..." stage has appeared.
        progress = progress || (line["type"] == "progress" && line["stage"] == "Installing game...");
    }
    EXPECT_TRUE(progress) << install.out;
    EXPECT_EQ(done, (std::set<std::string>{"game_files", "zuno_assets", "zuno_dcpack", GAME})) << install.out;
    // Each package unpacks under packs/<name>, and each archive carries its own <name> folder, so
    // the name appears twice in the path.
    for (const char* name : {"game_files", "zuno_assets", "zuno_dcpack"})
        EXPECT_EQ(read_file(game / "packs" / name / name / (std::string(name) + ".txt")), name);
    EXPECT_EQ(read_file(game / "packs" / GAME / "zuno_readme.txt"), "the game");
    // The first install made `default` and remembered the folder.
    const Json saved = saved_config();
    EXPECT_EQ(saved["installed"], true);
    EXPECT_EQ(saved["data-dir"], game.string());
    EXPECT_EQ(saved["install-type"], "custom");
    EXPECT_TRUE(fs::exists(config() / "recipes" / "default.json"));
    EXPECT_FALSE(fs::exists(home / "share" / "applications" / "ZUNO Launcher.desktop")) << "no shortcut";

    const Outcome after = run({"status", "--json"});
    ASSERT_EQ(after.code, 0) << describe(after);
    const Json status = parse_json(after.out);
    EXPECT_EQ(status["game"]["installed"], true);
    EXPECT_EQ(status["game"]["folder"], game.string());
    EXPECT_EQ(status["game"]["version"], "1");
    EXPECT_EQ(status["game"]["update_available"], false);
    EXPECT_EQ(status["packages"]["line"], "All packages are up to date.");
    EXPECT_EQ(status["preset"], "default");
}

// The listings show what the tabs list, with the same statuses.
TEST_F(CommandLine, ListingsShowWhatTheTabsShow) {
    // The preset asks for cars and ghost, but only cars is published. That makes ghost the package
    // that is not available.
    installed({"cars", "ghost"});
    publish("cars");
    // The refresh must succeed before the listings run; the streamed text names the cached catalog
    // as the reason.
    const Outcome refreshed = run({"refresh"});
    ASSERT_EQ(refreshed.code, 0) << describe(refreshed) << "the catalog is cached";

    const Outcome packages = run({"packages", "--preset", "default", "--json"});
    ASSERT_EQ(packages.code, 0) << describe(packages);
    std::map<std::string, std::string> statuses;
    const Json of_preset = parse_json(packages.out);
    // Collects each package's status by name. If a name appeared twice, the later row would win.
    for (const Json& row : of_preset["packages"]) statuses[row["name"]] = row["status"];
    // The game and the local pack belong to every preset.
    EXPECT_EQ(
        statuses,
        (std::map<std::string, std::string>{
            {"cars", "Pending Install"}, {"ghost", "Not Available"}, {"local", "Installed"}, {GAME, "Installed"}}));

    // Without --preset, the listing covers the catalog, so ghost, which the catalog never had, is
    // absent.
    const Outcome all = run({"packages", "--json"});
    ASSERT_EQ(all.code, 0) << describe(all);
    statuses.clear();
    const Json of_all = parse_json(all.out);
    for (const Json& row : of_all["packages"]) statuses[row["name"]] = row["status"];
    EXPECT_EQ(statuses["cars"], "Pending Install");
    EXPECT_EQ(statuses[GAME], "Installed");
    EXPECT_FALSE(statuses.contains("ghost"));

    const Outcome presets = run({"presets", "--json"});
    ASSERT_EQ(presets.code, 0) << describe(presets);
    const Json listed = parse_json(presets.out);
    EXPECT_EQ(listed["selected"], "default");
    // Each pair holds the preset's launchable flag first and its install flag second, compared
    // below as std::make_pair values.
    std::map<std::string, std::pair<bool, bool>> kinds;  // launchable, offered by a first install
    for (const Json& preset : listed["presets"]) kinds[preset["slug"]] = {preset["launchable"], preset["install"]};
    EXPECT_EQ(kinds["default"], std::make_pair(true, false));
    EXPECT_EQ(kinds["basic"], std::make_pair(false, true));

    const Outcome status = run({"status"});
    ASSERT_EQ(status.code, 0) << describe(status);
    // The plain-text status counts the pending and the missing packages, and names the missing
    // ones.
    EXPECT_NE(status.out.find("Packages: 1 package needs to be installed.\n1 package is not available: ghost.\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("Initializing log file"), std::string::npos) << "a listing prints the listing alone";

    // An unknown preset is a usage error, exit code 2.
    EXPECT_EQ(run({"packages", "--preset", "nothing"}).code, 2);
}

TEST_F(CommandLine, AFailedPackageMakesTheUpdateFailAndRetryFailedBringsItIn) {
    installed({"good", "late"});
    publish("good");
    publish("late");
    // Serving 404 after publish replaces only the archive route, so the catalog still lists late
    // while its download fails.
    server.serve("/files/late.zip", Content::error(404));

    const Outcome update = run({"update"});
    // One failed package gives exit code 1 for the whole update, while good is still installed.
    EXPECT_EQ(update.code, 1) << describe(update);
    EXPECT_NE(update.err.find("1 package could not be installed:\n  late: "), std::string::npos) << update.err;
    EXPECT_TRUE(fs::exists(game / "packs" / "good" / "good" / "good.txt"));
    EXPECT_FALSE(fs::exists(game / "packs" / "late"));
    // Without a terminal the log lines are the output.
    EXPECT_NE(update.out.find("Downloading good..."), std::string::npos) << update.out;

    // Publishing late again serves its archive, and clearing the request log makes the download
    // count below cover the retry alone.
    publish("late");
    server.clear_requests();
    const Outcome retry = run({"retry-failed", "--json"});
    ASSERT_EQ(retry.code, 0) << describe(retry);
    EXPECT_EQ(read_file(game / "packs" / "late" / "late" / "late.txt"), "late");
    EXPECT_EQ(server.count("GET", "/files/good.zip"), 0) << "only the package that failed";
    const auto lines = retry.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["status"], 0);

    // Once the retry has brought the package in, nothing is left to retry, and the run still exits
    // with 0.
    const Outcome again = run({"retry-failed"});
    EXPECT_EQ(again.code, 0) << describe(again);
    EXPECT_NE(again.out.find("No package failed in the last install or update."), std::string::npos) << again.out;
}

// Commands that must change nothing: what each leaves behind is checked
// against the home as it was.
TEST_F(CommandLine, RefusedCommandsChangeNothing) {
    installed({"late"});
    publish("late");
    const std::string instance = make_instance_name(user_name());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The lock names held for the case. Holding only the instance name stands for an open
        // window; adding the command lock name stands for a running command.
        std::vector<std::string> held;  // the locks someone else holds
        int code;
        std::string says;
    } cases[] = {
        {"a question without a terminal",
         {"launch"},
         {},
         2,
         "Update Game: Packages need to be installed.\nInstall them now?"},
        {"bad usage", {"install", "--dir", (home / "missing").string()}, {}, 2, "is not a folder"},
        // The window holds the instance lock; a command holds a second one.
        {"a window holds the packages", {"update"}, {instance}, 3, "window is open"},
        {"a command holds the packages",
         {"update", "--json"},
         {instance, command_lock_name(instance)},
         3,
         "Another zuno_launcher command"},
    };
    // Each case reads the configuration first, takes its locks, runs the command, then checks that
    // nothing was downloaded, started or saved. held is rebuilt on each pass, so the locks of one
    // case end with its loop iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config_before = read_file(config() / "config.json");
        std::vector<std::unique_ptr<InstanceLock>> held;
        for (const std::string& name : c.held) {
            held.push_back(std::make_unique<InstanceLock>());
            // Each lock must be taken as the first holder; otherwise the case does not hold what
            // it claims, and the ASSERT stops the test.
            ASSERT_EQ(held.back()->acquire_in({data()}, name), InstanceRole::first);
        }
        const Outcome refused = run(c.args);
        EXPECT_EQ(refused.code, c.code) << describe(refused);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(game / "packs" / "late"));
        // The request log is never cleared between cases, so a count of zero shows that none of
        // the cases so far fetched the archive.
        EXPECT_EQ(server.count("GET", "/files/late.zip"), 0);
        EXPECT_TRUE(game_runs().empty());
        EXPECT_EQ(read_file(config() / "config.json"), config_before);
        // A listing works beside whoever holds the packages.
        const Outcome status = run({"status", "--json"});
        EXPECT_EQ(status.code, 0) << describe(status);
    }
}

// Without --wait, launch ends once the game runs; what stays behind holds
// the packages until the game ends, as a window would.
TEST_F(CommandLine, ALaunchedGameHoldsThePackagesUntilItEnds) {
    // An empty preset leaves only the game and the local pack, so launch has nothing to install
    // and starts the game at once.
    installed({});
    // The game runs until the test lets it end.
    write_file(game / (get_zuno_command() + ".control.json"),
               Json{{"until_file", (home / "end-game").string()}}.dump());
    const Outcome launched = run({"launch"});
    ASSERT_EQ(launched.code, 0) << describe(launched);
    EXPECT_NE(launched.out.find("ZUNO is running."), std::string::npos) << launched.out;
    // The record appears once the game has started, so the refused clean below runs while the game
    // is alive.
    ASSERT_TRUE(wait_until([&] { return !game_runs().empty(); }));
    const Outcome held = run({"clean", "--downloads"});
    EXPECT_EQ(held.code, 3) << describe(held);
    EXPECT_NE(held.err.find("Another zuno_launcher command is changing the packages"), std::string::npos) << held.err;
    // Creating the file lets the game end. The test then waits until the instance lock is free
    // before cleaning again.
    write_file(home / "end-game", "");
    ASSERT_TRUE(wait_until([&] { return !instance_lock_held(data(), make_instance_name(user_name())); }));
    const Outcome after = run({"clean", "--downloads"});
    EXPECT_EQ(after.code, 0) << describe(after);
    // Exactly one start: the clean commands never started the game.
    EXPECT_EQ(game_runs().size(), 1u);
}

TEST_F(CommandLine, CtrlCDuringADownloadStopsWithEveryPackageWhole) {
    installed({"big"});
    const fs::path archive = home / "archives" / "big.zip";
    fs::create_directories(archive.parent_path());
    // 1 MiB (1 << 20 bytes) of data that does not compress keeps the archive large, so the stalled
    // transfer cannot finish early.
    test::make_archive(archive, {{"big/big.bin", test::incompressible(1 << 20)}});
    Content stalled = Content::from_file(archive);
    // The server stops sending after the first 4096 bytes, so the download hangs mid-archive until
    // the signal arrives.
    stalled.stall_after = 4096;
    server.serve("/files/big.zip", stalled);
    // Version "2" against the installed "1" makes the update want big.
    catalog["big"] = {{"url", server.url("/files/big.zip")}, {"version", "2"}};
    server.serve("/dist/packages.json", Content::json(catalog.dump()));
    // An older version is installed: it must stay whole.
    write_file(game / "packs" / "big" / "big" / "old.bin", "old");
    write_file(game / "packs" / "big.ver", "1");

    auto update = start({"update", "--json"}, "update");
    // One GET of the archive shows the download has begun, so SIGINT arrives during it.
    ASSERT_TRUE(wait_until([&] { return server.count("GET", "/files/big.zip") == 1; })) << update->output();
    update->signal(SIGINT);
    const auto code = update->wait(std::chrono::seconds(5));
    // 130 is 128 plus SIGINT's number 2, the usual exit status of a process ended by Ctrl+C.
    ASSERT_EQ(code, 130) << update->output();
    EXPECT_EQ(read_file(game / "packs" / "big" / "big" / "old.bin"), "old");
    EXPECT_EQ(read_file(game / "packs" / "big.ver"), "1");
    // No entry in packs may have a name that begins with a dot after the interruption.
    for (const auto& entry : fs::directory_iterator(game / "packs"))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    const std::string out = update->output();
    // Even when interrupted, the JSON job ends with an end record carrying status 130 and no
    // failed packages.
    EXPECT_NE(out.find(R"({"type":"end","status":130,"failed":[]})"), std::string::npos) << out;
    EXPECT_EQ(saved_config()["installed"], true) << "the configuration was saved";
}

TEST_F(CommandLine, LaunchJoinStartsTheGameWithTheLobbyAddress) {
    installed({});
    // --wait makes the run return only after the game ends, so the record of its start can be read
    // right away.
    const Outcome joined = run({"launch", "--join", "192.0.2.7:2759", "--wait"});
    ASSERT_EQ(joined.code, 0) << describe(joined);
    const auto starts = game_runs();
    ASSERT_EQ(starts.size(), 1u);
    const std::vector<std::string> args = starts[0]["args"];
    ASSERT_GE(args.size(), 2u);
    // The lobby option and the address must be the game's last two arguments, in that order.
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
              (std::vector<std::string>{"-lobby", "192.0.2.7:2759"}));

    // An address the game cannot join starts nothing.
    const Outcome refused = run({"launch", "--join", "not an address", "--wait"});
    EXPECT_EQ(refused.code, 2) << describe(refused);
    // The refused join adds no start, so the count stays at the one start above.
    EXPECT_EQ(game_runs().size(), 1u);
}

// On a terminal (script(1) gives the launcher one) a job redraws one
// progress line in place; colours only where NO_COLOR is not set.
TEST_F(CommandLine, OnATerminalAJobRedrawsOneProgressLine) {
    installed({"cars", "trucks"});
    publish("cars");
    publish("trucks");
    struct Case {
        const char* name;
        std::string no_colour;
        bool colours;
    } cases[] = {{"NO_COLOR set", "1", false}, {"NO_COLOR empty", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code code;
        // Nothing of an earlier case left: both download again.
        fs::remove_all(game / "downloads", code);
        for (const char* name : {"cars", "trucks"}) {
            fs::remove_all(game / "packs" / name, code);
            fs::remove(game / "packs" / (std::string(name) + ".ver"), code);
        }
        auto env = environment();
        env["NO_COLOR"] = c.no_colour;
        env["TERM"] = "xterm";
        const std::string command = LAUNCHER + " update";
        // script runs the command on a pseudo-terminal. -q silences it, -e passes on the child's
        // exit code, -c gives the command, and /dev/null discards the typescript.
        ChildProcess child({"/usr/bin/script", "-qec", command, "/dev/null"}, env, home / "terminal.out");
        ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
        const std::string out = child.output();
        for (const char* name : {"cars", "trucks"}) {
            const std::string bar = std::string("Updating packages... ") + name + " [####################] 100%";
            // Each bar is redrawn after a carriage return and an erase-line sequence, with a
            // colour sequence in front only when colours are expected.
            EXPECT_NE(out.find("\r\x1b[K" + std::string(c.colours ? "\x1b[36m" : "") + bar), std::string::npos) << out;
        }
        // Any colour sequence of the form ESC [3… appears exactly when the case expects colours.
        EXPECT_EQ(out.find("\x1b[3") != std::string::npos, c.colours) << out;
        EXPECT_TRUE(fs::exists(game / "packs" / "trucks" / "trucks" / "trucks.txt"));
    }
}

// A question with neither --yes nor --no is asked on the terminal; the
// reply decides. A repair replaces the package folder, marker and all.
TEST_F(CommandLine, OnATerminalAQuestionIsAskedThere) {
    installed({"cars"});
    publish("cars");
    // The first update installs cars, so the repair below has a package to replace.
    ASSERT_EQ(run({"update"}).code, 0);
    struct Case {
        const char* typed;
        bool repaired;
    } cases[] = {{"n", false}, {"y", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The marker sits inside the package folder. A repair replaces the folder, so the marker
        // survives only when the reply is no.
        write_file(game / "packs" / "cars" / "marker", "");
        auto env = environment();
        env["TERM"] = "xterm";
        const std::string command =
            "printf '" + std::string(c.typed) + "\\n' | /usr/bin/script -qec '" + LAUNCHER + " repair' /dev/null";
        ChildProcess child({"/bin/sh", "-c", command}, env, home / "question.out");
        ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
        // The terminal turns the launcher's newline into "\r\n", so the prompt is matched with
        // both characters.
        EXPECT_NE(child.output().find("Repair Game: This will reinstall all packages.\r\nContinue? [y/N] "),
                  std::string::npos)
            << child.output();
        EXPECT_EQ(fs::exists(game / "packs" / "cars" / "marker"), !c.repaired) << child.output();
        EXPECT_TRUE(fs::exists(game / "packs" / "cars" / "cars" / "cars.txt"));
    }
}

TEST_F(CommandLine, AddInstallsALocalArchiveIntoTheLocalPack) {
    installed({});
    // The archive is made in the home, and run() changes into the home, so the relative name
    // "cars.zip" finds it.
    test::make_archive(home / "cars.zip", {{"cars/car.txt", "a car"}});
    const Outcome added = run({"add", "cars.zip"});
    ASSERT_EQ(added.code, 0) << describe(added);
    EXPECT_EQ(read_file(game / "packs" / "local" / "cars" / "car.txt"), "a car");

    // A missing archive is a usage error, code 2, and the error quotes the name given.
    const Outcome missing = run({"add", "trucks.zip"});
    EXPECT_EQ(missing.code, 2) << describe(missing);
    EXPECT_NE(missing.err.find("trucks.zip' is not a file"), std::string::npos) << missing.err;
}

// A start of the window that cannot open one: without a display, or while a
// command holds the packages. Its download link waits for the next window.
TEST_F(CommandLine, AWindowThatCannotOpenSaysWhyAndKeepsTheDownload) {
    const std::string instance = make_instance_name(user_name());
    const std::string link = "qoxa://addons.zunoracing.net/get?id=12&filename=cars.zip";
    struct Case {
        const char* name;
        std::vector<std::string> held;
        // Both cases must keep the link in pending-links.json, whatever the exit code is.
        int code;  // with the link kept
        std::string says;
    } cases[] = {
        {"no display", {}, 1, "cannot open its window: there is no display. 'zuno_launcher --help'"},
        // As a start whose links could not reach a running window.
        {"a command runs",
         {instance, command_lock_name(instance)},
         0,
         "A ZUNO Launcher command is changing the packages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<InstanceLock>> held;
        for (const std::string& name : c.held) {
            held.push_back(std::make_unique<InstanceLock>());
            ASSERT_EQ(held.back()->acquire_in({data()}, name), InstanceRole::first);
        }
        std::error_code code;
        // Removing the file before each case makes the existence check below prove that this run
        // wrote it.
        fs::remove(config() / "pending-links.json", code);
        // The link given as the only argument starts the window rather than a command.
        const Outcome window = run({link});
        EXPECT_EQ(window.code, c.code) << describe(window);
        EXPECT_NE(window.err.find(c.says), std::string::npos) << window.err;
        ASSERT_TRUE(fs::exists(config() / "pending-links.json")) << describe(window);
        EXPECT_NE(read_file(config() / "pending-links.json").find("cars.zip"), std::string::npos);
        EXPECT_FALSE(fs::exists(config() / "logs")) << "no log for a start that does nothing";
        // Without a link there is nothing to keep: the start failed.
        EXPECT_EQ(run({}).code, 1);
    }
}

}  // namespace
}  // namespace zuno
