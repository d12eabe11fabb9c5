// A movie profile's BeginFunction/EndFunction pair against a std::mutex lock and unlock around a
// vector push and pop (goal at most 3x). The profile is reset every 1024 pairs, as a reader of the
// statistics would, so the cost of freeing the closed records counts too. Two shapes: a top-level
// record of its own, and a script call that joins the "Object Interface" group.
// bench-libs: fx_core fx_load fx kernel
#include "bench/BenchMain.h"
#include "fx/core/MovieRecords.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int64_t ResetEvery = 1024;

void ProfilePair(benchmark::State& state, int32_t id)
{
    Ptr<MovieProfile> profile;
    profile.Adopt(new MovieProfile);
    uint64_t clock = 0;
    int64_t n = 0;
    for (auto _ : state)
    {
        profile->BeginFunction("Action", id, clock);
        profile->EndFunction(3);
        clock += 5;
        if (++n == ResetEvery)
        {
            profile->GetStats(nullptr, true);
            n = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ProfilePair_TopLevel(benchmark::State& state)
{
    ProfilePair(state, 2);
}
BENCHMARK(BM_ProfilePair_TopLevel);

void BM_ProfilePair_ScriptCall(benchmark::State& state)
{
    ProfilePair(state, 22);
}
BENCHMARK(BM_ProfilePair_ScriptCall);

struct Entry
{
    uint64_t Key, Start;
};

void BM_Baseline_MutexVector(benchmark::State& state)
{
    std::mutex lock;
    std::vector<Entry> stack;
    stack.reserve(16);
    uint64_t clock = 0;
    for (auto _ : state)
    {
        lock.lock();
        stack.push_back({2, clock});
        benchmark::DoNotOptimize(stack.data());
        stack.pop_back();
        lock.unlock();
        clock += 5;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_MutexVector);

} // namespace

int main(int argc, char** argv)
{
    // The player always runs other threads (render, loading, sound). Until a process starts its first
    // thread the C library drops the atomic steps from std::mutex, which would measure a lock that
    // does not lock.
    std::thread([] {}).join();
    return LsBench::RunWithKernel(argc, argv);
}
