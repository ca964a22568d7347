// An error that nothing catches: logged with its report, shown in a modal
// dialog, then the process ends without saving the configuration.
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::home_environment;
using test::read_file;
using test::TempDir;

TEST(UnhandledError, ReportIsLoggedShownAndTheProcessEnds) {
    TempDir home;
    const fs::path config = home / "config" / "qoxa";
    fs::create_directories(config / "logs");  // so the log file gets its header
    ChildProcess probe({ZUNO_EXCEPTHOOK_PROBE}, home_environment(home.path()), home / "probe.out");
    auto code = probe.wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << probe.output();
    EXPECT_EQ(*code, 1);

    const std::string output = probe.output();
    const size_t report = output.find("std::logic_error: probe failure\n");
    ASSERT_NE(report, std::string::npos) << output;
    // The dialog held the process until Enter was pressed in it.
    EXPECT_NE(output.find("probe: pressing Enter", report), std::string::npos) << output;

    std::string log;
    for (const auto& entry : fs::directory_iterator(config / "logs")) log += read_file(entry.path());
    EXPECT_NE(log.find("std::logic_error: probe failure\nTraceback (most recent call first):\n  at "),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(config / "config.json"));
}

}  // namespace
}  // namespace zuno
