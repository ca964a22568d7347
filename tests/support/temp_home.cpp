/*
 * Gives each test its own file tree and fresh global state. TempDir makes a unique temporary
 * folder and deletes it again. reset_process_state points the user folders at given paths and
 * returns config, repos, events, recipes, HTTP limits, memory budget, retry policy and log to test
 * defaults. TempHome runs that reset for its own data and config folders under root(), then opens
 * a log file, and restores the working directory when destroyed. The remaining helpers read and
 * write files, build a config text, collect the log and poll a condition.
 */
#include "support/temp_home.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"
#include "core/memory_budget.hpp"
#include "events/events.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zuno::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer
    // holding exactly that suffix.
    std::string pattern = (fs::temp_directory_path() / "zuno-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing; a failing step just leaves files
    // behind.
    std::error_code code;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, code); !code && it != fs::recursive_directory_iterator();
         it.increment(code)) {
        // Symlinked folders are skipped so their targets, possibly outside the temp folder, keep
        // their permissions.
        if (it->is_directory(code) && !it->is_symlink(code))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, code);
    }
    // The iterator does not visit the root itself, so it is made writable separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, code);
    fs::remove_all(path_, code);
}

void reset_process_state(const fs::path& data_dir, const fs::path& config_dir) {
    set_user_dirs(data_dir, config_dir);
    set_resource_path({});
    // No runtime folder: the lock and the IPC endpoint stay in data_dir,
    // apart from any launcher of the user running the tests.
    set_runtime_dir({});
    CONFIG.reset();
    close_event.clear();
    repo.reset();
    event_catalog.reset();
    recipes.clear();
    set_registration_hooks({});
    http::session().set_timeouts(std::chrono::seconds(15), std::chrono::seconds(15));
    http::session().set_document_limits(http::DOCUMENT_SIZE_LIMIT, http::DOCUMENT_DEADLINE);
    http::session().set_minimum_rate({});
    fetch_budget().set_limits(FETCH_MEMORY_BUDGET, DOCUMENT_MEMORY_LIMIT);
    // Retries as many as in use, with waits short enough for tests; a
    // download waits up to 3 s in all (a batch the usual 5 min).
    RetryPolicy retries;
    retries.attempts = 5;
    retries.first_delay = std::chrono::milliseconds(20);
    retries.max_delay = std::chrono::milliseconds(200);
    retries.patience = std::chrono::seconds(3);
    set_retry_policy(retries);
    log_file.reset();
    // Empties the console buffer so text logged by an earlier test never shows up in this one.
    take_log();
}

TempHome::TempHome() {
    reset_process_state(data_dir(), config_dir());
    std::error_code code;
    previous_cwd_ = fs::current_path(code);
    // A real log file, so tests read what was logged from the console buffer.
    fs::create_directories(config_dir() / "logs");
    log_file = std::make_unique<LogFile>();
    // Discards whatever opening the log file printed, so tests see only their own output.
    take_log();
}

TempHome::~TempHome() {
    log_file.reset();
    set_resource_path({});
    std::error_code code;
    // If current_path failed in the constructor, previous_cwd_ is empty and this call fails
    // quietly through code.
    fs::current_path(previous_cwd_, code);
}

fs::path TempHome::data_dir() const {
    return root() / "share" / "qoxa";
}
fs::path TempHome::config_dir() const {
    return root() / "config" / "qoxa";
}

void write_file(const fs::path& path, const std::string& content) {
    // A bare file name has no parent, so no folder is created for it.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream state covers both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file yields an empty string.
    out << in.rdbuf();
    return out.str();
}

std::string default_config_text(const fs::path& data_dir, bool uri_registered) {
    return "{\n"
           "    \"install-type\": \"standard\",\n"
           "    \"data-dir\": \"" +
           data_dir.string() +
           "\",\n"
           "    \"launch-params\": \"\",\n"
           "    \"installed\": false,\n"
           "    \"uri-registered\": " +
           (uri_registered ? "true" : "false") +
           ",\n"
           "    \"lobby-registered\": false,\n"
           "    \"repos\": [],\n"
           "    \"disabled-repos\": [],\n"
           "    \"install-recipe\": \"original\",\n"
           "    \"default-recipe\": \"default\",\n"
           "    \"show-console\": false,\n"
           "    \"fix-cases\": true\n"
           "}";
}

// A plain substring test: "pack" also matches a log containing "package".
bool has_line(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

std::string take_log() {
    std::string text;
    LogFile::print_ctrl([&](const std::string& chunk) { text += chunk; });
    return text;
}

// A condition that turns true during the last 10 ms sleep is still caught by the final check. With
// a zero deadline the loop never runs and the condition is tested once.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace zuno::test
