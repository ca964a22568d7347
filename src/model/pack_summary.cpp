/*
 * Turns the catalog rows, their install states and the presets into the texts and per-row statuses
 * of the package summary. status_of decides each row's status. summarize_packs counts the "Pending
 * Install" and "Update Available" statuses to pick the count line and the button label. It also
 * collects the preset packages the catalog lacks, and reads the offered game version from this
 * platform's own zuno_ row. failure_notice formats a batch's failed installs for the log and the
 * status line.
 */
#include "model/pack_summary.hpp"

#include "core/common.hpp"

#include <algorithm>

namespace zuno {

namespace {

// summarize_packs counts rows by comparing their status to these two strings, so the texts must
// match what status_of returns.
const std::string PENDING = "Pending Install";
const std::string UPDATABLE = "Update Available";

}  // namespace

std::string unavailable_line(const std::vector<std::string>& names) {
    constexpr std::size_t SHOWN = 5;
    std::string listed;
    // With seven names the list reads "a, b, c, d, e and 2 more", and the count in front still
    // says 7.
    for (std::size_t i = 0; i < names.size() && i < SHOWN; ++i) listed += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > SHOWN) listed += " and " + std::to_string(names.size() - SHOWN) + " more";
    const bool one = names.size() == 1;
    return std::to_string(names.size()) + (one ? " package is" : " packages are") + " not available: " + listed + ".";
}

namespace {

std::string status_of(const std::string& pack, const Repo::InstallState& state, bool enabled) {
    // The checks run in order: platform applicability first, then install state, then whether a
    // preset enables the row. A package for another platform is "Not Applicable" even when
    // installed.
    if (Repo::is_platform_package(pack) && pack != "zuno_" + std::string(PLATFORM)) return "Not Applicable";
    if (state.installed) return state.outdated ? UPDATABLE : "Installed";
    return enabled ? PENDING : "Not Installed";
}

}  // namespace

std::string pack_status(const std::string& pack, const Repo::InstallState& state,
                        const std::unordered_set<std::string>& enabled) {
    return status_of(pack, state, enabled.contains(pack));
}

PackSummary summarize_packs(const PackageMap& rows, const std::vector<Repo::InstallState>& states,
                            const std::vector<Recipe>& presets) {
    const std::string own = "zuno_" + std::string(PLATFORM);
    PackSummary next;
    int installs = 0;
    int updates = 0;
    std::string game_version;
    const auto enabled = packages_of_any(presets);
    // A package the catalog lacks has no row to count it: it is said apart.
    for (const Recipe& recipe : presets) {
        std::vector<std::string> names = recipe.packages;
        // The platform's own package is checked with every preset's names, so its absence is
        // reported even when no preset names it. Each missing name is listed once, in the order it
        // was first met.
        names.push_back(own);
        for (const std::string& name : names) {
            if (name == "local" || name == "default" || rows.contains(name)) continue;
            if (std::find(next.unavailable.begin(), next.unavailable.end(), name) == next.unavailable.end())
                next.unavailable.push_back(name);
        }
    }
    // The rows of enabled packages, found from the presets' side: a catalog
    // may hold far more packages than its presets.
    std::vector<bool> enabled_rows(rows.size(), false);
    for (const std::string& name : enabled)
        if (const auto row = rows.index_of(name)) enabled_rows[*row] = true;
    next.statuses.reserve(rows.size());
    std::size_t row = 0;
    for (const auto& [name, record] : rows) {
        // A row without its state counts as not installed.
        const Repo::InstallState state = row < states.size() ? states[row] : Repo::InstallState{};
        std::string status = status_of(name, state, enabled_rows[row]);
        ++row;
        if (status == PENDING) ++installs;
        if (status == UPDATABLE) ++updates;
        // A game version is offered only when the own package is pending or has an update.
        if (name == own && (status == PENDING || status == UPDATABLE)) game_version = record.version;
        next.statuses.push_back(std::move(status));
    }
    // Installs take precedence over updates. For example, installs 3 and updates 2 gives "3
    // packages need to be installed."; installs 0 and updates 1 gives "1 package can be updated.".
    const int n = installs != 0 ? installs : updates;
    const std::string s = n == 1 ? "" : "s";
    const std::string need = n == 1 ? "needs" : "need";
    if (installs > 0) {
        next.packs_line = std::to_string(n) + " package" + s + " " + need + " to be installed.";
        next.update_label = "Install Packages";
        next.update_enabled = true;
    } else if (updates > 0) {
        next.packs_line = std::to_string(n) + " package" + s + " can be updated.";
        next.update_label = "Update Packages";
        next.update_enabled = true;
    }
    if (!next.unavailable.empty()) {
        const std::string line = unavailable_line(next.unavailable);
        // The unavailable line goes under the count line, or replaces the default "All packages
        // are up to date." when nothing needs installing or updating.
        next.packs_line = installs > 0 || updates > 0 ? next.packs_line + "\n" + line : line;
    }
    if (!game_version.empty()) {
        next.zuno_line = "ZUNO " + game_version + " is available.";
        next.zuno_enabled = true;
    }
    return next;
}

FailureNotice failure_notice(const std::vector<PackageFailure>& failed) {
    // No failures yield a notice whose log and status are both empty.
    if (failed.empty()) return {};
    const std::string counted = std::to_string(failed.size()) + (failed.size() == 1 ? " package" : " packages");
    FailureNotice notice{{counted + " could not be installed:"}, counted + " could not be installed: "};
    for (std::size_t i = 0; i < failed.size(); ++i) {
        notice.log.push_back("  " + failed[i].name + ": " + failed[i].reason);
        notice.status += (i ? ", " : "") + failed[i].name;
    }
    notice.status += ".";
    return notice;
}

}  // namespace zuno
