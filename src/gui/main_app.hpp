// The launcher's main window: the notebook with the six tabs, the status
// line and the menus. It is a view of the launcher model: it shows the
// model's status, progress and questions, derives which controls work from
// the model's job state, routes the model's change notices to the tabs and
// carries out the model's close protocol. UI thread only.
#pragma once

#include "gui/threads.hpp"
#include "model/launcher.hpp"

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <array>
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
class PageView;

// The window's first size and its least size on a screen whose work area
// is given: 960 x 640, or the work area less a margin when that is smaller,
// and never below 720 x 480 unless the screen itself is smaller.
std::pair<wxSize, wxSize> first_window_size(const wxRect& work_area);

inline constexpr std::string_view DOCS_URL = "https://zunoracing.net/docs/";
inline constexpr long DEFAULT_MESSAGE_STYLE = wxYES_NO | wxICON_WARNING | wxCENTRE;

class FrameMain : public wxFrame, public LauncherView {
public:
    // command_line: the process's arguments, the program's path first; acted
    // on at the first paint. model: the launcher model this window shows; a
    // new one on the application's queue when none is given.
    explicit FrameMain(std::vector<std::string> command_line = {}, std::shared_ptr<Launcher> model = nullptr);
    ~FrameMain() override;

    Launcher& model() { return *model_; }
    const std::shared_ptr<Launcher>& model_ptr() const { return model_; }
    // The queue of a model made without one: the application object.
    static std::shared_ptr<AppQueue> app_queue();

    // A new, unstarted timer whose events go to owner; stopped by stop_timers
    // and deleted with the window.
    wxTimer* add_timer(wxEvtHandler* owner);
    void stop_timers();

    // --- Status line -----------------------------------------------------------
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

    // --- Commands ----------------------------------------------------------------
    void on_mac_open_url(const std::string& url);
    // Shows one of the tabs.
    enum class Page { game, events, packs, repositories, local, console };
    void select_page(Page page);

    // A termination signal or a logout: questions are answered with Cancel,
    // jobs cancelled, and the window closes once no question is open.
    void terminate();

    // --- The view ----------------------------------------------------------------
    void changed(Change what) override;
    Answer ask(const std::string& title, const std::string& message, Style style = Style::question) override;
    // Which controls work follows from the model's job state, here alone.
    void apply_state();

    // --- Handlers ----------------------------------------------------------------
    void on_close(wxCloseEvent& e);
    void on_paint(wxPaintEvent& e);
    void on_timer(wxTimerEvent* e = nullptr);
    void on_show_console(wxCommandEvent* e = nullptr);
    void on_quit(wxCommandEvent* e = nullptr);

    // True once the first paint has run its steps.
    bool painted() const { return timer != nullptr; }

private:
    friend class TestAccess;

    std::vector<wxTimer*> timers;
    wxTimer* timer = nullptr;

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
    // The batch beside it: bytes, speed, time left.
    wxStaticText* progress_rate = nullptr;
    wxStaticText* version = nullptr;
    wxMenuBar* menu_bar = nullptr;
    wxMenuItem* menu_files_open = nullptr;  // a shared preset
    wxMenuItem* menu_files_open_data_dir = nullptr;
    wxMenuItem* menu_files_open_config_dir = nullptr;
    wxMenuItem* menu_files_clean = nullptr;
    wxMenuItem* menu_files_repair = nullptr;
    wxMenuItem* menu_files_uninstall = nullptr;
    wxMenuItem* menu_files_quit = nullptr;
    wxMenuItem* menu_events_update = nullptr;
    wxMenuItem* menu_packs_open_pack_dir = nullptr;
    wxMenuItem* menu_packs_update = nullptr;
    wxMenuItem* menu_packs_retry = nullptr;
    wxMenuItem* menu_packs_share = nullptr;
    wxMenuItem* menu_help_docs = nullptr;
    wxMenuItem* menu_help_console = nullptr;
    wxMenuItem* menu_help_uri = nullptr;

    void init_ui();
    void init_menubar();
    void show_status();
    void show_progress_value();
    // The batch's line in the longest form that fits.
    void fit_batch_line(std::vector<std::string> lines);
    void layout_status();

    std::vector<std::string> command_line_;
    std::shared_ptr<Launcher> model_;
    bool game_shown_ = false;         // the window went down for a game run
    wxWeakRef<wxWindow> keep_focus_;  // the last control with the keyboard focus
    void show_change(Change what);
    void restore_focus();
    // The pages, in tab order.
    std::array<PageView*, 6> pages() const;
    JobState shown_jobs_;            // the job state the controls show
    bool terminating_ = false;       // a termination signal asked for the end
    int modal_depth_ = 0;            // questions open now
    wxTimer* rate_timer_ = nullptr;  // ticks the batch's speed while it shows
};

}  // namespace zuno
