#include "gui/tabs/game_tab.hpp"

#include "core/config.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "presets/recipes.hpp"

#include <algorithm>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace zuno {

namespace {
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
}  // namespace

GameTab::GameTab(TabBar* parent) : ScrolledTabPage(parent) {
    box = new wxBoxSizer(wxVERTICAL);

    box_install = new wxBoxSizer(wxVERTICAL);
    button_install = new wxButton(this, wxID_ANY, "Download and Install");
    button_install->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_download_and_install(&e); });
    box_install->Add(button_install, 0, wxEXPAND | wxALL, 5);
    box->Add(box_install, 0, wxEXPAND);

    box_launch = new wxBoxSizer(wxVERTICAL);
    choice_preset = new wxChoice(this, wxID_ANY);
    choice_preset->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { on_preset_selection(&e); });
    box_launch->Add(choice_preset, 0, wxEXPAND | wxALL, 5);
    packs_message = new wxStaticText(this, wxID_ANY, "All packages are up to date.");
    events_message = new wxStaticText(this, wxID_ANY, "There are no upcoming events.");
    zuno_message = new wxStaticText(this, wxID_ANY, "ZUNO is up to date.");
    for (wxStaticText* line : {packs_message, events_message, zuno_message}) box_launch->Add(line, 0, wxALL, 5);
    ctrl_params = new wxTextCtrl(this, wxID_ANY, wx(CONFIG.get_string("launch-params")));
    ctrl_params->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { on_set_params(&e); });
    box_launch->Add(ctrl_params, 0, wxEXPAND | wxALL, 5);
    button_launch = new wxButton(this, wxID_ANY, wx(get_launch_label()));
    button_launch->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_launch_game(&e); });
    box_launch->Add(button_launch, 0, wxEXPAND | wxALL, 5);
    box->Add(box_launch, 0, wxEXPAND);
    SetSizer(box);

    Bind(EVT_DOWNLOAD_GAME, &GameTab::on_download_and_install_done, this);
    set_install_preset(CONFIG.get_string("install-recipe"));
    refresh_presets();
    if (game_installed()) {
        show_launch();
    } else {
        show_install();
    }
}

void GameTab::show_launch() {
    box->Show(box_install, false);
    box->Show(box_launch, true);
    Layout();
}

void GameTab::show_install() {
    box->Show(box_launch, false);
    box->Show(box_install, true);
    Layout();
}

void GameTab::set_packs_message(const std::string& text) {
    packs_message->SetLabel(wx(text));
    Layout();
}

void GameTab::set_events_message(const std::string& text) {
    events_message->SetLabel(wx(text));
    Layout();
}

void GameTab::set_zuno_message(const std::string& text) {
    zuno_message->SetLabel(wx(text));
    Layout();
}

std::string GameTab::get_launch_label() const {
    return static_cast<FrameMain*>(frame)->lobby.empty() ? "Launch ZUNO" : "Launch ZUNO (Lobby)";
}

void GameTab::refresh_launch() {
    button_launch->SetLabel(wx(get_launch_label()));
    Layout();
}

void GameTab::set_install_preset(const std::string& slug) {
    const auto recipe = zuno::recipes.get(slug);
    if (!recipe || !recipe->install) return;
    install_preset_ = slug;
    CONFIG.set("install-recipe", slug);
}

void GameTab::refresh_presets() {
    recipes.clear();
    for (const auto& [slug, recipe] : zuno::recipes.items()) {
        if (recipe->local) recipes.push_back(slug);
    }
    choice_preset->Clear();
    for (const auto& slug : recipes) choice_preset->Append(wx(slug));
    set_preset(CONFIG.get_string("default-recipe"));
}

void GameTab::set_preset(const std::string& slug) {
    auto it = std::find(recipes.begin(), recipes.end(), slug);
    if (it == recipes.end()) it = std::find(recipes.begin(), recipes.end(), "default");
    if (it == recipes.end()) return;
    choice_preset->SetSelection(static_cast<int>(it - recipes.begin()));
    on_preset_selection();
}

void GameTab::on_preset_selection(wxCommandEvent*) {
    const int index = choice_preset->GetSelection();
    if (index == wxNOT_FOUND || static_cast<size_t>(index) >= recipes.size()) return;
    CONFIG.set("default-recipe", recipes[static_cast<size_t>(index)]);
}

void GameTab::on_download_and_install(wxCommandEvent*) {
    auto* main = static_cast<FrameMain*>(frame);
    if (main->get_worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    const auto recipe = zuno::recipes.get(install_preset_.empty() ? "original" : install_preset_);
    if (!recipe) return;
    main->disable_game();
    main->disable_packs();
    print_log(status_text);
    main->set_status(status_text);
    auto worker = std::make_shared<DownloadGameThread>(this, *recipe);
    main->set_worker(worker);
    worker->start();
}

void GameTab::on_download_and_install_done(ThreadEvent&) {
    auto* main = static_cast<FrameMain*>(frame);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->set_worker(nullptr);
    main->enable_game();
    main->enable_packs();
    refresh_presets();
    show_launch();
    main->packs_tab->refresh_packs();
}

void GameTab::on_set_params(wxCommandEvent*) { CONFIG.set("launch-params", ctrl_params->GetValue().utf8_string()); }

void GameTab::on_launch_game(wxCommandEvent*) {
    static_cast<FrameMain*>(frame)->launch_game(zuno::recipes.get(CONFIG.get_string("default-recipe")));
}

}  // namespace zuno
