/*
 * Starts a child with posix_spawn: stdout and stderr go to one file and stdin comes from
 * /dev/null. wait then polls for the child until a deadline. Once the exit status is reaped it is
 * cached in status_. wait, signal and the destructor all check status_, so a reaped pid is never
 * signalled or waited on again.
 */
#include "support/child_process.hpp"

#include "support/temp_home.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zuno::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& output_file)
    : output_file_(output_file) {
    // The parent's environment is copied into a map first so that env entries override it by key.
    // The result is passed to the child sorted by name.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> env_raw;
    // These raw pointers point into env_text and args, which stay alive until posix_spawn has
    // returned.
    for (auto& text : env_text) env_raw.push_back(text.data());
    env_raw.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argv_raw;
    for (auto& arg : args) argv_raw.push_back(arg.data());
    argv_raw.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The dup2 follows the open, so stderr shares the freshly truncated output file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so argv[0] must be a path to the executable.
    int rc = posix_spawn(&pid_, argv_raw[0], &actions, nullptr, argv_raw.data(), env_raw.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
    // A child that has not been reaped is killed and reaped, so a test that fails early leaves no
    // process running.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

void ChildProcess::signal(int number) {
    if (!status_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + deadline;
    do {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // exit(3) gives 3; death by SIGKILL gives -9.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return status_;
        }
        // Polls every 20 ms. The do-loop checks at least once, even with a zero deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::string ChildProcess::output() const {
    try {
        // A missing or unreadable output file yields empty text rather than an exception.
        return read_file(output_file_);
    } catch (const std::exception&) {
        return {};
    }
}

std::map<std::string, std::string> home_environment(const std::filesystem::path& root) {
    // Without a runtime folder the lock and the IPC endpoint stay in the
    // data folder below root, apart from the real session's.
    return {{"HOME", root.string()},
            {"XDG_DATA_HOME", (root / "share").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_RUNTIME_DIR", ""}};
}

}  // namespace zuno::test
