/*
 * Shows one of two pages in a shared vertical sizer: an install page while the game is missing and
 * a launch page once it is present, chosen in init_ui and again on each packs notification. Every
 * value shown comes from the model, and every control writes its choice back to it. changed()
 * routes model notifications to the matching refresh. Handlers take an optional event pointer:
 * with an event they act as a user's choice, and with null they are programmatic calls that skip
 * some refreshes. Folder picking goes through a process-wide chooser that can replace the modal
 * dialog.
 */
#include "gui/tabs/game_tab.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/display_text.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zuno {

namespace {

// Works byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above 127. It
// turns the shown install-type labels, such as "Standard", into the model's lowercase values, such
// as "standard".
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A function-local static: one chooser shared by every GameTab. It is empty until set_dir_chooser
// stores one, and it is built on first use, so no static initialisation order matters.
GameTab::DirChooser& dir_chooser() {
    static GameTab::DirChooser chooser;
    return chooser;
}

// A stored chooser takes over completely, including what cancelling returns. Otherwise a modal
// wxDirDialog runs, any result but OK gives nullopt, and the path comes back as UTF-8.
std::optional<std::string> choose_dir(wxWindow* parent, const std::string& message, const std::string& start) {
    if (dir_chooser()) return dir_chooser()(message, start);
    wxDirDialog dialog(parent, wx(message), wx(start));
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

}  // namespace

// Replaces the process-wide chooser; storing an empty function brings the modal dialog back.
void GameTab::set_dir_chooser(DirChooser chooser) {
    dir_chooser() = std::move(chooser);
}

GameTab::GameTab(TabBar* parent, FrameMain& main, Launcher& launcher) : View(parent, main, launcher) {
    init_ui();
}

// Packs changes can follow a finished install or a new data folder, so they refresh the lines and
// the package list and also re-decide which page shows.
void GameTab::changed(Change what) {
    switch (what) {
        case Change::presets:
            refresh_presets();
            break;
        case Change::packs:
            refresh_lines();
            // The preset's packages as the catalog now has them.
            show_packages(model().launch_preset());
            // The faces follow the installation.
            if (game_installed())
                show_launch();
            else
                show_install();
            break;
        case Change::busy:
        case Change::events:
            refresh_lines();
            break;
        case Change::lobby:
            refresh_launch();
            break;
        // Other change kinds have nothing on this tab.
        default:
            break;
    }
}

// The page and the preset choice are enabled separately, so the choice can be locked while the
// rest of the page stays usable.
void GameTab::apply(const ViewState& view) {
    Enable(view.game_page);
    choice_preset->Enable(view.preset_choice);
}

// The zuno button's enabled state follows the summary, so it is only usable when the summary
// allows an update.
void GameTab::refresh_lines() {
    const PackSummary& summary = model().summary();
    set_packs_message(model().packs_line());
    set_events_message(model().events_line());
    set_zuno_message(summary.zuno_line);
    zuno_button->Enable(summary.zuno_enabled);
}

void GameTab::init_ui() {
    // Slugs and titles are filled together, so one radio index names both the slug and its title.
    // The radio entries are fixed from here on.
    for (const auto& [slug, title] : model().install_presets()) {
        install_recipes.push_back(slug);
        install_titles_.push_back(title);
    }
    recipes = model().launchable();

    // Both pages stay in one sizer, and show_launch and show_install hide one of them. The page
    // builders must run before any set_* call below, which uses their controls.
    box = new wxBoxSizer(wxVERTICAL);
    box_install = build_install_page();
    box_launch = build_launch_page();
    box->Add(box_install, 1, wxEXPAND);
    box->Add(box_launch, 1, wxEXPAND);

    // Called without an event: nothing is refreshed yet.
    set_install_type(model().install_type());
    set_install_preset(model().install_preset());
    // Puts the model's launch preset into the choice, then fills the package list for it.
    select_slug(choice_preset, recipes, model().launch_preset());
    show_packages(model().launch_preset());

    // The page is chosen last, because show_install needs chbox_shortcut and rbox_preset to exist.
    if (game_installed()) {
        show_launch();
    } else {
        show_install();
    }
    SetSizer(box);
}

wxBoxSizer* GameTab::build_install_page() {
    auto* page = new wxBoxSizer(wxVERTICAL);
    // Every row on this page is centred with a 15-pixel border on all sides.
    const int centred = wxALIGN_CENTER_HORIZONTAL | wxALL;

    page->Add(new wxStaticText(this, wxID_ANY, "The game doesn't seem to be installed. Select your install type:"), 0,
              centred, 15);

    wxArrayString types;
    for (const auto& [label, description] : install_types) types.Add(wx(label));
    // Two columns, in install_types order; set_install_type and on_install_type_selection rely on
    // the radio index matching that order.
    rbox_type =
        new wxRadioBox(this, wxID_ANY, "Install Type", wxDefaultPosition, wxDefaultSize, types, 2, wxRA_SPECIFY_COLS);
    rbox_type->Bind(wxEVT_RADIOBOX, [this](wxCommandEvent& e) { on_install_type_selection(&e); });
    page->Add(rbox_type, 0, centred, 15);

    // Until a type is chosen the first one shows, with its description.
    desc_type = new wxStaticText(this, wxID_ANY, wx(install_types.front().second));
    page->Add(desc_type, 0, centred, 15);

    auto* path_row = new wxBoxSizer(wxHORIZONTAL);
    // Read-only: the folder only changes through Browse..., which stores it in the model first.
    ctrl_path = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    ctrl_path->SetMinSize(wxSize(480, 30));
    name_for_readers(ctrl_path, "Install Folder");
    button_browse = new wxButton(this, wxID_ANY, "Browse...");
    button_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_install_path_selection(&e); });
    path_row->Add(ctrl_path, 0, wxEXPAND | wxALL, 5);
    path_row->Add(button_browse, 0, wxEXPAND | wxALL, 5);
    page->Add(path_row, 0, centred, 15);

    page->AddStretchSpacer();

    text_install = new wxStaticText(this, wxID_ANY, "Select your preferred preset:");
    page->Add(text_install, 0, centred, 15);

    // The preset radio and its description sit in their own sizer, so refresh_install can hide
    // both when the folder already holds the game.
    box_install_preset = new wxBoxSizer(wxVERTICAL);
    wxArrayString titles;
    for (const std::string& title : install_titles_) titles.Add(wx(title));
    // Entries follow install_recipes, and selected_install_preset maps the selected index back to
    // a slug.
    rbox_preset =
        new wxRadioBox(this, wxID_ANY, "Game Preset", wxDefaultPosition, wxDefaultSize, titles, 2, wxRA_SPECIFY_COLS);
    rbox_preset->Bind(wxEVT_RADIOBOX, [this](wxCommandEvent& e) { on_install_preset_selection(&e); });
    // Stays empty until on_install_preset_selection fills it with the chosen recipe's description.
    desc_preset = new wxStaticText(this, wxID_ANY, "");
    box_install_preset->Add(rbox_preset, 0, centred, 15);
    box_install_preset->Add(desc_preset, 0, centred, 15);
    page->Add(box_install_preset, 0, wxEXPAND);

    page->AddStretchSpacer();

    auto* footer = new wxBoxSizer(wxHORIZONTAL);
    // When offers_shortcut is false the box is both hidden and unchecked, so
    // on_download_and_install then passes false.
    chbox_shortcut = new wxCheckBox(this, wxID_ANY, wx(get_shortcut_label()));
    chbox_shortcut->SetValue(model().offers_shortcut());
    // A copy from the package manager has its menu entry already.
    chbox_shortcut->Show(model().offers_shortcut());
    // Each toggle is stored at once, not only when the install starts.
    chbox_shortcut->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { model().set_shortcut(chbox_shortcut->GetValue()); });
    button_install = new wxButton(this, wxID_ANY, "Download and Install");
    // Never lower than the theme draws a button: GTK's are 34 pixels high.
    button_install->SetMinSize(wxSize(160, std::max(30, button_install->GetBestSize().y)));
    button_install->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_download_and_install(&e); });
    footer->Add(chbox_shortcut, 1, wxALIGN_CENTER_VERTICAL);
    footer->Add(button_install, 1, wxALIGN_CENTER_VERTICAL);
    // The checkbox, the button and this spacer each take a third of the row, so the button never
    // spans the page.
    footer->AddStretchSpacer();
    page->Add(footer, 0, wxEXPAND | wxALL, 15);
    return page;
}

