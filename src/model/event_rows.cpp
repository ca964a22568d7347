/*
 * Turns an event record into its row texts and join buttons, and keeps EventBoard's per-event
 * statuses and Game tab line in step with refreshes and the clock. refreshed swaps in the new map
 * and calls tick. tick rebuilds every status from get_event_status and builds the line from how
 * many events are in progress and how many are upcoming.
 */
#include "model/event_rows.hpp"

#include "core/display_text.hpp"
#include "events/event_text.hpp"
#include "integration/links.hpp"

#include <cctype>
#include <utility>

namespace zuno {

namespace {

// Case-insensitive match of exactly three characters, so "TBA" and "tba" match but "TBA " does
// not; bytes go through unsigned char because tolower needs that.
bool is_tba(const std::string& text) {
    return text.size() == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 't' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'b' &&
           std::tolower(static_cast<unsigned char>(text[2])) == 'a';
}

}  // namespace

std::vector<std::string> event_row_texts(const EventRecord& event) {
    return {display_text(get_event_title_text(event)), display_text(event.date + " UTC"),
            display_text(get_event_host_text(event))};
}

std::vector<JoinButton> join_buttons(const EventRecord& event) {
    std::vector<JoinButton> buttons;
    for (const auto& [host, address] : event.hosts) {
        // A host still to be announced hides its address. A named host whose address is TBA or
        // fails join_address_error gets a label but an empty address, which makes the button
        // disabled.
        if (is_tba(host))
            buttons.push_back({"To be announced", {}});
        else if (is_tba(address) || join_address_error(address))
            buttons.push_back({"Join " + display_text(host) + " [Unavailable]", {}});
        else
            buttons.push_back({"Join " + display_text(host) + " [" + address + "]", address});
    }
    return buttons;
}

void EventBoard::refreshing(std::string text) {
    line_ = std::move(text);
}

void EventBoard::refreshed(std::shared_ptr<const EventMap> events) {
    // A null map from a refresh becomes an empty one, so events() never returns null and tick can
    // dereference it.
    events_ = events ? std::move(events) : std::make_shared<const EventMap>();
    ++refreshes_;
    tick();
}

void EventBoard::tick() {
    std::size_t ongoing = 0;
    std::size_t upcoming = 0;
    // Rebuilt from scratch each call, so statuses keep the map's order and count.
    statuses_.clear();
    for (const auto& [key, event] : *events_) {
        const auto [status, text] = get_event_status(event);
        if (status == "In Progress") ++ongoing;
        if (status == "Upcoming") ++upcoming;
        statuses_.push_back(status + " (" + text + ")");
    }
    line_ = events_line(ongoing, upcoming);
}

}  // namespace zuno
