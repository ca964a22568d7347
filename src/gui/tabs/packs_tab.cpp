#include "gui/tabs/packs_tab.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/repository_tab.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <algorithm>
#include <unordered_set>

namespace zuno {

namespace {

const std::string OFFLINE_STATUS = "No Internet connection detected.";
const std::string PENDING = "Pending Install";
const std::string UPDATABLE = "Update Available";

wxString wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

FrameMain* main_of(wxWindow* frame) {
    return static_cast<FrameMain*>(frame);
}

// A row's status from what its refresh gathered once for all rows.
std::string status_of(const std::string& pack, const Repo::InstallState& state,
                      const std::unordered_set<std::string>& enabled) {
    if (Repo::is_platform_package(pack) && pack != "zuno_" + std::string(PLATFORM)) return "Not Applicable";
    if (state.installed) return state.outdated ? UPDATABLE : "Installed";
    return enabled.contains(pack) ? PENDING : "Not Installed";
}

}  // namespace

PacksTab::PacksTab(TabBar* parent) : TabPage(parent) {
    box = new wxBoxSizer(wxVERTICAL);

    auto* toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_pack_info = new wxButton(this, wxID_ANY, "Update Pack Info");
    button_update_pack_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_pack_info(&e); });
    toolbar->Add(button_update_pack_info, 1, wxEXPAND | wxALL, 5);
    box->Add(toolbar, 0, wxEXPAND);

    // Virtual: a catalog may hold many thousands of packages.
    pack_list = new CheckListCtrl(this, {225, 100, 275, 160}, wxID_ANY, wxLC_REPORT | wxLC_VIRTUAL);
    pack_list->AppendColumn("Pack", wxLIST_FORMAT_LEFT, 225);
    pack_list->AppendColumn("Version", wxLIST_FORMAT_LEFT, 100);
    pack_list->AppendColumn("Description", wxLIST_FORMAT_LEFT, 275);
    pack_list->AppendColumn("Status", wxLIST_FORMAT_LEFT, 160);
    pack_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &PacksTab::on_double_click_pack, this);
    box->Add(pack_list, 1, wxEXPAND);

    recipes = launchable_slugs();
    box_controls = new wxBoxSizer(wxHORIZONTAL);
    choice_preset = new wxChoice(this, wxID_ANY);
    set_slugs(choice_preset, recipes);
    choice_preset->SetMinSize(wxSize(160, -1));
    choice_preset->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { on_preset_selection(&e); });
    button_add = new wxButton(this, wxID_ANY, "New Preset");
    button_add->SetMinSize(wxSize(100, -1));
    button_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_new_preset(&e); });
    button_remove = new wxButton(this, wxID_ANY, "Delete Preset");
    button_remove->SetMinSize(wxSize(100, -1));
    button_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_delete_preset(&e); });
    button_update = new wxButton(this, wxID_ANY, "Install Updates");
    button_update->SetMinSize(wxSize(160, -1));
    button_update->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_game(&e); });
    for (wxWindow* control : std::initializer_list<wxWindow*>{choice_preset, button_add, button_remove, button_update})
        box_controls->Add(control, 1, wxEXPAND | wxALL, 5);
    box->Add(box_controls, 0, wxEXPAND);

    box_preset = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString bases;
    for (const auto& [slug, recipe] : zuno::recipes.items()) {
        if (recipe->install) bases.Add(wx(recipe->title));
    }
    choice_preset_base = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, bases);
    ctrl_preset_name = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    ctrl_preset_name->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { on_preset_name_enter(&e); });
    // A page is no dialog: Enter reaches the default button only through this.
    ctrl_preset_name->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_add_preset(&e); });
    button_preset_add = new wxButton(this, wxID_ANY, "Add");
    button_preset_add->SetDefault();
    button_preset_add->Disable();
    button_preset_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_add_preset(&e); });
    button_preset_cancel = new wxButton(this, wxID_ANY, "Cancel");
    button_preset_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_cancel_preset(&e); });
    box_preset->Add(new wxStaticText(this, wxID_ANY, "Base Preset:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    box_preset->Add(choice_preset_base, 1, wxEXPAND | wxALL, 5);
    box_preset->Add(new wxStaticText(this, wxID_ANY, "Preset Name:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    box_preset->Add(ctrl_preset_name, 1, wxEXPAND | wxALL, 5);
    box_preset->Add(button_preset_add, 0, wxEXPAND | wxALL, 5);
    box_preset->Add(button_preset_cancel, 0, wxEXPAND | wxALL, 5);
    box->Add(box_preset, 0, wxEXPAND);

    box_install = new wxBoxSizer(wxHORIZONTAL);
    button_install = new wxButton(this, wxID_ANY, "Add Packs and Install");
    button_install->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_add_packs(&e); });
    box_install->Add(button_install, 1, wxEXPAND | wxALL, 5);
    box->Add(box_install, 0, wxEXPAND);

    status_text = "Updating pack info...";
    Bind(EVT_LIST_ITEM_CHECKED, &PacksTab::on_toggle_pack, this);
    Bind(EVT_LIST_ITEM_UNCHECKED, &PacksTab::on_toggle_pack, this);
    Bind(EVT_UPDATE_PACK_INFO, [this](ThreadEvent&) { on_update_pack_info_done(true); });
    Bind(EVT_UPDATE_GAME, &PacksTab::on_update_game_done, this);
    Bind(EVT_CLEANUP_GAME, &PacksTab::on_cleanup_game_done, this);

    // Also sets the faces of the Game and Events tabs, both built already.
    set_preset(CONFIG.get_string("default-recipe"));
    if (game_installed()) {
        show_controls();
    } else {
        show_install();
    }
    SetSizer(box);
}

// --- Rows ---------------------------------------------------------------------

void PacksTab::show_row(wxBoxSizer* row) {
    for (wxBoxSizer* each : {box_controls, box_preset, box_install}) box->Show(each, each == row);
    Layout();
}

void PacksTab::show_controls() {
    show_row(box_controls);
}

void PacksTab::show_preset_controls() {
    show_row(box_preset);
}

void PacksTab::show_install() {
    show_row(box_install);
}

// --- Presets --------------------------------------------------------------------

std::string PacksTab::get_selected_preset() const {
    if (!game_installed()) return "custom";
    const int index = choice_preset->GetSelection();
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= recipes.size()) return {};
    return recipes[static_cast<std::size_t>(index)];
}

