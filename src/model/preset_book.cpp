/*
 * Holds the recipes plus a snapshot of launchable_slugs() in launchable_, and keeps the launch and
 * install preset choices in CONFIG. stale() compares the snapshot with a fresh call. reload()
 * refreshes it and resets "default-recipe" to "default" when the chosen preset left the list. add
 * and remove edit recipes and then refresh the snapshot, so select and enabled see the change.
 */
#include "model/preset_book.hpp"

#include "core/config.hpp"
#include "core/helpers.hpp"

#include <algorithm>

namespace zuno {

PresetBook::PresetBook() : launchable_(launchable_slugs()) {}

std::shared_ptr<Recipe> PresetBook::get(const std::string& slug) const {
    return recipes.get(slug);
}

void PresetBook::reload() {
    launchable_ = launchable_slugs();
    if (std::find(launchable_.begin(), launchable_.end(), launch_preset()) == launchable_.end())
        CONFIG.set("default-recipe", "default");
}

bool PresetBook::stale() const {
    return launchable_ != launchable_slugs();
}

std::string PresetBook::launch_preset() const {
    return CONFIG.get_string("default-recipe");
}

void PresetBook::select(const std::string& slug) {
    // select checks the snapshot, not a fresh list; an unknown slug selects "default".
    const bool known = std::find(launchable_.begin(), launchable_.end(), slug) != launchable_.end();
    CONFIG.set("default-recipe", known ? slug : std::string("default"));
}

std::string PresetBook::packs_preset(bool installed) const {
    // Before the game is installed, the Packs tab works on the "custom" preset. An empty
    // configured launch preset makes packs_recipe return nullptr.
    return installed ? launch_preset() : "custom";
}

std::shared_ptr<Recipe> PresetBook::packs_recipe(bool installed) const {
    const std::string slug = packs_preset(installed);
    return slug.empty() ? nullptr : recipes.get(slug);
}

std::vector<Recipe> PresetBook::enabled(bool installed) const {
    std::vector<Recipe> presets;
    if (!installed) {
        if (const auto recipe = packs_recipe(false)) presets.push_back(*recipe);
        return presets;
    }
    // Once installed, every launchable preset in the snapshot counts, in the snapshot's order;
    // slugs without a recipe are skipped.
    for (const std::string& slug : launchable_) {
        if (const auto recipe = recipes.get(slug)) presets.push_back(*recipe);
    }
    return presets;
}

bool PresetBook::toggle(Recipe& preset, const std::string& name, bool on, bool in_catalog) {
    // Turning a package on adds it only when it is absent. Turning it off erases it straight from
    // the list when the catalog lacks it, and otherwise goes through remove_packages. In every
    // other case nothing changes, nothing is saved and the result is false.
    if (on && !preset.has_package(name)) {
        preset.add_packages({name});
    } else if (!on && preset.has_package(name) && !in_catalog) {
        std::erase(preset.packages, name);
    } else if (!on && preset.has_package(name)) {
        preset.remove_packages({name});
    } else {
        return false;
    }
    preset.save();
    return true;
}

bool PresetBook::add(const std::string& base_slug, const std::string& name) {
    const std::string slug = slugify(name);
    // A name that slugifies to nothing or to a taken slug adds nothing and saves nothing.
    if (slug.empty() || recipes.contains(slug)) return false;
    const auto base = recipes.get(base_slug);
    std::vector<std::string> packages = base ? base->packages : std::vector<std::string>{};
    // The base's writable and root flags stay behind: a new preset starts
    // writable and without the root folder.
    auto preset = std::make_shared<Recipe>(std::move(packages), slug, "", "", false, true);
    recipes.set(slug, preset);
    preset->save();
    // The snapshot is refreshed before select, which otherwise would not find the new slug and
    // would fall back to "default".
    launchable_ = launchable_slugs();
    select(slug);
    return true;
}

bool PresetBook::remove(const std::string& slug) {
    const auto recipe = recipes.get(slug);
    // Only local presets other than "default" can be removed.
    if (!recipe || !recipe->local || recipe->slug == "default") return false;
    recipe->remove();
    recipes.erase(recipe->slug);
    // reload resets the launch preset to "default" if the removed preset was the chosen one.
    reload();
    return true;
}

std::vector<std::pair<std::string, std::string>> PresetBook::install_presets() const {
    std::vector<std::pair<std::string, std::string>> presets;
    // Only recipes with install set are offered, in the order of recipes.items().
    for (const auto& [slug, recipe] : recipes.items())
        if (recipe->install) presets.emplace_back(slug, recipe->title);
    return presets;
}

std::string PresetBook::install_preset() const {
    return CONFIG.get_string("install-recipe");
}

void PresetBook::set_install_preset(const std::string& slug) {
    CONFIG.set("install-recipe", slug);
}

}  // namespace zuno
