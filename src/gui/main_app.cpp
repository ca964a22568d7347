/*
 * Implements the launcher's main window as a view of the launcher model. Construction builds the
 * notebook of six pages, a status line with a progress group, and the menus, then registers with
 * the model and applies its state. Each change notice first updates the window's own controls and
 * then goes to every page, with the keyboard focus restored afterwards. The first paint starts the
 * periodic timer and the model. Questions run through show_message, which counts open dialogs so
 * that a termination closes the window only once none is left, and closing follows the step the
 * model's request_close returns.
 */
#include "gui/main_app.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/desktop_glue.hpp"
#include "gui/share_dialog.hpp"
#include "gui/tabs/console_tab.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/widgets.hpp"

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/generic/msgdlgg.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <algorithm>

namespace zuno {

namespace {

// Shown until the model's first status replaces it.
const char* const IDLE_STATUS = "Not doing anything";

// A function-local static, so one handler serves every window and the static setter can reach it;
// while it is empty, real dialogs are shown.
FrameMain::MessageHandler& message_handler() {
    static FrameMain::MessageHandler handler;
    return handler;
}

// Shared in the same way as the message handler; while it is empty, addresses go to the default
// browser.
FrameMain::UrlHandler& url_handler() {
    static FrameMain::UrlHandler handler;
    return handler;
}

// A label of the status line takes the width of its text. The toolkit's own
// measure of a label can still be that of its previous text, and a label
// narrower than its text wraps it, showing only its first words.
void set_line_label(wxStaticText* label, const wxString& text) {
    // Setting an unchanged label is skipped.
    if (label->GetLabel() != text) label->SetLabel(text);
    // For example, text measuring 118 pixels gives a minimum width of 120, and an empty text gives
    // 0, so an empty label takes no room on the line.
    const int width = text.empty() ? 0 : label->GetTextExtent(text).x + 2;
    if (label->GetMinSize().x != width) label->SetMinSize(wxSize(width, -1));
}

}  // namespace

// For a 1366 x 728 work area: room is 1326 x 688, so first is 960 x 640 and least is 720 x 480.
// For 800 x 600: room is 760 x 560, so first is 760 x 560. For 640 x 400: least is 640 x 400 and
// room is 600 x 360, so first is 640 x 400, the whole area.
std::pair<wxSize, wxSize> first_window_size(const wxRect& work_area) {
    constexpr int MARGIN = 40;
    const wxSize design(960, 640);
    // The least a page needs, or the whole screen when it is smaller still.
    const wxSize least(std::min(720, work_area.width), std::min(480, work_area.height));
    // Room can be smaller than least, or even negative; the max with least below covers both
    // cases.
    const wxSize room(work_area.width - MARGIN, work_area.height - MARGIN);
    const wxSize first(std::max(least.x, std::min(design.x, room.x)), std::max(least.y, std::min(design.y, room.y)));
    return {first, least};
}

// Made on the first call; every later call returns the same queue.
std::shared_ptr<AppQueue> FrameMain::app_queue() {
    static const auto queue = std::make_shared<AppQueue>();
    return queue;
}

// The widgets exist before the model can send a notice, and apply_state then sets which controls
// work from the model's current state.
FrameMain::FrameMain(std::vector<std::string> command_line, std::shared_ptr<Launcher> model)
    : wxFrame(nullptr, wxID_ANY, wx(std::string(APP_TITLE))),
      command_line_(std::move(command_line)),
      model_(model ? std::move(model) : Launcher::create(app_queue())) {
    init_ui();
    model_->add_view(this);
    apply_state();
}

FrameMain::~FrameMain() {
    // The model goes on without a view; nothing reaches this window any more.
    model_->remove_view(this);
    // The window owns every timer made by add_timer; each is stopped, then deleted.
    for (wxTimer* t : timers) {
        t->Stop();
        delete t;
    }
    timers.clear();
}

void FrameMain::init_ui() {
    // Found from the executable's location, whatever the current folder.
    std::error_code code;
    const std::string icon = (get_resource_path() / "icons" / "icon.png").string();
    // The error_code overload reports a failed check through code instead of throwing; a missing
    // file leaves the window without an icon.
    if (std::filesystem::is_regular_file(icon, code)) SetIcon(wxIcon(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG));

    // A small screen gets a window it can show whole.
    const int display = wxDisplay::GetFromWindow(this);
    // wxDisplay::GetFromWindow returns wxNOT_FOUND when the window lies on no display, and then
    // the first display is used.
    const auto [first, least] =
        first_window_size(wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea());
    SetMinSize(least);
    SetSize(first);
    Centre();

    Bind(wxEVT_CLOSE_WINDOW, &FrameMain::on_close, this);
    // The window has no status bar of the toolkit's: the highlighted menu
    // item's help shows on the status line, until the menu closes.
    Bind(wxEVT_MENU_HIGHLIGHT, [this](wxMenuEvent& e) {
        // menu_bar stays null until init_menubar runs. An item without help text shows the model's
        // status again.
        const wxMenuItem* item = menu_bar ? menu_bar->FindItem(e.GetMenuId()) : nullptr;
        if (item && !item->GetHelp().empty()) {
            set_line_label(status, item->GetHelp());
            layout_status();
        } else {
            show_status();
        }
    });
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
        show_status();
        // Skipped so that the event still reaches its default handling.
        e.Skip();
    });
    Bind(wxEVT_PAINT, &FrameMain::on_paint, this);
    // Only timers owned by the frame report here; the rate timer belongs to progress_rate and has
    // its own binding.
    Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { on_timer(&e); });

    // Each page gets the frame and the model. The pages are added in the order used by pages() and
    // select_page.
    tab_bar = new TabBar(this);
    game_tab = new GameTab(tab_bar, *this, *model_);
    events_tab = new EventsTab(tab_bar, *this, *model_);
    packs_tab = new PacksTab(tab_bar, *this, *model_);
    repository_tab = new RepositoryTab(tab_bar, *this, *model_);
    local_tab = new LocalTab(tab_bar, *this, *model_);
    console_tab = new ConsoleTab(tab_bar, *this, *model_);
    tab_bar->AddPage(game_tab, "Game");
    tab_bar->AddPage(events_tab, "Events");
    tab_bar->AddPage(packs_tab, "Packs");
    tab_bar->AddPage(repository_tab, "Repositories");
    tab_bar->AddPage(local_tab, "Local");
    tab_bar->AddPage(console_tab, "Console");
    // Hidden at first; on_show_console, called from init_menubar, then applies the saved choice.
    console_tab->Hide();

    // Status line, left to right: status text, the progress group (text, gauge, percent, rate), a
    // stretch, and the version at the right edge.
    status_box = new wxBoxSizer(wxHORIZONTAL);
    status = new wxStaticText(this, wxID_ANY, IDLE_STATUS);
    status_box->Add(status, 0, wxEXPAND | wxALL, 2);
    status_box->AddSpacer(10);
    progress_box = new wxBoxSizer(wxHORIZONTAL);
    progress_text = new wxStaticText(this, wxID_ANY, "");
    progress_bar = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(200, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    name_for_readers(progress_bar, "Progress");
    progress_percent = new wxStaticText(this, wxID_ANY, "");
    progress_rate = new wxStaticText(this, wxID_ANY, "");
    progress_box->Add(progress_text, 0, wxEXPAND | wxALL, 2);
    progress_box->Add(progress_bar, 0, wxEXPAND | wxALL, 5);
    progress_box->Add(progress_percent, 0, wxEXPAND | wxALL, 2);
    progress_box->AddSpacer(8);
    progress_box->Add(progress_rate, 0, wxEXPAND | wxALL, 2);
    status_box->Add(progress_box, 1, wxEXPAND);
    status_box->AddSpacer(10);
    status_box->AddStretchSpacer();
    version = new wxStaticText(this, wxID_ANY, wx("v" + std::string(APP_VERSION)));
    status_box->Add(version, 0, wxEXPAND | wxALL, 2);
    // The progress group stays hidden until the model reports progress.
    status_box->Show(progress_box, false);
    // While a batch shows, its speed and time left follow the clock, also
    // when no byte comes.
    rate_timer_ = add_timer(progress_rate);
    // Each tick asks the model to recompute the batch's speed and time left.
    progress_rate->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { model_->tick_progress(); });

    box = new wxBoxSizer(wxVERTICAL);
    box->Add(tab_bar, 1, wxEXPAND);
    box->Add(status_box, 0, wxEXPAND);
    SetSizer(box);

    // Runs last: it calls on_show_console, which needs tab_bar and console_tab already made.
    init_menubar();
    // The Local page takes archives; the others, shared presets.
    for (wxWindow* page : std::initializer_list<wxWindow*>{game_tab, events_tab, packs_tab, repository_tab})
        accept_share_drops(page, *model_);
}

