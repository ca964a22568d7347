/*
 * Reads the launcher's qoxa links and writes the desktop integration that routes them here.
 * parse_uri splits a link and turns a join host into a checked server address. It turns a known
 * download host into a download URL and file name, and reports any failure as an empty request.
 * The desktop-entry writers escape values and command words for the desktop entry format.
 * register_uri_for writes the Linux entry or the Windows registry values, and
 * repair_uri_registration_for checks on Linux whether links still reach this launcher before
 * writing again. Shortcuts go through a helper program on Windows and a desktop file elsewhere.
 */
#include "integration/links.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "integration/xdg_handlers.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

namespace zuno {

namespace {

// Views into the text given to split_link; they are valid only while that text lives.
struct LinkParts {
    std::string_view scheme;
    std::string_view host;
    std::string_view path;
    std::string_view query;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// scheme "://" host [path] ["?" query] ["#" fragment]; anything without the
// "//" address part is not a link we can read.
LinkParts split_link(std::string_view link) {
    const size_t colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(link[0]) ||
        !std::all_of(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
        throw std::runtime_error("the link has no scheme");
    if (link.substr(colon + 1, 2) != "//") throw std::runtime_error("the link has no address part");
    LinkParts parts;
    parts.scheme = link.substr(0, colon);
    // colon + 3 skips ":" and "//"; the fragment is cut off before host and query are looked for,
    // so a "#" never lands in either.
    std::string_view rest = link.substr(colon + 3);
    rest = rest.substr(0, rest.find('#'));
    const size_t host_end = rest.find_first_of("/?");
    parts.host = rest.substr(0, host_end);
    // Example: "join?x" gives host_end 4, host "join", rest "?x", then an empty path and the query
    // "x".
    rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
    const size_t question = rest.find('?');
    parts.path = rest.substr(0, question);
    if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
    return parts;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Query decoding: "+" is a blank, "%XX" a byte; a "%" without two hex digits
// stays as it is.
std::string decode_query_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Names are compared after decoding, so "%66ilename=x" matches "filename". Pairs without "=" or
// with an empty value are skipped, so "filename=&filename=a.zip" gives "a.zip".
std::string first_query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (decode_query_text(pair.substr(0, eq)) != name) continue;
        std::string value = decode_query_text(pair.substr(eq + 1));
        if (!value.empty()) return value;
    }
    return {};
}

// Overlong forms fail the per-length minimum, and values above U+10FFFF or in the surrogate range
// are refused. Example: C0 80 decodes to 0, below the minimum 0x80, and fails.
bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra, so a sequence cut short by the end of the
        // text fails here.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The file name becomes a path below the downloads folder: it must stay a
// single plain name.
void check_file_name(const std::string& name) {
    if (name.empty()) throw std::runtime_error("the link names no file");
    if (name == "." || name == "..") throw std::runtime_error("'" + name + "' is not a file name");
    for (char c : name) {
        // The checks run on the decoded name, so a "%2F" in the query is refused here as a "/".
        // Bytes below 0x20 and 0x7F are refused; bytes of 0x80 and above are left to valid_utf8.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw std::runtime_error("the file name holds a path separator or a control character");
    }
    if (!valid_utf8(name)) throw std::runtime_error("the file name is not UTF-8 text");
}

std::string last_join_segment(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    return segments.empty() ? std::string() : std::string(segments.back());
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A whole decimal number of at most five digits, or -1.
long small_number(std::string_view text) {
    // The five-digit cap keeps the value at most 99999, so the sum cannot overflow; signs, blanks
    // and an empty text give -1.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) return -1;
    long value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

bool is_ipv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.size() > 3) return false;
        const long value = small_number(part);
        if (value < 0 || value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Eight groups of one to four hex digits, one "::" standing for one or more
// zero groups, the last two groups possibly written as an IPv4 address.
bool is_ipv6(std::string_view text) {
    const size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
    // Counts the groups of one side of "::" into count; an empty side is allowed, and only the
    // last side may end in a dotted IPv4 part, which counts as two groups.
    auto groups = [](std::string_view part, bool last, int& count) {
        if (part.empty()) return true;
        for (;;) {
            const size_t colon = part.find(':');
            const std::string_view group = part.substr(0, colon);
            if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
                if (!is_ipv4(group)) return false;
                count += 2;
                return true;
            }
            if (group.empty() || group.size() > 4 ||
                !std::all_of(group.begin(), group.end(), [](char c) { return hex_value(c) >= 0; }))
                return false;
            ++count;
            if (colon == std::string_view::npos) return true;
            part.remove_prefix(colon + 1);
        }
    };
    int count = 0;
    if (gap == std::string_view::npos) return groups(text, true, count) && count == 8;
    // With "::" at least one group must be left out, so fewer than eight may be written: "::1"
    // counts 1 and passes, "1:2:3:4:5:6:7:8::" counts 8 and fails.
    return groups(text.substr(0, gap), false, count) && groups(text.substr(gap + 2), true, count) && count < 8;
}

bool is_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    bool all_numeric = true;
    for (std::string_view rest = text;;) {
        const size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        // Each dot-separated label must be non-empty, so a trailing dot as in "example.com." makes
        // an empty last label and fails.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
        all_numeric = all_numeric && std::all_of(label.begin(), label.end(), is_digit);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Digits and dots alone are an IPv4 address or nothing.
    return !all_numeric || is_ipv4(text);
}

// Unlike last_join_segment, this takes the raw text after the last "/" with no ".." handling, so
// "/files/" gives an empty name, which check_file_name refuses.
std::string last_path_segment(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

template <size_t N>
bool in_group(const std::array<std::string_view, N>& group, std::string_view host) {
    return std::find(group.begin(), group.end(), host) != group.end();
}

bool is_windows(std::string_view platform) {
    return platform == "win32" || platform == "win64";
}

// applications_folder prefers XDG_DATA_HOME over HOME; the throw here is caught and logged by the
// register and shortcut functions.
fs::path desktop_folder() {
    fs::path folder = applications_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (folder.empty()) throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
    return folder;
}

// Desktop entries end every line with a line feed, on every system.
std::string entry_text(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

fs::path entry_icon(const fs::path& app_path, const fs::path& icon) {
    // An empty icon falls back to icons/icon.png inside the app folder.
    return icon.empty() ? app_path / "icons" / "icon.png" : icon;
}

// The icon lies with the other resources, which an install keeps under share/.
fs::path launcher_icon() {
    return get_resource_path() / "icons" / "icon.png";
}

std::string windows_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // A backslash is added only when folder does not already end in "\" or "/"; an empty folder
    // gives the bare name.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    return out + std::string(name);
}

}  // namespace

UriRequest parse_uri(std::string_view link) {
    UriRequest result;
    try {
        const LinkParts parts = split_link(link);
        std::string_view host = parts.host;
        if (host.substr(0, 4) == "www.") host.remove_prefix(4);

        if (host == "join") {
            std::string address = last_join_segment(parts.path);
            // join_refused and the address are set before the throw so the handler below can carry
            // them into the request it returns.
            if (auto error = join_address_error(address)) {
                result.join_refused = true;
                result.ip = std::move(address);
                throw std::runtime_error(*error);
            }
            result.type = "join";
            result.ip = std::move(address);
            return result;
        }

        std::string scheme;
        std::string filename;
        if (in_group(DOWNLOAD_HOSTS.group1, host)) {
            scheme = "https";
            filename = first_query_value(parts.query, "filename");
        } else if (in_group(DOWNLOAD_HOSTS.group2, host)) {
            scheme = "http";
            filename = last_path_segment(parts.path);
        } else if (in_group(DOWNLOAD_HOSTS.group3, host)) {
            scheme = "https";
            filename = last_path_segment(parts.path);
        } else {
            // An unknown download host is only logged, not reported as an error, and the default
            // request with an empty type is returned.
            print_log("Downloads from '" + std::string(parts.host) + "' are not supported.");
            return result;
        }
        // A name check_file_name refuses throws, and the handler below turns that into an empty
        // request.
        check_file_name(filename);
        result.type = "download";
        result.filename = std::move(filename);
        result.url = scheme + std::string(link.substr(parts.scheme.size()));
        return result;
    } catch (const std::exception& error) {
        print_error("Could not parse URI '" + std::string(link) + "'.", error);
        // A join link keeps the address it named, so the player can hear why
        // it cannot be used.
        UriRequest refused;
        if (result.join_refused) {
            refused.join_refused = true;
            refused.join_address = std::move(result.ip);
            refused.error = error.what();
        }
        return refused;
    }
}

// Returns why an address cannot be joined, or nullopt for a host name, an IPv4 address or a
// bracketed IPv6 address, each with an optional port from 1 to 65535.
std::optional<std::string> join_address_error(std::string_view address) {
    if (address.empty()) return "the join address is empty";
    if (address.size() > MAX_JOIN_ADDRESS)
        return "the join address is longer than " + std::to_string(MAX_JOIN_ADDRESS) + " characters";
    if (address.front() == '-') return "the join address begins with '-'";
    std::string_view host = address;
    std::string_view port;
    bool has_port = false;
    if (address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string_view::npos) return "the join address opens a '[' that it does not close";
        // Example: "[::1]:2759" has its "]" at 4, checks "::1" and leaves the port "2759"; "[]"
        // checks an empty text, which is_ipv6 refuses.
        if (!is_ipv6(address.substr(1, close - 1)))
            return "the join address holds no IPv6 address between its brackets";
        host = {};
        const std::string_view after = address.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "the join address goes on after its IPv6 address";
            port = after.substr(1);
            has_port = true;
        }
    } else {
        const size_t colon = address.find(':');
        if (colon != std::string_view::npos) {
            if (address.find(':', colon + 1) != std::string_view::npos)
                return "an IPv6 join address must stand in brackets, as in [2001:db8::1]:2759";
            host = address.substr(0, colon);
            port = address.substr(colon + 1);
            has_port = true;
        }
        // With a port only the text before the colon must be a host: "example.com:2759" checks
        // "example.com", and ":2759" fails on its empty host.
        if (!is_host_name(host)) return "the join address is not a host name or an IP address";
    }
    if (has_port) {
        const long number = small_number(port);
        // small_number gives -1 for an empty, non-digit or longer-than-five-digit port, so
        // "host:", "host:0" and "host:70000" are all refused.
        if (number < 1 || number > 65535) return "the join address's port is not a number from 1 to 65535";
    }
    return std::nullopt;
}

fs::path applications_folder(const char* xdg_data_home, const char* home) {
    // An empty path means neither variable is set; desktop_folder turns that into an error.
    if (xdg_data_home && *xdg_data_home) return fs::path(xdg_data_home) / "applications";
    if (home && *home) return fs::path(home) / ".local" / "share" / "applications";
    return {};
}

std::string desktop_string(std::string_view text) {
    std::string out;
    // Backslash, newline, tab and carriage return become escape sequences; a blank is written as
    // \s only at the first or last position.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && (i == 0 || i + 1 == text.size()))
            // Blanks around a value are not part of it unless escaped.
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string desktop_exec_word(std::string_view word) {
    // The characters the desktop entry's command line reserves.
    constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
    const bool quote = word.empty() || word.find_first_of(reserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : word) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\', out += c;
        else
            out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string desktop_exec(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += desktop_exec_word(word);
    }
    // The joined line is then escaped as a string value, so the quoted word "a\$b" is written to
    // the file as "a\\$b".
    return desktop_string(line);
}

std::vector<std::string> desktop_command(const std::pair<std::string, std::string>& command) {
    // An empty second word is left out, so a command without arguments gives one word rather than
    // an extra "" word.
    if (command.second.empty()) return {command.first};
    return {command.first, command.second};
}

std::string uri_desktop_entry(const fs::path& app_path, const std::pair<std::string, std::string>& command,
                              const fs::path& icon) {
    // Exec ends in %u so the desktop passes the clicked link as one argument. NoDisplay keeps the
    // entry out of menus, and the MimeType line claims the qoxa scheme.
    return entry_text({
        "[Desktop Entry]",
        "Name=" + std::string(APP_TITLE),
        "Type=Application",
        "Categories=Game;",
        "Path=" + desktop_string(app_path.string()),
        "Exec=" + desktop_exec(desktop_command(command)) + " %u",
        "Icon=" + desktop_string(entry_icon(app_path, icon).string()),
        "Terminal=false",
        "StartupNotify=false",
        "NoDisplay=true",
        "MimeType=x-scheme-handler/qoxa;",
    });
}

std::string shortcut_desktop_entry(const fs::path& app_path, const std::pair<std::string, std::string>& command,
                                   const fs::path& icon) {
    // Unlike the link entry, this one shows in menus, takes no %u, claims no MIME type and leaves
    // StartupNotify unset.
    return entry_text({
        "[Desktop Entry]",
        "Comment=Launcher and package manager for ZUNO",
        "Terminal=false",
        "Name=" + std::string(APP_TITLE),
        "Type=Application",
        "Categories=Game;",
        "Path=" + desktop_string(app_path.string()),
        "Exec=" + desktop_exec(desktop_command(command)),
        "Icon=" + desktop_string(entry_icon(app_path, icon).string()),
    });
}

std::vector<RegistryValue> uri_registry_values(std::string_view app_path,
                                               const std::pair<std::string, std::string>& command) {
    const std::string key = "Software\\Classes\\qoxa";
    // The empty value name sets each key's default value. An "URL Protocol" value, even empty,
    // marks the key as a URL scheme, and "%1" passes the link quoted to the command.
    return {
        {key, "", "URL:" + std::string(APP_TITLE) + " protocol"},
        {key, "URL Protocol", ""},
        {key + "\\DefaultIcon", "", windows_join(windows_join(app_path, "icons"), "icon.ico")},
        {key + "\\shell\\open\\command", "", quote_app_command(command) + " \"%1\""},
    };
}

std::vector<std::string> shortcut_helper_command(std::string_view dist_path, std::string_view app_path,
                                                 const std::pair<std::string, std::string>& command) {
    // Without a distribution folder the helper is named bare; the icon path is built the same way
    // as in the registry values.
    const std::string helper = dist_path.empty() ? std::string("helper.exe") : windows_join(dist_path, "helper.exe");
    const std::string icon = windows_join(windows_join(app_path, "icons"), "icon.ico");
    return {helper, "-path",    std::string(app_path), "-command", command.first, "-args", command.second, "-icon",
            icon,   "-shortcut"};
}

#ifndef _WIN32
// Outside Windows, any attempt to write registry values throws; register_uri_for catches and logs
// it.
void write_registry_values(const std::vector<RegistryValue>&) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "this system has no registry");
}
#endif

void register_uri() {
    register_uri_for(PLATFORM);
}

namespace {

std::string search_path() {
    // An unset PATH is passed on as an empty search path.
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

// The package's menu entry when it is installed, claims the links and starts
// this launcher; empty otherwise.
std::string menu_entry_for_links(const XdgDirs& dirs, const fs::path& self) {
    // The package entry counts only when it lists the link MIME type and handler_problem finds
    // nothing that stops it from reaching self.
    const fs::path file = find_desktop_file(dirs, MENU_DESKTOP_FILE);
    if (file.empty()) return {};
    const auto types = desktop_entry_mime_types(read_text_file(file));
    if (std::find(types.begin(), types.end(), URI_MIME_TYPE) == types.end()) return {};
    if (!handler_problem(dirs, MENU_DESKTOP_FILE, self, search_path()).empty()) return {};
    return std::string(MENU_DESKTOP_FILE);
}

fs::path own_entry_file(const XdgDirs& dirs) {
    return dirs.data_home / "applications" / std::string(URI_DESKTOP_FILE);
}

// Why this launcher's own per-user entry, which is the handler and starts
// this launcher, should be written again; empty when it is as it should be.
std::string own_entry_problem(const XdgDirs& dirs, std::string_view handler, const fs::path& self) {
    // Only this launcher's own per-user file is judged; any other handler, or a same-named file
    // that find_desktop_file finds first, is left alone.
    if (handler != URI_DESKTOP_FILE) return {};
    const fs::path file = own_entry_file(dirs);
    if (find_desktop_file(dirs, handler) != file) return {};
    if (const std::string menu = menu_entry_for_links(dirs, self); !menu.empty())
        return "'" + std::string(URI_DESKTOP_FILE) + "' repeats the menu entry '" + menu + "'";
    // The file is compared with what register_uri_for would write now, so a moved launcher or a
    // changed entry layout reads as out of date.
    const std::string expected = uri_desktop_entry(get_app_path(), get_app_command(), launcher_icon());
    if (read_text_file(file) != expected) return "'" + std::string(URI_DESKTOP_FILE) + "' is of an older form";
    return {};
}

}  // namespace

void register_uri_for(std::string_view platform) {
    print_log("Registering URI...");
    try {
        const auto command = get_app_command();
        const fs::path app_path = get_app_path();
        // A platform other than win32, win64 and linux writes nothing here and is still marked as
        // registered below.
        if (is_windows(platform)) {
            write_registry_values(uri_registry_values(app_path.string(), command));
        } else if (platform == "linux") {
            print_log("Registering URI for '" + app_path.string() + "'.");
            const XdgDirs dirs = xdg_dirs_from_environment();
            if (const std::string menu = menu_entry_for_links(dirs, command.first); !menu.empty()) {
                // The package's own entry takes the links: a second one would
                // show twice in "Open with" and outlive the package.
                print_log("Links go to the menu entry '" + menu + "'.");
                const fs::path own = own_entry_file(dirs);
                std::error_code code;
                // The own entry is removed only when it is a regular file whose program resolves
                // to this launcher; with an error in code, fs::equivalent gives false and the file
                // stays.
                if (fs::is_regular_file(own, code) &&
                    fs::equivalent(find_program(desktop_entry_program(read_text_file(own)), search_path()),
                                   command.first, code))
                    fs::remove(own);
                // xdg-mime default makes the menu entry the user's handler for the link MIME type.
                run_command({"xdg-mime default " + menu + " " + std::string(URI_MIME_TYPE)}, true);
            } else {
                const fs::path folder = desktop_folder();
                fs::create_directories(folder);
                // The entry is written atomically, so a desktop reading it never sees half a file.
                write_text_file_atomic(folder / URI_DESKTOP_FILE,
                                       uri_desktop_entry(app_path, command, launcher_icon()));
                // The answer of xdg-mime is not looked at: a desktop without it
                // still finds the entry by its MimeType line.
                run_command({std::string(XDG_MIME_COMMAND)}, true);
            }
        }
        // macOS: the application bundle declares the scheme itself.
        CONFIG.set("uri-registered", true);
    } catch (const std::exception& error) {
        // Any throw, including the registry stub's, skips the config update, so uri-registered
        // keeps its old value.
        print_error("Could not create shortcut file.", error);
    }
}

void repair_uri_registration() {
    repair_uri_registration_for(PLATFORM);
}

void repair_uri_registration_for(std::string_view platform) {
    const bool registered = CONFIG.get_bool("uri-registered");
    // Windows keeps its registry values and macOS its bundle: nothing there
    // points at a folder the user may move or delete behind our back.
    if (platform != "linux") {
        if (!registered) register_uri_for(platform);
        return;
    }
    try {
        const XdgDirs dirs = xdg_dirs_from_environment();
        const fs::path self = get_app_command().first;
        // default_handler gives the entry chosen now for link MIME type; handler_problem then says
        // why it would not reach self, or is empty when it would.
        const std::string handler = default_handler(dirs, URI_MIME_TYPE);
        if (const std::string problem = handler_problem(dirs, handler, self, search_path()); !problem.empty()) {
            // A broken handler is reported only when the config says links were registered; in
            // both cases control falls through to register_uri_for at the end.
            if (registered) print_error("Links do not reach this launcher.", problem);
        } else if (const std::string stale = own_entry_problem(dirs, handler, self); !stale.empty()) {
            // A stale own entry is reported and then rewritten by the register_uri_for call at the
            // end.
            print_error("The link registration is out of date.", stale);
        } else {
            // Links reach this launcher already, through the package's menu
            // entry for one: nothing to write.
            if (!registered) {
                print_log("Links reach this launcher through '" + handler + "'.");
                CONFIG.set("uri-registered", true);
            }
            return;
        }
    } catch (const std::exception& error) {
        print_error("Could not check the link registration.", error);
        // When the check itself throws, an earlier registration is kept as it is; only an
        // unregistered launcher goes on to register.
        if (registered) return;
    }
    register_uri_for(platform);
}

void create_shortcut() {
    create_shortcut_for(PLATFORM);
}

void create_shortcut_for(std::string_view platform) {
    print_log("Creating shortcut...");
    try {
        const auto command = get_app_command();
        const fs::path app_path = get_app_path();
        if (is_windows(platform)) {
            std::error_code code;
            // dist_path_for picks helper.exe's folder from the platform, is_packaged() and the
            // current folder; an unreadable current folder sets code and passes an empty path.
            const std::string dist = dist_path_for(platform, is_packaged(), fs::current_path(code));
            run_command(shortcut_helper_command(dist, app_path.string(), command));
        } else {
            print_log("Creating shortcut file for '" + app_path.string() + "'.");
            // The folder exists once the scheme is registered; it is not made here.
            write_text_file_atomic(desktop_folder() / SHORTCUT_DESKTOP_FILE,
                                   shortcut_desktop_entry(app_path, command, launcher_icon()));
        }
    } catch (const std::exception& error) {
        // Failures are only logged, so creating a shortcut never throws to its caller.
        print_error("Could not create shortcut file.", error);
    }
}

}  // namespace zuno
