// Two real launcher processes against one temporary home: the second start
// forwards its command line to the first and ends without writing anything.
#include "integration/instance_lock.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::home_environment;
using test::read_file;
using test::TempDir;
using test::wait_until;

const std::string RUN_WITH = "ZUNO Launcher was run with arguments: ";

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator(folder, code)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// True when some process listens on the Unix socket at path.
bool listening_on(const fs::path& path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name;
        // Flags 00010000: the socket accepts connections.
        if (name == path.string() && flags == "00010000") return true;
    }
    return false;
}

// The list as the log writes it, with either quote character.
bool logged_list(const std::string& log, const std::vector<std::string>& args) {
    for (const char quote : {'\'', '"'}) {
        std::string text = RUN_WITH + "[";
        for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + std::string(1, quote) + args[i] + quote;
        text += "]\n";
        if (log.find(text) != std::string::npos) return true;
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class TwoStarts : public ::testing::Test {
protected:
    TempDir home;
    fs::path data() const { return home / "share" / "qoxa"; }
    fs::path config() const { return home / "config" / "qoxa"; }
    // The one socket file the first instance makes in DATA_DIR.
    fs::path find_socket() const {
        for (const auto& file : files_in(data()))
            if (file.extension() == ".socket") return file;
        return {};
    }
};

TEST_F(TwoStarts, SecondStartForwardsItsCommandLine) {
    // With the log folder in place the first start logs to a file from the
    // beginning.
    fs::create_directories(config() / "logs");

    ChildProcess first({ZUNO_LAUNCHER_EXE}, home_environment(home.path()), home / "first.out");
    fs::path socket;
    ASSERT_TRUE(wait_until([&] {
        socket = find_socket();
        return !socket.empty() && listening_on(socket);
    })) << first.output();
    ASSERT_TRUE(wait_until([&] { return files_in(config() / "logs").size() == 1; })) << first.output();
    const fs::path first_log = files_in(config() / "logs").front();

    test::write_file(config() / "config.json", "{\"installed\": true}");
    const auto logs_before = files_in(config() / "logs");

    const std::vector<std::string> args = {ZUNO_LAUNCHER_EXE, "qoxa://example.invalid/files/track.zip", "two words",
                                           "--not-an-option"};
    ChildProcess second(args, home_environment(home.path()), home / "second.out");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output().find("IPC client failed to connect."), std::string::npos) << second.output();

    // The first instance acts on the exact list.
    ASSERT_TRUE(wait_until([&] {
        return read_file(first_log).find("Downloads from 'example.invalid' are not supported.") != std::string::npos;
    })) << read_file(first_log);
    const std::string log = read_file(first_log);
    EXPECT_TRUE(logged_list(log, args)) << log;
    EXPECT_EQ(count_of(log, "IPC server failed"), 0u) << log;

    // The second start wrote nothing.
    EXPECT_EQ(read_file(config() / "config.json"), "{\"installed\": true}");
    EXPECT_EQ(files_in(config() / "logs"), logs_before);

    // A second start without arguments forwards its program path alone.
    ChildProcess bare({ZUNO_LAUNCHER_EXE}, home_environment(home.path()), home / "bare.out");
    EXPECT_EQ(bare.wait(), 0);
    ASSERT_TRUE(wait_until([&] {
        return logged_list(read_file(first_log), {ZUNO_LAUNCHER_EXE}) && count_of(read_file(first_log), RUN_WITH) >= 3;
    })) << read_file(first_log);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(TwoStarts, LeftoverSocketFileDoesNotStopTheFirstStart) {
    // A crashed run left its socket file behind: a file nobody listens on.
    fs::create_directories(config() / "logs");
    {
        ChildProcess crashed({ZUNO_LAUNCHER_EXE}, home_environment(home.path()), home / "crashed.out");
        ASSERT_TRUE(wait_until([&] {
            const fs::path socket = find_socket();
            return !socket.empty() && listening_on(socket);
        })) << crashed.output();
        crashed.signal(SIGKILL);
        crashed.wait();
    }
    const fs::path socket = find_socket();
    ASSERT_FALSE(socket.empty());
    ASSERT_FALSE(listening_on(socket));

    ChildProcess first({ZUNO_LAUNCHER_EXE}, home_environment(home.path()), home / "first.out");
    ASSERT_TRUE(wait_until([&] { return listening_on(socket); })) << first.output();
    ChildProcess second({ZUNO_LAUNCHER_EXE, "--after-a-crash"}, home_environment(home.path()), home / "second.out");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output().find("IPC client failed to connect."), std::string::npos) << second.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(TwoStarts, SecondStartThatCannotDeliverEndsWithAFailure) {
    // This process holds the lock as a first instance would, lets the second
    // start's first try fail, then goes away: the second start must say that
    // its command line did not arrive, in its output and its exit code.
    fs::create_directories(config() / "logs");
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string name = make_instance_name(user->pw_name);
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(data(), name));

    const int early = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (data() / (name + ".socket")).c_str());
    ASSERT_EQ(::bind(early, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(early, 4), 0);

    ChildProcess second({ZUNO_LAUNCHER_EXE, "qoxa://join/192.0.2.7"}, home_environment(home.path()),
                        home / "second.out");
    int first_try = -1;
    ASSERT_TRUE(wait_until([&] { return (first_try = ::accept(early, nullptr, nullptr)) >= 0; })) << second.output();
    ::close(first_try);
    ::close(early);
    lock.release();

    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.output().rfind("IPC client failed to connect.\n  ", 0), 0u) << second.output();
    EXPECT_TRUE(files_in(config() / "logs").empty());
    EXPECT_FALSE(fs::exists(config() / "config.json"));
}

