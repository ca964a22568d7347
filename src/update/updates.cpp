/*
 * Checks for a newer launcher release, downloads and verifies its archive, unpacks it, and
 * installs it as the launcher closes. install_update runs the steps in order: newer_release
 * fetches the release information and compares versions, fetch_and_unpack downloads or reuses the
 * archive under DATA_DIR/downloads and unpacks it into DATA_DIR/update, then the worker waits on
 * close_event before install copies the unpacked files over the application folder and checks the
 * copy. Each step reports a status through the consumer, and a false answer ends the update. A
 * copy a package manager owns is only told the new version.
 */
#include "update/updates.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "packages/download.hpp"
#include "update/release_version.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace zuno {

namespace {

// Entries of an earlier launcher that the new release may no longer ship.
// Builds always run installed, so no source-tree entries are needed.
constexpr std::array<std::string_view, 8> REMOVAL_LIST = {
    "Contents", "icons", "repos", "7z.dll", "7z.exe", "7za.exe", "helper.exe", "zuno_launcher.exe",
};

constexpr std::string_view WINDOWS_EXECUTABLE = "zuno_launcher.exe";
constexpr std::string_view MAC_BUNDLE = "ZUNO Launcher.app";

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Empty or blank-only text gives an empty string.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code code;
    const auto size = fs::file_size(a, code);
    // Sizes are compared first, so files of different length are never read; an error reading
    // either size counts as different.
    if (code || fs::file_size(b, code) != size || code) return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::array<char, 65536> x{};
    std::array<char, 65536> y{};
    while (left && right) {
        left.read(x.data(), x.size());
        right.read(y.data(), y.size());
        // gcount is how much each read got, so a short last block must match in length as well as
        // in bytes.
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    // Both streams must have stopped at end-of-file; a read that failed for another reason gives
    // false.
    return left.eof() && right.eof();
}

// copy_folder only logs its failures; the update must not claim success over
// a half-replaced launcher.
bool update_copied(const fs::path& source, const fs::path& target) {
    try {
        // Following directory symlinks means files in linked folders are checked too.
        const auto options = fs::directory_options::follow_directory_symlink;
        for (auto it = fs::recursive_directory_iterator(source, options); it != fs::recursive_directory_iterator();
             ++it) {
            if (fs::is_directory(it->path())) continue;
            // The file's path relative to source, rejoined under target: source/a/b.dll is
            // compared with target/a/b.dll.
            const fs::path copy = target / it->path().lexically_relative(source);
            if (!same_content(it->path(), copy)) {
                print_error("Could not install update.", quoted(copy) + " was not replaced");
                return false;
            }
        }
        return true;
    } catch (const std::exception& error) {
        print_error("Could not install update.", error);
        return false;
    }
}

// The self-update lives until the process ends and installs on the way out:
// its requests end when the window closes, through the process-wide flag.
const CancelToken& closing() {
    // Never destroyed: the update worker is abandoned at exit.
    static const Immortal<CancelToken> token(std::shared_ptr<const Flag>(std::shared_ptr<void>(), &close_event), true);
    return token.value;
}

struct Release {
    std::string version;
    std::string url;
    std::string checksum;
};

std::string text_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The release information; throws when it cannot be fetched or read.
Release fetch_release() {
    // closing() ties the request to close_event.
    const Json info = http::session().get_json(APPINFO_URL(), {}, closing());
    if (!info.is_object()) throw std::runtime_error("the release information is not a JSON object");
    Release release;
    // A missing version reads as empty, which parse_release_version rejects, so version_older then
    // gives false and the launcher counts as up to date.
    release.version = text_member(info, "version");
    const std::string archive = update_archive_name(PLATFORM);
    // Defaults to ZUNO_URL plus the platform's archive name; a non-empty url under the platform's
    // key replaces it.
    release.url = ZUNO_URL() + archive;
    const auto platform = info.find(PLATFORM);
    if (platform != info.end() && platform->is_object()) {
        if (std::string url = text_member(*platform, "url"); !url.empty()) release.url = url;
        // The checksum comes only from the platform's object; without one fetch_and_unpack refuses
        // the update.
        release.checksum = text_member(*platform, "checksum");
    }
    return release;
}

// The release newer than this launcher; nothing when the update ends here.
std::optional<Release> newer_release(const StatusConsumer& hand_out, const fs::path& app_folder) {
    std::error_code code;
    // A .git folder marks a source checkout, and no request is made.
    if (fs::is_directory(app_folder / ".git", code)) {
        print_log("Skipping update check in development repo.");
        return std::nullopt;
    }
    if (!hand_out(update_status("Checking for updates..."))) return std::nullopt;

    Release release;
    try {
        release = fetch_release();
    } catch (const std::exception& error) {
        print_error("Could not fetch app info.", error);
        return std::nullopt;
    }
    // Only a strictly newer release goes on; an equal version stops here.
    if (!version_older(APP_VERSION, release.version)) {
        print_log("ZUNO Launcher is up to date.");
        return std::nullopt;
    }
    print_log("Update available. (v" + release.version + ")");
    return release;
}

// Steps up to the ready update; false when the update ended early.
bool fetch_and_unpack(const StatusConsumer& hand_out, const Release& release) {
    std::error_code code;
    // The update is code the launcher will run: nothing unverified goes in,
    // so without a checksum there is nothing worth downloading.
    if (release.checksum.empty()) {
        print_error("Could not verify update package.", "the release information gives no checksum");
        return false;
    }
    if (!hand_out(update_status("Downloading update..."))) return false;
    const fs::path archive = update_archive_path();
    // Joining a partial file is safe only because the checksum catches a bad join.
    const bool resume = !release.checksum.empty();

    bool download = true;
    // An archive already on disk is reused only when the saved version is not older than the
    // release and the checksum still verifies; a missing version file reads as empty, hence
    // unreadable and older, which forces a download.
    if (fs::exists(archive, code)) {
        if (!version_older(read_update_version(), release.version)) download = false;
        if (!verify_file(archive, release.checksum)) download = true;
    }
    if (download) {
        create_folder(archive.parent_path());
        DownloadOptions options;
        // Lets fetch_file continue a partial archive left by an earlier attempt.
        options.resume = resume;
        // Hashed as it is written: the archive is not read again.
        options.digest = true;
        options.cancel = closing();
        const DownloadReport report = fetch_file(release.url, archive, options);
        if (!report.ok()) {
            print_log("Could not download update package.");
            return false;
        }
        // Checks the digest computed during the download against the expected checksum.
        if (!verify_digest(archive, release.checksum, report.sha256)) {
            print_log("Could not verify update package.");
            return false;
        }
        // Written only after the check passes, so a failed or stopped download leaves the earlier
        // version, or none, recorded.
        write_update_version(release.version);
    }

    if (!hand_out(update_status("Unpacking update..."))) return false;
    const fs::path folder = update_folder();
    try {
        // Emptied first so files of an earlier unpack cannot mix into this one.
        clean_folder(folder);
    } catch (const std::exception& error) {
        print_error("Could not unpack update package.", error);
        return false;
    }
    if (!extract_archive(archive, folder)) {
        print_log("Could not unpack update package.");
        return false;
    }
    return true;
}

void install(const StatusConsumer& hand_out, const fs::path& app_folder) {
    if (!hand_out(update_status("Installing update..."))) return;
    // On Windows the running executable is renamed aside first; when that fails nothing is copied.
    if ((PLATFORM == "win32" || PLATFORM == "win64") && !backup_executable(app_folder)) return;

    const auto [source, target] = update_copy_folders(PLATFORM, update_folder(), app_folder);
    // REMOVAL_LIST entries go first, so those the new release no longer ships do not linger; the
    // ones it ships are copied back next.
    prepare_update(target);
    copy_folder(source, target);
    // copy_folder reports nothing, so the copy is compared file by file and the success line
    // appears only when every file matches.
    if (update_copied(source, target)) print_log("Successfully updated.");
}

}  // namespace

