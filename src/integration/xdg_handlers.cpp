/*
 * Finds which desktop entry handles a MIME type and whether the program it starts is a given
 * executable. The XDG base-directory variables are read into XdgDirs. A type is looked up first in
 * the mimeapps.list files (Default Applications, then Added Associations), then in each
 * mimeinfo.cache, and last by scanning .desktop entries; in the first three, a listed id whose
 * desktop file cannot be found is passed over. handler_problem then turns the chosen entry's Exec
 * line into a program, resolves it against a search path and compares the result with the given
 * path. Files that cannot be read count as empty.
 */
#include "integration/xdg_handlers.hpp"

#include "core/json_io.hpp"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zuno {

namespace {

// Strips space, tab and carriage return at both ends, so lines with Windows line endings read like
// plain ones; text made only of those characters gives an empty string.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Pieces are trimmed and empty ones dropped: "a; ;b;" gives {"a", "b"}.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const size_t at = text.find(separator);
        std::string part = trimmed(text.substr(0, at));
        if (!part.empty()) parts.push_back(std::move(part));
        // With no separator left, at is npos, so substr(0, at) above already took the rest and the
        // loop ends here.
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    }
    return parts;
}

std::string read_text(const fs::path& path) {
    try {
        return read_text_file(path);
    } catch (const std::exception&) {
        return {};  // missing, unreadable or not a plain small file: as if empty
    }
}

// The value of key in group of a key file (desktop entry, mimeapps.list,
// mimeinfo.cache); empty when absent.
std::string key_value(std::string_view text, std::string_view group, std::string_view key) {
    // in_group is reset at every group header, so a key counts only between its own header and the
    // next one; when a key repeats, its first value wins.
    bool in_group = false;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_group = line == "[" + std::string(group) + "]";
            continue;
        }
        // The key is compared after trimming, so "MimeType = text/plain" matches; lines without
        // "=" are skipped.
        const size_t equals = line.find('=');
        if (in_group && equals != std::string::npos && trimmed(line.substr(0, equals)) == key)
            return trimmed(line.substr(equals + 1));
    }
    return {};
}

std::vector<fs::path> path_list(const char* variable, std::string_view fallback) {
    // An unset or empty variable uses the fallback; empty pieces are dropped, so "/a::/b" gives
    // two folders.
    const std::string_view text = variable && *variable ? std::string_view(variable) : fallback;
    std::vector<fs::path> paths;
    for (const auto& part : split(text, ':')) paths.emplace_back(part);
    return paths;
}

std::vector<fs::path> applications_folders(const XdgDirs& dirs) {
    // The user's data folder comes first, so an entry of the user's shadows a system entry of the
    // same id.
    std::vector<fs::path> folders = {dirs.data_home / "applications"};
    for (const auto& dir : dirs.data_dirs) folders.push_back(dir / "applications");
    return folders;
}

