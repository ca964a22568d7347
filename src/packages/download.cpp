/*
 * Downloads a URL into a file with retries, resume of partial data, progress callbacks and
 * cancellation, and also offers SHA-256 checks and small integer and version parsers. fetch_file
 * learns the size, from the options or from a HEAD request, and then runs attempt_download under
 * with_retries. attempt_download writes through one PartialFile sink that lives across attempts,
 * so later attempts can continue what earlier ones stored, and commit yields the file's SHA-256. A
 * process-wide RetryPolicy behind a mutex is used unless the options carry their own. One Waiting
 * budget is shared by the HEAD retries and the body retries. download_file maps the boolean and
 * percent interface onto fetch_file.
 */
#include "packages/download.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zuno {

namespace {

// Guards policy; the setter and getter copy the whole policy under it, so a reader never sees a
// half-written one.
std::mutex policy_lock;
RetryPolicy policy;

// "0.5 s", "12 s", "2 min 5 s", "3 h 20 min".
std::string describe_wait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms < 10000) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
        return text;
    }
    // Rounds to the nearest second: 125400 ms gives 125 s, which prints as "2 min 5 s"; from two
    // hours on, seconds are dropped.
    const auto seconds = (ms + 500) / 1000;
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// The failure as an HTTP error, or null for any other kind (disk errors and
// the like, which do not mend themselves).
const http::Error* as_http_error(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the only way to test the type held in an exception_ptr.
        std::rethrow_exception(failure);
    } catch (const http::Error& error) {
        return &error;  // the exception object lives as long as failure
    } catch (...) {
        return nullptr;
    }
}

std::string what_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// What a download may still wait between its attempts, and what it waited.
struct Waiting {
    // Budget still open for sleeping between attempts; waited sums the sleeps actually started and
    // goes into the report.
    std::chrono::milliseconds left;
    std::chrono::milliseconds waited{0};
};

using Retrying = decltype(DownloadOptions::retrying);

// Runs attempt(n) until it returns, fails for good, the next wait does not
// fit in what is left of waiting, or cancel is set. Returns the last
// failure, or null once attempt has returned.
template <class Attempt>
std::exception_ptr with_retries(const std::string& url, const RetryPolicy& rules, Waiting& waiting,
                                const Retrying& retrying, const CancelToken& cancel, Attempt attempt) {
    // n is the number of the attempt being made; the loop is left only by return.
    for (int n = 1;; ++n) {
        std::exception_ptr failure;
        try {
            attempt(n);
            return nullptr;
        } catch (...) {
            failure = std::current_exception();
        }
        const http::Error* error = as_http_error(failure);
        // Gives up after the last allowed attempt, on a failure that is not an HTTP error or is
        // not transient, or once cancelled.
        if (n >= rules.attempts || !error || !error->transient() || cancel.is_set()) return failure;
        std::optional<std::chrono::milliseconds> asked;
        // A server-given Retry-After replaces the computed backoff.
        if (error->retry_after()) asked = *error->retry_after();
        const auto wait = rules.wait_before(n + 1, asked);
        if (wait > waiting.left) {
            // Waiting that long would hold every package after this one.
            print_log("Download of " + url + " failed (" + what_of(failure) + "); not waiting " + describe_wait(wait) +
                      " for attempt " + std::to_string(n + 1) + " of " + std::to_string(rules.attempts) + " (" +
                      describe_wait(waiting.left) + " left to wait).");
            // With no server request to wait, the original failure is returned; otherwise a
            // rebuilt error keeps kind, status and retry_after and names the requested wait in its
            // message.
            if (!error->retry_after()) return failure;
            return std::make_exception_ptr(
                http::Error(error->kind(), what_of(failure) + "; the server asks to wait " + describe_wait(wait),
                            error->status(), true, error->retry_after()));
        }
        print_log("Download of " + url + " failed (" + what_of(failure) + "); attempt " + std::to_string(n + 1) +
                  " of " + std::to_string(rules.attempts) + " in " + describe_wait(wait) + "...");
        if (retrying) retrying(n + 1, rules.attempts, wait);
        // The budget is charged before sleeping, so a wait cut short still counts against it.
        waiting.left -= wait;
        waiting.waited += wait;
        // A true result from wait ends retrying with the current failure.
        if (rules.wait(wait, cancel)) return failure;
    }
}

