// The forwarding channel over real Unix sockets: the listener on its own
// thread, clients and deliberately misbehaving peers in the test.
#include "integration/network.hpp"

#include "core/common.hpp"
#include "core/logging.hpp"
#include "integration/instance_lock.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace zuno {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const std::string NAME = "qoxa-5e0c17a9-tester";

// Everything the listener hands out, in order.
class Inbox {
public:
    IpcListener::ArgsCallback callback() {
        return [this](Args args) {
            std::lock_guard guard(mutex_);
            lists_.push_back(std::move(args));
        };
    }
    std::vector<Args> lists() const {
        std::lock_guard guard(mutex_);
        return lists_;
    }
    size_t size() const { return lists().size(); }
    void clear() {
        std::lock_guard guard(mutex_);
        lists_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Args> lists_;
};

// Collects the log across calls, so a line written by the listener thread a
// moment after the client returned is still found.
class LogWatch {
public:
    bool wait_for(const std::string& text) {
        return test::wait_until([&] {
            log_ += test::take_log();
            return log_.find(text) != std::string::npos;
        });
    }
    size_t count(const std::string& text) {
        log_ += test::take_log();
        size_t n = 0;
        for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
        return n;
    }
    std::string text() {
        log_ += test::take_log();
        return log_;
    }

private:
    std::string log_;
};

// A bound socket with nobody accepting; the file stays after close.
int bind_raw(const fs::path& path, bool listen_too) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    if (listen_too) {
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
}

// True when the other end closed the connection; reads what is pending.
bool peer_closed(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || errno == ECONNRESET;
    }
}

