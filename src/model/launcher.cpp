/*
 * Launcher is the UI-thread model behind the views. It starts catalog, event, update, package and
 * game tasks through a JobRunner, tracks which run, and tells each registered LauncherView what
 * changed. Jobs report from their own threads through a Context that posts onto the UI queue and
 * reaches the model only through a weak pointer, so callbacks after destruction do nothing. One
 * package job at a time holds the slot; its end frees the slot, records the batch's failures and
 * resumes a launch that waited for it. start comes first, request_close cancels and may wait,
 * finish joins what remains.
 */
#include "model/launcher.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <utility>
#include "events/event_text.hpp"
#include "integration/links.hpp"
#include "model/local_content.hpp"
#include "model/pending_links.hpp"
#include "update/updates.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>

namespace zuno {

namespace {

// Each of these texts is both pushed and later removed by the same string, since clear_status
// removes by text.
const std::string OFFLINE_STATUS = "No Internet connection detected.";
const std::string CATALOG_STATUS = "Updating pack info...";
const std::string EVENTS_STATUS = "Updating event info...";
const std::string LAUNCH_STATUS = "Launching game...";
const std::string CLOSING_STATUS = "Cancelling all tasks...";

// Cleanup does not count as busy, so it leaves the game page and event list usable.
bool game_busy(PackageJob job) {
    return job != PackageJob::none && job != PackageJob::cleanup;
}

}  // namespace

void recover_package_folders() {
    repo.recover_unpacks();
}

ViewState view_state_of(const JobState& jobs, bool installed) {
    ViewState view;
    // While closing every control is off except the event controls, which follow whether the game
    // is installed.
    if (jobs.closing) {
        view = {false, false, false, false, false, false, false, false, false, false, false};
        view.event_controls = installed;
        return view;
    }
    const bool packs_busy = jobs.catalog || jobs.package != PackageJob::none;
    const bool playing = jobs.game;
    // A catalog refresh on an installed game keeps the game page on while packs, local, clean and
    // preset choice go off; without an installed game the game page goes off too.
    view.game_page = !playing && !game_busy(jobs.package) && !(packs_busy && !installed);
    view.preset_choice = !packs_busy;
    view.event_list = !game_busy(jobs.package);
    view.event_controls = !game_busy(jobs.package) && installed;
    view.events_page = !playing && !jobs.events;
    view.packs_page = !playing && !packs_busy;
    // Repositories need both the packs page and the events page free.
    view.repositories_page = view.packs_page && view.events_page;
    view.local_page = !playing && !packs_busy;
    view.clean = !playing && !packs_busy;
    view.repair = view.clean && installed;
    // A retry writes into packs/ like any package job: not under the game.
    view.retry = view.packs_page && installed;
    return view;
}

// --- Launcher ----------------------------------------------------------------

std::shared_ptr<Launcher> Launcher::create(std::shared_ptr<UiQueue> queue, std::shared_ptr<JobRunner> runner) {
    // Built straight into a shared_ptr, which weak_from_this and shared_from_this below rely on; a
    // null runner means threaded_runner.
    return std::shared_ptr<Launcher>(new Launcher(std::move(queue), runner ? std::move(runner) : threaded_runner()));
}

Launcher::Launcher(std::shared_ptr<UiQueue> queue, std::shared_ptr<JobRunner> runner)
    : queue_(std::move(queue)), runner_(std::move(runner)) {
    std::mt19937 random(std::random_device{}());
    // The refresh period is 15 minutes plus a random 0 to 60000 ms, drawn once per Launcher.
    refresh_period_ =
        std::chrono::minutes(15) + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60000)(random));
    // Links saved by an earlier run are loaded before start, so take_downloads can queue them.
    links_.load();
    offers_shortcut_ = !running_copy_updated_by_package_manager();
    shortcut_ = offers_shortcut_;
}

Launcher::~Launcher() {
    // Stops the listener's thread; its hook holds only a weak pointer to this model.
    if (listener_) listener_->stop();
}

