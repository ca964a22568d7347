// What the listing commands print: the model's state as one JSON document
// and as text for people. Main thread.
#pragma once

#include "core/json_io.hpp"
#include "model/launcher.hpp"

#include <memory>
#include <string>

namespace zuno {

struct Listing {
    Json document;
    std::string text;
};

// The package summary of the Game tab.
Json summary_json(const PackSummary& summary);
// False while the last refresh could not reach the servers.
bool online(const Launcher& model);

// The game, its folder and version, the launch preset and the summary.
Listing status_listing(const Launcher& model);
// The launchable presets, then those only a first install offers.
Listing presets_listing(const Launcher& model);
// The catalog's packages with their statuses, or those of one preset (with
// the ones the catalog lacks as "Not Available").
Listing packages_listing(const Launcher& model, const std::shared_ptr<const Recipe>& preset);
// The events with their statuses.
Listing events_listing(const Launcher& model);

}  // namespace zuno
