// The Game tab: the first installation, and the launch page with its preset,
// information lines and launch button.
#pragma once

#include "gui/threads.hpp"
#include "gui/widgets.hpp"

#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

namespace zuno {

class GameTab : public ScrolledTabPage {
public:
    explicit GameTab(TabBar* parent);

    const std::string status_text = "Installing game...";
    // The slugs of the launchable presets, in the shared map's order.
    std::vector<std::string> recipes;

    wxBoxSizer* box = nullptr;
    wxBoxSizer* box_install = nullptr;
    wxBoxSizer* box_launch = nullptr;
    wxButton* button_install = nullptr;
    wxChoice* choice_preset = nullptr;
    wxStaticText* packs_message = nullptr;
    wxStaticText* events_message = nullptr;
    wxStaticText* zuno_message = nullptr;
    wxTextCtrl* ctrl_params = nullptr;
    wxButton* button_launch = nullptr;

    void show_launch();
    void show_install();
    void set_packs_message(const std::string& text);
    void set_events_message(const std::string& text);
    void set_zuno_message(const std::string& text);
    // Relabels the launch button after the lobby link changed.
    void refresh_launch();
    std::string get_launch_label() const;

    void set_install_preset(const std::string& slug);
    void set_preset(const std::string& slug);
    void refresh_presets();
    void on_preset_selection(wxCommandEvent* e = nullptr);

    // Starts the first installation of the chosen install preset.
    void on_download_and_install(wxCommandEvent* e = nullptr);
    void on_download_and_install_done(ThreadEvent& e);
    void on_set_params(wxCommandEvent* e = nullptr);
    void on_launch_game(wxCommandEvent* e = nullptr);

private:
    std::string install_preset_;
};

}  // namespace zuno
