// Forwarding between real processes: the ipc_instance tool takes the lock
// and listens like a first start, or forwards like a second one.
#include "integration/instance_lock.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <csignal>
#include <nlohmann/json.hpp>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::home_environment;
using test::TempDir;
using test::wait_until;

const std::string TOOL = std::string(ZUNO_BIN_DIR) + "/tools/ipc_instance";

size_t file_count(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class Instances : public ::testing::Test {
protected:
    TempDir home;
    fs::path logs() const { return home / "config" / "qoxa" / "logs"; }
    void SetUp() override { fs::create_directories(logs()); }

    std::unique_ptr<ChildProcess> start_first(const std::string& name) {
        auto first = std::make_unique<ChildProcess>(std::vector<std::string>{TOOL}, home_environment(home.path()),
                                                    home / (name + ".out"));
        EXPECT_TRUE(wait_until([&] { return first->output().find("Listening.\n") != std::string::npos; }))
            << first->output();
        return first;
    }

    // Runs a second start to its end and returns its standard output.
    std::string run_second(const std::vector<std::string>& args, const std::string& name) {
        ChildProcess second(args, home_environment(home.path()), home / (name + ".out"));
        EXPECT_EQ(second.wait(), 0);
        return second.output();
    }

    static std::string forwarded(const std::vector<std::string>& args) {
        return "Forwarded: " + nlohmann::json(args).dump() + "\n";
    }
};

TEST_F(Instances, SecondStartForwardsAndWritesNothing) {
    auto first = start_first("first");
    const size_t logs_before = file_count(logs());

    const std::vector<std::string> args = {TOOL, "qoxa://join/192.0.2.7", "two words", "", "\xC3\x89t\xC3\xA9"};
    EXPECT_EQ(run_second(args, "second"), "");
    EXPECT_EQ(run_second({TOOL}, "bare"), "");
    ASSERT_TRUE(wait_until([&] { return first->output().find(forwarded({TOOL})) != std::string::npos; }))
        << first->output();
    const std::string out = first->output();
    EXPECT_LT(out.find(forwarded(args)), out.find(forwarded({TOOL}))) << out;
    EXPECT_EQ(out.find("IPC server failed"), std::string::npos) << out;
    EXPECT_EQ(file_count(logs()), logs_before);

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(Instances, NextFirstStartAfterACrash) {
    {
        auto crashed = start_first("crashed");
        crashed->signal(SIGKILL);
        crashed->wait();
    }
    // The lock went with the process; its socket file stayed.
    const fs::path data = home / "share" / "qoxa";
    bool socket_left = false;
    for (const auto& entry : fs::directory_iterator(data)) socket_left |= entry.path().extension() == ".socket";
    ASSERT_TRUE(socket_left);

    auto first = start_first("first");
    EXPECT_EQ(run_second({TOOL, "after"}, "second"), "");
    EXPECT_TRUE(wait_until([&] {
        return first->output().find(forwarded({TOOL, "after"})) != std::string::npos;
    })) << first->output();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(Instances, SecondStartWithoutListenerReportsOnStandardOutput) {
    // The lock is held but nobody listens yet, as in the moment between a
    // first start's lock and its listener.
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(home / "share" / "qoxa", make_instance_name(user->pw_name)));
    const size_t logs_before = file_count(logs());

    const std::string out = run_second({TOOL, "lost"}, "second");
    EXPECT_EQ(out.rfind("IPC client failed to connect.\n  ", 0), 0u) << out;
    EXPECT_EQ(file_count(logs()), logs_before);
}

}  // namespace
}  // namespace zuno