std::string update_archive_name(std::string_view platform) {
    return "zuno_launcher_" + std::string(platform) + ".zip";
}

fs::path update_archive_path() {
    return DATA_DIR() / "downloads" / update_archive_name(PLATFORM);
}

fs::path update_version_path() {
    return DATA_DIR() / "downloads" / ("zuno_launcher_" + std::string(PLATFORM) + ".ver");
}

fs::path update_folder() {
    return DATA_DIR() / "update";
}

fs::path get_update_app_folder() {
    return get_app_path();
}

bool updated_by_package_manager(const fs::path& app_folder, const fs::path& resource_folder, bool writable) {
    // A folder the user cannot write to counts as package-managed.
    if (!writable) return true;
    // Resources kept apart from the application folder also count as package-managed.
    if (resource_folder.lexically_normal() != app_folder.lexically_normal()) return true;
    // The trailing slash makes "/usr" itself match "/usr/" and keeps "/usrx" out: "/usr/lib/zuno"
    // counts, "/usr/local/zuno" does not.
    const std::string folder = fs::absolute(app_folder).lexically_normal().generic_string() + "/";
    return folder.starts_with("/usr/") && !folder.starts_with("/usr/local/");
}

bool updated_by_package_manager(const fs::path& app_folder) {
    // access with W_OK tests the calling user's write permission on the folder.
    return updated_by_package_manager(app_folder, resource_path_for(app_folder),
                                      ::access(app_folder.c_str(), W_OK) == 0);
}

