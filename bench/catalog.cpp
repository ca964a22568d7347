// Catalog and event refresh at scale, each against a reference measured in
// the same run:
//
//   - the build with fetch from 50 repositories that answer each request
//     after 200 ms, against the same build with one such repository;
//   - the build from the cache files with 10,000 packages in 20 repositories;
//   - the event refresh with 50 portal event pages at 200 ms each, against
//     one page;
//   - the resident memory of that catalog with two snapshots alive.
//
//   catalog [--rounds N] [--only memory|fetch|cache|events]
//
// The slow server answers every connection on a thread of its own, so it
// never limits how many requests run at once: what is measured is the
// launcher's own concurrency.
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
double fetch_build(SlowServer& server, int count, int rounds) {
    Json repos = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string path = "/slow/repo" + std::to_string(i) + ".json";
        server.serve(path, index_with("Repo " + std::to_string(i), i * 10, 10).dump());
        repos.push_back(server.url(path));
    }
    server.serve("/dist/packages.json", Json{{"main", Json::object()}}.dump());
    server.serve("/dist/repos/", Json{{"repos", repos}}.dump());
    return best_of(rounds, [&] {
        zuno::test::TempHome home;
        zuno::CONFIG.set("distribution-url", server.url("/dist/"));
        zuno::Repo catalog;
        const auto start = Clock::now();
        catalog.generate_package_info(true);
        const double time = ms_since(start);
        if (catalog.package_info()->size() < static_cast<std::size_t>(count * 10))
            throw std::runtime_error("the build with fetch missed packages");
        zuno::test::take_log();
        return time;
    });
}

// A build from the cache files alone: `packages` packages in `count` repositories.
double cache_build(int packages, int count, int rounds) {
    zuno::test::TempHome home;
    write_cached_catalog(packages, count);
    zuno::Repo catalog;
    return best_of(rounds, [&] {
        const auto start = Clock::now();
        catalog.generate_package_info(false);
        const double time = ms_since(start);
        if (catalog.package_info()->size() < static_cast<std::size_t>(packages))
            throw std::runtime_error("the build from cache missed packages");
        zuno::test::take_log();
        return time;
    });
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
double event_refresh(SlowServer& server, int count, int rounds) {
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
    return best_of(rounds, [&] {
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

void print_ratio(const char* what, double many, double one, const char* reference) {
    std::fprintf(report, "%s: %.0f ms; %s: %.0f ms; ratio %.2f (target <= 2)\n", what, many, reference, one,
                 many / one);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string only;  // one part alone, for profiling
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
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
            const double one = fetch_build(server, 1, rounds);
            print_ratio("catalog build with fetch, 50 repositories x 200 ms", fetch_build(server, 50, rounds), one,
                        "one repository");
        }
        if (wanted("cache")) {
            const double cached = cache_build(10000, 20, std::max(rounds, 5));
            std::fprintf(report, "catalog build from cache, 10000 packages in 20 repositories: %.1f ms (target < 50)\n",
                         cached);
        }
        if (wanted("events")) {
            const double page = event_refresh(server, 1, rounds);
            print_ratio("event refresh, 50 portal pages x 200 ms", event_refresh(server, 50, rounds), page, "one page");
        }
        std::fflush(report);
    } catch (const std::exception& error) {
        std::fprintf(report, "catalog bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
