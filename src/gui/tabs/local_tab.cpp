/*
 * Lists the local pack's content for one content type and installs archives dropped on the page.
 * The constructor builds a toolbar, a framed list with a type choice and a remove button, and a
 * read-only text area for drop reports. It fills the list once, before the page is first shown.
 * shown_ holds the raw names behind the list rows, which get_selected_files maps back from row
 * indices. Removals and installs go to the model, and changed() then either appends the model's
 * local line to the text area or reloads the list.
 */
#include "gui/tabs/local_tab.hpp"

#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <algorithm>

namespace zuno {

// The content types are copied once, and choice_type's indices follow their order.
LocalTab::LocalTab(TabBar* parent, FrameMain& main, Launcher& launcher)
    : View(parent, main, launcher), types(launcher.content_types()) {
    box = new wxBoxSizer(wxVERTICAL);

    auto* box_toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_info = new wxButton(this, wxID_ANY, "Reload Local Files");
    button_update_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_reload_local_files(&e); });
    box_toolbar->Add(button_update_info, 1, wxEXPAND | wxALL, 5);
    box->Add(box_toolbar, 0, wxEXPAND);

    // A frame with a heading says what the list shows: the chosen type's
    // content of the local pack, with the controls that choose and remove.
    auto* box_content = new wxStaticBoxSizer(wxVERTICAL, this, "Local Pack Content");
    // The list and its controls are parented to the frame, so drop targets must be set on the
    // frame's children too.
    content_box = box_content->GetStaticBox();
    // One column of names filling the list, no heading: the frame's says it.
    list = new ListCtrl(content_box, {760}, wxID_ANY, wxDV_MULTIPLE | wxDV_NO_HEADER);
    list->add_column("Name", 300);
    list->SetMinSize(wxSize(300, 50));
    name_for_readers(list, "Local Pack Content");
    list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& e) { on_double_click(&e); });
    list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) { on_selected(&e); });
    box_content->Add(list, 1, wxEXPAND | wxALL, 5);

    auto* box_controls = new wxBoxSizer(wxHORIZONTAL);
    choice_type = new wxChoice(content_box, wxID_ANY);
    for (const std::string& type : types) choice_type->Append(wx(type));
    // The first type shows at start; get_selected_type also falls back to the first type when
    // nothing is selected.
    choice_type->SetSelection(0);
    name_for_readers(choice_type, "Content Type");
    choice_type->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { on_type_selection(&e); });
    box_controls->Add(choice_type, 2, wxEXPAND | wxALL, 5);
    remove_button = new wxButton(content_box, wxID_ANY, "Remove Selected Files");
    remove_button->SetMinSize(wxSize(150, -1));
    remove_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_remove(&e); });
    box_controls->Add(remove_button, 1, wxEXPAND | wxALL, 5);
    box_content->Add(box_controls, 0, wxEXPAND);
    box->Add(box_content, 1, wxEXPAND | wxALL, 5);

    auto* box_drop = new wxBoxSizer(wxVERTICAL);
    drop_label = new wxStaticText(this, wxID_ANY,
                                  "Drag archives here and they'll be installed to your local pack "
                                  "(*.zip and *.7z are supported).");
    box_drop->Add(drop_label, 0, wxALL, 5);
    file_text_ctrl = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(300, 150),
                                    wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    file_text_ctrl->SetMinSize(wxSize(300, 150));
    name_for_readers(file_text_ctrl, "Installed Archives");
    box_drop->Add(file_text_ctrl, 1, wxEXPAND | wxALL, 5);
    box->Add(box_drop, 0, wxEXPAND);

    // Archives dropped anywhere on the page are installed: every window on
    // it gets a target of its own (a toolkit need not hand a drop on a child
    // to its parent, and a text box takes drops itself), all reporting here.
    accept_drops(this);
    // Targets go on the page and on the direct children of the page and of the frame. Every target
    // reports to this page, where on_drop_files handles the event.
    for (wxWindow* parent : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(content_box)})
        for (wxWindow* child : parent->GetChildren()) accept_drops(child);

    Bind(EVT_DROP_FILES, &LocalTab::on_drop_files, this);
    // Fills the list before the page is first shown.
    on_type_selection();
    SetSizer(box);
}

void LocalTab::accept_drops(wxWindow* window) {
    // wxWidgets takes ownership of the drop target once it is set on the window.
    window->SetDropTarget(new FileDropTarget(this));
}

void LocalTab::on_reload_local_files(wxCommandEvent*) {
    on_type_selection();
}

std::string LocalTab::get_selected_type() const {
    const int index = choice_type->GetSelection();
    // No selection, or an index past types, falls back to the first type.
    if (index < 0 || static_cast<std::size_t>(index) >= types.size()) return types.front();
    return types[static_cast<std::size_t>(index)];
}

fs::path LocalTab::get_type_dir() const {
    return model().local_folder() / get_selected_type();
}

// Row i shows display_text(shown_[i]), while shown_ keeps the stored names so the selection maps
// back to real entries.
void LocalTab::on_type_selection(wxCommandEvent*) {
    shown_ = model().local_content(get_selected_type());
    std::vector<std::vector<std::string>> rows;
    rows.reserve(shown_.size());
    for (const std::string& entry : shown_) rows.push_back({display_text(entry)});
    list->set_rows(std::move(rows));
    list->set_column_widths();
    // After a refill, the remove button is re-checked against the selection.
    on_selected();
}

std::vector<std::string> LocalTab::get_selected_files() const {
    std::vector<std::string> names;
    // Rows beyond shown_ are skipped, so a row and name mismatch drops names rather than reading
    // out of range.
    for (const long row : list->selected_rows())
        if (static_cast<std::size_t>(row) < shown_.size()) names.push_back(shown_[static_cast<std::size_t>(row)]);
    return names;
}

void LocalTab::on_selected(wxDataViewEvent*) {
    remove_button->Enable(list->GetSelectedItemCount() > 0);
}

void LocalTab::on_double_click(wxDataViewEvent*) {
    const std::vector<std::string> names = get_selected_files();
    if (names.empty()) return;
    const fs::path entry = get_type_dir() / names.front();
    std::error_code code;
    // A directory entry opens itself; a file, a missing entry or an error opens the type folder.
    // The error_code overload avoids exceptions.
    open_folder(fs::is_directory(entry, code) ? entry : get_type_dir());
}

void LocalTab::on_remove(wxCommandEvent*) {
    // The list is not changed here; it reloads when the model reports a local change with an empty
    // local line.
    model().remove_local_content(get_selected_type(), get_selected_files());
}

void LocalTab::on_drop_files(FileDropEvent& e) {
    OrderedMap<std::string> files;
    for (const std::string& name : e.filenames) {
        // A shared preset is no archive: it goes to the import.
        if (name.ends_with(SHARE_EXTENSION))
            model().open_share(name);
        else
            files.append(name, "");
    }
    // A drop of only share files installs nothing.
    if (files.empty()) return;
    model().install_local(files);
}

void LocalTab::changed(Change what) {
    // A non-empty local line is a report appended to the text area; an empty one reloads the list.
    if (what != Change::local) return;
    if (!model().local_line().empty())
        update_text(display_text(model().local_line()) + "\n");
    else
        on_type_selection();
}

void LocalTab::apply(const ViewState& view) {
    Enable(view.local_page);
}

void LocalTab::update_text(const std::string& text) {
    file_text_ctrl->WriteText(wx(text));
}

}  // namespace zuno