// Takes one pending connection from a raw listener made non-blocking; -1
// when none is waiting.
int take_connection(int server) {
    return ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// A message whose JSON text is exactly size bytes: {"args":["aaa..."]}.
Json message_of_size(size_t size) {
    const Json message = {{"args", Args{std::string(size - 13, 'a')}}};
    EXPECT_EQ(message.dump().size(), size);
    return message;
}

class Ipc : public ::testing::Test {
protected:
    test::TempHome home;
    Inbox inbox;
    LogWatch log;

    void SetUp() override { fs::create_directories(DATA_DIR()); }

    std::unique_ptr<IpcListener> start(IpcOptions options = {}, CancelToken closing = {}) {
        auto listener = std::make_unique<IpcListener>(NAME, inbox.callback(), std::move(options), std::move(closing));
        EXPECT_TRUE(test::wait_until([&] { return listener->listening() || listener->finished(); }));
        EXPECT_TRUE(listener->listening());
        return listener;
    }

    bool send(const Args& args, IpcOptions options = {}) { return IpcHelper(NAME, std::move(options)).client(args); }

    bool received(size_t count) {
        return test::wait_until([&] { return inbox.size() >= count; });
    }
};

TEST_F(Ipc, ForwardsExactCommandLinesInOrder) {
    auto listener = start();
    const Args first = {"/opt/zuno launcher/zuno_launcher", "qoxa://join/192.0.2.7", "", "Été \"quoted\" \\ ;$(x)"};
    const Args second = {"/opt/zuno launcher/zuno_launcher"};
    ASSERT_TRUE(send(first));
    ASSERT_TRUE(send(second));
    ASSERT_TRUE(received(2));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{first, second}));

    struct stat info {};
    ASSERT_EQ(::stat(listener->helper().get_address().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(log.text(), "");

    listener.reset();
    EXPECT_FALSE(fs::exists(DATA_DIR() / (NAME + ".socket")));
}

TEST_F(Ipc, MessageShapes) {
    auto listener = start();
    const Args marker = {"marker"};
    struct Case {
        const char* name;
        std::string body;
        std::optional<Args> delivered;  // nothing: dropped
        bool logged;
    } cases[] = {
        {"extra key of texts", R"({"args": ["a", "b"], "extra": ["x"]})", Args{"a", "b"}, false},
        {"empty map", "{}", Args{}, false},
        {"other key only", R"({"other": ["x"]})", Args{}, false},
        {"element not a text", R"({"args": ["a", 1]})", std::nullopt, false},
        {"args not a list", R"({"args": "a"})", std::nullopt, false},
        {"extra key not a list", R"({"args": ["a"], "n": 5})", std::nullopt, false},
        {"not a map", R"(["a"])", std::nullopt, false},
        {"not JSON", "args: a", std::nullopt, true},
        {"not UTF-8", "{\"args\": [\"\xff\"]}", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = inbox.size();
        {
            IpcChannel channel = IpcChannel::connect(listener->helper().get_address(), 5s);
            channel.authenticate_as_client(NAME);
            channel.send_frame(c.body);
            // A message counts once confirmed: wait for the confirmation or the close.
            char ack = 0;
            try {
                channel.read_exact(&ack, 1);
            } catch (const std::exception&) {
            }
            EXPECT_EQ(ack == IPC_ACK, !c.logged);
        }
        // Connections are served in order: once the marker is in, the case is done.
        ASSERT_TRUE(send(marker));
        std::vector<Args> expected;
        if (c.delivered) expected.push_back(*c.delivered);
        expected.push_back(marker);
        ASSERT_TRUE(received(before + expected.size()));
        const auto lists = inbox.lists();
        EXPECT_EQ(std::vector<Args>(lists.begin() + static_cast<std::ptrdiff_t>(before), lists.end()), expected);
        const std::string text = log.text();
        EXPECT_EQ(text.find("IPC server failed to receive.\n  ") != std::string::npos, c.logged) << text;
        log = LogWatch();
    }
}

TEST_F(Ipc, MessageWithoutConfirmationIsNotHandedOut) {
    // The sender counts an unconfirmed message as lost and may send it again:
    // handing it out as well would act on it twice.
    auto listener = start();
    {
        IpcChannel channel = IpcChannel::connect(listener->helper().get_address(), 5s);
        channel.authenticate_as_client(NAME);
        ASSERT_EQ(::shutdown(channel.fd(), SHUT_RD), 0);
        channel.send_frame(R"({"args": ["unconfirmed"]})");
        EXPECT_TRUE(log.wait_for("IPC server failed to receive.\n  the peer left before the confirmation"));
    }
    ASSERT_TRUE(send({"confirmed"}));
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"confirmed"}}));
}

TEST_F(Ipc, WrongKeyIsRefusedAndNextPeerServed) {
    auto listener = start();
    IpcOptions wrong;
    wrong.key = "qoxa-5e0c17a9-someone-else";
    EXPECT_FALSE(send({"intruder"}, wrong));
    EXPECT_TRUE(log.wait_for("IPC server failed to receive.\n  the peer does not hold the key"));
    EXPECT_TRUE(log.wait_for("IPC client failed to connect.\n  "));
    ASSERT_TRUE(send({"friend"}));
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"friend"}}));
}

