/*
 * PacksTab builds the Packs page: a toolbar and a check list of packages, then three rows of
 * controls of which only one is shown at a time. changed() sends catalog, preset and status
 * notices from the model to refresh_rows, refresh_presets and refresh_packs. The list rows are the
 * catalog snapshot in rows_, followed by the names in unavailable_ (packages presets mention that
 * the catalog lacks), and row_name turns any list row back into a package name in that order. User
 * actions go to the model as commands, and the refreshes then redraw ticks, statuses and buttons
 * from what the model holds. show_face picks the visible row: the install row before the game is
 * installed, the new-preset row while editing_preset_ is set, and the package controls otherwise.
 */
#include "gui/tabs/packs_tab.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "gui/share_dialog.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <algorithm>
#include <unordered_set>

namespace zuno {

namespace {}  // namespace

// All three control rows are added to box here; show_face at the end hides all but one of them
// before the sizer is set.
PacksTab::PacksTab(TabBar* parent, FrameMain& main, Launcher& launcher) : View(parent, main, launcher) {
    box = new wxBoxSizer(wxVERTICAL);

    auto* toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_pack_info = new wxButton(this, wxID_ANY, "Update Pack Info");
    // Nothing is redrawn here: the model reports the new catalog through changed(), which rebuilds
    // the rows.
    button_update_pack_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model().refresh_packs(); });
    toolbar->Add(button_update_pack_info, 1, wxEXPAND | wxALL, 5);
    button_share = new wxButton(this, wxID_ANY, wx("Share Preset…"));
    button_share->SetToolTip("Share the selected preset, each package at its installed version, as a file or a link");
    button_share->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { share_preset(window()); });
    toolbar->Add(button_share, 0, wxEXPAND | wxALL, 5);
    box->Add(toolbar, 0, wxEXPAND);

    // Virtual: a catalog may hold many thousands of packages.
    pack_list = new CheckListCtrl(this, {225, 100, 275, 160}, wxID_ANY, wxDV_MULTIPLE);
    // These widths match the design widths given to the control, which compute_column_widths
    // scales against an 800-pixel design.
    pack_list->add_column("Pack", 225);
    pack_list->add_column("Version", 100);
    pack_list->add_column("Description", 275);
    pack_list->add_column("Status", 160);
    name_for_readers(pack_list, "Packs");
    // Opens the folder of the top highlighted row, which is not always the row that was activated.
    pack_list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &PacksTab::on_double_click_pack, this);
    box->Add(pack_list, 1, wxEXPAND);

    // recipes must be filled before the choice, because a choice index is used directly as an
    // index into recipes.
    recipes = launchable_slugs();
    box_controls = new wxBoxSizer(wxHORIZONTAL);
    choice_preset = new wxChoice(this, wxID_ANY);
    set_slugs(choice_preset, recipes);
    choice_preset->SetMinSize(wxSize(160, -1));
    name_for_readers(choice_preset, "Preset");
    choice_preset->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { on_preset_selection(&e); });
    button_add = new wxButton(this, wxID_ANY, "New Preset");
    button_add->SetMinSize(wxSize(100, -1));
    button_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_new_preset(&e); });
    button_remove = new wxButton(this, wxID_ANY, "Delete Preset");
    button_remove->SetMinSize(wxSize(100, -1));
    button_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_delete_preset(&e); });
    button_update = new wxButton(this, wxID_ANY, "Install Updates");
    button_update->SetMinSize(wxSize(160, -1));
    button_update->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model().update_game(); });
    button_retry = new wxButton(this, wxID_ANY, "Retry Failed");
    button_retry->SetToolTip("Install again the packages that could not be installed");
    button_retry->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model().retry_failed(); });
    // The four main controls share the spare width equally; Retry keeps its natural size.
    for (wxWindow* control : std::initializer_list<wxWindow*>{choice_preset, button_add, button_remove, button_update})
        box_controls->Add(control, 1, wxEXPAND | wxALL, 5);
    // Only after a batch that left packages out.
    box_controls->Add(button_retry, 0, wxEXPAND | wxALL, 5);
    // It stays hidden until show_row or refresh_packs finds failed packages.
    box_controls->Show(button_retry, false);
    box->Add(box_controls, 0, wxEXPAND);

    box_preset = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString bases;
    // The base choice shows titles; on_add_preset turns the chosen title back into a slug with
    // slugify.
    for (const auto& [slug, title] : model().install_presets()) bases.Add(wx(title));
    choice_preset_base = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, bases);
    ctrl_preset_name = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    name_for_readers(choice_preset_base, "Base Preset");
    name_for_readers(ctrl_preset_name, "Preset Name");
    ctrl_preset_name->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { on_preset_name_enter(&e); });
    // A page is no dialog: Enter reaches the default button only through this.
    ctrl_preset_name->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_add_preset(&e); });
    button_preset_add = new wxButton(this, wxID_ANY, "Add");
    // Together with the wxEVT_TEXT_ENTER binding above, Enter in the name field adds the preset.
    button_preset_add->SetDefault();
    // Add stays disabled until on_preset_name_enter sees a name that gives a new, non-empty slug.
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

    // The check list posts its ListEvent to itself; as a command event it propagates up to this
    // page, so the page binds it here.
    Bind(EVT_LIST_ITEM_CHECKED, &PacksTab::on_toggle_pack, this);
    Bind(EVT_LIST_ITEM_UNCHECKED, &PacksTab::on_toggle_pack, this);

    // select_slug falls back to "default" when the launch preset is not among the slugs, and
    // leaves the choice unselected when neither is.
    select_slug(choice_preset, recipes, model().launch_preset());
    show_face();
    SetSizer(box);
}

