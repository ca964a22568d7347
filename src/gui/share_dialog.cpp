/*
 * Shows a preset share for saving or copying, and shows a received share against this launcher
 * before it is imported. For export, share_preset asks the model for the Packs preset's share and
 * opens a modeless ShareExportDialog, which shows its link and writes its file through the model.
 * For import, a path or link from open_share_dialog, the Open dialog or a file drop is read by the
 * model into a ShareReview, which ShareImportDialog lists row by row. The import dialog registers
 * itself as a view of the model: catalog changes rebuild its review and busy changes set which
 * buttons are enabled.
 */
#include "gui/share_dialog.hpp"

#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "gui/main_app.hpp"
#include "gui/widgets.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace zuno {

namespace {

// Pairs of description and pattern separated by bars: the first pair filters share files, the
// second shows every file. Both the save and the open dialog use it.
const wxString SHARE_WILDCARD = "Preset shares (*.zunopreset)|*.zunopreset|All files (*)|*";

// An empty version is shown as "N/A", so a blank cell never appears in the version columns.
std::string version_text(const std::string& version) {
    return version.empty() ? std::string("N/A") : display_text(version);
}

// What the last column says of a row.
std::string row_state(const ShareRow& row) {
    // For a new_repository row that is also installed the text is the kind's text, then ": " and
    // the repository, then ", installed"; other kinds leave out the repository part.
    std::string text = share_kind_text(row.kind);
    if (row.kind == ShareKind::new_repository) text += ": " + display_text(row.pinned.repository);
    if (row.installed) text += ", installed";
    return text;
}

}  // namespace

// --- Export -------------------------------------------------------------------------

ShareExportDialog::ShareExportDialog(wxWindow* parent, Launcher& model, std::string slug, const PresetShare& share)
    : wxDialog(parent, wxID_ANY, "Share Preset", wxDefaultPosition, wxSize(600, -1),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(model),
      slug_(std::move(slug)),
      link_(share_link(share)) {
    auto* box = new wxBoxSizer(wxVERTICAL);
    // The count picks the noun: 1 gives "1 package", while 0 or 2 give "0 packages" or "2
    // packages".
    const std::size_t count = share.packages.size();
    box->Add(new wxStaticText(this, wxID_ANY,
                              wx("'" + display_text(share.name) + "' with " + std::to_string(count) +
                                 (count == 1 ? " package" : " packages") +
                                 ", each at its installed version and archive. Send the file or the link:")),
             0, wxEXPAND | wxALL, 8);
    // The link is read-only but selectable, and it wraps, so a long link fits the 80-pixel-high
    // box without a horizontal scrollbar.
    link_text = new wxTextCtrl(this, wxID_ANY, wx(link_), wxDefaultPosition, wxSize(-1, 80),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP);
    name_for_readers(link_text, "Link");
    box->Add(link_text, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    button_copy = new wxButton(this, wxID_ANY, "Copy Link");
    button_save = new wxButton(this, wxID_SAVE, wx("Save File…"));
    button_close = new wxButton(this, wxID_CLOSE, "Close");
    button_copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_copy(); });
    button_save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_save(); });
    // The dialog is shown modelessly by share_preset, so Close and the window's close box destroy
    // it instead of ending a modal loop.
    button_close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    // Escape is routed to the Close button's id, whose handler destroys the dialog.
    SetEscapeId(wxID_CLOSE);
    for (wxButton* button : {button_copy, button_save, button_close}) buttons->Add(button, 0, wxALL, 5);
    box->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 3);
    // Fit sets the height from the contents; the width is then put back to 600 while that fitted
    // height is kept.
    SetSizerAndFit(box);
    SetSize(wxSize(600, GetSize().y));
    button_save->SetFocus();
}

bool ShareExportDialog::save_to(const std::filesystem::path& path) {
    // The model writes the file from the slug. An error, if returned, is shown in a message box
    // and the result is false; no error means the file was written.
    if (const auto error = model_.export_share_file(slug_, path)) {
        wxMessageBox(wx(display_lines(error->message)), "Share Preset", wxOK | wxICON_ERROR, this);
        return false;
    }
    return true;
}

void ShareExportDialog::on_save() {
    wxFileDialog dialog(this, "Save Preset Share", "", wx(slug_ + std::string(SHARE_EXTENSION)), SHARE_WILDCARD,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    // The result is not needed here, because save_to has already shown any failure.
    save_to(dialog.GetPath().utf8_string());
}

void ShareExportDialog::on_copy() {
    // If the clipboard cannot be opened, nothing is copied and nothing is said.
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(wx(link_)));
        wxTheClipboard->Close();
    }
}

