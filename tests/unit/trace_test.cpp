// Error reports in a program without the throw hook: the core alone records
// no stacks, so its throws cost no more than the runtime's own.
#include "core/trace.hpp"
#include "core/logging.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace zuno {
namespace {

TEST(ThrowTrace, CoreAloneRecordsNoStackAndTheReportSaysSo) {
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        EXPECT_EQ(last_throw_trace(), "");
        EXPECT_EQ(format_exception(std::current_exception()),
                  "std::runtime_error: disk full\nTraceback (most recent call first):\n  (no stack recorded)\n");
    }
}

}  // namespace
}  // namespace zuno
