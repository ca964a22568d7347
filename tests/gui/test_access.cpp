/*
 * Builds the snapshots declared in the header: each function reads the named members straight off
 * a FrameMain, one of its pages or a share dialog, and returns them in the matching struct.
 * Nothing is kept between calls, so a test takes a fresh snapshot after anything that could have
 * replaced a control. Each braced list is positional aggregate initialisation, so its order must
 * follow the struct's field order exactly; a field added to a struct needs its value at the same
 * place here.
 */
#include "gui/test_access.hpp"

namespace zuno {

TestAccess::Window TestAccess::window(FrameMain& frame) {
    // Unlike the page snapshots below, this one carries no pointer to the frame itself, since the
    // caller already holds it.
    return {frame.timers,
            frame.timer,
            frame.box,
            frame.tab_bar,
            frame.status_box,
            frame.status,
            frame.progress_box,
            frame.progress_text,
            frame.progress_bar,
            frame.progress_percent,
            frame.progress_rate,
            frame.version,
            frame.menu_bar,
            frame.menu_files_open,
            frame.menu_files_open_data_dir,
            frame.menu_files_open_config_dir,
            frame.menu_files_clean,
            frame.menu_files_repair,
            frame.menu_files_uninstall,
            frame.menu_files_quit,
            frame.menu_events_update,
            frame.menu_packs_open_pack_dir,
            frame.menu_packs_update,
            frame.menu_packs_retry,
            frame.menu_packs_share,
            frame.menu_help_docs,
            frame.menu_help_console,
            frame.menu_help_uri};
}

TestAccess::Game TestAccess::game(FrameMain& frame) {
    // The page is reached through frame.game_tab, which must already point at a page: it is
    // dereferenced with no check.
    GameTab& tab = *frame.game_tab;
    // The four string lists land in vector fields, so the snapshot keeps their contents as they
    // were at this call, while each widget pointer goes on naming the live control; install_titles
    // is filled from the page's install_titles_.
    return {&tab,
            tab.install_types,
            tab.install_recipes,
            tab.install_titles_,
            tab.recipes,
            tab.box,
            tab.box_install,
            tab.rbox_type,
            tab.desc_type,
            tab.ctrl_path,
            tab.button_browse,
            tab.text_install,
            tab.box_install_preset,
            tab.rbox_preset,
            tab.desc_preset,
            tab.chbox_shortcut,
            tab.button_install,
            tab.box_launch,
            tab.choice_preset,
            tab.pack_list,
            tab.packs_message,
            tab.packs_button,
            tab.events_message,
            tab.events_button,
            tab.zuno_message,
            tab.zuno_button,
            tab.ctrl_params,
            tab.button_launch};
}

TestAccess::Events TestAccess::events(FrameMain& frame) {
    // Like game, this needs frame.events_tab set before the call.
    EventsTab& tab = *frame.events_tab;
    return {&tab, tab.box, tab.event_list, tab.box_toolbar, tab.button_update_event_info, tab.box_controls, tab.timer};
}

TestAccess::Packs TestAccess::packs(FrameMain& frame) {
    PacksTab& tab = *frame.packs_tab;
    // The trailing recipes list is a vector field too, so it does not follow later changes on the
    // page.
    return {&tab,
            tab.box,
            tab.button_update_pack_info,
            tab.button_share,
            tab.pack_list,
            tab.box_controls,
            tab.choice_preset,
            tab.button_add,
            tab.button_remove,
            tab.button_update,
            tab.button_retry,
            tab.box_preset,
            tab.choice_preset_base,
            tab.ctrl_preset_name,
            tab.button_preset_add,
            tab.button_preset_cancel,
            tab.box_install,
            tab.button_install,
            tab.recipes};
}

TestAccess::Repositories TestAccess::repositories(FrameMain& frame) {
    RepositoryTab& tab = *frame.repository_tab;
    return {&tab,
            tab.box,
            tab.list,
            tab.box_toolbar,
            tab.button_update_info,
            tab.box_controls,
            tab.repo_add_text,
            tab.repo_add_button,
            tab.repo_remove_button};
}

TestAccess::Local TestAccess::local(FrameMain& frame) {
    LocalTab& tab = *frame.local_tab;
    // Same order as Local in the header: the type list comes right after the page pointer, ahead
    // of the sizer.
    return {&tab,     tab.types,       tab.box,           tab.button_update_info, tab.content_box,
            tab.list, tab.choice_type, tab.remove_button, tab.drop_label,         tab.file_text_ctrl};
}

TestAccess::Console TestAccess::console(FrameMain& frame) {
    ConsoleTab& tab = *frame.console_tab;
    return {&tab, tab.text_console, tab.timer};
}

TestAccess::ShareExport TestAccess::share_export(ShareExportDialog& dialog) {
    // The dialogs give no page pointer back; the caller already has the dialog it passed in.
    return {dialog.link_text, dialog.button_copy, dialog.button_save, dialog.button_close};
}

TestAccess::ShareImport TestAccess::share_import(ShareImportDialog& dialog) {
    return {dialog.title_text,      dialog.rows_list,     dialog.repository_text, dialog.button_add_repository,
            dialog.check_available, dialog.button_import, dialog.button_cancel};
}

}  // namespace zuno
