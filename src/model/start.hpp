// What a start of the launcher does before its window exists, without any
// toolkit: who runs the launcher for this user (the instance lock, with the
// listener of later starts), the hand-over of a second start's command line,
// and the preparation of the shared state the model reads.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace zuno {

class IpcListenerThread;

// This user's launcher: the name of its lock and of its socket.
std::string launcher_instance(const std::string& user);

enum class StartRole {
    first,            // this start runs the launcher
    another_running,  // a launcher runs already
    unknown,          // no lock could be taken anywhere
};

// Takes this user's instance lock for the rest of the process. The first
// start begins listening for later starts' command lines at once, so none
// is lost before the window exists.
struct StartClaim {
    StartRole role = StartRole::unknown;
    std::shared_ptr<IpcListenerThread> listener;  // first start only
    std::string error;                            // unknown: why no lock could be taken
};
StartClaim claim_instance(const std::string& instance);

// A second start: hands the command line to the running launcher, or keeps
// its download links for the next start when it cannot (also while a command
// of the command line holds the packages). The exit status: 1 when anything
// other than a download link was lost.
int forward_command_line(const std::string& instance, const std::vector<std::string>& args);
// The command line with each share file named by a relative path made
// absolute from the current folder: the running launcher, and this one once
// it has moved to its own folder, read it from elsewhere.
std::vector<std::string> with_absolute_share_paths(std::vector<std::string> args);
// Only tries the hand-over; true when the running launcher took it.
bool hand_over_command_line(const std::string& instance, const std::vector<std::string>& args);

// The signals that close the launcher as a close request does: SIGTERM,
// SIGINT and SIGHUP (a closed terminal or a session manager's hang-up).
// SIGQUIT keeps its default: whoever sends it wants the core dump.
sigset_t termination_signals();

// Before the window's model is made: the configuration, package folders a
// killed run left mid-swap, the desktop registrations, the folders and the
// presets.
void prepare_window_start();

}  // namespace zuno