bool running_copy_updated_by_package_manager() {
    const fs::path app_folder = get_update_app_folder();
    // The same test for the running copy, with the resource path it actually uses.
    return updated_by_package_manager(app_folder, get_resource_path(), ::access(app_folder.c_str(), W_OK) == 0);
}

std::string package_manager_status(const std::string& version) {
    return "ZUNO Launcher v" + version + " is available. " + std::string(PACKAGE_MANAGER_STATUS);
}

std::string update_status(const std::string& message) {
    print_log(message);
    return message;
}

void install_update(const StatusConsumer& consumer, const fs::path& app_folder) {
    // A missing consumer counts as always willing to continue.
    const auto hand_out = [&](const std::string& status) { return consumer ? consumer(status) : true; };
    try {
        const auto release = newer_release(hand_out, app_folder);
        if (!release) return;
        // Tested only after a newer release is found, so an up-to-date copy shows no notice.
        if (updated_by_package_manager(app_folder)) {
            // Shown until the launcher closes: the user updates through the
            // package manager, and this copy replaces nothing of its own.
            if (!hand_out(update_status(package_manager_status(release->version)))) return;
            // Blocks the worker until the launcher closes.
            close_event.wait();
            return;
        }
        if (!fetch_and_unpack(hand_out, *release)) return;
        // Ready: the empty status, then nothing until the launcher closes.
        if (!hand_out("")) return;
        close_event.wait();
        // Runs after close_event is set, so the launcher's files are replaced on the way out.
        install(hand_out, app_folder);
    } catch (...) {
        // Any exception from the steps is traced and swallowed; the worker then ends.
        print_trace();
    }
}

void prepare_update(const fs::path& folder) {
    for (std::string_view name : REMOVAL_LIST) {
        const fs::path entry = folder / name;
        std::error_code code;
        // Real directories are removed recursively; a symlink to a directory goes through
        // fs::remove, which removes the link and leaves its target.
        if (fs::is_directory(entry, code) && !fs::is_symlink(entry, code))
            remove_folder(entry);
        else
            fs::remove(entry, code);  // an absent file, or one that will not go, is not an error here
    }
}

void write_update_version(const std::string& version) {
    try {
        write_text_file_atomic(update_version_path(), version);
    } catch (const std::exception& error) {
        print_error("Could not write version file.", error);
    }
}

std::string read_update_version() {
    try {
        const std::string text = read_text_file(update_version_path());
        // Only the first line counts, trimmed: "1.2.0\r\nx" gives "1.2.0".
        return trimmed(std::string_view(text).substr(0, text.find('\n')));
    } catch (const LocalFileRefused& error) {
        print_error("Could not read version file.", error);
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

std::pair<fs::path, fs::path> update_copy_folders(std::string_view platform, const fs::path& update_dir,
                                                  const fs::path& app_folder) {
    // Other platforms copy the update folder's content straight over the application folder.
    if (platform != "macos") return {update_dir, app_folder};
    // The application folder is the bundle's Contents/MacOS.
    fs::path bundle = fs::absolute(app_folder / ".." / "..").lexically_normal();
    // lexically_normal ends "a/b/.." with a separator, an empty filename:
    // "/A/X.app/Contents/MacOS" gives "/A/X.app/", and parent_path turns that into "/A/X.app".
    if (bundle.filename().empty()) bundle = bundle.parent_path();
    return {update_dir / MAC_BUNDLE, bundle};
}

bool backup_executable(const fs::path& folder) {
    const fs::path executable = folder / WINDOWS_EXECUTABLE;
    fs::path backup = executable;
    backup += ".bak";
    try {
        // symlink_status counts a dangling link as present; an earlier backup is removed first so
        // the rename has a free name.
        if (fs::exists(fs::symlink_status(backup))) fs::remove(backup);
        // Frees the executable's name for the copied one; a missing executable is not a failure.
        if (fs::exists(fs::symlink_status(executable))) fs::rename(executable, backup);
        return true;
    } catch (const std::exception& error) {
        print_error("Could not create backup file.", error);
        return false;
    }
}

}  // namespace zuno
