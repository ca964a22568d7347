/*
 * Performs HTTP requests through libcurl for one shared Session: head and get keep the answer as a
 * bounded document, get_json parses it, and stream hands each chunk to caller handlers. Every
 * request builds a Transfer whose fields curl's header, body, prereq and progress callbacks update
 * as the exchange goes on. perform then turns those flags and curl's result code into a Response
 * or an Error carrying a kind, a status, a transient flag and an optional Retry-After delay.
 * Session::Impl holds a curl share handle (DNS cache, TLS sessions, connections) and atomic limits
 * that setters may change while requests run; each request reads them once at its start.
 */
#include "core/http.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"

#include <curl/curl.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>

namespace zuno::http {

namespace {

// Compares header names without regard to ASCII case; the size test comes first, so std::equal
// never reads past b, and the unsigned char casts keep tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Narrows the view without copying; an all-blank line becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The default token, so on_progress can always dereference cancel; perform points the Transfer at
// the caller's token instead.
const CancelToken never_cancelled;

// One request's state, reached from curl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    Response head;
    std::string reason;  // text after the status code in the status line
    // Set by each hop's status line and cleared when a redirect is followed; is_connection_code
    // uses it to tell a reset before any answer from one during it.
    bool got_status = false;
    // Set by on_prereq; the idle and rate checks start only from here, and the deadline error's
    // kind depends on it.
    bool connected = false;
    bool redirecting = false;  // the response being read is a 3xx
    // Lets fill_head and the head handler run once, at the first body chunk or, for a bodiless
    // answer, after curl_easy_perform.
    bool head_delivered = false;
    bool stopped = false;
    bool idle_timeout = false;
    bool closing = false;  // the job was cancelled during the transfer
    const CancelToken* cancel = &never_cancelled;
    // A request made once its job is cancelled already, where the token lets
    // it (the self-update that installs on the way out), is let through.
    bool started_closing = false;
    // Exceptions caught in on_body, since none may unwind through curl's C code; perform rethrows
    // it before judging any other outcome.
    std::exception_ptr error;
    // The read time-out: the longest wait for a byte once connected.
    std::chrono::seconds idle_limit{15};
    std::chrono::steady_clock::time_point last_activity{};
    // Starts at -1, so the first progress call, even with zero bytes, counts as activity and
    // resets the idle clock.
    curl_off_t last_down = -1;
    curl_off_t last_up = -1;
    const HeadHandler* on_head = nullptr;
    const DataHandler* on_data = nullptr;
    std::string* body = nullptr;
    // Documents only: the largest body kept (-1: no limit) and the moment the
    // whole request must have ended by.
    std::int64_t body_limit = -1;
    bool too_large = false;
    // Documents read within a memory budget: the body's room is counted on
    // it before it is taken.
    MemoryBudget::Lease* lease = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool deadline_passed = false;
    // Streams only: the rate a transfer must keep up once connected.
    std::optional<RateFloor> floor;
    // Kept only to word the too-slow message; the checking happens in floor.
    MinimumRate minimum_rate;
    bool too_slow = false;

    // Reads the status and final URL from curl and takes Content-Length only when the trimmed text
    // is a whole decimal number: " 2048 " gives 2048, while "12abc" or a missing header leaves -1.
    void fill_head() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        head.url = url ? url : "";
        head.content_type = head.header("Content-Type");
        head.content_length = -1;
        std::string length(trim(head.header("Content-Length")));
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (!length.empty() && ec == std::errc() && end == length.data() + length.size()) head.content_length = value;
    }