// --- The view -----------------------------------------------------------------

void PacksTab::changed(Change what) {
    // Any other kind of change is ignored by this page.
    switch (what) {
        case Change::catalog:
            refresh_rows();
            break;
        case Change::presets:
            refresh_presets();
            break;
        case Change::packs:
            refresh_packs();
            break;
        default:
            break;
    }
}

void PacksTab::apply(const ViewState& view) {
    Enable(view.packs_page);
    // Retry is enabled from the model, separately from whether it is shown.
    button_retry->Enable(model().can_retry_failed());
}

// --- Rows ---------------------------------------------------------------------

void PacksTab::show_row(wxBoxSizer* row) {
    // Exactly one of the three rows stays shown; passing any other sizer hides all three.
    for (wxBoxSizer* each : {box_controls, box_preset, box_install}) box->Show(each, each == row);
    // Showing a row shows all it holds; Retry Failed only has a use after a
    // batch that left packages out.
    if (row == box_controls) box_controls->Show(button_retry, !model().failed_packages().empty());
    Layout();
}

void PacksTab::show_controls() {
    // Set before show_row so that a later show_face keeps the controls row.
    editing_preset_ = false;
    show_row(box_controls);
}

void PacksTab::show_preset_controls() {
    // Set first so that the refreshes that run while a name is typed, through show_face, keep the
    // preset row visible.
    editing_preset_ = true;
    show_row(box_preset);
}

void PacksTab::show_face() {
    // Before the game is installed, the install row wins even while a preset is being edited;
    // show_install also clears that editing state.
    if (!game_installed())
        show_install();
    else
        show_row(editing_preset_ ? box_preset : box_controls);
}

void PacksTab::show_install() {
    editing_preset_ = false;
    show_row(box_install);
}

// --- Presets --------------------------------------------------------------------

std::string PacksTab::get_selected_preset() const {
    // Before installation the choice is not consulted at all, so a delete at that point is sent
    // for "custom".
    if (!game_installed()) return "custom";
    const int index = choice_preset->GetSelection();
    // An empty slug means no usable selection.
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= recipes.size()) return {};
    return recipes[static_cast<std::size_t>(index)];
}

void PacksTab::refresh_presets() {
    // show_slugs refills the choice only when the model's list differs from recipes, then
    // reselects the launch preset or "default".
    show_slugs(choice_preset, recipes, model().launchable(), model().launch_preset());
}

void PacksTab::on_preset_selection(wxCommandEvent*) {
    const int index = choice_preset->GetSelection();
    // A selection that does not map to a slug is ignored rather than sent to the model.
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= recipes.size()) return;
    model().select_preset(recipes[static_cast<std::size_t>(index)]);
}

void PacksTab::on_toggle_pack(ListEvent& e) {
    // The event was posted, so the list may have been rebuilt in between; a row index that is now
    // out of range is dropped.
    if (e.item < 0 || e.item >= pack_list->GetItemCount()) return;
    const std::string name = row_name(e.item);
    if (name.empty()) return;
    // The check box already shows the new state; refresh_packs below resets every tick from the
    // preset the model now holds.
    model().toggle_package(name, e.value);
    // A change the preset refused is undone here.
    refresh_packs();
}

void PacksTab::on_new_preset(wxCommandEvent*) {
    show_preset_controls();
    // The first base preset is selected by default.
    if (choice_preset_base->GetCount() > 0) choice_preset_base->SetSelection(0);
    ctrl_preset_name->Clear();
    // Called directly so that the Add button state matches the now empty name.
    on_preset_name_enter();
    ctrl_preset_name->SetFocus();
}

