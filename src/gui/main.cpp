#include "cli/cli.hpp"
#include "cli/command_line.hpp"
#include "core/common.hpp"
#include "core/usage.hpp"
#include "gui/startup.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (zuno::PLATFORM.empty()) {
        std::puts("Unsupported platform.");
        return 1;
    }
    const std::vector<std::string> args(argv, argv + argc);
    // Answered before the toolkit, the instance lock or the log.
    if (const auto text = zuno::help_or_version(args)) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    // Commands run without a window, and the toolkit is never initialised.
    if (zuno::is_command_line(args)) zuno::end_process(zuno::run_command_line(args));
    if (const auto refused = zuno::refuse_window_without_display(args)) return *refused;
    // safe_main has saved the configuration. The refreshes, a running game
    // and the IPC listener may still be at work: end without destroying
    // anything they use.
    zuno::end_process(zuno::safe_main(argc, argv));
}
