/*
 * Answers the command-line questions that need no launcher state. help_or_version walks the
 * arguments after the program path and returns the help or version text for the first flag that
 * asks for one, or an empty optional so that startup goes on. The help text is built on each call
 * and names the program by the file name it was started under.
 */
#include "core/usage.hpp"

#include "core/common.hpp"

#include <filesystem>

namespace zuno {

// args[0] is read only once a flag at index 1 or later has matched, so it always exists then; an
// empty list returns nothing.
std::optional<std::string> help_or_version(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        // The first flag decides: "zuno --version -h" gives the version, "zuno -h --version" the
        // help. Every argument is scanned, so a flag after a command, as in "zuno status --help",
        // also prints help.
        if (args[i] == "--help" || args[i] == "-h") return usage_text(args[0]);
        if (args[i] == "--version") return version_text();
    }
    return std::nullopt;
}

std::string usage_text(const std::string& program_path) {
    // Only the last path component is kept: "/opt/zuno/zuno-launcher" gives "zuno-launcher". An
    // empty path, or one ending in a slash, has an empty file name and takes the fixed name below.
    std::string program = std::filesystem::path(program_path).filename().string();
    if (program.empty()) program = "zuno-launcher";
    // The program name is spliced into both usage lines and the rest is fixed text; option
    // descriptions start at the 25th column, so a new command or option has to keep that
    // alignment.
    return "Usage: " + program +
           " [LINK...]\n"
           "       " +
           program +
           " COMMAND [OPTION...]\n"
           "\n"
           "Installs the racing game ZUNO, keeps its content packs up to date and starts\n"
           "it with a chosen preset of packs.\n"
           "\n"
           "Links:\n"
           "  qoxa://join/ADDRESS   start the game and join the host at ADDRESS, a host\n"
           "                        name or IP address with an optional :PORT\n"
           "  qoxa://HOST/PATH      download an archive from a supported download site\n"
           "                        and install it as local content\n"
           "  discord...            a lobby link, held for the next start of the game\n"
           "\n"
           "When the launcher already runs, the command line goes to its window, which\n"
           "acts on it and comes to the front; this start then ends.\n"
           "\n"
           "Commands, which run without a window (and without a display):\n"
           "  status                the game, its folder and version, and the packages\n"
           "  presets               the presets; '*' marks the one the game starts with\n"
           "  packages [--preset SLUG]\n"
           "                        the packages and their statuses\n"
           "  events                the events and their statuses\n"
           "  refresh               fetch the package and event lists now\n"
           "  install [--preset SLUG] [--dir FOLDER]\n"
           "                        install the game, or the missing packages of a preset\n"
           "  update                install what is missing and update what is old\n"
           "  repair                install every package again\n"
           "  uninstall             remove every package\n"
           "  clean [--packs] [--downloads] [--logs]\n"
           "                        remove unused packages, downloaded archives or old logs\n"
           "  retry-failed          install again the packages the last job could not\n"
           "  add FILE|URL          install an archive, or a download link, as local content\n"
           "  launch [--preset SLUG] [--join ADDRESS] [--wait] [-- GAME-ARGUMENT...]\n"
           "                        start the game; --wait waits until it ends\n"
           "  preset export SLUG [--output FILE]\n"
           "                        write a preset's share (each package's version and\n"
           "                        archive digest) to FILE, SLUG.zunopreset by default,\n"
           "                        and print its qoxa://preset/ link\n"
           "  preset import FILE|LINK [--install-available]\n"
           "                        compare a share with this launcher, then add it as a\n"
           "                        preset and install the packages exactly as shared;\n"
           "                        --install-available takes the catalog's version of\n"
           "                        the packages that differ\n"
           "\n"
           "Command options:\n"
           "  -y, --yes             answer Yes to every question\n"
           "  -n, --no              answer No to every question\n"
           "  --json                print JSON: one document for a listing, one object\n"
           "                        a line for a job\n"
           "  -q, --quiet           print errors only\n"
           "\n"
           "Exit status of a command: 0 done; 1 the job ran and something failed;\n"
           "2 bad usage or input, or a question nobody could answer; 3 another launcher\n"
           "(the window or another command) holds the packages; 130 stopped.\n"
           "\n"
           "Options:\n"
           "  -h, --help            show this help and exit\n"
           "  --version             show the version and exit\n";
}

// Title and version are joined by one space and end in a line feed, so the caller prints it
// unchanged, as it does the help text.
std::string version_text() {
    return std::string(APP_TITLE) + " " + std::string(APP_VERSION) + "\n";
}

}  // namespace zuno
