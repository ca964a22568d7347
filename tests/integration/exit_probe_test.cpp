// The end of the process while abandoned workers still use the shared state:
// repeated, because a fault there shows in a fraction of the runs only.
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::home_environment;
using test::TempDir;

TEST(ProcessExit, AbandonedWorkersNeverCrashOrHangTheEnd) {
    constexpr int RUNS = 50;
    for (int run = 0; run < RUNS; ++run) {
        TempDir home;
        ChildProcess probe({ZUNO_EXIT_PROBE}, home_environment(home.path()), home / "probe.out");
        // Generous: the deadline only turns a hang into a failure.
        const auto code = probe.wait(std::chrono::minutes(3));
        ASSERT_TRUE(code.has_value()) << "run " << run << " hung\n" << probe.output();
        ASSERT_EQ(*code, 0) << "run " << run << "\n" << probe.output();
        // The configuration was saved before the end.
        ASSERT_TRUE(fs::is_regular_file(home / "config" / "qoxa" / "config.json")) << "run " << run;
    }
}

}  // namespace
}  // namespace zuno
