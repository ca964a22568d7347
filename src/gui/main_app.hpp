// The launcher's main window: the notebook with the six tabs, the status
// line and the menus. It owns the worker slot, the timers, the queue of
// download links and the held lobby link; it starts the game, shows what the
// workers report and runs the close protocol. Everything here runs on the UI
// thread unless a comment says otherwise.
#pragma once

#include "gui/threads.hpp"
#include "presets/recipes.hpp"

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class wxBoxSizer;
class wxGauge;
class wxMenuBar;
class wxMenuItem;
class wxStaticText;

namespace zuno {

class TabBar;
class GameTab;
class EventsTab;
class PacksTab;
class RepositoryTab;
class LocalTab;
class ConsoleTab;

// First-in first-out queue shared between threads.
template <class T>
class SafeQueue {
public:
    void put(T value) {
        std::lock_guard guard(mutex_);
        items_.push_back(std::move(value));
    }
    std::optional<T> get() {
        std::lock_guard guard(mutex_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    bool empty() const {
        std::lock_guard guard(mutex_);
        return items_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

inline constexpr std::string_view DOCS_URL = "https://zunoracing.net/docs/";
inline constexpr long DEFAULT_MESSAGE_STYLE = wxYES_NO | wxICON_WARNING | wxCENTRE;

class FrameMain : public wxFrame, public GateOwner {
public:
    // command_line: the process's arguments, the program's path first; acted
    // on at the first paint.
    explicit FrameMain(std::vector<std::string> command_line = {});
    ~FrameMain() override;

    // --- Fields the tabs read -------------------------------------------------
    std::mutex lock;  // guards the worker slot
    SafeQueue<std::pair<std::string, std::string>> url_queue;
    std::shared_ptr<Worker> update_worker;
    std::vector<wxTimer*> timers;
    wxTimer* timer = nullptr;
    std::string lobby;  // empty: none held
    std::vector<std::string> status_messages;
    std::string launch_status;
    std::string update_status;

    // --- Controls -------------------------------------------------------------
    wxBoxSizer* box = nullptr;
    TabBar* tab_bar = nullptr;
    GameTab* game_tab = nullptr;
    EventsTab* events_tab = nullptr;
    PacksTab* packs_tab = nullptr;
    RepositoryTab* repository_tab = nullptr;
    LocalTab* local_tab = nullptr;
    ConsoleTab* console_tab = nullptr;
    wxBoxSizer* status_box = nullptr;
    wxStaticText* status = nullptr;
    wxBoxSizer* progress_box = nullptr;
    wxStaticText* progress_text = nullptr;
    wxGauge* progress_bar = nullptr;
    wxStaticText* progress_percent = nullptr;
    wxStaticText* version = nullptr;
    wxMenuBar* menu_bar = nullptr;
    wxMenuItem* menu_files_open_data_dir = nullptr;
    wxMenuItem* menu_files_open_config_dir = nullptr;
    wxMenuItem* menu_files_clean = nullptr;
    wxMenuItem* menu_files_repair = nullptr;
    wxMenuItem* menu_files_uninstall = nullptr;
    wxMenuItem* menu_files_quit = nullptr;
    wxMenuItem* menu_events_update = nullptr;
    wxMenuItem* menu_packs_open_pack_dir = nullptr;
    wxMenuItem* menu_packs_update = nullptr;
    wxMenuItem* menu_help_docs = nullptr;
    wxMenuItem* menu_help_console = nullptr;
    wxMenuItem* menu_help_uri = nullptr;

    // --- Worker slot and timers -------------------------------------------------
    // UI thread and the collector.
    std::shared_ptr<Worker> get_worker();
    void set_worker(std::shared_ptr<Worker> worker);
    // The slot's worker and the update worker; either may be null.
    std::vector<std::shared_ptr<Worker>> get_all_workers();
    // A new, unstarted timer whose events go to owner; stopped by stop_timers
    // and deleted with the window.
    wxTimer* add_timer(wxEvtHandler* owner);
    void stop_timers();

    // --- Status line -----------------------------------------------------------
    void set_status(const std::string& text);
    void clear_status(const std::string& text);
    void set_progress(const std::string& label, int percent);
    void show_progress();
    void hide_progress();

    // A modal question; the pressed button's identifier (wxID_YES, wxID_NO,
    // wxID_OK).
    int show_message(const std::string& title, const std::string& message, long style = DEFAULT_MESSAGE_STYLE);
    // Answers every show_message instead of a dialog while set (tests).
    using MessageHandler = std::function<int(const std::string& title, const std::string& message, long style)>;
    static void set_message_handler(MessageHandler handler);

    // Opens an address in the default web browser.
    void open_url(const std::string& url);
    // Receives every open_url instead of the browser while set (tests).
    using UrlHandler = std::function<void(const std::string& url)>;
    static void set_url_handler(UrlHandler handler);

    // --- Operations --------------------------------------------------------------
    // recipe null: the `default` preset.
    void launch_game(std::shared_ptr<const Recipe> recipe = nullptr, const std::vector<std::string>& args = {});
    void handle_arguments(const std::vector<std::string>& args);
    void refresh_packs(bool fetch = true, bool local = false);
    void init_packs();
    void refresh_events();
    void check_updates();
    void on_mac_open_url(const std::string& url);
    // Starts the listener of other starts' command lines.
    void start_ipc_listener(const std::string& instance_name);

    void disable_controls();
    void enable_controls();
    void disable_game();
    void enable_game();
    void disable_packs();
    void enable_packs();
    void disable_events();
    void enable_events();

    // --- Handlers ----------------------------------------------------------------
    void on_close(wxCloseEvent& e);
    void on_paint(wxPaintEvent& e);
    void on_timer(wxTimerEvent* e = nullptr);
    void on_download_progress(ThreadEvent& e);
    void on_update_app_done(ThreadEvent& e);
    void on_launch_game_done(ThreadEvent& e);
    void on_show_message(ThreadEvent& e);
    void on_collect_tasks_done(ThreadEvent& e);
    void on_ipc_args(ThreadEvent& e);
    void on_show_console(wxCommandEvent* e = nullptr);
    void on_quit(wxCommandEvent* e = nullptr);

    // True once the first paint has run its steps.
    bool painted() const { return timer != nullptr; }

private:
    void init_ui();
    void init_menubar();
    void show_status();
    void layout_status();

    std::vector<std::string> command_line_;
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<IpcListenerThread> ipc_listener_;
};

}  // namespace zuno
