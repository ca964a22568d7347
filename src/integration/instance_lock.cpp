#include "integration/instance_lock.hpp"

#include "core/common.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace zuno {

std::string make_instance_name(std::string_view user) {
    return std::string(APP_NAME) + "-" + std::string(APP_ID) + "-" + std::string(user);
}

bool instance_lock_held(const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / (std::string(name) + ".lock");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds the exclusive one.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire(const std::filesystem::path& folder, std::string_view name) {
    release();
    another_ = false;
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code)) std::filesystem::create_directories(folder, code);
    const auto path = folder / (std::string(name) + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return true;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) another_ = true;
    ::close(fd_);
    fd_ = -1;
    return !another_;
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    fd_ = -1;
}

}  // namespace zuno
