// The command words of zuno-launcher and their options, read from the
// process's arguments. Pure functions: nothing here touches the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuno {

enum class Command {
    status,
    presets,
    packages,
    events,
    refresh,
    install,
    update,
    repair,
    uninstall,
    clean,
    retry_failed,
    add,
    launch,
    preset_export,  // preset export SLUG
    preset_import,  // preset import FILE|LINK
};

// One command and everything its options asked for.
struct CommandLine {
    Command command = Command::status;
    std::string word;                    // the command word as typed
    std::optional<bool> answer;          // --yes (true) or --no (false)
    bool json = false;                   // --json
    bool quiet = false;                  // --quiet
    std::string preset;                  // --preset SLUG
    std::string dir;                     // --dir FOLDER
    bool packs = false;                  // clean --packs
    bool downloads = false;              // clean --downloads
    bool logs = false;                   // clean --logs
    std::string target;                  // add FILE|URL
    std::string join;                    // launch --join ADDRESS
    bool wait = false;                   // launch --wait
    std::vector<std::string> game_args;  // launch -- ARGS
    std::string output;                  // preset export --output FILE
    bool install_available = false;      // preset import --install-available
};

// Why a command line cannot run, in one line.
struct UsageError {
    std::string message;
};

// True when args (program path first) starts with a command word.
bool is_command_line(const std::vector<std::string>& args);

// The command of args (program path first), or why it is wrong.
std::variant<CommandLine, UsageError> parse_command_line(const std::vector<std::string>& args);

// Whether the command may change the packages, the presets or the
// configuration: it takes the launcher's lock. The listings read only.
bool changes_packages(Command command);

}  // namespace zuno