std::shared_ptr<Recipe> PacksTab::selected_recipe() const {
    const std::string slug = get_selected_preset();
    return slug.empty() ? nullptr : zuno::recipes.get(slug);
}

void PacksTab::set_preset(const std::string& recipe) {
    if (select_slug(choice_preset, recipes, recipe)) on_preset_selection();
}

void PacksTab::refresh_presets() {
    recipes = launchable_slugs();
    set_slugs(choice_preset, recipes);
    set_preset(CONFIG.get_string("default-recipe"));
}

void PacksTab::on_preset_selection(wxCommandEvent* e) {
    const int index = choice_preset->GetSelection();
    if (e != nullptr && index != wxNOT_FOUND && static_cast<std::size_t>(index) < recipes.size()) {
        const std::string& slug = recipes[static_cast<std::size_t>(index)];
        if (slug != CONFIG.get_string("default-recipe")) main_of(frame)->game_tab->set_preset(slug);
    }
    refresh_packs();
}

void PacksTab::on_toggle_pack(ListEvent& e) {
    const auto recipe = selected_recipe();
    if (!recipe || !IsEnabled()) return;
    if (e.item < 0 || e.item >= pack_list->GetItemCount()) return;
    const std::string name = pack_list->GetItemText(e.item, 0).utf8_string();
    if (e.value && !recipe->has_package(name)) {
        recipe->add_packages({name});
    } else if (!e.value && recipe->has_package(name)) {
        recipe->remove_packages({name});
    } else {
        return;
    }
    recipe->save();
    // Sets every box from the preset again, so a refused change is undone.
    refresh_packs();
}

