// The Packs tab: the catalog's packages with their status, preset editing,
// and installing, updating, repairing, removing and cleaning up packages.
#pragma once

#include "gui/threads.hpp"
#include "gui/widgets.hpp"
#include "presets/recipes.hpp"

#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxChoice;

namespace zuno {

class PacksTab : public TabPage {
public:
    explicit PacksTab(TabBar* parent);

    wxBoxSizer* box = nullptr;
    wxButton* button_update_pack_info = nullptr;
    CheckListCtrl* pack_list = nullptr;
    wxChoice* choice_preset = nullptr;
    wxButton* button_update = nullptr;
    // The slugs of the launchable presets, in the shared map's order.
    std::vector<std::string> recipes;
    std::string status_text = "Updating pack info...";

    // Catalog refresh: from the network on a worker, or from local data at
    // once (fetch false or local true). Does nothing while the page is
    // disabled.
    void on_update_pack_info(wxCommandEvent* e = nullptr, bool fetch = true, bool local = false);
    void on_update_pack_info_done(bool fetch);
    // Statuses, ticks, messages and button states.
    void refresh_packs();
    void refresh_presets();
    void set_preset(const std::string& slug);
    // The preset chosen in choice_preset, or null.
    std::shared_ptr<Recipe> get_selected_preset() const;

    // Install, update, repair (clean) or remove (uninstall) the packages of
    // the given presets, or of every launchable preset when none are given.
    void on_update_game(wxCommandEvent* e = nullptr, bool clean = false, bool uninstall = false,
                        std::vector<Recipe> presets = {});
    void on_update_game_done(ThreadEvent& e);
    // Asks what to clean up, then starts the clean-up worker.
    void on_cleanup_game(wxCommandEvent* e = nullptr);
    void on_cleanup_game_done(ThreadEvent& e);
    // Removes every installed package that no launchable preset uses. Runs
    // on the clean-up worker; reads the copies taken when the clean-up
    // started and touches no control.
    void clean_packs();
    bool is_pack_enabled(const std::string& name) const;

    std::vector<std::string> get_selected_packs_list() const;
    void open_pack_dir();

private:
    std::vector<Recipe> cleanup_presets_;
};

}  // namespace zuno
