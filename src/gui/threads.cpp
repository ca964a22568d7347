#include "gui/threads.hpp"

#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "integration/launch.hpp"
#include "integration/links.hpp"
#include "integration/network.hpp"
#include "update/updates.hpp"

#include <stdexcept>
#include <thread>

namespace zuno {

wxDEFINE_EVENT(EVT_UPDATE_PACK_INFO, ThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_EVENT_INFO, ThreadEvent);
wxDEFINE_EVENT(EVT_LAUNCH_GAME, ThreadEvent);
wxDEFINE_EVENT(EVT_DOWNLOAD_PROGRESS, ThreadEvent);
wxDEFINE_EVENT(EVT_DOWNLOAD_GAME, ThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_GAME, ThreadEvent);
wxDEFINE_EVENT(EVT_CLEANUP_GAME, ThreadEvent);
wxDEFINE_EVENT(EVT_SHOW_MESSAGE, ThreadEvent);
wxDEFINE_EVENT(EVT_INSTALL_LOCAL, ThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_APP, ThreadEvent);
wxDEFINE_EVENT(EVT_COLLECT_TASKS, ThreadEvent);
wxDEFINE_EVENT(EVT_IPC_ARGS, ThreadEvent);

ThreadEvent::ThreadEvent(wxEventType kind, std::any value) : wxCommandEvent(kind, wxID_ANY), value(std::move(value)) {}

bool PostGate::post(wxEvtHandler* target, wxEvent* event) {
    std::lock_guard guard(mutex_);
    if (!open_) {
        delete event;
        return false;
    }
    wxQueueEvent(target, event);
    return true;
}

void PostGate::close() {
    std::lock_guard guard(mutex_);
    open_ = false;
}

bool PostGate::is_open() const {
    std::lock_guard guard(mutex_);
    return open_;
}

std::shared_ptr<PostGate> gate_of(wxWindow* window) {
    for (wxWindow* w = window; w; w = w->GetParent()) {
        if (auto* owner = dynamic_cast<GateOwner*>(w)) return owner->post_gate;
    }
    throw std::logic_error("a worker's window must belong to a window that owns a post gate");
}

// --- Worker ------------------------------------------------------------

Worker::Worker(wxWindow* parent) : parent_(parent), gate_(gate_of(parent)) {}

void Worker::start() {
    if (started_.exchange(true)) return;
    // The thread keeps its worker alive; nobody joins it, so an abandoned
    // worker never holds up the exit, and the collector waits on done_.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

bool Worker::running() const {
    return started_ && !done_.is_set();
}

void Worker::join() const {
    if (started_) done_.wait();
}

void Worker::run() {
    try {
        safe_run();
    } catch (...) {
        print_trace();
    }
    try {
        post_completion();
    } catch (...) {
        print_trace();
    }
    done_.set();
}

void Worker::post(wxEventType kind, std::any value) {
    gate_->post(parent_, new ThreadEvent(kind, std::move(value)));
}

void Worker::post_progress(const std::optional<Progress>& value) {
    if (posted_progress_ && value == last_progress_) return;
    posted_progress_ = true;
    last_progress_ = value;
    post(EVT_DOWNLOAD_PROGRESS, value ? std::any(*value) : std::any());
}

// --- Refreshes -----------------------------------------------------------

void UpdatePackInfoThread::safe_run() {
    repo.update_package_info();
}
void UpdatePackInfoThread::post_completion() {
    post(EVT_UPDATE_PACK_INFO);
}

void UpdateEventInfoThread::safe_run() {
    event_catalog.download_events();
}
void UpdateEventInfoThread::post_completion() {
    post(EVT_UPDATE_EVENT_INFO);
}

// --- Game launch -----------------------------------------------------------

LaunchGameThread::LaunchGameThread(wxWindow* parent, Recipe recipe, std::vector<std::string> args)
    : Worker(parent), recipe_(std::move(recipe)), args_(std::move(args)) {}

void LaunchGameThread::safe_run() {
    recipe_.cook();
    result = zuno::launch_game(recipe_.slug, args_);
}

void LaunchGameThread::post_completion() {
    post(EVT_LAUNCH_GAME, result ? std::any(*result) : std::any());
}

// --- Package workers -------------------------------------------------------

DownloadGameThread::DownloadGameThread(wxWindow* parent, Recipe recipe, bool shortcut)
    : Worker(parent), recipe_(std::move(recipe)), shortcut_(shortcut) {}

void DownloadGameThread::safe_run() {
    if (shortcut_) create_shortcut();
    auto preset =
        std::make_shared<Recipe>(recipe_.packages, "Default", "", "", false, true, recipe_.writable, recipe_.root);
    recipes.set("default", preset);
    preset->save();
    // This worker's own copy: the UI thread may replace or edit the shared
    // entry once the install has ended.
    const Recipe own = *preset;
    own.prepare([this](const std::optional<Progress>& value) {
        post_progress(value);
        return true;
    });
    own.cook();
    CONFIG.set("installed", true);
    register_lobby();
}

void DownloadGameThread::post_completion() {
    post(EVT_DOWNLOAD_GAME);
}

UpdateGameThread::UpdateGameThread(wxWindow* parent, bool clean, bool uninstall, std::vector<Recipe> recipes)
    : Worker(parent), clean_(clean), uninstall_(uninstall), recipes_(std::move(recipes)) {}

void UpdateGameThread::safe_run() {
    if (clean_ || uninstall_) {
        for (const Recipe& recipe : recipes_) recipe.clean();
    }
    if (uninstall_) {
        CONFIG.set("installed", false);
        return;
    }
    for (const Recipe& recipe : recipes_) {
        recipe.prepare([this](const std::optional<Progress>& value) {
            post_progress(value);
            return true;
        });
        recipe.cook();
    }
    register_lobby();
}

void UpdateGameThread::post_completion() {
    post(EVT_UPDATE_GAME);
}

CleanupGameThread::CleanupGameThread(PacksTab* parent, bool packs, bool dloads, bool logs)
    : Worker(parent), tab_(parent), packs_(packs), dloads_(dloads), logs_(logs) {}

void CleanupGameThread::safe_run() {
    if (packs_) tab_->clean_packs();
    if (dloads_) {
        clean_folder(get_data_dir() / "downloads");
        clean_folder(get_data_dir() / "update");
    }
    if (logs_ && log_file) log_file->clear_old_logs();
}

void CleanupGameThread::post_completion() {
    post(EVT_CLEANUP_GAME);
}

InstallLocalThread::InstallLocalThread(wxWindow* parent, OrderedMap<std::string> files, bool download)
    : Worker(parent), files_(std::move(files)), download_(download) {}

void InstallLocalThread::safe_run() {
    for (const auto& [name, url] : files_) {
        LocalResult last{};
        repo.install_local(name, url, download_, [&](const LocalValue& value) {
            post_progress(value.progress);
            if (const auto* question = std::get_if<std::shared_ptr<Question>>(&value.second)) {
                message_event.clear();
                post(EVT_SHOW_MESSAGE, *question);
                message_event.wait();
            } else {
                last = std::get<LocalResult>(value.second);
            }
            return true;
        });
        post(EVT_INSTALL_LOCAL, last);
    }
}

void InstallLocalThread::post_completion() {
    post(EVT_INSTALL_LOCAL);
}

// --- Self-update, collector, listener ---------------------------------------

void UpdateAppThread::safe_run() {
    install_update([this](const std::string& status) {
        post(EVT_UPDATE_APP, status);
        return true;
    });
}

void UpdateAppThread::post_completion() {
    post(EVT_UPDATE_APP, std::string());
}

CollectTasksThread::CollectTasksThread(wxWindow* parent, std::vector<std::shared_ptr<Worker>> workers)
    : Worker(parent), workers_(std::move(workers)) {}

void CollectTasksThread::safe_run() {
    for (const auto& worker : workers_) {
        if (worker && worker->running()) worker->join();
    }
}

void CollectTasksThread::post_completion() {
    post(EVT_COLLECT_TASKS);
}

IpcListenerThread::IpcListenerThread(std::string name, wxWindow* frame)
    : Worker(frame), name_(std::move(name)), helper_(std::make_shared<IpcHelper>(name_)) {}

IpcListenerThread::~IpcListenerThread() = default;

void IpcListenerThread::stop() {
    helper_->stop();
}

void IpcListenerThread::safe_run() {
    helper_->server([this](const Json& message) {
        std::vector<std::string> args;
        if (auto it = message.find("args"); it != message.end()) args = it->get<std::vector<std::string>>();
        post(EVT_IPC_ARGS, std::move(args));
        return true;
    });
}

}  // namespace zuno
