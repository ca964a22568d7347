/*
 * Reads a command line by looking up the second argument in a fixed table of command words, then
 * walking the remaining arguments left to right. Options are normalised (short forms,
 * "--name=value") and checked against the common set and the word's own list, then stored into a
 * CommandLine. Other words collect as positionals, and "--" ends the walk. Afterwards the
 * cross-option rules and each command's positional count are checked, and "preset" is split into
 * export or import. Each failure returns a one-line UsageError, and the first problem found is the
 * one reported.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zuno {

namespace {

// One row of the command table: the word as typed, the command it starts, and the options accepted
// after it.
struct Word {
    std::string_view word;
    Command command;
    // The options it takes besides --json, --quiet, --yes and --no.
    std::vector<std::string_view> options;
};

// Built once, on first call, as a function-local static and returned by reference, so pointers
// from find_word stay valid for the rest of the run. "preset" maps to preset_export and lists both
// subcommands' options; parse_command_line switches to preset_import and rejects the option that
// does not fit the subcommand.
const std::vector<Word>& words() {
    static const std::vector<Word> table = {
        {"status", Command::status, {}},
        {"presets", Command::presets, {}},
        {"packages", Command::packages, {"--preset"}},
        {"events", Command::events, {}},
        {"refresh", Command::refresh, {}},
        {"install", Command::install, {"--preset", "--dir"}},
        {"update", Command::update, {}},
        {"repair", Command::repair, {}},
        {"uninstall", Command::uninstall, {}},
        {"clean", Command::clean, {"--packs", "--downloads", "--logs"}},
        {"retry-failed", Command::retry_failed, {}},
        {"add", Command::add, {}},
        {"launch", Command::launch, {"--preset", "--join", "--wait"}},
        // "export" or "import" follows; each takes its own option below.
        {"preset", Command::preset_export, {"--output", "--install-available"}},
    };
    return table;
}

// Linear search by exact match; null for an unknown word, which is how is_command_line tells a
// command from any other arguments.
const Word* find_word(std::string_view word) {
    for (const Word& each : words())
        if (each.word == word) return &each;
    return nullptr;
}

// These options consume a value, given either as "--opt=value" or as the next argument; every
// other option is a flag.
bool takes_value(std::string_view option) {
    return option == "--preset" || option == "--dir" || option == "--join" || option == "--output";
}

}  // namespace

// Only args[1] is looked at: "zuno-launcher status --json" is a command line, "zuno-launcher
// --json status" is not.
bool is_command_line(const std::vector<std::string>& args) {
    return args.size() > 1 && find_word(args[1]) != nullptr;
}

std::variant<CommandLine, UsageError> parse_command_line(const std::vector<std::string>& args) {
    if (!is_command_line(args)) return UsageError{"no command given"};
    // The dereference cannot fail: is_command_line has just found this word.
    const Word& word = *find_word(args[1]);
    CommandLine line;
    line.command = word.command;
    line.word = std::string(word.word);
    std::vector<std::string> positional;
    for (std::size_t i = 2; i < args.size(); ++i) {
        // A copy, because it is cut at '=' and rewritten from its short form below.
        std::string arg = args[i];
        // Everything after "--" goes to the game as it stands, even words that look like options.
        if (arg == "--") {
            if (line.command != Command::launch) return UsageError{"'" + line.word + "' takes no game arguments"};
            line.game_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // A lone "-", or anything not starting with '-', is a positional, such as the file for add
        // or "export" after preset.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        std::optional<std::string> value;
        // Only long options split, at the first '=': "--dir=/a=b" gives "--dir" and "/a=b", while
        // "-y=1" stays whole and fails as an unknown option.
        if (const auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        if (arg == "-y") arg = "--yes";
        if (arg == "-n") arg = "--no";
        if (arg == "-q") arg = "--quiet";
        const bool common = arg == "--yes" || arg == "--no" || arg == "--json" || arg == "--quiet";
        const bool own = std::find(word.options.begin(), word.options.end(), arg) != word.options.end();
        if (!common && !own) return UsageError{"'" + line.word + "' has no option '" + arg + "'"};
        // A value taken from the next argument may start with '-': "--preset --json" sets the
        // preset to "--json". Empty values such as "--dir=" are refused.
        if (takes_value(arg)) {
            if (!value) {
                if (i + 1 >= args.size()) return UsageError{"'" + arg + "' needs a value"};
                value = args[++i];
            }
            if (value->empty()) return UsageError{"'" + arg + "' needs a value"};
        } else if (value) {
            return UsageError{"'" + arg + "' takes no value"};
        }
        if (arg == "--yes" || arg == "--no") {
            const bool yes = arg == "--yes";
            // Repeating the same answer is accepted; only opposite answers conflict. A repeated
            // valued option keeps its last value.
            if (line.answer && *line.answer != yes) return UsageError{"'--yes' and '--no' exclude each other"};
            line.answer = yes;
        } else if (arg == "--json") {
            line.json = true;
        } else if (arg == "--quiet") {
            line.quiet = true;
        } else if (arg == "--preset") {
            line.preset = *value;
        } else if (arg == "--dir") {
            line.dir = *value;
        } else if (arg == "--join") {
            line.join = *value;
        } else if (arg == "--wait") {
            line.wait = true;
        } else if (arg == "--packs") {
            line.packs = true;
        } else if (arg == "--downloads") {
            line.downloads = true;
        } else if (arg == "--logs") {
            line.logs = true;
        } else if (arg == "--output") {
            line.output = *value;
        } else if (arg == "--install-available") {
            line.install_available = true;
        }
    }
    // Checked after the walk, so the order of the two options makes no difference.
    if (line.json && line.quiet) return UsageError{"'--json' and '--quiet' exclude each other"};
    if (line.command == Command::add) {
        if (positional.size() != 1) return UsageError{"'add' takes one file or download link"};
        line.target = positional.front();
    } else if (line.word == "preset") {
        // Left empty when nothing follows "preset", which falls through to the error below.
        const std::string what = positional.empty() ? std::string() : positional.front();
        if (what == "export") {
            if (positional.size() != 2) return UsageError{"'preset export' takes one preset slug"};
            if (line.install_available) return UsageError{"'preset export' has no option '--install-available'"};
        } else if (what == "import") {
            if (positional.size() != 2) return UsageError{"'preset import' takes one share file or link"};
            // An empty output means --output was not given, since an empty value was already
            // refused.
            if (!line.output.empty()) return UsageError{"'preset import' has no option '--output'"};
            line.command = Command::preset_import;
        } else {
            return UsageError{"'preset' is followed by 'export' or 'import'"};
        }
        // The word becomes "preset export" or "preset import" for later messages; the target is
        // the slug or the share file or link.
        line.word = "preset " + what;
        line.target = positional[1];
    } else if (!positional.empty()) {
        return UsageError{"'" + line.word + "' takes no argument '" + positional.front() + "'"};
    }
    // Both --join and game arguments are accepted only for launch, so this rule only ever applies
    // to launch.
    if (!line.join.empty() && !line.game_args.empty())
        return UsageError{"'--join' starts the game with the lobby address alone; leave out the game arguments"};
    return line;
}

// The listings and preset_export read only. Every other command falls to the default and takes the
// lock, including any command not named in this switch.
bool changes_packages(Command command) {
    switch (command) {
        case Command::status:
        case Command::presets:
        case Command::packages:
        case Command::events:
        case Command::preset_export:
            return false;
        default:
            return true;
    }
}

}  // namespace zuno
