// The command-line questions answered before anything starts: --help and
// --version print and end without a window, a log or a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuno {

// The text to print for a command line (program path first) that asks for
// help ("--help", "-h") or the version ("--version"), whichever comes first;
// nothing for a command line that starts the launcher. Any thread.
std::optional<std::string> help_or_version(const std::vector<std::string>& args);

// The help text, naming the program as program_path's file name.
std::string usage_text(const std::string& program_path);
// "ZUNO Launcher <version>" and a line feed.
std::string version_text();

}  // namespace zuno