// The third argument of each Append is the help text that the highlight handler puts on the status
// line.
void FrameMain::init_menubar() {
    menu_bar = new wxMenuBar();

    auto* files = new wxMenu();
    menu_files_open = files->Append(wxID_OPEN, wx("Open…"), "Open a shared preset file");
    files->AppendSeparator();
    menu_files_open_data_dir =
        files->Append(wxID_ANY, "Open Data Folder", "Open data folder containing game files and downloads");
    menu_files_open_config_dir =
        files->Append(wxID_ANY, "Open Config Folder", "Open configuration folder containing settings files");
    files->AppendSeparator();
    menu_files_clean = files->Append(wxID_ANY, "Clean", "Clean up game files");
    menu_files_repair = files->Append(wxID_ANY, "Repair", "Repair game files");
    menu_files_uninstall = files->Append(wxID_ANY, "Uninstall", "Uninstall game files");
    files->AppendSeparator();
    menu_files_quit = files->Append(wxID_EXIT, "Quit", "Quit application");

    auto* events = new wxMenu();
    menu_events_update = events->Append(wxID_ANY, "Update Event Info", "Update online events info");

    auto* packs = new wxMenu();
    menu_packs_open_pack_dir =
        packs->Append(wxID_ANY, "Open Pack Folder", "Open pack folder containing installed content");
    packs->AppendSeparator();
    menu_packs_update = packs->Append(wxID_ANY, "Update Pack Info", "Update game packages info");
    menu_packs_retry =
        packs->Append(wxID_ANY, "Retry Failed", "Install again the packages that could not be installed");
    packs->AppendSeparator();
    menu_packs_share = packs->Append(wxID_ANY, wx("Share Preset…"), "Share the selected preset as a file or a link");

    auto* help = new wxMenu();
    menu_help_docs = help->Append(wxID_ANY, "Open Documentation", "Open the documentation website");
    help->AppendSeparator();
    menu_help_console = help->AppendCheckItem(wxID_ANY, "Show Console", "Show console messages");
    menu_help_uri = help->Append(wxID_ANY, "Register URI", "Let the launcher handle qoxa:// links");

    menu_bar->Append(files, "&File");
    menu_bar->Append(events, "&Events");
    menu_bar->Append(packs, "&Packs");
    menu_bar->Append(help, "&Help");

    // Binds handler on the frame to the item's identifier.
    auto on = [this](wxMenuItem* item, auto handler) { Bind(wxEVT_MENU, handler, item->GetId()); };
    on(menu_files_open_data_dir, [](wxCommandEvent&) { open_folder(get_data_dir()); });
    on(menu_files_open_config_dir, [](wxCommandEvent&) { open_folder(CONFIG_DIR()); });
    // The menu's event is passed on to the Packs page's own clean-up handler.
    on(menu_files_clean, [this](wxCommandEvent& e) { packs_tab->on_cleanup_game(&e); });
    on(menu_files_repair, [this](wxCommandEvent&) {
        if (ask("Repair Game", "This will reinstall all packages.\nContinue?") == Answer::yes)
            model_->update_game(true);
    });
    on(menu_files_uninstall, [this](wxCommandEvent&) {
        if (ask("Uninstall Game", "This will remove all packages.\nContinue?") == Answer::yes)
            model_->update_game(false, true);
    });
    on(menu_files_quit, [this](wxCommandEvent& e) { on_quit(&e); });
    on(menu_events_update, [this](wxCommandEvent&) { model_->refresh_events(); });
    on(menu_packs_open_pack_dir, [this](wxCommandEvent&) { packs_tab->open_pack_dir(); });
    on(menu_packs_update, [this](wxCommandEvent&) { model_->refresh_packs(); });
    on(menu_packs_retry, [this](wxCommandEvent&) { model_->retry_failed(); });
    on(menu_files_open, [this](wxCommandEvent&) { on_open_share(*this); });
    on(menu_packs_share, [this](wxCommandEvent&) { share_preset(*this); });
    on(menu_help_docs, [this](wxCommandEvent&) { open_url(std::string(DOCS_URL)); });
    on(menu_help_console, [this](wxCommandEvent& e) { on_show_console(&e); });
    on(menu_help_uri, [this](wxCommandEvent&) { model_->register_links(); });

    // The check mark takes the model's saved setting before on_show_console reads it.
    menu_help_console->Check(model_->console_shown());
    on_show_console();
    SetMenuBar(menu_bar);
    // On macOS the item stays disabled.
    if (PLATFORM == "macos") menu_help_uri->Enable(false);
}

