// zuno-launcher's commands: the launcher model driven from the command line,
// without a window and without the toolkit. A second view of the model,
// beside the window: every command is one of the model's commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuno {

// Exit statuses of the commands.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;     // the job ran and something failed
inline constexpr int EXIT_USAGE = 2;      // bad usage or input, or a question refused
inline constexpr int EXIT_HELD = 3;       // another launcher holds the packages
inline constexpr int EXIT_STOPPED = 130;  // stopped by Ctrl-C or a termination signal

// Runs the command of args (program path first; is_command_line is true)
// and returns the exit status. Main thread, before any other thread runs.
int run_command_line(const std::vector<std::string>& args);

// A start that would open a window where there is no display: says so on
// standard error, keeps its download links for the next start with a
// window, and returns the exit status. Nothing when a window can open, or
// when a running launcher takes the command line.
std::optional<int> refuse_window_without_display(const std::vector<std::string>& args);

}  // namespace zuno
