// The command words and their options, and the progress line a terminal shows.
#include "cli/command_line.hpp"
#include "cli/output.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

// The parsers treat the first element as the program path, so each test's arguments are put after
// one.
std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/zuno-launcher");
    return args;
}

// A command must be the first argument after the program path and match exactly: a different case,
// an underscore for the hyphen, a link first or a bare option all fall back to the window.
TEST(CommandLineWords, OnlyAFirstCommandWordRunsWithoutAWindow) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"status"}, {"retry-failed", "--json"}, {"launch"}})
        EXPECT_TRUE(is_command_line(with_program(args))) << args[0];
    // Links, options of the window, a command word later on, or nothing.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"qoxa://join/192.0.2.7"}, {"discord://x", "status"}, {"--json"}, {"Status"}, {"retry_failed"}})
        EXPECT_FALSE(is_command_line(with_program(args))) << ::testing::PrintToString(args);
    EXPECT_FALSE(is_command_line({"status"})) << "the program path is no command";
}

TEST(CommandLineWords, OptionsAreReadPerCommand) {
    // On a usage error the message is printed and a default CommandLine returned, so the checks
    // below fail instead of throwing from std::get.
    const auto parse = [](std::vector<std::string> args) {
        const auto parsed = parse_command_line(with_program(std::move(args)));
        EXPECT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).message;
        return std::holds_alternative<CommandLine>(parsed) ? std::get<CommandLine>(parsed) : CommandLine{};
    };
    // Both option forms are read: "--preset basic" takes the next word and "--dir=/srv/zuno" the
    // text after '='; -y sets answer to true.
    const CommandLine install = parse({"install", "--preset", "basic", "--dir=/srv/zuno", "-y", "--json"});
    EXPECT_EQ(install.command, Command::install);
    EXPECT_EQ(install.preset, "basic");
    EXPECT_EQ(install.dir, "/srv/zuno");
    EXPECT_EQ(install.answer, std::optional<bool>(true));
    EXPECT_TRUE(install.json);

    // Only the named clean targets are set, so packs stays false; --no sets answer to false and -q
    // is quiet.
    const CommandLine clean = parse({"clean", "--downloads", "--logs", "--no", "-q"});
    EXPECT_EQ(clean.command, Command::clean);
    EXPECT_FALSE(clean.packs);
    EXPECT_TRUE(clean.downloads && clean.logs && clean.quiet);
    EXPECT_EQ(clean.answer, std::optional<bool>(false));

    // Everything after -- belongs to the game, options included.
    const CommandLine launch = parse({"launch", "--wait", "--preset", "race", "--", "-windowed", "--json"});
    EXPECT_TRUE(launch.wait);
    EXPECT_FALSE(launch.json);
    EXPECT_EQ(launch.preset, "race");
    EXPECT_EQ(launch.game_args, (std::vector<std::string>{"-windowed", "--json"}));

    // "preset export" and "preset import" are one command made of two words; the word after them
    // is the target, and word keeps both words joined by a space.
    const CommandLine exported = parse({"preset", "export", "race", "--output=race.json"});
    EXPECT_EQ(exported.command, Command::preset_export);
    EXPECT_EQ(exported.target, "race");
    EXPECT_EQ(exported.output, "race.json");
    const CommandLine imported = parse({"preset", "import", "qoxa://preset/eyJ9", "--install-available", "-y"});
    EXPECT_EQ(imported.command, Command::preset_import);
    EXPECT_EQ(imported.word, "preset import");
    EXPECT_EQ(imported.target, "qoxa://preset/eyJ9");
    EXPECT_TRUE(imported.install_available);
    EXPECT_EQ(imported.answer, std::optional<bool>(true));

    // A single positional argument of add becomes the target, and --join takes its value as given.
    EXPECT_EQ(parse({"add", "/tmp/cars.zip"}).target, "/tmp/cars.zip");
    EXPECT_EQ(parse({"launch", "--join", "192.0.2.7:2759"}).join, "192.0.2.7:2759");
}

