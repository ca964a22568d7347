// Starting the game executable and registering the launcher for lobby links.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// The package catalog's folder of the running platform's game package,
// <data>/packs/zuno_<PLATFORM>; needs no catalog entry. Any thread.
fs::path platform_package_dir();

// The platform package's folder when it holds the game, else the data
// folder when that does, else the platform package's folder again (where a
// start then fails). Any thread.
fs::path get_launch_dir();

// The game's command line after the executable: -basepath, -prefpath,
// -packlist with the slug, the split launch-params words, then extra.
// Throws ShellSplitError when launch-params cannot be split. Any thread.
std::vector<std::string> game_arguments(const std::string& slug, const std::vector<std::string>& extra);

// Starts the game from the current folder and waits for it to end: the
// joined output and the exit code, or nothing when it could not be started
// (logged as "Could not launch game."). Unsplittable launch-params throw
// ShellSplitError before anything starts. Blocks its caller; called on the
// launch worker and, through register_lobby, on the UI thread at start-up
// and on the installation workers.
std::optional<std::pair<std::string, int>> launch_game(const std::string& slug = "default",
                                                       const std::vector<std::string>& extra = {});

// Runs the game with -register and the launcher's command line; sets
// lobby-registered only after a zero exit. Never throws. Blocks its caller:
// the UI thread at start-up, the installation and update workers after a run.
void register_lobby();

}  // namespace zuno
