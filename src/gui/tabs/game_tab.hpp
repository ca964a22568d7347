// The Game tab: the first installation (install page) and, once the game is
// installed, the launch page with its preset, information lines and launch
// button. A view of the launcher model: its lines and presets come from the
// model, and its buttons send it commands. UI thread only.
#pragma once

#include "gui/view.hpp"
#include "model/launcher.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;

namespace zuno {

class GameTab : public View<ScrolledTabPage> {
public:
    GameTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    // --- The view ------------------------------------------------------------------
    void changed(Change what) override;
    void apply(const ViewState& view) override;

    // --- Faces and information lines -----------------------------------------
    void show_launch();
    // Also re-decides the install preset from the data folder.
    void show_install();
    void set_packs_message(const std::string& text);
    void set_events_message(const std::string& text);
    void set_zuno_message(const std::string& text);
    // Relabels the launch button after the lobby link changed.
    void refresh_launch();

    static std::string get_shortcut_label();
    std::string get_install_label() const;
    std::string get_launch_label() const;

    // --- Install page ------------------------------------------------------------
    // Selects "standard" or "custom"; any other value changes nothing.
    void set_install_type(const std::string& install);
    // With an event (a user's choice or a new folder) the local packages of
    // the now current data folder are read again.
    void on_install_type_selection(wxCommandEvent* e = nullptr);
    void set_install_path();
    // "Browse...": asks for a folder and stores it under data-dir.
    void on_install_path_selection(wxCommandEvent* e = nullptr);
    // "custom" when the data folder already holds the game, else "original".
    void refresh_install();
    void set_install_preset(const std::string& recipe);
    void on_install_preset_selection(wxCommandEvent* e = nullptr);
    // Starts the first install of the chosen install preset; a user's press
    // with "custom" chosen only brings the Packs tab forward.
    void on_download_and_install(wxCommandEvent* e = nullptr);

    // --- Launch page -------------------------------------------------------------
    // The preset choice and the package list from the model's presets.
    void refresh_presets();
    void on_preset_selection(wxCommandEvent* e = nullptr);
    // The information lines from the model.
    void refresh_lines();
    void on_view_packs(wxCommandEvent* e = nullptr);
    void on_view_events(wxCommandEvent* e = nullptr);
    // Brings the game's own packages (the "update" preset) up to date.
    void on_update_zuno(wxCommandEvent* e = nullptr);
    void on_set_params(wxCommandEvent* e = nullptr);
    void on_launch_game(wxCommandEvent* e = nullptr);

    // Picks a folder: (message, start folder) -> the chosen folder, or
    // nothing when cancelled. Tests answer through set_dir_chooser instead
    // of the modal dialog.
    using DirChooser = std::function<std::optional<std::string>(const std::string& message, const std::string& start)>;
    static void set_dir_chooser(DirChooser chooser);

private:
    friend class TestAccess;

    // Install-type label -> description, in the order shown.
    const std::vector<std::pair<std::string, std::string>> install_types = {
        {"Standard", "Let the launcher manage your game data."},
        {"Custom", "Pick a different install location or point to an existing install."},
    };
    // Slugs of the presets offered for the first install, fixed at construction.
    std::vector<std::string> install_recipes;
    std::vector<std::string> install_titles_;  // of install_recipes
    // Slugs of the launchable presets, in the shared map's order.
    std::vector<std::string> recipes;

    wxBoxSizer* box = nullptr;

    // Install page.
    wxBoxSizer* box_install = nullptr;
    wxRadioBox* rbox_type = nullptr;
    wxStaticText* desc_type = nullptr;
    wxTextCtrl* ctrl_path = nullptr;
    wxButton* button_browse = nullptr;
    wxStaticText* text_install = nullptr;
    wxBoxSizer* box_install_preset = nullptr;
    wxRadioBox* rbox_preset = nullptr;
    wxStaticText* desc_preset = nullptr;
    wxCheckBox* chbox_shortcut = nullptr;
    wxButton* button_install = nullptr;

    // Launch page.
    wxBoxSizer* box_launch = nullptr;
    wxChoice* choice_preset = nullptr;
    ListCtrl* pack_list = nullptr;
    wxStaticText* packs_message = nullptr;
    wxButton* packs_button = nullptr;
    wxStaticText* events_message = nullptr;
    wxButton* events_button = nullptr;
    wxStaticText* zuno_message = nullptr;
    wxButton* zuno_button = nullptr;
    wxTextCtrl* ctrl_params = nullptr;
    wxButton* button_launch = nullptr;

    void init_ui();
    // "custom" was chosen because the data folder holds the game.
    bool custom_forced_ = false;
    // The package line as set, before it was wrapped to the box.
    wxString packs_shown_;
    void show_packages(const std::string& slug);
    // The package names the list shows, in its order.
    std::vector<std::string> packages_shown_;
    wxBoxSizer* build_install_page();
    wxBoxSizer* build_launch_page();
    std::string selected_install_preset() const;
};

}  // namespace zuno
