// A package job's progress as the interface shows it: the value a task
// reported, with the batch's speed and time left measured on the way, and
// the throttle that keeps a fast download from flooding the UI thread.
#pragma once

#include "packages/packages.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuno {

// A progress value as the interface shows it.
struct TaskProgress {
    std::string stage;  // the status text of the job
    std::string item;   // the package or archive
    int percent = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_expected = 0;  // 0: not known
    // The whole batch: bytes of its downloads on disk and in all (0: not a
    // batch, or not known), the smoothed speed in bytes per second (0: not
    // known yet) and the seconds its downloads still need (-1: not known).
    std::uint64_t batch_done = 0;
    std::uint64_t batch_total = 0;
    // Part of the batch has no size: batch_total is the least it comes to.
    bool batch_total_partial = false;
    double speed = 0;
    std::int64_t seconds_left = -1;
    bool operator==(const TaskProgress&) const = default;
};

// The batch beside a progress value: "120 MB of 500 MB, 4.2 MB/s, 1 min 30 s
// left", each part only when known ("of at least 500 MB" while part of the
// batch has no size); empty when there is no batch.
std::string batch_line(const TaskProgress& progress);
// batch_line and shorter forms for a narrow window, longest first: without
// the bytes ("4.2 MB/s, 1 min 30 s left"), then the time left alone.
std::vector<std::string> batch_lines(const TaskProgress& progress);

// A download speed that moves steadily: an exponential moving average of
// the rate between samples with a time constant of a few seconds, started
// from the mean of the first second so a slow or bursty start cannot set
// it. A sample without new bytes (a tick during silence) pulls it towards
// zero. The time left follows from it, and is shown in coarser steps the
// longer it is (below).
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateMeter(std::chrono::milliseconds time_constant = std::chrono::seconds(3));
    void reset();
    // bytes: all bytes received so far, at time now.
    void add(std::uint64_t bytes, Clock::time_point now);
    // The same bytes as the last sample, at time now: the silence so far.
    void tick(Clock::time_point now);
    // Bytes per second; 0 until known.
    double speed() const { return speed_; }
    // No new byte for a while: what is left cannot be told.
    bool silent() const { return silent_; }
    // Seconds to receive `remaining` more bytes, rounded to steps that do
    // not flicker (whole seconds below 10 s, 5 s below a minute, 10 s below
    // 10 minutes, whole minutes above); -1 while the speed is not known and
    // during silence.
    std::int64_t seconds_left(std::uint64_t remaining) const;

    // The data a first speed takes, and the silence after which the time
    // left is unknown.
    static constexpr std::chrono::milliseconds WARM_UP{1000};
    static constexpr std::chrono::milliseconds SILENCE{2000};

private:
    std::chrono::milliseconds time_constant_;
    std::optional<Clock::time_point> first_time_;
    std::uint64_t first_bytes_ = 0;
    Clock::time_point last_time_{};
    std::uint64_t last_bytes_ = 0;
    Clock::time_point last_change_{};  // when bytes last came
    double speed_ = 0;
    bool seeded_ = false;  // a first speed was taken
    bool silent_ = false;
};

// Lets at most one progress value through per interval, and always the
// first, a new item's first, a finished one (100) and a hide. Values equal
// to the last one let through (label, percentage and the batch's bytes) are
// dropped. Any thread (one at a time).
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100), Clock clock = {});
    // True when value is to be shown now.
    bool pass(const std::optional<Progress>& value);

private:
    std::chrono::milliseconds interval_;
    Clock clock_;
    bool passed_any_ = false;
    std::optional<Progress> last_;
    std::chrono::steady_clock::time_point last_time_{};
};

// The progress a package job shows: the last value its task reported, the
// speed measured from its batch's bytes, and the notice of a download that
// waits to retry. UI thread.
class JobProgress {
public:
    using Clock = RateMeter::Clock;
    // A new job: its values show under stage, with a speed measured afresh.
    void begin(std::string stage);
    const std::string& stage() const { return stage_; }
    const std::optional<TaskProgress>& shown() const { return shown_; }
    // While a download waits to retry: "Retrying NAME in 4 s (attempt 2 of
    // 5)"; empty otherwise.
    const std::string& retry_notice() const { return retry_notice_; }
    // A value from the task (none: hide). True when shown() changed; the
    // retry notice may change either way.
    bool report(const std::optional<Progress>& value, Clock::time_point now);
    // Time passes without bytes: the speed and time left follow. True when
    // shown() changed.
    bool tick(Clock::time_point now);
    // The job ended: nothing shows. True when something showed.
    bool end();

private:
    void measure(TaskProgress& shown) const;

    std::string stage_;
    std::optional<TaskProgress> shown_;
    RateMeter rate_;
    std::string retry_notice_;
};

}  // namespace zuno