    // Hands the head to its handler once; false stops the transfer.
    bool deliver_head() {
        if (head_delivered) return true;
        head_delivered = true;
        fill_head();
        // A 4xx or 5xx head never reaches the handler; false makes on_body abort, and perform's
        // status check, which runs before the other checks, reports it.
        if (head.status >= 400) return false;  // reported as a status error afterwards
        if (on_head && *on_head && !(*on_head)(head)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// curl calls this once per header line, including each redirect hop's status line and the blank
// line that ends each block; returning any other count than length would abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    // For "HTTP/1.1 302 Found\r\n" the first blank is at 8, the '3' after it marks a redirect, and
    // the reason after the second blank trims to "Found"; "HTTP/2 200" has no second blank and
    // leaves the reason empty.
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (redirect hop or final): forget the previous one.
        t->head.headers.clear();
        t->got_status = true;
        t->reason.clear();
        size_t first = line.find(' ');
        if (first != std::string_view::npos) {
            t->redirecting = line.substr(first + 1, 1) == "3";
            size_t second = line.find(' ', first + 1);
            if (second != std::string_view::npos) t->reason = std::string(trim(line.substr(second + 1)));
        }
        return length;
    }
    if (trim(line).empty() && t->redirecting && !t->head.header("Location").empty()) {
        // curl follows this redirect: the next hop has yet to connect and
        // answer, so its failures are judged afresh.
        t->connected = false;
        t->got_status = false;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    return length;
}

// Grows the body's room for length more bytes, counted on the lease first:
// all at once when the size was announced, else by doubling, never beyond
// the document limit.
void make_room(Transfer& t, std::size_t length) {
    std::string& body = *t.body;
    const std::size_t needed = body.size() + length;
    // No growth is needed, yet the lease is still consulted for every chunk, so a refusal that
    // came after the last growth is acted on now.
    if (needed <= body.capacity()) {
        // Refused meanwhile to make way for others: stop here.
        t.lease->check();
        return;
    }
    // Example: capacity 16384, size 16000, 1000 new bytes: needed 17000, doubling gives 32768; an
    // announced length of 100000 makes it 100000, and a limit of 50000 brings it back to 50000.
    std::size_t room = std::max(needed, body.capacity() * 2);
    if (t.head.content_length > 0) room = std::max(needed, static_cast<std::size_t>(t.head.content_length));
    if (t.body_limit >= 0) room = std::min(room, std::max(needed, static_cast<std::size_t>(t.body_limit)));
    // The lease is charged before reserve allocates; an exception from either reaches on_body's
    // catch and leaves perform through t.error.
    t.lease->grow(room - body.capacity());
    body.reserve(room);
}

// curl's write callback; returning 0 makes curl end with a write error, which perform explains
// from the flags set here instead.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        if (!t->deliver_head()) return 0;
        // Both the announced length and the bytes so far are checked: with a limit of 1000, an
        // announced 5000 stops on the first chunk unstored, and unannounced chunks of 600 then 500
        // stop on the second.
        if (t->body_limit >= 0 &&
            (t->head.content_length > t->body_limit ||
             static_cast<std::int64_t>(t->body ? t->body->size() + length : length) > t->body_limit)) {
            // Stop here rather than buffer whatever the server cares to send.
            t->too_large = true;
            return 0;
        }
        // Streams have no body; a document without a lease appends without being counted on any
        // budget.
        if (t->body) {
            if (t->lease) make_room(*t, length);
            t->body->append(data, length);
        }
        if (t->on_data && *t->on_data && !(*t->on_data)(std::string_view(data, length))) {
            t->stopped = true;
            return 0;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return length;
}

// curl calls this once a connection is ready, just before each hop's request is sent; it starts
// the idle clock from that moment.
int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// Ends a connected transfer that has seen no byte for the idle limit; the
// low-speed check alone averages over several seconds and fires late.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    // A closing launcher waits for the transfers under way: a slow or silent
    // server must not hold it up (curl calls this at least once a second).
    if (!t->started_closing && t->cancel->is_set()) {
        t->closing = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // The deadline runs from before the connection, so a server that never answers is cut off too;
    // any nonzero return aborts the transfer, and perform reports the flag set here.
    if (t->deadline && now >= *t->deadline) {
        t->deadline_passed = true;
        return 1;
    }
    // Before connecting only the deadline and curl's connect time-out apply.
    if (!t->connected) return 0;
    if (t->floor && t->floor->too_slow(now, static_cast<std::uint64_t>(std::max<curl_off_t>(down, 0)))) {
        t->too_slow = true;
        return 1;
    }
    // A change in either direction is activity, so a slow upload keeps the transfer alive.
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->last_activity = now;
        return 0;
    }
    // With a 15 s limit and the last change at 100 s, unchanged counters at 114 s pass and at 115
    // s end the transfer.
    if (now - t->last_activity >= t->idle_limit) {
        t->idle_timeout = true;
        return 1;
    }
    return 0;
}

// Splits failures to reach a server (Kind::connection) from failures within an exchange; the last
// three groups depend on how far the current hop got.
bool is_connection_code(CURLcode code, const Transfer& t) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PROXY:
            return true;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return !t.got_status;  // reset before any answer
        case CURLE_OPERATION_TIMEDOUT:
            return !t.connected;  // still connecting
        default:
            return false;
    }
}

