// The per-user single-instance lock: an flock on a file in DATA_DIR, released
// by the kernel when the process ends, so a crash never leaves a stale lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zuno {

// "qoxa-<APP_ID>-<user>".
std::string make_instance_name(std::string_view user);

// True when some process holds the lock <folder>/<name>.lock. Creates
// nothing, so a second start may ask without leaving a trace.
bool instance_lock_held(const std::filesystem::path& folder, std::string_view name);

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock file <folder>/<name>.lock. True when this process now
    // holds it; false when another process does. When the lock cannot be
    // taken for another reason, the process runs as the only instance.
    bool acquire(const std::filesystem::path& folder, std::string_view name);
    // True when another process holds the lock.
    bool another_running() const { return another_; }
    void release();

private:
    int fd_ = -1;
    bool another_ = false;
};

}  // namespace zuno
