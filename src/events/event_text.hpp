// How an event reads in the Events tab: its title, hosts and live status,
// and the Game tab's line that counts events. Pure apart from the clock that
// time_diff reads; any thread.
#pragma once

#include "events/events.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace zuno {

// An event is taken to last this long after its start.
inline constexpr std::int64_t EVENT_DURATION = 7200;

// (status, words) for an event at the current time: ("In Progress", "for
// 25 minutes"), ("Ended", "3 days ago") or ("Upcoming", "an hour from now").
// A date that cannot be read counts as one day ahead.
std::pair<std::string, std::string> get_event_status(const EventRecord& event);

// The title, followed by the title-cased category in parentheses when there
// is one: "Cup (Time Trial)".
std::string get_event_title_text(const EventRecord& event);

// The host names in order: "A", "A and B", "A, B and C"; empty without host.
std::string get_event_host_text(const EventRecord& event);

// Each run of letters begins upper case and goes on lower case ("2nd race"
// becomes "2Nd Race"). Text that is not UTF-8 comes back unchanged.
std::string title_case(std::string_view text);

// "There is 1 ongoing event.", "There are no upcoming events.", ...: the
// ongoing events when there are any, else the upcoming ones.
std::string events_line(std::size_t ongoing, std::size_t upcoming);

}  // namespace zuno