void PacksTab::on_preset_name_enter(wxCommandEvent*) {
    // For example, a name whose slug equals an existing preset's slug leaves Add disabled.
    const std::string slug = slugify(ctrl_preset_name->GetValue().utf8_string());
    button_preset_add->Enable(!slug.empty() && !model().preset_exists(slug));
}

void PacksTab::on_add_preset(wxCommandEvent*) {
    const std::string base_slug = slugify(choice_preset_base->GetStringSelection().utf8_string());
    // Enter also reaches this method while Add is disabled, so the model decides; when add_preset
    // returns false, the new-preset row stays open with its text.
    if (model().add_preset(base_slug, ctrl_preset_name->GetValue().utf8_string())) show_controls();
}

void PacksTab::on_cancel_preset(wxCommandEvent*) {
    show_controls();
}

void PacksTab::on_delete_preset(wxCommandEvent*) {
    // The slug may be empty when nothing is selected; the model receives it as is.
    model().delete_preset(get_selected_preset());
}

// --- Statuses ---------------------------------------------------------------------

std::string PacksTab::row_name(long row) const {
    // Before the first refresh_rows there is no snapshot, so every row has an empty name.
    if (row < 0 || !rows_) return {};
    const auto index = static_cast<std::size_t>(row);
    if (index < rows_->size()) return (rows_->begin() + row)->first;
    // With 3 catalog rows and 2 unavailable names, row 3 is unavailable_[0], row 4 is
    // unavailable_[1], and row 5 returns empty.
    if (index - rows_->size() < unavailable_.size()) return unavailable_[index - rows_->size()];
    return {};
}

void PacksTab::refresh_rows() {
    // get_scroll_pos gives the last shown row, which set_scroll_pos puts back at the bottom after
    // the rebuild.
    const long pos = pack_list->get_scroll_pos();
    // The old snapshot is kept alive so its package names can be compared with the new ones.
    const auto previous = rows_;
    rows_ = model().rows();
    const std::vector<std::string> unavailable = model().summary().unavailable;
    // The same packages in the same order (most refreshes): the highlighted
    // rows stay; only the rows of packages the catalog lacks, at the end,
    // may come or go.
    const bool same_rows = previous && previous->size() == rows_->size() &&
                           pack_list->GetItemCount() == static_cast<long>(rows_->size() + unavailable_.size()) &&
                           std::equal(previous->begin(), previous->end(), rows_->begin(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; });
    // The item-count test also catches a list whose source was replaced since rows_ was last set.
    if (same_rows) {
        // When only the trailing unavailable names changed, the whole list is redrawn; otherwise
        // only the text columns are.
        const bool others = unavailable != unavailable_;
        unavailable_ = unavailable;
        // Only appends or deletes rows at the end; it does nothing when the count is unchanged.
        pack_list->resize_source(rows_->size() + unavailable_.size());
        if (others) {
            pack_list->source_changed();
        } else {
            // The versions and descriptions as the new catalog has them.
            pack_list->source_changed(1);
            // Only columns 1 and 2 are marked for redraw and re-measurement; the names in column 0
            // are the same, and the status column is refreshed by refresh_packs.
            pack_list->source_changed(2);
        }
    } else {
        // Other rows: nothing stays highlighted. The texts are made as the
        // list shows them, from the catalog's snapshot: a catalog may hold
        // hundreds of thousands of packages.
        unavailable_ = unavailable;
        // set_source resets every tick to false and resets the view; the ticks come back only when
        // refresh_packs calls set_checks.
        pack_list->set_source(rows_->size() + unavailable_.size(), [this](std::size_t row, int column) {
            if (row >= rows_->size()) {
                const std::size_t index = row - rows_->size();
                if (index >= unavailable_.size()) return std::string();
                // Indexed by column; entry 0 is never read because column 0 takes the name branch.
                static const char* const UNAVAILABLE[] = {nullptr, "N/A", "", "Not Available"};
                return column == 0 ? display_text(unavailable_[index]) : std::string(UNAVAILABLE[column]);
            }
            // The lambda reads rows_ each time a cell is drawn, so it always follows the latest
            // snapshot.
            const auto& [name, record] = *(rows_->begin() + static_cast<std::ptrdiff_t>(row));
            switch (column) {
                case 0:
                    return display_text(name);
                case 1:
                    return record.version.empty() ? std::string("N/A") : display_text(record.version);
                case 2:
                    return display_text(record.description);
                default: {
                    // The statuses of the summary of these very rows; none
                    // until it is made.
                    const PackSummary& summary = model().summary();
                    // A summary made for a different catalog snapshot, or one not yet built, shows
                    // a blank status instead of statuses belonging to other packages.
                    const bool current = rows_ == model().rows() && summary.statuses.size() == rows_->size();
                    return current ? summary.statuses[row] : std::string();
                }
            }
        });
    }
    Layout();
    // Restores the saved bottom row, clamped to the new row count.
    pack_list->set_scroll_pos(pos);
}

