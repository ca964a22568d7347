/*
 * Carries a later start's command line to the running first instance over Unix stream sockets. A
 * sender dumps a JSON message and tries each per-folder socket address until one connects. The two
 * sides then prove they hold the same key with HMAC-SHA256 over exchanged nonces, and the sender
 * writes a length-prefixed frame and waits for a one-byte confirmation. The listener binds one
 * socket in every instance folder and polls them together with a wake-up pipe. It runs each
 * connection as a non-blocking ServerExchange with its own deadline, admitting only peers of its
 * own user id and at most max_connections at a time. IpcListener runs that loop on its own thread
 * and passes each message's "args" to its callback.
 */
#include "integration/network.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "integration/forwarding.hpp"
#include "integration/instance_lock.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zuno {

namespace {

// The two labels keep the directions apart: with one key, the client's proof covers its label,
// server nonce then client nonce, and the server's proof covers the other label with the nonces
// reversed, so neither proof can stand in for the other.
constexpr std::string_view CLIENT_LABEL = "qoxa-ipc client";
constexpr std::string_view SERVER_LABEL = "qoxa-ipc server";

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The path and its terminating null must fit in sun_path, so on Linux, where it has 108 bytes, at
// most 107 characters are accepted.
sockaddr_un socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                                "socket path '" + text + "' is too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
        throw std::runtime_error("no random bytes for the challenge");
    return bytes;
}

// Sizes are compared first, and a mismatch is simply false; equal sizes are compared with
// CRYPTO_memcmp, whose time does not depend on where the bytes differ.
bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The listening socket, private to this user: on Linux the file takes the
// socket's mode at bind, and the chmod covers systems where it does not.
int open_listener(const fs::path& path, struct stat& bound) {
    // The descriptor is closed on any failure after it exists. The stat result lets the listener's
    // cleanup later tell its own socket file from one a newer instance bound under the same name.
    const sockaddr_un address = socket_address(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno("cannot create a socket");
    try {
        if (::fchmod(fd, 0600) != 0) throw_errno("cannot set the socket's mode");
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw_errno("cannot bind '" + path.string() + "'");
        if (::chmod(path.c_str(), 0600) != 0) throw_errno("cannot set the mode of '" + path.string() + "'");
        if (::stat(path.c_str(), &bound) != 0) throw_errno("cannot read '" + path.string() + "'");
        // Peers beyond the ones being served wait here, in arrival order.
        if (::listen(fd, SOMAXCONN) != 0) throw_errno("cannot listen on '" + path.string() + "'");
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

// Returns the raw digest bytes (32 for SHA-256) rather than text, so results are compared as byte
// strings.
std::string ipc_mac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out), size);
}

// The deadline is fixed here and covers the whole exchange, not each read or write.
IpcChannel::IpcChannel(int fd, std::chrono::milliseconds timeout)
    : fd_(fd), deadline_(std::chrono::steady_clock::now() + timeout) {}

// The source is left at -1 so that its destructor does not close the descriptor now owned here.
IpcChannel::IpcChannel(IpcChannel&& other) noexcept : fd_(other.fd_), deadline_(other.deadline_) {
    other.fd_ = -1;
}

IpcChannel::~IpcChannel() {
    if (fd_ >= 0) ::close(fd_);
}

IpcChannel IpcChannel::connect(const fs::path& address, std::chrono::milliseconds timeout) {
    const sockaddr_un target = socket_address(address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno("cannot create a socket");
    IpcChannel channel(fd, timeout);
    // A full backlog makes connect wait; the send time-out bounds that wait.
    // A zero time-out would mean none at all.
    const auto micros =
        std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1000);
    timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINTR) throw_errno("cannot connect to '" + address.string() + "'");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("cannot configure the socket");
    return channel;
}

