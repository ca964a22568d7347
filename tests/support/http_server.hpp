// A real HTTP server on 127.0.0.1 for tests, on an ephemeral port, running in
// the test process (cpp-httplib). It serves bytes or files with or without
// Content-Length, with or without Range support, with any status and content
// type, and can drop the connection or stall part-way, so downloads and
// catalog fetches meet the faults of real servers.
//
//   LoopbackServer server;
//   server.serve("/packages.json", Content::json(R"({"pack": {}})"));
//   server.serve("/packs/pack.zip", Content::file(archive));
//   fetch(server.url("/packages.json"));
//   EXPECT_EQ(server.count("GET", "/packages.json"), 1);
//
// A Content with an etag or last_modified answers conditional requests with
// 304; requests() shows the headers each request came with.
//
// Handlers run on the server's own threads; every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zuno::test {

namespace fs = std::filesystem;

// What one path answers. GET and HEAD are both answered (HEAD without body).
struct Content {
    // The body: these bytes, or, when file is set, that file read in pieces
    // (large files are never held in memory).
    std::string body;
    fs::path file;
    std::string content_type = "application/octet-stream";
    int status = 200;
    // False: no Content-Length; the body ends when the connection closes.
    bool content_length = true;
    // False: a Range header is ignored and the whole body sent with 200.
    bool ranges = true;
    // Close the connection after this many body bytes of a GET.
    std::size_t drop_after = std::numeric_limits<std::size_t>::max();
    // Stop sending (without closing) after this many body bytes, until the
    // server stops; for time-out tests.
    std::size_t stall_after = std::numeric_limits<std::size_t>::max();
    // Size of each write, and a pause before each (answering slowly).
    std::size_t piece = 65536;
    std::chrono::milliseconds pause{0};
    // Set: the Content-Length that HEAD announces instead of the body's size,
    // as when the file is replaced between a HEAD and the GET.
    std::optional<std::size_t> head_length;
    // Extra response headers (for example Location with status 302).
    std::vector<std::pair<std::string, std::string>> headers;
    // Validators sent with the answer (when not empty). A GET or HEAD whose
    // If-None-Match names etag (or "*"), or that has no If-None-Match and
    // whose If-Modified-Since is not before last_modified, is answered 304
    // without body, as real servers do.
    std::string etag;
    std::string last_modified;

    static Content bytes(std::string body, std::string content_type = "application/octet-stream");
    static Content json(std::string body, std::string content_type = "application/json");
    static Content from_file(fs::path file, std::string content_type = "application/octet-stream");
    static Content error(int status);
    static Content redirect(const std::string& location, int status = 302);
};

// The validators a server may give with a document, for tables of cases:
// the first version's, and those of the version after a change.
struct ValidatorKind {
    const char* name;
    std::string etag;
    std::string last_modified;
    std::string changed_etag;
    std::string changed_last_modified;

    // content with the validators of the first version, or of the changed one.
    Content on(Content content, bool changed = false) const;
};

// ETag only, Last-Modified only, both.
const std::vector<ValidatorKind>& validator_kinds();

// One request as the server saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header, empty when none
    std::vector<std::pair<std::string, std::string>> headers;

    // First header of that name (case-insensitive), or empty text.
    std::string header(const std::string& name) const;
};

class LoopbackServer {
public:
    // Starts listening on 127.0.0.1; throws std::runtime_error on failure.
    LoopbackServer();
    // Releases stalled answers and stops the server.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/") const;

    // Answers path with content from now on (replacing an earlier answer).
    void serve(const std::string& path, Content content);
    // A server in trouble that recovers: the GET requests of path are
    // answered by faults in turn, then by content from then on; HEAD by
    // content throughout.
    void serve_after_faults(const std::string& path, std::vector<Content> faults, Content content);
    // Answers path with 404 from now on.
    void remove(const std::string& path);
    // A handler of one's own, for anything the Content cannot express.
    void handle(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler);

    // Every request received so far, in order.
    std::vector<SeenRequest> requests() const;
    // Requests of a method for a path.
    int count(const std::string& method, const std::string& path) const;
    // Body bytes sent so far, in every answer.
    std::size_t body_bytes() const;
    // Forgets the requests and the body bytes.
    void clear_requests();

private:
    void answer(const httplib::Request& request, httplib::Response& response);
    bool wait_stopping(std::chrono::milliseconds time);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<const Content>> contents_;
    std::map<std::string, std::vector<std::shared_ptr<const Content>>> faults_;
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> handlers_;
    std::vector<SeenRequest> requests_;
    std::size_t body_bytes_ = 0;
};

// Holds requests inside a handler until the test lets them go, so the test
// can act while a fetch is under way:
//
//   RequestGate gate;
//   server.handle("/r1.json", [hold = gate.hold()](const auto&, auto& response) {
//       hold();
//       response.set_content("{}", "application/json");
//   });
//   ... start the fetch; ASSERT_TRUE(gate.wait_reached()); act; gate.release();
//
// Destroying the gate lets held requests go as well, so a failed assertion
// never leaves the server stuck.
class RequestGate {
public:
    RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // For a handler, on the server's threads: the first call marks the gate
    // reached; every call waits until release.
    std::function<void()> hold() const;
    // Waits (bounded) until a request has reached the gate.
    bool wait_reached(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    void release();

private:
    struct Reached;
    std::shared_ptr<Reached> reached_;
    std::future<void> reached_future_;
    std::promise<void> release_;
    std::shared_future<void> released_;
};

// A listener on 127.0.0.1 that accepts every connection and closes it at
// once without a byte: the peer sees the connection reset or an empty reply.
class ClosingListener {
public:
    ClosingListener();
    ~ClosingListener();
    ClosingListener(const ClosingListener&) = delete;
    ClosingListener& operator=(const ClosingListener&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A listener on 127.0.0.1 whose queue is kept full and which never accepts:
// a new connection is neither accepted nor refused, so connecting times out.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A listener on 127.0.0.1 that answers each request with the given bytes,
// piece by piece with a pause before each: a server that trickles its head
// (or anything else cpp-httplib cannot send). Stops sending when destroyed.
class TricklingListener {
public:
    TricklingListener(std::string answer, std::size_t piece, std::chrono::milliseconds pause);
    ~TricklingListener();
    TricklingListener(const TricklingListener&) = delete;
    TricklingListener& operator=(const TricklingListener&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    void serve_client(int client);

    std::string answer_;
    std::size_t piece_;
    std::chrono::milliseconds pause_;
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::thread thread_;
};

// A 127.0.0.1 port on which nothing listens (connections are refused).
int unused_port();

}  // namespace zuno::test
