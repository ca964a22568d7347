// The event catalog: online events from the community portal and from the
// repositories' indexes, and the preset made for an event.
#pragma once

#include "packages/ordered_map.hpp"
#include "presets/recipes.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuno {

// One event, in field order.
struct EventRecord {
    std::string title;
    // "day-month-year hour:minute" in UTC, or "N/A" (see time_diff).
    std::string date;
    // May name default and local.
    std::vector<std::string> packages;
    // Host name to address; "TBA" stands for not yet known.
    OrderedMap<std::string> hosts;
    std::string category;
    std::string url;
    // "Kelmo I/O" for portal events, else the repository's name.
    std::string source;
};

// Event key to record: the portal events in index order, then the
// repository events.
using EventMap = OrderedMap<EventRecord>;

// Readers never meet a half-built list: a refresh assembles a new map and
// publishes it as one immutable snapshot when it ends. A snapshot taken
// before stays valid and unchanged for as long as its holder keeps it.
class EventCatalog {
public:
    // The last published events. Any thread; never waits for a refresh.
    std::shared_ptr<const EventMap> events() const;
    // False while the last fetch of the portal index failed for want of a
    // connection.
    std::atomic<bool> is_connected{true};

    // Rebuilds the catalog: the portal index and every event page through
    // the shared session, then, under the package catalog's lock, the
    // repositories' events. False, with everything left as it was, when the
    // index cannot be had. An index member that is not an object with `url`
    // throws std::runtime_error: the events before it stay, no repository
    // events are added. Its requests end once cancel is set (each then
    // counts as failed). Event worker only.
    bool download_events(const CancelToken& cancel = {});

    // The keys of the published events, in order. Any thread.
    std::vector<std::string> get_event_names() const;

    // The preset for an event: `default` for an empty or unknown key; the
    // preset under slugify(key) when there is one; otherwise a new local
    // preset from default's packages and the event's, saved and stored in
    // `recipes`. Needs prepare_recipes. UI thread.
    std::shared_ptr<Recipe> recipe_from_event(const std::string& key) const;

    // Publishes events as the catalog's new list (the refresh, and tests
    // that need a list without a portal). Any thread.
    void set_events(EventMap list);

    // Back to no events and is_connected true (start-up and tests).
    void reset();

private:
    mutable std::mutex snapshot_mutex_;
    std::shared_ptr<const EventMap> snapshot_ = std::make_shared<const EventMap>();
};

// The one event catalog of the process.
extern EventCatalog event_catalog;

}  // namespace zuno
