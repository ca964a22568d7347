#include "core/common.hpp"
#include "gui/startup.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (zuno::PLATFORM.empty()) {
        std::puts("Unsupported platform.");
        return 1;
    }
    return zuno::safe_main(argc, argv);
}
