#include "scale_world.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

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

ChildRun run_child(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    const auto start = Clock::now();
    // The children's own output (log lines, 7-Zip's listing) is not wanted.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    return {seconds, usage.ru_maxrss};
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
