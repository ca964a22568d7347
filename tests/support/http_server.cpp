/*
 * Provides HTTP test servers on the loopback interface. LoopbackServer wraps the cpp-httplib
 * server and registers Content, queued faults or handler functions per path under one mutex. A
 * pre-routing hook records each request and settles range requests before routing. answer then
 * streams the body through write_piece, which can pause, stall or drop the connection.
 * ClosingListener, FullListener and TricklingListener are raw sockets that reset each connection,
 * never accept, or send a fixed answer slowly. RequestGate lets handlers block until the test
 * releases them.
 */
#include "support/http_server.hpp"

#include "support/temp_home.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zuno::test {

namespace {

std::string base_url(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// Reads body bytes at an offset from memory or from the file.
class BodySource {
public:
    // A file body is opened once, and its size is found by seeking to the end. A file that cannot
    // be opened throws.
    explicit BodySource(const Content& content) : content_(content) {
        if (!content.file.empty()) {
            file_.open(content.file, std::ios::binary);
            if (!file_) throw std::runtime_error("cannot open " + content.file.string());
            file_.seekg(0, std::ios::end);
            size_ = static_cast<std::size_t>(file_.tellg());
        } else {
            size_ = content.body.size();
        }
    }
    std::size_t size() const { return size_; }
    // Up to length bytes at offset, valid until the next read. The buffer is
    // kept: a fresh one per piece costs page faults that dwarf the copy.
    std::string_view read(std::size_t offset, std::size_t length) {
        // Clips the length to what remains. For a size of 10, offset 8 and length 5 give 2 bytes,
        // and an offset past the end gives 0.
        length = std::min(length, size_ - std::min(offset, size_));
        // A memory body is returned as a view into content_, with no copy.
        if (content_.file.empty()) return std::string_view(content_.body).substr(offset, length);
        if (buffer_.size() < length) buffer_.resize(length);
        // Clearing eof left by an earlier short read lets the seek and the read work again.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(buffer_.data(), static_cast<std::streamsize>(length));
        // gcount is the number of bytes actually read, which may be fewer than length.
        return std::string_view(buffer_.data(), static_cast<std::size_t>(file_.gcount()));
    }

private:
    // A reference, so the Content must outlive the source. answer keeps it alive by capturing its
    // shared_ptr alongside the source.
    const Content& content_;
    std::ifstream file_;
    std::size_t size_ = 0;
    std::vector<char> buffer_;
};

// Binding to port 0 lets the system choose a free loopback port, which getsockname then reports
// through port.
int bound_socket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Case-insensitive equality, used for header names.
bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(const std::string& text) {
    // Trims only spaces and tabs; all-blank text gives empty text.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in seconds, or nothing.
std::optional<std::time_t> http_date(const std::string& text) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // strptime must consume the whole text, so anything after "GMT" rejects the date.
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the parts as UTC.
    return ::timegm(&parts);
}

// Whether a request's validators say the client holds content's version.
bool holds_current(const httplib::Request& request, const Content& content) {
    // If-None-Match takes precedence: when it is present, If-Modified-Since is never consulted.
    if (request.has_header("If-None-Match")) {
        // With no stored ETag, no If-None-Match can match, so the full body is sent.
        if (content.etag.empty()) return false;
        // Weak comparison: W/ does not matter here.
        auto opaque = [](std::string tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; };
        std::stringstream list(request.get_header_value("If-None-Match"));
        for (std::string tag; std::getline(list, tag, ',');) {
            tag = trimmed(tag);
            // W/"5-1a" in the request matches a stored "5-1a" or W/"5-1a". "*" matches any stored
            // ETag.
            if (tag == "*" || opaque(tag) == opaque(content.etag)) return true;
        }
        return false;
    }
    if (!request.has_header("If-Modified-Since") || content.last_modified.empty()) return false;
    const auto since = http_date(request.get_header_value("If-Modified-Since"));
    const auto modified = http_date(content.last_modified);
    // The client's copy counts as current when the stored date is at or before its date. An
    // unparsable date on either side sends the body.
    return since && modified && *modified <= *since;
}

}  // namespace

// Returns the first header whose name matches case-insensitively, or empty text.
std::string SeenRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (iequal(key, name)) return value;
    return {};
}

// Each hold() callback shares this block, so the block outlives the gate. first lets only one
// caller fulfil the promise, since a second set_value would throw.
struct RequestGate::Reached {
    std::atomic<bool> first{true};
    std::promise<void> promise;
};

// released_ is a shared_future so that every held callback can wait on the same release.
RequestGate::RequestGate()
    : reached_(std::make_shared<Reached>()),
      reached_future_(reached_->promise.get_future()),
      released_(release_.get_future().share()) {}

