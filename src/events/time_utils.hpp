// Event dates: reading them, the time until them, and durations in words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zuno {

using Json = nlohmann::ordered_json;

// Reads "day-month-year hour:minute" (day, month, hour and minute with one
// or two digits, a four-digit year, nothing around it) as a time without
// zone. Throws std::invalid_argument for any other text or a day that does
// not exist. Pure; any thread.
std::chrono::local_seconds time_parse(std::string_view text);

// The time that time_diff measures from: the system clock unless a source
// is set. Any thread.
std::chrono::system_clock::time_point current_time();
// Replaces the clock (tests); an empty source goes back to the system clock.
using TimeSource = std::function<std::chrono::system_clock::time_point()>;
void set_time_source(TimeSource source);

// Whole seconds from now until the date taken as UTC, cut towards zero:
// negative once it has passed. A date that is not such a text (including
// "N/A" and non-text values) is logged and counts as one day ahead (86400).
// Any thread; the UI thread calls it for the Events tab.
std::int64_t time_diff(const Json& date);
// The same against a given current time.
std::int64_t time_diff(const Json& date, std::chrono::system_clock::time_point now);

// A duration in words ("a minute", "3 days", "an year", ...); the sign is
// ignored. Pure; any thread.
std::string pretty_time(std::int64_t seconds);

}  // namespace zuno
