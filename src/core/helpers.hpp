// Files, child processes, the 7-Zip tool and three text functions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
inline constexpr std::array<std::string_view, 8> CONTENT_TYPES = {"cars",   "levels", "cups", "gfx",
                                                                  "models", "music",  "wavs", "strings"};

std::string get_7zip_command();
// Extracts with full paths, overwriting; true when 7-Zip reports success.
// An archive whose entries would land outside dest (see
// find_escaping_entry) is refused with a log line and nothing is extracted.
bool extract_archive(const fs::path& path, const fs::path& dest);
// The two halves of extract_archive, for a caller that checks an archive
// ahead of its extraction: whether no entry would land outside the target
// folder (logging the refusal), and the extraction of a checked archive.
// A plain zip is checked from its own directory (plain_zip_entries), any
// other archive from 7-Zip's listing. An extraction that fails for want of room logs "Could not extract archive
// '{path}'." with "The disk is full: ..." (see out_of_space), so callers can
// say why.
bool check_archive(const fs::path& path);
bool extract_checked_archive(const fs::path& path, const fs::path& dest);
// Below this much free room a failed extraction counts as one that filled
// the disk.
inline constexpr std::uint64_t FULL_DISK_SLACK = 1024 * 1024;
// Whether a failed extraction ran out of room: 7-Zip's output names the
// error (errno 28, "No space left on device", or the Windows text), or the
// volume has less than FULL_DISK_SLACK free after it (available: the free
// bytes, when known).
bool out_of_space(std::string_view output, std::optional<std::uint64_t> available);
// True when every entry starts with a content type (or 7-Zip's answer cannot
// be had or read).
bool validate_archive(const fs::path& path);
// The entry names of a 7-Zip listing (the column under the last block of
// hyphens, between the two dashed lines).
std::vector<std::string> parse_7zip_listing(std::string_view listing);
// One entry of a technical 7-Zip listing (l -slt).
struct ArchiveEntry {
    std::string path;
    bool symlink = false;
    std::string link_target;  // a symbolic link's target when the listing gives it
    std::string hard_link;    // a hard link's target (an entry path), or empty
};
// The entries of a technical listing, in order.
std::vector<ArchiveEntry> parse_7zip_technical_listing(std::string_view listing);
// The first entry that would land outside the folder it is extracted to: an
// absolute path, a path that climbs out with "..", a path through a link of
// the archive, or a link whose target leaves the folder. read_link gives the
// target of a link the listing does not name (zip, 7z keep it as the
// entry's content); it may throw, which counts as escaping. Empty: all stay.
std::optional<std::string> find_escaping_entry(const std::vector<ArchiveEntry>& entries,
                                               const std::function<std::string(const std::string&)>& read_link);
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
