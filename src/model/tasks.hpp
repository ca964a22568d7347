// The launcher's background jobs, without any toolkit.
//
// A task is made and started on the UI thread and runs its job on a thread
// of its own. It never reads the window or the launcher's state: it copies
// its arguments when it is made, and reports only through the hooks the
// launcher gave it, which carry values over to the UI thread. Every task
// runs its completion hook, also after its job failed (the failure is
// logged with its trace).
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

// What a task hands back while it runs. Each hook is called on the task's
// thread and must be cheap; the launcher's hooks queue the value for the UI
// thread.
struct TaskHooks {
    // A progress value, or nothing to hide the progress display.
    std::function<void(const std::optional<Progress>&)> progress;
    // A question for the user; returns once it is answered (response set
    // for Yes).
    std::function<void(const std::shared_ptr<Question>&)> ask;
    // One archive of a local install is finished.
    std::function<void(const LocalResult&)> local_result;
    // A status text of the self-update.
    std::function<void(const std::string&)> status;
    // The job has ended, whatever happened; runs last.
    std::function<void()> done;
};

class Task : public std::enable_shared_from_this<Task> {
public:
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Starts the thread, once. The hooks must be set before. UI thread.
    void start();
    // Started and not yet ended. Any thread.
    bool running() const;
    // Waits until the job and its completion hook have run (at once when it
    // never started). Any thread but the task's own.
    void join() const;
    // The same, bounded; true when it ended in time.
    bool join_for(std::chrono::milliseconds timeout) const;

    TaskHooks hooks;
    // The job downloads what it installs (links rather than files on disk).
    virtual bool downloads() const { return false; }

protected:
    Task() = default;
    // The job, on the task's thread.
    virtual void safe_run() = 0;

private:
    void run();

    std::atomic<bool> started_{false};
    Flag done_;
};

// Rebuilds the catalog: from the network, from the caches (fetch false), or
// only the packs folders (local). Abandoned at exit.
class UpdatePackInfoThread : public Task {
public:
    explicit UpdatePackInfoThread(bool fetch = true, bool local = false) : fetch_(fetch), local_(local) {}

protected:
    void safe_run() override;

private:
    bool fetch_;
    bool local_;
};

// Rebuilds the event catalog. Abandoned at exit.
class UpdateEventInfoThread : public Task {
protected:
    void safe_run() override;
};

// Writes the preset's packlist, runs the game and waits for it. Abandoned
// at exit.
class LaunchGameThread : public Task {
public:
    explicit LaunchGameThread(Recipe recipe, std::vector<std::string> args = {});
    // Set on the task's thread before the completion hook runs.
    std::optional<GameResult> result;

protected:
    void safe_run() override;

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

protected:
    void safe_run() override;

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

protected:
    void safe_run() override;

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

protected:
    void safe_run() override;

private:
    std::vector<std::string> names_;
};

// Removes every installed package that none of `keep` uses, downloads and
// old logs. Waited for.
class CleanupGameThread : public Task {
public:
    CleanupGameThread(std::vector<Recipe> keep, bool packs = false, bool dloads = false, bool logs = false);

protected:
    void safe_run() override;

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

protected:
    void safe_run() override;

private:
    OrderedMap<std::string> files_;
    bool download_;
};

// The launcher's self-update; after its empty status it waits for
// close_event, then installs. Waited for.
class UpdateAppThread : public Task {
protected:
    void safe_run() override;
};

// Waits for the given tasks. Its completion hook runs once they all ended.
class CollectTasksThread : public Task {
public:
    explicit CollectTasksThread(std::vector<std::shared_ptr<Task>> tasks) : tasks_(std::move(tasks)) {}

protected:
    void safe_run() override;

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
// hook, once set, is told of each. Abandoned at exit; stop() ends it at once.
class IpcListenerThread : public Task {
public:
    explicit IpcListenerThread(std::string name);
    ~IpcListenerThread() override;
    // Any thread.
    void stop();
    // Called on the listener thread after each arrival, and at once when
    // command lines already wait. Any thread.
    void set_arrival_hook(std::function<void()> hook);
    // The command lines received and not yet taken, oldest first. Any thread.
    std::vector<ForwardedLine> take();

protected:
    void safe_run() override;

private:
    std::string name_;
    std::shared_ptr<IpcHelper> helper_;
    std::mutex inbox_mutex_;
    std::vector<ForwardedLine> inbox_;
    std::function<void()> arrival_;
};

}  // namespace zuno
