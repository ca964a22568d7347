// The launcher model: the state of the launcher's jobs and everything they
// share, without any toolkit. The window and its tabs are views of it: they
// render what it holds and send it commands; it tells them what changed
// through one observer, always on the UI thread.
//
// Threads: every public member runs on the UI thread unless its comment says
// otherwise. Tasks report through hooks that queue their values on the
// UiQueue, so the model's state changes only on the UI thread.
#pragma once

#include "events/events.hpp"
#include "model/event_rows.hpp"
#include "model/job_progress.hpp"
#include "model/pack_summary.hpp"
#include "model/pending_links.hpp"
#include "model/preset_book.hpp"
#include "model/preset_share.hpp"
#include "model/status_line.hpp"
#include "model/tasks.hpp"
#include "packages/ordered_map.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace zuno {

// How the model reaches the UI thread.
class UiQueue {
public:
    virtual ~UiQueue() = default;
    // Runs call later on the UI thread, in posting order. False when the
    // queue no longer delivers (the window is gone) and call was dropped.
    // Any thread.
    virtual bool post(std::function<void()> call) = 0;
};

// The one package-changing job that may run.
enum class PackageJob { none, install, update, repair, uninstall, cleanup, local };

// What runs now. Several can run at once: refreshes beside a package job,
// the game beside refreshes.
struct JobState {
    bool catalog = false;  // a catalog build
    bool events = false;   // an event refresh
    PackageJob package = PackageJob::none;
    bool game = false;     // the game runs
    bool closing = false;  // the close protocol has begun
    bool operator==(const JobState&) const = default;
};

// Which parts of the window accept commands, from the job state alone.
struct ViewState {
    bool game_page = true;       // the Game tab
    bool preset_choice = true;   // the Game tab's preset choice
    bool event_list = true;      // the Events tab's list
    bool event_controls = true;  // the Events tab's row of join buttons shows
    bool events_page = true;     // the Events tab and "Update Event Info"
    bool packs_page = true;      // the Packs tab and "Update Pack Info"
    bool repositories_page = true;
    bool local_page = true;
    bool clean = true;   // "Clean"
    bool repair = true;  // "Repair" and "Uninstall"
    bool retry = true;   // "Retry Failed", when something failed
    bool operator==(const ViewState&) const = default;
};
ViewState view_state_of(const JobState& jobs, bool installed);

// At start, before anything reads the packs: puts back a package folder that
// a run ended during a folder swap set aside, and clears staging leftovers.
void recover_package_folders();

enum class Change {
    busy,          // the job state, and with it which controls work
    status,        // the status stack
    progress,      // the progress value
    catalog,       // the catalog snapshot and its rows
    packs,         // the statuses, ticks and package lines
    presets,       // the presets and the selected ones
    events,        // the event list or its statuses
    repositories,  // the repository list: one added, removed, ticked or unticked
    lobby,         // the held lobby link
    local,         // the local pack's content, or a new local line
    raise,         // another start asked for the window
    downloads,     // download links went to a local install: the Local page shows
    share,         // a preset share was opened: take_opened_share holds it
};

// What the model asks of the window.
class LauncherView {
public:
    virtual ~LauncherView() = default;
    virtual void changed(Change what) = 0;
    enum class Answer { yes, no, cancel };
    // A question with Yes and No, a warning or an error with one OK button.
    enum class Style { question, warning, error };
    // Modal. Cancel comes back when the launcher is ending.
    virtual Answer ask(const std::string& title, const std::string& message, Style style = Style::question) = 0;
};

class Launcher : public std::enable_shared_from_this<Launcher> {
public:
    // runner null: each job on a thread of its own.
    static std::shared_ptr<Launcher> create(std::shared_ptr<UiQueue> queue, std::shared_ptr<JobRunner> runner = {});
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Views hear of every change, in the order they were added; the first
    // one also answers the questions. A view is removed before it is
    // destroyed.
    void add_view(LauncherView* view);
    void remove_view(LauncherView* view);