void PacksTab::on_new_preset(wxCommandEvent*) {
    show_preset_controls();
    if (choice_preset_base->GetCount() > 0) choice_preset_base->SetSelection(0);
    ctrl_preset_name->Clear();
    on_preset_name_enter();
    ctrl_preset_name->SetFocus();
}

void PacksTab::on_preset_name_enter(wxCommandEvent*) {
    const std::string slug = slugify(ctrl_preset_name->GetValue().utf8_string());
    button_preset_add->Enable(!slug.empty() && !zuno::recipes.contains(slug));
}

void PacksTab::on_add_preset(wxCommandEvent*) {
    const std::string base_slug = slugify(choice_preset_base->GetStringSelection().utf8_string());
    const std::string slug = slugify(ctrl_preset_name->GetValue().utf8_string());
    if (slug.empty() || zuno::recipes.contains(slug)) return;
    const auto base = zuno::recipes.get(base_slug);
    std::vector<std::string> packages = base ? base->packages : std::vector<std::string>{};
    // The base's writable and root flags stay behind: a new preset starts
    // writable and without the root folder.
    auto preset = std::make_shared<Recipe>(std::move(packages), slug, "", "", false, true);
    zuno::recipes.set(slug, preset);
    preset->save();

    GameTab* game_tab = main_of(frame)->game_tab;
    game_tab->refresh_presets();
    game_tab->set_preset(slug);
    refresh_presets();
    set_preset(slug);
}

void PacksTab::on_cancel_preset(wxCommandEvent*) {
    show_controls();
}

void PacksTab::on_delete_preset(wxCommandEvent*) {
    const auto recipe = selected_recipe();
    if (!recipe || !IsThisEnabled()) return;
    if (!recipe->local || recipe->slug == "default") return;
    recipe->remove();
    zuno::recipes.erase(recipe->slug);
    // The deleted slug was the default-recipe value: both choices fall back
    // to "default".
    main_of(frame)->game_tab->refresh_presets();
    refresh_presets();
}

// --- Statuses ---------------------------------------------------------------------

bool PacksTab::is_pack_enabled(const std::string& pack) const {
    return packages_of_any(enabled_presets()).contains(pack);
}

std::vector<Recipe> PacksTab::enabled_presets() const {
    std::vector<Recipe> presets;
    if (!game_installed()) {
        if (const auto recipe = selected_recipe()) presets.push_back(*recipe);
        return presets;
    }
    for (const std::string& slug : recipes) {
        if (const auto recipe = zuno::recipes.get(slug)) presets.push_back(*recipe);
    }
    return presets;
}

std::string PacksTab::get_pack_status(const std::string& pack) const {
    // A package the catalog no longer holds (a refresh published meanwhile)
    // has no files to ask about.
    Repo::InstallState state;
    state.installed = repo.package_exists(pack) && repo.is_installed(pack);
    state.outdated = state.installed && repo.is_outdated(pack);
    return status_of(pack, state, packages_of_any(enabled_presets()));
}

