// The Packs tab: the catalog's packages with their install status, the
// selected preset shown and edited through the check boxes, preset creation
// and deletion, and the package workers (install, update, repair, uninstall,
// clean-up). Its refresh_packs recomputes statuses, ticks, the Game tab's
// package and game lines, its own buttons and the faces of the Game, Events
// and Packs tabs. UI thread only, except clean_packs.
#pragma once

#include "gui/threads.hpp"
#include "gui/widgets.hpp"
#include "presets/recipes.hpp"

#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxChoice;
class wxTextCtrl;

namespace zuno {

class PacksTab : public TabPage {
public:
    explicit PacksTab(TabBar* parent);

    wxBoxSizer* box = nullptr;
    wxButton* button_update_pack_info = nullptr;
    CheckListCtrl* pack_list = nullptr;
    // Controls row.
    wxBoxSizer* box_controls = nullptr;
    wxChoice* choice_preset = nullptr;
    wxButton* button_add = nullptr;
    wxButton* button_remove = nullptr;
    wxButton* button_update = nullptr;
    // New-preset row.
    wxBoxSizer* box_preset = nullptr;
    wxChoice* choice_preset_base = nullptr;
    wxTextCtrl* ctrl_preset_name = nullptr;
    wxButton* button_preset_add = nullptr;
    wxButton* button_preset_cancel = nullptr;
    // Install row, before the first install.
    wxBoxSizer* box_install = nullptr;
    wxButton* button_install = nullptr;

    // The slugs of the launchable presets, in the shared map's order.
    std::vector<std::string> recipes;
    // The status line of the job under way.
    std::string status_text = "Updating pack info...";

    // --- Rows --------------------------------------------------------------------
    void show_controls();
    void show_preset_controls();
    void show_install();

    // --- Presets -------------------------------------------------------------------
    // The chosen launch preset once the game is installed, "custom" before.
    std::string get_selected_preset() const;
    // Unknown slugs fall back to "default"; refreshes.
    void set_preset(const std::string& recipe);
    void refresh_presets();
    // With an event, a new choice is passed on to the Game tab.
    void on_preset_selection(wxCommandEvent* e = nullptr);
    // A row's box was ticked or unticked: edits and saves the preset; a
    // change the preset refuses is undone by the refresh.
    void on_toggle_pack(ListEvent& e);
    void on_new_preset(wxCommandEvent* e = nullptr);
    void on_preset_name_enter(wxCommandEvent* e = nullptr);
    void on_add_preset(wxCommandEvent* e = nullptr);
    void on_cancel_preset(wxCommandEvent* e = nullptr);
    void on_delete_preset(wxCommandEvent* e = nullptr);

    // --- Statuses ------------------------------------------------------------------
    std::string get_pack_status(const std::string& pack) const;
    bool is_pack_enabled(const std::string& pack) const;
    void refresh_packs();

    // --- Catalog refresh -----------------------------------------------------------
    // From the network on a worker, or from local data at once (fetch false
    // or local true). Does nothing while the page itself is disabled.
    void on_update_pack_info(wxCommandEvent* e = nullptr, bool fetch = true, bool local = false);
    void on_update_pack_info_done(bool fetch);

    // --- Package workers -----------------------------------------------------------
    // Adds the highlighted rows to "custom" and hands its install to the Game tab.
    void on_add_packs(wxCommandEvent* e = nullptr);
    // Install, update, repair (clean) or remove (uninstall) the packages of
    // the given presets, or of every launchable preset when none are given.
    // Before the first install it starts that instead.
    void on_update_game(wxCommandEvent* e = nullptr, bool clean = false, bool uninstall = false,
                        std::vector<Recipe> presets = {});
    void on_update_game_done(ThreadEvent& e);
    // Asks what to clean up, then starts the clean-up worker.
    void on_cleanup_game(wxCommandEvent* e = nullptr);
    void on_cleanup_game_done(ThreadEvent& e);
    // Removes every installed package that no launchable preset uses. Runs
    // on the clean-up worker: it reads the copies of the presets taken when
    // the clean-up started, never a control.
    void clean_packs();

    // --- Pack folder ---------------------------------------------------------------
    // Package names of the highlighted rows, top to bottom.
    std::vector<std::string> get_selected_packs_list() const;
    void open_pack_dir();
    void on_double_click_pack(wxListEvent& e);

private:
    std::shared_ptr<Recipe> selected_recipe() const;
    // The presets that count for is_pack_enabled right now, copied.
    std::vector<Recipe> enabled_presets() const;
    void show_row(wxBoxSizer* row);

    // The catalog the rows were built from: row i is its package i.
    std::shared_ptr<const PackageMap> rows_;
    std::vector<Recipe> cleanup_presets_;
};

}  // namespace zuno
