// The launcher's JSON file format and whole-file reads and writes.
#pragma once

#include "core/memory_budget.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuno {

using Json = nlohmann::ordered_json;

// Four-space indent, one member per line, ASCII with \u escapes, no final
// line break, platform line breaks.
std::string dump_json(const Json& value);

// The platform's line break, for the text files the launcher writes.
#ifdef _WIN32
inline constexpr std::string_view LINE_BREAK = "\r\n";
#else
inline constexpr std::string_view LINE_BREAK = "\n";
#endif

// text with every "\n" written as LINE_BREAK.
std::string with_platform_line_breaks(std::string_view text);

// Deepest nesting a parsed document may have.
inline constexpr int MAX_JSON_DEPTH = 256;

// The parts of a document that a reader keeps; the rest is skipped while the
// text is read, so that it costs no memory. A value of the wrong kind is kept
// as the empty value of its own type ("", 0, false, null, {}, []), so that
// the reader's checks still see the wrong type without its content; in a list
// it is the last element kept, as a reader refuses such a list whole.
class JsonShape {
public:
    enum class Kind {
        any,     // every value, as it is
        scalar,  // a string, number, boolean or null
        object,  // an object; only the members named
        map,     // an object; every member, each of one shape
        list,    // an array; every element of one shape
    };
    using Member = std::pair<std::string, JsonShape>;

    static JsonShape any() { return JsonShape(Kind::any); }
    static JsonShape scalar() { return JsonShape(Kind::scalar); }
    static JsonShape object(std::vector<Member> members);
    static JsonShape map(JsonShape values);
    static JsonShape list(JsonShape elements);

    Kind kind() const { return kind_; }
    // The shape of a member (object: nullptr when it is not kept), of every
    // member (map) or element (list); any for any.
    const JsonShape* child(const std::string& key) const;

private:
    explicit JsonShape(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::vector<Member> members_;  // object: the members kept; map, list: one, with an empty name
};

// Rough cost in bytes of a kept value in its container, and of an object's
// member beside its value (its key, its slot, its index entry), as the
// readers count them on a lease; and the room the library's reader takes
// beside the text while it reads it (up to one and a half times the text).
inline constexpr std::size_t JSON_VALUE_COST = 48;
inline constexpr std::size_t JSON_MEMBER_COST = 96;
inline constexpr std::size_t json_reading_cost(std::size_t text_size) {
    return text_size + text_size / 2;
}

// parse_json keeping only what shape names. Every kept value is counted, as
// an estimate of the memory it takes, on lease (when given), which may refuse
// the document with DocumentTooLarge (memory_budget.hpp).
Json parse_json(std::string_view text, const JsonShape& shape, MemoryBudget::Lease* lease = nullptr);

// Parses text; throws nlohmann::json::parse_error for anything that is not
// JSON (a number out of range such as 1e309 included), or std::runtime_error
// for a document nested deeper than MAX_JSON_DEPTH.
Json parse_json(std::string_view text);

// Largest file of the launcher's own that it reads whole: the configuration,
// pending links, presets, version and validators files. Any of them is far
// smaller; a bigger one is damaged or hostile and is not read at all.
inline constexpr std::uintmax_t LOCAL_FILE_LIMIT = 4 * 1024 * 1024;

// A file not read because of what it is: not a regular file (a FIFO, a
// device, a socket, a folder) or larger than the limit.
class LocalFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens path for reading only when it is a regular file of at most limit
// bytes, without ever waiting on the open (a FIFO, a device); returns the
// descriptor (close-on-exec, blocking again) and its size. Throws
// LocalFileRefused for another kind of file or a larger one, and
// std::system_error when it cannot be opened. Any thread.
int open_regular_file(const std::filesystem::path& path, std::uintmax_t limit, std::uintmax_t& size);

// Whole-file read through open_regular_file: throws LocalFileRefused or
// std::system_error when the file cannot be read.
std::string read_text_file(const std::filesystem::path& path, std::uintmax_t limit = LOCAL_FILE_LIMIT);

// Writes content to a temporary file beside path and renames it over path, so
// readers never see a torn file. Throws std::system_error on failure. With
// durable, the content is on the disk before the rename; without, a crash
// soon after may leave the older file or an empty one (for files whose loss
// costs nothing but work done again, written many at a time).
void write_text_file_atomic(const std::filesystem::path& path, std::string_view content, bool durable = true);

// Name of the temporary file that process pid uses while it writes the file
// named target_name: "." + target_name + "." + pid + "-" + 16 hex digits +
// ".qoxa-tmp", beside the target.
std::string temporary_file_name(std::string_view target_name, long pid, std::uint64_t random);

// Whether name is one that temporary_file_name makes.
bool is_temporary_file_name(std::string_view name);

// Deletes, directly inside each folder, the temporary files that a killed
// write left behind: regular files whose names is_temporary_file_name
// accepts and whose process no longer runs (a live process may be writing
// it). Anything else is left alone; failures are ignored. Any thread.
void remove_stale_temporary_files(const std::vector<std::filesystem::path>& folders);

// read_text_file + parse_json.
Json read_json_file(const std::filesystem::path& path, std::uintmax_t limit = LOCAL_FILE_LIMIT);
// dump_json + write_text_file_atomic.
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace zuno
