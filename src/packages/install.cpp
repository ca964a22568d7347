// Installing, unpacking, removing and checking catalog packages.
#include "packages/packages.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <unordered_set>

namespace zuno {

fs::path Repo::get_package_file(const std::string& name) const {
    return package_file(record(name));
}

fs::path Repo::package_file(const PackageRecord& package) const {
    return get_data_dir() / "downloads" / package.file;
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
    // One record for the whole install: a build that publishes meanwhile
    // must not make it verify, unpack or record another version than the
    // one it downloaded.
    const PackageRecord& package = *found;

    if (installed(name, package) && !outdated(name, package, "packs")) {
        print_log(name + " is already installed and up to date.");
        return;
    }

    const fs::path archive = package_file(package);
    std::error_code code;
    if (!fs::exists(archive, code) || outdated(name, package, "downloads")) {
        print_log("Downloading " + name + "...");
        bool failed = false;
        // Only an archive with a checksum can be trusted to resume: without
        // one a stale partial file would never be caught.
        std::uint64_t done = 0;
        std::uint64_t expected = 0;
        const bool complete = download_file(
            package.url, archive, true, !package.checksum.empty(),
            [&](int value) {
                if (value == -1) {
                    failed = true;
                    return false;
                }
                return consumer ? consumer(Progress{name, value, done, expected}) : true;
            },
            [&](std::uint64_t d, std::uint64_t e) {
                done = d;
                expected = e;
            });
        if (!complete) {
            if (failed) print_log("Could not download " + name + ", skipping...");
            return;
        }
        if (!verify(package)) {
            print_log("Could not verify " + name + ", skipping...");
            return;
        }
        write_version(name, package, "downloads");
    }

    print_log("Unpacking " + name + "...");
    if (!unpack(name, package)) {
        print_log("Could not extract " + name + ", skipping...");
        return;
    }
    write_version(name, package, "packs");
    print_log("Successfully extracted.");
}

bool Repo::unpack_package(const std::string& name) {
    return unpack(name, record(name));
}

bool Repo::unpack(const std::string& name, const PackageRecord& package) {
    // A local package has no archive, and the folder of default is the
    // whole data folder, which an unpack must never take the place of.
    if (package.local) return false;
    const fs::path archive = package_file(package);
    const fs::path data_dir = get_data_dir();
    const fs::path packs = data_dir / "packs";
    // Only one package-changing task runs at a time, so any staging folder
    // found now was left by a run that ended during an unpack.
    std::error_code code;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(packs, code), end; !code && it != end; it.increment(code)) {
        std::error_code kind;
        if (is_staging_name(it->path().filename().string()) && it->is_directory(kind)) stale.push_back(it->path());
    }
    for (const auto& path : stale) remove_folder(path);
    code.clear();
    // The running platform's game also updates a game that stands in the
    // data folder's root.
    if (name == "zuno_" + std::string(PLATFORM) && find_game(data_dir)) extract_archive(archive, data_dir);

    const fs::path folder = get_package_dir(name);
    const fs::path staging = packs / get_staging_name(name);
    create_folder(staging);
    if (!extract_archive(archive, staging)) {
        remove_folder(staging);
        return false;
    }
    // A kill between these two steps leaves the package absent, never half.
    remove_folder(folder);
    fs::rename(staging, folder, code);
    if (code) {
        print_error("Could not move folder '" + staging.string() + "' to '" + folder.string() + "'.", code.message());
        remove_folder(staging);
        return false;
    }
    return true;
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
    write_version(name, record(name), folder);
}

void Repo::write_version(const std::string& name, const PackageRecord& package, const std::string& folder) {
    if (package.local) return;
    try {
        write_text_file_atomic(get_data_dir() / folder / (name + ".ver"), package.version);
    } catch (const std::exception& error) {
        print_error("Could not write version file.", error);
    }
}

std::string Repo::get_package_version(const std::string& name, const std::string& folder) const {
    return version_of(name, record(name), folder);
}

std::string Repo::version_of(const std::string& name, const PackageRecord& package, const std::string& folder) const {
    if (package.local) return {};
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
    return verify(record(name));
}

bool Repo::verify(const PackageRecord& package) const {
    return verify_file(package_file(package), package.checksum);
}

bool Repo::is_downloaded(const std::string& name) const {
    std::error_code code;
    return fs::exists(get_package_file(name), code);
}

bool Repo::is_installed(const std::string& name) const {
    return installed(name, record(name));
}

bool Repo::installed(const std::string& name, const PackageRecord& package) const {
    if (package.local) return true;
    std::error_code code;
    return fs::is_directory(get_package_dir(name), code);
}

std::vector<Repo::InstallState> Repo::install_states(const PackageMap& packages) const {
    std::unordered_set<std::string> folders;
    std::error_code code;
    for (auto it = fs::directory_iterator(get_data_dir() / "packs", code); !code && it != fs::directory_iterator();
         it.increment(code)) {
        std::error_code type_code;
        if (it->is_directory(type_code)) folders.insert(it->path().filename().string());
    }
    std::vector<InstallState> states;
    states.reserve(packages.size());
    for (const auto& [name, record] : packages) {
        InstallState state;
        state.installed = record.local || folders.contains(name);
        if (state.installed) state.outdated = outdated(name, record, "packs");
        states.push_back(state);
    }
    return states;
}

bool Repo::is_outdated(const std::string& name, const std::string& folder) const {
    return outdated(name, record(name), folder);
}

bool Repo::outdated(const std::string& name, const PackageRecord& package, const std::string& folder) const {
    if (folder == "downloads" && !package.checksum.empty()) return !verify(package);
    return parse_version(version_of(name, package, folder)) < parse_version(package.version);
}

}  // namespace zuno