wxBoxSizer* GameTab::build_launch_page() {
    auto* page = new wxBoxSizer(wxVERTICAL);

    // One row and two columns with 30-pixel gaps: the preset and package list on the left, the
    // Information box on the right.
    auto* header = new wxGridSizer(1, 2, 30, 30);

    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* preset_row = new wxBoxSizer(wxHORIZONTAL);
    preset_row->Add(new wxStaticText(this, wxID_ANY, "Select Preset:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    choice_preset = new wxChoice(this, wxID_ANY);
    // Entries follow recipes, so on_preset_selection can read the slug straight from the selected
    // index.
    set_slugs(choice_preset, recipes);
    choice_preset->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { on_preset_selection(&e); });
    name_for_readers(choice_preset, "Select Preset");
    preset_row->Add(choice_preset, 1, wxEXPAND | wxALL, 5);
    left->Add(preset_row, 0, wxEXPAND);
    // One column of names filling the list, no heading.
    pack_list = new ListCtrl(this, {760}, wxID_ANY, wxDV_MULTIPLE | wxDV_NO_HEADER);
    pack_list->add_column("Pack", 300);
    name_for_readers(pack_list, "Packages of the preset");
    pack_list->SetMinSize(wxSize(300, 50));
    left->Add(pack_list, 1, wxEXPAND | wxALL, 5);
    header->Add(left, 1, wxEXPAND);

    auto* info = new wxStaticBoxSizer(wxVERTICAL, this, "Information");
    info->SetMinSize(wxSize(300, 50));
    wxStaticBox* info_box = info->GetStaticBox();
    // Builds one message-and-button row inside the static box, with both parented to the box.
    // message and button are references, so the member pointers are set through them.
    auto add_line = [&](wxStaticText*& message, const char* text, wxButton*& button, const char* label,
                        void (GameTab::*handler)(wxCommandEvent*)) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        message = new wxStaticText(info_box, wxID_ANY, text);
        button = new wxButton(info_box, wxID_ANY, label);
        // this and the member pointer are captured by value because the binding outlives add_line.
        button->Bind(wxEVT_BUTTON, [this, handler](wxCommandEvent& e) { (this->*handler)(&e); });
        row->Add(message, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        info->Add(row, 1, wxEXPAND);
    };
    // These starting texts are placeholders until refresh_lines sets the model's lines.
    add_line(packs_message, "All packages are up to date.", packs_button, "View", &GameTab::on_view_packs);
    add_line(events_message, "There are no upcoming events.", events_button, "View", &GameTab::on_view_events);
    add_line(zuno_message, "ZUNO is up to date.", zuno_button, "Update", &GameTab::on_update_zuno);
    // Stays disabled until a summary reports zuno_enabled.
    zuno_button->Disable();
    header->Add(info, 0, wxALIGN_RIGHT | wxALL, 5);
    page->Add(header, 0, wxEXPAND | wxALL, 10);

    page->AddStretchSpacer();

    auto* footer = new wxBoxSizer(wxVERTICAL);
    auto* params_row = new wxBoxSizer(wxHORIZONTAL);
    params_row->Add(new wxStaticText(this, wxID_ANY, "Launch Parameters"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    ctrl_params = new wxTextCtrl(this, wxID_ANY);
    name_for_readers(ctrl_params, "Launch Parameters");
    // Filling the field is no edit: ChangeValue raises no text event.
    ctrl_params->ChangeValue(wx(model().launch_params()));
    ctrl_params->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { on_set_params(&e); });
    params_row->Add(ctrl_params, 1, wxEXPAND | wxALL, 5);
    footer->Add(params_row, 0, wxEXPAND);
    // The label depends on whether a lobby is set, and refresh_launch updates it on a lobby
    // change.
    button_launch = new wxButton(this, wxID_ANY, wx(get_launch_label()));
    button_launch->SetMinSize(wxSize(160, 35));
    button_launch->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_launch_game(&e); });
    footer->Add(button_launch, 0, wxEXPAND | wxALL, 5);
    page->Add(footer, 0, wxEXPAND | wxALL, 10);
    return page;
}