TEST_F(Ipc, ClientRefusesListenerWithoutKey) {
    // A listener that answers every challenge with a made-up proof: the
    // client must not hand it the command line.
    const fs::path address = DATA_DIR() / (NAME + ".socket");
    const int server = bind_raw(address, true);
    size_t bytes_after_proof = 0;
    std::thread fake([&] {
        const int fd = ::accept(server, nullptr, nullptr);
        const std::string hello = std::string(IPC_GREETING) + std::string(IPC_NONCE_SIZE, 'n');
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        char buffer[256];
        size_t got = 0;
        while (got < IPC_NONCE_SIZE + IPC_MAC_SIZE) {
            const ssize_t n = ::recv(fd, buffer, IPC_NONCE_SIZE + IPC_MAC_SIZE - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const std::string proof(IPC_MAC_SIZE, 'p');
        ::send(fd, proof.data(), proof.size(), MSG_NOSIGNAL);
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) bytes_after_proof += static_cast<size_t>(n);
        ::close(fd);
    });
    EXPECT_FALSE(send({"secret"}));
    fake.join();
    ::close(server);
    EXPECT_EQ(bytes_after_proof, 0u);
    EXPECT_NE(log.text().find("IPC client failed to connect.\n  the listener does not hold the key"),
              std::string::npos);
}

TEST_F(Ipc, ClientGivesUpOnSilentListener) {
    const fs::path address = DATA_DIR() / (NAME + ".socket");
    const int server = bind_raw(address, true);  // never accepts
    IpcOptions quick;
    quick.timeout = 300ms;
    EXPECT_FALSE(send({"x"}, quick));
    ::close(server);
    EXPECT_NE(log.text().find("IPC client failed to connect.\n  "), std::string::npos);
}

TEST_F(Ipc, PeerOfAnotherUserIsRefused) {
    IpcOptions options;
    options.peer_uid = ::geteuid() + 1;
    auto listener = start(options);
    EXPECT_FALSE(send({"from another user"}));
    EXPECT_TRUE(log.wait_for("IPC server failed to receive.\n  the peer runs as user " + std::to_string(::geteuid()) +
                             ", not as user " + std::to_string(::geteuid() + 1)));
    EXPECT_EQ(inbox.size(), 0u);
    EXPECT_TRUE(listener->listening());
}

TEST_F(Ipc, HalfMessagesDoNotBlockTheNextPeer) {
    IpcOptions options;
    options.timeout = 300ms;
    auto listener = start(options);
    const fs::path address = listener->helper().get_address();

    // One peer connects and says nothing; one authenticates and sends half a message.
    IpcChannel silent = IpcChannel::connect(address, 30s);
    IpcChannel half = IpcChannel::connect(address, 30s);
    std::thread half_sender([&] {
        half.authenticate_as_client(NAME);
        half.write_all(std::string("\0\0\0\x64", 4) + "{\"args\": [");
    });
    ASSERT_TRUE(send({"after them"}));
    half_sender.join();
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"after them"}}));
    // Both stragglers run out of time on their own deadlines.
    EXPECT_TRUE(test::wait_until([&] {
        return log.count("IPC server failed to receive.\n  the peer is too slow") == 2;
    })) << log.text();
}

TEST_F(Ipc, IdlePeersDoNotDelayAPromptOne) {
    // The idle peers would hold a listener that serves one connection at a
    // time far longer than the prompt client waits.
    IpcOptions options;
    options.timeout = 60s;
    options.max_connections = 16;
    auto listener = start(options);
    const fs::path address = listener->helper().get_address();

    // Silent ones, ones that stop after the proof and ones that stop inside a message.
    std::vector<IpcChannel> idle;
    for (size_t i = 0; i < 6; ++i) {
        idle.push_back(IpcChannel::connect(address, 60s));
        if (i % 3 == 0) continue;
        idle.back().authenticate_as_client(NAME);
        if (i % 3 == 2) idle.back().write_all(std::string("\0\0\0\x64", 4) + "{\"args\": [");
    }
    IpcOptions quick;
    quick.timeout = 5s;
    ASSERT_TRUE(send({"prompt"}, quick)) << log.text();
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"prompt"}}));
    EXPECT_EQ(log.count("IPC server failed to receive."), 0u) << log.text();

    // All of them are still served, so one that stopped after the proof can
    // finish now.
    for (size_t i = 0; i < idle.size(); ++i)
        if (i != 4) {
            EXPECT_FALSE(peer_closed(idle[i].fd())) << "idle peer " << i;
        }
    idle[4].send_frame(R"({"args": ["late"]})");
    char ack = 0;
    idle[4].read_exact(&ack, 1);
    EXPECT_EQ(ack, IPC_ACK);
    ASSERT_TRUE(received(2));
    EXPECT_EQ(inbox.lists().back(), Args{"late"});
}

