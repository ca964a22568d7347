/*
 * Runs the launcher's background jobs. Each Task is claimed once by a runner, executed either on a
 * detached thread or on the caller's thread, and sets its done event when finished. The jobs
 * refresh the catalog and events, launch the game, install, update, retry, clean and uninstall
 * packages, update the launcher, and wait for other tasks. They report progress, questions and
 * results through a JobContext, whose cancel token ends them. The command-line listener queues
 * lines forwarded from later starts and calls a hook when one arrives.
 */
#include "model/tasks.hpp"

#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "integration/forwarding.hpp"
#include "integration/launch.hpp"
#include "integration/links.hpp"
#include "integration/network.hpp"
#include "update/updates.hpp"

#include <algorithm>
#include <future>
#include <thread>

namespace zuno {

// exchange lets only the first claim win, so a second start of the same task, through either
// runner, does nothing.
bool Task::claim() {
    return !started_.exchange(true);
}

void Task::execute(JobContext& context, const std::function<void()>& done) {
    // Exceptions from run and from done are traced and swallowed, and done_ is set either way, so
    // a task that threw still counts as finished for join.
    try {
        run(context);
    } catch (...) {
        print_trace();
    }
    try {
        if (done) done();
    } catch (...) {
        print_trace();
    }
    done_.set();
}

bool Task::running() const {
    // A task that never started is not running; join returns at once for it and join_for returns
    // true.
    return started_ && !done_.is_set();
}

void Task::join() const {
    if (started_) done_.wait();
}

bool Task::join_for(std::chrono::milliseconds timeout) const {
    return !started_ || done_.wait_for(timeout);
}

// The aliasing constructor gives a pointer with an empty owner, so nothing is freed when the last
// copy goes.
void Task::start(std::function<void()> done) {
    // The quiet context lives as long as the process: nothing to own.
    threaded_runner()->start(shared_from_this(), std::shared_ptr<JobContext>(std::shared_ptr<void>(), &quiet_context()),
                             std::move(done));
}

namespace {

// Drops every report, and its token is never cancelled.
class QuietContext : public JobContext {
public:
    void progress(const std::optional<Progress>&) override {}
    void ask(const std::shared_ptr<Question>&) override {}
    void local_result(const LocalResult&) override {}
    void status(const std::string&) override {}
    const CancelToken& cancel_token() const override { return never_; }

private:
    CancelToken never_;
};

class ThreadedRunner : public JobRunner {
public:
    void start(std::shared_ptr<Task> task, std::shared_ptr<JobContext> context, std::function<void()> done) override {
        // A task that was already claimed is skipped silently.
        if (!task->claim()) return;
        // The thread keeps the task and its context alive; nobody joins it.
        std::thread([task = std::move(task), context = std::move(context), done = std::move(done)] {
            task->execute(*context, done);
        }).detach();
    }
    bool runs_inline() const override { return false; }
};

class InlineRunner : public JobRunner {
public:
    void start(std::shared_ptr<Task> task, std::shared_ptr<JobContext> context, std::function<void()> done) override {
        // The task runs to its end on the caller's thread before start returns.
        if (task->claim()) task->execute(*context, done);
    }
    bool runs_inline() const override { return true; }
};

// Hands every value of a preset's install to the context; false stops the
// install once the launcher closes.
RecipeConsumer progress_of(JobContext& context) {
    // The consumer holds the context by reference, so it must not outlive the context.
    return [&context](const std::optional<Progress>& value) {
        context.progress(value);
        return !context.cancelled();
    };
}

}  // namespace

JobContext& quiet_context() {
    static QuietContext context;
    return context;
}

std::shared_ptr<JobRunner> threaded_runner() {
    // Each call makes a new runner; runners hold no state, so any one serves.
    return std::make_shared<ThreadedRunner>();
}

std::shared_ptr<JobRunner> inline_runner() {
    return std::make_shared<InlineRunner>();
}

// --- Refreshes -----------------------------------------------------------

void UpdatePackInfoThread::run(JobContext& context) {
    // The version files need no catalog: they are read beside the build,
    // and the statuses then find them known.
    std::future<void> versions;
    try {
        // std::async can throw when no thread can be started. The catch then leaves versions
        // invalid, and the refresh goes on alone.
        versions = std::async(std::launch::async, [] {
            try {
                repo.read_version_files();
            } catch (const std::exception&) {
                // Only a head start: install_states reads them below.
            }
        });
    } catch (const std::exception&) {
        // No thread to spare: install_states reads them below.
    }
    // The catalog update runs on this thread while the version files are read beside it. get waits
    // for that reading before the catalog is taken, and the lambda catches its own std::exception.
    repo.update_package_info(fetch_, local_, context.cancel_token());
    if (versions.valid()) versions.get();
    catalog = repo.package_info();
    // The states come from the catalog snapshot just taken.
    states = repo.install_states(*catalog);
}

void UpdateEventInfoThread::run(JobContext& context) {
    event_catalog.download_events(context.cancel_token());
}

// --- Game launch -----------------------------------------------------------

LaunchGameThread::LaunchGameThread(Recipe recipe, std::vector<std::string> args)
    : recipe_(std::move(recipe)), args_(std::move(args)) {}

void LaunchGameThread::run(JobContext&) {
    recipe_.cook();
    result = zuno::launch_game(recipe_.slug, args_);
}

// --- Package jobs -----------------------------------------------------------

DownloadGameThread::DownloadGameThread(Recipe recipe, bool shortcut)
    : recipe_(std::move(recipe)), shortcut_(shortcut) {}

void DownloadGameThread::run(JobContext& context) {
    // The new preset takes its packages and its writable and root flags from the given recipe,
    // under the title "Default".
    auto preset =
        std::make_shared<Recipe>(recipe_.packages, "Default", "", "", false, true, recipe_.writable, recipe_.root);
    // This task's own copy: the UI thread may replace or edit the shared
    // entry once the install has ended.
    const Recipe own = *preset;
    report = own.prepare(progress_of(context), false, context.cancel_token());
    // Refused for room before anything came: the home stays as it was (no
    // shortcut, no preset) and the game is not installed.
    if (report.no_space) return;
    // Without a room refusal, the shortcut, the "default" entry, its save and the cook all come
    // before "installed" is set. A throw from any of them therefore leaves the game not installed;
    // execute only traces it.
    if (shortcut_) create_shortcut();
    recipes.set("default", preset);
    preset->save();
    own.cook();
    CONFIG.set("installed", true);
    register_lobby();
}

UpdateGameThread::UpdateGameThread(bool clean, bool uninstall, std::vector<Recipe> recipes)
    : clean_(clean), uninstall_(uninstall), recipes_(std::move(recipes)) {}

void UpdateGameThread::run(JobContext& context) {
    if (uninstall_) {
        // Uninstalling cleans every recipe and clears "installed"; register_lobby is not reached.
        for (const Recipe& recipe : recipes_) recipe.clean();
        CONFIG.set("installed", false);
        return;
    }
    for (const Recipe& recipe : recipes_) {
        BatchReport batch = recipe.prepare(progress_of(context), clean_, context.cancel_token());
        // A volume that cannot hold this batch ends the update before it
        // downloads anything more.
        if (batch.no_space) {
            // A batch without room is not cooked, and the recipes after it are not prepared.
            report.no_space = batch.no_space;
            break;
        }
        recipe.cook();
        // A package shared by two presets that failed in both counts once.
        for (auto& failure : batch.failed) {
            // Example: package "a" failing in both presets P and Q is reported once, with P's
            // failure.
            const bool known = std::any_of(report.failed.begin(), report.failed.end(),
                                           [&](const PackageFailure& f) { return f.name == failure.name; });
            if (!known) report.failed.push_back(std::move(failure));
        }
        // A stopped batch has already been cooked when the loop ends.
        if (batch.stopped) {
            report.stopped = true;
            break;
        }
    }
    // Runs after either break, but not after an uninstall.
    register_lobby();
}

void RetryPackagesThread::run(JobContext& context) {
    BatchOptions options;
    options.cancel = context.cancel_token();
    report = repo.install_packages(
        names_,
        [&context](const Progress& value) {
            context.progress(value);
            return !context.cancelled();
        },
        options);
    // The final empty value clears the progress once the batch has ended.
    context.progress(std::nullopt);
}

CleanupGameThread::CleanupGameThread(std::vector<Recipe> keep, bool packs, bool dloads, bool logs)
    : keep_(std::move(keep)), packs_(packs), dloads_(dloads), logs_(logs) {}

void CleanupGameThread::run(JobContext&) {
    if (packs_) clean_packs(keep_);
    if (dloads_) {
        clean_folder(get_data_dir() / "downloads");
        clean_folder(get_data_dir() / "update");
    }
    // When log_file is null, old logs stay.
    if (logs_ && log_file) log_file->clear_old_logs();
}

void clean_packs(const std::vector<Recipe>& presets) {
    // A package is removed only when it is installed and belongs to none of the given presets.
    const auto enabled = packages_of_any(presets);
    for (const auto& [name, record] : *repo.package_info()) {
        if (!enabled.contains(name) && repo.is_installed(name)) repo.remove_package(name);
    }
}

InstallLocalThread::InstallLocalThread(OrderedMap<std::string> files, bool download)
    : files_(std::move(files)), download_(download) {}

void InstallLocalThread::run(JobContext& context) {
    for (const auto& [name, url] : files_) {
        // LocalResult{} is what gets reported when the install gives no result value.
        LocalResult last{};
        repo.install_local(
            name, url, download_,
            [&](const LocalValue& value) {
                context.progress(value.progress);
                // Each value carries progress and then either a question, which is passed on at
                // once, or a result, of which only the last is kept.
                if (const auto* question = std::get_if<std::shared_ptr<Question>>(&value.second))
                    context.ask(*question);
                else
                    last = std::get<LocalResult>(value.second);
                return !context.cancelled();
            },
            context.cancel_token());
        // Each file reports one result, even after cancellation; the loop still goes on to the
        // remaining files.
        context.local_result(last);
    }
}

// --- Self-update, collector, listener ---------------------------------------

void UpdateAppThread::run(JobContext& context) {
    install_update([&context](const std::string& status) {
        context.status(status);
        // Always true: the self-update never stops for cancellation.
        return true;
    });
}

void CollectTasksThread::run(JobContext&) {
    for (const auto& task : tasks_) {
        // Only running tasks are joined; null entries and tasks that are unstarted or finished are
        // skipped.
        if (task && task->running()) task->join();
    }
}

IpcListenerThread::IpcListenerThread(std::string name)
    : name_(std::move(name)), helper_(std::make_shared<IpcHelper>(name_)) {}

IpcListenerThread::~IpcListenerThread() = default;

void IpcListenerThread::close() {
    // Sets the event that the server's cancel token watches; stop goes to the helper instead.
    closing_->set();
}

void IpcListenerThread::stop() {
    helper_->stop();
}

void IpcListenerThread::set_arrival_hook(std::function<void()> hook) {
    std::lock_guard guard(inbox_mutex_);
    arrival_ = std::move(hook);
    // A hook set after lines have arrived runs at once, so no waiting line goes unnoticed. It runs
    // with the inbox lock held, as does the call from run.
    if (arrival_ && !inbox_.empty()) arrival_();
}

std::vector<ForwardedLine> IpcListenerThread::take() {
    std::lock_guard guard(inbox_mutex_);
    // Empties the inbox and returns its lines in arrival order.
    return std::exchange(inbox_, {});
}

void IpcListenerThread::run(JobContext&) {
    helper_->server(
        [this](const Json& message) {
            std::vector<std::string> args;
            // A message without "args" queues an empty argument list together with its startup id.
            if (auto it = message.find("args"); it != message.end()) args = it->get<std::vector<std::string>>();
            std::lock_guard guard(inbox_mutex_);
            inbox_.push_back({std::move(args), forwarded_startup_id(message)});
            if (arrival_) arrival_();
            return true;
        },
        CancelToken(closing_));
}

}  // namespace zuno
