#include "core/usage.hpp"

#include "core/common.hpp"

#include <filesystem>

namespace zuno {

std::optional<std::string> help_or_version(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") return usage_text(args[0]);
        if (args[i] == "--version") return version_text();
    }
    return std::nullopt;
}

std::string usage_text(const std::string& program_path) {
    std::string program = std::filesystem::path(program_path).filename().string();
    if (program.empty()) program = "zuno-launcher";
    return "Usage: " + program +
           " [LINK...]\n"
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
           "Options:\n"
           "  -h, --help            show this help and exit\n"
           "  --version             show the version and exit\n";
}

std::string version_text() {
    return std::string(APP_TITLE) + " " + std::string(APP_VERSION) + "\n";
}

}  // namespace zuno