// Failures worth trying again a little later (see Error::transient).
bool is_transient_code(CURLcode code) {
    // Certificate and TLS setup failures count as connection errors above but are absent here, so
    // they are not marked for retrying.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// 408, 429 and every 5xx are worth retrying; other 4xx answers are not.
bool is_transient_status(long status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// curl_global_init must run once before any handle; the first Session made, on whatever thread,
// runs it.
std::once_flag global_init_once;

// 30000 ms reads "30 s"; 1500 ms reads "1500 ms".
std::string describe(std::chrono::milliseconds time) {
    if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
    return std::to_string(time.count()) + " ms";
}

}  // namespace

// The first header of that name wins, case ignored; a missing header and an empty one both give
// "".
std::string Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return {};
}

Error::Error(Kind kind, const std::string& message, long status, bool transient,
             std::optional<std::chrono::seconds> retry_after)
    : std::runtime_error(message), kind_(kind), status_(status), transient_(transient), retry_after_(retry_after) {}

// Turns a Retry-After value into a wait: all digits is a delay in seconds, anything else is tried
// as a date through curl_getdate. "120" gives 120 s, a number too big for long long gives
// RETRY_AFTER_CAP, a past date gives 0; only blanks and tabs are trimmed.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc::result_out_of_range) return RETRY_AFTER_CAP;
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return std::min(std::chrono::seconds(seconds), RETRY_AFTER_CAP);
    }
    const std::string text(value);
    // -1 is curl's failure; any other time before 1970 is a past date.
    const long long when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // In whole seconds: a far date in the clock's own unit would overflow.
    const long long at = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (when <= at) return std::chrono::seconds(0);
    if (when - at >= RETRY_AFTER_CAP.count()) return RETRY_AFTER_CAP;
    return std::chrono::seconds(when - at);
}

// Keeps (time, bytes) samples in a deque and says nothing until they cover a whole window. With
// 1000 B/s over 10 s and the oldest kept sample 10.2 s back at 0 bytes, 9000 bytes now gives
// 9000·1000 < 1000·10200, so too slow.
bool RateFloor::too_slow(Clock::time_point now, std::uint64_t bytes) {
    if (rate_.bytes_per_second == 0 || rate_.window <= Clock::duration::zero()) return false;
    // A sample every 1/32 of the window is enough to judge any window.
    if (samples_.empty() || now - samples_.back().first >= rate_.window / 32) samples_.emplace_back(now, bytes);
    const auto start = now - rate_.window;
    while (samples_.size() >= 2 && samples_[1].first <= start) samples_.pop_front();
    if (samples_.front().first > start) return false;  // not a whole window yet
    // A count that went backwards, as a new redirect hop may bring, counts as nothing gained.
    const std::uint64_t came = bytes >= samples_.front().second ? bytes - samples_.front().second : 0;
    const auto window_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - samples_.front().first).count());
    return came * 1000 < rate_.bytes_per_second * window_ms;
}

struct Session::Impl {
    CURLSH* share = nullptr;
    // One mutex per curl_lock_data kind, so the DNS cache, TLS sessions and connection pool lock
    // apart.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::atomic<long> connect_seconds{15};
    std::atomic<long> idle_seconds{15};
    std::atomic<std::int64_t> document_bytes{DOCUMENT_SIZE_LIMIT};
    std::atomic<long long> document_milliseconds{DOCUMENT_DEADLINE.count()};
    std::atomic<std::uint64_t> minimum_bytes_per_second{MinimumRate{}.bytes_per_second};
    std::atomic<long long> minimum_rate_window_ms{MinimumRate{}.window.count()};

