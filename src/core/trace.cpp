#include "core/trace.hpp"

#include <array>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace zuno {

namespace {

constexpr int MAX_FRAMES = 64;

struct ThrowStack {
    std::array<void*, MAX_FRAMES> frames{};
    int count = 0;
};

thread_local ThrowStack last_throw;

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? out.get() : name;
}

// "binary(mangled+0x12) [0x...]" -> "binary: demangled+0x12"
std::string describe_frame(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_sname) {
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

std::string last_throw_trace() {
    return format_frames(last_throw.frames.data(), last_throw.count, 1);
}

std::string current_stack_trace(int skip) {
    std::array<void*, MAX_FRAMES> frames{};
    int count = ::backtrace(frames.data(), MAX_FRAMES);
    return format_frames(frames.data(), count, skip + 1);
}

}  // namespace zuno

// Every throw passes here first: record the stack, then hand over to the C++
// runtime. This makes "where it arose" available to the handlers that log it.
namespace __cxxabiv1 {
extern "C" {
[[noreturn]] void __cxa_throw(void* exception, std::type_info* type,
                              void(_GLIBCXX_CDTOR_CALLABI* destructor)(void*)) {
    using CxaThrow = void (*)(void*, std::type_info*, void(_GLIBCXX_CDTOR_CALLABI*)(void*));
    static CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    zuno::last_throw.count = ::backtrace(zuno::last_throw.frames.data(), zuno::MAX_FRAMES);
    if (!real) std::abort();
    real(exception, type, destructor);
    std::abort();  // not reached: the runtime never returns
}
}
}  // namespace __cxxabiv1
