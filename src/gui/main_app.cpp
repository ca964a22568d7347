#include "gui/main_app.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "gui/tabs/console_tab.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/widgets.hpp"
#include "integration/links.hpp"

#include <wx/choice.h>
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

constexpr int REFRESH_PERIOD_MS = 900000;
const char* const IDLE_STATUS = "Not doing anything";

FrameMain::MessageHandler& message_handler() {
    static FrameMain::MessageHandler handler;
    return handler;
}

FrameMain::UrlHandler& url_handler() {
    static FrameMain::UrlHandler handler;
    return handler;
}

wxString wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

}  // namespace

FrameMain::FrameMain(std::vector<std::string> command_line)
    : wxFrame(nullptr, wxID_ANY, wx(std::string(APP_TITLE))),
      status_messages{IDLE_STATUS},
      launch_status("Launching game..."),
      command_line_(std::move(command_line)) {
    init_ui();
}

FrameMain::~FrameMain() {
    // Nothing may reach this window or its tabs from a worker any more.
    post_gate->close();
    if (ipc_listener_) ipc_listener_->stop();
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
    if (std::filesystem::is_regular_file(icon, code)) SetIcon(wxIcon(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG));

    SetMinSize(wxSize(720, 480));
    SetSize(wxSize(960, 640));
    Centre();

    Bind(wxEVT_CLOSE_WINDOW, &FrameMain::on_close, this);
    Bind(wxEVT_PAINT, &FrameMain::on_paint, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { on_timer(&e); });
    Bind(EVT_DOWNLOAD_PROGRESS, &FrameMain::on_download_progress, this);
    Bind(EVT_UPDATE_APP, &FrameMain::on_update_app_done, this);
    Bind(EVT_LAUNCH_GAME, &FrameMain::on_launch_game_done, this);
    Bind(EVT_SHOW_MESSAGE, &FrameMain::on_show_message, this);
    Bind(EVT_COLLECT_TASKS, &FrameMain::on_collect_tasks_done, this);
    Bind(EVT_IPC_ARGS, &FrameMain::on_ipc_args, this);

    tab_bar = new TabBar(this);
    game_tab = new GameTab(tab_bar);
    events_tab = new EventsTab(tab_bar);
    packs_tab = new PacksTab(tab_bar);
    repository_tab = new RepositoryTab(tab_bar);
    local_tab = new LocalTab(tab_bar);
    console_tab = new ConsoleTab(tab_bar);
    tab_bar->AddPage(game_tab, "Game");
    tab_bar->AddPage(events_tab, "Events");
    tab_bar->AddPage(packs_tab, "Packs");
    tab_bar->AddPage(repository_tab, "Repositories");
    tab_bar->AddPage(local_tab, "Local");
    tab_bar->AddPage(console_tab, "Console");
    console_tab->Hide();

    status_messages = {IDLE_STATUS};
    launch_status = "Launching game...";
    update_status.clear();

    status_box = new wxBoxSizer(wxHORIZONTAL);
    status = new wxStaticText(this, wxID_ANY, IDLE_STATUS);
    status_box->Add(status, 0, wxEXPAND | wxALL, 2);
    status_box->AddSpacer(10);
    progress_box = new wxBoxSizer(wxHORIZONTAL);
    progress_text = new wxStaticText(this, wxID_ANY, "");
    progress_bar = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(200, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    progress_percent = new wxStaticText(this, wxID_ANY, "");
    progress_box->Add(progress_text, 0, wxEXPAND | wxALL, 2);
    progress_box->Add(progress_bar, 0, wxEXPAND | wxALL, 5);
    progress_box->Add(progress_percent, 0, wxEXPAND | wxALL, 2);
    status_box->Add(progress_box, 1, wxEXPAND);
    status_box->AddSpacer(10);
    status_box->AddStretchSpacer();
    version = new wxStaticText(this, wxID_ANY, wx("v" + std::string(APP_VERSION)));
    status_box->Add(version, 0, wxEXPAND | wxALL, 2);
    status_box->Show(progress_box, false);

    box = new wxBoxSizer(wxVERTICAL);
    box->Add(tab_bar, 1, wxEXPAND);
    box->Add(status_box, 0, wxEXPAND);
    SetSizer(box);

    init_menubar();
}

void FrameMain::init_menubar() {
    menu_bar = new wxMenuBar();

    auto* files = new wxMenu();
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

    auto* help = new wxMenu();
    menu_help_docs = help->Append(wxID_ANY, "Open Documentation", "Open the documentation website");
    help->AppendSeparator();
    menu_help_console = help->AppendCheckItem(wxID_ANY, "Show Console", "Show console messages");
    menu_help_uri = help->Append(wxID_ANY, "Register URI", "Let the launcher handle qoxa:// links");

    menu_bar->Append(files, "&File");
    menu_bar->Append(events, "&Events");
    menu_bar->Append(packs, "&Packs");
    menu_bar->Append(help, "&Help");

    auto on = [this](wxMenuItem* item, auto handler) { Bind(wxEVT_MENU, handler, item->GetId()); };
    on(menu_files_open_data_dir, [](wxCommandEvent&) { open_folder(get_data_dir()); });
    on(menu_files_open_config_dir, [](wxCommandEvent&) { open_folder(CONFIG_DIR()); });
    on(menu_files_clean, [this](wxCommandEvent& e) { packs_tab->on_cleanup_game(&e); });
    on(menu_files_repair, [this](wxCommandEvent& e) {
        if (show_message("Repair Game", "This will reinstall all packages.\nContinue?") == wxID_YES)
            packs_tab->on_update_game(&e, true);
    });
    on(menu_files_uninstall, [this](wxCommandEvent& e) {
        if (show_message("Uninstall Game", "This will remove all packages.\nContinue?") == wxID_YES)
            packs_tab->on_update_game(&e, false, true);
    });
    on(menu_files_quit, [this](wxCommandEvent& e) { on_quit(&e); });
    on(menu_events_update, [this](wxCommandEvent& e) { events_tab->on_update_event_info(&e); });
    on(menu_packs_open_pack_dir, [this](wxCommandEvent&) { packs_tab->open_pack_dir(); });
    on(menu_packs_update, [this](wxCommandEvent& e) { packs_tab->on_update_pack_info(&e); });
    on(menu_help_docs, [this](wxCommandEvent&) { open_url(std::string(DOCS_URL)); });
    on(menu_help_console, [this](wxCommandEvent& e) { on_show_console(&e); });
    on(menu_help_uri, [](wxCommandEvent&) { register_uri(); });

    menu_help_console->Check(CONFIG.get_bool("show-console"));
    on_show_console();
    SetMenuBar(menu_bar);
    if (PLATFORM == "macos") menu_help_uri->Enable(false);
}

// --- Worker slot and timers ---------------------------------------------------

std::shared_ptr<Worker> FrameMain::get_worker() {
    std::lock_guard guard(lock);
    return worker_;
}

void FrameMain::set_worker(std::shared_ptr<Worker> worker) {
    std::lock_guard guard(lock);
    worker_ = std::move(worker);
}

std::vector<std::shared_ptr<Worker>> FrameMain::get_all_workers() {
    return {get_worker(), update_worker};
}

wxTimer* FrameMain::add_timer(wxEvtHandler* owner) {
    auto* made = new wxTimer(owner, wxID_ANY);
    timers.push_back(made);
    return made;
}

void FrameMain::stop_timers() {
    for (wxTimer* t : timers) t->Stop();
}

// --- Status line -------------------------------------------------------------

void FrameMain::show_status() {
    status->SetLabel(wx(status_messages.back()));
    layout_status();
}

void FrameMain::layout_status() {
    status_box->Layout();
    Layout();
}

void FrameMain::set_status(const std::string& text) {
    status_messages.push_back(text);
    show_status();
}

void FrameMain::clear_status(const std::string& text) {
    // The first entry is never removed, so the line always shows a text.
    auto it = std::find(status_messages.begin() + 1, status_messages.end(), text);
    if (it != status_messages.end()) status_messages.erase(it);
    show_status();
}

void FrameMain::set_progress(const std::string& label, int percent) {
    percent = std::clamp(percent, 0, 100);
    progress_text->SetLabel(wx(label));
    progress_percent->SetLabel(wx(std::to_string(percent) + "%"));
    progress_bar->SetValue(percent);
    layout_status();
}

void FrameMain::show_progress() {
    status_box->Show(progress_box, true);
    layout_status();
}

void FrameMain::hide_progress() {
    status_box->Show(progress_box, false);
    layout_status();
}

void FrameMain::set_message_handler(MessageHandler handler) {
    message_handler() = std::move(handler);
}

int FrameMain::show_message(const std::string& title, const std::string& message, long style) {
    if (message_handler()) return message_handler()(title, message, style);
    // The toolkit-independent dialog: its modal loop can be ended from the
    // outside (a termination signal answers an open question with Cancel).
    wxGenericMessageDialog dialog(this, wx(message), wx(title), style);
    return dialog.ShowModal();
}

void FrameMain::set_url_handler(UrlHandler handler) {
    url_handler() = std::move(handler);
}

void FrameMain::open_url(const std::string& url) {
    if (url_handler()) {
        url_handler()(url);
        return;
    }
    wxLaunchDefaultBrowser(wx(url));
}

// --- Operations ----------------------------------------------------------------

void FrameMain::launch_game(std::shared_ptr<const Recipe> recipe, const std::vector<std::string>& args) {
    if (!recipe) recipe = recipes.get("default");
    if (!recipe) {
        print_log("Could not launch game.\n  no preset named 'default'");
        return;
    }
    if (packs_tab->IsThisEnabled() && !recipe->check()) {
        const int answer = show_message("Update Game", "Packages need to be installed.\nInstall them now?");
        if (answer == wxID_YES) packs_tab->on_update_game(nullptr, false, false, {*recipe});
        if (answer == wxID_YES || answer == wxID_CANCEL) return;
    }
    // A held lobby link rides along only when the caller brings no arguments.
    const std::vector<std::string> extra = args.empty() && !lobby.empty() ? std::vector<std::string>{lobby} : args;
    Disable();
    Iconize(true);
    set_status(launch_status);
    start_worker<LaunchGameThread>(this, *recipe, extra);
}

void FrameMain::handle_arguments(const std::vector<std::string>& args) {
    print_log("ZUNO Launcher was run with arguments: " + quoted_list(args));
    for (const std::string& arg : args) {
        if (arg.rfind(APP_URI, 0) == 0) {
            const UriRequest request = parse_uri(arg);
            if (request.type == "download") {
                print_log("Adding download to queue: " + request.filename + " => " + request.url);
                url_queue.put({request.filename, request.url});
            } else if (request.type == "join") {
                launch_game(nullptr, {"-lobby", request.ip});
            }
        } else if (arg.rfind("discord", 0) == 0) {
            lobby = arg;
            game_tab->refresh_launch();
        }
    }
}

void FrameMain::refresh_packs(bool fetch, bool local) {
    packs_tab->on_update_pack_info(nullptr, fetch, local);
}

void FrameMain::init_packs() {
    refresh_packs(false);
}

void FrameMain::refresh_events() {
    events_tab->on_update_event_info(nullptr);
}

void FrameMain::check_updates() {
    if (update_worker) return;
    update_status.clear();
    update_worker = start_worker<UpdateAppThread>(this);
}

void FrameMain::on_mac_open_url(const std::string& url) {
    handle_arguments({url});
    Iconize(false);
    Raise();
}

void FrameMain::start_ipc_listener(const std::string& instance_name) {
    ipc_listener_ = start_worker<IpcListenerThread>(instance_name, this);
}

// --- Enable and disable groups ---------------------------------------------------

void FrameMain::disable_controls() {
    menu_files_clean->Enable(false);
    menu_files_repair->Enable(false);
    menu_files_uninstall->Enable(false);
}

void FrameMain::enable_controls() {
    const bool installed = game_installed();
    menu_files_clean->Enable(true);
    menu_files_repair->Enable(installed);
    menu_files_uninstall->Enable(installed);
}

void FrameMain::disable_game() {
    game_tab->Disable();
    events_tab->event_list->Disable();
    events_tab->hide_controls();
}

void FrameMain::enable_game() {
    game_tab->Enable();
    events_tab->event_list->Enable();
    events_tab->show_controls();
}

void FrameMain::disable_packs() {
    if (!game_installed()) game_tab->Disable();
    disable_controls();
    game_tab->choice_preset->Disable();
    menu_packs_update->Enable(false);
    packs_tab->Disable();
    repository_tab->set_state();
    local_tab->Disable();
}

void FrameMain::enable_packs() {
    if (!game_installed()) game_tab->Enable();
    enable_controls();
    game_tab->choice_preset->Enable();
    menu_packs_update->Enable(true);
    packs_tab->Enable();
    repository_tab->set_state();
    local_tab->Enable();
}

void FrameMain::disable_events() {
    menu_events_update->Enable(false);
    events_tab->Disable();
    repository_tab->set_state();
}

void FrameMain::enable_events() {
    menu_events_update->Enable(true);
    events_tab->Enable();
    repository_tab->set_state();
}

// --- Handlers ---------------------------------------------------------------------

void FrameMain::on_paint(wxPaintEvent& e) {
    if (!timer) {
        init_packs();
        handle_arguments(command_line_);
        timer = add_timer(this);
        timer->Start(REFRESH_PERIOD_MS);
        on_timer();
    }
    e.Skip();
}

void FrameMain::on_timer(wxTimerEvent*) {
    refresh_packs();
    refresh_events();
    check_updates();
}

void FrameMain::on_download_progress(ThreadEvent& e) {
    if (const auto* value = e.get<Progress>()) {
        set_progress(value->first, value->second);
        show_progress();
    } else {
        hide_progress();
    }
}

void FrameMain::on_update_app_done(ThreadEvent& e) {
    if (!update_status.empty()) clear_status(update_status);
    const auto* text = e.get<std::string>();
    update_status = text ? *text : std::string();
    if (!update_status.empty()) set_status(update_status);
}

void FrameMain::on_launch_game_done(ThreadEvent& e) {
    clear_status(launch_status);
    Iconize(false);
    Enable();
    const auto* result = e.get<GameResult>();
    if (!result || result->second == 0) return;
    const std::string& output = result->first;
    show_message("ZUNO Error", output.empty() ? "The game did not launch correctly!" : output,
                 wxOK | wxICON_WARNING | wxCENTRE);
}

void FrameMain::on_show_message(ThreadEvent& e) {
    if (const auto* question = e.get<std::shared_ptr<Question>>(); question && *question) {
        if (show_message((*question)->title, (*question)->message) == wxID_YES) (*question)->response = true;
    }
    // Released whatever the answer, so the worker never waits past it.
    message_event.set();
}

void FrameMain::on_collect_tasks_done(ThreadEvent&) {
    set_worker(nullptr);
    update_worker.reset();
    on_quit();
}

void FrameMain::on_ipc_args(ThreadEvent& e) {
    const auto* args = e.get<std::vector<std::string>>();
    handle_arguments(args ? *args : std::vector<std::string>{});
    Iconize(false);
    Raise();
}

void FrameMain::on_show_console(wxCommandEvent*) {
    const bool show = menu_help_console->IsChecked();
    CONFIG.set("show-console", show);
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
    Close();
}

void FrameMain::on_close(wxCloseEvent& e) {
    if (e.CanVeto() && get_worker()) {
        const int answer =
            show_message("Warning", "Packages are being installed!\nDo you really want to cancel all pending tasks?");
        if (answer != wxID_YES) {
            e.Veto();
            return;
        }
    }
    close_event.set();
    stop_timers();
    std::vector<std::shared_ptr<Worker>> workers = get_all_workers();
    const bool any = std::any_of(workers.begin(), workers.end(), [](const auto& w) { return w != nullptr; });
    if (any && e.CanVeto()) {
        Disable();
        set_status("Cancelling all tasks...");
        start_worker<CollectTasksThread>(this, std::move(workers));
        e.Veto();
        return;
    }
    if (ipc_listener_) ipc_listener_->stop();
    Destroy();
}

}  // namespace zuno
