/*
 * Implements the helpers that common.hpp declares: server addresses built from the configured base
 * URLs, per-user folders, install-layout decisions, start-up folder preparation, and the Flag and
 * CancelToken waiting primitives. The folder getters and setters share one Folders record behind
 * one mutex. A getter computes its value from the environment on first read unless a setter has
 * already filled it, so a setter called before the first read wins. prepare_folders reads CONFIG
 * at each call, so values merged into CONFIG before it take effect.
 */
#include "core/common.hpp"

#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zuno {

namespace {

// Held in Immortal so the flag is never destroyed; close_event below is the public reference to
// it.
Immortal<Flag> close_flag;

// Returns the configured string only when it is non-empty; null, non-string and empty values all
// give the fallback, so setting "distribution-url" to "" restores DEFAULT_DISTRIBUTION_URL.
std::string base_url(std::string_view key, std::string_view fallback) {
    // Absent keys are never added to the map, so they are never written.
    Json value = CONFIG.get(key);
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : std::string(fallback);
}

// ready covers data_dir and config_dir together, while runtime_ready tracks runtime_dir on its
// own; an empty resource_dir means no override.
struct Folders {
    std::mutex mutex;
    bool ready = false;
    fs::path data_dir;
    fs::path config_dir;
    fs::path resource_dir;
    bool runtime_ready = false;
    fs::path runtime_dir;
};

Folders& folders() {
    // Allocated once and never deleted, so the references that DATA_DIR, CONFIG_DIR and
    // RUNTIME_DIR return stay valid through static destruction.
    static Folders* instance = new Folders();
    return *instance;
}

// The caller must hold f.mutex. Because ready short-circuits, paths set earlier by set_user_dirs
// are never overwritten.
void ensure_folders(Folders& f) {
    if (f.ready) return;
    UserDirs dirs = linux_user_dirs(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    f.data_dir = dirs.data_dir;
    f.config_dir = dirs.config_dir;
    f.ready = true;
}

// Each hook stays null until set_registration_hooks is called, and prepare_folders skips null
// hooks.
RegistrationHooks registration_hooks;

}  // namespace

Flag& close_event = close_flag.value;

// Suffixes are appended with no separator, so an overriding base URL needs its own trailing slash.
std::string PACKAGE_URL() {
    return base_url("distribution-url", DEFAULT_DISTRIBUTION_URL) + "packs/";
}
std::string PACKAGELIST_URL() {
    return base_url("distribution-url", DEFAULT_DISTRIBUTION_URL) + "packages.json";
}
std::string REPOLIST_URL() {
    return base_url("distribution-url", DEFAULT_DISTRIBUTION_URL) + "repos/";
}
std::string ZUNO_URL() {
    return base_url("download-url", DEFAULT_DOWNLOAD_URL) + "downloads/";
}
std::string APPINFO_URL() {
    return ZUNO_URL() + "zuno_launcher.json";
}
std::string PORTAL_URL() {
    return base_url("portal-url", DEFAULT_PORTAL_URL);
}
std::string PORTAL_EVENTS_URL() {
    return PORTAL_URL() + "events-data";
}

// With XDG_DATA_HOME unset and HOME "/home/u", data becomes /home/u/.local/share/qoxa. A null or
// empty HOME falls back to "/".
UserDirs linux_user_dirs(const char* xdg_data_home, const char* xdg_config_home, const char* home) {
    const fs::path home_dir = home && *home ? fs::path(home) : fs::path("/");
    const fs::path data = xdg_data_home && *xdg_data_home ? fs::path(xdg_data_home) : home_dir / ".local" / "share";
    const fs::path config = xdg_config_home && *xdg_config_home ? fs::path(xdg_config_home) : home_dir / ".config";
    return {data / std::string(APP_NAME), config / std::string(APP_NAME)};
}

const fs::path& DATA_DIR() {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    ensure_folders(f);
    return f.data_dir;
}

const fs::path& CONFIG_DIR() {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    ensure_folders(f);
    return f.config_dir;
}

// An unusable XDG_RUNTIME_DIR is cached as an empty path and is not checked again.
const fs::path& RUNTIME_DIR() {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    if (!f.runtime_ready) {
        f.runtime_dir = usable_runtime_dir(std::getenv("XDG_RUNTIME_DIR"));
        f.runtime_ready = true;
    }
    return f.runtime_dir;
}

void set_runtime_dir(fs::path folder) {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    f.runtime_dir = std::move(folder);
    f.runtime_ready = true;
}

// Example: a folder with mode 0700 passes, but 0755 fails because 0755 & 077 is 055. stat follows
// symlinks, so the checks apply to the target.
fs::path usable_runtime_dir(const char* xdg_runtime_dir) {
    if (!xdg_runtime_dir || *xdg_runtime_dir != '/') return {};
    struct stat info {};
    if (::stat(xdg_runtime_dir, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    // Anyone else who could write there could also take our lock's place.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return {};
    if (::access(xdg_runtime_dir, W_OK | X_OK) != 0) return {};
    return fs::path(xdg_runtime_dir);
}

void set_user_dirs(fs::path data_dir, fs::path config_dir) {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    f.data_dir = std::move(data_dir);
    f.config_dir = std::move(config_dir);
    f.ready = true;
}

bool is_packaged() {
    return ZUNO_PACKAGED != 0;
}

// Resolves the folder of the running executable. If /proc/self/exe cannot be read, it falls back
// to the working directory.
fs::path get_app_path() {
    std::error_code code;
    fs::path exe = fs::read_symlink("/proc/self/exe", code);
    if (code) return fs::current_path(code);
    return exe.parent_path();
}

// For packaged macOS with current_dir "/A/Contents/MacOS", the result is "/A/Contents/Resources".
// Unpackaged Windows or macOS gives the relative "dist/<platform>". Linux always gives an empty
// string.
std::string dist_path_for(std::string_view platform, bool packaged, const fs::path& current_dir) {
    if (platform == "macos" && packaged)
        return fs::absolute(current_dir / ".." / "Resources").lexically_normal().string();
    if (!packaged && (platform == "macos" || platform == "win32" || platform == "win64"))
        return (fs::path("dist") / std::string(platform)).string();
    return {};
}

std::string get_dist_path() {
    std::error_code code;
    // The error is ignored; a failing current_path yields an empty path.
    return dist_path_for(PLATFORM, is_packaged(), fs::current_path(code));
}

// A failed read_symlink leaves the command empty. Packaged builds pass no argument.
std::pair<std::string, std::string> get_app_command() {
    std::error_code code;
    fs::path exe = fs::read_symlink("/proc/self/exe", code);
    if (is_packaged()) return {exe.string(), ""};
    // A development tree starts through its interpreter-less start file.
    return {exe.string(), (get_app_path() / "zuno_launcher").string()};
}

std::string quote_app_command(const std::pair<std::string, std::string>& command) {
    return "\"" + command.first + "\" \"" + command.second + "\"";
}

fs::path resource_path_for(const fs::path& app_path) {
    std::error_code code;
    if (fs::is_directory(app_path / "icons", code)) return app_path;
    const fs::path shared = (app_path / ".." / RESOURCE_SUBDIR).lexically_normal();
    if (fs::is_directory(shared / "icons", code)) return shared;
    return app_path;
}

// The lock covers only the override check. The fallback is recomputed on every call and is never
// cached.
fs::path get_resource_path() {
    {
        Folders& f = folders();
        std::lock_guard guard(f.mutex);
        if (!f.resource_dir.empty()) return f.resource_dir;
    }
    return resource_path_for(get_app_path());
}

void set_resource_path(fs::path folder) {
    Folders& f = folders();
    std::lock_guard guard(f.mutex);
    f.resource_dir = std::move(folder);
}

// A "standard" install ignores "data-dir" entirely. Any other type uses "data-dir", which
// get_string reads as the DATA_DIR default when the value is not a string.
fs::path get_data_dir() {
    if (CONFIG.get_string("install-type") == "standard") return DATA_DIR();
    return fs::path(CONFIG.get_string("data-dir"));
}

bool find_save(const fs::path& folder) {
    std::error_code code;
    return fs::is_directory(folder / "profiles", code);
}

// Prefers data/save when it holds profiles/, then data itself; otherwise it returns data/save even
// though that may not exist yet, and prepare_folders creates it.
fs::path get_save_dir() {
    const fs::path data = get_data_dir();
    if (find_save(data / "save")) return data / "save";
    if (find_save(data)) return data;
    return data / "save";
}

std::string zuno_command_for(std::string_view platform) {
    if (platform == "win32" || platform == "win64") return "zuno.exe";
    if (platform == "macos") return (fs::path("MacOS") / "ZUNO").string();
    return "zuno";
}

std::string get_zuno_command() {
    return zuno_command_for(PLATFORM);
}

bool find_game(const fs::path& folder) {
    std::error_code code;
    return fs::is_regular_file(folder / get_zuno_command(), code);
}

bool game_installed() {
    return CONFIG.get_bool("installed");
}

void set_registration_hooks(RegistrationHooks hooks) {
    registration_hooks = hooks;
}

// Changes to the app folder first, so relative paths such as "dist/<platform>" resolve against it;
// a failure is only logged. The data folder may differ from DATA_DIR for a custom install, which
// is why downloads/ is created in both.
void prepare_folders() {
    std::error_code code;
    fs::current_path(get_app_path(), code);
    if (code) print_error("Could not change to app folder.", code.message());

    const fs::path data = get_data_dir();
    for (const char* name : {"downloads", "packs"}) {
        create_folder(data / name);
        create_folder(data / name / "local");
    }
    create_folder(DATA_DIR() / "downloads");
    create_folder(DATA_DIR() / "update");
    create_folder(CONFIG_DIR() / "logs");
    create_folder(CONFIG_DIR() / "recipes");
    create_folder(CONFIG_DIR() / "repos");
    create_folder(get_save_dir());
    remove_stale_temporary_files({CONFIG_DIR(), CONFIG_DIR() / "recipes", CONFIG_DIR() / "repos", data / "packs",
                                  data / "downloads", DATA_DIR(), DATA_DIR() / "downloads"});

    // The repair registers while the flag is false too, unless links reach
    // this launcher already (the package's menu entry).
    if (registration_hooks.repair_uri) {
        registration_hooks.repair_uri();
    } else if (!CONFIG.get_bool("uri-registered") && registration_hooks.register_uri) {
        registration_hooks.register_uri();
    }
    // The lobby hook runs regardless of which URI branch was taken.
    if (!CONFIG.get_bool("lobby-registered") && registration_hooks.register_lobby) registration_hooks.register_lobby();
}

void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The value is stored under the lock so a waiter cannot miss it, and waiters are notified after
// the lock is released.
void Flag::set() {
    {
        std::lock_guard guard(mutex_);
        value_ = true;
    }
    cv_.notify_all();
}

// No notification is sent, since waiters only wait for true.
void Flag::clear() {
    std::lock_guard guard(mutex_);
    value_ = false;
}

bool Flag::is_set() const {
    std::lock_guard guard(mutex_);
    return value_;
}

// The predicate guards against spurious wakeups and returns at once if the flag is already set.
void Flag::wait() const {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [this] { return value_; });
}

// Returns the predicate's final value, so a set that lands as the time runs out still reports
// true.
bool Flag::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(mutex_);
    return cv_.wait_for(guard, timeout, [this] { return value_; });
}

// A token without a flag sleeps the whole timeout and reports false.
bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
    if (flag_) return flag_->wait_for(timeout);
    std::this_thread::sleep_for(timeout);
    return false;
}

}  // namespace zuno