    // --- State -------------------------------------------------------------
    JobState jobs() const;
    ViewState view_state() const;
    // The status stack; its first entry, "Not doing anything", never goes.
    const std::vector<std::string>& statuses() const { return status_.lines(); }
    const std::optional<TaskProgress>& progress() const { return progress_.shown(); }
    const std::string& lobby() const { return lobby_; }
    // The catalog the package rows show, with their statuses.
    const std::shared_ptr<const PackageMap>& rows() const { return rows_; }
    const PackSummary& summary() const { return summary_; }
    // The Game tab's package line: the job's text while a catalog or package
    // job runs, else the summary's.
    std::string packs_line() const;
    // The event list the rows show, their statuses and the Game tab's line.
    const std::shared_ptr<const EventMap>& events() const { return events_.events(); }
    const std::vector<std::string>& event_statuses() const { return events_.statuses(); }
    const std::string& events_line() const { return events_.line(); }
    // Event refreshes ended so far, whether they reached the servers or
    // not: the rows are built again after each.
    std::uint64_t event_refreshes() const { return events_.refreshes(); }
    // The launchable presets' slugs, in the shared map's order.
    const std::vector<std::string>& launchable() const { return presets_.launchable(); }
    // The launch preset (configuration "default-recipe").
    std::string launch_preset() const;
    // The preset the Packs tab edits: the launch preset once the game is
    // installed, "custom" before.
    std::string packs_preset() const;
    // The newest line of the Local tab's log.
    const std::string& local_line() const { return local_line_; }
    // No catalog build or package job runs, and the launcher is not closing:
    // package jobs may start.
    bool packs_idle() const;
    // Slot task and self-update task; either may be null.
    std::shared_ptr<Task> worker() const;
    std::shared_ptr<Task> update_worker() const { return update_worker_; }
    std::vector<std::shared_ptr<Task>> all_workers() const;
    // Download links waiting for the Local tab (file name, address).
    const std::deque<PendingLink>& queued_downloads() const { return links_.links(); }
    void queue_download(const std::string& name, const std::string& url);
    // Forgets the queued links.
    void clear_downloads() { links_.clear(); }
    // A package's status asked on its own (the rows gather them at once).
    std::string get_pack_status(const std::string& pack) const;
    // The version of a package as installed; empty when it is not.
    std::string installed_version(const std::string& pack) const;
    // Puts a task into the slot, or empties it; the slot's task normally
    // comes and goes with its package job.
    void set_worker(std::shared_ptr<Task> task);

    // --- Reports from tasks, on the UI thread ---------------------------------
    void on_progress(const std::optional<Progress>& value);
    // Time passes for the batch's speed and time left, also when no byte
    // comes (the window calls it about once a second).
    void tick_progress();
    // The text a retried download shows on the status line while it waits,
    // or empty.
    const std::string& retry_status() const { return status_.held(StatusStack::Held::retry); }
    void on_question(const std::shared_ptr<Question>& question);
    void on_update_status(const std::string& text);
    // Another start's command line, and the desktop's start-up id that came
    // with it; the view raising the window takes the id (take_startup_id).
    void forwarded(const std::vector<std::string>& args, const std::string& startup_id = {});
    std::string take_startup_id();

    // --- Status line ---------------------------------------------------------
    void set_status(const std::string& text);
    void clear_status(const std::string& text);

    // --- Catalog and events ----------------------------------------------------
    // A catalog build on a task: from the network, from the caches (fetch
    // false), or the packs folders only (local). Refused while a build or a
    // package job runs.
    bool refresh_packs(bool fetch = true, bool local = false);
    // Refused while an event refresh runs.
    bool refresh_events();
    // The event statuses follow the clock.
    void tick_events();
    // The statuses and lines from the rows and presets as they are now.
    void refresh_summary();
    // Starts the self-update once per run.
    void check_updates();
    // The fifteen-minute refresh: catalog, events, self-update check.
    void timer_tick();
    // Its period: fifteen minutes and a part of a minute drawn once per
    // start, so that many launchers started together do not refresh in step.
    std::chrono::milliseconds refresh_period() const { return refresh_period_; }

    // --- Repositories ------------------------------------------------------------
    // The repositories as the catalog knows them, in its order.
    std::shared_ptr<const RepoMap> repositories() const;
    // Adds a repository by the address the player typed: the reason, fit
    // for a dialog, when it can never be fetched (then nothing changes).
    std::optional<std::string> add_repository(const std::string& typed);
    // Only the player's own repositories are removed, ticked or unticked;
    // each change is saved. Nothing changes while the page is not usable.
    void remove_repositories(const std::vector<std::string>& urls);
    void enable_repository(const std::string& url, bool on);

