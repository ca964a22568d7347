// Downloading with resume, SHA-256 verification and version texts: the free
// operations shared by package installs, local archives and the self-update.
#pragma once

#include <filesystem>
#include <functional>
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

// Downloads url to dest through the shared session, writing dest + ".part"
// first and renaming it when complete.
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
                   const DownloadConsumer& consumer = {}, const ByteCounter& bytes = {});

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