// Sockets in the system's table named path: the listening one, the
// connections it accepted and those waiting in its queue.
size_t sockets_named(const fs::path& path) {
    FILE* table = std::fopen("/proc/net/unix", "r");
    if (!table) return 0;
    size_t n = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, table)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (text.size() >= path.string().size() + 1 &&
            text.compare(text.size() - path.string().size() - 1, std::string::npos, " " + path.string()) == 0)
            ++n;
    }
    std::fclose(table);
    return n;
}

TEST_F(Ipc, PeersBeyondTheCapWaitTheirTurn) {
    // Two peers fill the listener's slots; a third that arrives meanwhile
    // waits in the queue and is served once one of them is done, and neither
    // of the first two is pushed out for it.
    IpcOptions options;
    options.timeout = 60s;
    options.max_connections = 2;
    auto listener = start(options);
    const fs::path address = listener->helper().get_address();
    std::vector<IpcChannel> early;
    for (int i = 0; i < 2; ++i) {
        early.push_back(IpcChannel::connect(address, 60s));
        early.back().authenticate_as_client(NAME);
    }
    ASSERT_EQ(sockets_named(address), 3u);
    IpcOptions patient_one;
    patient_one.timeout = 30s;
    auto queued = std::async(std::launch::async, [&] { return send({"queued"}, patient_one); });
    ASSERT_TRUE(test::wait_until([&] { return sockets_named(address) == 4; })) << log.text();

    for (size_t i = 0; i < early.size(); ++i) {
        early[i].send_frame(Json{{"args", Args{"early " + std::to_string(i)}}}.dump());
        char ack = 0;
        early[i].read_exact(&ack, 1);
        EXPECT_EQ(ack, IPC_ACK);
    }
    EXPECT_TRUE(queued.get()) << log.text();
    ASSERT_TRUE(received(3));
    auto lists = inbox.lists();
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ(lists, (std::vector<Args>{{"early 0"}, {"early 1"}, {"queued"}}));
    EXPECT_EQ(log.count("IPC server failed"), 0u) << log.text();
}

TEST_F(Ipc, BothEndsAgreeOnTheSizeLimit) {
    auto listener = start();
    const fs::path address = listener->helper().get_address();
    for (const size_t size : {IPC_MESSAGE_LIMIT - 1, IPC_MESSAGE_LIMIT, IPC_MESSAGE_LIMIT + 1}) {
        SCOPED_TRACE(size);
        const bool fits = size <= IPC_MESSAGE_LIMIT;
        const Json message = message_of_size(size);
        const std::string refusal =
            "a message of " + std::to_string(size) + " bytes is over the limit of " + std::to_string(IPC_MESSAGE_LIMIT);

        // The client sends what fits and refuses the rest before connecting.
        const size_t before = inbox.size();
        EXPECT_EQ(IpcHelper(NAME).send(message), fits);
        EXPECT_EQ(log.count("IPC client failed to connect.\n  " + refusal), fits ? 0u : 1u) << log.text();

        // The listener takes what fits and refuses the rest, whoever sends it.
        bool acknowledged = false;
        try {
            IpcChannel raw = IpcChannel::connect(address, 30s);
            raw.authenticate_as_client(NAME);
            raw.send_frame(message.dump(), SIZE_MAX);
            char ack = 0;
            raw.read_exact(&ack, 1);
            acknowledged = ack == IPC_ACK;
        } catch (const std::exception&) {
            // The listener closed the connection on the oversized length.
        }
        EXPECT_EQ(acknowledged, fits);
        if (fits) {
            ASSERT_TRUE(received(before + 2));
            EXPECT_EQ(inbox.lists()[before], message["args"].get<Args>());
            EXPECT_EQ(inbox.lists()[before + 1], message["args"].get<Args>());
        } else {
            EXPECT_TRUE(log.wait_for("IPC server failed to receive.\n  " + refusal));
        }
    }
    EXPECT_EQ(inbox.size(), 4u);
}

