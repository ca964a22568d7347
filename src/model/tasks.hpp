// The launcher's background jobs, without any toolkit.
//
// A job is a task object made on the UI thread: it copies its arguments when
// it is made and never reads the window or the launcher's state. A runner
// runs it, on a thread of its own in the product or on the caller's thread
// in tests, and hands it a JobContext: everything the job tells the launcher
// or asks of it goes through that context, which carries values over to the
// UI thread. Every job's completion runs, also after the job failed (the
// failure is logged with its trace).
#pragma once

#include "core/common.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuno {

class IpcHelper;

// The game's output and exit code.
using GameResult = std::pair<std::string, int>;

// What a running job has of the launcher. Called on the job's thread.
class JobContext {
public:
    virtual ~JobContext() = default;
    // A progress value, or nothing to hide the progress display. Cheap:
    // values are thinned out by time before they reach the UI thread.
    virtual void progress(const std::optional<Progress>& value) = 0;
    // Asks the player and returns once this question is answered (response
    // set for Yes), or at once without an answer when the launcher closes.
    // The answer is given on the UI thread.
    virtual void ask(const std::shared_ptr<Question>& question) = 0;
    // One archive of a local install is finished.
    virtual void local_result(const LocalResult& result) = 0;
    // A status text of the self-update.
    virtual void status(const std::string& text) = 0;
    // Set by the launcher when it closes: the job stops at its next safe
    // point, leaving nothing half-replaced. The job hands it to its
    // transfers, which end or stop waiting once it is set.
    virtual const CancelToken& cancel_token() const = 0;
    bool cancelled() const { return cancel_token().is_set(); }
};

// A context that drops what it is told and is never cancelled: for tasks
// that report nothing (the collector, the listener).
JobContext& quiet_context();

class Task : public std::enable_shared_from_this<Task> {
public:
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // The job. Run once by a runner.
    virtual void run(JobContext& context) = 0;
    // For runners: claim() marks the task started, on the thread that
    // starts it (false when it was started before); execute() then runs the
    // job inside a catch-all that logs the trace, and done, whatever happened.
    bool claim();
    void execute(JobContext& context, const std::function<void()>& done);
    // Started and not yet ended. Any thread.
    bool running() const;
    // Waits until the job and its completion have run (at once when it
    // never started). Any thread but the task's own.
    void join() const;
    // The same, bounded; true when it ended in time.
    bool join_for(std::chrono::milliseconds timeout) const;
    // On a thread of its own with the quiet context, then done.
    void start(std::function<void()> done = {});

    // The job downloads what it installs (links rather than files on disk).
    virtual bool downloads() const { return false; }

protected:
    Task() = default;

private:
    std::atomic<bool> started_{false};
    Flag done_;
};

// Runs jobs. The context and the completion stay alive until the job ended.
class JobRunner {
public:
    virtual ~JobRunner() = default;
    // Runs the task's job with context, then done, on the runner's thread.
    virtual void start(std::shared_ptr<Task> task, std::shared_ptr<JobContext> context, std::function<void()> done) = 0;
    // The job runs on the thread that starts it (the UI thread): a question
    // is then answered at once instead of through the UI queue.
    virtual bool runs_inline() const = 0;
};
// Each job on a thread of its own, detached: an abandoned job never holds up
// the exit, and waiting is done through the task.
std::shared_ptr<JobRunner> threaded_runner();
// Each job to its end inside start(): tests of the model need no threads.
std::shared_ptr<JobRunner> inline_runner();

// Rebuilds the catalog: from the network, from the caches (fetch false), or
// only the packs folders (local). Abandoned at exit.
class UpdatePackInfoThread : public Task {
public:
    explicit UpdatePackInfoThread(bool fetch = true, bool local = false) : fetch_(fetch), local_(local) {}

    void run(JobContext& context) override;

    // The catalog it built and the install state of each of its packages,
    // in its order: for the completion, which need not look at the packs
    // folder again.
    std::shared_ptr<const PackageMap> catalog;
    std::vector<Repo::InstallState> states;

private:
    bool fetch_;
    bool local_;
};

// Rebuilds the event catalog. Abandoned at exit.
class UpdateEventInfoThread : public Task {
public:
    void run(JobContext& context) override;
};