    // --- Presets -------------------------------------------------------------------
    // A preset by its slug; null when there is none.
    std::shared_ptr<const Recipe> preset(const std::string& slug) const;
    bool preset_exists(const std::string& slug) const { return preset(slug) != nullptr; }
    // The presets a first install offers, and a new preset's bases, as
    // (slug, title) in the presets' order.
    std::vector<std::pair<std::string, std::string>> install_presets() const;
    // The install page's preset (configuration "install-recipe").
    std::string install_preset() const;
    // Chooses the launch preset; unknown slugs fall back to "default".
    void select_preset(const std::string& slug);
    // Adds or removes a package of the Packs tab's preset and saves it.
    void toggle_package(const std::string& name, bool on);
    // Makes a new writable preset from a base; false when the slug is empty
    // or taken.
    bool add_preset(const std::string& base_slug, const std::string& name);
    // Deletes a local preset other than `default`.
    bool delete_preset(const std::string& slug);
    // Adds packages to the Packs tab's preset without saving it (the first
    // install makes `default` from it); false when it then has none.
    bool add_packs(const std::vector<std::string>& names);
    // Makes the selected event's preset the launch preset.
    void select_event_preset(const std::string& event_key);
    // The install page's preset (configuration "install-recipe") and
    // whether the first install makes a shortcut.
    void set_install_preset(const std::string& slug);
    void set_shortcut(bool shortcut) { shortcut_ = shortcut && offers_shortcut_; }
    // The install type ("standard" or "custom") and a custom install's
    // folder, each saved at once.
    std::string install_type() const;
    void set_install_type(const std::string& type);
    std::string install_folder() const;
    void set_install_folder(const std::string& folder);
    // The folder a package's content is in once installed, else packs/;
    // and the local pack's.
    std::filesystem::path package_folder(const std::string& name) const;
    std::filesystem::path local_folder() const;
    // The install folder already holds the game: the first install can
    // only add packs to it.
    bool install_folder_has_game() const;
    // The launch parameters, saved with every edit.
    std::string launch_params() const;
    void set_launch_params(const std::string& params);
    // Whether the console page shows, kept for the next start.
    bool console_shown() const;
    void set_console_shown(bool shown);
    // Whether the first install offers a shortcut at all: not in a copy the
    // package manager updates, whose menu entry the package installs (a
    // second one would stay after the package is gone). Decided when the
    // model is made.
    bool offers_shortcut() const { return offers_shortcut_; }

    // --- Local content and links ----------------------------------------------------
    // The kinds of local content, each a folder of the local pack, and one
    // kind's entries as the Local tab lists them.
    std::vector<std::string> content_types() const;
    std::vector<std::string> local_content(const std::string& type) const;
    // Removes entries of the local pack (a level with its graphics); views
    // hear Change::local. Nothing changes while the page is not usable.
    void remove_local_content(const std::string& type, const std::vector<std::string>& names);
    // Makes this launcher the desktop's handler of qoxa:// links.
    void register_links();

    // --- Package jobs --------------------------------------------------------------
    // Each is refused (logged "Worker thread is currently busy!") while the
    // slot is taken, and while the launcher closes.
    bool install_game(const std::string& slug);
    // Installs, updates, repairs or removes the packages of presets, or of
    // every launchable preset when none are given. Before the first install
    // it starts that, with the Packs tab's preset.
    bool update_game(bool clean = false, bool uninstall = false, std::vector<Recipe> presets = {});
    bool cleanup_game(bool packs, bool dloads, bool logs);
    bool install_local(const OrderedMap<std::string>& files, bool download = false);
    // Hands the queued download links to a local install; nothing while a
    // package job runs (they stay queued). Links are taken on their own as
    // soon as they come and the slot is free, or when it becomes free.
    bool take_downloads();
    // The packages the last install, update or repair could not bring in,
    // and why; empty once a later one ran.
    const std::vector<PackageFailure>& failed_packages() const { return failed_; }
    // Installs just those again. Refused as the other package jobs are, and
    // when nothing failed.
    bool retry_failed();
    bool can_retry_failed() const { return view_state().retry && !failed_.empty(); }
    // Takes back what an earlier run of the launcher could not bring in, so
    // that retry_failed can install just those. Nothing while a package job
    // runs.
    void restore_failed(std::vector<PackageFailure> failures);

