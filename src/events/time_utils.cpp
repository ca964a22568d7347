/*
 * Parses event dates by hand into zone-less seconds, then measures them against a clock that tests
 * can replace. That clock is a function-local TimeSource guarded by its own mutex, and both
 * current_time and set_time_source take that mutex. The date difference is computed in whole
 * seconds and truncated toward zero. pretty_time turns a magnitude into coarse words.
 */
#include "events/time_utils.hpp"

#include "core/logging.hpp"

#include <mutex>
#include <stdexcept>

namespace zuno {

namespace {

// Reads between min_digits and max_digits ASCII digits at pos.
int read_number(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits) {
    size_t start = pos;
    int value = 0;
    // Reading stops after max_digits digits. For example, "123" in a two-digit field yields 12 and
    // leaves "3", which the next expect then rejects. At most four digits are ever read, so value
    // cannot overflow an int.
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    // Too few digits is an error, so a two-digit year such as "24" is rejected.
    if (pos - start < min_digits) throw std::invalid_argument("expected a number");
    return value;
}

void expect(std::string_view text, size_t& pos, char separator) {
    // Failure comes both from the end of the text and from any other character.
    if (pos >= text.size() || text[pos] != separator) throw std::invalid_argument("expected a separator");
    ++pos;
}

std::mutex& time_source_mutex() {
    static std::mutex mutex;
    return mutex;
}

TimeSource& time_source() {
    static TimeSource source;
    return source;
}

}  // namespace

std::chrono::system_clock::time_point current_time() {
    std::lock_guard guard(time_source_mutex());
    // The source is called with the lock held, so it must not call current_time or set_time_source
    // itself.
    return time_source() ? time_source()() : std::chrono::system_clock::now();
}

void set_time_source(TimeSource source) {
    std::lock_guard guard(time_source_mutex());
    time_source() = std::move(source);
}

std::chrono::local_seconds time_parse(std::string_view text) {
    using namespace std::chrono;
    try {
        size_t pos = 0;
        const int day = read_number(text, pos, 1, 2);
        expect(text, pos, '-');
        const int month = read_number(text, pos, 1, 2);
        expect(text, pos, '-');
        const int year = read_number(text, pos, 4, 4);
        expect(text, pos, ' ');
        const int hour = read_number(text, pos, 1, 2);
        expect(text, pos, ':');
        const int minute = read_number(text, pos, 1, 2);
        // Any remaining text is rejected, so "1-2-2024 10:30:00" fails.
        if (pos != text.size()) throw std::invalid_argument("unexpected text after the time");

        const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
        // ok() rejects day 0, month 0 or 13, and days past the month's end, such as 29-02-2023.
        if (!date.ok()) throw std::invalid_argument("no such day");
        // Hours and minutes are range-checked by hand, so 24:00 is rejected.
        if (hour > 23 || minute > 59) throw std::invalid_argument("no such time of day");
        return local_days{date} + hours{hour} + minutes{minute};
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("time data '" + std::string(text) +
                                    "' does not match '%d-%m-%Y %H:%M': " + error.what());
    }
}

std::int64_t time_diff(const Json& date, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    try {
        if (!date.is_string()) throw std::invalid_argument("the date is not text: " + date.dump());
        const local_seconds local = time_parse(date.get_ref<const std::string&>());
        // The same count of seconds is reused as a system-clock time, which takes the parsed date
        // as UTC.
        const sys_seconds moment{local.time_since_epoch()};
        // Whole seconds first: the clock's own ticks would overflow for dates
        // far from today (31-12-9999 is a common "not yet known").
        const sys_seconds now_seconds = floor<seconds>(now);
        const bool fraction = now > now_seconds;
        std::int64_t difference = (moment - now_seconds).count();
        // Cut towards zero: a moment ahead is a fraction of a second nearer.
        if (fraction && difference > 0) --difference;
        return difference;
    } catch (const std::exception& error) {
        print_error("Could not get time difference.", error);
        // Parse errors land here too, together with non-text dates.
        return 86400;
    }
}

std::int64_t time_diff(const Json& date) {
    return time_diff(date, current_time());
}

std::string pretty_time(std::int64_t seconds) {
    // Unsigned, so that the most negative value has a magnitude too.
    const std::uint64_t magnitude =
        seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    // The remainder s matters only when the duration is under a day. Longer durations are worded
    // from whole days alone.
    const std::uint64_t d = magnitude / 86400;
    const std::uint64_t s = magnitude % 86400;
    auto text = [](std::uint64_t n, const char* unit) { return std::to_string(n) + " " + unit; };

    if (d == 0) {
        if (s == 1) return "a second";
        if (s < 60) return text(s, "seconds");
        if (s < 120) return "a minute";
        // Minutes are floored, so 3599 s gives "59 minutes" and 86399 s later gives "23 hours".
        if (s < 3600) return text(s / 60, "minutes");
        if (s < 7200) return "an hour";
        return text(s / 3600, "hours");
    }
    if (d == 1) return "a day";
    if (d < 7) return text(d, "days");
    if (d < 14) return "a week";
    if (d < 30) return text(d / 7, "weeks");
    if (d < 60) return "a month";
    // Months count as 30 days. For example, d = 59 gives "a month" and d = 364 gives "12 months".
    if (d < 365) return text(d / 30, "months");
    if (d < 730) return "an year";
    // Years count as 365 days, so 730 days gives "2 years".
    return text(d / 365, "years");
}

}  // namespace zuno
