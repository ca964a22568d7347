// The presets as the launcher offers them: which can be launched, the launch
// and install choices (kept in the configuration), and the player's edits of
// their own presets, each saved at once. It tells no view: the launcher says
// what changed. UI thread.
#pragma once

#include "presets/recipes.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zuno {

class PresetBook {
public:
    PresetBook();

    // A preset by its slug; null when there is none.
    std::shared_ptr<Recipe> get(const std::string& slug) const;
    // The launchable presets' slugs, in the presets' order.
    const std::vector<std::string>& launchable() const { return launchable_; }
    // Lists them again (after a preset came or went); a launch preset no
    // longer among them falls back to "default".
    void reload();
    // A preset came or went since the last reload.
    bool stale() const;

    // The launch preset (configuration "default-recipe").
    std::string launch_preset() const;
    // Chooses it; a slug that is not launchable chooses "default".
    void select(const std::string& slug);
    // The preset the Packs tab edits: the launch preset once the game is
    // installed, "custom" before.
    std::string packs_preset(bool installed) const;
    std::shared_ptr<Recipe> packs_recipe(bool installed) const;
    // What package jobs without presets of their own cover: every
    // launchable preset, or the Packs tab's before the first install.
    std::vector<Recipe> enabled(bool installed) const;

    // Ticks (on) or unticks a package of preset and saves it. A package the
    // catalog lacks (in_catalog false) can still be taken out, but not put
    // in. False when the preset already was so: nothing to save.
    bool toggle(Recipe& preset, const std::string& name, bool on, bool in_catalog);
    // Makes a writable preset named `name` from a base, saves it and makes
    // it the launch preset; false when its slug is empty or taken.
    bool add(const std::string& base_slug, const std::string& name);
    // Deletes a local preset other than "default"; false when refused.
    bool remove(const std::string& slug);

    // The presets a first install offers, and a new preset's bases, as
    // (slug, title) in the presets' order.
    std::vector<std::pair<std::string, std::string>> install_presets() const;
    // The install page's preset (configuration "install-recipe").
    std::string install_preset() const;
    void set_install_preset(const std::string& slug);

private:
    std::vector<std::string> launchable_;
};

}  // namespace zuno
