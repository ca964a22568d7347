#include "gui/tabs/local_tab.hpp"

#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "packages/packages.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <algorithm>

namespace zuno {

namespace {

// The name without its last extension, as a file name.
std::string stem_of(const std::string& name) {
    return fs::path(name).stem().string();
}

}  // namespace

LocalTab::LocalTab(TabBar* parent) : TabPage(parent), types(Repo::get_content_types()) {
    box = new wxBoxSizer(wxVERTICAL);

    auto* box_toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_info = new wxButton(this, wxID_ANY, "Reload Local Files");
    button_update_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_reload_local_files(&e); });
    box_toolbar->Add(button_update_info, 1, wxEXPAND | wxALL, 5);
    box->Add(box_toolbar, 0, wxEXPAND);

    // A frame with a heading says what the list shows: the chosen type's
    // content of the local pack, with the controls that choose and remove.
    auto* box_content = new wxStaticBoxSizer(wxVERTICAL, this, "Local Pack Content");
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
    for (wxWindow* parent : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(content_box)})
        for (wxWindow* child : parent->GetChildren()) accept_drops(child);

    Bind(EVT_DROP_FILES, &LocalTab::on_drop_files, this);
    on_type_selection();
    SetSizer(box);
}

void LocalTab::accept_drops(wxWindow* window) {
    window->SetDropTarget(new FileDropTarget(this));
}

void LocalTab::on_reload_local_files(wxCommandEvent*) {
    on_type_selection();
}

std::string LocalTab::get_selected_type() const {
    const int index = choice_type->GetSelection();
    if (index < 0 || static_cast<std::size_t>(index) >= types.size()) return types.front();
    return types[static_cast<std::size_t>(index)];
}

fs::path LocalTab::get_type_dir() const {
    return model().local_folder() / get_selected_type();
}

std::vector<std::string> LocalTab::get_files_list(const fs::path& path) {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::error_code code;
    fs::directory_iterator it(path, code);
    if (code) return {};
    for (const fs::directory_entry& entry : it) {
        std::error_code kind;
        (entry.is_directory(kind) ? folders : files).push_back(entry.path().filename().string());
    }
    // Plain byte order: upper case before lower case.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

bool LocalTab::filter_file(const std::string& selected_type, const std::string& entry) const {
    if (entry.rfind('.', 0) == 0) return false;
    if (selected_type == "gfx") {
        std::error_code code;
        if (fs::is_directory(model().local_folder() / "levels" / stem_of(entry), code)) return false;
    }
    return true;
}

void LocalTab::on_type_selection(wxCommandEvent*) {
    const std::string type = get_selected_type();
    const fs::path folder = get_type_dir();
    shown_.clear();
    std::vector<std::vector<std::string>> rows;
    std::error_code code;
    if (fs::is_directory(folder, code)) {
        for (const std::string& entry : get_files_list(folder)) {
            if (!filter_file(type, entry)) continue;
            rows.push_back({display_text(entry)});
            shown_.push_back(entry);
        }
    }
    list->set_rows(std::move(rows));
    list->set_column_widths();
    on_selected();
}

std::vector<std::string> LocalTab::get_selected_files() const {
    std::vector<std::string> names;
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
    open_folder(fs::is_directory(entry, code) ? entry : get_type_dir());
}

void LocalTab::on_remove(wxCommandEvent*) {
    const std::string type = get_selected_type();
    std::vector<fs::path> paths;
    for (const std::string& name : get_selected_files()) {
        const fs::path path = get_type_dir() / name;
        paths.push_back(path);
        std::error_code code;
        if (type == "levels" && fs::is_directory(path, code)) {
            const fs::path gfx = model().local_folder() / "gfx";
            for (const std::string& graphic : get_files_list(gfx)) {
                if (stem_of(graphic) == name) paths.push_back(gfx / graphic);
            }
        }
    }
    for (const fs::path& path : paths) {
        std::error_code code;
        if (fs::is_directory(path, code) && !fs::is_symlink(path, code)) {
            remove_folder(path);
        } else {
            fs::remove(path, code);
        }
    }
    on_type_selection();
}

void LocalTab::on_drop_files(FileDropEvent& e) {
    OrderedMap<std::string> files;
    for (const std::string& name : e.filenames) files.append(name, "");
    on_install_local(nullptr, files);
}

void LocalTab::on_install_local(wxCommandEvent*, const OrderedMap<std::string>& files, bool download) {
    model().install_local(files, download);
}

Launcher& LocalTab::model() const {
    return static_cast<FrameMain*>(frame)->model();
}

void LocalTab::changed(Change what) {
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
