/*
 * RepositoryTab lists the model's repositories in a check list, where each tick shows that the
 * repository is enabled. refresh_repos rebuilds the rows and urls_ together, so row i always
 * belongs to urls_[i]. Every handler turns rows into addresses through urls_ before it sends a
 * command to the model, and results come back through changed(), which rebuilds the whole list.
 */
#include "gui/tabs/repository_tab.hpp"

#include "core/display_text.hpp"
#include "gui/main_app.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace zuno {

RepositoryTab::RepositoryTab(TabBar* parent, FrameMain& main, Launcher& launcher) : View(parent, main, launcher) {
    box = new wxBoxSizer(wxVERTICAL);

    box_toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_info = new wxButton(this, wxID_ANY, "Update Repository Info");
    box_toolbar->Add(button_update_info, 1, wxEXPAND | wxALL, 5);
    box->Add(box_toolbar, 0, wxEXPAND);

    // Design widths for the four columns, which compute_column_widths scales to the list's width.
    list = new CheckListCtrl(this, {320, 180, 100, 160}, wxID_ANY, wxDV_MULTIPLE);
    list->add_column("URL", 320);
    list->add_column("Name", 180);
    list->add_column("Version", 100);
    list->add_column("Status", 160);
    name_for_readers(list, "Repositories");
    box->Add(list, 1, wxEXPAND);

    box_controls = new wxBoxSizer(wxHORIZONTAL);
    // Enter adds the typed address, as the button does.
    repo_add_text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    name_for_readers(repo_add_text, "Repository URL");
    repo_add_text->SetMinSize(wxSize(300, -1));
    box_controls->Add(repo_add_text, 1, wxEXPAND | wxALL, 5);
    repo_add_button = new wxButton(this, wxID_ANY, "Add Repository");
    repo_add_button->SetMinSize(wxSize(150, -1));
    box_controls->Add(repo_add_button, 0, wxEXPAND | wxALL, 5);
    repo_remove_button = new wxButton(this, wxID_ANY, "Remove");
    repo_remove_button->SetMinSize(wxSize(150, -1));
    box_controls->Add(repo_remove_button, 0, wxEXPAND | wxALL, 5);
    box->Add(box_controls, 0, wxEXPAND);
    SetSizer(box);

    // Check events are posted to the list itself, so they are bound on the list here.
    list->Bind(EVT_LIST_ITEM_CHECKED, &RepositoryTab::on_toggled, this);
    list->Bind(EVT_LIST_ITEM_UNCHECKED, &RepositoryTab::on_toggled, this);
    button_update_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_repo_info(&e); });
    repo_add_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_repo_add(&e); });
    repo_add_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_repo_add(&e); });
    repo_remove_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_repo_remove(&e); });
    list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& e) { on_double_click(&e); });
    list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) { on_selected(&e); });
}

void RepositoryTab::refresh_repos() {
    // Keeps the last shown row across the rebuild.
    const long pos = list->get_scroll_pos();
    // The table is walked twice below in the same order, once for the texts and once for the
    // ticks, so rows and ticks line up.
    const auto repositories = model().repositories();
    urls_.clear();
    std::vector<std::vector<std::string>> rows;
    for (const auto& [url, record] : *repositories) {
        urls_.push_back(url);
        rows.push_back({display_text(url), display_text(record.name),
                        record.version.empty() ? "N/A" : display_text(record.version), record.status});
    }
    // set_rows clears every tick, so the ticks are set afterwards.
    list->set_rows(std::move(rows));
    long row = 0;
    // The event flag is false, so these ticks post no ListEvent and do not call on_toggled back
    // into the model.
    for (const auto& [url, record] : *repositories) list->CheckItem(row++, !record.disabled, false);
    Layout();
    list->set_column_widths();
    list->set_scroll_pos(pos);
    // The rebuild can drop the selection, so the Remove button is checked again.
    on_selected();
}

void RepositoryTab::changed(Change what) {
    // A catalog change can change names, versions or statuses, so it also rebuilds the rows.
    if (what == Change::catalog || what == Change::repositories) refresh_repos();
}

void RepositoryTab::apply(const ViewState& view) {
    Enable(view.repositories_page);
}

std::vector<std::string> RepositoryTab::get_selected_repos() const {
    std::vector<std::string> urls;
    for (const long row : list->selected_rows())
        if (static_cast<std::size_t>(row) < urls_.size()) urls.push_back(urls_[static_cast<std::size_t>(row)]);
    return urls;
}

void RepositoryTab::on_repo_add(wxCommandEvent*) {
    // add_repository returns an error message on failure; the field is cleared only on success.
    if (const auto error = model().add_repository(repo_add_text->GetValue().utf8_string())) {
        // The typed text stays, so it can be mended.
        window().ask("Add Repository", *error, LauncherView::Style::warning);
        return;
    }
    repo_add_text->Clear();
}

void RepositoryTab::on_repo_remove(wxCommandEvent*) {
    model().remove_repositories(get_selected_repos());
}

void RepositoryTab::on_toggled(ListEvent& e) {
    if (e.item < 0 || e.item >= list->GetItemCount()) return;
    // The list can hold more rows than urls_ only if it was filled some other way; such rows are
    // ignored.
    if (static_cast<std::size_t>(e.item) >= urls_.size()) return;
    model().enable_repository(urls_[static_cast<std::size_t>(e.item)], e.value);
}

void RepositoryTab::on_selected(wxDataViewEvent*) {
    repo_remove_button->Enable(list->GetSelectedItemCount() > 0);
}

void RepositoryTab::on_double_click(wxDataViewEvent*) {
    const std::vector<std::string> urls = get_selected_repos();
    // Opens only the top selected address, because selected_rows is sorted.
    if (!urls.empty()) window().open_url(urls.front());
}

void RepositoryTab::on_update_repo_info(wxCommandEvent*) {
    // The toolbar button can still be clicked while the model has the page off, so the command is
    // refused here as well.
    if (!model().view_state().repositories_page) return;
    model().refresh_packs();
    model().refresh_events();
}

}  // namespace zuno
