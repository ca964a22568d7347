// Which program the Linux desktop starts for a MIME type or link scheme: the
// desktop files, mimeapps.list and mimeinfo.cache of the XDG folders, read
// the way the desktop reads them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// The XDG folders that decide the desktop's handlers, most important first.
struct XdgDirs {
    fs::path config_home;               // $XDG_CONFIG_HOME, or ~/.config
    std::vector<fs::path> config_dirs;  // $XDG_CONFIG_DIRS, or /etc/xdg
    fs::path data_home;                 // $XDG_DATA_HOME, or ~/.local/share
    std::vector<fs::path> data_dirs;    // $XDG_DATA_DIRS, or /usr/local/share:/usr/share
    std::vector<std::string> desktops;  // $XDG_CURRENT_DESKTOP, lower case
};
// From the environment; an unset or empty variable takes its default.
XdgDirs xdg_dirs_from_environment();

// The file of a desktop file id in the applications folder of the data home,
// then of each data folder ("vendor-app.desktop" may also lie in
// "vendor/app.desktop"); empty when none holds it. Any thread.
fs::path find_desktop_file(const XdgDirs& dirs, std::string_view id);

// The desktop file id of the default handler of a MIME type: the first
// installed entry of a [Default Applications] line in the mimeapps.list files
// (per desktop, then plain; config folders before the applications
// folders); else the first installed entry of [Added Associations], then of
// the mimeinfo.cache files, then a desktop file in the applications folders
// whose MimeType names the type. Empty when nothing handles it. Any thread.
std::string default_handler(const XdgDirs& dirs, std::string_view mime_type);

// The program a desktop entry starts: the first word of the Exec line of its
// [Desktop Entry] group, with the key file's escapes, "%%" and the quoting
// undone; empty when there is none.
std::string desktop_entry_program(std::string_view entry);
// The MIME types a desktop entry claims (its MimeType key).
std::vector<std::string> desktop_entry_mime_types(std::string_view entry);

// A program as the desktop starts it: a name with a "/" is taken as it is,
// any other is looked up in the folders of search_path (PATH's form); empty
// when no executable file is found.
fs::path find_program(const std::string& program, std::string_view search_path);

// Why the handler id does not start the executable self (the same file,
// links followed), or empty when it does.
std::string handler_problem(const XdgDirs& dirs, std::string_view handler, const fs::path& self,
                            std::string_view search_path);

}  // namespace zuno
