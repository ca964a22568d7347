// The throw hook: every throw of the program passes here first, records its
// stack for the error report, then goes on to the C++ runtime. Linked only
// into the launcher (and what stands in for it in tests), not into the core,
// so other programs neither pay for it nor lose static linking of the
// runtime to it.
#include "core/trace.hpp"

#include <dlfcn.h>
#include <cstdlib>
#include <typeinfo>

namespace {

using Destructor = void (*)(void*);
using CxaThrow = void (*)(void*, std::type_info*, Destructor);

CxaThrow runtime_throw() {
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* exception, std::type_info* type, Destructor destructor) {
    zuno::record_throw_stack();
    CxaThrow real = runtime_throw();
    if (!real) std::abort();
    real(exception, type, destructor);
    std::abort();  // not reached: the runtime never returns
}
