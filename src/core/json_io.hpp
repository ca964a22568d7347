// The launcher's JSON file format and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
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

// Parses text; throws nlohmann::json::parse_error, or std::runtime_error for a
// document nested deeper than MAX_JSON_DEPTH.
Json parse_json(std::string_view text);

// Whole-file read; throws std::system_error when the file cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Writes content to a temporary file beside path and renames it over path, so
// readers never see a torn file. Throws std::system_error on failure.
void write_text_file_atomic(const std::filesystem::path& path, std::string_view content);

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
Json read_json_file(const std::filesystem::path& path);
// dump_json + write_text_file_atomic.
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace zuno
