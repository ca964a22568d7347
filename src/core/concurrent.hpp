// Running independent pieces of work (network requests, mostly) at the same
// time while their results are used in their original order, and a maker
// that runs one item ahead of its user.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zuno {

// What one piece of work gave: its value, or the exception it threw.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    // The value, or the exception rethrown just as the work threw it, so a
    // caller handles it at the place and in the order a sequential call
    // would have.
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

// work(i) for every i below count, at most `limit` at once, the calling
// thread taking part. Returns when all are done, the outcomes in the order
// of i whatever order they finished in. work must not touch shared state
// unguarded; a thread that cannot be started only lowers the parallelism.
template <class T, class Work>
std::vector<Outcome<T>> run_concurrently(std::size_t count, std::size_t limit, Work&& work) {
    std::vector<Outcome<T>> outcomes(count);
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                outcomes[i].value.emplace(work(i));
            } catch (...) {
                outcomes[i].error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(count, std::max<std::size_t>(limit, 1)) - (count > 0 ? 1 : 0);
    helpers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break;
        }
    }
    drain();
    for (auto& helper : helpers) helper.join();
    return outcomes;
}

// Makes values one item ahead of their user: produce(i) runs for i = 0, 1,
// ... below count on a thread of its own, and each value waits in one slot
// until take() has it, so item n+1 is made while the caller works on item
// n, and never more than one value waits. A value for which last(value)
// holds is the last one made. Values arrive in order on the thread that
// calls take(); what produce writes before its value is handed over is seen
// by that thread once it has the value.
template <class T>
class OneSlotPipeline {
public:
    OneSlotPipeline(std::size_t count, std::function<T(std::size_t)> produce, std::function<bool(const T&)> last = {})
        : count_(count), produce_(std::move(produce)), last_(std::move(last)) {
        maker_ = std::thread([this] { make(); });
    }
    // Stops the making (the value being made is finished first) and waits
    // for its thread.
    ~OneSlotPipeline() { stop(); }
    OneSlotPipeline(const OneSlotPipeline&) = delete;
    OneSlotPipeline& operator=(const OneSlotPipeline&) = delete;

    // The next value; nothing once the making ended (every item made, a
    // last value taken, or stopped). Rethrows, in its turn, what produce
    // threw, after which nothing more comes.
    std::optional<T> take() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return slot_.has_value() || ended_ || quit_; });
        // Once stopped, a value still in the slot is not handed over.
        if (quit_) return std::nullopt;
        if (slot_) {
            std::optional<T> value = std::move(slot_);
            slot_.reset();
            changed_.notify_all();
            return value;
        }
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::nullopt;
    }

    // No further value is handed over; waits for the maker's thread.
    void stop() {
        {
            std::lock_guard guard(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        if (maker_.joinable()) maker_.join();
    }

private:
    void make() {
        for (std::size_t i = 0; i < count_; ++i) {
            std::optional<T> value;
            try {
                value.emplace(produce_(i));
            } catch (...) {
                std::lock_guard guard(mutex_);
                failure_ = std::current_exception();
                ended_ = true;
                changed_.notify_all();
                return;
            }
            const bool last = last_ && last_(*value);
            std::unique_lock guard(mutex_);
            changed_.wait(guard, [&] { return !slot_ || quit_; });
            if (quit_) break;
            slot_ = std::move(value);
            changed_.notify_all();
            if (last) break;
        }
        std::lock_guard guard(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::size_t count_;
    std::function<T(std::size_t)> produce_;
    std::function<bool(const T&)> last_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> slot_;
    std::exception_ptr failure_;
    bool ended_ = false;
    bool quit_ = false;
    std::thread maker_;  // last: starts once the rest is made
};

}  // namespace zuno
