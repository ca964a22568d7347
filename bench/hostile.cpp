// Hostile servers at full size: one refresh (the catalog build with fetch and
// the event refresh at once, as the window's timer starts them) against 8
// repository indexes and 12 portal event pages of 16 MB each, every one of
// them junk a reader does not need. Measured against the same refresh with
// honest documents of a few kilobytes, in the same run:
//
//   - peak resident memory during the refresh and resident memory after it
//     (targets: < 256 MiB and < 64 MiB);
//   - a build from the cache files those documents left, and from cache files
//     that are the hostile documents themselves (as a hostile seed or an
//     older launcher left them), against a build from honest caches.
//
//   hostile [--rounds N] [--trace]
//
// The documents are served from files, so the server holds little memory of
// its own.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/memory_budget.hpp"
#include "events/events.hpp"
#include "packages/packages.hpp"
#include "scale_world.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zuno::Json;
using zuno::test::Content;
using zuno::test::LoopbackServer;
using namespace zuno::bench;

constexpr int INDEXES = 8;
constexpr int PAGES = 12;
// Honest sources beside the hostile ones: they must come through.
constexpr int HONEST = 2;
// Just under the 16 MiB a document may have on the wire.
constexpr std::size_t DOCUMENT_BYTES = 16 * 1000 * 1000;

// A value from /proc/self/status, in bytes ("VmHWM", "VmRSS").
long status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size()) * 1024;
    return 0;
}

// Starts the high-water mark of resident memory afresh.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double mib(long bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// `filler` repeated until the text is about DOCUMENT_BYTES long, between head
// and tail.
void write_document(const fs::path& path, const std::string& head, const std::string& filler, const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    while (block.size() < 1024 * 1024) block += filler;
    out << head;
    std::size_t written = head.size();
    while (written + block.size() + tail.size() < DOCUMENT_BYTES) {
        out << block;
        written += block.size();
    }
    out << "[]" << tail;
}

// The world of one refresh: a distribution with INDEXES repositories and a
// portal with PAGES events, hostile or honest, and HONEST more of each that
// are honest in both.
struct World {
    zuno::test::TempDir files;
    LoopbackServer server;
    std::vector<std::string> index_urls;
    std::vector<std::string> honest_urls;

    explicit World(bool hostile) {
        Json repos = Json::array();
        Json events = Json::object();
        for (int i = 0; i < INDEXES + HONEST; ++i) {
            const bool junk = hostile && i < INDEXES;
            const std::string name = "index" + std::to_string(i) + ".json";
            const fs::path path = files / name;
            if (junk) {
                // The index of the attack: empty lists inside one event.
                write_document(path, R"({"name":"x)" + std::to_string(i) + R"(","version":1,"events":{"e":[)", "[],",
                               "]}}");
            } else {
                std::ofstream(path) << index_with("Repo " + std::to_string(i), i * 20, 20).dump();
            }
            server.serve("/" + name, Content::from_file(path, "application/json"));
            (i < INDEXES ? index_urls : honest_urls).push_back(server.url("/" + name));
            repos.push_back(server.url("/" + name));
        }
        for (int i = 0; i < PAGES + HONEST; ++i) {
            const std::string name = "event" + std::to_string(i);
            const fs::path path = files / name;
            const std::string header = R"({"header":{"title":"Event )" + std::to_string(i) +
                                       R"(","date":"1-1-2030 1:00","event":{"hosts":{"Main":"192.0.2.7"},)";
            if (!hostile || i >= PAGES)
                std::ofstream(path) << header << R"("packages":["pack1"]}}})";
            else if (i % 2 == 0)  // junk inside a list the record reads
                write_document(path, header + R"("packages":["pack1",)", "[],", "]}}}");
            else  // junk in a member nobody reads
                write_document(path, header + R"("packages":["pack1"]}},"junk":[)", "[],", "]}");
            server.serve("/portal/events/" + name, Content::from_file(path, "application/json"));
            events[name] = {{"url", "events/" + name}};
        }
        server.serve("/dist/packages.json", Content::json("{}"));
        server.serve("/dist/repos/", Content::json(Json{{"repos", repos}}.dump()));
        server.serve("/portal/events-data", Content::json(events.dump()));
    }

    void point_config() const {
        zuno::CONFIG.set("distribution-url", server.url("/dist/"));
        zuno::CONFIG.set("portal-url", server.url("/portal/"));
    }
};

