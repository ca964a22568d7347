/*
 * Keeps the raw return addresses captured at each thread's most recent throw, and turns them or
 * the current stack into text with one frame per line; symbols are looked up only when text is
 * asked for, so recording costs one backtrace call.
 */
#include "core/trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zuno {

namespace {

constexpr int MAX_FRAMES = 64;

struct ThrowStack {
    std::array<void*, MAX_FRAMES> frames{};
    int count = 0;
};

// Per thread, so a throw on one thread never overwrites another's record; each new throw on the
// same thread replaces the last.
thread_local ThrowStack last_throw;

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    // A name that fails to demangle, such as an unmangled C symbol, is shown as it stands.
    return status == 0 && out ? out.get() : name;
}

// "binary(mangled+0x12) [0x...]" -> "binary: demangled+0x12"
std::string describe_frame(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_sname) {
        // Offset from the symbol's start: a frame at 0x1012 inside a function starting at 0x1000
        // prints "+0x12".
        auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
        char buf[32];
        std::snprintf(buf, sizeof buf, "+0x%tx", offset);
        return "  at " + demangle(info.dli_sname) + buf;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "  at %p", address);
    std::string line = buf;
    if (info.dli_fname) line += std::string(" in ") + info.dli_fname;
    return line;
}

std::string format_frames(void* const* frames, int count, int skip) {
    std::string text;
    for (int i = skip; i < count; ++i) {
        text += describe_frame(frames[i]);
        text += '\n';
    }
    return text;
}

}  // namespace

void record_throw_stack() {
    // At most MAX_FRAMES frames are kept; a deeper stack loses its outermost frames.
    last_throw.count = ::backtrace(last_throw.frames.data(), MAX_FRAMES);
}

std::string last_throw_trace() {
    // The first two frames are record_throw_stack and the hook.
    return format_frames(last_throw.frames.data(), last_throw.count, 2);
}

std::string current_stack_trace(int skip) {
    std::array<void*, MAX_FRAMES> frames{};
    int count = ::backtrace(frames.data(), MAX_FRAMES);
    // The extra skipped frame is this function's own.
    return format_frames(frames.data(), count, skip + 1);
}

}  // namespace zuno