void PacksTab::refresh_packs() {
    FrameMain* main = main_of(frame);
    const auto recipe = selected_recipe();
    const std::string own = "zuno_" + std::string(PLATFORM);

    int installs = 0;
    int updates = 0;
    std::string game_version;
    if (rows_) {
        // Gathered once for all rows: the folder listing and the presets.
        const auto states = repo.install_states(*rows_);
        const auto enabled = packages_of_any(enabled_presets());
        const auto ticked = recipe ? packages_of_any({*recipe}) : std::unordered_set<std::string>();
        const long count = pack_list->GetItemCount();
        long row = 0;
        for (const auto& [name, record] : *rows_) {
            if (row >= count) break;
            const std::string status = status_of(name, states[static_cast<std::size_t>(row)], enabled);
            pack_list->set_text(row, 3, status);
            pack_list->CheckItem(row, ticked.contains(name), false);
            if (status == PENDING) ++installs;
            if (status == UPDATABLE) ++updates;
            if (name == own && (status == PENDING || status == UPDATABLE)) game_version = record.version;
            ++row;
        }
    }
    pack_list->set_column_widths();

    const int n = installs != 0 ? installs : updates;
    const std::string s = n == 1 ? "" : "s";
    const std::string need = n == 1 ? "needs" : "need";
    if (installs > 0) {
        main->game_tab->set_packs_message(std::to_string(n) + " package" + s + " " + need + " to be installed.");
        button_update->SetLabel("Install Packages");
        button_update->Enable();
    } else if (updates > 0) {
        main->game_tab->set_packs_message(std::to_string(n) + " package" + s + " can be updated.");
        button_update->SetLabel("Update Packages");
        button_update->Enable();
    } else {
        main->game_tab->set_packs_message("All packages are up to date.");
        button_update->SetLabel("No Updates Available");
        button_update->Disable();
    }

    if (!game_version.empty()) {
        main->game_tab->set_zuno_message("ZUNO " + game_version + " is available.");
        main->game_tab->zuno_button->Enable();
    } else {
        main->game_tab->set_zuno_message("ZUNO is up to date.");
        main->game_tab->zuno_button->Disable();
    }

    button_remove->Enable(recipe && recipe->slug != "default");
    main->game_tab->on_preset_selection();

    if (game_installed()) {
        main->game_tab->show_launch();
        main->events_tab->show_controls();
        show_controls();
    } else {
        main->game_tab->show_install();
        main->events_tab->hide_controls();
        show_install();
    }
}

// --- Catalog refresh ------------------------------------------------------------------

void PacksTab::on_update_pack_info(wxCommandEvent*, bool fetch, bool local) {
    // The page's own state: a refresh still runs while the whole window is
    // disabled for a game run, not while another refresh or a package job runs.
    if (!IsThisEnabled()) return;
    FrameMain* main = main_of(frame);
    if (!fetch || local) {
        repo.update_package_info(false, local);
        on_update_pack_info_done(false);
        main->local_tab->on_reload_local_files();
        return;
    }
    main->disable_packs();
    status_text = "Updating pack info...";
    print_log(status_text);
    main->set_status(status_text);
    main->game_tab->set_packs_message(status_text);
    start_worker<UpdatePackInfoThread>(this);
}

void PacksTab::on_update_pack_info_done(bool fetch) {
    FrameMain* main = main_of(frame);
    const long pos = pack_list->get_scroll_pos();
    const auto previous = rows_;
    rows_ = repo.package_info();
    // The same packages in the same order (most refreshes): the highlighted
    // rows stay.
    const bool same_rows = previous && previous->size() == rows_->size() &&
                           pack_list->GetItemCount() == static_cast<long>(rows_->size()) &&
                           std::equal(previous->begin(), previous->end(), rows_->begin(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; });
    if (same_rows) {
        long row = 0;
        for (const auto& [name, record] : *rows_) {
            pack_list->set_text(row, 1, record.version.empty() ? "N/A" : record.version);
            pack_list->set_text(row, 2, record.description);
            ++row;
        }
    } else {
        // Other rows: nothing stays highlighted, statuses follow below.
        std::vector<std::vector<std::string>> cells;
        cells.reserve(rows_->size());
        for (const auto& [name, record] : *rows_)
            cells.push_back({name, record.version.empty() ? "N/A" : record.version, record.description, {}});
        pack_list->DeleteAllItems();
        pack_list->set_rows(std::move(cells));
    }
    Layout();
    refresh_packs();
    pack_list->set_scroll_pos(pos);
    if (!fetch) return;
    main->repository_tab->refresh_repos();
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    // Stays on the stack until a later refresh reaches the server.
    main->clear_status(OFFLINE_STATUS);
    if (!repo.is_connected) main->set_status(OFFLINE_STATUS);
    main->enable_packs();
}

// --- Package workers ---------------------------------------------------------------------

