// Downloading with resume, SHA-256 verification and version texts: the free
// operations shared by package installs, local archives and the self-update.
#pragma once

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

// Size of the pieces written to disk and hashed.
inline constexpr std::size_t CHUNK_SIZE = 262144;

// Receives each download value: a percentage from 0 to 100, or -1 when the
// download failed or the launcher is closing. Returns false to stop asking.
using DownloadConsumer = std::function<bool(int value)>;
// Receives the bytes behind each percentage (done, expected; expected 0 when
// the server gave no length), just before the percentage is handed out.
using ByteCounter = std::function<void(std::uint64_t done, std::uint64_t expected)>;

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
    // Waits the time; true when the launcher began closing meanwhile.
    // Empty: waits on the closing flag. Tests record the waits instead.
    std::function<bool(std::chrono::milliseconds)> sleep;
};
// The policy of later downloads; tests shorten the waits. Any thread.
void set_retry_policy(const RetryPolicy& policy);
RetryPolicy retry_policy();

// What a download did, for the caller that asks.
struct DownloadReport {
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
    // The size an earlier HEAD of url gave (0: unknown): the download then
    // sends no HEAD of its own.
    std::optional<std::uint64_t> size;
    // Compute the file's SHA-256 while it is written (a resumed partial file
    // is read once to start it).
    bool digest = false;
    // Filled in when set.
    DownloadReport* report = nullptr;
    // Told, on the downloading thread, each time a failed attempt is to be
    // tried again: the attempt that comes (2 or later), of how many, and
    // the wait before it. Its log line is written just before.
    std::function<void(int attempt, int attempts, std::chrono::milliseconds wait)> retrying;
    // The most this download may wait between attempts, when less than the
    // policy's patience (what is left of a batch's).
    std::optional<std::chrono::milliseconds> patience;
};

// Downloads url to dest through the shared session, writing dest + ".part"
// first and renaming it when complete. Transient failures are tried again
// under the retry policy; every new attempt is logged, and the closing flag
// ends the wait between attempts.
//  - closing flag set: hands out -1 at once;
//  - force false and dest present: logs "File {dest} exists." and hands out
//    nothing;
//  - resume true and a partial file present: continues it with a Range
//    request. A partial file that cannot be continued (as large as the file
//    or larger, or answered with 416) is discarded and the file fetched from
//    the start; a server that ignores the range and sends the whole file has
//    it written from the start;
//  - then one percentage once the answer's head is in, one per chunk of at
//    most CHUNK_SIZE bytes, and -1 after a chunk when the closing flag is
//    set. Percentages stay within 0-100 and never decrease;
//  - any failure logs and hands out -1.
// Stopping (consumer returns false) closes the file and the connection and
// leaves the partial file. Returns true when dest holds the whole file.
// Runs on the calling worker thread; consumer is called on it too.
bool download_file(const std::string& url, const fs::path& dest, bool force = false, bool resume = true,
                   const DownloadConsumer& consumer = {}, const ByteCounter& bytes = {},
                   const DownloadOptions& options = {});

// The size one HEAD of url gives (0 when the server names none), without
// logging; nothing when it cannot be had. Any thread.
std::optional<std::uint64_t> fetch_size(const std::string& url);

// verify_file for a digest computed while downloading: logs as verify_file
// does, without reading the file.
bool verify_digest(const fs::path& path, const std::string& checksum, const std::string& sha256);

// SHA-256 of the file (read in CHUNK_SIZE blocks), in lower-case hex,
// compared case-sensitively with checksum. An empty checksum passes without
// reading. Logs and returns false when the file cannot be read. Any thread.
bool verify_file(const fs::path& path, const std::string& checksum);

// Lower-case hexadecimal SHA-256 of a file. Throws std::system_error.
std::string file_sha256(const fs::path& path);

// SHA-256 over pieces given one after another.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // Starts over.
    void reset();
    void update(const void* data, std::size_t size);
    // Adds the file's bytes. Throws std::system_error.
    void update_from_file(const fs::path& path);
    // Lower-case hex of what was given so far; starts over afterwards.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// (major, minor, revision), compared lexicographically.
using VersionTriple = std::tuple<long long, long long, long long>;

// "1.2.3" -> (1, 2, 3), "3.05a-1" -> (3, 5, 1), "1.2b3" -> (1, 2, 3);
// anything unreadable -> (0, 0, 0). Any thread.
VersionTriple parse_version(std::string_view text);

// Decimal whole number, 0 when the text is not one. Any thread.
long long parse_int(std::string_view text);

}  // namespace zuno
