// Argument forwarding between two starts of the launcher: the second start
// sends its command line to the first over a Unix-domain socket. The first
// listens in every instance folder (the per-user runtime folder and DATA_DIR;
// instance_lock.hpp), so a start that sees only one of them still reaches it.
//
// One connection carries one message. Both ends first prove to each other
// that they hold the key (HMAC-SHA256 over fresh nonces from both sides);
// then the client sends a 4-byte big-endian length and that many bytes of
// JSON, and the listener answers with one acknowledgement byte. The key is
// the instance name and therefore public: what keeps other users out is the
// socket file's mode (0600) and the listener's check of the peer's user id.
//
// The listener serves every open connection at once, each against its own
// deadline, so a peer that connects and stays silent cannot keep the next
// one out for longer than that; peers beyond a cap wait in the socket's
// queue rather than being dropped. The second start retries while the first instance holds its
// lock, so the moment before the listener opens loses nothing either.
#pragma once

#include "core/common.hpp"
#include "core/json_io.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// Largest message body, in bytes, that either end lets through; a command
// line is far below it.
inline constexpr std::size_t IPC_MESSAGE_LIMIT = 1024 * 1024;
inline constexpr std::string_view IPC_GREETING = "qoxa-ipc/1";
inline constexpr std::size_t IPC_NONCE_SIZE = 32;
inline constexpr std::size_t IPC_MAC_SIZE = 32;
inline constexpr char IPC_ACK = 'k';

struct IpcOptions {
    // Bound on one connection's whole exchange, at either end, so that a
    // peer cannot hold the listener with half a message.
    std::chrono::milliseconds timeout{5000};
    // The user id a peer must have; this process's effective user id when
    // unset.
    std::optional<unsigned> peer_uid;
    // The shared key; the instance name when unset.
    std::optional<std::string> key;
    // Connections a listener serves at once; later ones wait in the
    // listening socket's queue until one of these ends.
    std::size_t max_connections = 16;
    // How long a sender keeps trying while the first instance holds the lock,
    // and the pause between two tries.
    std::chrono::milliseconds patience{12000};
    std::chrono::milliseconds retry_pause{250};
};

// Throws std::length_error for a message body of size bytes above limit.
// Both ends judge a frame by this one rule.
void ipc_check_frame_size(std::size_t size, std::size_t limit = IPC_MESSAGE_LIMIT);

// HMAC-SHA256 of data under key.
std::string ipc_mac(std::string_view key, std::string_view data);

// The sending end of one connection, with a deadline for everything done on
// it; it blocks the calling thread (the listener never does). Throws
// std::system_error or std::runtime_error on any failure. One thread at a time.
class IpcChannel {
public:
    // Takes ownership of a connected socket.
    IpcChannel(int fd, std::chrono::milliseconds timeout);
    IpcChannel(IpcChannel&& other) noexcept;
    IpcChannel& operator=(IpcChannel&&) = delete;
    IpcChannel(const IpcChannel&) = delete;
    ~IpcChannel();

    static IpcChannel connect(const fs::path& address, std::chrono::milliseconds timeout);

    int fd() const { return fd_; }
    void read_exact(char* data, std::size_t size);
    void write_all(std::string_view data);

    // Connecting end: checks the greeting, proves the key and checks the
    // listener's proof.
    void authenticate_as_client(std::string_view key);

    // Refuses a body above limit before writing anything.
    void send_frame(std::string_view body, std::size_t limit = IPC_MESSAGE_LIMIT);

private:
    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    void wait_for(short events);
};

// The user id of the process at the other end of a connected Unix socket.
unsigned ipc_peer_uid(int fd);

// The endpoint of one instance name.
class IpcHelper {
public:
    explicit IpcHelper(std::string name, IpcOptions options = {});
    ~IpcHelper();
    IpcHelper(const IpcHelper&) = delete;
    IpcHelper& operator=(const IpcHelper&) = delete;

    std::string name;

    // <instance_folder()>/<name>.socket.
    fs::path get_address() const;
    // <folder>/<name>.socket for each of instance_folders(), in their order:
    // where the listener binds and where the client looks.
    std::vector<fs::path> get_addresses() const;

    // Sends {"args": args} to the running instance and gives true once the
    // listener confirmed it. A failed try is repeated after a pause for up to
    // options.patience, as long as another process holds the instance lock
    // in one of instance_folders() (the first instance may still be opening its listener, or
    // be busy). When it gives up, logs "IPC client failed to connect." with
    // the last error (standard output only while the process has no log)
    // and gives false. Blocks the calling thread.
    bool client(const std::vector<std::string>& args) const;
    // The same with any message.
    bool send(const Json& message) const;

    // Removes leftover socket files, listens at every get_addresses() it
    // can (a failure for one of them is logged), and hands each valid message
    // to consumer, one at a time in the order the messages complete, until
    // consumer returns false or stop() is called. Once closing is set it
    // ends when the next connection ends; stop() ends it at once. Logs
    // "IPC server failed to connect." for a folder it cannot listen in and "IPC server
    // failed to receive." for each failed connection. Blocks the calling
    // thread, which also runs consumer; errors of consumer reach the caller.
    void server(const std::function<bool(const Json&)>& consumer, const CancelToken& closing = {});
    // The serving loop of server on open listening sockets: accepts while
    // fewer than max_connections are open, and advances every open
    // connection as its socket allows.
    void process(const std::vector<int>& listeners, const std::function<bool(const Json&)>& consumer,
                 const CancelToken& closing = {});

    // True while server is listening. Any thread.
    bool listening() const { return listening_; }
    // Ends a running server at once, even while it waits. Any thread.
    void stop();

    // A map whose values are all lists of texts.
    static bool validate(const Json& message);

private:
    IpcOptions options_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> listening_{false};
    std::string key() const;
    // One try at delivering body, within timeout; throws on any failure.
    void deliver(std::string_view body, std::chrono::milliseconds timeout) const;
};

// Client of the second start: forwards args (program path first) and the
// desktop's start-up id (forward_message) and returns whether the first
// instance confirmed them.
bool send_args_to_running_instance(std::string_view instance_name, const std::vector<std::string>& args,
                                   IpcOptions options = {});

// The first instance's listener on its own thread. on_args gets the "args"
// list of each valid message (empty when the message has none), on the
// listener thread. Ends after the next connection once closing is set, or
// at once through stop() or the destructor. An error escaping on_args ends
// the thread after its trace is logged.
class IpcListener {
public:
    using ArgsCallback = std::function<void(std::vector<std::string>)>;
    // Starts the thread. UI thread.
    IpcListener(std::string instance_name, ArgsCallback on_args, IpcOptions options = {}, CancelToken closing = {});
    // stop() and wait for the thread.
    ~IpcListener();
    IpcListener(const IpcListener&) = delete;
    IpcListener& operator=(const IpcListener&) = delete;

    bool listening() const { return helper_.listening(); }
    bool finished() const { return finished_; }
    void stop() { helper_.stop(); }
    const IpcHelper& helper() const { return helper_; }

private:
    IpcHelper helper_;
    ArgsCallback on_args_;
    CancelToken closing_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
    void run();
};

}  // namespace zuno
