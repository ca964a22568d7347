// The launcher's way out, with abandoned workers at their busiest: start-up
// as the launcher does it, then many detached threads that keep using the
// package catalog, the event catalog, the presets, the configuration and the
// log, then the end the launcher takes after its event loop. Exits 0; any
// crash, sanitizer report or hang on the way out is a fault.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zuno;

constexpr int THREADS_PER_JOB = 4;

std::atomic<int> started{0};

// One round of a job inside a catch-all that logs, as the workers run it.
void round(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        print_trace();
    }
}

// Runs job forever on a detached thread; counts the thread once its first
// round is done, so main ends while every kind of work is under way. The
// short pause keeps a thread that loops on a lock from starving the others.
void abandon(std::function<void()> job) {
    std::thread([job = std::move(job)] {
        round(job);
        started.fetch_add(1);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            round(job);
        }
    }).detach();
}

}  // namespace

int main() {
    log_file = std::make_unique<LogFile>();
    prepare_config();
    // Nothing listens on port 1: fetches fail at once, through the whole
    // failure path, without a network.
    CONFIG.set("distribution-url", "http://127.0.0.1:1/");
    CONFIG.set("portal-url", "http://127.0.0.1:1/");
    prepare_folders();
    prepare_recipes();
    repo.generate_package_info(false);

    const std::vector<std::function<void()>> jobs = {
        // The catalog refresh: builds from the cache files and the network,
        // and readers of the published snapshots.
        [] { repo.generate_package_info(false); },
        [] { repo.generate_package_info(true); },
        [] {
            auto packages = repo.package_info();
            for (const auto& [name, record] : *packages) (void)repo.is_installed(name);
        },
        // The event refresh.
        [] { event_catalog.download_events(); },
        // Workers reading the presets and writing packlists.
        [] {
            for (const auto& [slug, recipe] : recipes.items()) {
                (void)recipe->check();
                (void)recipe->get_packages();
            }
        },
        [] {
            if (auto recipe = recipes.get("default")) recipe->cook();
        },
        // The configuration and the log.
        [] {
            (void)CONFIG.get_string("default-recipe");
            (void)get_data_dir();
            print_log("probe: working", close_event.is_set());
        },
    };
    for (const auto& job : jobs)
        for (int i = 0; i < THREADS_PER_JOB; ++i) abandon(job);

    const int expected = static_cast<int>(jobs.size()) * THREADS_PER_JOB;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (started.load() < expected) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::puts("probe: the workers did not start");
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // What start-up does once the event loop has returned.
    close_event.set();
    save_config();
    end_process(0);
}
