// Download throughput and memory: download_file against `curl -o`, both
// fetching the same archive from one loopback server in the same run.
//
//   download [--size BYTES] [--rounds N]
//
// Each side runs in its own child process, started from a fresh process
// (run_child), so its peak resident memory is the child's own and neither
// the server's nor this process's memory is counted. The best time of the rounds counts for each side. The
// launcher side is also measured at 1/16 of the size, to show that its
// memory does not grow with the archive.
#include "packages/download.hpp"
#include "core/common.hpp"
#include "core/helpers.hpp"
#include "scale_world.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zuno::bench::ChildRun;
using zuno::bench::run_child;

void make_archive_file(const fs::path& path, std::uint64_t size) {
    std::mt19937_64 random(42);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= static_cast<std::uint64_t>(n);
    }
    if (!out) throw std::runtime_error("cannot write the archive");
}

std::string self_path() {
    return fs::read_symlink("/proc/self/exe").string();
}

// The launcher side, in its own process.
int child_main(const std::string& url, const std::string& dest) {
    zuno::test::TempHome home;  // a private log and folders
    const bool complete = zuno::download_file(url, dest, true, false, [](int) { return true; });
    return complete ? 0 : 1;
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv[2], argv[3]);

    std::uint64_t size = 1ull << 30;
    int rounds = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) size = std::stoull(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        zuno::test::TempDir dir;
        const fs::path archive = dir / "archive.zip";
        const fs::path small = dir / "small.zip";
        make_archive_file(archive, size);
        make_archive_file(small, std::max<std::uint64_t>(size / 16, 1));

        zuno::test::LoopbackServer server;
        zuno::test::Content content = zuno::test::Content::from_file(archive);
        content.piece = 1 << 20;
        server.serve("/archive.zip", content);
        zuno::test::Content small_content = zuno::test::Content::from_file(small);
        small_content.piece = 1 << 20;
        server.serve("/small.zip", small_content);
        const std::string url = server.url("/archive.zip");

        ChildRun best_curl{1e30, 0};
        ChildRun best_launcher{1e30, 0};
        zuno::bench::Rounds curl_rounds;
        zuno::bench::Rounds launcher_rounds;
        for (int round = 0; round < rounds; ++round) {
            const fs::path curl_out = dir / "curl.zip";
            const fs::path launcher_out = dir / "launcher.zip";
            // Alternate who goes first: the second one meets the first one's
            // dirty pages being written back.
            ChildRun curl;
            ChildRun launcher;
            auto run_curl = [&] { curl = run_child({"curl", "-s", "-f", "-o", curl_out.string(), url}); };
            auto run_launcher = [&] { launcher = run_child({self_path(), "--child", url, launcher_out.string()}); };
            if (round % 2 == 0) {
                run_curl();
                run_launcher();
            } else {
                run_launcher();
                run_curl();
            }
            if (fs::file_size(curl_out) != size || fs::file_size(launcher_out) != size)
                throw std::runtime_error("a download is incomplete");
            fs::remove(curl_out);
            fs::remove(launcher_out);
            curl_rounds.add(curl.seconds);
            launcher_rounds.add(launcher.seconds);
            if (curl.seconds < best_curl.seconds) best_curl.seconds = curl.seconds;
            if (launcher.seconds < best_launcher.seconds) best_launcher.seconds = launcher.seconds;
            best_curl.peak_kib = std::max(best_curl.peak_kib, curl.peak_kib);
            best_launcher.peak_kib = std::max(best_launcher.peak_kib, launcher.peak_kib);
        }
        const fs::path small_out = dir / "small-out.zip";
        ChildRun small_run = run_child({self_path(), "--child", server.url("/small.zip"), small_out.string()});

        const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
        std::printf("archive: %s, best of %d rounds\n", zuno::pretty_size(static_cast<double>(size)).c_str(), rounds);
        std::printf("curl -o:        %7.2f s  %8.1f MiB/s  peak RSS %s\n", best_curl.seconds, mb / best_curl.seconds,
                    mib(best_curl.peak_kib).c_str());
        std::printf("download_file:  %7.2f s  %8.1f MiB/s  peak RSS %s (at 1/16 of the size: %s)\n",
                    best_launcher.seconds, mb / best_launcher.seconds, mib(best_launcher.peak_kib).c_str(),
                    mib(small_run.peak_kib).c_str());
        std::printf("medians: curl -o %.2f s, download_file %.2f s\n", curl_rounds.median(), launcher_rounds.median());
        std::printf("throughput ratio (download_file / curl): %.2f\n", best_curl.seconds / best_launcher.seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
