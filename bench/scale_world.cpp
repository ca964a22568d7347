/*
 * Implements the helpers the benches share. silence_log moves standard output to /dev/null and
 * leaves `report` writing to the real one, so figures stay apart from the launcher's log. Rounds
 * and best_and_median keep and print per-round values. run_child either spawns a program directly
 * or runs it through `measure`, which writes its figures to descriptor 3 over a pipe read here.
 * index_with builds repository indexes, and write_cached_catalog writes them as the cache files of
 * the current home.
 */
#include "scale_world.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zuno::bench {

namespace fs = std::filesystem;

// Until silence_log runs, figures go straight to the real standard output.
FILE* report = stdout;

void silence_log() {
    // The duplicate keeps the real standard output open after descriptor 1 is replaced, and
    // `report` writes through it.
    const int saved = ::dup(STDOUT_FILENO);
    report = ::fdopen(saved, "w");
    // Close-on-exec covers only this temporary descriptor: dup2 clears the flag on the copy, so
    // children still inherit /dev/null as standard output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 500,000 ns give 2000.5 ms.
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Rounds::median() const {
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // Odd count {3, 1, 2} sorts to {1, 2, 3} and gives 2; even count {4, 1, 3, 2} gives (2 + 3) /
    // 2 = 2.5.
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::string best_and_median(const Rounds& rounds, const char* unit, double scale, int decimals) {
    char text[96];
    // With scale 0.001 and decimals 2, a best of 1234 ms prints as "best 1.23 s".
    std::snprintf(text, sizeof text, "best %.*f %s, median %.*f %s", decimals, rounds.best() * scale, unit, decimals,
                  rounds.median() * scale, unit);
    return text;
}

ChildRun run_child(const std::vector<std::string>& argv, bool peak) {
    if (!peak) {
        std::vector<char*> raw;
        for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
        raw.push_back(nullptr);
        // The clock starts before the spawn, so process start-up counts in the time.
        const auto start = Clock::now();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) throw std::runtime_error("cannot start " + argv[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) < 0) throw std::runtime_error("waitpid failed");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
        return {std::chrono::duration<double>(Clock::now() - start).count(), 0};
    }
    // `measure` must sit in the same folder as the running bench executable.
    const std::string measure = (fs::read_symlink("/proc/self/exe").parent_path() / "measure").string();
    std::vector<char*> raw;
    raw.push_back(const_cast<char*>(measure.c_str()));
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    int figures[2];
    // Both ends are close-on-exec; only the dup2 onto descriptor 3 below reaches `measure`,
    // because dup2 clears the flag on its copy.
    if (::pipe2(figures, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // The children's own output (log lines, 7-Zip's listing) is not wanted.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, figures[1], 3);
    pid_t pid = 0;
    // `measure` is given by full path, so no PATH search here; it searches PATH for the program
    // itself.
    const int started = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(figures[1]);
    if (started != 0) {
        ::close(figures[0]);
        throw std::runtime_error("cannot start " + measure);
    }
    std::string line;
    char buffer[128];
    // Interrupted reads are retried; any other error stops reading, and the parse below then
    // fails.
    for (ssize_t n; (n = ::read(figures[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(figures[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) throw std::runtime_error("waitpid failed");
    ChildRun run;
    int code = -1;
    // A nonzero exit or an unparsable line means `measure` itself failed; the program's own exit
    // status is the third field, checked next.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line.c_str(), "%lf %ld %d", &run.seconds, &run.peak_kib, &code) != 3)
        throw std::runtime_error("cannot run " + argv[0] + " through " + measure);
    if (code != 0) throw std::runtime_error(argv[0] + " failed");
    return run;
}

Json index_with(const std::string& name, int first, int count) {
    Json packages = Json::object();
    for (int i = first; i < first + count; ++i)
        packages["pack" + std::to_string(i)] = {{"version", "1." + std::to_string(i)},
                                                {"description", "Pack number " + std::to_string(i)},
                                                {"checksum", std::string(64, 'a')}};
    // For example, index_with("Repo 1", 500, 500) lists pack500 to pack999, each with version
    // "1.<i>".
    return {{"name", name}, {"version", 1}, {"events", Json::object()}, {"packages", packages}};
}

void write_cached_catalog(int packages, int repos) {
    CONFIG.set("distribution-url", "http://127.0.0.1:9/dist/");
    const fs::path repos_dir = CONFIG_DIR() / "repos";
    fs::create_directories(repos_dir);
    fs::create_directories(get_data_dir() / "packs");
    Json list = Json::array();
    // Integer division drops the remainder: both 1000 and 1005 packages over 20 repos give 50
    // each, 1000 in all.
    const int each = packages / repos;
    for (int i = 0; i < repos; ++i) {
        // The .invalid domain never resolves. Each index is stored under the hashed URL, the name
        // the catalog looks it up by.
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
    // The second field of statm is resident pages. If the file cannot be read, both values stay 0
    // and the result is 0.
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace zuno::bench
