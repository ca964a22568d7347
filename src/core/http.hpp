// The one HTTP session of the process, on libcurl.
//
// Every request follows redirects (http and https only, redirects included),
// verifies TLS peers, and gives up after 15 s without a connection or 15 s
// without a byte while reading. Streamed bodies (downloads) have no limit on
// their size or total time, so large archives are never cut short, but must
// keep a minimum rate (MinimumRate); documents
// (head(), get(), get_json()) are bounded in size and total time, so a server
// that sends endlessly or trickles cannot hold a caller. A status of 400 or
// more is a failure.
//
// Each request may carry its job's cancel token: once it is set, the request
// ends within a second as aborted ("The launcher is closing."), however
// silent or slow the server. A request that starts with its token set
// already (work done on the way out) is let through.
//
// The session shares connections, DNS answers and TLS sessions between
// requests and is safe to use from several threads at once.
#pragma once

#include "core/common.hpp"
#include "core/memory_budget.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuno::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Largest body get() and get_json() accept: far above any real index.
inline constexpr std::int64_t DOCUMENT_SIZE_LIMIT = 16 * 1024 * 1024;
// Longest a whole head() or get() may take, connecting included.
inline constexpr std::chrono::milliseconds DOCUMENT_DEADLINE{30000};

// Most requests the catalog build and the event refresh run at once. They
// fetch small documents, each waiting on a thread that costs little while it
// waits; this many lets a large setup's repositories (or a portal's event
// pages) come in one round, and still bounds a list of hundreds.
inline constexpr std::size_t MAX_TRANSFERS = 64;

// The head of the final response (after redirects).
struct Response {
    long status = 0;
    // Address of the final response.
    std::string url;
    // Its headers, names as sent, in order.
    Headers headers;
    // Content-Length as sent; -1 when absent or not a whole number.
    std::int64_t content_length = -1;
    // Content-Type as sent; empty when absent.
    std::string content_type;
    // The body, for get(); empty for head() and stream().
    std::string body;

    // First header of that name (case-insensitive), or empty text.
    std::string header(std::string_view name) const;
};

// A failed request. what() is a one-line reason fit for the log.
class Error : public std::runtime_error {
public:
    enum class Kind {
        connection,  // no connection made: refused, reset before any answer,
                     // name or proxy not resolved, TLS failure, connect time-out
        status,      // an answer with status >= 400
        transfer,    // anything else: read time-out, broken body, bad address,
                     // a protocol other than http/https, a disk error...
        aborted,     // a callback asked to stop
    };

    Error(Kind kind, const std::string& message, long status = 0, bool transient = false,
          std::optional<std::chrono::seconds> retry_after = std::nullopt);
    Kind kind() const { return kind_; }
    // The response status, 0 when no response arrived.
    long status() const { return status_; }
    bool is_connection_failure() const { return kind_ == Kind::connection; }
    // The same request may well succeed a little later: a connection refused,
    // reset or timed out, a read that fell silent or broke off, or a status
    // of 408, 429 or 5xx. Not: other statuses, bad addresses, certificates
    // that fail, bodies over the limit, stops.
    bool transient() const { return transient_; }
    // The wait the server asked for (Retry-After, in seconds or as a date),
    // when it sent one with a transient status.
    std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

private:
    Kind kind_;
    long status_;
    bool transient_;
    std::optional<std::chrono::seconds> retry_after_;
};

// Longest wait a Retry-After reads as: a server asking for more (a date in
// the year 9999, a number of any length) asks for this.
inline constexpr std::chrono::seconds RETRY_AFTER_CAP = std::chrono::hours(24);

// The wait a Retry-After value asks for at now, at most RETRY_AFTER_CAP:
// delay seconds, or an HTTP date (a past date, before 1970 too, asks for
// none); nothing when it is neither. Any thread.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// The least a streamed transfer (a download) must keep up once connected:
// fewer than bytes_per_second on average over the last `window` ends it
// as a transient failure, so a trickling server cannot hold a download
// for ever. 0 bytes a second: no floor.
struct MinimumRate {
    std::uint64_t bytes_per_second = 1024;
    std::chrono::milliseconds window{30000};
};

// Watches a transfer's byte count against a minimum rate.
class RateFloor {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateFloor(MinimumRate rate) : rate_(rate) {}
    // Records the bytes received so far at now (first call: the start);
    // true when fewer than the rate asks came over the last window.
    bool too_slow(Clock::time_point now, std::uint64_t bytes);

private:
    MinimumRate rate_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// Called once with the head of the final response, before any body byte;
// return false to stop the request (it then throws Error of kind aborted).
using HeadHandler = std::function<bool(const Response&)>;
// Called for each piece of the body as it arrives; return false to stop.
using DataHandler = std::function<bool(std::string_view data)>;

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // HEAD request, within the document deadline. Throws Error. Any thread.
    Response head(const std::string& url, const Headers& headers = {}, const CancelToken& cancel = {});

    // GET request with the whole body in Response::body. Meant for documents;
    // downloads use stream(). A body over the size limit (by Content-Length or
    // by the bytes that came) is not read further, and a request over the
    // deadline is ended: both throw Error of kind transfer. With a lease, the
    // room the body takes is counted on it before it is taken, and a refusal
    // of the lease (DocumentTooLarge) ends the request and is rethrown; the
    // lease then still counts the body's room. Throws Error. Any thread.
    Response get(const std::string& url, const Headers& headers = {}, MemoryBudget::Lease* lease = nullptr,
                 const CancelToken& cancel = {});

    // get() and parse the body as JSON (nlohmann::ordered_json). Throws Error,
    // or nlohmann::json::exception when the body is not JSON. Any thread.
    nlohmann::ordered_json get_json(const std::string& url, const Headers& headers = {},
                                    const CancelToken& cancel = {});

    // Streaming GET: on_head, then on_data for every piece of the body, all on
    // the calling thread. Falling under the minimum rate throws a transient
    // Error of kind transfer. An exception thrown by a handler stops the request
    // and is rethrown from here. Returns the final head. Throws Error. Any
    // thread.
    Response stream(const std::string& url, const Headers& headers, const HeadHandler& on_head,
                    const DataHandler& on_data, const CancelToken& cancel = {});

    // Time-outs of later requests: connecting, and the longest time without a
    // byte while reading (whole seconds, at least 1). Both 15 s by default;
    // tests shorten them. Any thread.
    void set_timeouts(std::chrono::seconds connect, std::chrono::seconds idle);

    // The minimum rate of later stream() calls; MinimumRate{} by default.
    // Any thread.
    void set_minimum_rate(MinimumRate rate);

    // Size limit and deadline of later head(), get() and get_json() calls;
    // DOCUMENT_SIZE_LIMIT and DOCUMENT_DEADLINE by default. Any thread.
    void set_document_limits(std::int64_t max_bytes, std::chrono::milliseconds deadline);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The process's session, made on first use. Any thread.
Session& session();

}  // namespace zuno::http
