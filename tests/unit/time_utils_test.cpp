/*
 * Checks the event time helpers: pretty_time turns a signed count of seconds into rough English,
 * time_parse reads a strict day-month-year hour:minute text, and time_diff gives the whole seconds
 * from a clock reading to such a date. The time_diff tests open a TempHome because a date that
 * cannot be read is logged, and take_log reads that log back. Expected values are built with
 * chrono calendar types, so each number follows from the calendar instead of being written out.
 */
#include "events/time_utils.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zuno {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Seconds in one day; time_diff also returns exactly this for any date it cannot read.
constexpr std::int64_t DAY = 86400;

// Each unit starts at one of it ("a minute" from 60 s) and counts whole units from two on; a month
// is 30 days and a year is 365. The largest int64 divided by 365 days gives 292471208677 years,
// and the minimum gives the same, although negating it would overflow.
TEST(PrettyTime, EveryRowBoundary) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 seconds"},
        {1, "a second"},
        {2, "2 seconds"},
        {59, "59 seconds"},
        {60, "a minute"},
        {119, "a minute"},
        {120, "2 minutes"},
        {3599, "59 minutes"},
        {3600, "an hour"},
        {7199, "an hour"},
        {7200, "2 hours"},
        {DAY - 1, "23 hours"},
        {DAY, "a day"},
        {2 * DAY - 1, "a day"},
        {2 * DAY, "2 days"},
        {7 * DAY - 1, "6 days"},
        {7 * DAY, "a week"},
        {14 * DAY - 1, "a week"},
        {14 * DAY, "2 weeks"},
        {30 * DAY - 1, "4 weeks"},
        {30 * DAY, "a month"},
        {60 * DAY - 1, "a month"},
        {60 * DAY, "2 months"},
        {365 * DAY - 1, "12 months"},
        {365 * DAY, "an year"},
        {730 * DAY - 1, "an year"},
        {730 * DAY, "2 years"},
        {1095 * DAY, "3 years"},
        // Only the magnitude counts.
        {-1, "a second"},
        {-90, "a minute"},
        {-(2 * DAY), "2 days"},
        {-(730 * DAY), "2 years"},
        {std::numeric_limits<std::int64_t>::min(), "292471208677 years"},
        {std::numeric_limits<std::int64_t>::max(), "292471208677 years"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pretty_time(c.seconds), c.text) << "seconds: " << c.seconds;
    }
}

// Day, month, hour and minute take one or two digits and the year exactly four, so 0999 reads as
// the year 999.
TEST(TimeParse, ReadsExactlyDayMonthYearHourMinute) {
    struct Case {
        const char* text;
        local_seconds expected;
    };
    const Case cases[] = {
        {"01-02-2024 03:04", local_days{2024y / 2 / 1} + 3h + 4min},
        {"1-2-2024 3:4", local_days{2024y / 2 / 1} + 3h + 4min},
        {"29-02-2024 23:59", local_days{2024y / 2 / 29} + 23h + 59min},
        {"31-12-1999 0:00", local_days{1999y / 12 / 31}},
        {"10-06-0999 12:30", local_days{999y / 6 / 10} + 12h + 30min},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_parse(c.text), c.expected) << c.text;
    }
}

// Each of these throws std::invalid_argument: padding, extra fields, other separators, parts that
// are too long or too short, and dates the calendar lacks such as 29 February 2023.
TEST(TimeParse, RejectsAnythingElse) {
    const char* cases[] = {
        "",
        "N/A",
        "2024-02-01 03:04",
        "01-02-24 03:04",
        "01-02-02024 03:04",
        "001-02-2024 03:04",
        "01-002-2024 03:04",
        "01-02-2024 003:04",
        "01-02-2024 03:004",
        " 01-02-2024 03:04",
        "01-02-2024 03:04 ",
        "01-02-2024 03:04\n",
        "01-02-2024 03:04:05",
        "01-02-2024T03:04",
        "01/02/2024 03:04",
        "01-02-2024  03:04",
        "01-02-2024 03:",
        "01-02-2024",
        "+1-02-2024 03:04",
        "01-02-2024 03.04",
        "32-01-2024 00:00",
        "29-02-2023 00:00",
        "00-01-2024 00:00",
        "01-13-2024 00:00",
        "01-00-2024 00:00",
        "01-02-2024 24:00",
        "01-02-2024 12:60",
    };
    for (const char* text : cases) {
        EXPECT_THROW(time_parse(text), std::invalid_argument) << "[" << text << "]";
    }
}

