// A catalog refresh from a server that gives validators: the main list, the
// repository list and 20 repositories of 500 packages each, served on
// loopback.
//
//   - every document changed since the last refresh: each answer is a 200
//     with its body;
//   - nothing changed: each answer is a 304 without body.
//
// For each, the body bytes the server sent and the time (best of a few
// rounds), and how the two compare.
//
//   refresh [--rounds N]
#include "core/common.hpp"
#include "core/config.hpp"
#include "packages/packages.hpp"
#include "scale_world.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using zuno::Json;
using zuno::test::Content;
using zuno::test::LoopbackServer;
using namespace zuno::bench;

constexpr int REPOSITORIES = 20;
constexpr int PACKAGES = 500;

// Every document in its version `version`, with an ETag that names it.
void serve_version(LoopbackServer& server, int version) {
    auto serve = [&](const std::string& path, const Json& document) {
        Content content = Content::json(document.dump());
        content.etag = "\"" + std::to_string(version) + "\"";
        server.serve(path, content);
    };
    Json repos = Json::array();
    for (int i = 0; i < REPOSITORIES; ++i) {
        const std::string path = "/repo" + std::to_string(i) + ".json";
        Json index = index_with("Repo " + std::to_string(i), i * PACKAGES, PACKAGES);
        index["version"] = version;
        serve(path, index);
        repos.push_back(server.url(path));
    }
    serve("/dist/packages.json", Json{{"main", {{"version", std::to_string(version)}}}});
    serve("/dist/repos/", Json{{"repos", repos}});
}

struct Refresh {
    double ms = 0;
    std::size_t bytes = 0;
};

// One refresh with fetch, checked whole.
Refresh refresh(zuno::Repo& catalog, LoopbackServer& server) {
    server.clear_requests();
    const auto start = Clock::now();
    catalog.generate_package_info(true);
    Refresh result{ms_since(start), server.body_bytes()};
    if (catalog.package_info()->size() < static_cast<std::size_t>(REPOSITORIES * PACKAGES))
        throw std::runtime_error("the refresh missed packages");
    zuno::test::take_log();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    try {
        silence_log();
        LoopbackServer server;
        zuno::test::TempHome home;
        zuno::CONFIG.set("distribution-url", server.url("/dist/"));
        std::filesystem::create_directories(zuno::CONFIG_DIR() / "repos");  // as the launcher's start makes it
        zuno::Repo catalog;
        int version = 0;
        serve_version(server, version);
        refresh(catalog, server);  // the first refresh: nothing stored yet

        Refresh changed{1e300, 0};
        Refresh unchanged{1e300, 0};
        for (int round = 0; round < rounds; ++round) {
            serve_version(server, ++version);
            const Refresh all = refresh(catalog, server);
            const Refresh none = refresh(catalog, server);
            if (none.bytes != 0) throw std::runtime_error("the refresh of unchanged documents downloaded bodies");
            if (catalog.package_info()->at("main").version != std::to_string(version))
                throw std::runtime_error("the changed documents did not replace the cache");
            changed = {std::min(changed.ms, all.ms), all.bytes};
            unchanged = {std::min(unchanged.ms, none.ms), none.bytes};
        }
        std::fprintf(report,
                     "catalog refresh, %d repositories x %d packages, every document changed: %zu body bytes, "
                     "%.1f ms\n",
                     REPOSITORIES, PACKAGES, changed.bytes, changed.ms);
        std::fprintf(report, "catalog refresh, nothing changed (304s): %zu body bytes, %.1f ms\n", unchanged.bytes,
                     unchanged.ms);
        std::fprintf(report, "unchanged against changed: bytes %zu / %zu, time ratio %.2f\n", unchanged.bytes,
                     changed.bytes, unchanged.ms / changed.ms);
        std::fflush(report);
    } catch (const std::exception& error) {
        std::fprintf(report, "refresh bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
