// Catalog and event refresh at scale, each against a reference measured in
// the same run:
//
//   - the build with fetch from 50 repositories that answer each request
//     after 200 ms, against the same build with one such repository;
//   - the build from the cache files with 10,000 packages in 20 repositories;
//   - the event refresh with 50 portal event pages at 200 ms each, against
//     one page;
//   - the resident memory of that catalog with two snapshots alive;
//   - growth: the build from the caches at 1,000, 10,000 and 100,000
//     packages (CPU time of the build's threads, against parsing the same
//     files into plain unordered JSON values), and the resident memory the
//     catalog keeps, each size in a fresh process of its own.
//
//   catalog [--rounds N] [--only memory|fetch|cache|events|growth]
//
// The slow server answers every connection on a thread of its own, so it
// never limits how many requests run at once: what is measured is the
// launcher's own concurrency.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "events/events.hpp"
#include "packages/packages.hpp"
#include "scale_world.hpp"
#include "support/temp_home.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zuno::Json;
using namespace zuno::bench;

constexpr auto SLOW = std::chrono::milliseconds(200);

// A small HTTP/1.0-style server: one thread per connection, one request per
// connection. Paths under /slow/ answer after SLOW, the rest at once.
class SlowServer {
public:
    SlowServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 512) != 0)
            throw std::runtime_error("the bench server could not listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~SlowServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        // Connection threads end within SLOW once their answer is sent.
        while (open_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void serve(const std::string& path, std::string body) {
        std::lock_guard guard(mutex_);
        bodies_[path] = std::move(body);
    }

private:
    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++open_;
            std::thread([this, client] {
                answer(client);
                ::close(client);
                --open_;
            }).detach();
        }
    }

    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t space = request.find(' ');
        const std::string method = request.substr(0, space);
        std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        path = path.substr(0, path.find('?'));
        if (path.rfind("/slow/", 0) == 0) std::this_thread::sleep_for(SLOW);
        std::string body;
        bool found = false;
        {
            std::lock_guard guard(mutex_);
            auto it = bodies_.find(path);
            if (it != bodies_.end()) {
                body = it->second;
                found = true;
            }
        }
        std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(found ? body.size() : 0) + "\r\n\r\n";
        std::string out = head + (method == "HEAD" || !found ? std::string() : body);
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
};

// A build with fetch from `count` slow repositories, each with a few packages.
Rounds fetch_build(SlowServer& server, int count, int rounds) {
    Json repos = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string path = "/slow/repo" + std::to_string(i) + ".json";
        server.serve(path, index_with("Repo " + std::to_string(i), i * 10, 10).dump());
        repos.push_back(server.url(path));
    }
    server.serve("/dist/packages.json", Json{{"main", Json::object()}}.dump());
    server.serve("/dist/repos/", Json{{"repos", repos}}.dump());
    return rounds_of(rounds, [&] {
        zuno::test::TempHome home;
        zuno::CONFIG.set("distribution-url", server.url("/dist/"));
        // As start-up leaves it: every fetched document is written to its
        // cache, and the packs folder is there.
        fs::create_directories(zuno::CONFIG_DIR() / "repos");
        fs::create_directories(zuno::get_data_dir() / "packs");
        zuno::Repo catalog;
        const auto start = Clock::now();
        catalog.generate_package_info(true);
        const double time = ms_since(start);
        if (catalog.package_info()->size() < static_cast<std::size_t>(count * 10))
            throw std::runtime_error("the build with fetch missed packages");
        const std::string log = zuno::test::take_log();
        if (log.find("Could not") != std::string::npos)
            throw std::runtime_error("the build with fetch failed in part:\n" + log);
        return time;
    });
}

// A build from the cache files alone: `packages` packages in `count`
// repositories, in wall time.
Rounds cache_build(int packages, int count, int rounds) {
    zuno::test::TempHome home;
    write_cached_catalog(packages, count);
    zuno::Repo catalog;
    return rounds_of(rounds, [&] {
        const auto start = Clock::now();
        catalog.generate_package_info(false);
        const double time = ms_since(start);
        if (catalog.package_info()->size() < static_cast<std::size_t>(packages))
            throw std::runtime_error("the build from cache missed packages");
        zuno::test::take_log();
        return time;
    });
}

// One size of the growth rows, in this fresh process: the resident memory
// the catalog keeps after its first build, then the rounds of the build
// (CPU time of its threads) and of the reference, which parses the same
// cache files into plain JSON values whose objects are unordered. Prints
// "memory-mib build-best build-median reference-best reference-median".
int growth_child(int packages, int rounds) {
    zuno::test::TempHome home;
    write_cached_catalog(packages, 20);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(zuno::CONFIG_DIR() / "repos")) files.push_back(entry.path());
    zuno::Repo catalog;
    const long before = resident_bytes();
    catalog.generate_package_info(false);
    const double kept = static_cast<double>(resident_bytes() - before) / (1024.0 * 1024.0);
    if (catalog.package_info()->size() < static_cast<std::size_t>(packages))
        throw std::runtime_error("the build from cache missed packages");
    zuno::test::take_log();
    // The build reads the next index on a second thread: all of the
    // process's threads count (nothing else runs here meanwhile).
    const Rounds build = rounds_of(rounds, [&] {
        const double start = process_cpu_ms();
        catalog.generate_package_info(false);
        const double time = process_cpu_ms() - start;
        zuno::test::take_log();
        return time;
    });
    std::size_t members = 0;
    const Rounds reference = rounds_of(rounds, [&] {
        const double start = thread_cpu_ms();
        for (const auto& file : files) {
            const nlohmann::json value = nlohmann::json::parse(zuno::read_text_file(file, 64 << 20));
            members += value.size();
        }
        return thread_cpu_ms() - start;
    });
    if (members == 0) throw std::runtime_error("the reference read nothing");
    std::fprintf(report, "%.2f %.3f %.3f %.3f %.3f\n", kept, build.best(), build.median(), reference.best(),
                 reference.median());
    return 0;
}

