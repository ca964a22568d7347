// A FIFO in place of a file the launcher reads. A reader that waits on its
// open would hang the test: the guard opens the writing end after a bound,
// so such a reader returns and the test fails instead.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zuno::test {

class FifoGuard {
public:
    explicit FifoGuard(std::filesystem::path path, std::chrono::seconds bound = std::chrono::seconds(10))
        : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        thread_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
            released_reader_ = true;
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // The FIFO was made.
    bool made() const { return made_; }
    // A reader waited on the FIFO until the guard let it go.
    bool waited() {
        std::lock_guard lock(mutex_);
        return released_reader_;
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool released_reader_ = false;
    std::thread thread_;
};

}  // namespace zuno::test
