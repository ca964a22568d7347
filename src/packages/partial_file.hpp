// Where a download's bytes go: the partial file beside its destination,
// written a chunk at a time and hashed as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// Size of the pieces written to disk and hashed.
inline constexpr std::size_t CHUNK_SIZE = 262144;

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

// The partial file of one download (dest + ".part"). Each attempt opens it,
// either continuing what is on disk or from the start; bytes are gathered
// into chunks of CHUNK_SIZE, and each whole chunk is written (and hashed
// when asked) at once. What was written stays on disk when an attempt fails,
// so the next attempt, or a later run, continues it. When the file is whole,
// commit() puts it in dest's place.
//
// The digest covers the file on disk: bytes this sink wrote are hashed as
// they go, and a partial file left by an earlier run is read once, when an
// attempt first continues it. One thread at a time; the methods that write
// throw std::system_error when the disk refuses.
class PartialFile {
public:
    PartialFile(fs::path dest, bool hash);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const fs::path& dest() const { return dest_; }
    const fs::path& path() const { return part_; }
    // Bytes of the partial file on disk now (0: none).
    std::uint64_t size_on_disk() const;
    // This sink has opened the partial file: what is on disk came from this
    // download, so any later attempt may continue it.
    bool ours() const { return ours_; }
    // The first open continued a partial file that an earlier run left.
    bool resumed_earlier_part() const { return resumed_earlier_part_; }

    // Opens the partial file for an attempt: continuing what is on disk
    // (append) or empty. Drops anything gathered and not written.
    void open(bool append);
    // Removes the partial file (closing it first).
    void discard();
    // Moves bytes from the front of data into the chunk being gathered, at
    // most until it is whole, and writes a whole chunk. True when a chunk
    // was written.
    bool take(std::string_view& data);
    // Writes what is gathered (the body's short last chunk, or what came
    // before a failure). True when there was something to write.
    bool write_gathered();
    // Writes what is gathered and closes the file; throws when the file
    // system reports a failed write.
    void close();
    // Closes without writing or reporting anything: for unwinding.
    void abandon();
    bool is_open() const { return file_ != nullptr; }
    // Bytes of the file written so far (on disk before this attempt
    // included, what is gathered and not written excluded).
    std::uint64_t done() const { return done_; }

    // Closes the file and renames it to dest, replacing what is there.
    // Returns the lower-case hex SHA-256 of the whole file when hashing
    // (empty otherwise).
    std::string commit();

private:
    void write_chunk();

    fs::path dest_;
    fs::path part_;
    bool hash_;
    std::FILE* file_ = nullptr;
    std::vector<char> chunk_;
    std::uint64_t done_ = 0;
    Sha256 digest_;
    std::uint64_t digested_ = 0;  // bytes of the partial file the digest holds
    bool ours_ = false;
    bool resumed_earlier_part_ = false;
};

}  // namespace zuno
