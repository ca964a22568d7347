// How the events read in the views: the list of the last refresh with each
// event's status, the Game tab's line, and an event's row texts and join
// buttons, ready to show. Pure; one thread at a time.
#pragma once

#include "events/events.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuno {

// A host's button: "Join Host [address]", or disabled as "To be announced"
// (no host named yet) or "Join Host [Unavailable]" (no address, or one the
// game could not join or would take for an option of its own).
struct JoinButton {
    std::string label;
    std::string address;  // what a join hands the game; empty when disabled
    bool enabled() const { return !address.empty(); }
    bool operator==(const JoinButton&) const = default;
};

// Title, date and hosts, each through display_text.
std::vector<std::string> event_row_texts(const EventRecord& event);
std::vector<JoinButton> join_buttons(const EventRecord& event);

// The event list the views show, with the statuses the clock gives it.
class EventBoard {
public:
    const std::shared_ptr<const EventMap>& events() const { return events_; }
    // "In Progress (ends in 2 hours)", one for each event, in the list's order.
    const std::vector<std::string>& statuses() const { return statuses_; }
    // The Game tab's line: "Updating event info..." during a refresh, then
    // what the statuses come to.
    const std::string& line() const { return line_; }
    // Refreshes ended so far, whether they reached the servers or not.
    std::uint64_t refreshes() const { return refreshes_; }

    // A refresh began: the line says so (text).
    void refreshing(std::string text);
    void refreshed(std::shared_ptr<const EventMap> events);
    // The statuses and the line follow the clock.
    void tick();

private:
    std::shared_ptr<const EventMap> events_ = std::make_shared<const EventMap>();
    std::vector<std::string> statuses_;
    std::string line_ = "There are no upcoming events.";
    std::uint64_t refreshes_ = 0;
};

}  // namespace zuno
