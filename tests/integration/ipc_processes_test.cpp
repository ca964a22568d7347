// Forwarding between real processes: the ipc_instance tool takes the lock
// and listens like a first start, or forwards like a second one.
#include "core/common.hpp"
#include "integration/instance_lock.hpp"
#include "integration/network.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::home_environment;
using test::TempDir;
using test::wait_until;

const std::string TOOL = std::string(ZUNO_BIN_DIR) + "/tools/ipc_instance";

std::string own_instance_name() {
    const passwd* user = ::getpwuid(::geteuid());
    return make_instance_name(user ? user->pw_name : std::to_string(::geteuid()));
}

// A listening socket at path that nobody serves, non-blocking for accept.
int raw_listener(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

size_t file_count(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class Instances : public ::testing::Test {
protected:
    TempDir home;
    fs::path logs() const { return home / "config" / "qoxa" / "logs"; }
    void SetUp() override { fs::create_directories(logs()); }

    std::unique_ptr<ChildProcess> start_first(const std::string& name,
                                              const std::map<std::string, std::string>& extra_env = {}) {
        auto env = home_environment(home.path());
        for (const auto& [key, value] : extra_env) env[key] = value;
        auto first = std::make_unique<ChildProcess>(std::vector<std::string>{TOOL}, env, home / (name + ".out"));
        EXPECT_TRUE(wait_until([&] { return first->output().find("Listening.\n") != std::string::npos; }))
            << first->output();
        return first;
    }

    // Runs a second start to its end and returns its standard output.
    std::string run_second(const std::vector<std::string>& args, const std::string& name, int exit_code = 0,
                           const std::map<std::string, std::string>& extra_env = {}) {
        auto env = home_environment(home.path());
        for (const auto& [key, value] : extra_env) env[key] = value;
        ChildProcess second(args, env, home / (name + ".out"));
        EXPECT_EQ(second.wait(), exit_code);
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

// A data folder that cannot be written (here one that cannot even be made:
// its parent is a file) no longer makes every start a first one: the lock
// and the endpoint live in the runtime folder.
TEST_F(Instances, OneInstanceWhenTheDataFolderCannotBeWritten) {
    test::write_file(home / "share-file", "not a folder");
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (home / "share-file").string()},
                                                    {"XDG_RUNTIME_DIR", runtime.string()}};
    auto first = start_first("first", env);
    EXPECT_TRUE(fs::exists(runtime / (own_instance_name() + ".socket")));

    const std::vector<std::string> args = {TOOL, "qoxa://join/192.0.2.7"};
    EXPECT_EQ(run_second(args, "second", 0, env), "");
    EXPECT_TRUE(wait_until([&] { return first->output().find(forwarded(args)) != std::string::npos; }))
        << first->output();

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0);

    // Neither folder can be written: the start cannot tell, and says so.
    const std::string out = run_second({TOOL}, "nowhere", 2, {{"XDG_DATA_HOME", (home / "share-file").string()}});
    EXPECT_EQ(out.rfind("Cannot tell whether another instance runs.\ncannot open '", 0), 0u) << out;
}

TEST_F(Instances, AFirstInstanceIsFoundFromEitherFolder) {
    // The first start and a later one disagree on the runtime folder (a
    // session without it, a terminal with it, and the other way round): the
    // later one finds the lock in the data folder and reaches the listener
    // there, or the listener in its runtime folder.
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> with_runtime = {{"XDG_RUNTIME_DIR", runtime.string()}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> first, second;
    } cases[] = {
        {"first with, later without", with_runtime, {}},
        {"first without, later with", {}, with_runtime},
        {"both with", with_runtime, with_runtime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = start_first(c.name, c.first);
        EXPECT_TRUE(instance_lock_held(home / "share" / "qoxa", own_instance_name()));
        EXPECT_EQ(instance_lock_held(runtime, own_instance_name()), !c.first.empty());
        const std::vector<std::string> args = {TOOL, c.name};
        EXPECT_EQ(run_second(args, std::string(c.name) + " later", 0, c.second), "");
        EXPECT_TRUE(wait_until([&] { return first->output().find(forwarded(args)) != std::string::npos; }))
            << first->output();
        first->signal(SIGTERM);
        EXPECT_EQ(first->wait(), 0);
    }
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

TEST_F(Instances, SecondStartThatCannotDeliverSaysSoAndFails) {
    // The lock is held, as by a first start that is not listening yet or no
    // longer answers: the second start keeps trying for its patience, then
    // reports on standard output and ends with a failure code.
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(home / "share" / "qoxa", own_instance_name()));
    const fs::path socket = home / "share" / "qoxa" / (own_instance_name() + ".socket");
    const size_t logs_before = file_count(logs());
    struct Case {
        const char* name;
        bool listening;  // a socket that takes connections and never answers
    } cases[] = {{"nobody listens", false}, {"listener never answers", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int silent = c.listening ? raw_listener(socket) : -1;
        const std::string out = run_second({TOOL, "lost"}, c.name, 1, {{"IPC_INSTANCE_PATIENCE_MS", "600"}});
        EXPECT_EQ(out.rfind("IPC client failed to connect.\n  ", 0), 0u) << out;
        EXPECT_NE(out.find(" tries)\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("IPC client failed to connect.", 1), std::string::npos) << out;
        EXPECT_EQ(file_count(logs()), logs_before);
        if (silent >= 0) ::close(silent);
        fs::remove(socket);
    }
}

TEST_F(Instances, SecondStartDeliversOnceTheListenerIsUp) {
    // This process plays the first instance: it holds the lock and opens its
    // listener only after the second start's first try has failed.
    test::TempHome first_home;
    const std::string name = own_instance_name();
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(DATA_DIR(), name));
    const int early = raw_listener(DATA_DIR() / (name + ".socket"));

    const std::vector<std::string> args = {TOOL, "qoxa://join/192.0.2.7"};
    ChildProcess second(args, home_environment(first_home.root()), first_home.root() / "second.out");
    int first_try = -1;
    ASSERT_TRUE(wait_until([&] { return (first_try = ::accept(early, nullptr, nullptr)) >= 0; })) << second.output();
    ::close(first_try);
    ::close(early);

    std::mutex mutex;
    std::vector<std::vector<std::string>> received;
    IpcListener listener(name, [&](std::vector<std::string> forwarded) {
        std::lock_guard guard(mutex);
        received.push_back(std::move(forwarded));
    });
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output(), "");
    // The listener confirms before it hands the message on.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard guard(mutex);
        return !received.empty();
    }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(received, std::vector<std::vector<std::string>>{args});
}

}  // namespace
}  // namespace zuno