std::function<void()> RequestGate::hold() const {
    return [reached = reached_, released = released_] {
        if (reached->first.exchange(false)) reached->promise.set_value();
        // Every call blocks here, not only the first, until release().
        released.wait();
    };
}

// true once any hold() callback has started before the deadline.
bool RequestGate::wait_reached(std::chrono::milliseconds deadline) {
    return reached_future_.wait_for(deadline) == std::future_status::ready;
}

void RequestGate::release() {
    // A promise can be fulfilled only once, so release may be called only once per gate.
    release_.set_value();
}

Content Content::bytes(std::string body, std::string content_type) {
    Content content;
    content.body = std::move(body);
    content.content_type = std::move(content_type);
    return content;
}

// Builds the same Content as bytes; only the content type passed in differs.
Content Content::json(std::string body, std::string content_type) {
    return bytes(std::move(body), std::move(content_type));
}

// The file is opened only when a request is answered, so it must exist by then.
Content Content::from_file(fs::path file, std::string content_type) {
    Content content;
    content.file = std::move(file);
    content.content_type = std::move(content_type);
    return content;
}

// The body reads like "error 503", with the status set to match.
Content Content::error(int status) {
    Content content = bytes("error " + std::to_string(status), "text/plain");
    content.status = status;
    return content;
}

// Empty body with a Location header. answer sends such non-200 content as is.
Content Content::redirect(const std::string& location, int status) {
    Content content = bytes("", "text/plain");
    content.status = status;
    content.headers.emplace_back("Location", location);
    return content;
}

// Picks the first or the changed validator pair. A test can serve one version and then the next
// under the same kind.
Content ValidatorKind::on(Content content, bool changed) const {
    content.etag = changed ? changed_etag : etag;
    content.last_modified = changed ? changed_last_modified : last_modified;
    return content;
}

const std::vector<ValidatorKind>& validator_kinds() {
    // Fields in order are name, ETag, Last-Modified, changed ETag and changed Last-Modified. Empty
    // text means that header is not sent.
    static const std::vector<ValidatorKind> kinds = {
        {"ETag only", "\"v1\"", "", "\"v2\"", ""},
        {"Last-Modified only", "", "Mon, 02 Mar 2026 10:00:00 GMT", "", "Tue, 03 Mar 2026 09:30:00 GMT"},
        {"both", "W/\"5-1a\"", "Mon, 02 Mar 2026 10:00:00 GMT", "W/\"6-2b\"", "Tue, 03 Mar 2026 09:30:00 GMT"},
    };
    return kinds;
}

namespace {

// The library listens with a queue of five: a client that opens a few more
// connections at once (the catalog fetches its repositories together) would
// see some of them wait a whole second for the handshake to be repeated.
// Listening again on the same socket takes the system's largest queue.
void raise_backlog(int port) {
    // Scans descriptors 0 to 1023 for a listening IPv4 socket on this port. If none is found,
    // nothing changes.
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        // SO_ACCEPTCONN tells listening sockets apart from connections and other descriptors.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port)
            continue;
        ::listen(fd, SOMAXCONN);
        return;
    }
}

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        std::shared_ptr<const Content> content;
        {
            std::lock_guard guard(mutex_);
            // Every request is recorded before routing, including those later answered 416, 404 or
            // by a handler.
            requests_.push_back({request.method,
                                 request.path,
                                 request.get_header_value("Range"),
                                 {request.headers.begin(), request.headers.end()}});
            auto it = contents_.find(request.path);
            if (it != contents_.end()) content = it->second;
            auto fault = faults_.find(request.path);
            // The fault is only peeked here; answer pops it, so the pre-routing check and answer
            // see the same fault.
            if (request.method == "GET" && fault != faults_.end() && !fault->second.empty())
                content = fault->second.front();
        }
        // The library answers ranges by itself; a server that ignores them
        // must not see any.
        if (content && !content->ranges) const_cast<httplib::Request&>(request).ranges.clear();
        // A range that starts at or past the end is unsatisfiable, as real
        // servers answer it (the library would send an empty 206).
        if (content && content->ranges && content->status == 200 && !request.ranges.empty()) {
            const std::size_t size = content->file.empty() ? content->body.size() : fs::file_size(content->file);
            const auto start = request.ranges.front().first;
            if (start >= 0 && static_cast<std::size_t>(start) >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                response.set_content("range not satisfiable", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Unhandled lets routing continue to the Get or Post route, which calls answer.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One request per connection: a client's idle keep-alive connection
    // would otherwise hold up stop() for the library's keep-alive time.
    server_->set_keep_alive_max_count(1);
    auto route = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
    server_->Get(".*", route);
    server_->Post(".*", route);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback server could not bind");
    // Must follow binding, which creates the listening socket that raise_backlog looks for.
    raise_backlog(port_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the loop runs, and the join would then hang.
    if (!wait_until([this] { return server_->is_running(); }, std::chrono::seconds(20))) {
        server_->stop();
        thread_.detach();
        (void)server_.release();  // the detached loop may still use it
        throw std::runtime_error("the loopback server did not start");
    }
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard guard(mutex_);
        // Setting stopping_ first wakes write_piece calls waiting in wait_stopping, so their
        // connections end and the join below returns.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return base_url(port_) + path;
}

void LoopbackServer::serve(const std::string& path, Content content) {
    std::lock_guard guard(mutex_);
    // Replacing a path's content also drops any handler and queued faults for it.
    handlers_.erase(path);
    faults_.erase(path);
    contents_[path] = std::make_shared<const Content>(std::move(content));
}

// Each GET takes the next fault in order; once the queue is empty, content is served. With two
// faults, the third GET gets content. Other methods get content at once.
void LoopbackServer::serve_after_faults(const std::string& path, std::vector<Content> faults, Content content) {
    std::lock_guard guard(mutex_);
    handlers_.erase(path);
    contents_[path] = std::make_shared<const Content>(std::move(content));
    auto& queue = faults_[path];
    queue.clear();
    for (auto& fault : faults) queue.push_back(std::make_shared<const Content>(std::move(fault)));
}

// Queued faults are kept and are still served to later GETs.
void LoopbackServer::remove(const std::string& path) {
    std::lock_guard guard(mutex_);
    contents_.erase(path);
    handlers_.erase(path);
}

// In answer a handler takes precedence over any content or fault for the path.
void LoopbackServer::handle(const std::string& path,
                            std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard guard(mutex_);
    contents_.erase(path);
    handlers_[path] = std::move(handler);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
    std::lock_guard guard(mutex_);
    // Returns a copy, so callers can read it while requests keep arriving.
    return requests_;
}

int LoopbackServer::count(const std::string& method, const std::string& path) const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const SeenRequest& seen) {
        return seen.method == method && seen.path == path;
    }));
}