void PacksTab::on_add_packs(wxCommandEvent*) {
    const auto recipe = selected_recipe();
    if (!recipe || !IsThisEnabled()) return;
    // Not saved here: the install makes `default` from it.
    recipe->add_packages(get_selected_packs_list());
    if (recipe->packages.empty() && !game_installed()) {
        const int answer = main_of(frame)->show_message("Warning",
                                                        "You haven't selected any content packs!\n"
                                                        "This will install platform binaries and nothing else.\n"
                                                        "Continue?");
        if (answer != wxID_YES) return;
    }
    on_update_game();
}

void PacksTab::on_update_game(wxCommandEvent*, bool clean, bool uninstall, std::vector<Recipe> presets) {
    const auto recipe = selected_recipe();
    if (!recipe || !IsThisEnabled()) return;
    FrameMain* main = main_of(frame);
    if (!game_installed()) {
        main->game_tab->set_install_preset(recipe->slug);
        main->game_tab->on_download_and_install();
        return;
    }
    if (main->get_worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    if (presets.empty()) {
        for (const std::string& slug : recipes) {
            if (const auto each = zuno::recipes.get(slug)) presets.push_back(*each);
        }
    }
    main->disable_game();
    main->disable_packs();
    status_text = uninstall ? "Removing packages..." : clean ? "Repairing packages..." : "Updating packages...";
    print_log(status_text);
    main->set_status(status_text);
    main->game_tab->set_packs_message(status_text);
    auto worker = std::make_shared<UpdateGameThread>(this, clean, uninstall, std::move(presets));
    main->set_worker(worker);
    worker->start();
}

void PacksTab::on_update_game_done(ThreadEvent&) {
    FrameMain* main = main_of(frame);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->set_worker(nullptr);
    main->enable_game();
    main->enable_packs();
    // After an uninstall this brings every tab back to its install face.
    refresh_packs();
}

void PacksTab::on_cleanup_game(wxCommandEvent*) {
    if (!IsThisEnabled()) return;
    FrameMain* main = main_of(frame);
    if (main->get_worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    // All three are always asked.
    const bool packs = main->show_message("Clean Up", "Clear unused packages?") == wxID_YES;
    const bool dloads = main->show_message("Clean Up", "Clear downloaded files?") == wxID_YES;
    const bool logs = main->show_message("Clean Up", "Clear log files?") == wxID_YES;
    if (!packs && !dloads && !logs) return;
    // Not disable_game: apart from its preset choice the launch page stays usable.
    main->disable_packs();
    status_text = "Cleaning up packages...";
    print_log(status_text);
    main->set_status(status_text);
    main->game_tab->set_packs_message(status_text);
    cleanup_presets_ = enabled_presets();
    auto worker = std::make_shared<CleanupGameThread>(this, packs, dloads, logs);
    main->set_worker(worker);
    worker->start();
}

void PacksTab::on_cleanup_game_done(ThreadEvent&) {
    FrameMain* main = main_of(frame);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->set_worker(nullptr);
    main->enable_packs();
    refresh_packs();
}

void PacksTab::clean_packs() {
    const auto enabled = packages_of_any(cleanup_presets_);
    for (const auto& [name, record] : *repo.package_info()) {
        if (!enabled.contains(name) && repo.is_installed(name)) repo.remove_package(name);
    }
}

// --- Pack folder ------------------------------------------------------------------------------

std::vector<std::string> PacksTab::get_selected_packs_list() const {
    std::vector<std::string> names;
    for (long row = pack_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = pack_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        names.push_back(pack_list->GetItemText(row, 0).utf8_string());
    return names;
}

void PacksTab::open_pack_dir() {
    const auto selected = get_selected_packs_list();
    if (!selected.empty() && repo.package_exists(selected.front()) && repo.is_installed(selected.front())) {
        open_folder(repo.get_package_dir(selected.front()));
    } else {
        open_folder(get_data_dir() / "packs");
    }
}

void PacksTab::on_double_click_pack(wxListEvent&) {
    open_pack_dir();
}

}  // namespace zuno
