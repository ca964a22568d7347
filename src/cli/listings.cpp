/*
 * Builds each listing from the model's accessors as a JSON document paired with a text rendering
 * of the same data. Statuses are parallel lists: summary().statuses is indexed by position in the
 * iteration order of rows(), and event_statuses() by position in events(). Each loop therefore
 * counts an index alongside the map, and falls back to an empty or "Not Available" status when the
 * list is shorter. Text columns are padded to fixed widths with resize, always keeping at least
 * one space after each value. Nothing here changes the model.
 */
#include "cli/listings.hpp"

#include "core/common.hpp"

#include <algorithm>

namespace zuno {

// Offline is recognised only by this exact message among the model's status lines; any other
// wording counts as online.
bool online(const Launcher& model) {
    const auto& stack = model.statuses();
    return std::find(stack.begin(), stack.end(), "No Internet connection detected.") == stack.end();
}

// Maps the summary's line, action label, pending flag and unavailable field to fixed JSON keys.
Json summary_json(const PackSummary& summary) {
    return Json{{"line", summary.packs_line},
                {"action", summary.update_label},
                {"pending", summary.update_enabled},
                {"unavailable", summary.unavailable}};
}

// The game is the catalog row named "zuno_" plus the platform. If no such row exists,
// available_version is null and the status stays "Not Available". An empty installed version also
// becomes null.
Listing status_listing(const Launcher& model) {
    const std::string own = "zuno_" + std::string(PLATFORM);
    const auto& rows = *model.rows();
    const PackSummary& summary = model.summary();
    std::string catalog_version;
    std::string row_status = "Not Available";
    std::size_t index = 0;
    for (const auto& [name, record] : rows) {
        if (name == own) {
            catalog_version = record.version;
            // The status is taken by the row's position, which must match the order of rows().
            if (index < summary.statuses.size()) row_status = summary.statuses[index];
        }
        ++index;
    }
    const bool installed = game_installed();
    const std::string version = model.installed_version(own);
    const std::string folder = get_data_dir().string();
    // The JSON always carries the version, preset and line, while the text below shows them only
    // when the game is installed.
    const Json document = {
        {"launcher", {{"name", APP_TITLE}, {"version", APP_VERSION}}},
        {"game",
         {{"installed", installed},
          {"folder", folder},
          {"version", version.empty() ? Json(nullptr) : Json(version)},
          {"available_version", catalog_version.empty() ? Json(nullptr) : Json(catalog_version)},
          {"status", row_status},
          {"update_available", summary.zuno_enabled},
          {"line", summary.zuno_line}}},
        {"preset", model.launch_preset()},
        {"packages", summary_json(model.summary())},
    };
    std::string text = std::string(APP_TITLE) + " " + std::string(APP_VERSION) + "\n";
    if (installed) {
        text += "ZUNO: installed in " + folder + (version.empty() ? "" : " (version " + version + ")") + "\n";
        text += summary.zuno_line + "\n";
        text += "Preset: " + model.launch_preset() + "\n";
    } else {
        text += "ZUNO: not installed (folder " + folder + ")\n";
    }
    // The text takes the model's packs_line(), while the JSON takes the summary object.
    text += "Packages: " + model.packs_line() + "\n";
    return {document, text};
}

// Launchable presets come first, in the model's order, then install-only ones not already listed.
// A slug that preset() cannot resolve is left out of both outputs.
Listing presets_listing(const Launcher& model) {
    std::vector<std::string> slugs = model.launchable();
    for (const auto& [slug, title] : model.install_presets())
        if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end()) slugs.push_back(slug);
    const auto& launchable = model.launchable();
    const std::string selected = model.launch_preset();
    Json list = Json::array();
    std::string text;
    for (const std::string& slug : slugs) {
        const auto preset = model.preset(slug);
        if (!preset) continue;
        const bool can_launch = std::find(launchable.begin(), launchable.end(), slug) != launchable.end();
        list.push_back(Json{{"slug", slug},
                            {"title", preset->title},
                            {"description", preset->description},
                            {"packages", preset->packages},
                            {"launchable", can_launch},
                            {"install", preset->install},
                            {"selected", can_launch && slug == selected}});
        // "* " marks the selected preset, and only when it is launchable. The slug column pads to
        // 20 and the title column to 40: "  base" (6 chars) grows to 20, while a 25-char row gets
        // one space.
        std::string row = (can_launch && slug == selected ? "* " : "  ") + slug;
        row.resize(std::max<std::size_t>(row.size() + 1, 20), ' ');
        row += preset->title;
        row.resize(std::max<std::size_t>(row.size() + 1, 40), ' ');
        const std::size_t count = preset->packages.size();
        row += std::to_string(count) + (count == 1 ? " package" : " packages");
        if (!can_launch) row += " (install only)";
        text += row + "\n";
    }
    return {Json{{"selected", selected}, {"presets", list}}, text};
}

Listing packages_listing(const Launcher& model, const std::shared_ptr<const Recipe>& preset) {
    const auto& rows = *model.rows();
    const auto& statuses = model.summary().statuses;
    Json list = Json::array();
    std::string text;
    const auto add_row = [&](const std::string& name, const std::string& version, const std::string& status,
                             const std::string& description) {
        list.push_back(Json{{"name", name}, {"version", version}, {"status", status}, {"description", description}});
        std::string row = name;
        // The name column pads to 24 and the version column to 36; the status follows directly.
        row.resize(std::max<std::size_t>(row.size() + 1, 24), ' ');
        row += version;
        row.resize(std::max<std::size_t>(row.size() + 1, 36), ' ');
        text += row + status + "\n";
    };
    std::size_t index = 0;
    for (const auto& [name, record] : rows) {
        const std::string status = index < statuses.size() ? statuses[index] : std::string();
        // Incremented before the preset filter skips a row, so the statuses stay aligned with
        // rows() even when rows are left out.
        ++index;
        if (preset && !preset->has_package(name)) continue;
        add_row(name, record.version, status, record.description);
    }
    // What the preset names and the catalog lacks no install can bring.
    if (preset)
        for (const std::string& name : preset->packages)
            if (!rows.contains(name)) add_row(name, "", "Not Available", "");
    return {Json{{"preset", preset ? Json(preset->slug) : Json(nullptr)}, {"packages", list}}, text};
}

Listing events_listing(const Launcher& model) {
    const auto& events = *model.events();
    const auto& statuses = model.event_statuses();
    Json list = Json::array();
    // The events line heads the text, and each event's hosts are joined as "host address, host
    // address" on an indented line.
    std::string text = model.events_line() + "\n";
    std::size_t index = 0;
    for (const auto& [key, event] : events) {
        const std::string status = index < statuses.size() ? statuses[index] : std::string();
        ++index;
        Json hosts = Json::object();
        std::string host_text;
        for (const auto& [host, address] : event.hosts) {
            hosts[host] = address;
            host_text += (host_text.empty() ? "" : ", ") + host + " " + address;
        }
        list.push_back(Json{{"key", key},
                            {"title", event.title},
                            {"date", event.date},
                            {"status", status},
                            {"category", event.category},
                            {"source", event.source},
                            {"url", event.url},
                            {"packages", event.packages},
                            {"hosts", hosts}});
        text += event.title + ": " + status + "\n";
        if (!host_text.empty()) text += "  hosts: " + host_text + "\n";
    }
    // The online flag is given only in JSON; the text relies on the events line.
    return {Json{{"line", model.events_line()}, {"online", online(model)}, {"events", list}}, text};
}

}  // namespace zuno
