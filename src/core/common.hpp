// Application constants, platform, folders and the process-wide flags.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zuno {

namespace fs = std::filesystem;

inline constexpr std::string_view APP_NAME = "qoxa";
inline constexpr std::string_view APP_TITLE = "ZUNO Launcher";
inline constexpr std::string_view APP_ID = "5e0c17a9";
inline constexpr std::string_view APP_URI = "qoxa://";
inline constexpr std::string_view APP_VERSION = "0.1.23.1030a3";
// The desktop id of the menu entry the package installs; the window carries
// it as its program name, so the desktop ties the two together.
inline constexpr std::string_view APP_DESKTOP_ID = "net.zunoracing.launcher";

// Base addresses of the three servers; config.json may override each one
// with "distribution-url", "download-url" and "portal-url".
inline constexpr std::string_view DEFAULT_DISTRIBUTION_URL = "https://dist.zunoracing.net/";
inline constexpr std::string_view DEFAULT_DOWNLOAD_URL = "https://zunoracing.net/";
inline constexpr std::string_view DEFAULT_PORTAL_URL = "https://portal.zunoracing.net/";

// Server addresses, built from the base addresses at each call so that a
// loaded configuration takes effect. Any thread.
std::string PACKAGE_URL();
std::string PACKAGELIST_URL();
std::string REPOLIST_URL();
std::string ZUNO_URL();
std::string APPINFO_URL();
std::string PORTAL_URL();
std::string PORTAL_EVENTS_URL();

inline constexpr std::array<std::string_view, 4> PLATFORM_LIST = {"win32", "win64", "linux", "macos"};

// Key of the running system, fixed at compile time; empty on a system the
// launcher does not support.
inline constexpr std::string_view PLATFORM =
#if defined(__linux__)
    "linux";
#elif defined(_WIN64)
    "win64";
#elif defined(_WIN32)
    "win32";
#elif defined(__APPLE__)
    "macos";
#else
    "";
#endif

// Per-user folders. Computed from the environment on first use; tests point
// them elsewhere with set_user_dirs.
const fs::path& DATA_DIR();
const fs::path& CONFIG_DIR();
void set_user_dirs(fs::path data_dir, fs::path config_dir);

// The per-user runtime folder, where the single-instance lock and the IPC
// endpoint live when it is usable (see usable_runtime_dir); empty when there
// is none. Computed from XDG_RUNTIME_DIR on first use; tests set it with
// set_runtime_dir (an empty path: none).
const fs::path& RUNTIME_DIR();
void set_runtime_dir(fs::path folder);
// The folder that xdg_runtime_dir names when it is usable: an absolute path
// to an existing folder owned by this process's user, closed to everyone
// else and writable; empty otherwise.
fs::path usable_runtime_dir(const char* xdg_runtime_dir);

// The Linux folders for a given environment: XDG variable, or the home
// fallback when the variable is unset or empty.
struct UserDirs {
    fs::path data_dir;
    fs::path config_dir;
};
UserDirs linux_user_dirs(const char* xdg_data_home, const char* xdg_config_home, const char* home);

// Installed build or development tree. Every compiled build is an installed
// build: the build folder holds the executable with icons/ beside it.
bool is_packaged();
fs::path get_app_path();
std::string get_dist_path();
std::pair<std::string, std::string> get_app_command();

// The same decisions as plain functions of their inputs.
std::string dist_path_for(std::string_view platform, bool packaged, const fs::path& current_dir);
// The pair written into one command-line text: "command" "argument".
std::string quote_app_command(const std::pair<std::string, std::string>& command);

// The folder that holds icons/ and repos/, as an absolute path, so no look-up
// depends on the current folder. Any thread. Tests point it elsewhere with
// set_resource_path; an empty path goes back to the executable's.
fs::path get_resource_path();
void set_resource_path(fs::path folder);
// For an application folder: the folder itself when icons/ lies beside the
// executable (a build, a release archive), else <app>/../share/zuno-launcher
// when that holds icons/ (an install with the usual bin/ and share/ layout),
// else the application folder.
fs::path resource_path_for(const fs::path& app_path);
inline constexpr std::string_view RESOURCE_SUBDIR = "share/zuno-launcher";

// Game folders; each reads the configuration at every call.
fs::path get_data_dir();
fs::path get_save_dir();
bool find_save(const fs::path& folder);
std::string get_zuno_command();
std::string zuno_command_for(std::string_view platform);
bool find_game(const fs::path& folder);
bool game_installed();

// Creates the folders the launcher needs (UI thread, at start-up and before a
// first installation). Registrations that later parts add hook in through
// set_registration_hooks: repair_uri when it is set (it registers while
// "uri-registered" is false, unless links reach this launcher already, and
// repairs links that no longer reach it), else register_uri while
// "uri-registered" is false; register_lobby while "lobby-registered" is false.
void prepare_folders();
struct RegistrationHooks {
    void (*register_uri)() = nullptr;
    void (*register_lobby)() = nullptr;
    void (*repair_uri)() = nullptr;
};
void set_registration_hooks(RegistrationHooks hooks);

// Storage for a process-wide object that is built like any static but never
// destroyed. Workers that are abandoned at exit (refreshes, a game run, the
// IPC listener) may still use such an object while the process ends.
template <class T>
union Immortal {
    template <class... Args>
    explicit Immortal(Args&&... args) : value(std::forward<Args>(args)...) {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    ~Immortal() {}
    T value;
};

// Ends the process with code, at once: standard output and error are
// flushed, and no static object is destroyed and no exit handler runs, so
// abandoned workers cannot meet a destroyed object on the way out. The
// configuration must be saved before. Never returns.
[[noreturn]] void end_process(int code);

// A thread-safe flag that can be waited on.
class Flag {
public:
    void set();
    void clear();
    bool is_set() const;
    void wait() const;
    // True when the flag was set before the time ran out.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool value_ = false;
};

// A job's request to stop, as the code it calls sees it: transfers check it
// and wait on it between their attempts. The job's owner sets the flag
// behind it; a default token has none and is never set.
class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(std::shared_ptr<const Flag> flag, bool late_requests = false)
        : flag_(std::move(flag)), late_requests_(late_requests) {}
    bool is_set() const { return flag_ && flag_->is_set(); }
    // Whether a request made once the token is set still goes out: only for
    // what must fetch on the way out (the self-update). Any other request
    // of a cancelled job ends at once.
    bool lets_late_requests() const { return late_requests_; }
    // Waits up to timeout (the whole time for a token without a flag); true
    // when the token was set before the time ran out.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<const Flag> flag_;
    bool late_requests_ = false;
};

// Set once when the main window closes: the bridge from the window and the
// signals to what waits for the process to end (the self-update installer).
extern Flag& close_event;

}  // namespace zuno
