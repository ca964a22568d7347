// Running independent pieces of work (network requests, mostly) at the same
// time while their results are used in their original order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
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

}  // namespace zuno
