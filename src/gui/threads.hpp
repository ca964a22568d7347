// Background tasks: the event that carries a worker's results to a window,
// the event kinds, and the workers.
//
// A worker is made and started on the UI thread and runs its job on a
// thread of its own. It never touches a control: it reports only by posting
// ThreadEvents to the window it was made for, through that window's PostGate,
// so nothing reaches a window that has been closed. Every worker posts its
// completion event, also after its job failed (the failure is logged with its
// trace). Workers copy their arguments, so they never read what the UI thread
// edits afterwards.
#pragma once

#include "core/common.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <wx/event.h>
#include <wx/window.h>
#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuno {

class IpcHelper;
class PacksTab;

// A command event with one value of any type. Being a command event, it
// travels from a tab up to the main window when the tab does not handle it.
// Clone copies the value, so a queued event owns its payload.
class ThreadEvent : public wxCommandEvent {
public:
    explicit ThreadEvent(wxEventType kind = wxEVT_NULL, std::any value = {});
    wxEvent* Clone() const override { return new ThreadEvent(*this); }

    bool has_value() const { return value.has_value(); }
    // The value as T, or nullptr when it is empty or of another type.
    template <class T>
    const T* get() const {
        return std::any_cast<T>(&value);
    }

    std::any value;
};

// The game's output and exit code.
using GameResult = std::pair<std::string, int>;

// Value types by kind: none; none; std::optional<GameResult> (empty: not
// started); Progress, or empty to hide; none; none; none;
// std::shared_ptr<Question>; LocalResult, or empty at the end of the job;
// std::string; none; std::vector<std::string>.
wxDECLARE_EVENT(EVT_UPDATE_PACK_INFO, ThreadEvent);
wxDECLARE_EVENT(EVT_UPDATE_EVENT_INFO, ThreadEvent);
wxDECLARE_EVENT(EVT_LAUNCH_GAME, ThreadEvent);
wxDECLARE_EVENT(EVT_DOWNLOAD_PROGRESS, ThreadEvent);
wxDECLARE_EVENT(EVT_DOWNLOAD_GAME, ThreadEvent);
wxDECLARE_EVENT(EVT_UPDATE_GAME, ThreadEvent);
wxDECLARE_EVENT(EVT_CLEANUP_GAME, ThreadEvent);
wxDECLARE_EVENT(EVT_SHOW_MESSAGE, ThreadEvent);
wxDECLARE_EVENT(EVT_INSTALL_LOCAL, ThreadEvent);
wxDECLARE_EVENT(EVT_UPDATE_APP, ThreadEvent);
wxDECLARE_EVENT(EVT_COLLECT_TASKS, ThreadEvent);
wxDECLARE_EVENT(EVT_IPC_ARGS, ThreadEvent);

// Lets workers post to a window and its children while the window lives.
// The window closes the gate before it is destroyed; a post after that is
// dropped. Any thread.
class PostGate {
public:
    // Queues event (taking ownership) for target; false when the gate is
    // closed and the event was dropped.
    bool post(wxEvtHandler* target, wxEvent* event);
    // UI thread, before the window and its children are destroyed.
    void close();
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    bool open_ = true;
};

// A top-level window that workers may post to. Its destructor closes the
// gate; the owning window should close it first thing in its own destructor.
class GateOwner {
public:
    GateOwner() = default;
    GateOwner(const GateOwner&) = delete;
    GateOwner& operator=(const GateOwner&) = delete;
    virtual ~GateOwner() { post_gate->close(); }
    const std::shared_ptr<PostGate> post_gate = std::make_shared<PostGate>();
};

// The gate of the top-level window that holds window; throws
// std::logic_error when none of its ancestors owns one. UI thread.
std::shared_ptr<PostGate> gate_of(wxWindow* window);

// The common part of every worker.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    virtual ~Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread, once. UI thread.
    void start();
    // Started and not yet ended. Any thread.
    bool running() const;
    // Waits until run has ended (returns at once when it never started).
    // Any thread but the worker's own.
    void join() const;

protected:
    // parent receives the events; it is never touched from the worker.
    explicit Worker(wxWindow* parent);

    // The job, on the worker thread.
    virtual void safe_run() = 0;
    // Posts the completion event; runs after the job, whatever happened.
    virtual void post_completion() = 0;

    // Queues an event of kind with value for parent. Worker thread.
    void post(wxEventType kind, std::any value = {});
    // EVT_DOWNLOAD_PROGRESS with value, or empty; a value equal to the last
    // one posted is skipped, so a fast download cannot flood the queue.
    void post_progress(const std::optional<Progress>& value);