// --- Timers --------------------------------------------------------------------

wxTimer* FrameMain::add_timer(wxEvtHandler* owner) {
    // The owner receives the timer's events; the pointer is kept so stop_timers and the destructor
    // can reach it.
    auto* made = new wxTimer(owner, wxID_ANY);
    timers.push_back(made);
    return made;
}

void FrameMain::stop_timers() {
    // Stops without deleting, so each timer stays valid until the window is destroyed.
    for (wxTimer* t : timers) t->Stop();
}

// --- Status line -------------------------------------------------------------

void FrameMain::show_status() {
    // Shows the last entry of the model's status list.
    set_line_label(status, wx(display_text(model_->statuses().back())));
    layout_status();
}

void FrameMain::layout_status() {
    // The inner sizer first and then the frame, so that new minimum widths of the labels take
    // effect.
    status_box->Layout();
    Layout();
}

void FrameMain::show_progress_value() {
    // When the model has no progress, the whole group is hidden.
    if (const auto& value = model_->progress()) {
        set_progress(display_text(value->item), value->percent);
        show_progress();
        fit_batch_line(batch_lines(*value));
    } else {
        hide_progress();
    }
}

void FrameMain::fit_batch_line(std::vector<std::string> lines) {
    // The longest form the status line has room for whole; nothing when not
    // even the shortest fits.
    lines.emplace_back();
    // Assuming lines run from longest to shortest: with {"12 MB of 40 MB, 2 MB/s, 14 s left", "2
    // MB/s, 14 s left"}, if the first gets less width than it needs, the second is tried; if that
    // does not fit either, the appended empty line clears the label.
    for (const std::string& line : lines) {
        const wxString text = wx(line);
        // Layout runs only when the text actually changes.
        if (progress_rate->GetLabel() != text) {
            set_line_label(progress_rate, text);
            layout_status();
        }
        // The line fits when the width the layout gave the label reaches its minimum width, which
        // is the width of its text.
        if (line.empty() || progress_rate->GetSize().GetWidth() >= progress_rate->GetMinSize().GetWidth()) return;
    }
}

