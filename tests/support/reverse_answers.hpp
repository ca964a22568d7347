// Answers that a loopback server gives in the reverse of a set order: the
// answer for paths[i] waits until the one for paths[i + 1] has been given.
// Only a client that asks for all of them at once gets them all; one that
// asks one after another waits out the deadline on the first, and
// timed_out() tells.
//
//   ReverseAnswers gate({"/a.json", "/b.json"});
//   server.handle("/a.json", [&](auto& request, auto& response) {
//       gate.wait_turn("/a.json");
//       response.set_content(...);
//       gate.answered("/a.json");
//   });
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zuno::test {

class ReverseAnswers {
public:
    explicit ReverseAnswers(std::vector<std::string> paths,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10))
        : paths_(std::move(paths)), deadline_(deadline) {}

    // On a server thread, before answering path: blocks until the answer for
    // the path after it was given.
    void wait_turn(const std::string& path) {
        std::unique_lock guard(mutex_);
        const auto it = std::find(paths_.begin(), paths_.end(), path);
        if (it == paths_.end() || it + 1 == paths_.end()) return;
        const std::string& later = *(it + 1);
        if (!changed_.wait_for(guard, deadline_, [&] { return given(later); })) timed_out_ = true;
    }

    // On a server thread, once the answer for path is set.
    void answered(const std::string& path) {
        {
            std::lock_guard guard(mutex_);
            order_.push_back(path);
        }
        changed_.notify_all();
    }

    // The paths in the order their answers were given.
    std::vector<std::string> order() const {
        std::lock_guard guard(mutex_);
        return order_;
    }
    bool timed_out() const {
        std::lock_guard guard(mutex_);
        return timed_out_;
    }

private:
    bool given(const std::string& path) const { return std::find(order_.begin(), order_.end(), path) != order_.end(); }

    const std::vector<std::string> paths_;
    const std::chrono::milliseconds deadline_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> order_;
    bool timed_out_ = false;
};

}  // namespace zuno::test