// Remaining time is recomputed on each pass, so EINTR retries never extend the deadline. The +1
// makes up for duration_cast truncating toward zero: 0.6 ms left becomes 0 ms, and polling 1 ms
// avoids waking just before the deadline. The cap of 2^30 ms keeps the value within int.
void IpcChannel::wait_for(short events) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::system_error(std::make_error_code(std::errc::timed_out), "the peer is too slow");
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) throw_errno("cannot wait for the peer");
    }
}

// Each recv that would block parks in wait_for, so a slow peer ends in a time-out rather than a
// busy loop; a zero-byte recv means the peer closed the connection before size bytes arrived.
void IpcChannel::read_exact(char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            throw std::runtime_error("the peer closed the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(POLLIN);
        } else if (errno != EINTR) {
            throw_errno("cannot read from the peer");
        }
    }
}

void IpcChannel::write_all(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(POLLOUT);
        } else if (errno != EINTR) {
            throw_errno("cannot write to the peer");
        }
    }
}

// Steps, in the order the listener sends and expects them: read and check the greeting, read the
// server nonce, send a fresh client nonce with this side's proof, then read the server's proof. A
// wrong greeting or proof throws.
void IpcChannel::authenticate_as_client(std::string_view key) {
    std::string greeting(IPC_GREETING.size(), '\0');
    read_exact(greeting.data(), greeting.size());
    if (greeting != IPC_GREETING) throw std::runtime_error("the listener does not speak this protocol");
    std::string server_nonce(IPC_NONCE_SIZE, '\0');
    read_exact(server_nonce.data(), server_nonce.size());

    const std::string client_nonce = random_bytes(IPC_NONCE_SIZE);
    write_all(client_nonce + ipc_mac(key, std::string(CLIENT_LABEL) + server_nonce + client_nonce));

    std::string proof(IPC_MAC_SIZE, '\0');
    read_exact(proof.data(), proof.size());
    if (!same_bytes(proof, ipc_mac(key, std::string(SERVER_LABEL) + client_nonce + server_nonce)))
        throw std::runtime_error("the listener does not hold the key");
}

// A size must fit both the caller's limit and the four-byte length header.
void ipc_check_frame_size(std::size_t size, std::size_t limit) {
    if (size > limit || size > 0xFFFFFFFFu)
        throw std::length_error("a message of " + std::to_string(size) + " bytes is over the limit of " +
                                std::to_string(limit));
}

// The length goes first, big-endian: a 300-byte body gets the header 00 00 01 2C. Header and body
// are sent in one write_all.
void IpcChannel::send_frame(std::string_view body, std::size_t limit) {
    ipc_check_frame_size(body.size(), limit);
    const auto size = static_cast<std::uint32_t>(body.size());
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                            static_cast<char>(size)};
    write_all(std::string(header, 4) + std::string(body));
}

// Returns the user id of the process at the other end: via getpeereid on macOS and via SO_PEERCRED
// elsewhere.
unsigned ipc_peer_uid(int fd) {
#if defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) throw_errno("cannot read the peer's user id");
    return uid;
#else
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        throw_errno("cannot read the peer's user id");
    return credentials.uid;
#endif
}

