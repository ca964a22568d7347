// The package summary the Game and Packs tabs show: each row's status, the
// lines that count what needs installing or updating, and the packages the
// presets name that the catalog lacks. Pure; any thread.
#pragma once

#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace zuno {

// The package summary the Game and Packs tabs show.
struct PackSummary {
    std::vector<std::string> statuses;  // one per row of the catalog snapshot
    std::string packs_line = "All packages are up to date.";
    std::string update_label = "No Updates Available";
    bool update_enabled = false;
    std::string zuno_line = "ZUNO is up to date.";
    bool zuno_enabled = false;
    // Packages of the counted presets that the catalog does not hold, in
    // preset order: no install can bring them in.
    std::vector<std::string> unavailable;
};

// "1 package is not available: io_cars." or "3 packages are not available:
// io_cars, io_music, io_skins."; at most five names, then "and {n} more".
std::string unavailable_line(const std::vector<std::string>& names);

// A row's status: "Installed", "Update Available", "Pending Install",
// "Not Installed" or "Not Applicable".
std::string pack_status(const std::string& pack, const Repo::InstallState& state,
                        const std::unordered_set<std::string>& enabled);

// The summary of the catalog's rows, their install states (one per row, in
// row order) and the presets whose packages count as wanted.
PackSummary summarize_packs(const PackageMap& rows, const std::vector<Repo::InstallState>& states,
                            const std::vector<Recipe>& presets);

// What a batch's failures say: the log's lines ("2 packages could not be
// installed:", then "  NAME: REASON" each) and the status line's text ("2
// packages could not be installed: a, b."). Both empty when nothing failed.
struct FailureNotice {
    std::vector<std::string> log;
    std::string status;
    bool operator==(const FailureNotice&) const = default;
};
FailureNotice failure_notice(const std::vector<PackageFailure>& failed);

}  // namespace zuno
