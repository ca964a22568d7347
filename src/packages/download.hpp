// Downloading with resume, SHA-256 verification and version texts: the free
// operations shared by package installs, local archives and the self-update.
#pragma once

#include "core/common.hpp"
#include "packages/partial_file.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zuno {

namespace fs = std::filesystem;

// How far a download is: the bytes of the whole file on disk, of how many
// (expected 0: the server named no size).
struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t expected = 0;
    // done of expected in whole percent, 0 to 100; 0 while expected is not
    // known.
    int percent() const;
    bool operator==(const DownloadProgress&) const = default;
};
// Receives each value of a download; returns false to stop asking.
using DownloadProgressConsumer = std::function<bool(const DownloadProgress&)>;

// The earlier form of the values: a percentage, or -1 once when the download
// failed or the launcher is closing. Returns false to stop asking.
using DownloadConsumer = std::function<bool(int value)>;
// The bytes behind each percentage of the earlier form, handed out just
// before it.
using ByteCounter = std::function<void(std::uint64_t done, std::uint64_t expected)>;

// Where the waits between attempts pass: waits the time, and says whether
// the download's job was cancelled meanwhile.
using RetryClock = std::function<bool(std::chrono::milliseconds)>;

// How a download meets transient failures (http::Error::transient): up to
// `attempts` tries in all, each resuming from the partial file the earlier
// ones wrote, after an exponential wait with jitter (first_delay * 2^(n-2)
// before attempt n, at most max_delay, of which the jitter takes a part
// between its half and the whole), or after the wait the server asked for
// with Retry-After. A permanent failure is not tried again.
//
// Waiting is bounded: one download waits at most `patience` in all between
// its attempts, a batch of packages at most `batch_patience`. A wait that
// does not fit in what is left is not made: the download fails at once as
// transient (a Retry-After it could not honour is named in its reason), so
// the packages after it go on and Retry Failed can take it later.
struct RetryPolicy {
    int attempts = 5;
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{30000};
    std::chrono::milliseconds patience{std::chrono::minutes(2)};
    std::chrono::milliseconds batch_patience{std::chrono::minutes(5)};
    // Picks the jitter: a number from 0 (half the backoff) to 1 (all of
    // it). Empty: random, so launchers that failed together do not come
    // back together.
    std::function<double()> jitter;
    // The clock the waits pass on: waits the time and says whether the job
    // was cancelled meanwhile. Empty: waits on the download's cancel token.
    // Tests record the waits instead.
    RetryClock sleep;

    // The wait before attempt `next` (2 or later) after a transient failure:
    // what the server asked for when it did (Retry-After), else the backoff
    // with its jitter. Any thread.
    std::chrono::milliseconds wait_before(int next, std::optional<std::chrono::milliseconds> asked = {}) const;
    // Waits on the clock, else on cancel; true when the job was cancelled
    // meanwhile.
    bool wait(std::chrono::milliseconds time, const CancelToken& cancel = {}) const;
};
// The policy of downloads that are given none of their own; tests shorten
// the waits. Any thread.
void set_retry_policy(const RetryPolicy& policy);
RetryPolicy retry_policy();

// How a download ended.
enum class DownloadEnd {
    complete,  // dest holds the whole file
    present,   // dest was there and was not to be replaced
    stopped,   // the consumer stopped asking
    closing,   // the job was cancelled (the launcher is closing)
    failed,    // logged
};

// What a download did.
struct DownloadReport {
    DownloadEnd end = DownloadEnd::failed;
    // dest holds the file: complete, or present.
    bool ok() const { return end == DownloadEnd::complete || end == DownloadEnd::present; }
    // Lower-case hex SHA-256 of the whole file, when it was asked for and
    // the download completed.
    std::string sha256;
    // Part of the file came from a partial file an earlier run left.
    bool resumed_earlier_part = false;
    // How many requests for the body were made (1 without retries).
    int attempts = 0;
    // The time waited between attempts.
    std::chrono::milliseconds waited{0};
};

