// The first start takes the lock, listens and logs every forwarded command
// line as "Forwarded: <JSON list>" until SIGTERM; a later start forwards its
// own command line and ends, writing only to standard output, with exit code
// 1 when it could not deliver it; a start that can take the lock nowhere says
// so and ends with exit code 2. IPC_INSTANCE_PATIENCE_MS, when set, is how
// long a later start keeps trying (tries of at most 200 ms then).
#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "integration/instance_lock.hpp"
#include "integration/network.hpp"

#include <pwd.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    using namespace zuno;
    const std::vector<std::string> args(argv, argv + argc);
    const passwd* user = ::getpwuid(::geteuid());
    const std::string name = make_instance_name(user ? user->pw_name : std::to_string(::geteuid()));

    // Blocked before any thread starts, so that sigwait below receives it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    static InstanceLock lock;
    const InstanceRole role = lock.acquire(name);
    if (role == InstanceRole::unknown) {
        std::printf("Cannot tell whether another instance runs.\n%s\n", lock.error().c_str());
        return 2;
    }
    if (role == InstanceRole::another_running) {
        IpcOptions options;
        if (const char* patience = std::getenv("IPC_INSTANCE_PATIENCE_MS")) {
            options.patience = std::chrono::milliseconds(std::atoll(patience));
            options.timeout = std::chrono::milliseconds(200);
            options.retry_pause = std::chrono::milliseconds(20);
        }
        return send_args_to_running_instance(name, args, options) ? 0 : 1;
    }

    log_file = std::make_unique<LogFile>();
    {
        IpcListener listener(
            name, [](std::vector<std::string> forwarded) { print_log("Forwarded: " + Json(forwarded).dump()); });
        while (!listener.listening() && !listener.finished()) ::usleep(1000);
        if (listener.listening()) print_log("Listening.");
        int number = 0;
        sigwait(&signals, &number);
        close_event.set();
    }
    return 0;
}
