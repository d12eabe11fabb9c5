// Processor time of the calling thread (or the process): the one-thread comparisons run on a shared
// machine, where wall time mostly measures the other processes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

namespace LsBench
{

// Seconds on one of the processor-time clocks.
inline double ClockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double ThreadSeconds()
{
    return ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Processor seconds per pass of state's loop, each pass one call of run.
template <typename F>
double ThreadTimePerRun(benchmark::State& state, F&& run)
{
    const double t0 = ThreadSeconds();
    int64_t runs = 0;
    for (auto _ : state)
    {
        run();
        ++runs;
    }
    return (ThreadSeconds() - t0) / double(runs);
}

} // namespace LsBench
