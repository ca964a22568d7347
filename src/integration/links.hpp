// Launcher links (qoxa://...), the link-scheme registration with the desktop
// and the launcher shortcut.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// The download hosts that links may name, in three groups that differ in
// the scheme of the download address and in where the file name comes from.
// Compared exactly, after a leading "www." is dropped.
struct DownloadHosts {
    // https; file name from the decoded query parameter "filename".
    std::array<std::string_view, 1> group1;
    // http; file name from the last path segment, undecoded.
    std::array<std::string_view, 2> group2;
    // https; file name from the last path segment, undecoded. The second is
    // the community portal's file host.
    std::array<std::string_view, 2> group3;
};
inline constexpr DownloadHosts DOWNLOAD_HOSTS = {
    {"addons.zunoracing.net"},
    {"zunotracks.org", "mods.zunoclub.org"},
    {"share.zunofans.net", "files.zunoracing.net"},
};

// What a link asks for. type is "none", "join" (ip set) or "download"
// (filename and url set).
struct UriRequest {
    std::string type = "none";
    std::string ip;
    std::string filename;
    std::string url;
    // A join link whose address cannot be used (type "none"): the address
    // it named and why.
    bool join_refused = false;
    std::string join_address;
    std::string error;
};

// Reads a link. Never throws: a link that cannot be read or names an
// unsupported host is logged and gives type "none". A join link whose
// address join_address_error refuses is one that cannot be read; it keeps
// the address and the reason in join_refused, join_address and error. UI
// thread.
UriRequest parse_uri(std::string_view link);

// Longest join address: a host name of 253 characters, a colon and a port.
inline constexpr std::size_t MAX_JOIN_ADDRESS = 259;

// Why address cannot be handed to the game as a host to join, or nothing
// when it can: a host name (letters, digits and inner hyphens in dot-separated
// labels of 1-63 characters), an IPv4 address or a bracketed IPv6 address,
// with an optional ":port" from 1 to 65535. So an empty address, one that
// begins with "-" (the game would read it as an option), a bad port or an
// overlong value are refused. The message is a lower-case phrase for a log
// line's second line. Any thread.
std::optional<std::string> join_address_error(std::string_view address);

// Registers the qoxa scheme with the desktop for the running system and sets
// "uri-registered" on success; logs and leaves the key alone on failure.
// On Linux, when the package's menu entry is installed, claims the links and
// starts this launcher, it makes that entry the user's choice and writes no
// second one (an own per-user entry that starts this launcher goes);
// otherwise it writes qoxa-scheme.desktop. UI thread; waits for xdg-mime.
void register_uri();
// The same for a named platform key ("win64", "linux", "macos", ...).
void register_uri_for(std::string_view platform);

// Makes a desktop shortcut to the launcher; failures are only logged.
// Installation worker; waits for helper.exe on Windows.
void create_shortcut();
void create_shortcut_for(std::string_view platform);

// The folder of desktop entries: $XDG_DATA_HOME/applications, or
// <home>/.local/share/applications when the variable is unset or empty.
fs::path applications_folder(const char* xdg_data_home, const char* home);

// A text value of a desktop entry (Path, Icon) with the key file's escapes:
// backslash, line feed, tab, carriage return, and a blank at either end.
std::string desktop_string(std::string_view text);
// One word of an Exec line, quoted only when it must be: when it is empty or
// holds a character the entry's command line reserves (blank, quote,
// backslash, "$", "`", "#", ...); inside quotes '"', '`', '$' and '\' get a
// backslash. A "%" is doubled everywhere. The key file's escapes are not yet
// applied.
std::string desktop_exec_word(std::string_view word);
// The value of an Exec key for a command line, escaped for the key file.
std::string desktop_exec(const std::vector<std::string>& words);
// The words of the app command as desktop entries start it: the program,
// then the argument unless it is empty (an installed build has nothing to
// add, and xdg-open would hand an empty pair of quotes on literally).
std::vector<std::string> desktop_command(const std::pair<std::string, std::string>& command);

// Desktop entry texts for an application folder and app command. The icon
// file defaults to <app_path>/icons/icon.png.
std::string uri_desktop_entry(const fs::path& app_path, const std::pair<std::string, std::string>& command,
                              const fs::path& icon = {});
std::string shortcut_desktop_entry(const fs::path& app_path, const std::pair<std::string, std::string>& command,
                                   const fs::path& icon = {});

// Keeps links pointed at this launcher (Linux). It looks up the desktop's
// handler of qoxa:// links (default_handler). When that does not start this
// launcher (none, another program, or a path that no longer exists), it logs
// why (once registered) and registers. When the handler is this launcher's
// own per-user entry but that entry is not the one register_uri would write
// now (an older form, or a copy of the package's menu entry), it registers
// again too. When links already reach this launcher and "uri-registered" is
// false, it only sets the key. UI thread, at start-up; waits for xdg-mime
// when it registers.
void repair_uri_registration();
void repair_uri_registration_for(std::string_view platform);

inline constexpr std::string_view URI_MIME_TYPE = "x-scheme-handler/qoxa";

inline constexpr std::string_view URI_DESKTOP_FILE = "qoxa-scheme.desktop";
// The menu entry the package installs; also handles qoxa:// links.
inline constexpr std::string_view MENU_DESKTOP_FILE = "net.zunoracing.launcher.desktop";
inline constexpr std::string_view SHORTCUT_DESKTOP_FILE = "ZUNO Launcher.desktop";
inline constexpr std::string_view XDG_MIME_COMMAND = "xdg-mime default qoxa-scheme.desktop x-scheme-handler/qoxa";

// One REG_SZ value under HKEY_CURRENT_USER; an empty name is the key's
// default value.
struct RegistryValue {
    std::string key;
    std::string name;
    std::string data;
};
// The values that register the scheme on Windows, in the order they are
// written. app_path is a Windows folder path.
std::vector<RegistryValue> uri_registry_values(std::string_view app_path,
                                               const std::pair<std::string, std::string>& command);
// Writes the values with the Windows registry API; throws std::system_error.
// Elsewhere it throws, as there is no registry.
void write_registry_values(const std::vector<RegistryValue>& values);

// The helper.exe command line that makes the Windows shortcut, one value per
// argument.
std::vector<std::string> shortcut_helper_command(std::string_view dist_path, std::string_view app_path,
                                                 const std::pair<std::string, std::string>& command);

}  // namespace zuno
