// Installing a preset against 7-Zip alone, both measured in the same run on
// the same archives:
//
//   - 7-Zip alone: `7z x` of each archive, already on disk, one after the
//     other, each into an empty folder of its own;
//   - the preset: Recipe::prepare, as the install job runs it, of a preset
//     of the same archives as catalog packages (with version and checksum)
//     served on loopback, into an empty data folder: every round fetches,
//     verifies and unpacks every package.
//
//   install [--size BYTES] [--count N] [--rounds N]
//
// Each archive is a zip of a few files of random bytes, so nothing shrinks
// and an unpack writes every byte. Every timing ends when what it wrote is on
// the disk (sync), so no side leaves its write-back to the next one. The
// best time of the rounds counts; the median stands beside it.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "packages/download.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"
#include "scale_world.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zuno::test::Content;
using zuno::test::LoopbackServer;
using namespace zuno::bench;

constexpr int FILES = 5;

struct Package {
    std::string name;
    fs::path archive;
    std::string checksum;
};

// size bytes that no compressor can shrink.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + at, &value, std::min(sizeof value, size - at));
    }
    return bytes;
}

// A zip of FILES files below cars/<name>/ holding size bytes in all.
Package make_package(const fs::path& folder, int index, std::uint64_t size) {
    Package package{"pack" + std::to_string(index), {}, {}};
    package.archive = folder / (package.name + ".zip");
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < FILES; ++i) {
        const std::uint64_t part = size / FILES + (i == FILES - 1 ? size % FILES : 0);
        files.emplace_back("cars/" + package.name + "/part" + std::to_string(i) + ".bin",
                           random_bytes(part, static_cast<std::uint64_t>(index * FILES + i + 1)));
    }
    zuno::test::make_archive(package.archive, files);
    return package;
}

// The bytes of the regular files below folder; 0 when it is absent.
std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code code;
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        if (it->is_regular_file()) total += it->file_size();
    return total;
}

void expect_content(const fs::path& folder, std::uint64_t size, const std::string& what) {
    const std::uint64_t found = folder_bytes(folder);
    if (found != size)
        throw std::runtime_error(what + ": " + folder.string() + " holds " + std::to_string(found) + " bytes, not " +
                                 std::to_string(size));
}

// One round of `7z x` alone, in ms.
double unpack_alone(const std::string& tool, const std::vector<Package>& packages, const fs::path& out,
                    std::uint64_t size) {
    fs::remove_all(out);
    for (const Package& package : packages) fs::create_directories(out / package.name);
    // Neither side pays for the other's dirty pages.
    ::sync();
    const auto start = Clock::now();
    for (const Package& package : packages)
        run_child({tool, "x", "-y", "-bd", package.archive.string(), "-o" + (out / package.name).string()}, false);
    ::sync();
    const double time = ms_since(start);
    for (const Package& package : packages) expect_content(out / package.name, size, "7z x");
    fs::remove_all(out);
    return time;
}

// The other stage on its own: downloading the archives one after another,
// hashed as they come, with nothing unpacked, in ms.
double download_alone(const std::vector<Package>& packages, LoopbackServer& server, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    const auto start = Clock::now();
    for (const Package& package : packages) {
        zuno::DownloadReport report;
        zuno::DownloadOptions options;
        options.digest = true;
        options.report = &report;
        const fs::path dest = out / (package.name + ".zip");
        if (!zuno::download_file(server.url("/files/" + package.name + ".zip"), dest, true, false, {}, {}, options) ||
            report.sha256 != package.checksum)
            throw std::runtime_error("the download of " + package.name + " alone failed");
    }
    ::sync();
    const double time = ms_since(start);
    fs::remove_all(out);
    return time;
}