ShareExportDialog* share_preset(FrameMain& frame) {
    Launcher& model = frame.model();
    const std::string slug = model.packs_preset();
    // The result holds either a ShareError or a PresetShare. An error is put to the player as a
    // warning and no dialog is made.
    const auto share = model.export_share(slug);
    if (const auto* error = std::get_if<ShareError>(&share)) {
        frame.ask("Share Preset", error->message, LauncherView::Style::warning);
        return nullptr;
    }
    // The dialog is parented to the frame and destroys itself when closed; the returned pointer
    // lets callers reach it while it is open.
    auto* dialog = new ShareExportDialog(&frame, model, slug, std::get<PresetShare>(share));
    dialog->Show();
    return dialog;
}

// --- Import -------------------------------------------------------------------------

ShareImportDialog::ShareImportDialog(wxWindow* parent, Launcher& model, ShareReview review)
    : wxDialog(parent, wxID_ANY, "Import Preset", wxDefaultPosition, wxSize(700, 440),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(model.shared_from_this()),
      review_(std::move(review)) {
    auto* box = new wxBoxSizer(wxVERTICAL);
    title_text = new wxStaticText(this, wxID_ANY, "");
    box->Add(title_text, 0, wxEXPAND | wxALL, 8);
    // Columns: the package's name, its version in the share, the catalog's version and how it
    // stands in this launcher.
    rows_list = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_ROW_LINES | wxDV_SINGLE);
    rows_list->AppendTextColumn("Pack", wxDATAVIEW_CELL_INERT, 170);
    rows_list->AppendTextColumn("Shared", wxDATAVIEW_CELL_INERT, 80);
    rows_list->AppendTextColumn("Available", wxDATAVIEW_CELL_INERT, 80);
    rows_list->AppendTextColumn("Here", wxDATAVIEW_CELL_INERT, 320);
    name_for_readers(rows_list, "Shared packages");
    box->Add(rows_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // This row is shown or hidden as a whole by refresh, depending on whether the share needs
    // repositories not yet in use.
    auto* repository_row = new wxBoxSizer(wxHORIZONTAL);
    repository_text = new wxStaticText(this, wxID_ANY, "");
    button_add_repository = new wxButton(this, wxID_ANY, "Add Repository");
    button_add_repository->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_add_repository(); });
    repository_row->Add(repository_text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    repository_row->Add(button_add_repository, 0, wxALL, 5);
    box->Add(repository_row, 0, wxEXPAND | wxLEFT | wxRIGHT, 3);

    check_available = new wxCheckBox(this, wxID_ANY, "Install the available version of packages that differ");
    check_available->SetToolTip("Without it, a package whose archive differs from the shared one is not installed");
    box->Add(check_available, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The bound handler does not skip the event, so the dialog's default OK handling does not run;
    // on_import decides whether the dialog closes.
    button_import = new wxButton(this, wxID_OK, "Add Preset and Install");
    button_cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    button_import->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_import(); });
    button_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    buttons->Add(button_import, 0, wxALL, 5);
    buttons->Add(button_cancel, 0, wxALL, 5);
    box->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 3);
    SetSizer(box);
    // Registered before the first refresh so that model changes reach changed(); the destructor
    // removes the registration.
    model_->add_view(this);
    refresh();
    button_import->SetDefault();
    changed(Change::busy);
}

ShareImportDialog::~ShareImportDialog() {
    // model_ is a shared pointer, so the model still exists here even while the window's own hold
    // on it is being released.
    model_->remove_view(this);
}

