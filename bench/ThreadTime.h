// Processor time of the calling thread: the one-thread comparisons run on a shared machine, where
// wall time mostly measures the other processes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

namespace LsBench
{

inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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