void Launcher::add_view(LauncherView* view) {
    // Null and duplicate views are ignored, so each registered view hears every change once.
    if (view && std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Launcher::remove_view(LauncherView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void Launcher::on_ui_thread() const {
#ifdef ZUNO_UI_THREAD_CHECKS
    // The check exists only when ZUNO_UI_THREAD_CHECKS is defined; otherwise this does nothing.
    if (std::this_thread::get_id() != ui_thread_) {
        print_log("A model call came from another thread than the UI thread.");
        std::abort();
    }
#endif
}

void Launcher::notify(Change what) {
    on_ui_thread();
    // A view may add or remove views while it hears of a change.
    const std::vector<LauncherView*> views = views_;
    for (LauncherView* view : views) {
        // Membership is checked again, so a view removed by an earlier view's handler is not
        // called.
        if (std::find(views_.begin(), views_.end(), view) != views_.end()) view->changed(what);
    }
}

std::string Launcher::get_pack_status(const std::string& pack) const {
    // A package the catalog no longer holds has no files to ask about.
    Repo::InstallState state;
    // package_exists comes first, so is_installed and is_outdated are asked only about packages
    // the catalog holds.
    state.installed = repo.package_exists(pack) && repo.is_installed(pack);
    state.outdated = state.installed && repo.is_outdated(pack);
    return pack_status(pack, state, packages_of_any(enabled_presets()));
}

std::string Launcher::installed_version(const std::string& pack) const {
    if (!repo.package_exists(pack) || !repo.is_installed(pack)) return {};
    return repo.get_package_version(pack);
}

void Launcher::set_worker(std::shared_ptr<Task> task) {
    // The task is swapped under the lock because worker() reads it under the same lock.
    std::lock_guard guard(slot_lock_);
    slot_.task = std::move(task);
}

JobState Launcher::jobs() const {
    return {running_.catalog, running_.events, slot_.kind, running_.game, running_.closing};
}

void Launcher::set_running(bool Running::*job, bool on) {
    // Pointer to member picks the flag; setting it to its current value sends no busy notice.
    if (running_.*job == on) return;
    running_.*job = on;
    jobs_changed();
}

void Launcher::set_slot(PackageSlot slot) {
    // The kinds are compared before the swap; a slot replaced by one of the same kind changes only
    // the task and sends no notice.
    const bool changed = slot.kind != slot_.kind;
    {
        std::lock_guard guard(slot_lock_);
        slot_ = std::move(slot);
    }
    if (changed) jobs_changed();
}

void Launcher::jobs_changed() {
    notify(Change::busy);
    // Links that waited for the slot go once it is free.
    if (!links_.empty()) post_take_downloads();
}

void Launcher::post_take_downloads() {
    // take_posted_ keeps at most one take queued; the callback clears it first so a later change
    // can post again, and a failed post leaves it false.
    if (take_posted_) return;
    take_posted_ = post([](Launcher& self) {
        self.take_posted_ = false;
        // take_downloads leaves the links for later while a job runs; only
        // a held slot it would log, and that is no news here.
        if (!self.worker()) self.take_downloads();
    });
}

bool Launcher::post(std::function<void(Launcher&)> fn) {
    return post_to(queue_, weak_from_this(), std::move(fn));
}

bool Launcher::post_to(const std::shared_ptr<UiQueue>& queue, const std::weak_ptr<Launcher>& weak,
                       std::function<void(Launcher&)> fn) {
    // The weak pointer is locked only when the call runs, so a Launcher destroyed in the meantime
    // skips fn.
    return queue->post([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
    });
}

// A job's link to this model. Its calls come from the job's thread, which may
// outlive the model: it holds only what it uses, and reaches the model
// through the UI queue.
class Launcher::Context final : public JobContext {
public:
    // Everything the job thread needs is copied here, so its calls never read Launcher members.
    // The model comes in as const, so shared_from_this is cast back to non-const.
    Context(const Launcher& model, const Task& task)
        : weak_(std::const_pointer_cast<Launcher>(model.shared_from_this())),
          queue_(model.queue_),
          // Each job has a throttle of its own, as each starts from nothing shown.
          throttle_(std::chrono::milliseconds(100), model.progress_clock_),
          cancel_(model.cancel_),
          closed_(model.closed_flag_),
          inline_(model.runner_->runs_inline()),
          downloads_(task.downloads()) {}

    void progress(const std::optional<Progress>& value) override {
        // The throttle runs on the job's thread, so only values that pass cost a post.
        if (throttle_.pass(value)) post_to(queue_, weak_, [value](Launcher& self) { self.on_progress(value); });
    }

    void ask(const std::shared_ptr<Question>& question) override {
        if (inline_) {
            // On the UI thread already, inside the command that started the job.
            if (const auto self = weak_.lock()) self->on_question(question);
            return;
        }
        // This question's own answer; a window that is gone answers No.
        const auto answered = std::make_shared<Flag>();
        // If the post fails, the question is never shown and the job goes on at once.
        if (!post_to(queue_, weak_, [question, answered](Launcher& self) {
                self.on_question(question);
                answered->set();
            }))
            return;
        // Blocks the job's thread, waking every 200 ms to give up once the launcher closes or is
        // destroyed.
        while (!answered->wait_for(std::chrono::milliseconds(200))) {
            if (closed_->is_set() || weak_.expired()) return;
        }
    }

    void local_result(const LocalResult& result) override {
        // A download that failed left no archive: the line says so, and why.
        std::error_code code;
        std::string line = "Unpacking file '" + result.first.string() + "': " + (result.second ? "Success" : "Failed");
        // For a download job, an archive missing from disk means the download failed, so the line
        // reports that with last_error_text's reason.
        if (!result.second && downloads_ && !fs::exists(result.first, code)) {
            const std::string why = last_error_text();
            line = "Downloading file '" + result.first.filename().string() + "': Failed" +
                   (why.empty() ? std::string() : " (" + why + ")");
        }
        post_to(queue_, weak_, [line](Launcher& self) { self.set_local_line(line); });
    }

    void status(const std::string& text) override {
        post_to(queue_, weak_, [text](Launcher& self) { self.on_update_status(text); });
    }

    const CancelToken& cancel_token() const override { return cancel_; }

private:
    std::weak_ptr<Launcher> weak_;
    std::shared_ptr<UiQueue> queue_;
    ProgressThrottle throttle_;
    CancelToken cancel_;
    std::shared_ptr<const Flag> closed_;
    bool inline_;
    bool downloads_;
};

void Launcher::run_task(const std::shared_ptr<Task>& task, std::function<void(Launcher&)> done) {
    on_ui_thread();
    runner_->start(task, std::make_shared<Context>(*this, *task),
                   [queue = queue_, weak = weak_from_this(), done = std::move(done)] {
                       // done is posted through the UI queue and runs there only while the model
                       // lives.
                       if (done) post_to(queue, weak, done);
                   });
}

ViewState Launcher::view_state() const {
    return view_state_of(jobs(), game_installed());
}

std::string Launcher::packs_line() const {
    // The catalog text shows only while a fetch runs, not a local reload. Update, repair,
    // uninstall and cleanup show their stage. Install, local jobs and idle times show the
    // summary's line.
    if (running_.catalog && fetching_) return CATALOG_STATUS;
    if (slot_.kind == PackageJob::update || slot_.kind == PackageJob::repair || slot_.kind == PackageJob::uninstall ||
        slot_.kind == PackageJob::cleanup)
        return progress_.stage();
    return summary_.packs_line;
}

std::string Launcher::launch_preset() const {
    return presets_.launch_preset();
}

std::string Launcher::packs_preset() const {
    return presets_.packs_preset(game_installed());
}

std::shared_ptr<Task> Launcher::worker() const {
    std::lock_guard guard(slot_lock_);
    return slot_.task;
}

std::vector<std::shared_ptr<Task>> Launcher::all_workers() const {
    // Either entry may be null.
    return {worker(), update_worker_};
}

// --- Status line ---------------------------------------------------------------

void Launcher::set_status(const std::string& text) {
    // A pushed text stays until clear_status removes that same text.
    status_.push(text);
    notify(Change::status);
}

void Launcher::hold_status(StatusStack::Held which, std::string text) {
    status_.hold(which, std::move(text));
    notify(Change::status);
}

void Launcher::clear_status(const std::string& text) {
    // The first entry is never removed, so the line always shows a text.
    status_.remove(text);
    notify(Change::status);
}

// --- Catalog and events -----------------------------------------------------------

bool Launcher::refresh_packs(bool fetch, bool local) {
    // Refused while a catalog build, a package job or a close is under way. fetch together with
    // local still rebuilds the catalog, but not as a fetch.
    if (!packs_idle()) return false;
    fetching_ = fetch && !local;
    if (fetching_) {
        print_log(CATALOG_STATUS);
        set_status(CATALOG_STATUS);
    }
    set_running(&Running::catalog, true);
    notify(Change::packs);
    auto task = std::make_shared<UpdatePackInfoThread>(fetch, local);
    // task is captured so its catalog and states can be read after the job ends.
    run_task(task, [fetch, local, task](Launcher& self) { self.on_catalog_done(fetch, local, *task); });
    return true;
}

void Launcher::on_catalog_done(bool fetch, bool local, UpdatePackInfoThread& task) {
    const bool fetched = fetch && !local;
    rows_ = repo.package_info();
    notify(Change::catalog);
    set_running(&Running::catalog, false);
    // The task read the packs folder for this very catalog; nothing has
    // changed it since, as no package job runs beside a build.
    if (task.catalog == rows_ && task.states.size() == rows_->size())
        refresh_summary(std::move(task.states));
    else
        refresh_summary();
    if (!fetched) {
        notify(Change::local);
    } else {
        clear_status(CATALOG_STATUS);
        print_log(CATALOG_STATUS + " Done!");
        // Stays on the stack until a later refresh reaches the server.
        hold_status(StatusStack::Held::offline, repo.is_connected ? std::string() : OFFLINE_STATUS);
    }
    // start put off the command line and the first timer tick until now, so arguments are handled
    // against the loaded catalog.
    if (start_pending_) {
        start_pending_ = false;
        handle_arguments(command_line_);
        timer_tick();
    }
}

bool Launcher::refresh_events() {
    // Only one events refresh at a time, and none while closing.
    if (running_.closing || running_.events) return false;
    print_log(EVENTS_STATUS);
    set_status(EVENTS_STATUS);
    events_.refreshing(EVENTS_STATUS);
    set_running(&Running::events, true);
    notify(Change::events);
    run_task(std::make_shared<UpdateEventInfoThread>(), [](Launcher& self) { self.on_events_done(); });
    return true;
}

void Launcher::on_events_done() {
    events_.refreshed(event_catalog.events());
    notify(Change::events);
    clear_status(EVENTS_STATUS);
    print_log(EVENTS_STATUS + " Done!");
    // The events refresh shares the catalog's held offline entry, so whichever finishes last sets
    // or clears it.
    hold_status(StatusStack::Held::offline, event_catalog.is_connected ? std::string() : OFFLINE_STATUS);
    // The running flag drops last, after the board and status are settled.
    set_running(&Running::events, false);
}

void Launcher::tick_events() {
    events_.tick();
    notify(Change::events);
}

std::vector<Recipe> Launcher::enabled_presets() const {
    return presets_.enabled(game_installed());
}

std::shared_ptr<Recipe> Launcher::packs_recipe() const {
    return presets_.packs_recipe(game_installed());
}

void Launcher::refresh_summary() {
    // Gathered once for all rows: the folder listing and the presets.
    refresh_summary(repo.install_states(*rows_));
}

void Launcher::refresh_summary(std::vector<Repo::InstallState> states) {
    summary_ = summarize_packs(*rows_, states, enabled_presets());
    notify(Change::packs);
}

void Launcher::check_updates() {
    // Nothing starts while an update task is held or the launcher is closing.
    if (update_worker_ || running_.closing) return;
    auto task = std::make_shared<UpdateAppThread>();
    update_worker_ = task;
    // When the check ends, the held update status is given an empty text.
    run_task(task, [](Launcher& self) { self.on_update_status(std::string()); });
}

void Launcher::on_update_status(const std::string& text) {
    hold_status(StatusStack::Held::update, text);
}

void Launcher::timer_tick() {
    // Each refresh refuses on its own when busy, so a tick during a job starts only what can run.
    refresh_packs();
    refresh_events();
    check_updates();
}

// --- Presets -----------------------------------------------------------------------

void Launcher::refresh_presets() {
    // After a reload the summary is rebuilt, since the enabled presets may differ.
    presets_.reload();
    notify(Change::presets);
    refresh_summary();
}

void Launcher::select_preset(const std::string& slug) {
    presets_.select(slug);
    notify(Change::presets);
    refresh_summary();
}

void Launcher::toggle_package(const std::string& name, bool on) {
    const auto recipe = packs_recipe();
    // Needs a packs preset and idle packs; a toggle the presets refuse changes nothing here.
    if (!recipe || !packs_idle() || !presets_.toggle(*recipe, name, on, repo.package_exists(name))) return;
    // Every tick follows the preset again, so a refused change is undone.
    notify(Change::presets);
    refresh_summary();
}

bool Launcher::add_preset(const std::string& base_slug, const std::string& name) {
    if (!presets_.add(base_slug, name)) return false;
    notify(Change::presets);
    refresh_summary();
    return true;
}

bool Launcher::delete_preset(const std::string& slug) {
    if (!packs_idle() || !presets_.remove(slug)) return false;
    // The deleted slug may have been the launch preset: it fell back to "default".
    notify(Change::presets);
    refresh_summary();
    return true;
}

bool Launcher::add_packs(const std::vector<std::string>& names) {
    const auto recipe = packs_recipe();
    if (!recipe) return false;
    recipe->add_packages(names);
    // True when the preset holds any package after the add.
    return !recipe->packages.empty();
}

std::shared_ptr<Recipe> Launcher::event_preset(const std::string& event_key) {
    auto recipe = event_catalog.recipe_from_event(event_key);
    // The first use of an event makes its preset: it is listed from now on.
    if (recipe && presets_.stale()) refresh_presets();
    return recipe;
}

void Launcher::select_event_preset(const std::string& event_key) {
    if (const auto recipe = event_preset(event_key)) select_preset(recipe->slug);
}

void Launcher::set_install_preset(const std::string& slug) {
    presets_.set_install_preset(slug);
    notify(Change::presets);
}

std::shared_ptr<const Recipe> Launcher::preset(const std::string& slug) const {
    return presets_.get(slug);
}

std::vector<std::pair<std::string, std::string>> Launcher::install_presets() const {
    return presets_.install_presets();
}

std::string Launcher::install_preset() const {
    return presets_.install_preset();
}

std::string Launcher::install_folder() const {
    return CONFIG.get_string("data-dir");
}

std::filesystem::path Launcher::package_folder(const std::string& name) const {
    if (repo.package_exists(name) && repo.is_installed(name)) return repo.get_package_dir(name);
    // A package not installed has no folder of its own, so the packs folder under the data dir is
    // returned.
    return get_data_dir() / "packs";
}

std::filesystem::path Launcher::local_folder() const {
    return repo.get_package_dir("local");
}

std::vector<std::string> Launcher::content_types() const {
    return local_content_types();
}

std::vector<std::string> Launcher::local_content(const std::string& type) const {
    return list_local_content(local_folder(), type);
}

void Launcher::remove_local_content(const std::string& type, const std::vector<std::string>& names) {
    // Refused while the local page is off, as during a package job, a catalog build or the game.
    if (!view_state().local_page) return;
    zuno::remove_local_content(local_folder(), type, names);
    notify(Change::local);
}

void Launcher::register_links() {
    register_uri();
}

std::string Launcher::install_type() const {
    return CONFIG.get_string("install-type");
}

void Launcher::set_install_type(const std::string& type) {
    CONFIG.set("install-type", type);
}

void Launcher::set_install_folder(const std::string& folder) {
    CONFIG.set("data-dir", folder);
}

bool Launcher::install_folder_has_game() const {
    return find_game(get_data_dir());
}

std::string Launcher::launch_params() const {
    return CONFIG.get_string("launch-params");
}

void Launcher::set_launch_params(const std::string& params) {
    CONFIG.set("launch-params", params);
}

bool Launcher::console_shown() const {
    return CONFIG.get_bool("show-console");
}

void Launcher::set_console_shown(bool shown) {
    CONFIG.set("show-console", shown);
}

// --- Repositories --------------------------------------------------------------------------

std::shared_ptr<const RepoMap> Launcher::repositories() const {
    return repo.repo_info();
}

std::optional<std::string> Launcher::add_repository(const std::string& typed) {
    // The URL is checked before the page state, so a bad URL gets its error even while busy; a
    // busy page gives nullopt without adding it.
    if (auto error = repository_url_error(typed_repository_url(typed))) return error;
    if (!view_state().repositories_page) return std::nullopt;
    repo.add_local_repo(typed);
    notify(Change::repositories);
    return std::nullopt;
}

void Launcher::remove_repositories(const std::vector<std::string>& urls) {
    // An empty list or a busy page changes nothing and sends no notice.
    if (urls.empty() || !view_state().repositories_page) return;
    repo.remove_local_repos(urls);
    notify(Change::repositories);
}

void Launcher::enable_repository(const std::string& url, bool on) {
    // Refused or not, the views show the repository as it is.
    if (view_state().repositories_page) repo.enable_repo(url, on);
    notify(Change::repositories);
}

// --- Package jobs ------------------------------------------------------------------------

bool Launcher::packs_idle() const {
    // Reads only the flags and the slot's kind, without the lock; slot_free asks for the task
    // itself and logs when one is held.
    return !running_.closing && !running_.catalog && slot_.kind == PackageJob::none;
}

bool Launcher::slot_free() {
    if (running_.closing) return false;
    if (worker()) {
        print_log("Worker thread is currently busy!");
        return false;
    }
    return true;
}

void Launcher::start_package_job(PackageJob kind, const std::string& status, std::shared_ptr<Task> task,
                                 std::function<void(Launcher&)> done) {
    // The stage is set first so set_status here and clear_status in end_package_job use the same
    // text. The slot is set before run_task, so views see the job before it can end.
    progress_.begin(status);
    print_log(status);
    // A new job settles what the last one left failed.
    failed_.clear();
    hold_status(StatusStack::Held::failures, {});
    set_status(status);
    set_slot({kind, task});
    notify(Change::packs);
    run_task(task, std::move(done));
}

void Launcher::end_package_job() {
    // The held retry notice is dropped before the stage text is cleared.
    hold_status(StatusStack::Held::retry, {});
    clear_status(progress_.stage());
    print_log(progress_.stage() + " Done!");
    if (progress_.end()) notify(Change::progress);
    // The slot is freed before refresh_presets, so the summary it rebuilds sees no job.
    set_slot({});
    // After an uninstall this brings every page back to its install face.
    refresh_presets();
}

void Launcher::resume_launch(const BatchReport& report) {
    // pending_launch_ is taken at once, so a later batch end cannot resume the same launch.
    auto launch = std::exchange(pending_launch_, std::nullopt);
    // A batch refused for room has said so in its own dialog.
    if (!launch || running_.closing || report.no_space) return;
    if (launch->recipe->check_available()) {
        // The player chose to play without what the catalog lacks.
        launch_game(launch->recipe, launch->args, true);
        return;
    }
    if (!asker()) return;
    std::string lines;
    // Each failure becomes "name: reason", or just "name" without a reason.
    for (const auto& failure : report.failed)
        lines += failure.name + (failure.reason.empty() ? std::string() : ": " + failure.reason) + "\n";
    if (lines.empty()) {
        // Stopped before its end: what is still missing, without a reason.
        for (const std::string& name : launch->recipe->packages)
            if (repo.package_exists(name) && !repo.is_installed(name)) lines += name + ": not installed\n";
    }
    asker()->ask("Update Game", "The packages could not be installed.\n" + lines + "The game was not started.",
                 LauncherView::Style::warning);
}

bool Launcher::install_game(const std::string& slug) {
    // A catalog build also blocks an install, besides a held slot or a close.
    if (running_.catalog || !slot_free()) return false;
    const auto recipe = presets_.get(slug);
    if (!recipe) return false;
    std::error_code code;
    if (!fs::is_directory(get_data_dir(), code)) {
        if (asker()) asker()->ask("Error", "Installation directory does not exist!", LauncherView::Style::error);
        return false;
    }
    prepare_folders();
    auto task = std::make_shared<DownloadGameThread>(*recipe, shortcut_);
    // The usual batch ending runs first; the catalog rows are then read again and the summary
    // rebuilt.
    start_package_job(PackageJob::install, "Installing game...", task, [after = batch_done(task)](Launcher& self) {
        after(self);
        self.rows_ = repo.package_info();
        self.notify(Change::catalog);
        self.refresh_summary();
    });
    return true;
}

bool Launcher::update_game(bool clean, bool uninstall, std::vector<Recipe> presets) {
    if (!packs_idle()) return false;
    // Without an installed game an update becomes an install of the packs preset, which also
    // becomes the install preset.
    if (!game_installed()) {
        const auto recipe = packs_recipe();
        if (!recipe) return false;
        set_install_preset(recipe->slug);
        return install_game(recipe->slug);
    }
    if (!slot_free()) return false;
    // An empty list means every enabled preset.
    if (presets.empty()) presets = presets_.enabled(true);
    // uninstall wins over clean: with both set, the job is an uninstall.
    const PackageJob kind = uninstall ? PackageJob::uninstall : clean ? PackageJob::repair : PackageJob::update;
    const std::string status = uninstall ? "Removing packages..."
                               : clean   ? "Repairing packages..."
                                         : "Updating packages...";
    auto task = std::make_shared<UpdateGameThread>(clean, uninstall, std::move(presets));
    start_package_job(kind, status, task, batch_done(task));
    return true;
}

bool Launcher::cleanup_game(bool packs, bool dloads, bool logs) {
    if (!packs_idle() || !slot_free()) return false;
    // Nothing chosen to clean starts no job.
    if (!packs && !dloads && !logs) return false;
    auto task = std::make_shared<CleanupGameThread>(enabled_presets(), packs, dloads, logs);
    start_package_job(PackageJob::cleanup, "Cleaning up packages...", task,
                      [](Launcher& self) { self.end_package_job(); });
    return true;
}

bool Launcher::install_local(const OrderedMap<std::string>& files, bool download) {
    // Local content is not installed while the game runs.
    if (!packs_idle() || running_.game || !slot_free()) return false;
    auto task = std::make_shared<InstallLocalThread>(files, download);
    start_package_job(PackageJob::local, "Installing local content...", task, [](Launcher& self) {
        self.end_package_job();
        self.notify(Change::local);
    });
    return true;
}

bool Launcher::take_downloads() {
    if (links_.empty() || !packs_idle() || running_.game) return false;
    if (!slot_free()) return false;
    // take removes the links from the queue; each is logged on the local line before the job
    // starts.
    const std::vector<PendingLink> links = links_.take();
    for (const auto& [name, url] : links) set_local_line("Queueing file for download: " + name);
    if (!install_local(download_files(links), true)) return false;
    notify(Change::downloads);
    return true;
}

void Launcher::set_local_line(const std::string& line) {
    // local_line_ holds the line only during the notify: views read it then, and it is cleared
    // after so a later local notice carries no stale line.
    local_line_ = line;
    notify(Change::local);
    local_line_.clear();
}

RateMeter::Clock::time_point Launcher::now() const {
    // A set progress clock replaces the steady clock for both the meter and the throttles.
    return progress_clock_ ? progress_clock_() : RateMeter::Clock::now();
}

void Launcher::on_progress(const std::optional<Progress>& value) {
    const bool changed = progress_.report(value, now());
    // The held retry entry is touched only when the notice differs, sparing a status notice per
    // value.
    if (progress_.retry_notice() != status_.held(StatusStack::Held::retry))
        hold_status(StatusStack::Held::retry, progress_.retry_notice());
    if (changed) notify(Change::progress);
}

void Launcher::tick_progress() {
    if (progress_.tick(now())) notify(Change::progress);
}

void Launcher::on_batch_done(const BatchReport& report) {
    // A batch refused for room shows its own dialog and leaves the failures as they were.
    if (report.no_space) {
        if (asker())
            asker()->ask("Not Enough Space", report.no_space->message() + "\nNothing was downloaded.",
                         LauncherView::Style::error);
        return;
    }
    failed_ = report.failed;
    notify(Change::packs);
    if (failed_.empty()) return;
    FailureNotice notice = failure_notice(failed_);
    for (const std::string& line : notice.log) print_log(line);
    hold_status(StatusStack::Held::failures, std::move(notice.status));
}

template <class BatchTask>
std::function<void(Launcher&)> Launcher::batch_done(const std::shared_ptr<BatchTask>& task) {
    // The lambda keeps task alive so its report can be read after the job. The slot is freed
    // first, so a resumed launch that must update again finds the packs idle.
    return [task](Launcher& self) {
        const BatchReport& report = task->report;
        self.end_package_job();
        self.on_batch_done(report);
        self.resume_launch(report);
    };
}

bool Launcher::retry_failed() {
    if (!can_retry_failed() || !slot_free()) return false;
    std::vector<std::string> names;
    // A retry covers exactly the names that failed last.
    for (const auto& failure : failed_) names.push_back(failure.name);
    auto task = std::make_shared<RetryPackagesThread>(std::move(names));
    start_package_job(PackageJob::update, "Retrying failed packages...", task, batch_done(task));
    return true;
}

void Launcher::restore_failed(std::vector<PackageFailure> failures) {
    // Restored only while no package job holds the slot.
    if (slot_.kind != PackageJob::none) return;
    failed_ = std::move(failures);
    notify(Change::packs);
}

void Launcher::on_question(const std::shared_ptr<Question>& question) {
    // response is set only on Yes; any other answer leaves it as the job set it.
    if (question && asker() && asker()->ask(question->title, question->message) == LauncherView::Answer::yes)
        question->response = true;
}

// --- Game ----------------------------------------------------------------------------------------

void Launcher::launch_game(std::shared_ptr<const Recipe> recipe, const std::vector<std::string>& args,
                           bool unavailable_accepted) {
    if (running_.closing) {
        print_log("Not launching the game: the launcher is closing.");
        return;
    }
    // A null recipe means the "default" preset.
    if (!recipe) recipe = presets_.get("default");
    if (!recipe) {
        print_log("Could not launch game.\n  no preset named 'default'");
        return;
    }
    // Asked only while the packs are idle, and not again once the player accepted the missing
    // packages.
    if (packs_idle() && !unavailable_accepted && !recipe->check()) {
        // What the catalog lacks no install can bring: the player may play
        // without it, or not.
        if (const auto missing = recipe->unavailable_packages(); !missing.empty()) {
            const std::string them = missing.size() == 1 ? "it" : "them";
            const auto answer = asker()
                                    ? asker()->ask("Packages Not Available",
                                                   unavailable_line(missing) + "\nStart the game without " + them + "?")
                                    : LauncherView::Answer::cancel;
            if (answer != LauncherView::Answer::yes || running_.closing) return;
        }
    }
    // Yes starts the update and parks the launch; cancel or no asker stops; No launches with what
    // is installed.
    if (packs_idle() && !recipe->check_available()) {
        const auto answer = asker() ? asker()->ask("Update Game", "Packages need to be installed.\nInstall them now?")
                                    : LauncherView::Answer::cancel;
        // Yes: the launch goes on once the install has ended well.
        if (answer == LauncherView::Answer::yes && update_game(false, false, {*recipe}))
            pending_launch_ = PendingLaunch{recipe, args};
        if (answer != LauncherView::Answer::no) return;
        // The question may have been open while the launcher began to close.
        if (running_.closing) return;
    }
    // A held lobby link rides along only when the caller brings no arguments.
    const std::vector<std::string> extra = args.empty() && !lobby_.empty() ? std::vector<std::string>{lobby_} : args;
    set_status(LAUNCH_STATUS);
    auto task = std::make_shared<LaunchGameThread>(*recipe, extra);
    // games_ counts launches still running.
    ++games_;
    set_running(&Running::game, true);
    run_task(task, [task](Launcher& self) { self.on_game_done(task->result); });
}

void Launcher::join_event(const std::string& event_key, const std::string& address) {
    // A bad address is logged and nothing launches.
    if (const auto error = join_address_error(address)) {
        print_log("Could not join event " + address + ".\n  " + *error);
        return;
    }
    print_log("Joining event " + address + "...");
    launch_game(event_preset(event_key), {"-lobby", address});
}

void Launcher::on_game_done(const std::optional<GameResult>& result) {
    clear_status(LAUNCH_STATUS);
    // Running stays on until the last game ends: two launches and one end leave it set.
    set_running(&Running::game, --games_ > 0);
    // No dialog for a missing result, a second value of 0 or a missing asker.
    if (!result || result->second == 0 || !asker()) return;
    const std::string& output = result->first;
    asker()->ask("ZUNO Error", output.empty() ? "The game did not launch correctly!" : output,
                 LauncherView::Style::warning);
}

void Launcher::handle_arguments(const std::vector<std::string>& args) {
    print_log("ZUNO Launcher was run with arguments: " + quoted_list(args));
    for (const std::string& arg : args) {
        if (is_share_link(arg) || arg.ends_with(SHARE_EXTENSION)) {
            open_share(arg);
        } else if (arg.rfind(APP_URI, 0) == 0) {
            const UriRequest request = parse_uri(arg);
            if (request.type == "download") {
                print_log("Adding download to queue: " + request.filename + " => " + request.url);
                queue_download(request.filename, request.url);
            } else if (request.type == "join") {
                launch_game(nullptr, {"-lobby", request.ip});
            } else if (request.join_refused && asker()) {
                // The window came forward for it: it says why nothing starts.
                std::string reason = request.error;
                // Capitalises the reason's first letter for the sentence; an empty reason stays
                // empty.
                if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
                asker()->ask("Warning", "Could not join '" + request.join_address + "'.\n" + reason + ".",
                             LauncherView::Style::warning);
            }
        } else if (arg.rfind("discord", 0) == 0) {
            // An argument starting with "discord" is held as the lobby link for launches without
            // arguments.
            lobby_ = arg;
            notify(Change::lobby);
        }
    }
}

void Launcher::queue_download(const std::string& name, const std::string& url) {
    links_.push(name, url);
    // Nothing takes links once the launcher closes: they wait for the next start.
    if (running_.closing)
        links_.save();
    else
        post_take_downloads();
}

// --- Start and close --------------------------------------------------------------------------------

void Launcher::start(std::vector<std::string> command_line) {
    // Only the first call counts.
    if (started_) return;
    started_ = true;
    command_line_ = std::move(command_line);
    start_pending_ = true;
    // When the refresh is refused, the deferred steps run now rather than in on_catalog_done.
    if (!refresh_packs(false)) {
        start_pending_ = false;
        handle_arguments(command_line_);
        timer_tick();
    }
}

void Launcher::start_ipc_listener(const std::string& instance_name) {
    adopt_ipc_listener(std::make_shared<IpcListenerThread>(instance_name));
}

void Launcher::adopt_ipc_listener(std::shared_ptr<IpcListenerThread> listener) {
    listener_ = std::move(listener);
    // The hook runs on the listener's thread and only posts; the lines are taken on the UI thread.
    listener_->set_arrival_hook([queue = queue_, weak = weak_from_this()] {
        post_to(queue, weak, [](Launcher& self) { self.take_forwarded(); });
    });
    listener_->start();
}

void Launcher::take_forwarded() {
    if (!listener_) return;
    // Each forwarded line is handled as if given on the command line.
    for (const auto& line : listener_->take()) forwarded(line.args, line.startup_id);
}

void Launcher::forwarded(const std::vector<std::string>& args, const std::string& startup_id) {
    handle_arguments(args);
    // Kept for the raise that follows; take_startup_id hands it out once.
    startup_id_ = startup_id;
    notify(Change::raise);
}

std::string Launcher::take_startup_id() {
    return std::exchange(startup_id_, {});
}

void Launcher::stop_ipc_listener() {
    if (listener_) listener_->stop();
}

Launcher::CloseStep Launcher::request_close(bool can_veto, bool forced) {
    // Once closed every request closes; while closing, a request that may be vetoed is refused so
    // the wait goes on.
    if (closed_) return CloseStep::close;
    if (running_.closing) return can_veto ? CloseStep::refuse : CloseStep::close;
    // The player is asked only when a package job runs, the close may be vetoed and is not forced.
    if (can_veto && !forced && worker() && asker()) {
        const auto answer =
            asker()->ask("Warning", "Packages are being installed!\nDo you really want to cancel all pending tasks?");
        if (answer != LauncherView::Answer::yes) return CloseStep::refuse;
    }
    // Cancel is signalled before anything else, so running jobs start to stop while the rest
    // settles.
    cancel_->set();
    close_event.set();
    // Links that come meanwhile are still taken, one more connection's worth.
    if (listener_) listener_->close();
    set_running(&Running::closing, true);
    links_.save();
    std::vector<std::shared_ptr<Task>> workers = all_workers();
    const bool any = std::any_of(workers.begin(), workers.end(), [](const auto& w) { return w != nullptr; });
    // Without a veto there is no waiting: the close goes ahead and finish joins the tasks.
    if (any && can_veto) {
        set_status(CLOSING_STATUS);
        auto collector = std::make_shared<CollectTasksThread>(std::move(workers));
        collector_ = collector;
        // Always on a thread: it waits for the jobs, whatever runs them.
        collector->start([queue = queue_, weak = weak_from_this()] {
            post_to(queue, weak, [](Launcher& self) { self.on_collected(); });
        });
        return CloseStep::wait;
    }
    closed_ = true;
    closed_flag_->set();
    return CloseStep::close;
}

void Launcher::on_collected() {
    {
        std::lock_guard guard(slot_lock_);
        // The slot's task is dropped under its lock; the slot's kind is left as it was.
        slot_.task.reset();
    }
    update_worker_.reset();
    closed_ = true;
    closed_flag_->set();
    notify(Change::busy);
}

void Launcher::finish(std::chrono::milliseconds patience) {
    // The flags are set again, so finish works even when no close was requested.
    cancel_->set();
    close_event.set();
    closed_flag_->set();
    stop_ipc_listener();
    // A command line the listener confirmed after the window went is still
    // taken: its links are kept below.
    if (listener_) {
        listener_->join_for(std::chrono::seconds(1));
        take_forwarded();
    }
    // One deadline is shared by all tasks, so the total wait is at most patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (const auto& task : {worker(), update_worker_, collector_}) {
        if (!task) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A spent deadline gives 0, so each remaining task is still checked once without waiting.
        if (!task->join_for(std::max(left, std::chrono::milliseconds(0))))
            print_log("A task did not end in time; the launcher ends without it.");
    }
    // Saved again to keep links that forwarded lines brought after the close.
    links_.save();
}

fs::path Launcher::pending_links_path() {
    return zuno::pending_links_path();
}

void Launcher::set_progress_clock(ProgressThrottle::Clock clock) {
    progress_clock_ = std::move(clock);
}

}  // namespace zuno
