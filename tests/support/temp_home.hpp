// A fresh temporary home for one test: every launcher folder points into it,
// and all process state is back where a start of the launcher finds it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zuno::test {

namespace fs = std::filesystem;

// A temporary folder removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

private:
    fs::path path_;
};

// Puts every piece of process-wide state back to its start: the folders
// (pointed at data_dir and config_dir, the resource folder back at the
// executable's, no runtime folder), the configuration, both flags, the
// package catalog, the event catalog, the presets, the registration hooks,
// the HTTP session's limits, the fetch budget's limits and the console
// buffer. The one place that knows
// them all: a module that adds shared state adds its reset here, so no test
// depends on the tests that ran before it in the same process.
void reset_process_state(const fs::path& data_dir, const fs::path& config_dir);

// Calls reset_process_state for its folders, and makes a fresh log there.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const fs::path& root() const { return dir_.path(); }
    fs::path data_dir() const;
    fs::path config_dir() const;

private:
    TempDir dir_;
    fs::path previous_cwd_;
};

// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// config.json as the launcher writes its twelve defaults.
std::string default_config_text(const fs::path& data_dir, bool uri_registered = false);

// Whether log holds text (a line or a run of lines).
bool has_line(const std::string& log, const std::string& text);

// Every line logged since the last call (console buffer, emptied).
std::string take_log();

// Waits on a condition with a bounded deadline; true when it came true.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace zuno::test
