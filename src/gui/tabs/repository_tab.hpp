// The Repositories tab: the package sources and the user's own repositories.
#pragma once

#include "gui/view.hpp"
#include "model/launcher.hpp"

#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxTextCtrl;

namespace zuno {

class RepositoryTab : public View<TabPage> {
public:
    RepositoryTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    // Rebuilds the rows from the catalog's repository table.
    void refresh_repos();
    void changed(Change what) override;
    // Enabled exactly when both the Packs and the Events page are enabled.
    void apply(const ViewState& view) override;
    // The addresses of the selected rows, top to bottom.
    std::vector<std::string> get_selected_repos() const;

    void on_repo_add(wxCommandEvent* e = nullptr);
    void on_repo_remove(wxCommandEvent* e = nullptr);
    // A row's box was ticked or unticked: enables or disables that
    // repository (user repositories only; the row is rebuilt either way).
    void on_toggled(ListEvent& e);
    void on_selected(wxDataViewEvent* e = nullptr);
    void on_double_click(wxDataViewEvent* e = nullptr);
    // Asks for a catalog build from the network and an event refresh.
    void on_update_repo_info(wxCommandEvent* e = nullptr);

private:
    friend class TestAccess;

    wxBoxSizer* box = nullptr;
    CheckListCtrl* list = nullptr;
    wxBoxSizer* box_toolbar = nullptr;
    wxButton* button_update_info = nullptr;
    wxBoxSizer* box_controls = nullptr;
    wxTextCtrl* repo_add_text = nullptr;
    wxButton* repo_add_button = nullptr;
    wxButton* repo_remove_button = nullptr;

    // The address of each row, as stored.
    std::vector<std::string> urls_;
};

}  // namespace zuno