// Writes the preset's packlist, runs the game and waits for it. Abandoned
// at exit.
class LaunchGameThread : public Task {
public:
    explicit LaunchGameThread(Recipe recipe, std::vector<std::string> args = {});
    // Set on the task's thread before the completion hook runs.
    std::optional<GameResult> result;

    void run(JobContext& context) override;

private:
    Recipe recipe_;
    std::vector<std::string> args_;
};

// The first installation: installs the chosen install preset's packages,
// then makes the shortcut and `default` from it, writes its packlist and
// marks the game installed; a batch refused for room changes none of these.
// Waited for.
class DownloadGameThread : public Task {
public:
    explicit DownloadGameThread(Recipe recipe, bool shortcut = false);
    // Set on the task's thread before the completion hook runs.
    BatchReport report;

    void run(JobContext& context) override;

private:
    Recipe recipe_;
    bool shortcut_;
};

// Update, repair (clean) or uninstall of presets, in order. A repair
// unpacks every package again, each replacing its folder only once complete;
// an uninstall removes them. Waited for.
class UpdateGameThread : public Task {
public:
    UpdateGameThread(bool clean = false, bool uninstall = false, std::vector<Recipe> recipes = {});
    // What the presets' batches came to, merged; set on the task's thread
    // before the completion hook runs.
    BatchReport report;

    void run(JobContext& context) override;

private:
    bool clean_;
    bool uninstall_;
    std::vector<Recipe> recipes_;
};

// Installs the named packages again, as one batch (after a batch in which
// they failed). Waited for.
class RetryPackagesThread : public Task {
public:
    explicit RetryPackagesThread(std::vector<std::string> names) : names_(std::move(names)) {}
    BatchReport report;

    void run(JobContext& context) override;

private:
    std::vector<std::string> names_;
};

// Removes every installed package that none of `keep` uses, downloads and
// old logs. Waited for.
class CleanupGameThread : public Task {
public:
    CleanupGameThread(std::vector<Recipe> keep, bool packs = false, bool dloads = false, bool logs = false);

    void run(JobContext& context) override;

private:
    std::vector<Recipe> keep_;
    bool packs_;
    bool dloads_;
    bool logs_;
};

// Removes every installed package of the catalog that none of presets uses.
void clean_packs(const std::vector<Recipe>& presets);

// Installs archives into the local pack, one after another; asks its
// questions through the ask hook. Waited for.
class InstallLocalThread : public Task {
public:
    // files: name or path -> download address (empty for files on disk).
    explicit InstallLocalThread(OrderedMap<std::string> files, bool download = false);
    bool downloads() const override { return download_; }

    void run(JobContext& context) override;

private:
    OrderedMap<std::string> files_;
    bool download_;
};

// The launcher's self-update; after its empty status it waits for the
// window to close (the process-wide closing flag), then installs. Waited
// for.
class UpdateAppThread : public Task {
public:
    void run(JobContext& context) override;
};

// Waits for the given tasks. Its completion hook runs once they all ended.
class CollectTasksThread : public Task {
public:
    explicit CollectTasksThread(std::vector<std::shared_ptr<Task>> tasks) : tasks_(std::move(tasks)) {}

    void run(JobContext& context) override;

private:
    std::vector<std::shared_ptr<Task>> tasks_;
};

// Another start's command line and its desktop start-up id (empty when it
// had none).
struct ForwardedLine {
    std::vector<std::string> args;
    std::string startup_id;
};

// Receives other starts' command lines. It may start before anything can
// act on them (as soon as the instance lock is taken): each confirmed
// command line waits in its inbox until take() collects it, and the arrival
// hook, once set, is told of each. Abandoned at exit; close() ends it after
// its next connection, stop() at once.
class IpcListenerThread : public Task {
public:
    explicit IpcListenerThread(std::string name);
    ~IpcListenerThread() override;
    // Any thread.
    void close();
    void stop();
    // Called on the listener thread after each arrival, and at once when
    // command lines already wait. Any thread.
    void set_arrival_hook(std::function<void()> hook);
    // The command lines received and not yet taken, oldest first. Any thread.
    std::vector<ForwardedLine> take();

    void run(JobContext& context) override;

private:
    std::string name_;
    std::shared_ptr<IpcHelper> helper_;
    std::shared_ptr<Flag> closing_ = std::make_shared<Flag>();
    std::mutex inbox_mutex_;
    std::vector<ForwardedLine> inbox_;
    std::function<void()> arrival_;
};

}  // namespace zuno
