// Files, child processes, the 7-Zip tool and three text functions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// Runs a program with stdout and stderr joined, stdin closed, in the current
// folder, and waits for it. In shell mode the arguments are joined with blanks
// and run by /bin/sh -c. Throws std::system_error when the program cannot be
// started and std::runtime_error when its output is not UTF-8. Blocks the
// calling thread; any thread.
std::pair<std::string, int> run_command(const std::vector<std::string>& args, bool shell = false);

// Folder operations: log failures and never throw, except clean_folder when
// an existing folder cannot be listed. Any thread.
void create_folder(const fs::path& folder);
void clean_folder(const fs::path& folder);
void remove_folder(const fs::path& folder);
// Moves every entry below src into dest (lower-casing relative paths with
// fix_cases); true when every entry moved.
bool merge_folders(const fs::path& src, const fs::path& dest, bool fix_cases = false);
void copy_folder(const fs::path& src, const fs::path& dst);
// Shows a folder in the file manager without waiting. Throws when the file
// manager cannot be started.
void open_folder(const fs::path& path);

// The content folder names every entry of a local archive must begin with.
inline constexpr std::array<std::string_view, 8> CONTENT_TYPES = {"cars",  "levels", "cups", "gfx",
                                                                  "models", "music", "wavs", "strings"};

std::string get_7zip_command();
// Extracts with full paths, overwriting; true when 7-Zip reports success.
bool extract_archive(const fs::path& path, const fs::path& dest);
// True when every entry starts with a content type (or 7-Zip's answer cannot
// be had or read).
bool validate_archive(const fs::path& path);
// The entry names of a 7-Zip listing (the column under the last block of
// hyphens, between the two dashed lines).
std::vector<std::string> parse_7zip_listing(std::string_view listing);
// True when every name begins with one of the content types.
bool names_are_content(const std::vector<std::string>& names);

std::string pretty_size(double size);
// Lower-case hexadecimal digits of the bytes.
std::string hex_string(const unsigned char* bytes, std::size_t size);
// ['a', 'b']: an argument list as log lines show it.
std::string quoted_list(const std::vector<std::string>& items);
std::string hashed_string(std::string_view text);
std::string slugify(std::string_view name);

// Lower-cases UTF-8 text character by character.
std::string to_lower_utf8(std::string_view text);

}  // namespace zuno
