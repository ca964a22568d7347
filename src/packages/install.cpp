// Installing, unpacking, removing and checking catalog packages.
#include "packages/packages.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

namespace zuno {

fs::path Repo::get_package_file(const std::string& name) const {
    return get_data_dir() / "downloads" / record(name).file;
}

fs::path Repo::get_package_dir(const std::string& name) const {
    if (name == "default") return get_data_dir();
    return get_data_dir() / "packs" / name;
}

void Repo::install_package(const std::string& name, const ProgressConsumer& consumer) {
    if (close_event.is_set()) return;
    const auto packages = package_info();
    const PackageRecord* found = packages->find(name);
    if (!found) {
        print_log("Unable to locate package " + name);
        return;
    }
    const PackageRecord& package = *found;

    if (is_installed(name) && !is_outdated(name, "packs")) {
        print_log(name + " is already installed and up to date.");
        return;
    }

    if (!is_downloaded(name) || is_outdated(name, "downloads")) {
        print_log("Downloading " + name + "...");
        bool failed = false;
        // Only an archive with a checksum can be trusted to resume: without
        // one a stale partial file would never be caught.
        const bool complete =
            download_file(package.url, get_package_file(name), true, !package.checksum.empty(), [&](int value) {
                if (value == -1) {
                    failed = true;
                    return false;
                }
                return consumer ? consumer({name, value}) : true;
            });
        if (!complete) {
            if (failed) print_log("Could not download " + name + ", skipping...");
            return;
        }
        if (!verify_package(name)) {
            print_log("Could not verify " + name + ", skipping...");
            return;
        }
        write_package_version(name, "downloads");
    }

    print_log("Unpacking " + name + "...");
    if (!unpack_package(name)) {
        print_log("Could not extract " + name + ", skipping...");
        return;
    }
    write_package_version(name, "packs");
    print_log("Successfully extracted.");
}

bool Repo::unpack_package(const std::string& name) {
    const fs::path archive = get_package_file(name);
    const fs::path data_dir = get_data_dir();
    // The running platform's game also updates a game that stands in the
    // data folder's root.
    if (name == "zuno_" + std::string(PLATFORM) && find_game(data_dir)) extract_archive(archive, data_dir);
    const fs::path folder = get_package_dir(name);
    try {
        clean_folder(folder);
    } catch (const std::exception& error) {
        print_error("Could not clean folder '" + folder.string() + "'.", error);
        return false;
    }
    return extract_archive(archive, folder);
}

void Repo::remove_package(const std::string& name) {
    if (record(name).local) {
        print_log("Not removing local package " + name + ".");
        return;
    }
    print_log("Removing " + name + "...");
    remove_folder(get_package_dir(name));
    const fs::path version = get_data_dir() / "packs" / (name + ".ver");
    std::error_code code;
    if (fs::exists(version, code)) {
        fs::remove(version, code);
        if (code) print_error("Could not remove file '" + version.string() + "'.", code.message());
    }
}

void Repo::write_package_version(const std::string& name, const std::string& folder) {
    const PackageRecord package = record(name);
    if (package.local) return;
    try {
        write_text_file_atomic(get_data_dir() / folder / (name + ".ver"), package.version);
    } catch (const std::exception& error) {
        print_error("Could not write version file.", error);
    }
}

std::string Repo::get_package_version(const std::string& name, const std::string& folder) const {
    if (record(name).local) return {};
    try {
        const std::string text = read_text_file(get_data_dir() / folder / (name + ".ver"));
        std::string_view line(text);
        line = line.substr(0, line.find('\n'));
        const size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string_view::npos) return {};
        const size_t last = line.find_last_not_of(" \t\r\f\v");
        return std::string(line.substr(first, last - first + 1));
    } catch (const std::exception&) {
        return {};
    }
}

bool Repo::verify_package(const std::string& name) const {
    return verify_file(get_package_file(name), record(name).checksum);
}

bool Repo::is_downloaded(const std::string& name) const {
    std::error_code code;
    return fs::exists(get_package_file(name), code);
}

bool Repo::is_installed(const std::string& name) const {
    if (record(name).local) return true;
    std::error_code code;
    return fs::is_directory(get_package_dir(name), code);
}

bool Repo::is_outdated(const std::string& name, const std::string& folder) const {
    const PackageRecord package = record(name);
    if (folder == "downloads" && !package.checksum.empty()) return !verify_package(name);
    return parse_version(get_package_version(name, folder)) < parse_version(package.version);
}

}  // namespace zuno
