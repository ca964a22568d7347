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
    // Answered before the toolkit, the instance lock or the log.
    if (const auto text = zuno::help_or_version(std::vector<std::string>(argv, argv + argc))) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    // safe_main has saved the configuration. The refreshes, a running game
    // and the IPC listener may still be at work: end without destroying
    // anything they use.
    zuno::end_process(zuno::safe_main(argc, argv));
}
