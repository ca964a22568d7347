// measure PROGRAM ARGS...: runs the program (searched on PATH) and writes
// "<wall seconds> <peak resident KiB> <exit status>" to descriptor 3.
//
// The benches start their children through this small, freshly started
// process: a child inherits the peak resident memory of the process that
// starts it, so a bench holding a big archive in memory would report that
// for every child.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) < 0) return 2;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
    if (::write(3, line, static_cast<std::size_t>(length)) != length) return 2;
    return 0;
}