// How one attempt ended when it did not throw.
enum class AttemptEnd { complete, stopped, closing };

// One request for the body of url into sink: continues the partial file
// when that is allowed (resume, or the sink wrote it) and it can be a piece
// of the file, hands out one value once the head is in and one per chunk
// written. Throws on failure; what came stays on disk for the next attempt.
AttemptEnd attempt_download(const std::string& url, PartialFile& sink, bool resume, std::uint64_t total,
                            const CancelToken& cancel, const DownloadProgressConsumer& consumer) {
    // Set when the attempt ends early on purpose.
    std::optional<AttemptEnd> ended;
    // A consumer that returns false marks the attempt stopped; with no consumer, progress always
    // continues.
    auto hand_out = [&] {
        if (consumer && !consumer(DownloadProgress{sink.done(), total})) {
            ended = AttemptEnd::stopped;
            return false;
        }
        return true;
    };
    // Progress is handed out before cancel is checked, so a closing attempt still reports its last
    // chunk.
    auto after_chunk = [&] {
        if (!hand_out()) return false;
        if (cancel.is_set()) {
            ended = AttemptEnd::closing;
            return false;
        }
        return true;
    };

    std::uint64_t have = 0;
    bool append = false;
    if (resume || sink.ours()) {
        have = sink.size_on_disk();
        // Example: with total 1000 and 1000 bytes on disk, no range is left to ask for, so the
        // file restarts from 0.
        if (total > 0 && have >= total) {
            // Nothing is left to ask for: the partial file is not a piece
            // of this archive, and resuming it would fail every time.
            print_log("Discarding partial file " + sink.path().string() + " (" +
                      pretty_size(static_cast<double>(have)) + ").");
            have = 0;
        } else if (have > 0) {
            print_log("Resuming from " + pretty_size(static_cast<double>(have)) + "...");
            // Appending only when some bytes exist and, if the size is known, fewer than total.
            append = true;
        }
    }

    auto on_head = [&](const http::Response& head) {
        // 206 is Partial Content; any other status means the body starts at byte 0, so the sink
        // opens without appending.
        if (append && head.status != 206) {
            // The server ignored the range and sends the whole file.
            print_log("The server sends the whole file; starting over.");
            append = false;
        }
        sink.open(append);
        return hand_out();
    };
    auto on_data = [&](std::string_view data) {
        // take may consume only part of data, so it loops; progress and cancel are checked only
        // when take reports a chunk written.
        while (!data.empty())
            if (sink.take(data) && !after_chunk()) return false;
        return true;
    };
    // Rebuilt for each request, so the restart after a 416 sends no Range header.
    auto range = [&]() {
        http::Headers headers;
        if (append) headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
        return headers;
    };
    try {
        try {
            http::session().stream(url, range(), on_head, on_data, cancel);
        } catch (const http::Error& error) {
            // 416: the server has nothing past the partial file's end, so
            // the partial file cannot be a piece of the archive. Discard it
            // once and start over.
            if (!append || error.kind() != http::Error::Kind::status || error.status() != 416) throw;
            print_log("Discarding partial file " + sink.path().string() + " (" +
                      pretty_size(static_cast<double>(have)) + "): the server cannot continue it.");
            sink.discard();
            append = false;
            have = 0;
            http::session().stream(url, range(), on_head, on_data, cancel);
        }
    } catch (...) {
        // When a callback ended the attempt on purpose, that end is returned instead of the
        // exception.
        if (ended) return *ended;
        // What came stays on disk for the next attempt to continue.
        if (sink.is_open()) {
            try {
                // Errors here are swallowed so that the original failure is the one rethrown.
                sink.write_gathered();
            } catch (...) {
            }
        }
        sink.abandon();
        throw;
    }
    if (ended) return *ended;
    // The last flush may complete a chunk, so a stop or cancel can still end the attempt here.
    if (sink.write_gathered() && !after_chunk()) return *ended;
    sink.close();
    return AttemptEnd::complete;
}

}  // namespace