// --- Faces and information lines -------------------------------------------

void GameTab::show_launch() {
    // Every refresh of the Packs tab comes here; a layout of this page is not free.
    if (box->IsShown(box_launch) && !box->IsShown(box_install)) return;
    // Install is hidden before launch is shown, and one Layout follows both changes.
    box->Show(box_install, false);
    box->Show(box_launch, true);
    Layout();
}

// This has no early return like show_launch: each call re-applies shortcut visibility and lets
// refresh_install reconsider the preset.
void GameTab::show_install() {
    box->Show(box_launch, false);
    box->Show(box_install, true);
    // Showing the face shows all it holds; a packaged copy has no shortcut to offer.
    chbox_shortcut->Show(model().offers_shortcut());
    refresh_install();
    Layout();
}

// The messages change the layout only when their text changes; a layout of
// this page is not free (the package list measures its items).
void GameTab::set_packs_message(const std::string& text) {
    // The label gets line breaks from Wrap, so comparing it with new text would always differ; the
    // unwrapped text kept in packs_shown_ is compared instead.
    const wxString shown = wx(display_lines(text));
    if (packs_shown_ == shown) return;
    packs_shown_ = shown;
    packs_message->SetLabel(shown);
    // Package names can make it longer than the box is wide in the least
    // window: it takes more lines instead, as wide as the longest count.
    packs_message->Wrap(packs_message->GetTextExtent("99 packages need to be installed.").x);
    Layout();
}