// Threads of a running process: a second start forwarding has one, a
// launcher many (its listener starts with the lock).
int threads_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

// Download links sent while one launcher closes and the next one starts:
// each is acted on by a launcher or kept for the next start, none is lost.
// Senders that find no launcher at all start one themselves (that is not a
// loss either); they are closed at the end like the others.
TEST_F(TwoStarts, EveryLinkSentAcrossACloseAndAStartIsDeliveredOrKept) {
    constexpr int LINKS = 100;
    fs::create_directories(config() / "logs");
    auto env = home_environment(home.path());
    // The links' downloads fail at once instead of reaching out.
    env["http_proxy"] = "http://127.0.0.1:9";
    env["no_proxy"] = "";
    const auto link = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "link-%03d.zip", i);
        return std::string(name);
    };

    auto first = std::make_unique<ChildProcess>(std::vector<std::string>{ZUNO_LAUNCHER_EXE}, env, home / "first.out");
    ASSERT_TRUE(wait_until([&] {
        const fs::path socket = find_socket();
        return !socket.empty() && listening_on(socket);
    })) << first->output();

    std::vector<std::unique_ptr<ChildProcess>> senders;
    const auto send = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            senders.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{ZUNO_LAUNCHER_EXE, "qoxa://zunotracks.org/tracks/" + link(i)}, env,
                home / ("sender-" + std::to_string(i) + ".out")));
    };
    // A third while the first runs, a third while it closes; then the next
    // launcher starts and the last third arrives while it is starting.
    send(0, LINKS / 3);
    first->signal(SIGTERM);
    send(LINKS / 3, 2 * LINKS / 3);
    EXPECT_EQ(first->wait(), 0) << first->output();
    auto next = std::make_unique<ChildProcess>(std::vector<std::string>{ZUNO_LAUNCHER_EXE}, env, home / "next.out");
    send(2 * LINKS / 3, LINKS);

    // Every sender ends, or runs as the launcher itself.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& sender : senders)
                if (!sender->wait(std::chrono::milliseconds(0)) && threads_of(sender->pid()) < 2) return false;
            return true;
        },
        std::chrono::seconds(120)));
    for (auto& sender : senders)
        if (!sender->wait(std::chrono::milliseconds(0))) sender->signal(SIGTERM);
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(), 0) << next->output();
    for (int i = 0; i < LINKS; ++i) EXPECT_EQ(senders[i]->wait(), 0) << link(i) << ": " << senders[i]->output();

    // Acted on (queued by a launcher, also from the kept file) or still kept.
    std::string seen;
    for (const auto& file : files_in(config() / "logs")) seen += read_file(file);
    if (fs::exists(config() / "pending-links.json")) seen += read_file(config() / "pending-links.json");
    int lost = 0;
    for (int i = 0; i < LINKS; ++i) {
        const bool queued = seen.find("Adding download to queue: " + link(i) + " => ") != std::string::npos;
        const bool kept = seen.find("\"" + link(i) + "\"") != std::string::npos;
        if (!queued && !kept) {
            ++lost;
            ADD_FAILURE() << link(i) << " was lost: " << senders[i]->output();
        }
    }
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace zuno
