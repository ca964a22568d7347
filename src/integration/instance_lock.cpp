/*
 * Takes and probes the per-user instance lock as an exclusive flock on <name>.lock in each folder
 * from instance_folders(). take() handles one folder without blocking. acquire_in() runs take()
 * over the folders in order, keeps every descriptor in fds_, and drops them all as soon as one
 * folder is held elsewhere. instance_lock_held() only tries a shared lock on an existing file. The
 * lock lasts while fds_ stays open; release() unlocks and closes it, and acquire_in() and the
 * destructor both call it.
 */
#include "integration/instance_lock.hpp"

#include "core/common.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zuno {

namespace {

enum class Taken { taken, held, failed };

// One folder's lock: the open descriptor on success, or why not.
Taken take(const std::filesystem::path& folder, std::string_view name, int& fd, std::string& error) {
    std::error_code code;
    // A failed create is not reported here; the open below then fails and names the path.
    if (!std::filesystem::is_directory(folder, code)) std::filesystem::create_directories(folder, code);
    const auto path = folder / (std::string(name) + ".lock");
    // 0600 keeps the file to its owner, and O_CLOEXEC keeps a started child such as the game from
    // inheriting the descriptor and with it the lock.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open '" + path.string() + "': " + std::strerror(errno);
        return Taken::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Taken::taken;
    // errno is saved before close, which may overwrite it.
    const int saved = errno;
    ::close(fd);
    fd = -1;
    if (saved == EWOULDBLOCK) return Taken::held;
    error = "cannot lock '" + path.string() + "': " + std::strerror(saved);
    return Taken::failed;
}

}  // namespace

std::string make_instance_name(std::string_view user) {
    return std::string(APP_NAME) + "-" + std::string(APP_ID) + "-" + std::string(user);
}

std::string command_lock_name(std::string_view instance) {
    return std::string(instance) + "-command";
}

std::vector<std::filesystem::path> instance_folders() {
    std::vector<std::filesystem::path> folders;
    if (!RUNTIME_DIR().empty()) folders.push_back(RUNTIME_DIR());
    folders.push_back(DATA_DIR());
    return folders;
}

std::filesystem::path instance_folder() {
    return instance_folders().front();
}

bool instance_lock_held(const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / (std::string(name) + ".lock");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Any failure to open, such as a file that was never created, counts as not held.
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds the exclusive one.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool instance_lock_held(std::string_view name) {
    for (const auto& folder : instance_folders())
        if (instance_lock_held(folder, name)) return true;
    return false;
}

InstanceLock::~InstanceLock() {
    release();
}

InstanceRole InstanceLock::acquire_in(const std::vector<std::filesystem::path>& folders, std::string_view name) {
    // Locks from an earlier call are let go first, so the role and error() describe this call
    // alone.
    release();
    another_ = false;
    error_.clear();
    for (const auto& folder : folders) {
        int fd = -1;
        std::string reason;
        switch (take(folder, name, fd, reason)) {
            case Taken::taken:
                fds_.push_back(fd);
                break;
            case Taken::held:
                // Locks already taken in earlier folders are given up too, so a forwarding start
                // holds nothing.
                release();
                another_ = true;
                return InstanceRole::another_running;
            case Taken::failed:
                error_ += (error_.empty() ? "" : "\n") + reason;
                break;
        }
    }
    // Example: a read-only runtime folder and a lockable data folder give first, with one line in
    // error(); both failing gives unknown.
    return fds_.empty() ? InstanceRole::unknown : InstanceRole::first;
}

InstanceRole InstanceLock::acquire(std::string_view name) {
    return acquire_in(instance_folders(), name);
}

bool InstanceLock::acquire(const std::filesystem::path& folder, std::string_view name) {
    // unknown counts as true here, since only another_running turns into false.
    return acquire_in({folder}, name) != InstanceRole::another_running;
}

void InstanceLock::release() {
    for (int fd : fds_) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    fds_.clear();
}

}  // namespace zuno
