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
#include <thread>

namespace zuno {

void Task::start() {
    if (started_.exchange(true)) return;
    // The thread keeps its task alive; nobody joins it, so an abandoned task
    // never holds up the exit, and waiting is done on done_.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

bool Task::running() const {
    return started_ && !done_.is_set();
}

void Task::join() const {
    if (started_) done_.wait();
}

bool Task::join_for(std::chrono::milliseconds timeout) const {
    return !started_ || done_.wait_for(timeout);
}

void Task::run() {
    try {
        safe_run();
    } catch (...) {
        print_trace();
    }
    try {
        if (hooks.done) hooks.done();
    } catch (...) {
        print_trace();
    }
    done_.set();
}

namespace {

// Hands every value of a preset's install to the progress hook.
RecipeConsumer progress_of(const TaskHooks& hooks) {
    return [&hooks](const std::optional<Progress>& value) {
        if (hooks.progress) hooks.progress(value);
        return true;
    };
}

}  // namespace

// --- Refreshes -----------------------------------------------------------

void UpdatePackInfoThread::safe_run() {
    repo.update_package_info(fetch_, local_);
}

void UpdateEventInfoThread::safe_run() {
    event_catalog.download_events();
}

// --- Game launch -----------------------------------------------------------

LaunchGameThread::LaunchGameThread(Recipe recipe, std::vector<std::string> args)
    : recipe_(std::move(recipe)), args_(std::move(args)) {}

void LaunchGameThread::safe_run() {
    recipe_.cook();
    result = zuno::launch_game(recipe_.slug, args_);
}

// --- Package jobs -----------------------------------------------------------

DownloadGameThread::DownloadGameThread(Recipe recipe, bool shortcut)
    : recipe_(std::move(recipe)), shortcut_(shortcut) {}

void DownloadGameThread::safe_run() {
    auto preset =
        std::make_shared<Recipe>(recipe_.packages, "Default", "", "", false, true, recipe_.writable, recipe_.root);
    // This task's own copy: the UI thread may replace or edit the shared
    // entry once the install has ended.
    const Recipe own = *preset;
    report = own.prepare(progress_of(hooks));
    // Refused for room before anything came: the home stays as it was (no
    // shortcut, no preset) and the game is not installed.
    if (report.no_space) return;
    if (shortcut_) create_shortcut();
    recipes.set("default", preset);
    preset->save();
    own.cook();
    CONFIG.set("installed", true);
    register_lobby();
}

UpdateGameThread::UpdateGameThread(bool clean, bool uninstall, std::vector<Recipe> recipes)
    : clean_(clean), uninstall_(uninstall), recipes_(std::move(recipes)) {}

void UpdateGameThread::safe_run() {
    if (uninstall_) {
        for (const Recipe& recipe : recipes_) recipe.clean();
        CONFIG.set("installed", false);
        return;
    }
    for (const Recipe& recipe : recipes_) {
        BatchReport batch = recipe.prepare(progress_of(hooks), clean_);
        // A volume that cannot hold this batch ends the update before it
        // downloads anything more.
        if (batch.no_space) {
            report.no_space = batch.no_space;
            break;
        }
        recipe.cook();
        // A package shared by two presets that failed in both counts once.
        for (auto& failure : batch.failed) {
            const bool known = std::any_of(report.failed.begin(), report.failed.end(),
                                           [&](const PackageFailure& f) { return f.name == failure.name; });
            if (!known) report.failed.push_back(std::move(failure));
        }
        if (batch.stopped) {
            report.stopped = true;
            break;
        }
    }
    register_lobby();
}

void RetryPackagesThread::safe_run() {
    report = repo.install_packages(names_, [this](const Progress& value) {
        if (hooks.progress) hooks.progress(value);
        return true;
    });
    if (hooks.progress) hooks.progress(std::nullopt);
}

CleanupGameThread::CleanupGameThread(std::vector<Recipe> keep, bool packs, bool dloads, bool logs)
    : keep_(std::move(keep)), packs_(packs), dloads_(dloads), logs_(logs) {}

void CleanupGameThread::safe_run() {
    if (packs_) clean_packs(keep_);
    if (dloads_) {
        clean_folder(get_data_dir() / "downloads");
        clean_folder(get_data_dir() / "update");
    }
    if (logs_ && log_file) log_file->clear_old_logs();
}

void clean_packs(const std::vector<Recipe>& presets) {
    const auto enabled = packages_of_any(presets);
    for (const auto& [name, record] : *repo.package_info()) {
        if (!enabled.contains(name) && repo.is_installed(name)) repo.remove_package(name);
    }
}

InstallLocalThread::InstallLocalThread(OrderedMap<std::string> files, bool download)
    : files_(std::move(files)), download_(download) {}

void InstallLocalThread::safe_run() {
    for (const auto& [name, url] : files_) {
        LocalResult last{};
        repo.install_local(name, url, download_, [&](const LocalValue& value) {
            if (hooks.progress) hooks.progress(value.progress);
            if (const auto* question = std::get_if<std::shared_ptr<Question>>(&value.second)) {
                if (hooks.ask) hooks.ask(*question);
            } else {
                last = std::get<LocalResult>(value.second);
            }
            return true;
        });
        if (hooks.local_result) hooks.local_result(last);
    }
}

// --- Self-update, collector, listener ---------------------------------------

void UpdateAppThread::safe_run() {
    install_update([this](const std::string& status) {
        if (hooks.status) hooks.status(status);
        return true;
    });
}

void CollectTasksThread::safe_run() {
    for (const auto& task : tasks_) {
        if (task && task->running()) task->join();
    }
}

IpcListenerThread::IpcListenerThread(std::string name)
    : name_(std::move(name)), helper_(std::make_shared<IpcHelper>(name_)) {}

IpcListenerThread::~IpcListenerThread() = default;

void IpcListenerThread::stop() {
    helper_->stop();
}

void IpcListenerThread::set_arrival_hook(std::function<void()> hook) {
    std::lock_guard guard(inbox_mutex_);
    arrival_ = std::move(hook);
    if (arrival_ && !inbox_.empty()) arrival_();
}

std::vector<ForwardedLine> IpcListenerThread::take() {
    std::lock_guard guard(inbox_mutex_);
    return std::exchange(inbox_, {});
}

void IpcListenerThread::safe_run() {
    helper_->server([this](const Json& message) {
        std::vector<std::string> args;
        if (auto it = message.find("args"); it != message.end()) args = it->get<std::vector<std::string>>();
        std::lock_guard guard(inbox_mutex_);
        inbox_.push_back({std::move(args), forwarded_startup_id(message)});
        if (arrival_) arrival_();
        return true;
    });
}

}  // namespace zuno