void FrameMain::set_progress(const std::string& label, int percent) {
    // For example, 130 shows as 100% and -5 shows as 0%.
    percent = std::clamp(percent, 0, 100);
    set_line_label(progress_text, wx(label));
    set_line_label(progress_percent, wx(std::to_string(percent) + "%"));
    progress_bar->SetValue(percent);
    // A reader says the gauge's value as the line shows it.
    name_for_readers(progress_bar, "Progress " + std::to_string(percent) + "%", label);
    layout_status();
}

void FrameMain::show_progress() {
    status_box->Show(progress_box, true);
    // Started once per showing, and never while the model is closing, because stop_timers has
    // already run then.
    if (!rate_timer_->IsRunning() && !model_->jobs().closing) rate_timer_->Start(1000);
    layout_status();
}

void FrameMain::hide_progress() {
    status_box->Show(progress_box, false);
    // The per-second tick ends with the group.
    rate_timer_->Stop();
    layout_status();
}

void FrameMain::set_message_handler(MessageHandler handler) {
    message_handler() = std::move(handler);
}

int FrameMain::show_message(const std::string& title, const std::string& message, long style) {
    // The launcher is ending: nothing more is asked.
    if (terminating_) return wxID_CANCEL;
    int answer = wxID_CANCEL;
    // Counts open questions, including nested ones, so terminate knows whether a dialog must be
    // ended first.
    ++modal_depth_;
    if (message_handler()) {
        answer = message_handler()(title, message, style);
    } else {
        // The toolkit-independent dialog: its modal loop can be ended from
        // the outside (a termination signal answers it with Cancel).
        wxGenericMessageDialog dialog(this, wx(message), wx(title), style);
        answer = dialog.ShowModal();
    }
    --modal_depth_;
    // A termination that came while the question was open closes the window
    // only now that the dialog is gone.
    if (terminating_ && modal_depth_ == 0) CallAfter([this] { Close(); });
    return answer;
}