void PacksTab::refresh_packs() {
    const PackSummary& summary = model().summary();
    const std::string slug = get_selected_preset();
    // recipe is null when no preset is selected; the tick loops below then clear every tick.
    const auto recipe = slug.empty() ? nullptr : model().preset(slug);
    // A changed list of unavailable names changes the number of rows, so the rows are rebuilt
    // before any ticks are set.
    if (rows_ && summary.unavailable != unavailable_) refresh_rows();
    // Ticks and statuses are set only when the summary belongs to the shown snapshot; otherwise
    // they are left as they are until a later refresh.
    if (rows_ && rows_ == model().rows() && summary.statuses.size() == rows_->size()) {
        // The statuses come from the summary as the rows are drawn; the
        // ticks follow the preset, all set at once, found from the preset's
        // side: a catalog may hold far more packages than a preset.
        std::vector<bool> checks(rows_->size() + unavailable_.size(), false);
        // index_of gives no row for a name the catalog lacks; such names are ticked by the loop
        // over unavailable_ instead.
        if (recipe)
            for (const std::string& name : packages_of_any({*recipe}))
                if (const auto row = rows_->index_of(name)) checks[*row] = true;
        for (std::size_t i = 0; i < unavailable_.size(); ++i)
            checks[rows_->size() + i] = recipe && recipe->has_package(unavailable_[i]);
        // set_checks reports a few changed ticks row by row and redraws the visible rows when many
        // change.
        pack_list->set_checks(std::move(checks));
        // Column 3 (Status) reads the summary when drawn, so marking it changed redraws it and
        // lets its width be measured again.
        pack_list->source_changed(3);
    }
    // Only columns marked as changed are measured again.
    pack_list->set_column_widths();

    button_update->SetLabel(wx(summary.update_label));
    button_update->Enable(summary.update_enabled);
    const bool failures = !model().failed_packages().empty();
    // The check is skipped while another row is shown, because show_row sets Retry again when the
    // controls row returns.
    if (box->IsShown(box_controls) && box_controls->IsShown(button_retry) != failures) {
        box_controls->Show(button_retry, failures);
        Layout();
    }
    button_retry->Enable(model().can_retry_failed());
    // The "default" preset cannot be deleted, and the button is off when no preset is selected.
    button_remove->Enable(recipe && recipe->slug != "default");
    // Runs last, after the model may have finished installing, so the install row gives way to the
    // controls.
    show_face();
}

// --- Package jobs ---------------------------------------------------------------------

void PacksTab::on_add_packs(wxCommandEvent*) {
    // Clicks while a package job is running are ignored.
    if (!model().packs_idle()) return;
    // The user is asked only before the first install, when add_packs returns false; declining
    // stops here, and any other outcome starts the update.
    if (!model().add_packs(get_selected_packs_list()) && !game_installed()) {
        const auto answer = window().ask("Warning",
                                         "You haven't selected any content packs!\n"
                                         "This will install platform binaries and nothing else.\n"
                                         "Continue?");
        if (answer != LauncherView::Answer::yes) return;
    }
    model().update_game();
}

void PacksTab::on_cleanup_game(wxCommandEvent*) {
    if (!model().packs_idle()) return;
    // Even when the model reports idle packs, a running worker thread blocks the clean-up.
    if (model().worker()) {
        print_log("Worker thread is currently busy!");
        return;
    }
    // All three are always asked.
    const auto yes = [this](const std::string& message) {
        return window().ask("Clean Up", message) == LauncherView::Answer::yes;
    };
    const bool packs = yes("Clear unused packages?");
    const bool dloads = yes("Clear downloaded files?");
    const bool logs = yes("Clear log files?");
    model().cleanup_game(packs, dloads, logs);
}

// --- Pack folder ------------------------------------------------------------------------------

std::vector<std::string> PacksTab::get_selected_packs_list() const {
    std::vector<std::string> names;
    // selected_rows is sorted, so names come top to bottom; rows without a name are skipped.
    for (const long row : pack_list->selected_rows())
        if (const std::string name = row_name(row); !name.empty()) names.push_back(name);
    return names;
}

void PacksTab::open_pack_dir() {
    const auto selected = get_selected_packs_list();
    // With nothing highlighted, package_folder receives an empty name.
    open_folder(model().package_folder(selected.empty() ? std::string() : selected.front()));
}

void PacksTab::on_double_click_pack(wxDataViewEvent&) {
    open_pack_dir();
}

}  // namespace zuno
