// What the benchmarks share: the clock, the quiet log, timed child processes,
// and a home whose cache holds a big catalog.
#pragma once

#include "core/json_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zuno::bench {

using Clock = std::chrono::steady_clock;

// The launcher logs to standard output; figures go to this, the real one.
extern FILE* report;
// Sends standard output to /dev/null and points `report` at the old one.
void silence_log();

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of `rounds` runs of `run`, which returns its own time in ms.
template <class F>
double best_of(int rounds, F&& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) best = std::min(best, run());
    return best;
}

// A child process's wall time and peak resident memory.
struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
};
// Starts argv (searched on PATH) with standard output sent to /dev/null and
// waits for it; throws when it cannot start or does not exit with 0.
ChildRun run_child(const std::vector<std::string>& argv);

// A repository index with packages pack<first> .. pack<first + count - 1>.
Json index_with(const std::string& name, int first, int count);

// Writes the cache files of the current home: `packages` packages spread over
// `repos` community repositories and an empty official list, as a build with
// fetch leaves them. The distribution address points at a closed port.
void write_cached_catalog(int packages, int repos);

// Resident memory of this process in bytes.
long resident_bytes();

}  // namespace zuno::bench