void FrameMain::set_url_handler(UrlHandler handler) {
    url_handler() = std::move(handler);
}

void FrameMain::open_url(const std::string& url) {
    if (url_handler()) {
        url_handler()(url);
        return;
    }
    // Used only when no URL handler is set.
    wxLaunchDefaultBrowser(wx(url));
}

// --- Commands ------------------------------------------------------------------

void FrameMain::on_mac_open_url(const std::string& url) {
    // The address is handled like a command-line argument; the window is then restored and raised.
    model_->handle_arguments({url});
    Iconize(false);
    Raise();
}

void FrameMain::select_page(Page which) {
    // Indexed by the enum value, so this array must follow the order of Page. On Windows a removed
    // console page is not found, and nothing changes.
    wxWindow* const pages[] = {game_tab, events_tab, packs_tab, repository_tab, local_tab, console_tab};
    const int index = tab_bar->FindPage(pages[static_cast<int>(which)]);
    if (index != wxNOT_FOUND) tab_bar->SetSelection(static_cast<size_t>(index));
}

void FrameMain::terminate() {
    // Later calls are ignored.
    if (terminating_) return;
    terminating_ = true;
    if (modal_depth_ > 0) {
        // show_message closes the window once its dialog has returned.
        for (wxWindow* window : wxTopLevelWindows) {
            // Ends every open modal dialog with Cancel; each show_message then returns, and the
            // last one to finish schedules the Close.
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }
        return;
    }
    // With no question open the window closes now, and on_close passes terminating_ on to the
    // model.
    Close();
}

// --- The view ----------------------------------------------------------------------

void FrameMain::apply_state() {
    // One snapshot feeds the pages and the menu items; Uninstall follows the same flag as Repair.
    const ViewState view = model_->view_state();
    for (PageView* page : pages()) page->apply(view);
    menu_files_clean->Enable(view.clean);
    menu_files_repair->Enable(view.repair);
    menu_files_uninstall->Enable(view.repair);
    menu_events_update->Enable(view.events_page);
    menu_packs_update->Enable(view.packs_page);
    menu_packs_retry->Enable(model_->can_retry_failed());
}

void FrameMain::changed(Change what) {
    // Remembers the focused control before the change can disable or hide it.
    if (wxWindow* focus = FindFocus()) keep_focus_ = focus;
    show_change(what);
    restore_focus();
}

void FrameMain::restore_focus() {
    // A control that a change disables or hides loses the keyboard focus,
    // and GTK gives it to nothing: it goes back to the control once that
    // works again, else to the nearest part of its page that does.
    if (FindFocus() || !keep_focus_) return;
    wxWindow* target = keep_focus_;
    // For example, a disabled button inside a shown panel hands the focus to the panel. The walk
    // stops at tab_bar, so the notebook itself never takes the focus.
    while (target && target != tab_bar && !(target->IsEnabled() && target->IsShownOnScreen()))
        target = target->GetParent();
    if (target && target != tab_bar) target->SetFocus();
}

