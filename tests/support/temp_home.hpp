// A fresh temporary home for one test: every launcher folder points into it,
// the configuration is back at its defaults and the log is reset.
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
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace zuno::test