struct Refresh {
    double peak_mib = 0;
    double after_mib = 0;
    std::size_t repositories_read = 0;
    std::size_t honest_repositories_read = 0;
    std::size_t events_read = 0;
};

// With --trace: resident memory, the budget and the allocator's figures
// every 20 ms of a refresh, on standard error.
bool trace = false;

// One build with fetch and one event refresh at once, in the current home.
Refresh refresh(const World& world) {
    world.point_config();
    fs::create_directories(zuno::CONFIG_DIR() / "repos");
    fs::create_directories(zuno::get_data_dir() / "packs");
    reset_peak();
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        if (!trace) return;
        const auto start = Clock::now();
        while (!done) {
            const auto info = mallinfo2();
            std::fprintf(stderr, "%6.0f ms rss %4.0f MiB budget %4.0f MiB mmapped %4.0f arena %4.0f used %4.0f\n",
                         ms_since(start), mib(status_bytes("VmRSS")),
                         mib(static_cast<long>(zuno::fetch_budget().used())), mib(static_cast<long>(info.hblkhd)),
                         mib(static_cast<long>(info.arena)), mib(static_cast<long>(info.uordblks)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::thread events([] { zuno::event_catalog.download_events(); });
    zuno::repo.generate_package_info(true);
    events.join();
    done = true;
    sampler.join();
    Refresh result;
    result.peak_mib = mib(status_bytes("VmHWM"));
    result.after_mib = mib(status_bytes("VmRSS"));
    for (const auto& url : world.index_urls)
        if (zuno::repo.repo_info()->at(url).status == "Online") ++result.repositories_read;
    for (const auto& url : world.honest_urls)
        if (zuno::repo.repo_info()->at(url).status == "Online") ++result.honest_repositories_read;
    result.events_read = zuno::event_catalog.events()->size();
    zuno::test::take_log();
    return result;
}

// The best time of a build from the cache files of the current home.
double cache_build(int rounds) {
    return best_of(rounds, [] {
        const auto start = Clock::now();
        zuno::repo.generate_package_info(false);
        const double time = ms_since(start);
        zuno::test::take_log();
        return time;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) trace = true;
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    }
    try {
        silence_log();
        Refresh honest_refresh;
        double honest_cache = 0;
        {
            World honest(false);
            zuno::test::TempHome home;
            honest_refresh = refresh(honest);
            honest_cache = cache_build(rounds);
        }
        zuno::return_free_memory();

        World hostile(true);
        zuno::test::TempHome home;
        const long before = status_bytes("VmRSS");
        const Refresh attacked = refresh(hostile);
        std::fprintf(report,
                     "refresh with %d hostile 16 MB indexes and %d hostile 16 MB event pages: peak %.0f MiB resident "
                     "(target < 256), %.0f MiB after (target < 64); %.0f MiB before it; all honest: peak %.0f MiB; "
                     "read %zu of %d hostile indexes, %zu of %d honest ones, %zu events (the %d honest pages among "
                     "them; budget %zu MiB)\n",
                     INDEXES, PAGES, attacked.peak_mib, attacked.after_mib, mib(before), honest_refresh.peak_mib,
                     attacked.repositories_read, INDEXES, attacked.honest_repositories_read, HONEST,
                     attacked.events_read, HONEST, zuno::FETCH_MEMORY_BUDGET / zuno::MIB);

        const double left = cache_build(rounds);
        std::fprintf(report,
                     "build from the caches the hostile refresh left: %.1f ms; honest caches: %.1f ms; "
                     "ratio %.2f (target <= 2)\n",
                     left, honest_cache, left / honest_cache);

        // The hostile documents themselves as cache files.
        for (int i = 0; i < INDEXES; ++i)
            fs::copy_file(hostile.files / ("index" + std::to_string(i) + ".json"),
                          zuno::CONFIG_DIR() / "repos" / (zuno::hashed_string(hostile.index_urls[i]) + ".json"),
                          fs::copy_options::overwrite_existing);
        reset_peak();
        const double raw = cache_build(rounds);
        std::fprintf(report,
                     "build from %d hostile 16 MB cache files: %.0f ms, peak %.0f MiB resident; against honest "
                     "caches: ratio %.1f\n",
                     INDEXES, raw, mib(status_bytes("VmHWM")), raw / honest_cache);
        std::fflush(report);
    } catch (const std::exception& error) {
        std::fprintf(report, "hostile bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
