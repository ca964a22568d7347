// A join link given to a second start while the first runs: the first
// window starts the game with the lobby address.
#include "core/common.hpp"
#include "core/json_io.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::Content;
using test::TempDir;
using test::wait_until;

// The launcher runs twice as real child processes in a temporary home. The second start carries a
// join link and must exit with 0. The first instance then starts the fake game with the address.
TEST(JoinForwarding, SecondStartWithAJoinLinkStartsTheGameInTheFirst) {
    TempDir home;
    test::LoopbackServer server;
    // The package key is "zuno_" plus the PLATFORM macro. The same name is used for the pack
    // folder and its ".ver" file below, so the served version "1" matches the installed "1".
    const std::string platform_package = "zuno_" + std::string(PLATFORM);
    server.serve(
        "/dist/packages.json",
        Content::json(Json{{platform_package, {{"url", server.url("/files/zuno.zip")}, {"version", "1"}}}}.dump()));
    const fs::path game = home / "game";
    fs::create_directories(game / "packs" / platform_package);
    test::write_file(game / "packs" / (platform_package + ".ver"), "1");
    // The fake game from the tools folder takes the place of the game binary, under the command
    // name the launcher runs.
    fs::copy_file(fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game", game / get_zuno_command());
    // The game is marked installed and both links registered, and the distribution, download and
    // portal addresses all point at the loopback server.
    const Json config = {{"install-type", "custom"},
                         {"data-dir", game.string()},
                         {"installed", true},
                         {"uri-registered", true},
                         {"lobby-registered", true},
                         {"distribution-url", server.url("/dist/")},
                         {"download-url", server.url("/site/")},
                         {"portal-url", server.url("/portal/")}};
    test::write_file(home / "config" / "qoxa" / "config.json", config.dump(4));
    fs::create_directories(home / "config" / "qoxa" / "logs");

    const auto env = test::home_environment(home.path());
    ChildProcess first({ZUNO_LAUNCHER_EXE}, env, home / "first.out");
    const fs::path socket_dir = home / "share" / "qoxa";
    // The first instance counts as ready once a ".socket" file appears in the share folder. The
    // error_code form of directory_iterator yields no entries while that folder does not yet
    // exist, instead of throwing.
    ASSERT_TRUE(wait_until([&] {
        std::error_code code;
        for (const auto& entry : fs::directory_iterator(socket_dir, code))
            if (entry.path().extension() == ".socket") return true;
        return false;
    })) << first.output();

    ChildProcess second({ZUNO_LAUNCHER_EXE, "qoxa://join/192.0.2.7:2759"}, env, home / "second.out");
    EXPECT_EQ(second.wait(), 0) << second.output();

    const fs::path record = game / (get_zuno_command() + ".record.json");
    // The record file beside the fake game holds its runs; its appearance shows the first instance
    // launched it. Up to 60 seconds are allowed.
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, std::chrono::seconds(60))) << first.output();
    const Json runs = parse_json(test::read_file(record));
    // Exactly one run: the second start did not launch a game of its own.
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> args = runs[0]["args"];
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
              (std::vector<std::string>{"-lobby", "192.0.2.7:2759"}));

    // SIGTERM ends the first instance, which must then exit with 0.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

}  // namespace
}  // namespace zuno