void GameTab::set_events_message(const std::string& text) {
    const wxString shown = wx(display_lines(text));
    // This line is never wrapped, so its label can serve as the comparison.
    if (events_message->GetLabel() == shown) return;
    events_message->SetLabel(shown);
    Layout();
}

void GameTab::set_zuno_message(const std::string& text) {
    const wxString shown = wx(display_lines(text));
    if (zuno_message->GetLabel() == shown) return;
    zuno_message->SetLabel(shown);
    Layout();
}

void GameTab::refresh_launch() {
    button_launch->SetLabel(wx(get_launch_label()));
    Layout();
}

std::string GameTab::get_shortcut_label() {
    // rfind at position 0 only tests for a prefix: any PLATFORM value starting with "win" gets the
    // desktop wording.
    return PLATFORM.rfind("win", 0) == 0 ? "Desktop Shortcut" : "App Menu Shortcut";
}

std::string GameTab::get_install_label() const {
    // This matches on_download_and_install, where a user's press with "custom" opens the Packs tab
    // instead of installing.
    return selected_install_preset() == "custom" ? "Select Packs" : "Download and Install";
}

std::string GameTab::get_launch_label() const {
    return model().lobby().empty() ? "Launch ZUNO" : "Launch ZUNO (Lobby)";
}

// --- Install page --------------------------------------------------------------

void GameTab::set_install_type(const std::string& install) {
    // Only the label is lowercased, so "custom" finds "Custom" at index 1, while "Custom" finds
    // nothing and leaves the selection as it was.
    for (std::size_t i = 0; i < install_types.size(); ++i) {
        if (lower(install_types[i].first) == install) {
            rbox_type->SetSelection(static_cast<int>(i));
            // Called without an event: the description, model type and path are set, but neither
            // the install page nor the packs are refreshed.
            on_install_type_selection();
            return;
        }
    }
}

void GameTab::on_install_type_selection(wxCommandEvent* e) {
    const int index = rbox_type->GetSelection();
    // GetSelection is negative when nothing is selected, and then nothing changes.
    if (index < 0 || static_cast<std::size_t>(index) >= install_types.size()) return;
    const auto& [label, description] = install_types[static_cast<std::size_t>(index)];
    desc_type->SetLabel(wx(description));
    model().set_install_type(lower(label));
    // This must come after set_install_type, because set_install_path reads the type just stored
    // to enable the path controls.
    set_install_path();
    if (e != nullptr) {
        refresh_install();
        model().refresh_packs(true, true);
    }
    Layout();
}

void GameTab::set_install_path() {
    // The field always shows get_data_dir; the field and Browse... are usable only when the type
    // is not "standard".
    ctrl_path->ChangeValue(wx(get_data_dir().string()));
    const bool custom = model().install_type() != "standard";
    ctrl_path->Enable(custom);
    button_browse->Enable(custom);
}

void GameTab::on_install_path_selection(wxCommandEvent* e) {
    // Browsing starts at the current install folder. Cancelling leaves both the model and the page
    // unchanged.
    const auto chosen = choose_dir(this, "Choose game directory", model().install_folder());
    if (!chosen) return;
    model().set_install_folder(*chosen);
    // The same event is passed on, so a user's pick refreshes the install page and re-reads the
    // packs, as a type change would.
    on_install_type_selection(e);
}

void GameTab::refresh_install() {
    // When the folder holds the game, the preset is forced to "custom" and custom_forced_ records
    // that this was not the player's choice.
    if (model().install_folder_has_game()) {
        box_install->Show(box_install_preset, false);
        text_install->SetLabel("ZUNO is already installed in this location.");
        set_install_preset("custom");
        custom_forced_ = true;
    } else {
        box_install->Show(box_install_preset, true);
        text_install->SetLabel("Select your preferred preset:");
        // The player's choice stays across refreshes; "custom" chosen for a
        // folder that held the game, or a preset gone, falls back.
        const std::string chosen = selected_install_preset();
        const bool known = std::find(install_recipes.begin(), install_recipes.end(), chosen) != install_recipes.end();
        // For example, a folder with the game forces "custom" and sets the flag; browsing then to
        // an empty folder gives "original". A "custom" the player picked keeps the flag false and
        // stays. If "original" is not among the recipes, set_install_preset changes nothing.
        set_install_preset(custom_forced_ || !known ? std::string("original") : chosen);
        custom_forced_ = false;
    }
    Layout();
}