private:
    void run();

    wxEvtHandler* parent_;
    std::shared_ptr<PostGate> gate_;
    std::atomic<bool> started_{false};
    Flag done_;
    bool posted_progress_ = false;
    std::optional<Progress> last_progress_;
};

// Rebuilds the catalog from the network. Abandoned at exit.
class UpdatePackInfoThread : public Worker {
public:
    explicit UpdatePackInfoThread(wxWindow* parent) : Worker(parent) {}

protected:
    void safe_run() override;
    void post_completion() override;
};

// Rebuilds the event catalog. Abandoned at exit.
class UpdateEventInfoThread : public Worker {
public:
    explicit UpdateEventInfoThread(wxWindow* parent) : Worker(parent) {}

protected:
    void safe_run() override;
    void post_completion() override;
};

// Writes the preset's packlist, runs the game and waits for it; posts
// EVT_LAUNCH_GAME with the result. Abandoned at exit.
class LaunchGameThread : public Worker {
public:
    LaunchGameThread(wxWindow* parent, Recipe recipe, std::vector<std::string> args = {});

    // Set on the worker thread before the completion is posted.
    std::optional<GameResult> result;

protected:
    void safe_run() override;
    void post_completion() override;

private:
    Recipe recipe_;
    std::vector<std::string> args_;
};

// The first installation: makes `default` from the chosen install preset,
// installs it, writes its packlist, marks the game installed. Waited for.
class DownloadGameThread : public Worker {
public:
    DownloadGameThread(wxWindow* parent, Recipe recipe, bool shortcut = false);

protected:
    void safe_run() override;
    void post_completion() override;

private:
    Recipe recipe_;
    bool shortcut_;
};

// Update, repair (clean) or uninstall of presets, in order. Waited for.
class UpdateGameThread : public Worker {
public:
    UpdateGameThread(wxWindow* parent, bool clean = false, bool uninstall = false, std::vector<Recipe> recipes = {});

protected:
    void safe_run() override;
    void post_completion() override;

private:
    bool clean_;
    bool uninstall_;
    std::vector<Recipe> recipes_;
};

// Removes unused packages (through the Packs tab's clean_packs), downloads
// and old logs. Waited for.
class CleanupGameThread : public Worker {
public:
    CleanupGameThread(PacksTab* parent, bool packs = false, bool dloads = false, bool logs = false);

protected:
    void safe_run() override;
    void post_completion() override;

private:
    PacksTab* tab_;
    bool packs_;
    bool dloads_;
    bool logs_;
};

// Installs archives into the local pack, one after another; asks the
// window's questions through EVT_SHOW_MESSAGE and waits on message_event for
// the answer. Waited for.
class InstallLocalThread : public Worker {
public:
    // files: name or path -> download address (empty for files on disk).
    InstallLocalThread(wxWindow* parent, OrderedMap<std::string> files, bool download = false);

protected:
    void safe_run() override;
    void post_completion() override;

private:
    OrderedMap<std::string> files_;
    bool download_;
};

// The launcher's self-update; after its empty status it waits for
// close_event, then installs. Waited for.
class UpdateAppThread : public Worker {
public:
    explicit UpdateAppThread(wxWindow* parent) : Worker(parent) {}

protected:
    void safe_run() override;
    void post_completion() override;
};

// Waits for the given workers (the slot's and the update worker), then
// posts EVT_COLLECT_TASKS. The main window hands over its workers when it
// makes the collector (UI thread), so the collector never reads the window.
class CollectTasksThread : public Worker {
public:
    CollectTasksThread(wxWindow* parent, std::vector<std::shared_ptr<Worker>> workers);

protected:
    void safe_run() override;
    void post_completion() override;

private:
    std::vector<std::shared_ptr<Worker>> workers_;
};

// Receives other starts' command lines and posts EVT_IPC_ARGS for each.
// Posts no completion. Abandoned at exit; stop() ends it at once.
class IpcListenerThread : public Worker {
public:
    IpcListenerThread(std::string name, wxWindow* frame);
    ~IpcListenerThread() override;
    // Any thread.
    void stop();

protected:
    void safe_run() override;
    void post_completion() override {}

private:
    std::string name_;
    std::shared_ptr<IpcHelper> helper_;
};

// Makes a worker and starts it. UI thread.
template <class T, class... Args>
std::shared_ptr<T> start_worker(Args&&... args) {
    auto worker = std::make_shared<T>(std::forward<Args>(args)...);
    worker->start();
    return worker;
}

}  // namespace zuno