void FrameMain::show_change(Change what) {
    switch (what) {
        case Change::busy: {
            const JobState& jobs = model_->jobs();
            apply_state();
            // The window goes down while the game runs and comes back after.
            if (jobs.game != game_shown_) {
                game_shown_ = jobs.game;
                Iconize(jobs.game);
            }
            // A finished first install shows the launch page.
            if (shown_jobs_.package == PackageJob::install && jobs.package == PackageJob::none) select_page(Page::game);
            shown_jobs_ = jobs;
            // Once closing, no timer fires any more and the window takes no input.
            if (jobs.closing) {
                stop_timers();
                Disable();
            }
            // Deferred, so the window is not closed from inside the notice.
            if (model_->closed()) CallAfter([this] { Close(); });
            break;
        }
        case Change::status:
            show_status();
            break;
        case Change::progress:
            show_progress_value();
            break;
        case Change::packs:
            menu_packs_retry->Enable(model_->can_retry_failed());
            break;
        case Change::raise:
            // Takes the model's start-up id, which may be empty; then the window is simply
            // restored and raised.
            present_for_startup(this, model_->take_startup_id());
            break;
        case Change::downloads:
            select_page(Page::local);
            break;
        case Change::share:
            // After the event that brought it, so a drop or a link ends first.
            CallAfter([this] {
                while (const auto share = model_->take_opened_share()) open_share_dialog(*this, *share);
            });
            break;
        default:
            break;
    }
    // The pages see every change after the window's own handling.
    for (PageView* page : pages()) page->changed(what);
}

std::array<PageView*, 6> FrameMain::pages() const {
    return {game_tab, events_tab, packs_tab, repository_tab, local_tab, console_tab};
}

LauncherView::Answer FrameMain::ask(const std::string& title, const std::string& message, Style style) {
    // A question gets Yes and No with a warning icon; a warning gets OK with a warning icon;
    // anything else gets OK with an error icon.
    const long flags = style == Style::question  ? DEFAULT_MESSAGE_STYLE
                       : style == Style::warning ? wxOK | wxICON_WARNING | wxCENTRE
                                                 : wxOK | wxICON_ERROR | wxCENTRE;
    // Names of archives, folders and packages and the game's output come
    // from outside.
    const int answer = show_message(title, display_lines(message), flags);
    // OK counts as yes. Anything else, such as the Cancel given by terminate or by a test handler,
    // is cancel.
    if (answer == wxID_YES || answer == wxID_OK) return Answer::yes;
    if (answer == wxID_NO) return Answer::no;
    return Answer::cancel;
}

// --- Handlers ---------------------------------------------------------------------

void FrameMain::on_paint(wxPaintEvent& e) {
    // timer is null only until the first paint, so these steps run once, and painted() reports it.
    if (!timer) {
        timer = add_timer(this);
        // The count of the model's refresh period is taken as the timer's interval in
        // milliseconds.
        timer->Start(static_cast<int>(model_->refresh_period().count()));
        // The catalog from the caches, then the command line, then the first
        // refreshes.
        model_->start(command_line_);
    }
    // Skipped so that the default painting still happens.
    e.Skip();
}

void FrameMain::on_timer(wxTimerEvent*) {
    // Every tick of the frame's periodic timer goes to the model.
    model_->timer_tick();
}

void FrameMain::on_show_console(wxCommandEvent*) {
    const bool show = menu_help_console->IsChecked();
    model_->set_console_shown(show);
#ifdef _WIN32
    int index = tab_bar->FindPage(console_tab);
    if (show && index == wxNOT_FOUND) {
        tab_bar->AddPage(console_tab, "Console");
    } else if (!show && index != wxNOT_FOUND) {
        tab_bar->RemovePage(static_cast<size_t>(index));
    }
#else
    console_tab->Show(show);
#endif
}

void FrameMain::on_quit(wxCommandEvent*) {
    // Goes through on_close like any other close.
    Close();
}

void FrameMain::on_close(wxCloseEvent& e) {
    // A close that cannot be vetoed, or one after terminate, is reported to the model, which picks
    // the step.
    switch (model_->request_close(e.CanVeto(), terminating_)) {
        case Launcher::CloseStep::refuse:
            e.Veto();
            return;
        case Launcher::CloseStep::wait:
            // The model's collector waits for the jobs; its notice closes
            // the window again.
            stop_timers();
            e.Veto();
            return;
        case Launcher::CloseStep::close:
            // Timers are stopped before Destroy; the destructor deletes them.
            stop_timers();
            Destroy();
            return;
    }
}

}  // namespace zuno