// When pipe2 fails, both ends are set to -1, which stop() and the destructor treat as no pipe.
IpcHelper::IpcHelper(std::string name_, IpcOptions options) : name(std::move(name_)), options_(std::move(options)) {
    // Only a listener needs the pipe; server() reports when it is missing.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

IpcHelper::~IpcHelper() {
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

fs::path IpcHelper::get_address() const {
    // The address in the instance folder; get_addresses gives one per folder in
    // instance_folders(), in that order.
    return instance_folder() / (name + ".socket");
}

std::vector<fs::path> IpcHelper::get_addresses() const {
    std::vector<fs::path> addresses;
    for (const auto& folder : instance_folders()) addresses.push_back(folder / (name + ".socket"));
    return addresses;
}

std::string IpcHelper::key() const {
    // Without a configured key, the instance name serves as the shared key.
    return options_.key ? *options_.key : name;
}

// Writes one byte to wake the listener's poll. The pipe is non-blocking, so when it is full the
// write just fails.
void IpcHelper::stop() {
    const char byte = 1;
    if (wake_[1] < 0) return;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

// Accepts only an object whose every value is an array of strings; an empty object passes.
bool IpcHelper::validate(const Json& message) {
    if (!message.is_object()) return false;
    for (const auto& [key, value] : message.items()) {
        if (!value.is_array()) return false;
        for (const auto& element : value)
            if (!element.is_string()) return false;
    }
    return true;
}

bool IpcHelper::client(const std::vector<std::string>& args) const {
    return send(Json{{"args", args}});
}

// The first address that accepts the connection is used and the remaining ones are not tried.
// Connect failures are joined with "; " into the error thrown when none connects, while failures
// of the handshake, the frame or the confirmation are thrown straight to send.
void IpcHelper::deliver(std::string_view body, std::chrono::milliseconds timeout) const {
    // Two starts may disagree on the runtime folder: the first instance
    // listens in every folder it locked, and any of ours that it shares
    // reaches it.
    std::optional<IpcChannel> connected;
    std::string refused;
    for (const fs::path& address : get_addresses()) {
        try {
            connected.emplace(IpcChannel::connect(address, timeout));
            break;
        } catch (const std::system_error& error) {
            refused += (refused.empty() ? "" : "; ") + std::string(error.what());
        }
    }
    if (!connected) throw std::runtime_error(refused);
    IpcChannel& channel = *connected;
    channel.authenticate_as_client(key());
    channel.send_frame(body);
    char ack = 0;
    channel.read_exact(&ack, 1);
    if (ack != IPC_ACK) throw std::runtime_error("the listener did not confirm the message");
}

// The body is built and checked once, before any connection, and invalid UTF-8 is replaced. The
// first try gets the full timeout; later tries get at most what is left of the patience. Example:
// patience 2000 ms, pause 250 ms, timeout 1000 ms: a refused first try at 0 ms is retried at 250
// ms with at most 1000 ms. No retry starts once a pause would reach the give-up time or no
// instance holds the lock.
bool IpcHelper::send(const Json& message) const {
    using clock = std::chrono::steady_clock;
    std::string body;
    try {
        // A command line need not be UTF-8; JSON text must be.
        body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        ipc_check_frame_size(body.size());
    } catch (const std::exception& error) {
        print_error("IPC client failed to connect.", error);
        return false;
    }
    const auto give_up = clock::now() + options_.patience;
    std::string last_error;
    int tries = 0;
    for (;;) {
        ++tries;
        auto timeout = options_.timeout;
        if (tries > 1)
            timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(give_up - clock::now()));
        try {
            deliver(body, timeout);
            return true;
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        // Only a running first instance can still take the message: it may
        // not be listening yet, or be busy with other peers.
        if (clock::now() + options_.retry_pause >= give_up || !instance_lock_held(name)) break;
        std::this_thread::sleep_for(options_.retry_pause);
    }
    if (tries > 1) last_error += " (gave up after " + std::to_string(tries) + " tries)";
    print_error("IPC client failed to connect.", last_error);
    return false;
}

namespace {

// The listener's side of one connection, advanced without blocking whenever
// its socket is ready: greeting and nonce out, the client's nonce and proof
// in, our proof out, then the length and the body in.
class ServerExchange {
public:
    // Output starts as greeting plus this side's nonce, and input is sized for the client's nonce
    // and proof, so the first step waits for exactly those bytes.
    ServerExchange(int fd, std::string_view key, std::chrono::steady_clock::time_point deadline)
        : fd_(fd), key_(key), deadline_(deadline), nonce_(random_bytes(IPC_NONCE_SIZE)) {
        out_ = std::string(IPC_GREETING) + nonce_;
        in_.resize(IPC_NONCE_SIZE + IPC_MAC_SIZE);
    }
    // The exchange owns the descriptor and closes it on destruction; copying is deleted so it is
    // never closed twice.
    ~ServerExchange() { ::close(fd_); }
    ServerExchange(const ServerExchange&) = delete;
    ServerExchange& operator=(const ServerExchange&) = delete;

    int fd() const { return fd_; }
    // While output is pending, only writability is awaited; input is read only after everything
    // queued has gone out.
    short events() const { return out_.empty() ? POLLIN : POLLOUT; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    const std::string& body() const { return in_; }

    // Moves as far as the socket allows; true once the whole body is in.
    // Throws on a failure of the peer.
    bool advance() {
        for (;;) {
            if (!out_.empty()) {
                const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
                if (n >= 0) {
                    out_.erase(0, static_cast<std::size_t>(n));
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return false;
                } else if (errno != EINTR) {
                    throw_errno("cannot write to the peer");
                }
            } else if (got_ == in_.size()) {
                if (step()) return true;
            } else {
                const ssize_t n = ::recv(fd_, in_.data() + got_, in_.size() - got_, 0);
                if (n > 0) {
                    got_ += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    throw std::runtime_error("the peer closed the connection");
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return false;
                } else if (errno != EINTR) {
                    throw_errno("cannot read from the peer");
                }
            }
        }
    }

    // False when the client is gone: it counts the message as not delivered
    // and may send it again, so the message must be dropped.
    bool acknowledge() { return ::send(fd_, &IPC_ACK, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }

private:
    enum class Stage { proof, length, body };
    int fd_;
    std::string_view key_;
    std::chrono::steady_clock::time_point deadline_;
    std::string nonce_;
    Stage stage_ = Stage::proof;
    std::string out_;
    std::string in_;
    std::size_t got_ = 0;

    // Prepares the buffer for the next input of size bytes and restarts the count.
    void expect(std::size_t size) {
        in_.assign(size, '\0');
        got_ = 0;
    }

    // Acts on a complete input; true when it was the body.
    bool step() {
        switch (stage_) {
            case Stage::proof: {
                const std::string client_nonce = in_.substr(0, IPC_NONCE_SIZE);
                if (!same_bytes(std::string_view(in_).substr(IPC_NONCE_SIZE),
                                ipc_mac(key_, std::string(CLIENT_LABEL) + nonce_ + client_nonce)))
                    throw std::runtime_error("the peer does not hold the key");
                out_ = ipc_mac(key_, std::string(SERVER_LABEL) + client_nonce + nonce_);
                stage_ = Stage::length;
                expect(4);
                return false;
            }
            case Stage::length: {
                const auto byte = [&](std::size_t i) { return std::size_t{static_cast<unsigned char>(in_[i])}; };
                const std::size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
                ipc_check_frame_size(size);
                stage_ = Stage::body;
                expect(size);
                return false;
            }
            case Stage::body:
                return true;
        }
        return false;
    }
};

}  // namespace

// Without the wake-up pipe, stop() could not end the loop, so no listener is started. Close runs
// on every exit, including exceptions thrown from process. It clears listening_, closes each
// socket and unlinks its file.
void IpcHelper::server(const std::function<bool(const Json&)>& consumer, const CancelToken& closing) {
    if (wake_[0] < 0) {
        print_error("IPC server failed to connect.", "no wake-up pipe for the listener");
        return;
    }
    // One listening socket in every folder a later start may look in.
    struct Bound {
        int fd;
        fs::path path;
        struct stat file;
    };
    struct Close {
        std::vector<Bound> bound;
        std::atomic<bool>& listening;
        ~Close() {
            listening = false;
            for (const Bound& entry : bound) {
                ::close(entry.fd);
                // Only our own file: a later instance may have bound the name anew.
                struct stat now {};
                // Unlinks only when device and inode still match the file stat recorded at bind.
                if (::stat(entry.path.c_str(), &now) == 0 && now.st_dev == entry.file.st_dev &&
                    now.st_ino == entry.file.st_ino)
                    ::unlink(entry.path.c_str());
            }
        }
    } close{{}, listening_};
    // A folder whose socket cannot be bound is logged and skipped; the listener serves the rest,
    // and returns only when none could be bound.
    for (const fs::path& address : get_addresses()) {
        {
            // Left by a run that ended without closing its listener.
            std::error_code ignored;
            fs::remove(address, ignored);
        }
        Bound entry{-1, address, {}};
        try {
            entry.fd = open_listener(address, entry.file);
        } catch (const std::exception& error) {
            print_error("IPC server failed to connect.", error);
            continue;
        }
        close.bound.push_back(std::move(entry));
    }
    if (close.bound.empty()) return;
    std::vector<int> listeners;
    for (const Bound& entry : close.bound) listeners.push_back(entry.fd);
    listening_ = true;
    process(listeners, consumer, closing);
}

void IpcHelper::process(const std::vector<int>& listeners, const std::function<bool(const Json&)>& consumer,
                        const CancelToken& closing) {
    using clock = std::chrono::steady_clock;
    // The required peer user id defaults to this process's effective one. The connection cap is at
    // least 1, so a configured 0 still admits one peer.
    const unsigned own_uid = options_.peer_uid ? *options_.peer_uid : static_cast<unsigned>(::geteuid());
    const std::string shared_key = key();
    const std::size_t most = std::max<std::size_t>(options_.max_connections, 1);
    // Open connections, oldest first.
    std::vector<std::unique_ptr<ServerExchange>> open;
    // Accepting pauses until then after the system refused us a descriptor.
    auto accept_again = clock::time_point::min();

    for (;;) {
        // Poll layout: entry 0 is the wake-up pipe, entries 1 to L are the listeners, and then
        // come the open exchanges in the order of open. A listener gets fd -1, which poll ignores,
        // while accepting is paused or at the cap.
        std::vector<pollfd> entries{{wake_[0], POLLIN, 0}};
        // At the cap, later peers wait in the listening sockets' queues
        // until a connection ends; each open one ends by its deadline.
        const bool accepting = clock::now() >= accept_again && open.size() < most;
        auto wake_at = clock::now() >= accept_again ? clock::time_point::max() : accept_again;
        for (const int listener : listeners) entries.push_back({accepting ? listener : -1, POLLIN, 0});
        const std::size_t first_open = entries.size();
        for (const auto& exchange : open) {
            entries.push_back({exchange->fd(), exchange->events(), 0});
            wake_at = std::min(wake_at, exchange->deadline());
        }
        // It waits forever (-1) when nothing has a deadline and accepting is not paused; otherwise
        // it waits until the earliest deadline, plus 1 ms for truncation, clamped to 0 to 2^30.
        int wait_ms = -1;
        if (wake_at != clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
        }
        if (::poll(entries.data(), entries.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot wait for connections");
        }
        // Any event on the wake-up pipe ends the listener at once, along with every connection
        // still open.
        if (entries[0].revents != 0) return;
        const auto now = clock::now();

        // Every connection that ends here once closing is set is the "next
        // connection" that ends the listener: a message confirmed after the
        // close, or a peer that failed after it. One confirmed before goes
        // on as before, even when the consumer sets closing meanwhile. A
        // message goes to consumer the moment its body is in.
        std::vector<std::unique_ptr<ServerExchange>> still_open;
        // Each exchange either completes its body, has passed its deadline, or stays open for the
        // next round. A failure of the peer or a body that does not parse is logged and closes
        // only that connection.
        for (std::size_t i = 0; i < open.size(); ++i) {
            auto& exchange = open[i];
            const short ready = entries[first_open + i].revents;
            std::optional<Json> message;
            try {
                if (ready != 0 && exchange->advance()) {
                    message = parse_json(exchange->body());
                } else if (now >= exchange->deadline()) {
                    throw std::system_error(std::make_error_code(std::errc::timed_out), "the peer is too slow");
                } else {
                    still_open.push_back(std::move(exchange));
                    continue;
                }
            } catch (const std::exception& error) {
                print_error("IPC server failed to receive.", error);
            }
            const bool last = closing.is_set();
            if (message) {
                // Only a message the client has been told was received reaches the consumer. The
                // connection is closed before the consumer runs, and a consumer that returns false
                // ends the listener.
                if (exchange->acknowledge()) {
                    exchange.reset();
                    if (validate(*message) && !consumer(*message)) return;
                } else {
                    print_error("IPC server failed to receive.", "the peer left before the confirmation");
                }
            }
            exchange.reset();
            if (last) return;
        }
        open = std::move(still_open);

        // While paused or at the cap, new connections stay in the listening sockets' queues.
        // Otherwise each ready listener is accepted from once per round, as long as the cap
        // allows.
        if (!accepting) continue;
        for (std::size_t l = 0; l < listeners.size(); ++l) {
            if (entries[1 + l].revents == 0 || open.size() >= most) continue;
            const int fd = ::accept4(listeners[l], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                // Out of descriptors, say: give the system a moment rather than spin.
                print_error("IPC server failed to receive.",
                            std::system_error(errno, std::generic_category(), "cannot accept a connection"));
                // For other accept errors, accepting pauses for 100 ms, which also becomes the
                // next poll's wake-up time.
                accept_again = clock::now() + std::chrono::milliseconds(100);
                break;
            }
            // Once the ServerExchange exists it owns the descriptor. If its construction throws,
            // such as when no random nonce is available, the descriptor is closed here instead.
            bool owned = false;
            try {
                const unsigned peer = ipc_peer_uid(fd);
                if (peer != own_uid)
                    throw std::runtime_error("the peer runs as user " + std::to_string(peer) + ", not as user " +
                                             std::to_string(own_uid));
                // The greeting goes out when the next wait finds the socket writable.
                auto exchange = std::make_unique<ServerExchange>(fd, shared_key, clock::now() + options_.timeout);
                owned = true;
                open.push_back(std::move(exchange));
            } catch (const std::exception& error) {
                if (!owned) ::close(fd);
                print_error("IPC server failed to receive.", error);
                // A refused peer after closing is set also counts as the connection that ends the
                // listener.
                if (closing.is_set()) return;
            }
        }
    }
}

// Builds the message with forward_message and sends it with send's retries. The result is false
// when no running instance confirmed it.
bool send_args_to_running_instance(std::string_view instance_name, const std::vector<std::string>& args,
                                   IpcOptions options) {
    // The desktop's start-up id travels along: the running window ends the
    // start-up notification with it.
    return IpcHelper(std::string(instance_name), std::move(options))
        .send(forward_message(args, startup_id_from_environment()));
}

// The listener thread starts here, and from then on run() is in use.
IpcListener::IpcListener(std::string instance_name, ArgsCallback on_args, IpcOptions options, CancelToken closing)
    : helper_(std::move(instance_name), std::move(options)),
      on_args_(std::move(on_args)),
      closing_(std::move(closing)),
      thread_([this] { run(); }) {}

// Joins the listener thread after stop(), so the object outlives every call of the callback.
IpcListener::~IpcListener() {
    stop();
    if (thread_.joinable()) thread_.join();
}

// The consumer always returns true, so only the wake-up pipe, closing or an error ends the server.
// A message without "args" gives the callback an empty list. Any exception is logged with
// print_trace, and finished_ is set either way.
void IpcListener::run() {
    try {
        helper_.server(
            [this](const Json& message) {
                std::vector<std::string> args;
                if (auto entry = message.find("args"); entry != message.end())
                    args = entry->get<std::vector<std::string>>();
                on_args_(std::move(args));
                return true;
            },
            closing_);
    } catch (...) {
        print_trace();
    }
    finished_ = true;
}

}  // namespace zuno