    // Shared and exclusive access both take the same mutex.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    // document: bounded by the document size limit and deadline.
    Response perform(const std::string& url, const Headers& headers, bool head_only, bool document, std::string* body,
                     const HeadHandler* on_head, const DataHandler* on_data, const CancelToken& cancel,
                     MemoryBudget::Lease* lease = nullptr);
};

// The share handle lets every request of this session reuse DNS answers, TLS sessions and
// connections; impl_ lives on the heap, so the userdata pointer stays valid.
Session::Session() : impl_(std::make_unique<Impl>()) {
    std::call_once(global_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->share = curl_share_init();
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

Session::~Session() {
    if (impl_ && impl_->share) curl_share_cleanup(impl_->share);
}

// Values under one second are raised to one second.
void Session::set_timeouts(std::chrono::seconds connect, std::chrono::seconds idle) {
    impl_->connect_seconds = std::max<long>(1, static_cast<long>(connect.count()));
    impl_->idle_seconds = std::max<long>(1, static_cast<long>(idle.count()));
}

// A negative window becomes 0; zero bytes or a zero window turns the floor off (see too_slow).
void Session::set_minimum_rate(MinimumRate rate) {
    impl_->minimum_bytes_per_second = rate.bytes_per_second;
    impl_->minimum_rate_window_ms = std::max<long long>(0, rate.window.count());
}

// A negative size becomes 0 and the deadline is at least 1 ms.
void Session::set_document_limits(std::int64_t max_bytes, std::chrono::milliseconds deadline) {
    impl_->document_bytes = std::max<std::int64_t>(0, max_bytes);
    impl_->document_milliseconds = std::max<long long>(1, deadline.count());
}

Response Session::Impl::perform(const std::string& url, const Headers& headers, bool head_only, bool document,
                                std::string* body, const HeadHandler* on_head, const DataHandler* on_data,
                                const CancelToken& cancel, MemoryBudget::Lease* lease) {
    // A cancelled job starts nothing more: a silent server would hold it
    // up for the whole read time-out.
    if (cancel.is_set() && !cancel.lets_late_requests()) throw Error(Error::Kind::aborted, "The launcher is closing.");
    CURL* curl = curl_easy_init();
    if (!curl) throw Error(Error::Kind::transfer, "Could not create an HTTP request.");
    // Frees the header list and the handle on every way out, throws included.
    struct Cleanup {
        CURL* curl;
        curl_slist* list = nullptr;
        ~Cleanup() {
            curl_slist_free_all(list);
            curl_easy_cleanup(curl);
        }
    } cleanup{curl};

    Transfer t;
    t.curl = curl;
    t.on_head = on_head;
    t.on_data = on_data;
    t.body = body;
    t.lease = lease;
    t.cancel = &cancel;
    // A request begun after cancellation, when the token allows it, is marked so on_progress does
    // not abort it.
    t.started_closing = cancel.is_set();
    t.idle_limit = std::chrono::seconds(idle_seconds.load());
    // Streams get 0 here; the value only words the deadline message.
    const std::chrono::milliseconds deadline{document ? document_milliseconds.load() : 0};
    if (document) {
        t.body_limit = document_bytes.load();
        t.deadline = std::chrono::steady_clock::now() + deadline;
    } else {
        t.minimum_rate = {minimum_bytes_per_second.load(), std::chrono::milliseconds(minimum_rate_window_ms.load())};
        t.floor.emplace(t.minimum_rate);
    }
    // curl writes its detailed message here during curl_easy_perform, so the buffer must outlive
    // that call.
    char error_text[CURL_ERROR_SIZE] = {};

    for (const auto& [name, value] : headers)
        cleanup.list = curl_slist_append(cleanup.list, (name + ": " + value).c_str());
    const std::string agent = std::string(APP_NAME) + "/" + std::string(APP_VERSION);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    // Keeps curl from using signals for its time-outs, which worker threads require.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    // Restricting both the request and any redirect to http and https keeps a Location header from
    // reaching other schemes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds.load());
    // No total time-out: a large download may take as long as it needs while
    // bytes keep coming.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle_seconds.load());
    // Answers of 400 and up end with CURLE_HTTP_RETURNED_ERROR instead of having their body
    // delivered.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.list);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Without this curl never calls on_progress, and cancellation, deadline, rate and idle checks
    // would all stop working.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (head_only) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);

    CURLcode code = curl_easy_perform(curl);
    // An exception from a handler or the lease outranks every other outcome.
    if (t.error) std::rethrow_exception(t.error);
    if (code == CURLE_OK) {
        // A response without body: its head has not been handed out yet.
        t.deliver_head();
    } else {
        // On failure the status and URL are still read for the messages, but no head handler runs.
        t.fill_head();
    }

    // The status error is judged first, from curl's own response code, with the final URL when
    // curl gives one.
    if (code == CURLE_HTTP_RETURNED_ERROR || t.head.status >= 400) {
        long status = t.head.status;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        std::string text = std::to_string(status);
        if (!t.reason.empty()) text += " " + t.reason;
        const bool transient = is_transient_status(status);
        std::optional<std::chrono::seconds> retry_after;
        // Only a transient status reads Retry-After; other statuses carry none.
        if (transient) retry_after = parse_retry_after(t.head.header("Retry-After"), std::chrono::system_clock::now());
        throw Error(Error::Kind::status, text + " for url: " + (t.head.url.empty() ? url : t.head.url), status,
                    transient, retry_after);
    }
    if (t.too_large)
        throw Error(Error::Kind::transfer,
                    "The document is larger than " + std::to_string(t.body_limit) + " bytes (" + url + ")",
                    t.head.status);
    // A deadline passed before connecting is a connection failure, afterwards a transfer one; both
    // may be retried.
    if (t.deadline_passed)
        throw Error(t.connected ? Error::Kind::transfer : Error::Kind::connection,
                    "Timed out: no whole answer within " + describe(deadline) + " (" + url + ")", t.head.status, true);
    if (t.stopped) throw Error(Error::Kind::aborted, "The request was stopped.", t.head.status);
    if (t.closing) throw Error(Error::Kind::aborted, "The launcher is closing.", t.head.status);
    if (t.too_slow)
        throw Error(Error::Kind::transfer,
                    "Too slow: less than " + pretty_size(static_cast<double>(t.minimum_rate.bytes_per_second)) +
                        "/s over " + describe(t.minimum_rate.window) + " (" + url + ")",
                    t.head.status, true);
    if (t.idle_timeout)
        throw Error(Error::Kind::transfer,
                    "Read timed out: no data for " + std::to_string(t.idle_limit.count()) + " s (" + url + ")",
                    t.head.status, true);
    // Whatever curl reports that no flag explains; its own error text is preferred over the
    // generic code text.
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
        const Error::Kind kind = is_connection_code(code, t) ? Error::Kind::connection : Error::Kind::transfer;
        throw Error(kind, text + " (" + url + ")", t.head.status, is_transient_code(code));
    }
    return std::move(t.head);
}

Response Session::head(const std::string& url, const Headers& headers, const CancelToken& cancel) {
    // A bodiless request under the document deadline.
    return impl_->perform(url, headers, true, true, nullptr, nullptr, nullptr, cancel);
}

Response Session::get(const std::string& url, const Headers& headers, MemoryBudget::Lease* lease,
                      const CancelToken& cancel) {
    std::string body;
    // The body fills only while perform runs and is moved into the Response afterwards; a lease,
    // when given, is charged for its room.
    Response response = impl_->perform(url, headers, false, true, &body, nullptr, nullptr, cancel, lease);
    response.body = std::move(body);
    return response;
}

nlohmann::ordered_json Session::get_json(const std::string& url, const Headers& headers, const CancelToken& cancel) {
    // Passes no lease, so the body is limited only by the document size limit.
    return parse_json(get(url, headers, nullptr, cancel).body);
}

Response Session::stream(const std::string& url, const Headers& headers, const HeadHandler& on_head,
                         const DataHandler& on_data, const CancelToken& cancel) {
    // No body is kept and no size limit or deadline applies; the minimum rate and idle limit do.
    return impl_->perform(url, headers, false, false, nullptr, &on_head, &on_data, cancel);
}

Session& session() {
    // Never destroyed: workers abandoned at exit may still hold it.
    static Session* instance = new Session();
    return *instance;
}

}  // namespace zuno::http
