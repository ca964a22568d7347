// The launcher's self-update: fetch the latest release, download and verify
// its archive, unpack it into DATA_DIR/update, and copy it over the
// installation when the launcher closes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zuno {

namespace fs = std::filesystem;

// Receives each status text of install_update; returns false to stop asking.
using StatusConsumer = std::function<bool(const std::string& status)>;

// The release archive's file name for a platform: "zuno_launcher_linux.zip".
// Any thread.
std::string update_archive_name(std::string_view platform);
// The update archive, its version file and the update folder of the running
// platform, all under DATA_DIR. Any thread.
fs::path update_archive_path();
fs::path update_version_path();
fs::path update_folder();

// The folder install_update replaces by default: the application folder.
// Any thread.
fs::path get_update_app_folder();

// Whether the system package manager, not the launcher, updates the copy in
// app_folder: its resources lie apart under share/ (an install the release
// archive cannot replace; resource_folder is not app_folder), it lives under
// /usr (outside /usr/local), or the user cannot write app_folder. Any thread.
bool updated_by_package_manager(const fs::path& app_folder, const fs::path& resource_folder, bool writable);
// The same for a folder as it is on disk.
bool updated_by_package_manager(const fs::path& app_folder);
// The same for the running copy: its application folder with the resource
// folder it uses (get_resource_path). Any thread.
bool running_copy_updated_by_package_manager();

inline constexpr std::string_view PACKAGE_MANAGER_STATUS = "Updates are installed by the system package manager.";
// The status a copy updated by the package manager shows for a newer release.
std::string package_manager_status(const std::string& version);

// Runs the whole update on the calling thread (the update worker) and hands
// each status to consumer on that thread:
//   "Checking for updates...", "Downloading update...", "Unpacking update...",
//   then the empty text (the update is ready), then, once close_event is set,
//   "Installing update...".
// After the empty text it blocks until close_event is set before installing;
// a consumer that returns false there ends the update without installing.
// A copy updated by the package manager never downloads or replaces
// anything: after "Checking for updates..." a newer release gives
// package_manager_status, which stays until close_event is set, and the
// update ends there.
// The update is installed only when the release information gives a
// checksum and the archive matches it. app_folder is the folder the launcher
// runs from (tests pass a temporary one); for .git and the copy target it
// stands where the running launcher's current folder would. Never throws: an
// unexpected error is logged with its trace.
void install_update(const StatusConsumer& consumer, const fs::path& app_folder = get_update_app_folder());

// Logs message and returns it. Any thread.
std::string update_status(const std::string& message);

// Removes the previous launcher's entries from folder before the new files
// are copied in. The update worker, during the close.
void prepare_update(const fs::path& folder);

// The update version file: written without a line break (logs "Could not
// write version file." on failure); read back as its first line without
// surrounding white space, empty when missing or unreadable. The update
// worker.
void write_update_version(const std::string& version);
std::string read_update_version();

// Where the unpacked update is copied from and to: (source, installation
// folder). On macOS the bundle inside the update folder goes over the
// installed bundle, two levels above the application folder. Any thread.
std::pair<fs::path, fs::path> update_copy_folders(std::string_view platform, const fs::path& update_dir,
                                                  const fs::path& app_folder);

// Moves the Windows executable aside to zuno_launcher.exe.bak in folder
// (deleting an earlier backup), so the new one can take its name; false
// after logging "Could not create backup file.". The update worker.
bool backup_executable(const fs::path& folder);

}  // namespace zuno
