/*
 * Measures and throttles a package job's progress. ProgressThrottle decides which reported values
 * are worth posting, so most values of a fast download never leave the job's thread. JobProgress
 * turns each posted value into a TaskProgress and feeds the batch's transferred bytes into its
 * RateMeter; its tick re-measures speed and time left while no value arrives. begin resets the
 * meter for a new job, and end hides the value. batch_lines formats bytes, speed and time left.
 */
#include "model/job_progress.hpp"

#include "core/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zuno {

// --- Progress throttle -----------------------------------------------------

ProgressThrottle::ProgressThrottle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {
    // An empty std::function would throw when called, so the steady clock is used unless a clock
    // is supplied.
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool ProgressThrottle::pass(const std::optional<Progress>& value) {
    // The first value always passes, also when it hides the display. The
    // batch's bytes show too: a slow download keeps its speed and time left
    // current while its percentage stands still.
    const bool same =
        value.has_value() == last_.has_value() &&
        (!value || (value->item == last_->item && value->percent == last_->percent &&
                    value->batch_done == last_->batch_done && value->retry_attempt == last_->retry_attempt));
    // An unchanged value after the first is dropped before the clock is even read.
    if (passed_any_ && same) return false;
    const auto now = clock_();
    // A retry's notice says what happens now, and so does the first value
    // after it.
    const bool urgent = !passed_any_ || !value || !last_ || value->item != last_->item || value->percent >= 100 ||
                        value->retry_attempt > 0 || last_->retry_attempt > 0;
    // Urgent values skip the interval. With 100 ms, a percent change 40 ms after the last passed
    // value is dropped, but 100 % or a new item passes at once. A dropped value leaves last_ and
    // last_time_ alone, so both the comparison and the interval count from the last value that
    // passed.
    if (!urgent && now - last_time_ < interval_) return false;
    passed_any_ = true;
    last_ = value;
    last_time_ = now;
    return true;
}

// --- Batch progress -----------------------------------------------------------

RateMeter::RateMeter(std::chrono::milliseconds time_constant) : time_constant_(time_constant) {}

void RateMeter::reset() {
    *this = RateMeter(time_constant_);
}

void RateMeter::add(std::uint64_t bytes, Clock::time_point now) {
    using Seconds = std::chrono::duration<double>;
    // The first sample, or a count below the last one, restarts the meter at this point with no
    // speed, not seeded and not silent.
    if (!first_time_ || bytes < last_bytes_) {
        first_time_ = now;
        first_bytes_ = bytes;
        last_time_ = now;
        last_bytes_ = bytes;
        last_change_ = now;
        speed_ = 0;
        seeded_ = false;
        silent_ = false;
        return;
    }
    if (bytes > last_bytes_) last_change_ = now;
    // Silent once SILENCE has passed since bytes last grew; a tick repeats the same count and
    // never moves last_change_, so it turns silent after two quiet seconds.
    silent_ = now - last_change_ >= SILENCE;
    const double step = Seconds(now - last_time_).count();
    // Two samples at the same instant give no rate and would divide by zero.
    if (step <= 0) return;
    const double rate = static_cast<double>(bytes - last_bytes_) / step;
    if (!seeded_) {
        // Not yet a second of data: no first speed to start from.
        const double since_first = Seconds(now - *first_time_).count();
        // Until WARM_UP has passed, last_time_ and last_bytes_ stay at the first sample, so the
        // seed is the mean over the whole span: 3 MB over 1.5 s seeds 2 MB/s.
        if (since_first < Seconds(WARM_UP).count()) return;
        seeded_ = true;
        speed_ = static_cast<double>(bytes - first_bytes_) / since_first;
        last_time_ = now;
        last_bytes_ = bytes;
        return;
    }
    last_time_ = now;
    last_bytes_ = bytes;
    // The weight follows the elapsed time, so uneven samples smooth alike. With the default 3 s
    // constant, a 1 s step gives 1 - e^(-1/3) ≈ 0.28, moving the speed 28 % of the way to the new
    // rate.
    const double weight = 1 - std::exp(-step / Seconds(time_constant_).count());
    speed_ += weight * (rate - speed_);
    // Silence long enough leaves nothing worth showing.
    if (speed_ < 1) speed_ = 0;
}

void RateMeter::tick(Clock::time_point now) {
    // Before any sample there is nothing to decay.
    if (first_time_) add(last_bytes_, now);
}

std::int64_t RateMeter::seconds_left(std::uint64_t remaining) const {
    if (speed_ <= 0 || silent_) return -1;
    const double seconds = static_cast<double>(remaining) / speed_;
    // Estimates above 100 days give -1 as well, which also keeps huge doubles out of the cast
    // below.
    if (seconds > 100.0 * 24 * 3600) return -1;
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
    // Rounds up to a multiple of step: 47 s becomes 50, 125 s becomes 130 and 601 s becomes 660.
    const auto round_up = [](std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; };
    if (whole < 10) return whole;
    if (whole < 60) return round_up(whole, 5);
    if (whole < 600) return round_up(whole, 10);
    return round_up(whole, 60);
}

namespace {

// Whole units only: 90 gives "1 min 30 s", 3600 gives "1 h" and 3725 gives "1 h 2 min", dropping
// the seconds.
std::string duration_text(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) {
        const std::int64_t rest = seconds % 60;
        return std::to_string(minutes) + " min" + (rest ? " " + std::to_string(rest) + " s" : std::string());
    }
    const std::int64_t rest = minutes % 60;
    return std::to_string(minutes / 60) + " h" + (rest ? " " + std::to_string(rest) + " min" : std::string());
}

}  // namespace