struct DownloadOptions {
    // Replace a file that is already at dest.
    bool force = true;
    // Continue a partial file that an earlier run left (one this download
    // wrote is always continued).
    bool resume = true;
    // The retry policy of this download; empty: retry_policy().
    std::optional<RetryPolicy> policy;
    // The size an earlier HEAD of url gave (0: unknown): the download then
    // sends no HEAD of its own.
    std::optional<std::uint64_t> size;
    // Compute the file's SHA-256 while it is written (a resumed partial file
    // is read once to start it).
    bool digest = false;
    // Filled in by download_file when set.
    DownloadReport* report = nullptr;
    // Told, on the downloading thread, each time a failed attempt is to be
    // tried again: the attempt that comes (2 or later), of how many, and
    // the wait before it. Its log line is written just before.
    std::function<void(int attempt, int attempts, std::chrono::milliseconds wait)> retrying;
    // The most this download may wait between attempts, when less than the
    // policy's patience (what is left of a batch's).
    std::optional<std::chrono::milliseconds> patience;
    // The job's cancel token: once set, the download ends as closing (see
    // fetch_file). Default: never set.
    CancelToken cancel;
};

// Downloads url to dest through the shared session, writing dest + ".part"
// first (a PartialFile) and renaming it when complete. Transient failures
// are tried again under the retry policy, each attempt continuing the
// partial file; every new attempt is logged, and the cancel token ends the
// wait between attempts.
//  - cancel token set: ends as closing at once;
//  - force false and dest present: logs "File {dest} exists." and ends as
//    present, handing out nothing;
//  - resume true and a partial file present: continues it with a Range
//    request. A partial file that cannot be continued (as large as the file
//    or larger, or answered with 416) is discarded and the file fetched from
//    the start; a server that ignores the range and sends the whole file has
//    it written from the start;
//  - then one value once the answer's head is in, and one per chunk of at
//    most CHUNK_SIZE bytes; after a chunk the cancel token ends it as
//    closing, and a transfer that stalls is cut within a second of it,
//    ending as failed ("The launcher is closing."). Percentages stay within
//    0-100 and never decrease within an attempt;
//  - any failure is logged and ends it as failed.
// Stopping (consumer returns false) closes the file and the connection and
// leaves the partial file. Runs on the calling worker thread; consumer is
// called on it too.
DownloadReport fetch_file(const std::string& url, const fs::path& dest, const DownloadOptions& options = {},
                          const DownloadProgressConsumer& consumer = {});

// fetch_file with the values in their earlier form: the percentages, with
// -1 handed out last when the download failed or was cancelled.
// Returns true when dest holds the whole file.
bool download_file(const std::string& url, const fs::path& dest, bool force = false, bool resume = true,
                   const DownloadConsumer& consumer = {}, const ByteCounter& bytes = {},
                   const DownloadOptions& options = {});

// The size one HEAD of url gives (0 when the server names none), without
// logging; nothing when it cannot be had or cancel is set meanwhile. Any
// thread.
std::optional<std::uint64_t> fetch_size(const std::string& url, const CancelToken& cancel = {});

// verify_file for a digest computed while downloading: logs as verify_file
// does, without reading the file.
bool verify_digest(const fs::path& path, const std::string& checksum, const std::string& sha256);

// SHA-256 of the file (read in CHUNK_SIZE blocks), in lower-case hex,
// compared case-sensitively with checksum. An empty checksum passes without
// reading. Logs and returns false when the file cannot be read. Any thread.
bool verify_file(const fs::path& path, const std::string& checksum);

// Lower-case hexadecimal SHA-256 of a file. Throws std::system_error.
std::string file_sha256(const fs::path& path);

// (major, minor, revision), compared lexicographically.
using VersionTriple = std::tuple<long long, long long, long long>;

// "1.2.3" -> (1, 2, 3), "3.05a-1" -> (3, 5, 1), "1.2b3" -> (1, 2, 3);
// anything unreadable -> (0, 0, 0). Any thread.
VersionTriple parse_version(std::string_view text);

// Decimal whole number, 0 when the text is not one. Any thread.
long long parse_int(std::string_view text);

}  // namespace zuno
