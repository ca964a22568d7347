// How an event reads in the Events tab: the texts of its row and the join
// buttons of its hosts, ready to show. Pure; any thread.
#pragma once

#include "events/events.hpp"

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

}  // namespace zuno
