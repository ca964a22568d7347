/*
 * Starts the game executable with its standard arguments and waits for it to end. It also uses
 * such a run with -register to record the launcher for lobby links, setting lobby-registered only
 * on success. The executable is looked for in the platform package folder first and then in the
 * data folder.
 */
#include "integration/launch.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "integration/shell_split.hpp"
#include "packages/packages.hpp"

namespace zuno {

fs::path platform_package_dir() {
    return repo.get_package_dir("zuno_" + std::string(PLATFORM));
}

fs::path get_launch_dir() {
    const fs::path package_dir = platform_package_dir();
    if (find_game(package_dir)) return package_dir;
    const fs::path data_dir = get_data_dir();
    if (find_game(data_dir)) return data_dir;
    return package_dir;
}

std::vector<std::string> game_arguments(const std::string& slug, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "-basepath", get_data_dir().string(), "-prefpath", get_save_dir().string(), "-packlist", slug};
    // launch-params is split like a shell line, so a quoted word with blanks stays one argument;
    // these words come after the fixed flags and before extra.
    for (std::string& word : shell_split(CONFIG.get_string("launch-params"))) args.push_back(std::move(word));
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::optional<std::pair<std::string, int>> launch_game(const std::string& slug, const std::vector<std::string>& extra) {
    print_log("Launching game...");
    fs::path executable = get_launch_dir() / get_zuno_command();
    // A bare name would be looked up on the search path and could start some
    // other program called like the game.
    if (!executable.has_parent_path()) executable = fs::path(".") / executable;

    std::vector<std::string> command = {executable.string()};
    // game_arguments runs outside the try below, so its ShellSplitError reaches the caller before
    // anything is started.
    for (std::string& arg : game_arguments(slug, extra)) command.push_back(std::move(arg));

    try {
        // run_command blocks until the game exits; only its throws are caught here and turned into
        // nullopt.
        auto result = run_command(command);
        print_log(result.first + "\n" + "Game closed.");
        return result;
    } catch (const std::exception& error) {
        print_error("Could not launch game.", error);
        return std::nullopt;
    }
}

void register_lobby() {
    print_log("Registering for lobby...");
    std::optional<std::pair<std::string, int>> result;
    try {
        // This try catches the ShellSplitError that launch_game lets through, keeping
        // register_lobby from throwing.
        result = launch_game("default", {"-register", quote_app_command(get_app_command())});
    } catch (const std::exception& error) {
        print_error("Could not register for lobby.", error);
        return;
    }
    // No result or a nonzero exit leaves lobby-registered as it was.
    if (!result || result->second != 0) return;
    CONFIG.set("lobby-registered", true);
}

}  // namespace zuno
