// A real child process for tests: started with extra environment variables,
// its output collected into a file, waited for with a deadline.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuno::test {

class ChildProcess {
public:
    // Starts argv[0] with argv; env entries replace or add variables (an empty
    // value sets the variable to empty text).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& output_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // The exit code (negative signal number when killed), or nothing when the
    // process is still running at the deadline.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_file_;
};

// The environment for a launcher whose home is root: HOME, both XDG folders
// and no runtime folder (XDG_RUNTIME_DIR empty).
std::map<std::string, std::string> home_environment(const std::filesystem::path& root);

}  // namespace zuno::test