// The second start against a first instance that holds the lock but cannot
// take the message yet.
class IpcRetry : public Ipc {
protected:
    const fs::path address = DATA_DIR() / (NAME + ".socket");
    InstanceLock lock;

    void SetUp() override {
        Ipc::SetUp();
        ASSERT_TRUE(lock.acquire(DATA_DIR(), NAME));
    }

    // A listening socket that nobody serves, made non-blocking for take_connection.
    int raw_listener() {
        const int fd = bind_raw(address, true);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    static IpcOptions patient(std::chrono::milliseconds patience) {
        IpcOptions options;
        options.timeout = 300ms;
        options.patience = patience;
        options.retry_pause = 20ms;
        return options;
    }
};

TEST_F(IpcRetry, DeliversOnceTheListenerIsUp) {
    // The first try meets a socket that closes at once, as a first instance
    // that has the lock but no listener yet.
    const int early = raw_listener();
    auto sent = std::async(std::launch::async, [&] { return send({"qoxa://join/192.0.2.7"}, patient(60s)); });
    int first_try = -1;
    ASSERT_TRUE(test::wait_until([&] { return (first_try = take_connection(early)) >= 0; }));
    ::close(first_try);
    ::close(early);

    auto listener = start();
    ASSERT_TRUE(test::wait_until([&] { return sent.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(sent.get());
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"qoxa://join/192.0.2.7"}}));
    EXPECT_EQ(log.count("IPC client failed to connect."), 0u) << log.text();
}

TEST_F(IpcRetry, GivesUpAfterItsPatienceAndSaysSo) {
    // A listener that accepts and never answers.
    const int silent = raw_listener();
    std::vector<int> held;
    auto sent = std::async(std::launch::async, [&] { return send({"lost?"}, patient(1500ms)); });
    ASSERT_TRUE(test::wait_until([&] {
        for (int fd; (fd = take_connection(silent)) >= 0;) held.push_back(fd);
        return sent.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_FALSE(sent.get());
    EXPECT_GE(held.size(), 2u);
    EXPECT_EQ(log.count("IPC client failed to connect.\n  the peer is too slow"), 1u) << log.text();
    EXPECT_EQ(log.count(" tries)"), 1u) << log.text();
    for (int fd : held) ::close(fd);
    ::close(silent);
}

TEST_F(IpcRetry, StopsTryingWhenTheFirstInstanceIsGone) {
    const int early = raw_listener();
    // Far longer than the wait below: only the lock's release can end it in time.
    auto sent = std::async(std::launch::async, [&] { return send({"nobody left"}, patient(120s)); });
    int first_try = -1;
    ASSERT_TRUE(test::wait_until([&] { return (first_try = take_connection(early)) >= 0; }));
    ::close(first_try);
    lock.release();
    ASSERT_TRUE(test::wait_until([&] { return sent.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(log.count("IPC client failed to connect.\n  "), 1u) << log.text();
    ::close(early);
}

TEST_F(Ipc, OversizedMessageIsRefusedBeforeItsBody) {
    // With a long time-out, a listener that waited for the body would make the
    // next client give up.
    IpcOptions options;
    options.timeout = 30s;
    auto listener = start(options);
    IpcChannel greedy = IpcChannel::connect(listener->helper().get_address(), 30s);
    greedy.authenticate_as_client(NAME);
    greedy.write_all(std::string("\xff\xff\xff\xff", 4) + "{");
    IpcOptions quick;
    quick.timeout = 3s;
    ASSERT_TRUE(send({"next"}, quick));
    ASSERT_TRUE(received(1));
    EXPECT_TRUE(log.wait_for("IPC server failed to receive.\n  a message of 4294967295 bytes is over the limit"));
}

TEST_F(Ipc, LeftoverSocketFileDoesNotStopNextListener) {
    const fs::path address = DATA_DIR() / (NAME + ".socket");
    ::close(bind_raw(address, false));
    ASSERT_TRUE(fs::exists(address));
    EXPECT_FALSE(send({"too early"}));
    EXPECT_NE(log.text().find("IPC client failed to connect.\n  "), std::string::npos);

    auto listener = start();
    ASSERT_TRUE(send({"later"}));
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"later"}}));
}

TEST_F(Ipc, ClientWithoutLogWritesToStandardOutputOnly) {
    // A second start has no log yet: its failure goes to standard output.
    const fs::path logs = home.config_dir() / "logs";
    const auto files_before = std::distance(fs::directory_iterator(logs), fs::directory_iterator());
    log_file.reset();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(send_args_to_running_instance(NAME, {"nobody listens"}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("IPC client failed to connect.\n  ", 0), 0u) << out;
    EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), files_before);
    EXPECT_EQ(test::take_log(), "");
}

TEST_F(Ipc, ClosingEndsListenerAfterOneMoreConnection) {
    const auto closing = std::make_shared<Flag>();
    auto listener = start({}, CancelToken(closing));
    closing->set();
    ASSERT_TRUE(send({"last one"}));
    ASSERT_TRUE(received(1));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"last one"}}));
    ASSERT_TRUE(test::wait_until([&] { return listener->finished(); }));
    EXPECT_FALSE(fs::exists(listener->helper().get_address()));
    EXPECT_FALSE(send({"too late"}));
}