void ShareImportDialog::refresh(bool again) {
    // With again, the same share is reviewed afresh against the current catalog, so kinds and
    // available versions follow a catalog rebuild.
    if (again) review_ = model_->review_share(review_.share);
    const std::size_t count = review_.rows.size();
    title_text->SetLabel(wx("Preset '" + display_text(review_.share.name) + "' with " + std::to_string(count) +
                            (count == 1 ? " package" : " packages") + ", as shared:"));
    rows_list->DeleteAllItems();
    for (const ShareRow& row : review_.rows) {
        wxVector<wxVariant> values;
        values.push_back(wx(display_text(row.pinned.name)));
        values.push_back(wx(version_text(row.pinned.version)));
        // Rows that are missing or need a new repository have no catalog version to show, so their
        // Available cell is "-".
        const bool has_available = row.kind != ShareKind::missing && row.kind != ShareKind::new_repository;
        values.push_back(wx(has_available ? version_text(row.available) : std::string("-")));
        values.push_back(wx(row_state(row)));
        rows_list->AppendItem(values);
    }
    const auto repositories = new_repositories(review_.rows);
    std::string text;
    if (!repositories.empty()) {
        text = repositories.size() == 1 ? "It needs a repository this launcher does not use yet: "
                                        : "It needs repositories this launcher does not use yet: ";
        // Example: for repositories a and b the text ends "a, b. Add it?", and the last three
        // characters "it?" are then replaced to give "Add them?". For one repository, "Add it?"
        // stays.
        for (std::size_t i = 0; i < repositories.size(); ++i) text += (i ? ", " : "") + display_text(repositories[i]);
        text += ". Add it?";
        if (repositories.size() > 1) text.replace(text.size() - 3, 3, "them?");
    }
    repository_text->SetLabel(wx(text));
    repository_text->Wrap(480);
    // The third argument makes the show or hide recursive, so the label and the Add Repository
    // button go together.
    GetSizer()->Show(repository_text->GetContainingSizer(), !repositories.empty(), true);
    // Only older, newer and other_archive rows have a catalog version that differs. With none of
    // them, the box is disabled and unticked, so a tick left from an earlier review is not passed
    // to import_share.
    const bool differs = std::any_of(review_.rows.begin(), review_.rows.end(), [](const ShareRow& row) {
        return row.kind == ShareKind::older || row.kind == ShareKind::newer || row.kind == ShareKind::other_archive;
    });
    check_available->Enable(differs);
    if (!differs) check_available->SetValue(false);
    changed(Change::busy);
    Layout();
}

void ShareImportDialog::on_add_repository() {
    // Only when the model accepts the repositories does the label change and the button turn off.
    // A later busy change sets the button again, and a catalog change rebuilds the label through
    // refresh.
    if (model_->add_share_repositories(new_repositories(review_.rows))) {
        repository_text->SetLabel(wx("Reading the new repositories…"));
        button_add_repository->Disable();
    }
}

void ShareImportDialog::on_import() {
    // Checked again at click time, since the button's enabled state is only updated on busy
    // changes. The dialog stays open when the import does not start.
    if (!model_->can_import_share()) return;
    if (model_->import_share(review_.share, check_available->GetValue())) Destroy();
}

void ShareImportDialog::changed(Change what) {
    // A catalog change rebuilds the review. A repositories change is taken in with no further
    // action, because the catalog change that follows does the refresh.
    if (what == Change::catalog || what == Change::repositories) {
        if (what == Change::catalog) refresh(true);
        return;
    }
    if (what != Change::busy) return;
    const bool idle = model_->packs_idle();
    button_import->Enable(model_->can_import_share());
    // Adding repositories is offered only when the model is idle and its view state allows the
    // repositories page.
    button_add_repository->Enable(idle && model_->view_state().repositories_page);
}

ShareImportDialog* open_share_dialog(FrameMain& frame, const std::string& file_or_link) {
    // The result holds either a ShareError, which is shown as an error, or the ShareReview that
    // the dialog lists.
    const auto read = frame.model().read_share(file_or_link);
    if (const auto* error = std::get_if<ShareError>(&read)) {
        frame.ask("Import Preset", error->message, LauncherView::Style::error);
        return nullptr;
    }
    auto* dialog = new ShareImportDialog(&frame, frame.model(), std::get<ShareReview>(read));
    dialog->Show();
    return dialog;
}

void on_open_share(FrameMain& frame) {
    // Only an existing file can be chosen, so a cancelled or empty choice never reaches the model.
    wxFileDialog dialog(&frame, "Open Preset Share", "", "", SHARE_WILDCARD, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    open_share_dialog(frame, dialog.GetPath().utf8_string());
}

void accept_share_drops(wxWindow* window, Launcher& model) {
    // Children get their own target only if they have none, and each target reports to window. A
    // drop over a list or button therefore reaches the one handler below. Only direct children are
    // covered.
    window->SetDropTarget(new FileDropTarget(window));
    for (wxWindow* child : window->GetChildren()) {
        if (!child->GetDropTarget()) child->SetDropTarget(new FileDropTarget(window));
    }
    // model is captured by reference, so it has to outlive this handler. Names without the share
    // extension are ignored, and each matching file is opened separately.
    window->Bind(EVT_DROP_FILES, [&model](FileDropEvent& e) {
        for (const std::string& name : e.filenames)
            if (name.ends_with(SHARE_EXTENSION)) model.open_share(name);
    });
}

}  // namespace zuno