    // --- Game -------------------------------------------------------------------------
    // recipe null: the `default` preset. unavailable_accepted: the player
    // already chose to play without the packages the catalog lacks.
    void launch_game(std::shared_ptr<const Recipe> recipe = nullptr, const std::vector<std::string>& args = {},
                     bool unavailable_accepted = false);
    void handle_arguments(const std::vector<std::string>& args);
    // Joins a host of an event: the game starts with the event's preset
    // (made on the first join, and listed from then on) and the lobby
    // address. An address the game could not join is logged and refused.
    void join_event(const std::string& event_key, const std::string& address);

    // --- Start and close ---------------------------------------------------------------
    // The first paint: the catalog from the caches; then the command line,
    // then the network refreshes and the self-update check.
    void start(std::vector<std::string> command_line);
    // Starts the listener of other starts' command lines. Any number of
    // forwarded command lines reach handle_arguments.
    void start_ipc_listener(const std::string& instance_name);
    // Takes over a listener that start-up began as soon as it held the
    // instance lock (started here when it is not yet): the command lines it
    // has received meanwhile are acted on first. UI thread.
    void adopt_ipc_listener(std::shared_ptr<IpcListenerThread> listener);
    void stop_ipc_listener();

    enum class CloseStep {
        refuse,  // the close is refused; nothing changed
        wait,    // the window stays, disabled, until closed() is true
        close,   // the window may go now
    };
    // A close request. can_veto false: the window goes at once whatever runs
    // (its jobs are waited for at exit); forced: no question is asked (a
    // termination signal, a logout).
    CloseStep request_close(bool can_veto, bool forced = false);
    // The close protocol has waited for every job.
    bool closed() const { return closed_; }
    // At exit, after the window is gone: waits (bounded) for the jobs the
    // close waits for, then keeps the download links nobody took for the
    // next start.
    void finish(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Where download links that arrive too late are kept for the next start.
    static std::filesystem::path pending_links_path();

    // --- Shared presets --------------------------------------------------------------------
    // A launchable preset as a share: each package with its installed
    // version, the digest of the archive it came from and its repository;
    // or why it cannot be shared (a package not installed or not from a
    // repository).
    std::variant<PresetShare, ShareError> export_share(const std::string& slug) const;
    // Writes the share of a preset to path (a share file).
    std::optional<ShareError> export_share_file(const std::string& slug, const std::filesystem::path& path) const;
    // Reads a share file or link and holds it against the catalog and the
    // installed packages. Reads nothing from the network, changes nothing.
    std::variant<ShareReview, ShareError> read_share(const std::string& file_or_link) const;
    ShareReview review_share(const PresetShare& share) const;
    // Shares opened by the command line, another start or a drop (a link or
    // a *.zunopreset file), for the window's import dialog; views hear
    // Change::share for each. Taken one at a time.
    void open_share(const std::string& file_or_link);
    std::optional<std::string> take_opened_share();
    // The player's choice: adds the share's repositories that this launcher
    // does not use (enabled), then rebuilds the catalog from the network.
    // False when nothing was added or the page is not usable.
    bool add_share_repositories(const std::vector<std::string>& urls);
    // Makes the share a launchable preset, asking first when it would
    // replace one of the player's presets, and installs as a package job
    // every package exactly as pinned: a catalog archive with another digest
    // is never taken in its place, but a copy of the pinned archive still in
    // the downloads folder is. install_available: the player chose to
    // install the catalog's version of the packages that differ. Refused as
    // the other package jobs are.
    bool import_share(const PresetShare& share, bool install_available = false);
    // Whether an import may start now: the game is installed, and no package
    // job, catalog build or game runs.
    bool can_import_share() const;
    // The shared packages the last import did not install, and why.
    const std::vector<PackageFailure>& share_left_out() const { return share_left_out_; }

    // --- Tests ---------------------------------------------------------------------------
    // Replaces the clock of the progress throttle.
    void set_progress_clock(ProgressThrottle::Clock clock);

private:
    Launcher(std::shared_ptr<UiQueue> queue, std::shared_ptr<JobRunner> runner);
    class Context;

    void notify(Change what);
    // What runs beside the package job.
    struct Running {
        bool catalog = false;
        bool events = false;
        bool game = false;
        bool closing = false;
    };
    // The one package job: its kind and its task, filled and emptied together.
    struct PackageSlot {
        PackageJob kind = PackageJob::none;
        std::shared_ptr<Task> task;
    };
    // Each tells the views when the job state changed.
    void set_running(bool Running::*job, bool on);
    void set_slot(PackageSlot slot);
    void jobs_changed();
    // Runs fn on the UI thread if the model still lives.
    bool post(std::function<void(Launcher&)> fn);
    static bool post_to(const std::shared_ptr<UiQueue>& queue, const std::weak_ptr<Launcher>& weak,
                        std::function<void(Launcher&)> fn);

    // Runs the task with a context of this model; done runs on the UI thread
    // once the job ended, whatever happened.
    void run_task(const std::shared_ptr<Task>& task, std::function<void(Launcher&)> done);
    // Ends the process when called on another thread than the one that made
    // the model (builds with thread checks only).
    void on_ui_thread() const;
    bool slot_free();
    void start_package_job(PackageJob kind, const std::string& status, std::shared_ptr<Task> task,
                           std::function<void(Launcher&)> done);
    void end_package_job();
    void refresh_presets();
    // The event's preset, made and listed on its first use.
    std::shared_ptr<Recipe> event_preset(const std::string& event_key);
    std::vector<Recipe> enabled_presets() const;
    std::shared_ptr<Recipe> packs_recipe() const;
    LauncherView* asker() const { return views_.empty() ? nullptr : views_.front(); }
    void on_catalog_done(bool fetch, bool local, UpdatePackInfoThread& task);
    // The summary from install states read for the rows as they are now.
    void refresh_summary(std::vector<Repo::InstallState> states);
    void on_events_done();
    void on_game_done(const std::optional<GameResult>& result);
    void on_collected();
    // A batch has ended: failures go to the log, the status line and the
    // Retry Failed action; a batch refused for room is said in a dialog.
    void on_batch_done(const BatchReport& report);
    // A launch that waited for the install it asked for: the game starts
    // when what could be installed is, else the player hears which packages
    // failed and why.
    void resume_launch(const BatchReport& report);
    // The completion of a package job that runs batches: the job ends, then
    // on_batch_done with the task's report.
    template <class BatchTask>
    static std::function<void(Launcher&)> batch_done(const std::shared_ptr<BatchTask>& task);
    // Acts on the command lines the listener has received. UI thread.
    void take_forwarded();
    void set_local_line(const std::string& line);
    // A held entry of the status line, told to the views.
    void hold_status(StatusStack::Held which, std::string text);
    // The progress clock's time.
    RateMeter::Clock::time_point now() const;
    // Takes the queued links on the UI thread once the slot is free.
    void post_take_downloads();
    bool take_posted_ = false;

    std::shared_ptr<UiQueue> queue_;
    std::shared_ptr<JobRunner> runner_;
    std::thread::id ui_thread_ = std::this_thread::get_id();
    // Set when the launcher begins to close; every job's context reads it.
    std::shared_ptr<Flag> cancel_ = std::make_shared<Flag>();
    std::vector<LauncherView*> views_;
    Running running_;
    StatusStack status_;
    JobProgress progress_;  // the package job's
    std::chrono::milliseconds refresh_period_;
    std::vector<PackageFailure> failed_;
    std::string lobby_;
    std::shared_ptr<const PackageMap> rows_ = std::make_shared<const PackageMap>();
    PackSummary summary_;
    EventBoard events_;
    PresetBook presets_;
    std::string local_line_;
    bool offers_shortcut_ = true;
    std::string startup_id_;  // of the last forwarded start, until the view takes it
    bool shortcut_ = true;
    LinkQueue links_;
    mutable std::mutex slot_lock_;  // the collector reads the slot's task
    PackageSlot slot_;
    std::shared_ptr<Task> update_worker_;
    std::shared_ptr<IpcListenerThread> listener_;
    ProgressThrottle::Clock progress_clock_;  // each task's throttle reads it
    std::vector<std::string> command_line_;
    std::shared_ptr<Task> collector_;
    // A launch that waits for the install it asked for.
    struct PendingLaunch {
        std::shared_ptr<const Recipe> recipe;
        std::vector<std::string> args;
    };
    std::optional<PendingLaunch> pending_launch_;
    bool started_ = false;
    bool start_pending_ = false;  // the command line waits for the first catalog
    bool fetching_ = false;       // the running catalog build fetches
    int games_ = 0;               // game runs under way
    bool closed_ = false;
    // Shared presets waiting for the import dialog, and what the last
    // import left out.
    std::deque<std::string> opened_shares_;
    std::vector<PackageFailure> share_left_out_;
    // Set once no task will be waited for any more; tasks read it.
    std::shared_ptr<Flag> closed_flag_ = std::make_shared<Flag>();
};

}  // namespace zuno