void GameTab::set_install_preset(const std::string& recipe) {
    const auto it = std::find(install_recipes.begin(), install_recipes.end(), recipe);
    // Unknown slugs are ignored and leave the current selection.
    if (it == install_recipes.end()) return;
    rbox_preset->SetSelection(static_cast<int>(it - install_recipes.begin()));
    // SetSelection raises no event, so the handler is called directly to update the description,
    // the button label and the model.
    on_install_preset_selection();
}

std::string GameTab::selected_install_preset() const {
    const int index = rbox_preset->GetSelection();
    // Out of range gives an empty string, which matches no recipe slug.
    if (index < 0 || static_cast<std::size_t>(index) >= install_recipes.size()) return {};
    return install_recipes[static_cast<std::size_t>(index)];
}

void GameTab::on_install_preset_selection(wxCommandEvent*) {
    const std::string slug = selected_install_preset();
    const auto recipe = model().preset(slug);
    desc_preset->SetLabel(wx(recipe ? recipe->description : std::string()));
    button_install->SetLabel(wx(get_install_label()));
    // The model is written only on a real difference, so selections made by refresh_presets do not
    // write back the value they came from.
    if (slug != model().install_preset()) model().set_install_preset(slug);
    Layout();
}

void GameTab::on_download_and_install(wxCommandEvent* e) {
    // Only one background job runs at a time; while a worker exists the press is only logged.
    if (model().worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    const std::string slug = selected_install_preset();
    // Only a user's press diverts to the Packs tab; a call without an event installs "custom" like
    // any other preset.
    if (e != nullptr && slug == "custom") {
        // The custom install starts from the Packs tab.
        window().select_page(FrameMain::Page::packs);
        return;
    }
    // The checkbox value is stored again just before the install starts.
    model().set_shortcut(chbox_shortcut->GetValue());
    model().install_game(slug);
}

// --- Launch page ------------------------------------------------------------------

void GameTab::refresh_presets() {
    // show_slugs refreshes the choice and recipes from the launchable presets and selects the
    // launch preset.
    show_slugs(choice_preset, recipes, model().launchable(), model().launch_preset());
    show_packages(model().launch_preset());
    // The install page's preset may have been chosen elsewhere.
    const auto it = std::find(install_recipes.begin(), install_recipes.end(), model().install_preset());
    // The install radio is set only when the model holds a known preset that differs from the
    // current choice, which avoids running the handler and layout again for nothing.
    if (it != install_recipes.end() && selected_install_preset() != *it) set_install_preset(*it);
}

void GameTab::on_preset_selection(wxCommandEvent*) {
    const int index = choice_preset->GetSelection();
    // wxNOT_FOUND means no selection. An index past recipes is ignored.
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= recipes.size()) return;
    model().select_preset(recipes[static_cast<std::size_t>(index)]);
}

void GameTab::show_packages(const std::string& slug) {
    std::vector<std::string> names;
    // An unknown slug gives an empty list.
    if (const auto recipe = model().preset(slug)) names = recipe->get_packages();
    // Refilled and laid out only when it changed: every refresh comes here.
    if (names == packages_shown_ && pack_list->GetItemCount() == static_cast<long>(names.size())) return;
    std::vector<std::vector<std::string>> rows;
    rows.reserve(names.size());
    // Rows show display_text of each name, while packages_shown_ keeps the raw names for the next
    // comparison.
    for (const std::string& name : names) rows.push_back({display_text(name)});
    packages_shown_ = std::move(names);
    pack_list->set_rows(std::move(rows));
    pack_list->set_column_widths();
}

void GameTab::on_view_packs(wxCommandEvent*) {
    window().select_page(FrameMain::Page::packs);
}

void GameTab::on_view_events(wxCommandEvent*) {
    window().select_page(FrameMain::Page::events);
}

void GameTab::on_update_zuno(wxCommandEvent*) {
    const auto update = model().preset("update");
    // Without an "update" preset in the model, nothing is sent.
    if (!update) return;
    model().update_game(false, false, {*update});
}

void GameTab::on_set_params(wxCommandEvent*) {
    // Every edit is stored as typed. The ChangeValue fill at build time raises no event and so
    // stores nothing.
    model().set_launch_params(ctrl_params->GetValue().utf8_string());
}

void GameTab::on_launch_game(wxCommandEvent*) {
    // The launch preset's lookup is passed as it is, even when the model has no preset by that
    // slug.
    model().launch_game(model().preset(model().launch_preset()));
}

}  // namespace zuno