// The mimeapps.list files in the order the desktop reads them.
std::vector<fs::path> mimeapps_lists(const XdgDirs& dirs) {
    // Within each folder the desktop-specific lists come before the plain one: with desktops
    // {"gnome"}, config_home yields gnome-mimeapps.list and then mimeapps.list, before any folder
    // of config_dirs.
    std::vector<fs::path> folders = {dirs.config_home};
    folders.insert(folders.end(), dirs.config_dirs.begin(), dirs.config_dirs.end());
    for (const auto& folder : applications_folders(dirs)) folders.push_back(folder);
    std::vector<fs::path> lists;
    for (const auto& folder : folders) {
        for (const auto& desktop : dirs.desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
        lists.push_back(folder / "mimeapps.list");
    }
    return lists;
}

std::string first_installed(const XdgDirs& dirs, const std::vector<fs::path>& files, std::string_view group,
                            std::string_view mime_type) {
    for (const auto& file : files) {
        std::error_code code;
        // A missing file is skipped. Within a file the ids are tried in their listed order, and
        // later files are read only when no id in this file has a desktop file.
        if (!fs::is_regular_file(file, code)) continue;
        for (const auto& id : split(key_value(read_text(file), group, mime_type), ';'))
            if (!find_desktop_file(dirs, id).empty()) return id;
    }
    return {};
}

bool is_executable_file(const fs::path& path) {
    std::error_code code;
    // Directories fail the regular-file test even though they usually pass the X_OK check.
    return fs::is_regular_file(path, code) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

XdgDirs xdg_dirs_from_environment() {
    const char* home_variable = std::getenv("HOME");
    // With HOME unset or empty, the fallbacks hang off "/", so config_home becomes "/.config".
    const fs::path home = home_variable && *home_variable ? fs::path(home_variable) : fs::path("/");
    const auto folder = [](const char* name, const fs::path& fallback) {
        const char* value = std::getenv(name);
        return value && *value ? fs::path(value) : fallback;
    };
    XdgDirs dirs;
    dirs.config_home = folder("XDG_CONFIG_HOME", home / ".config");
    dirs.config_dirs = path_list(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg");
    dirs.data_home = folder("XDG_DATA_HOME", home / ".local" / "share");
    dirs.data_dirs = path_list(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    // "GNOME:Unity" gives {"gnome", "unity"}; lower case is what builds names such as
    // gnome-mimeapps.list.
    for (auto desktop : split(desktops ? desktops : "", ':')) {
        std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        dirs.desktops.push_back(std::move(desktop));
    }
    return dirs;
}

fs::path find_desktop_file(const XdgDirs& dirs, std::string_view id) {
    // An empty id or one with a slash finds nothing, so only names directly inside an applications
    // folder, or one subfolder below it, are tried.
    if (id.empty() || id.find('/') != std::string_view::npos) return {};
    for (const auto& folder : applications_folders(dirs)) {
        std::error_code code;
        const fs::path direct = folder / std::string(id);
        if (fs::is_regular_file(direct, code)) return direct;
        // An id names a file in a subfolder with "-" in place of "/".
        if (const size_t dash = id.find('-'); dash != std::string_view::npos) {
            const fs::path nested = folder / std::string(id.substr(0, dash)) / std::string(id.substr(dash + 1));
            if (fs::is_regular_file(nested, code)) return nested;
        }
    }
    return {};
}

std::string default_handler(const XdgDirs& dirs, std::string_view mime_type) {
    const auto lists = mimeapps_lists(dirs);
    if (auto id = first_installed(dirs, lists, "Default Applications", mime_type); !id.empty()) return id;
    if (auto id = first_installed(dirs, lists, "Added Associations", mime_type); !id.empty()) return id;

    std::vector<fs::path> caches;
    for (const auto& folder : applications_folders(dirs)) caches.push_back(folder / "mimeinfo.cache");
    if (auto id = first_installed(dirs, caches, "MIME Cache", mime_type); !id.empty()) return id;

    // A folder whose cache is missing or old: the entries that claim the type.
    for (const auto& folder : applications_folders(dirs)) {
        std::error_code code;
        std::vector<fs::path> entries;
        // An error opening or reading a folder ends its scan without an error. Sorting makes the
        // choice independent of directory order; the id returned is the bare file name.
        for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
            if (it->path().extension() == ".desktop") entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            const auto types = desktop_entry_mime_types(read_text(entry));
            if (std::find(types.begin(), types.end(), mime_type) != types.end()) return entry.filename().string();
        }
    }
    return {};
}

std::string desktop_entry_program(std::string_view entry) {
    // The key file's own escapes first, then the quoting of the command line.
    std::string value;
    // Decodes the key-file escapes \s, \n, \t, \r and \\; any other escape, such as \", keeps its
    // backslash for the shell-quoting step below, as does a backslash that ends the value.
    const std::string raw = key_value(entry, "Desktop Entry", "Exec");
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        const char next = raw[++i];
        switch (next) {
            case 's':
                value += ' ';
                break;
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '\\':
                value += '\\';
                break;
            default:
                value += '\\', value += next;
        }
    }
    // Field codes are expanded before the line is split into words: "%%"
    // is a percent sign wherever it stands.
    std::string expanded;
    // Only "%%" is rewritten, to one "%" ("50%%" gives "50%"); other field codes such as %U stay
    // in the text.
    for (size_t i = 0; i < value.size(); ++i) {
        expanded += value[i];
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    }
    // The first word, read as a shell reads it: quoted and plain parts run
    // on until a blank outside quotes.
    std::string program;
    // Leading spaces, tabs and newlines are skipped; a value made only of them gives no program.
    size_t i = expanded.find_first_not_of(" \t\n");
    if (i == std::string::npos) return {};
    for (; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (c == ' ' || c == '\t' || c == '\n') break;
        // Inside double quotes a backslash escapes only ", `, $ and \. An unclosed quote runs to
        // the end of the line. Exec="/opt/My App/run" %U gives /opt/My App/run.
        if (c == '"') {
            for (++i; i < expanded.size() && expanded[i] != '"'; ++i) {
                if (expanded[i] == '\\' && i + 1 < expanded.size() &&
                    std::string_view("\"`$\\").find(expanded[i + 1]) != std::string_view::npos)
                    ++i;
                program += expanded[i];
            }
        } else if (c == '\'') {
            for (++i; i < expanded.size() && expanded[i] != '\''; ++i) program += expanded[i];
        } else if (c == '\\' && i + 1 < expanded.size()) {
            program += expanded[++i];
        } else {
            program += c;
        }
    }
    return program;
}

std::vector<std::string> desktop_entry_mime_types(std::string_view entry) {
    return split(key_value(entry, "Desktop Entry", "MimeType"), ';');
}

fs::path find_program(const std::string& program, std::string_view search_path) {
    if (program.empty()) return {};
    // A name with a slash is taken as a path, relative to the current folder when not absolute,
    // and is not looked up in the search path.
    if (program.find('/') != std::string::npos) return is_executable_file(program) ? fs::path(program) : fs::path();
    // The first executable file in search-path order wins; empty pieces are dropped, so an empty
    // entry never means the current folder.
    for (const auto& folder : split(search_path, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

std::string handler_problem(const XdgDirs& dirs, std::string_view handler, const fs::path& self,
                            std::string_view search_path) {
    // Returns a message naming the first step that fails, from missing handler to foreign program;
    // an empty result means the handler starts self.
    if (handler.empty()) return "no program handles them";
    const std::string id = "'" + std::string(handler) + "'";
    const fs::path file = find_desktop_file(dirs, handler);
    if (file.empty()) return id + " is not installed";
    const std::string program = desktop_entry_program(read_text(file));
    if (program.empty()) return id + " starts no program";
    const fs::path path = find_program(program, search_path);
    if (path.empty()) return id + " starts '" + program + "', which is not there";
    std::error_code code;
    // equivalent compares the files themselves, so a symlink to self counts as self; if either
    // path cannot be checked, code is set, the result is false and the found path is reported.
    if (!fs::equivalent(path, self, code)) return id + " starts '" + path.string() + "'";
    return {};
}

}  // namespace zuno
