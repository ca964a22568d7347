// The Local tab: archives installed into the local pack, and its content.
#pragma once

#include "gui/view.hpp"
#include "model/launcher.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxChoice;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

namespace zuno {

class LocalTab : public View<TabPage> {
public:
    LocalTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    void changed(Change what) override;
    void apply(const ViewState& view) override;

    // Reloads the list of local content (also after the data folder changed).
    void on_reload_local_files(wxCommandEvent* e = nullptr);
    void on_type_selection(wxCommandEvent* e = nullptr);
    void on_selected(wxDataViewEvent* e = nullptr);
    // Opens the first highlighted folder, or the type folder for a file.
    void on_double_click(wxDataViewEvent* e = nullptr);
    // Removes the highlighted entries (with a level, its graphics).
    void on_remove(wxCommandEvent* e = nullptr);
    void on_drop_files(FileDropEvent& e);
    // Appends text to the drop area.
    void update_text(const std::string& text);

    std::vector<std::string> get_selected_files() const;
    // The local pack's folder for the chosen type.
    std::filesystem::path get_type_dir() const;
    std::string get_selected_type() const;

private:
    friend class TestAccess;

    // The content folders of the local pack, in choice order.
    const std::vector<std::string> types;

    wxBoxSizer* box = nullptr;
    wxButton* button_update_info = nullptr;
    // The frame, headed "Local Pack Content", around the list and its controls.
    wxStaticBox* content_box = nullptr;
    ListCtrl* list = nullptr;
    wxChoice* choice_type = nullptr;
    wxButton* remove_button = nullptr;
    wxStaticText* drop_label = nullptr;
    wxTextCtrl* file_text_ctrl = nullptr;

    // Makes window hand the archives dropped on it to this page.
    void accept_drops(wxWindow* window);
    // The names the rows stand for, as stored: a row shows its name made
    // safe to show.
    std::vector<std::string> shown_;
};

}  // namespace zuno