std::vector<std::string> batch_lines(const TaskProgress& progress) {
    // Nothing shows while neither side of the batch has a byte.
    if (progress.batch_total == 0 && progress.batch_done == 0) return {};
    std::string bytes = pretty_size(static_cast<double>(progress.batch_done));
    // A complete total reads "of". A partial one is shown only while it exceeds the bytes done, as
    // "of at least".
    if (progress.batch_total > 0 && !progress.batch_total_partial) {
        bytes += " of " + pretty_size(static_cast<double>(progress.batch_total));
    } else if (progress.batch_total > progress.batch_done) {
        bytes += " of at least " + pretty_size(static_cast<double>(progress.batch_total));
    }
    std::vector<std::string> parts;
    if (progress.speed > 0) parts.push_back(pretty_size(progress.speed) + "/s");
    if (progress.seconds_left >= 0) parts.push_back(duration_text(progress.seconds_left) + " left");
    // Adds ", " only after something is already on the line, so joined("", parts) starts with the
    // first part.
    const auto joined = [](std::string line, const std::vector<std::string>& rest) {
        for (const std::string& part : rest) line += (line.empty() ? "" : ", ") + part;
        return line;
    };
    // Longest first: bytes with the known parts, then the parts without bytes, then, when both
    // speed and time left are known, the time left alone.
    std::vector<std::string> lines{joined(bytes, parts)};
    if (!parts.empty()) lines.push_back(joined("", parts));
    if (parts.size() > 1) lines.push_back(parts.back());
    return lines;
}

std::string batch_line(const TaskProgress& progress) {
    const auto lines = batch_lines(progress);
    // The first line is the full form, or nothing when there is no batch.
    return lines.empty() ? std::string() : lines.front();
}

// --- The job's progress --------------------------------------------------------

void JobProgress::begin(std::string stage) {
    stage_ = std::move(stage);
    // A fresh meter keeps one job's speed from seeding the next.
    rate_.reset();
}

void JobProgress::measure(TaskProgress& shown) const {
    shown.speed = rate_.speed();
    shown.seconds_left = -1;
    // A time left needs the whole batch's size.
    if (shown.batch_total >= shown.batch_done && shown.batch_total > 0 && !shown.batch_total_partial)
        shown.seconds_left = rate_.seconds_left(shown.batch_total - shown.batch_done);
}

bool JobProgress::report(const std::optional<Progress>& value, Clock::time_point now) {
    // A retry only sets the notice and leaves shown_ untouched, hence false.
    if (value && value->retry_attempt > 0) {
        // Said as it happens; the bytes stand still.
        const auto seconds = (value->retry_wait.count() + 999) / 1000;
        retry_notice_ = "Retrying " + value->item + " in " + duration_text(std::max<std::int64_t>(seconds, 1)) +
                        " (attempt " + std::to_string(value->retry_attempt) + " of " +
                        std::to_string(value->retry_attempts) + ")";
        return false;
    }
    // Any other value: the download goes on (or ended).
    retry_notice_.clear();
    if (!value) {
        shown_.reset();
        return true;
    }
    // The percentage is clamped to 0..100 before it is shown.
    TaskProgress shown{stage_, value->item, std::clamp(value->percent, 0, 100), value->bytes_done,
                       value->bytes_expected};
    shown.batch_done = value->batch_done;
    shown.batch_total = value->batch_total;
    shown.batch_total_partial = value->batch_total_partial;
    // Only batch values feed the meter; transferred is the running total that add expects.
    if (value->batch_total > 0 || value->batch_done > 0) {
        rate_.add(value->transferred, now);
        measure(shown);
    }
    shown_ = shown;
    return true;
}

bool JobProgress::tick(Clock::time_point now) {
    // Without a shown batch there is nothing to re-measure.
    if (!shown_ || (shown_->batch_total == 0 && shown_->batch_done == 0)) return false;
    rate_.tick(now);
    TaskProgress shown = *shown_;
    measure(shown);
    // Equal after measuring means speed and time left did not move, so no change is reported.
    if (shown == *shown_) return false;
    shown_ = shown;
    return true;
}

bool JobProgress::end() {
    retry_notice_.clear();
    // exchange clears shown_ and tells whether it held a value.
    return std::exchange(shown_, std::nullopt).has_value();
}

}  // namespace zuno
