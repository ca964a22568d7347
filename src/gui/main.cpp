#include "core/common.hpp"
#include "gui/startup.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (zuno::PLATFORM.empty()) {
        std::puts("Unsupported platform.");
        return 1;
    }
    // safe_main has saved the configuration. The refreshes, a running game
    // and the IPC listener may still be at work: end without destroying
    // anything they use.
    zuno::end_process(zuno::safe_main(argc, argv));
}
