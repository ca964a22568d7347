#include "integration/network.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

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
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zuno {

namespace {

constexpr std::string_view CLIENT_LABEL = "qoxa-ipc client";
constexpr std::string_view SERVER_LABEL = "qoxa-ipc server";

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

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

bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The listening socket, private to this user: on Linux the file takes the
// socket's mode at bind, and the chmod covers systems where it does not.
int open_listener(const fs::path& path, struct stat& bound) {
    const sockaddr_un address = socket_address(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno("cannot create a socket");
    try {
        if (::fchmod(fd, 0600) != 0) throw_errno("cannot set the socket's mode");
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw_errno("cannot bind '" + path.string() + "'");
        if (::chmod(path.c_str(), 0600) != 0) throw_errno("cannot set the mode of '" + path.string() + "'");
        if (::stat(path.c_str(), &bound) != 0) throw_errno("cannot read '" + path.string() + "'");
        if (::listen(fd, 16) != 0) throw_errno("cannot listen on '" + path.string() + "'");
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

std::string ipc_mac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out), size);
}

IpcChannel::IpcChannel(int fd, std::chrono::milliseconds timeout)
    : fd_(fd), deadline_(std::chrono::steady_clock::now() + timeout) {}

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
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINTR) throw_errno("cannot connect to '" + address.string() + "'");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("cannot configure the socket");
    return channel;
}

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

void IpcChannel::authenticate_as_server(std::string_view key) {
    const std::string server_nonce = random_bytes(IPC_NONCE_SIZE);
    write_all(std::string(IPC_GREETING) + server_nonce);

    std::string answer(IPC_NONCE_SIZE + IPC_MAC_SIZE, '\0');
    read_exact(answer.data(), answer.size());
    const std::string client_nonce = answer.substr(0, IPC_NONCE_SIZE);
    if (!same_bytes(answer.substr(IPC_NONCE_SIZE),
                    ipc_mac(key, std::string(CLIENT_LABEL) + server_nonce + client_nonce)))
        throw std::runtime_error("the peer does not hold the key");
    write_all(ipc_mac(key, std::string(SERVER_LABEL) + client_nonce + server_nonce));
}

void IpcChannel::send_frame(std::string_view body) {
    if (body.size() > 0xFFFFFFFFu) throw std::length_error("the message is too large to send");
    const auto size = static_cast<std::uint32_t>(body.size());
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                            static_cast<char>(size)};
    write_all(std::string(header, 4) + std::string(body));
}

std::string IpcChannel::receive_frame(std::size_t limit) {
    unsigned char header[4];
    read_exact(reinterpret_cast<char*>(header), 4);
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (size > limit)
        throw std::length_error("a message of " + std::to_string(size) + " bytes is over the limit of " +
                                std::to_string(limit));
    std::string body(size, '\0');
    read_exact(body.data(), size);
    return body;
}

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

IpcHelper::IpcHelper(std::string name_, IpcOptions options) : name(std::move(name_)), options_(std::move(options)) {
    // Only a listener needs the pipe; server() reports when it is missing.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

IpcHelper::~IpcHelper() {
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

fs::path IpcHelper::get_address() const {
    return DATA_DIR() / (name + ".socket");
}

std::string IpcHelper::key() const {
    return options_.key ? *options_.key : name;
}

void IpcHelper::stop() {
    const char byte = 1;
    if (wake_[1] < 0) return;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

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

bool IpcHelper::send(const Json& message) const {
    try {
        // A command line need not be UTF-8; JSON text must be.
        const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (body.size() > IPC_MESSAGE_LIMIT) throw std::length_error("the command line is too long to forward");
        IpcChannel channel = IpcChannel::connect(get_address(), options_.timeout);
        channel.authenticate_as_client(key());
        channel.send_frame(body);
        char ack = 0;
        channel.read_exact(&ack, 1);
        if (ack != IPC_ACK) throw std::runtime_error("the listener did not confirm the message");
        return true;
    } catch (const std::exception& error) {
        print_error("IPC client failed to connect.", error);
        return false;
    }
}

void IpcHelper::server(const std::function<bool(const Json&)>& consumer) {
    const fs::path address = get_address();
    {
        // Left by a run that ended without closing its listener.
        std::error_code ignored;
        fs::remove(address, ignored);
    }
    struct stat bound {};
    int listener = -1;
    try {
        if (wake_[0] < 0) throw std::runtime_error("no wake-up pipe for the listener");
        listener = open_listener(address, bound);
    } catch (const std::exception& error) {
        print_error("IPC server failed to connect.", error);
        return;
    }
    struct Close {
        int fd;
        fs::path path;
        struct stat bound;
        std::atomic<bool>& listening;
        ~Close() {
            listening = false;
            ::close(fd);
            // Only our own file: a later instance may have bound the name anew.
            struct stat now {};
            if (::stat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev && now.st_ino == bound.st_ino)
                ::unlink(path.c_str());
        }
    } close{listener, address, bound, listening_};
    listening_ = true;
    process(listener, consumer);
}

void IpcHelper::process(int listener, const std::function<bool(const Json&)>& consumer) {
    const unsigned own_uid = options_.peer_uid ? *options_.peer_uid : static_cast<unsigned>(::geteuid());
    while (!close_event.is_set()) {
        pollfd entries[2] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot wait for connections");
        }
        if (entries[1].revents != 0) return;

        Json message;
        try {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                const int error = errno;
                // Out of descriptors, say: give the system a moment rather than spin.
                pollfd wake{wake_[0], POLLIN, 0};
                ::poll(&wake, 1, 100);
                errno = error;
                throw_errno("cannot accept a connection");
            }
            IpcChannel channel(fd, options_.timeout);
            const unsigned peer = ipc_peer_uid(fd);
            if (peer != own_uid)
                throw std::runtime_error("the peer runs as user " + std::to_string(peer) + ", not as user " +
                                         std::to_string(own_uid));
            channel.authenticate_as_server(key());
            message = parse_json(channel.receive_frame(IPC_MESSAGE_LIMIT));
            try {
                channel.write_all(std::string_view(&IPC_ACK, 1));
            } catch (const std::exception&) {
                // The message is in; a client that left early loses only its confirmation.
            }
        } catch (const std::exception& error) {
            print_error("IPC server failed to receive.", error);
            continue;
        }
        if (!validate(message)) continue;
        if (!consumer(message)) return;
    }
}

bool send_args_to_running_instance(std::string_view instance_name, const std::vector<std::string>& args) {
    return IpcHelper(std::string(instance_name)).client(args);
}

IpcListener::IpcListener(std::string instance_name, ArgsCallback on_args, IpcOptions options)
    : helper_(std::move(instance_name), std::move(options)), on_args_(std::move(on_args)), thread_([this] { run(); }) {}

IpcListener::~IpcListener() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void IpcListener::run() {
    try {
        helper_.server([this](const Json& message) {
            std::vector<std::string> args;
            if (auto entry = message.find("args"); entry != message.end())
                args = entry->get<std::vector<std::string>>();
            on_args_(std::move(args));
            return true;
        });
    } catch (...) {
        print_trace();
    }
    finished_ = true;
}

}  // namespace zuno