// One round of the preset's install into an empty data folder, in ms.
double install_preset(const zuno::Recipe& preset, const std::vector<Package>& packages, LoopbackServer& server,
                      std::uint64_t size) {
    const fs::path data = zuno::get_data_dir();
    for (const char* folder : {"downloads", "packs"}) {
        fs::remove_all(data / folder);
        fs::create_directories(data / folder);
    }
    zuno::test::take_log();
    server.clear_requests();
    ::sync();
    std::optional<zuno::Progress> last;
    int values = 0;
    const auto start = Clock::now();
    preset.prepare([&](const std::optional<zuno::Progress>& value) {
        last = value;
        ++values;
        return true;
    });
    ::sync();
    const double time = ms_since(start);
    const std::string log = zuno::test::take_log();
    try {
        if (values < 2 || last) throw std::runtime_error("the install did not run to its end");
        for (const Package& package : packages) {
            if (server.count("GET", "/files/" + package.name + ".zip") != 1)
                throw std::runtime_error(package.name + " was not downloaded exactly once");
            expect_content(data / "packs" / package.name, size, "install");
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + "\nThe install's log:\n" + log);
    }
    // A loopback server that made the install wait is no measure of it.
    if (log.find("; attempt ") != std::string::npos) std::fprintf(stderr, "retried:\n%s\n", log.c_str());
    return time;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 50ull << 20;
    int count = 10;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) size = std::max<std::uint64_t>(std::stoull(argv[i + 1]), FILES);
        if (std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        // The install logs every step; the figures must not wait on a terminal.
        silence_log();
        zuno::test::TempHome home;
        zuno::test::TempDir work;

        std::vector<Package> packages;
        std::vector<std::string> names;
        std::uint64_t archive_bytes = 0;
        LoopbackServer server;
        zuno::Json list = zuno::Json::object();
        for (int i = 0; i < count; ++i) {
            packages.push_back(make_package(work.path(), i, size));
            Package& package = packages.back();
            package.checksum = zuno::file_sha256(package.archive);
            names.push_back(package.name);
            archive_bytes += fs::file_size(package.archive);
            Content content = Content::from_file(package.archive);
            // Big writes: the server is not what is measured.
            content.piece = 256 * 1024;
            server.serve("/files/" + package.name + ".zip", content);
            list[package.name] = {{"url", server.url("/files/" + package.name + ".zip")},
                                  {"version", "1"},
                                  {"checksum", package.checksum}};
        }
        server.serve("/dist/packages.json", Content::json(list.dump()));
        server.serve("/dist/repos/", Content::json(R"({"repos": []})"));
        zuno::CONFIG.set("distribution-url", server.url("/dist/"));
        fs::create_directories(home.config_dir() / "repos");
        fs::create_directories(home.data_dir() / "packs");
        zuno::repo.generate_package_info(true);
        for (const std::string& name : names)
            if (!zuno::repo.package_exists(name) || zuno::repo.package_info()->find(name)->checksum.empty())
                throw std::runtime_error("the catalog lacks " + name + ":\n" + zuno::test::take_log());
        zuno::test::take_log();

        const zuno::Recipe preset(names, "Bench", "", "", false, true);
        const std::string tool = zuno::get_7zip_command();
        const fs::path out = work / "alone";
        Rounds alone_rounds;
        Rounds fetched_rounds;
        Rounds installed_rounds;
        for (int round = 0; round < rounds; ++round) {
            alone_rounds.add(unpack_alone(tool, packages, out, size));
            fetched_rounds.add(download_alone(packages, server, work / "fetched"));
            installed_rounds.add(install_preset(preset, packages, server, size));
        }
        const double alone = alone_rounds.best();
        const double fetched = fetched_rounds.best();
        const double installed = installed_rounds.best();

        const double total = static_cast<double>(archive_bytes);
        const double mib = total / (1024.0 * 1024.0);
        std::fprintf(report, "archives: %d zips of %d random files, %s each, %s in all; best of %d rounds\n", count,
                     FILES, zuno::pretty_size(static_cast<double>(size)).c_str(), zuno::pretty_size(total).c_str(),
                     rounds);
        std::fprintf(report, "7z x alone:      %8.2f s  %8.1f MiB/s  (%s)\n", alone / 1000, mib / (alone / 1000),
                     best_and_median(alone_rounds, "s", 0.001, 2).c_str());
        std::fprintf(report, "preset install:  %8.2f s  %8.1f MiB/s  (%s; HEAD, download, verify, unpack)\n",
                     installed / 1000, mib / (installed / 1000),
                     best_and_median(installed_rounds, "s", 0.001, 2).c_str());
        std::fprintf(report, "download and hash alone: %4.2f s  %8.1f MiB/s  (%s)\n", fetched / 1000,
                     mib / (fetched / 1000), best_and_median(fetched_rounds, "s", 0.001, 2).c_str());
        std::fprintf(report, "ratio (install / 7z alone): %.2f (target <= 1.3 for small packages)\n",
                     installed / alone);
        std::fprintf(report, "ratio (install / slowest stage alone): %.2f\n", installed / std::max(alone, fetched));
        std::fflush(report);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(report, "install bench failed: %s\n", error.what());
        std::fflush(report);
        return 1;
    }
}
