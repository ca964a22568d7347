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

// CPU time of the calling thread, in ms.
double thread_cpu_ms();
// CPU time of every thread of the process, in ms.
double process_cpu_ms();

// The rounds of one measure: the best shows what the code can do, the
// median how far the machine's load moved it.
class Rounds {
public:
    void add(double value) { values_.push_back(value); }
    double best() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double median() const;
    std::size_t size() const { return values_.size(); }

private:
    std::vector<double> values_;
};

// `rounds` runs of `run`, which returns its own figure.
template <class F>
Rounds rounds_of(int rounds, F&& run) {
    Rounds all;
    for (int i = 0; i < rounds; ++i) all.add(run());
    return all;
}

// The best of `rounds` runs of `run`, which returns its own time in ms.
template <class F>
double best_of(int rounds, F&& run) {
    return rounds_of(rounds, run).best();
}

// "best 12.3 ms, median 13.0 ms" (scaled by `scale`, with `unit`).
std::string best_and_median(const Rounds& rounds, const char* unit = "ms", double scale = 1, int decimals = 1);

// A child process's wall time and peak resident memory.
struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
};
// Starts argv (searched on PATH) with standard output sent to /dev/null and
// waits for it; throws when it cannot start or does not exit with 0. With
// peak, the peak is the child's own: it is started by the small `measure`
// program beside the bench, since a child of this process would inherit
// this process's peak at its start. Without, it is started directly (no
// process in between to pay for) and peak_kib is 0.
ChildRun run_child(const std::vector<std::string>& argv, bool peak = true);

// A repository index with packages pack<first> .. pack<first + count - 1>.
Json index_with(const std::string& name, int first, int count);

// Writes the cache files of the current home: `packages` packages spread over
// `repos` community repositories and an empty official list, as a build with
// fetch leaves them. The distribution address points at a closed port.
void write_cached_catalog(int packages, int repos);

// Resident memory of this process in bytes.
long resident_bytes();

}  // namespace zuno::bench