int DownloadProgress::percent() const {
    if (expected == 0) return 0;
    // Clamped for bodies longer than announced: done 1500 of 1000 gives 100.
    return static_cast<int>(std::min<std::uint64_t>(done * 100 / expected, 100));
}

// Example: first_delay 1 s, max_delay 8 s, next 4 doubles twice to 4 s, then returns between 2 s
// and 4 s. A requested wait is returned as is, without jitter or the max_delay cap.
std::chrono::milliseconds RetryPolicy::wait_before(int next, std::optional<std::chrono::milliseconds> asked) const {
    if (asked) return *asked;
    auto backoff = first_delay;
    for (int n = 2; n < next && backoff < max_delay; ++n) backoff *= 2;
    backoff = std::min(backoff, max_delay);
    double share = 0;
    if (jitter) {
        share = jitter();
    } else {
        // thread_local gives each thread its own generator, so no lock is needed.
        thread_local std::mt19937 random(std::random_device{}());
        share = std::uniform_real_distribution<double>(0, 1)(random);
    }
    const auto half = backoff / 2;
    // Clamping keeps an injected jitter outside 0..1 within half..backoff.
    return half + std::chrono::milliseconds(
                      std::llround(static_cast<double>((backoff - half).count()) * std::clamp(share, 0.0, 1.0)));
}

bool RetryPolicy::wait(std::chrono::milliseconds time, const CancelToken& cancel) const {
    // With a sleep hook set, the wait goes through the hook and cancel is not passed to it.
    return sleep ? sleep(time) : cancel.wait_for(time);
}

void set_retry_policy(const RetryPolicy& rules) {
    std::lock_guard guard(policy_lock);
    policy = rules;
}

RetryPolicy retry_policy() {
    std::lock_guard guard(policy_lock);
    return policy;
}