// A command line confirmed before the close is not the one more the closing
// listener takes, even when the close comes while it is being handed on.
TEST_F(Ipc, AConnectionConfirmedBeforeTheCloseIsNotTheLastOne) {
    const auto closing = std::make_shared<Flag>();
    IpcListener listener(
        NAME,
        [&](Args args) {
            const bool first = inbox.size() == 0;
            inbox.callback()(std::move(args));
            if (first) closing->set();
        },
        {}, CancelToken(closing));
    ASSERT_TRUE(test::wait_until([&] { return listener.listening() || listener.finished(); }));
    ASSERT_TRUE(send({"before the close"}));
    ASSERT_TRUE(received(1));
    ASSERT_TRUE(closing->is_set());
    EXPECT_TRUE(send({"after the close"})) << "the listener ended on a connection confirmed before the close";
    ASSERT_TRUE(received(2));
    ASSERT_TRUE(test::wait_until([&] { return listener.finished(); }));
    EXPECT_FALSE(send({"too late"}));
    EXPECT_EQ(inbox.lists(), (std::vector<Args>{{"before the close"}, {"after the close"}}));
}

TEST_F(Ipc, EndpointThatCannotBeOpened) {
    struct Case {
        const char* name;
        fs::path data_dir;
    } cases[] = {
        {"data folder is a file", home.root() / "not-a-folder"},
        {"path too long for a socket", home.root() / std::string(120, 'd')},
    };
    test::write_file(cases[0].data_dir, "x");
    fs::create_directories(cases[1].data_dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_user_dirs(c.data_dir, home.config_dir());
        IpcListener listener(NAME, inbox.callback());
        ASSERT_TRUE(test::wait_until([&] { return listener.finished(); }));
        EXPECT_FALSE(listener.listening());
        EXPECT_NE(log.text().find("IPC server failed to connect.\n  "), std::string::npos);
        log = LogWatch();
    }
}

TEST_F(Ipc, ErrorInHandlerEndsListenerWithTrace) {
    IpcListener listener(NAME, [](Args) { throw std::runtime_error("window gone"); });
    ASSERT_TRUE(test::wait_until([&] { return listener.listening(); }));
    send({"x"});
    ASSERT_TRUE(test::wait_until([&] { return listener.finished(); }));
    EXPECT_TRUE(log.wait_for("window gone"));
}

}  // namespace
}  // namespace zuno
