// The throw hook, linked into the launcher and into this binary that stands
// in for it: every throw records where it arose, the thrower first.
#include "core/logging.hpp"
#include "core/trace.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

// Exported and never inlined, so the trace can name it.
[[gnu::noinline]] void zuno_throw_hook_test_thrower() {
    throw std::logic_error("bad state");
}

namespace zuno {
namespace {

TEST(ThrowHook, RecordsTheStackWithTheThrowerFirst) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer takes the throw function for itself.
    GTEST_SKIP() << "the throw hook cannot record under AddressSanitizer";
#endif
    try {
        zuno_throw_hook_test_thrower();
        FAIL() << "no throw";
    } catch (...) {
        const std::string trace = last_throw_trace();
        EXPECT_EQ(trace.rfind("  at zuno_throw_hook_test_thrower()+0x", 0), 0u) << trace;
        EXPECT_NE(trace.find("\n  at ", 1), std::string::npos) << "only one frame:\n" << trace;
        const std::string report = format_exception(std::current_exception());
        EXPECT_EQ(report.rfind("std::logic_error: bad state\nTraceback (most recent call first):\n" + trace, 0), 0u)
            << report;
    }
}

}  // namespace
}  // namespace zuno
