#include "gui/tabs/packs_tab.hpp"

#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/repository_tab.hpp"

#include <algorithm>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>

namespace zuno {

namespace {
const std::string OFFLINE_STATUS = "No Internet connection detected.";
}

PacksTab::PacksTab(TabBar* parent) : TabPage(parent) {
    box = new wxBoxSizer(wxVERTICAL);
    auto* toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_pack_info = new wxButton(this, wxID_ANY, "Update Pack Info");
    button_update_pack_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_pack_info(&e); });
    toolbar->Add(button_update_pack_info, 1, wxEXPAND | wxALL, 5);
    box->Add(toolbar, 0, wxEXPAND);

    pack_list = new CheckListCtrl(this, {225, 100, 275, 160}, wxID_ANY, wxLC_REPORT);
    pack_list->AppendColumn("Pack", wxLIST_FORMAT_LEFT, 225);
    pack_list->AppendColumn("Version", wxLIST_FORMAT_LEFT, 100);
    pack_list->AppendColumn("Description", wxLIST_FORMAT_LEFT, 275);
    pack_list->AppendColumn("Status", wxLIST_FORMAT_LEFT, 160);
    box->Add(pack_list, 1, wxEXPAND | wxALL, 5);

    auto* controls = new wxBoxSizer(wxHORIZONTAL);
    choice_preset = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(160, -1));
    controls->Add(choice_preset, 0, wxEXPAND | wxALL, 5);
    controls->AddStretchSpacer();
    button_update = new wxButton(this, wxID_ANY, "Install Updates", wxDefaultPosition, wxSize(160, -1));
    button_update->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_game(&e); });
    controls->Add(button_update, 0, wxEXPAND | wxALL, 5);
    box->Add(controls, 0, wxEXPAND);
    SetSizer(box);

    Bind(EVT_UPDATE_PACK_INFO, [this](ThreadEvent&) { on_update_pack_info_done(true); });
    Bind(EVT_UPDATE_GAME, &PacksTab::on_update_game_done, this);
    Bind(EVT_CLEANUP_GAME, &PacksTab::on_cleanup_game_done, this);
    refresh_presets();
}

void PacksTab::on_update_pack_info(wxCommandEvent*, bool fetch, bool local) {
    if (!IsThisEnabled()) return;
    auto* main = static_cast<FrameMain*>(frame);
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
    auto* main = static_cast<FrameMain*>(frame);
    const long pos = pack_list->get_scroll_pos();
    pack_list->DeleteAllItems();
    const auto packages = repo.package_info();
    long row = 0;
    for (const auto& [name, record] : *packages) {
        pack_list->InsertItem(row, wxString::FromUTF8(name));
        pack_list->SetItem(row, 1, wxString::FromUTF8(record.version.empty() ? "N/A" : record.version));
        pack_list->SetItem(row, 2, wxString::FromUTF8(record.description));
        ++row;
    }
    Layout();
    refresh_packs();
    pack_list->set_scroll_pos(pos);
    if (!fetch) return;
    main->repository_tab->refresh_repos();
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->clear_status(OFFLINE_STATUS);
    if (!repo.is_connected) main->set_status(OFFLINE_STATUS);
    main->enable_packs();
}

void PacksTab::refresh_packs() { pack_list->set_column_widths(); }

void PacksTab::refresh_presets() {
    recipes.clear();
    for (const auto& [slug, recipe] : zuno::recipes.items()) {
        if (recipe->local) recipes.push_back(slug);
    }
    choice_preset->Clear();
    for (const auto& slug : recipes) choice_preset->Append(wxString::FromUTF8(slug));
    set_preset(CONFIG.get_string("default-recipe"));
}

void PacksTab::set_preset(const std::string& slug) {
    auto it = std::find(recipes.begin(), recipes.end(), slug);
    if (it == recipes.end()) it = std::find(recipes.begin(), recipes.end(), "default");
    if (it == recipes.end()) return;
    choice_preset->SetSelection(static_cast<int>(it - recipes.begin()));
    refresh_packs();
}

std::shared_ptr<Recipe> PacksTab::get_selected_preset() const {
    const int index = choice_preset->GetSelection();
    if (index == wxNOT_FOUND || static_cast<size_t>(index) >= recipes.size()) return nullptr;
    return zuno::recipes.get(recipes[static_cast<size_t>(index)]);
}

void PacksTab::on_update_game(wxCommandEvent*, bool clean, bool uninstall, std::vector<Recipe> presets) {
    const auto selected = get_selected_preset();
    if (!selected || !IsThisEnabled()) return;
    auto* main = static_cast<FrameMain*>(frame);
    if (!game_installed()) {
        main->game_tab->set_install_preset(selected->slug);
        main->game_tab->on_download_and_install();
        return;
    }
    if (main->get_worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    if (presets.empty()) {
        for (const auto& slug : recipes) {
            if (auto recipe = zuno::recipes.get(slug)) presets.push_back(*recipe);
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
    auto* main = static_cast<FrameMain*>(frame);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->set_worker(nullptr);
    main->enable_game();
    main->enable_packs();
    refresh_packs();
}

void PacksTab::on_cleanup_game(wxCommandEvent*) {
    if (!IsThisEnabled()) return;
    auto* main = static_cast<FrameMain*>(frame);
    if (main->get_worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    const bool packs = main->show_message("Clean Up", "Clear unused packages?") == wxID_YES;
    const bool dloads = main->show_message("Clean Up", "Clear downloaded files?") == wxID_YES;
    const bool logs = main->show_message("Clean Up", "Clear log files?") == wxID_YES;
    if (!packs && !dloads && !logs) return;
    main->disable_packs();
    status_text = "Cleaning up packages...";
    print_log(status_text);
    main->set_status(status_text);
    main->game_tab->set_packs_message(status_text);
    cleanup_presets_.clear();
    if (game_installed()) {
        for (const auto& slug : recipes) {
            if (auto recipe = zuno::recipes.get(slug)) cleanup_presets_.push_back(*recipe);
        }
    } else if (auto selected = get_selected_preset()) {
        cleanup_presets_.push_back(*selected);
    }
    auto worker = std::make_shared<CleanupGameThread>(this, packs, dloads, logs);
    main->set_worker(worker);
    worker->start();
}

void PacksTab::on_cleanup_game_done(ThreadEvent&) {
    auto* main = static_cast<FrameMain*>(frame);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->set_worker(nullptr);
    main->enable_packs();
    refresh_packs();
}

bool PacksTab::is_pack_enabled(const std::string& name) const {
    if (!game_installed()) {
        const auto selected = get_selected_preset();
        return selected && selected->has_package(name);
    }
    return std::any_of(recipes.begin(), recipes.end(), [&](const std::string& slug) {
        const auto recipe = zuno::recipes.get(slug);
        return recipe && recipe->has_package(name);
    });
}

void PacksTab::clean_packs() {
    // The presets as they were when the clean-up started: the UI thread may
    // not be read from here.
    for (const auto& [name, record] : *repo.package_info()) {
        const bool enabled = std::any_of(cleanup_presets_.begin(), cleanup_presets_.end(),
                                         [&](const Recipe& recipe) { return recipe.has_package(name); });
        if (repo.is_installed(name) && !enabled) repo.remove_package(name);
    }
}

std::vector<std::string> PacksTab::get_selected_packs_list() const {
    std::vector<std::string> names;
    for (long row = pack_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = pack_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        names.push_back(pack_list->GetItemText(row).utf8_string());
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

}  // namespace zuno
