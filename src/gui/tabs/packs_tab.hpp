// The Packs tab: the catalog's packages with their install status, the
// selected preset shown and edited through the check boxes, preset creation
// and deletion, and the package jobs (install, update, repair, uninstall,
// clean-up). A view of the launcher model: rows, statuses and presets come
// from it, and every change goes to it as a command. UI thread only.
#pragma once

#include "gui/view.hpp"
#include "model/launcher.hpp"

#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxChoice;
class wxTextCtrl;

namespace zuno {

class PacksTab : public View<TabPage> {
public:
    PacksTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    // --- The view ------------------------------------------------------------------
    void changed(Change what) override;
    void apply(const ViewState& view) override;

    // --- Rows --------------------------------------------------------------------
    // The package actions; ends the editing of a new preset.
    void show_controls();
    // The new preset's base, name and buttons, until it is added or
    // cancelled: refreshes keep this row.
    void show_preset_controls();
    void show_install();

    // --- Presets -------------------------------------------------------------------
    // The chosen launch preset once the game is installed, "custom" before.
    std::string get_selected_preset() const;
    // Fills the choice from the model's presets.
    void refresh_presets();
    void on_preset_selection(wxCommandEvent* e = nullptr);
    // A row's box was ticked or unticked: the model edits and saves the
    // preset; a change the preset refuses is undone by the refresh.
    void on_toggle_pack(ListEvent& e);
    void on_new_preset(wxCommandEvent* e = nullptr);
    void on_preset_name_enter(wxCommandEvent* e = nullptr);
    void on_add_preset(wxCommandEvent* e = nullptr);
    void on_cancel_preset(wxCommandEvent* e = nullptr);
    void on_delete_preset(wxCommandEvent* e = nullptr);

    // --- Statuses ------------------------------------------------------------------
    // Statuses, ticks, the update button and the faces from the model.
    void refresh_packs();
    // The rows from the model's catalog.
    void refresh_rows();

    // --- Package jobs --------------------------------------------------------------
    // Adds the highlighted rows to "custom" and starts the first install.
    void on_add_packs(wxCommandEvent* e = nullptr);
    // Asks what to clean up, then starts the clean-up.
    void on_cleanup_game(wxCommandEvent* e = nullptr);

    // --- Pack folder ---------------------------------------------------------------
    // Package names of the highlighted rows, top to bottom.
    std::vector<std::string> get_selected_packs_list() const;
    void open_pack_dir();
    void on_double_click_pack(wxDataViewEvent& e);

private:
    friend class TestAccess;

    wxBoxSizer* box = nullptr;
    wxButton* button_update_pack_info = nullptr;
    wxButton* button_share = nullptr;  // "Share Preset…"
    CheckListCtrl* pack_list = nullptr;
    // Controls row.
    wxBoxSizer* box_controls = nullptr;
    wxChoice* choice_preset = nullptr;
    wxButton* button_add = nullptr;
    wxButton* button_remove = nullptr;
    wxButton* button_update = nullptr;
    // Shown while the last batch left packages out.
    wxButton* button_retry = nullptr;
    // New-preset row.
    wxBoxSizer* box_preset = nullptr;
    wxChoice* choice_preset_base = nullptr;
    wxTextCtrl* ctrl_preset_name = nullptr;
    wxButton* button_preset_add = nullptr;
    wxButton* button_preset_cancel = nullptr;
    // Install row, before the first install.
    wxBoxSizer* box_install = nullptr;
    wxButton* button_install = nullptr;

    // The slugs the preset choice shows, in the shared map's order.
    std::vector<std::string> recipes;

    void show_row(wxBoxSizer* row);
    // The row the installation and the editing call for.
    void show_face();
    bool editing_preset_ = false;  // a new preset is being named

    // The catalog the rows were built from: row i is its package i.
    std::shared_ptr<const PackageMap> rows_;
    // Packages the presets name that the catalog lacks, as rows after the
    // catalog's.
    std::vector<std::string> unavailable_;
    // The package of a row, catalog rows first; empty past the last.
    std::string row_name(long row) const;
};

}  // namespace zuno
