// Sharing presets in the window: "Share Preset…" (a file to save and a link
// to copy) and the import dialog that shows a share against this launcher
// before anything is added or downloaded. Views of the launcher model: the
// share, the comparison and the import are its commands. UI thread only.
#pragma once

#include "model/launcher.hpp"

#include <wx/dialog.h>

#include <filesystem>
#include <string>

class wxButton;
class wxCheckBox;
class wxDataViewListCtrl;
class wxStaticText;
class wxTextCtrl;

namespace zuno {

class FrameMain;

// A preset's share: its link, ready to copy, and its file, saved where the
// player chooses.
class ShareExportDialog : public wxDialog {
public:
    ShareExportDialog(wxWindow* parent, Launcher& model, std::string slug, const PresetShare& share);

    const std::string& link() const { return link_; }
    // Writes the share file; a failure is said in a dialog.
    bool save_to(const std::filesystem::path& path);
    // Asks where (a file dialog), then save_to.
    void on_save();
    // Puts the link on the clipboard.
    void on_copy();

private:
    friend class TestAccess;

    wxTextCtrl* link_text = nullptr;
    wxButton* button_copy = nullptr;
    wxButton* button_save = nullptr;
    wxButton* button_close = nullptr;

    Launcher& model_;
    std::string slug_;
    std::string link_;
};

// The import of a share: one row per package with how it stands here, the
// repositories it needs that are not used yet (added only when the player
// says so), the choice to take the catalog's version where it differs, and
// the import itself. Hears the model while it is open: a catalog build
// brings the rows up to date.
class ShareImportDialog : public wxDialog, public LauncherView {
public:
    ShareImportDialog(wxWindow* parent, Launcher& model, ShareReview review);
    ~ShareImportDialog() override;

    const ShareReview& review() const { return review_; }
    // The rows from the review; the review again first with again.
    void refresh(bool again = false);
    void on_add_repository();
    // Adds the preset and starts its install; the dialog closes when it
    // started.
    void on_import();

    void changed(Change what) override;
    Answer ask(const std::string&, const std::string&, Style) override { return Answer::cancel; }

private:
    friend class TestAccess;

    wxStaticText* title_text = nullptr;
    wxDataViewListCtrl* rows_list = nullptr;
    wxStaticText* repository_text = nullptr;
    wxButton* button_add_repository = nullptr;
    wxCheckBox* check_available = nullptr;
    wxButton* button_import = nullptr;
    wxButton* button_cancel = nullptr;

    // Kept alive while the dialog hears it: the dialog may outlive the
    // window's hold on it while both are torn down.
    std::shared_ptr<Launcher> model_;
    ShareReview review_;
};

// "Share Preset…": the share of the Packs tab's preset in a dialog, or why
// it cannot be shared.
ShareExportDialog* share_preset(FrameMain& frame);
// A share file's path or a link in an import dialog, or why it cannot be
// read.
ShareImportDialog* open_share_dialog(FrameMain& frame, const std::string& file_or_link);
// File > Open: chooses a share file, then open_share_dialog.
void on_open_share(FrameMain& frame);
// Share files dropped on window and its children are opened.
void accept_share_drops(wxWindow* window, Launcher& model);

}  // namespace zuno
