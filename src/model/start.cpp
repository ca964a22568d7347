/*
 * Runs the steps of a launcher start that come before any window. It names this user's instance,
 * claims the instance lock, hands a later start's command line to the running launcher, and
 * prepares the shared state. A first start keeps its lock in a function-local static and starts
 * the command-line listener at once. A later start sends its arguments; when no launcher takes
 * them, it keeps its download links for the next start.
 */
#include "model/start.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "integration/instance_lock.hpp"
#include "integration/launch.hpp"
#include "integration/links.hpp"
#include "integration/network.hpp"
#include "model/launcher.hpp"
#include "model/pending_links.hpp"
#include "model/preset_share.hpp"
#include "model/tasks.hpp"
#include "presets/recipes.hpp"

#include <cstdio>

namespace zuno {

std::string launcher_instance(const std::string& user) {
    return make_instance_name(user);
}

StartClaim claim_instance(const std::string& instance) {
    // Held until the process ends.
    static InstanceLock lock;
    StartClaim claim;
    // Each outcome fills only its own fields: listener for first, error for unknown.
    switch (lock.acquire(instance)) {
        case InstanceRole::first:
            claim.role = StartRole::first;
            claim.listener = std::make_shared<IpcListenerThread>(instance);
            claim.listener->start();
            break;
        case InstanceRole::another_running:
            claim.role = StartRole::another_running;
            break;
        case InstanceRole::unknown:
            claim.role = StartRole::unknown;
            claim.error = lock.error();
            break;
    }
    return claim;
}

bool hand_over_command_line(const std::string& instance, const std::vector<std::string>& args) {
    return send_args_to_running_instance(instance, args);
}

int forward_command_line(const std::string& instance, const std::vector<std::string>& args) {
    // A command that changes packages holds the lock and takes no command
    // lines: the window can open once it has ended.
    if (instance_lock_held(command_lock_name(instance))) {
        std::fprintf(stderr, "A %s command is changing the packages: the window can open once it has ended.\n",
                     std::string(APP_TITLE).c_str());
        return keep_links_for_next_start(args) ? 0 : 1;
    }
    if (send_args_to_running_instance(instance, args)) return 0;
    // A launcher that took the lock since the last try listens already.
    if (instance_lock_held(instance) && send_args_to_running_instance(instance, args)) return 0;
    return keep_links_for_next_start(args) ? 0 : 1;
}

std::vector<std::string> with_absolute_share_paths(std::vector<std::string> args) {
    // Index 0, the program itself, is skipped. Only arguments ending in the share extension that
    // are neither share links nor other URLs are touched.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (!arg.ends_with(SHARE_EXTENSION) || is_share_link(arg) || arg.find("://") != std::string::npos) continue;
        std::error_code code;
        // On error the argument stays as given; fs::absolute does not require the file to exist.
        const fs::path absolute = fs::absolute(arg, code);
        if (!code) arg = absolute.string();
    }
    return args;
}

// Only builds the set; no signal is blocked or handled here.
sigset_t termination_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void prepare_window_start() {
    // The configuration is prepared first and the presets last, after the registration hooks and
    // the folders.
    prepare_config();
    recover_package_folders();
    set_registration_hooks({&register_uri, &register_lobby, &repair_uri_registration});
    prepare_folders();
    prepare_recipes();
}

}  // namespace zuno