// Body bytes sent across all responses since the last clear, excluding HEAD bodies.
std::size_t LoopbackServer::body_bytes() const {
    std::lock_guard guard(mutex_);
    return body_bytes_;
}

void LoopbackServer::clear_requests() {
    std::lock_guard guard(mutex_);
    requests_.clear();
    body_bytes_ = 0;
}

bool LoopbackServer::wait_stopping(std::chrono::milliseconds time) {
    std::unique_lock guard(mutex_);
    // true as soon as the destructor begins, false after time; pauses and stalls use it so they
    // never outlive the server.
    return stopping_cv_.wait_for(guard, time, [this] { return stopping_; });
}

void LoopbackServer::answer(const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<const Content> content;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    {
        std::lock_guard guard(mutex_);
        if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
        if (auto it = contents_.find(request.path); it != contents_.end()) content = it->second;
        // Pops the fault: each queued fault answers exactly one GET.
        if (auto it = faults_.find(request.path);
            request.method == "GET" && it != faults_.end() && !it->second.empty()) {
            content = it->second.front();
            it->second.erase(it->second.begin());
        }
    }
    // Bodies set whole; those sent in pieces are counted as they go.
    auto count_whole = [&] {
        // HEAD answers carry no body, so nothing is counted.
        if (request.method == "HEAD") return;
        std::lock_guard guard(mutex_);
        body_bytes_ += response.body.size();
    };
    if (handler) {
        // The handler runs outside the lock, so it may block, for example on a RequestGate,
        // without stalling other requests.
        handler(request, response);
        count_whole();
        return;
    }
    if (!content) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        count_whole();
        return;
    }
    for (const auto& [name, value] : content->headers) response.set_header(name, value);
    // A non-200 answer gets its body whole, with no validators, ranges or pacing.
    if (content->status != 200) {
        response.status = content->status;
        response.set_content(content->body, content->content_type);
        count_whole();
        return;
    }
    if (!content->etag.empty()) response.set_header("ETag", content->etag);
    if (!content->last_modified.empty()) response.set_header("Last-Modified", content->last_modified);
    if (holds_current(request, *content)) {
        // A 304 carries no body and is not counted.
        response.status = 304;
        return;
    }
    // The status stays unset: the library answers 200, or 206 for a range.

    auto source = std::make_shared<BodySource>(*content);
    // Bytes sent so far for this one response, shared by every call of the provider.
    auto sent = std::make_shared<std::size_t>(0);
    // Writes one piece at offset; false ends the answer and closes the
    // connection.
    auto write_piece = [this, content, source, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Waits before each piece; if the server begins stopping, the connection is closed.
        if (content->pause.count() > 0 && wait_stopping(content->pause)) return false;
        // Once drop_after bytes have gone out, the answer is cut short.
        if (*sent >= content->drop_after) return false;
        if (*sent >= content->stall_after) {
            // Once stall_after bytes have gone out, no more data goes out until the server stops,
            // then the connection closes.
            wait_stopping(std::chrono::hours(1));
            return false;
        }
        // With piece 1000 and drop_after 2500, pieces of 1000, 1000 and 500 go out, then the next
        // call closes the connection.
        std::size_t limit =
            std::min({length, content->piece, content->drop_after - *sent, content->stall_after - *sent});
        const std::string_view piece = source->read(offset, limit);
        // An empty read, such as a file that shrank, ends the answer.
        if (piece.empty()) return false;
        *sent += piece.size();
        if (!sink.write(piece.data(), piece.size())) return false;
        std::lock_guard guard(mutex_);
        body_bytes_ += piece.size();
        return true;
    };

    // HEAD with head_length advertises that length; the provider is never asked for data.
    if (request.method == "HEAD" && content->head_length) {
        response.set_content_provider(*content->head_length, content->content_type,
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (content->content_length) {
        // A known length sends Content-Length, and the library turns ranges into offsets and
        // lengths.
        response.set_content_provider(source->size(), content->content_type,
                                      [write_piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          return write_piece(offset, length, sink);
                                      });
    } else {
        // No length means a chunked answer. The provider is asked with a running offset until
        // sink.done() at the end of the body.
        response.set_content_provider(content->content_type,
                                      [write_piece, source](std::size_t offset, httplib::DataSink& sink) {
                                          if (offset >= source->size()) {
                                              sink.done();
                                              return true;
                                          }
                                          return write_piece(offset, source->size() - offset, sink);
                                      });
    }
}

ClosingListener::ClosingListener() {
    // Each connection is accepted and closed at once.
    fd_ = bound_socket(port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("listen failed");
    }
    // The thread copies fd, so it does not read the object while the destructor runs.
    thread_ = std::thread([fd = fd_] {
        for (;;) {
            // After the destructor's shutdown, accept fails with an error other than EINTR, which
            // ends the loop.
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Linger zero: the close resets the connection.
            linger option{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &option, sizeof option);
            ::close(client);
        }
    });
}

ClosingListener::~ClosingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    // shutdown comes first so the blocked accept returns and the join can finish.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

std::string ClosingListener::url(const std::string& path) const {
    return base_url(port_) + path;
}

FullListener::FullListener() {
    fd_ = bound_socket(port_);
    // A backlog of 0 lets the queue fill with very few connections.
    if (::listen(fd_, 0) != 0) {
        ::close(fd_);
        throw std::runtime_error("listen failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // These connections fill the queue; later ones get no answer at all.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so connect returns at once even when the queue does not admit the filler.
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0) continue;
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
}

FullListener::~FullListener() {
    // Closing the fillers and the socket frees the port.
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
}

std::string FullListener::url(const std::string& path) const {
    return base_url(port_) + path;
}

TricklingListener::TricklingListener(std::string answer, std::size_t piece, std::chrono::milliseconds pause)
    : answer_(std::move(answer)), piece_(std::max<std::size_t>(1, piece)), pause_(pause) {
    fd_ = bound_socket(port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("listen failed");
    }
    // Clients are served one at a time: a second connection waits until the first has its whole
    // answer.
    thread_ = std::thread([this] {
        for (;;) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            serve_client(client);
            ::close(client);
        }
    });
}

void TricklingListener::serve_client(int client) {
    // Read the request head first, so the client is not reset mid-request.
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head; a closed or failed connection ends the
    // client.
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t offset = 0; offset < answer_.size(); offset += piece_) {
        {
            std::unique_lock guard(mutex_);
            // Waits pause before every piece, including the first, and returns at once when
            // stopping.
            if (stopping_cv_.wait_for(guard, pause_, [this] { return stopping_; })) return;
        }
        const std::size_t length = std::min(piece_, answer_.size() - offset);
        // MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE. A short send ends this
        // client.
        if (::send(client, answer_.data() + offset, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return;
    }
}

TricklingListener::~TricklingListener() {
    {
        std::lock_guard guard(mutex_);
        // stopping_ is set before shutdown so a serve_client paused in its wait returns, and the
        // join below can finish.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

std::string TricklingListener::url(const std::string& path) const {
    return base_url(port_) + path;
}

int unused_port() {
    // The port stays bound but never listens, for the rest of the process:
    // connections are refused, and no other test process can take the port
    // meanwhile and answer (or stall) in its place.
    static std::mutex mutex;
    // Holding every descriptor for the rest of the process keeps each returned port bound but
    // never listening.
    static std::vector<int> held;
    int port = 0;
    int fd = bound_socket(port);
    std::lock_guard guard(mutex);
    held.push_back(fd);
    return port;
}

}  // namespace zuno::test
