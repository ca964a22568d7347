// The one way tests reach the controls that the window and its pages keep
// to themselves: a snapshot of their parts, taken when asked.
#pragma once

#include "gui/main_app.hpp"
#include "gui/share_dialog.hpp"
#include "gui/tabs/console_tab.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zuno {

// Only static functions, each taking the frame or dialog by reference and returning a plain struct
// of what it reads; the class holds no state. The snapshot owns none of the pointers it hands out:
// they are only as good as the controls they point at, so a snapshot is not to be used once its
// frame or dialog has gone.
class TestAccess {
public:
    // The field order here is the order TestAccess::window fills them in; an added field needs its
    // value at the same place there, or every later field shifts by one.
    struct Window {
        // Every timer in the frame's timers list, next to the single timer member that follows.
        std::vector<wxTimer*> timers;
        wxTimer* timer;
        wxBoxSizer* box;
        TabBar* tab_bar;
        wxBoxSizer* status_box;
        wxStaticText* status;
        wxBoxSizer* progress_box;
        wxStaticText* progress_text;
        wxGauge* progress_bar;
        wxStaticText* progress_percent;
        wxStaticText* progress_rate;
        wxStaticText* version;
        wxMenuBar* menu_bar;
        wxMenuItem* menu_files_open;
        wxMenuItem* menu_files_open_data_dir;
        wxMenuItem* menu_files_open_config_dir;
        wxMenuItem* menu_files_clean;
        wxMenuItem* menu_files_repair;
        wxMenuItem* menu_files_uninstall;
        wxMenuItem* menu_files_quit;
        wxMenuItem* menu_events_update;
        wxMenuItem* menu_packs_open_pack_dir;
        wxMenuItem* menu_packs_update;
        wxMenuItem* menu_packs_retry;
        wxMenuItem* menu_packs_share;
        wxMenuItem* menu_help_docs;
        wxMenuItem* menu_help_console;
        wxMenuItem* menu_help_uri;
    };
    static Window window(FrameMain& frame);

    struct Game {
        // Pointer to the live page, for calling its methods; the fields after it are its parts.
        GameTab* page;
        // Pairs of strings, held by value like the three lists after it, so a change on the page
        // after the snapshot does not show here; take a new snapshot to see it.
        std::vector<std::pair<std::string, std::string>> install_types;
        std::vector<std::string> install_recipes;
        // Filled from the page's install_titles_.
        std::vector<std::string> install_titles;
        std::vector<std::string> recipes;
        wxBoxSizer* box;
        wxBoxSizer* box_install;
        wxRadioBox* rbox_type;
        wxStaticText* desc_type;
        wxTextCtrl* ctrl_path;
        wxButton* button_browse;
        wxStaticText* text_install;
        wxBoxSizer* box_install_preset;
        wxRadioBox* rbox_preset;
        wxStaticText* desc_preset;
        wxCheckBox* chbox_shortcut;
        wxButton* button_install;
        wxBoxSizer* box_launch;
        wxChoice* choice_preset;
        ListCtrl* pack_list;
        wxStaticText* packs_message;
        wxButton* packs_button;
        wxStaticText* events_message;
        wxButton* events_button;
        wxStaticText* zuno_message;
        wxButton* zuno_button;
        wxTextCtrl* ctrl_params;
        wxButton* button_launch;
    };
    static Game game(FrameMain& frame);

    struct Events {
        EventsTab* page;
        wxBoxSizer* box;
        ListCtrl* event_list;
        wxBoxSizer* box_toolbar;
        wxButton* button_update_event_info;
        wxBoxSizer* box_controls;
        wxTimer* timer;
    };
    static Events events(FrameMain& frame);

    struct Packs {
        PacksTab* page;
        wxBoxSizer* box;
        wxButton* button_update_pack_info;
        wxButton* button_share;
        CheckListCtrl* pack_list;
        wxBoxSizer* box_controls;
        wxChoice* choice_preset;
        wxButton* button_add;
        wxButton* button_remove;
        wxButton* button_update;
        wxButton* button_retry;
        wxBoxSizer* box_preset;
        wxChoice* choice_preset_base;
        wxTextCtrl* ctrl_preset_name;
        wxButton* button_preset_add;
        wxButton* button_preset_cancel;
        wxBoxSizer* box_install;
        wxButton* button_install;
        // Held by value, so read it from a fresh snapshot after the page's recipes change.
        std::vector<std::string> recipes;
    };
    static Packs packs(FrameMain& frame);

    struct Repositories {
        RepositoryTab* page;
        wxBoxSizer* box;
        CheckListCtrl* list;
        wxBoxSizer* box_toolbar;
        wxButton* button_update_info;
        wxBoxSizer* box_controls;
        wxTextCtrl* repo_add_text;
        wxButton* repo_add_button;
        wxButton* repo_remove_button;
    };
    static Repositories repositories(FrameMain& frame);

    struct Local {
        LocalTab* page;
        // Held by value, as in Game and Packs.
        std::vector<std::string> types;
        wxBoxSizer* box;
        wxButton* button_update_info;
        wxStaticBox* content_box;
        ListCtrl* list;
        wxChoice* choice_type;
        wxButton* remove_button;
        wxStaticText* drop_label;
        wxTextCtrl* file_text_ctrl;
    };
    static Local local(FrameMain& frame);

    // The page pointer plus the console text control and the page's timer.
    struct Console {
        ConsoleTab* page;
        wxTextCtrl* text_console;
        wxTimer* timer;
    };
    static Console console(FrameMain& frame);

    // No page pointer here or in ShareImport: the caller already has the dialog it passed in.
    struct ShareExport {
        wxTextCtrl* link_text;
        wxButton* button_copy;
        wxButton* button_save;
        wxButton* button_close;
    };
    static ShareExport share_export(ShareExportDialog& dialog);

    struct ShareImport {
        wxStaticText* title_text;
        wxDataViewListCtrl* rows_list;
        wxStaticText* repository_text;
        wxButton* button_add_repository;
        wxCheckBox* check_available;
        wxButton* button_import;
        wxButton* button_cancel;
    };
    static ShareImport share_import(ShareImportDialog& dialog);
};

}  // namespace zuno