// The growth rows: each size in a fresh process, so that no size meets the
// heap another one left.
void growth(int rounds) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::fprintf(report,
                 "growth of the build from the caches (20 repositories; CPU time of the build's threads, "
                 "%d rounds; reference: the same files parsed into unordered JSON values):\n",
                 rounds);
    for (const int packages : {1000, 10000, 100000}) {
        const std::string command =
            "'" + self + "' --growth-child " + std::to_string(packages) + " --rounds " + std::to_string(rounds);
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) throw std::runtime_error("cannot start " + command);
        double kept = 0;
        double build_best = 0;
        double build_median = 0;
        double reference_best = 0;
        double reference_median = 0;
        const int read = std::fscanf(child, "%lf %lf %lf %lf %lf", &kept, &build_best, &build_median, &reference_best,
                                     &reference_median);
        if (::pclose(child) != 0 || read != 5) throw std::runtime_error("the growth run of " + command + " failed");
        const char* target = packages == 10000 ? " (target < 25 ms)" : packages == 100000 ? " (target < 250 ms)" : "";
        const char* memory_target = packages == 100000 ? " (target < 40)" : "";
        std::fprintf(report,
                     "  %6d packages: build best %7.1f ms, median %7.1f ms%s; reference best %6.1f ms, median %6.1f "
                     "ms; ratio %.2f; memory kept %5.1f MiB%s\n",
                     packages, build_best, build_median, target, reference_best, reference_median,
                     build_best / reference_best, kept, memory_target);
        std::fflush(report);
    }
}

// What the catalog of `packages` packages costs in resident memory with two
// snapshots alive: the one a reader still holds and the one just published.
double snapshots_mib(int packages, int count) {
    zuno::test::TempHome home;
    write_cached_catalog(packages, count);
    zuno::Repo catalog;
    const long before = resident_bytes();
    catalog.generate_package_info(false);
    const auto held = catalog.package_info();
    catalog.generate_package_info(false);
    const auto latest = catalog.package_info();
    if (held == latest || latest->size() < static_cast<std::size_t>(packages))
        throw std::runtime_error("the second build did not publish a new snapshot");
    zuno::test::take_log();
    return static_cast<double>(resident_bytes() - before) / (1024.0 * 1024.0);
}

// An event refresh with `count` slow portal event pages.
Rounds event_refresh(SlowServer& server, int count, int rounds) {
    Json index = Json::object();
    for (int i = 0; i < count; ++i) {
        const std::string path = "/slow/events/event" + std::to_string(i);
        index["event" + std::to_string(i)] = {{"url", path}};
        server.serve(path, Json{{"header",
                                 {{"title", "Event " + std::to_string(i)},
                                  {"date", "2026-01-01"},
                                  {"event", {{"packages", {"pack1"}}, {"host", "h"}, {"ip", "1.2.3.4"}}}}}}
                               .dump());
    }
    const std::string portal = "/portal" + std::to_string(count) + "/";
    server.serve(portal + "events-data", index.dump());
    return rounds_of(rounds, [&] {
        zuno::test::TempHome home;
        zuno::CONFIG.set("portal-url", server.url(portal));
        zuno::EventCatalog events;
        const auto start = Clock::now();
        events.download_events();
        const double time = ms_since(start);
        if (events.events()->size() != static_cast<std::size_t>(count))
            throw std::runtime_error("the event refresh missed events");
        zuno::test::take_log();
        return time;
    });
}

void print_ratio(const char* what, const Rounds& many, const Rounds& one, const char* reference) {
    std::fprintf(report, "%s: %s; %s: %s; ratio %.2f (target <= 2)\n", what, best_and_median(many, "ms", 1, 0).c_str(),
                 reference, best_and_median(one, "ms", 1, 0).c_str(), many.best() / one.best());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string only;  // one part alone, for profiling
    int growth_packages = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--growth-child") == 0) growth_packages = std::max(1, std::atoi(argv[i + 1]));
    }
    if (growth_packages > 0) {
        try {
            silence_log();
            return growth_child(growth_packages, rounds);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "growth run failed: %s\n", error.what());
            return 1;
        }
    }
    auto wanted = [&](const char* part) { return only.empty() || only == part; };
    try {
        silence_log();
        // First, while the heap is still small, so the growth is the catalog's.
        if (wanted("memory")) {
            std::fprintf(report,
                         "catalog of 10000 packages with two snapshots alive: %.1f MiB resident (target < 64)\n",
                         snapshots_mib(10000, 20));
        }
        SlowServer server;
        if (wanted("fetch")) {
            const Rounds one = fetch_build(server, 1, rounds);
            print_ratio("catalog build with fetch, 50 repositories x 200 ms", fetch_build(server, 50, rounds), one,
                        "one repository");
        }
        if (wanted("cache")) {
            const Rounds cached = cache_build(10000, 20, std::max(rounds, 5));
            std::fprintf(report, "catalog build from cache, 10000 packages in 20 repositories: %s (target < 25)\n",
                         best_and_median(cached).c_str());
        }
        if (wanted("growth")) growth(rounds);
        if (wanted("events")) {
            const Rounds page = event_refresh(server, 1, rounds);
            print_ratio("event refresh, 50 portal pages x 200 ms", event_refresh(server, 50, rounds), page, "one page");
        }
        std::fflush(report);
    } catch (const std::exception& error) {
        std::fprintf(report, "catalog bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
