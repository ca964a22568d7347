/*
 * Builds the display strings for one event: its live status from time_diff measured against
 * EVENT_DURATION, its title with a title-cased category, its hosts joined into a sentence, and a
 * count line that is driven only by two numbers.
 */
#include "events/event_text.hpp"

#include "events/time_utils.hpp"

#include <utf8proc.h>

namespace zuno {

std::pair<std::string, std::string> get_event_status(const EventRecord& event) {
    const std::int64_t t = time_diff(Json(event.date));
    // A negative difference means the start has passed, and for up to EVENT_DURATION seconds
    // afterwards the event is running. For example, t = -1500 gives "for 25 minutes", because
    // pretty_time ignores the sign.
    if (t < 0 && t > -EVENT_DURATION) return {"In Progress", "for " + pretty_time(t)};
    // The end lies EVENT_DURATION after the start, so the elapsed time is measured from there. For
    // example, t = -266400 gives pretty_time(-259200), which is "3 days ago". At exactly -7200 the
    // result is "0 seconds ago".
    if (t <= -EVENT_DURATION) return {"Ended", pretty_time(t + EVENT_DURATION) + " ago"};
    return {"Upcoming", pretty_time(t) + " from now"};
}

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    bool in_letters = false;
    while (left > 0) {
        utf8proc_int32_t code = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code);
        // utf8proc_iterate reports invalid UTF-8 with a negative count. The whole input is then
        // returned as it came, not the part converted so far.
        if (used <= 0) return std::string(text);
        const utf8proc_category_t category = utf8proc_category(code);
        // utf8proc orders its categories so that Lu through Lo are contiguous. This range covers
        // upper, lower, title-case, modifier and other letters.
        const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
        // The first letter of a run takes the title-case mapping and every later letter takes the
        // lower-case mapping. Any non-letter ends the run.
        if (letter) code = in_letters ? utf8proc_tolower(code) : utf8proc_totitle(code);
        in_letters = letter;
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t size = utf8proc_encode_char(code, encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
        bytes += used;
        left -= used;
    }
    return out;
}

std::string get_event_title_text(const EventRecord& event) {
    if (event.category.empty()) return event.title;
    return event.title + " (" + title_case(event.category) + ")";
}

std::string get_event_host_text(const EventRecord& event) {
    std::string text;
    std::size_t index = 0;
    const std::size_t count = event.hosts.size();
    for (const auto& [name, address] : event.hosts) {
        // Each name after the first is preceded by a separator: " and " before the last name and
        // ", " before every other. For example, three hosts give "A, B and C".
        if (index > 0) text += index + 1 == count ? " and " : ", ";
        text += name;
        ++index;
    }
    return text;
}

std::string events_line(std::size_t ongoing, std::size_t upcoming) {
    // Upcoming events are counted only when none are ongoing. For example, (0, 0) gives "There are
    // no upcoming events." and (1, 4) gives "There is 1 ongoing event."
    const std::size_t n = ongoing > 0 ? ongoing : upcoming;
    const std::string kind = ongoing > 0 ? "ongoing" : "upcoming";
    const std::string number = n == 0 ? "no" : std::to_string(n);
    return n == 1 ? "There is 1 " + kind + " event." : "There are " + number + " " + kind + " events.";
}

}  // namespace zuno