std::optional<std::uint64_t> fetch_size(const std::string& url, const CancelToken& cancel) {
    try {
        const http::Response head = http::session().head(url, {}, cancel);
        // One try, no retries: unknown or non-positive length gives 0, and any failure gives
        // nullopt.
        return head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DownloadReport fetch_file(const std::string& url, const fs::path& dest, const DownloadOptions& options,
                          const DownloadProgressConsumer& consumer) {
    DownloadReport report;
    const CancelToken& cancel = options.cancel;
    if (cancel.is_set()) {
        report.end = DownloadEnd::closing;
        return report;
    }
    std::error_code code;
    // exists reports false on error, so an unreadable destination is downloaded anyway.
    if (!options.force && fs::exists(dest, code)) {
        print_log("File " + dest.string() + " exists.");
        report.end = DownloadEnd::present;
        return report;
    }

    const RetryPolicy rules = options.policy ? *options.policy : retry_policy();
    // Patience is the smaller of the policy's and the caller's; the HEAD retries spend from the
    // same budget as the body retries.
    Waiting waiting{std::min(rules.patience, options.patience.value_or(rules.patience))};
    std::uint64_t total = 0;
    if (options.size) {
        total = *options.size;
    } else {
        const auto failure = with_retries(url, rules, waiting, options.retrying, cancel, [&](int) {
            const http::Response head = http::session().head(url, {}, cancel);
            total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
        });
        report.waited = waiting.waited;
        if (failure) {
            print_error("Could not fetch headers for " + url + ".", what_of(failure));
            return report;
        }
    }

    // Created once so every attempt works on the same partial data.
    PartialFile sink(dest, options.digest);
    AttemptEnd ended = AttemptEnd::complete;
    try {
        print_log("Downloading: " + url + " (" + pretty_size(static_cast<double>(total)) + ")");
        const auto failure = with_retries(url, rules, waiting, options.retrying, cancel, [&](int n) {
            // Ends up as the number of the last attempt made.
            report.attempts = n;
            ended = attempt_download(url, sink, options.resume, total, cancel, consumer);
        });
        report.waited = waiting.waited;
        report.resumed_earlier_part = sink.resumed_earlier_part();
        // Rethrown so the catch below logs it and marks the report failed.
        if (failure) std::rethrow_exception(failure);
        if (ended == AttemptEnd::stopped) {
            report.end = DownloadEnd::stopped;
            return report;
        }
        if (ended == AttemptEnd::closing) {
            report.end = DownloadEnd::closing;
            return report;
        }
        // Committed only after a complete attempt.
        report.sha256 = sink.commit();
        report.end = DownloadEnd::complete;
    } catch (const std::exception& error) {
        print_error("Could not download file " + url + ".", error);
        report.end = DownloadEnd::failed;
    }
    return report;
}

bool download_file(const std::string& url, const fs::path& dest, bool force, bool resume,
                   const DownloadConsumer& consumer, const ByteCounter& bytes, const DownloadOptions& options) {
    // A copy, so force and resume can be overridden without touching the caller's options.
    DownloadOptions own = options;
    own.force = force;
    own.resume = resume;
    const DownloadReport report = fetch_file(url, dest, own, [&](const DownloadProgress& value) {
        if (bytes) bytes(value.done, value.expected);
        return consumer ? consumer(value.percent()) : true;
    });
    if (options.report) *options.report = report;
    // -1 tells a percent consumer about failure or closing; a stopped or present download does not
    // send it.
    if ((report.end == DownloadEnd::failed || report.end == DownloadEnd::closing) && consumer) consumer(-1);
    return report.ok();
}

std::string file_sha256(const fs::path& path) {
    Sha256 digest;
    digest.update_from_file(path);
    return digest.finish();
}

bool verify_digest(const fs::path& path, const std::string& checksum, const std::string& sha256) {
    // An empty checksum passes without logging; the comparison is an exact string match, so letter
    // case matters.
    if (checksum.empty()) return true;
    print_log("Verifying " + path.string());
    return sha256 == checksum;
}

bool verify_file(const fs::path& path, const std::string& checksum) {
    if (checksum.empty()) return true;
    print_log("Verifying " + path.string());
    try {
        return file_sha256(path) == checksum;
    } catch (const std::exception& error) {
        print_error("Could not verify checksum for " + path.string() + ".", error);
        return false;
    }
}

// Trims whitespace and one leading '+'; empty, non-numeric, trailing junk or overflow gives 0.
// Example: " +42 " gives 42, "4x" gives 0.
long long parse_int(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Reads major[.minor][letters][one separator]revision. Example: "1.2a-3" gives {1,2,3}, "2.5b7"
// gives {2,5,7} through the fallback, and "v1.0" gives {0,0,0}.
VersionTriple parse_version(std::string_view text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto digits_at = [&](size_t at) {
        size_t end = at;
        while (end < text.size() && is_digit(text[end])) ++end;
        return end;
    };
    // Bytes of the UTF-8 character starting at `at` (1 for anything odd).
    auto char_length = [&](size_t at) -> size_t {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length; every following byte must be a continuation byte
        // (10xxxxxx), or the character counts as 1 byte.
        size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (at + n > text.size()) return 1;
        for (size_t i = 1; i < n; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
        return n;
    };

    size_t pos = 0;
    size_t end = digits_at(pos);
    // Without a leading digit the whole version is zero.
    if (end == pos) return {0, 0, 0};
    const long long major = parse_int(text.substr(pos, end - pos));
    pos = end;

    long long minor = 0;
    if (pos < text.size() && text[pos] == '.') {
        end = digits_at(pos + 1);
        // A dot with no digits leaves pos on it, so the dot becomes the revision separator: "1.x"
        // gives {1,0,0}.
        if (end > pos + 1) {
            minor = parse_int(text.substr(pos + 1, end - pos - 1));
            pos = end;
        }
    }

    while (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z') ++pos;

    long long revision = 0;
    if (pos < text.size()) {
        // One separator character, else none.
        const size_t after = pos + char_length(pos);
        end = digits_at(after);
        if (end > after) {
            revision = parse_int(text.substr(after, end - after));
        } else {
            // No digits after the separator, so the digits may start right at pos, as the 7 in
            // "2.5b7" does.
            end = digits_at(pos);
            if (end > pos) revision = parse_int(text.substr(pos, end - pos));
        }
    }
    return {major, minor, revision};
}

}  // namespace zuno
