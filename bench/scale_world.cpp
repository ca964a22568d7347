#include "scale_world.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zuno::bench {

namespace fs = std::filesystem;

FILE* report = stdout;

void silence_log() {
    const int saved = ::dup(STDOUT_FILENO);
    report = ::fdopen(saved, "w");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

Json index_with(const std::string& name, int first, int count) {
    Json packages = Json::object();
    for (int i = first; i < first + count; ++i)
        packages["pack" + std::to_string(i)] = {{"version", "1." + std::to_string(i)},
                                                {"description", "Pack number " + std::to_string(i)},
                                                {"checksum", std::string(64, 'a')}};
    return {{"name", name}, {"version", 1}, {"events", Json::object()}, {"packages", packages}};
}

void write_cached_catalog(int packages, int repos) {
    CONFIG.set("distribution-url", "http://127.0.0.1:9/dist/");
    const fs::path repos_dir = CONFIG_DIR() / "repos";
    fs::create_directories(repos_dir);
    fs::create_directories(get_data_dir() / "packs");
    Json list = Json::array();
    const int each = packages / repos;
    for (int i = 0; i < repos; ++i) {
        const std::string url = "http://repo" + std::to_string(i) + ".invalid/index.json";
        list.push_back(url);
        write_json_file(repos_dir / (hashed_string(url) + ".json"),
                        index_with("Repo " + std::to_string(i), i * each, each));
    }
    write_json_file(repos_dir / "repos.json", Json{{"repos", list}});
    write_json_file(repos_dir / "packages.json", Json::object());
}

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace zuno::bench
