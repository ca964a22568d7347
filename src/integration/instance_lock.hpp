// The per-user single-instance lock: an flock on a file, released by the
// kernel when the process ends, so a crash never leaves a stale lock.
//
// The lock and the IPC endpoint live where the user can always write: the
// per-user runtime folder when there is a usable one, and the data folder
// besides (or alone). A first instance holds the lock in every one of these
// folders it can write, so a start that can see only one of them still finds
// it; the endpoint is in the first folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

// "qoxa-<APP_ID>-<user>".
std::string make_instance_name(std::string_view user);

// The second lock a command that changes packages holds beside the
// instance lock, so that others can tell it from a window:
// "<instance>-command".
std::string command_lock_name(std::string_view instance);

// Where the lock is taken, in order: RUNTIME_DIR() when it is usable, then
// DATA_DIR(). Any thread.
std::vector<std::filesystem::path> instance_folders();
// Where the IPC endpoint lives: the first of instance_folders().
std::filesystem::path instance_folder();

// True when some process holds the lock <folder>/<name>.lock. Creates
// nothing, so a second start may ask without leaving a trace.
bool instance_lock_held(const std::filesystem::path& folder, std::string_view name);
// The same for any of instance_folders().
bool instance_lock_held(std::string_view name);

// What a start learns from the lock.
enum class InstanceRole {
    first,            // this process holds the lock: it is the instance
    another_running,  // another process holds it: forward the command line
    unknown,          // the lock could be taken nowhere: cannot tell
};

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock file <folder>/<name>.lock in each of folders (a missing
    // folder is created). another_running as soon as another process holds
    // one of them (nothing is kept then); first when this process took at
    // least one; unknown when none could be taken (read-only or missing
    // folders, a file system without locks), with the reasons in error().
    InstanceRole acquire_in(const std::vector<std::filesystem::path>& folders, std::string_view name);
    // acquire_in(instance_folders(), name).
    InstanceRole acquire(std::string_view name);
    // The lock in one folder: true when this process now holds it, false when
    // another process does; true as well when it cannot tell (the old rule;
    // prefer the InstanceRole forms).
    bool acquire(const std::filesystem::path& folder, std::string_view name);
    // True when another process holds the lock.
    bool another_running() const { return another_; }
    // Why the lock could not be taken, one line per folder; empty when it
    // was taken everywhere.
    const std::string& error() const { return error_; }
    void release();

private:
    std::vector<int> fds_;
    bool another_ = false;
    std::string error_;
};

}  // namespace zuno