TEST(CommandLineWords, BadUsageIsRefusedWithItsReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"status", "--preset", "x"}, "'status' has no option '--preset'"},
        {{"install", "--preset"}, "'--preset' needs a value"},
        {{"install", "--preset="}, "'--preset' needs a value"},
        {{"update", "--json=yes"}, "'--json' takes no value"},
        {{"update", "--yes", "--no"}, "'--yes' and '--no' exclude each other"},
        {{"status", "--json", "--quiet"}, "'--json' and '--quiet' exclude each other"},
        {{"add"}, "'add' takes one file or download link"},
        {{"add", "a.zip", "b.zip"}, "'add' takes one file or download link"},
        {{"update", "now"}, "'update' takes no argument 'now'"},
        {{"update", "--", "-x"}, "'update' takes no game arguments"},
        {{"preset"}, "'preset' is followed by 'export' or 'import'"},
        {{"preset", "share", "race"}, "'preset' is followed by 'export' or 'import'"},
        {{"preset", "export"}, "'preset export' takes one preset slug"},
        {{"preset", "export", "a", "b"}, "'preset export' takes one preset slug"},
        {{"preset", "export", "race", "--install-available"}, "'preset export' has no option '--install-available'"},
        {{"preset", "import", "a.zunopreset", "--output", "x"}, "'preset import' has no option '--output'"},
        {{"preset", "import"}, "'preset import' takes one share file or link"},
        {{"preset", "import", "x", "--preset", "y"}, "'preset' has no option '--preset'"},
        {{"launch", "--join", "192.0.2.7", "--", "-x"},
         "'--join' starts the game with the lobby address alone; leave out the game arguments"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(with_program(c.args));
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<UsageError>(parsed).message, c.reason);
    }
}

TEST(CommandLineWords, OnlyTheListingsRunBesideAWindow) {
    // changes_packages is false for the read-only listings and preset export, and true for every
    // command that refreshes, installs, removes, cleans, adds, launches or imports.
    for (const Command read :
         {Command::status, Command::presets, Command::packages, Command::events, Command::preset_export})
        EXPECT_FALSE(changes_packages(read));
    for (const Command write :
         {Command::refresh, Command::install, Command::update, Command::repair, Command::uninstall, Command::clean,
          Command::retry_failed, Command::add, Command::launch, Command::preset_import})
        EXPECT_TRUE(changes_packages(write));
}

TEST(ProgressLine, ShowsStagePackageBarAndBatchWithinTheWidth) {
    // Fields read as stage, package, percent 45, and 450 of 1000 bytes. The bar has 20 cells, so
    // 45% fills 9 of them.
    TaskProgress progress{"Updating packages...", "io_cars", 45, 450, 1000};
    EXPECT_EQ(progress_line(progress, 200), "Updating packages... io_cars [#########...........]  45%");
    // Once batch figures are set, batch_line is appended after two spaces; with 6 seconds left it
    // reads "6 s left".
    progress.batch_done = 2 * 1024 * 1024;
    progress.batch_total = 8 * 1024 * 1024;
    progress.speed = 1024 * 1024;
    progress.seconds_left = 6;
    const std::string line = progress_line(progress, 200);
    EXPECT_EQ(line, "Updating packages... io_cars [#########...........]  45%  " + batch_line(progress));
    EXPECT_NE(line.find("6 s left"), std::string::npos) << line;
    // A narrower width cuts the same line at that many characters rather than laying it out again.
    EXPECT_EQ(progress_line(progress, 30), line.substr(0, 30));
    // A percent above 100 fills the bar and shows 100%.
    progress.percent = 140;
    EXPECT_NE(progress_line(progress, 200).find("[####################] 100%"), std::string::npos);
}

}  // namespace
}  // namespace zuno