// time_diff returns the target minus now, truncated towards zero. 10.7 s before 12:00 gives 10,
// 10.7 s after gives -10, and 0.3 s either way gives 0.
TEST(TimeDiff, CutsTowardsZeroOnBothSides) {
    test::TempHome home;
    const sys_seconds moment = sys_days{2024y / 6 / 10} + 12h;
    struct Case {
        system_clock::duration before_moment;  // now = moment - this
        std::int64_t expected;
    };
    const Case cases[] = {
        {10700ms, 10},
        {-10700ms, -10},
        {300ms, 0},
        {-300ms, 0},
        {0ms, 0},
        {24h + 1s, DAY + 1},
        {-(365 * 24h), -365 * DAY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_diff("10-06-2024 12:00", moment - c.before_moment), c.expected)
            << duration_cast<milliseconds>(c.before_moment).count() << " ms";
    }
    EXPECT_EQ(test::take_log().find("Could not get time difference."), std::string::npos);
}

TEST(TimeDiff, DatesFarFromTodayDoNotOverflow) {
    test::TempHome home;
    // The extra 250 ms make the truncation visible. Ahead, the exact gap is whole seconds minus
    // 0.25, truncated to one second less. Behind, it is minus the whole seconds minus 0.25,
    // truncated towards zero to exactly the whole-second gap.
    const system_clock::time_point now = sys_days{2024y / 6 / 10} + 12h + 250ms;
    const sys_seconds far_ahead = sys_days{9999y / 12 / 31} + 23h + 59min;
    const sys_seconds far_back = sys_days{1y / 1 / 1};
    const sys_seconds now_seconds = floor<seconds>(now);
    EXPECT_EQ(time_diff("31-12-9999 23:59", now), (far_ahead - now_seconds).count() - 1);
    EXPECT_EQ(time_diff("01-01-0001 00:00", now), (far_back - now_seconds).count());
    EXPECT_GT(time_diff("31-12-9999 23:59", now), 0);
    EXPECT_LT(time_diff("01-01-0001 00:00", now), 0);
}

// The text is built from UTC fields, and the result must fall between the target's distance from
// clock readings taken just before and just after the call. So time_diff reads dates as UTC
// against the system clock.
TEST(TimeDiff, TakesTheDateAsUtcAgainstTheRealClock) {
    test::TempHome home;
    // A whole minute two hours ahead, written in UTC.
    const sys_seconds target = floor<minutes>(system_clock::now()) + 2h;
    const year_month_day date{floor<days>(target)};
    const hh_mm_ss time{target - floor<days>(target)};
    char text[32];
    std::snprintf(text, sizeof text, "%02u-%02u-%04d %02d:%02d", unsigned(date.day()), unsigned(date.month()),
                  int(date.year()), int(time.hours().count()), int(time.minutes().count()));

    const auto before = system_clock::now();
    const std::int64_t diff = time_diff(std::string(text));
    const auto after = system_clock::now();
    EXPECT_LE(diff, duration_cast<seconds>(target - before).count());
    EXPECT_GE(diff, duration_cast<seconds>(target - after).count());
}

// Strings that do not parse, and Json values that are not strings at all, each give DAY and log
// the error with an indented detail.
TEST(TimeDiff, AnythingButADateCountsAsOneDayAhead) {
    test::TempHome home;
    const Json cases[] = {"N/A",      "",      "2024-06-10 12:00", "31-02-2024 12:00",
                          1718020800, nullptr, Json::array(),      Json::object()};
    for (const Json& date : cases) {
        EXPECT_EQ(time_diff(date), DAY) << date.dump();
        const std::string log = test::take_log();
        EXPECT_NE(log.find("Could not get time difference.\n  "), std::string::npos) << date.dump() << "\n" << log;
    }
}

}  // namespace
}  // namespace zuno
