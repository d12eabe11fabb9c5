// The movie root's action queue:
// - Level50: 50 kind-3 entries queued and run through a level's cursor per pass; heap_calls_per_pass
//   counts the entries allocated and freed in steady state (goal 0: the free list serves them all).
//   Plain/50: the same callback called over a plain array of 50 records. Ratio = Level50 / Plain/50
//   (goal <= 2 for 10,000 passes, which the iterations give).
// - Queue/10000: one level of 10,000 entries (beyond the free list, so most are allocated and freed);
//   Plain/10000 as above. Reported for scale, without a goal.
// bench-libs: fx_as3 fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "fx/as3/ActionQueue.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

uint64_t gCalls = 0;

void Count(ActionEntry* entry, ScriptRoot*, Fx::DisplayObject*)
{
    gCalls += entry->Kind;
}

void RunLevel(ActionQueue& queue, uint32_t level)
{
    ActionQueueIterator it(queue, level);
    while (ActionEntry* e = it.Next())
        e->pCallback(e, nullptr, e->pDisplayObject.GetPtr());
}

void Fill(ActionQueue& queue, int n)
{
    for (int i = 0; i < n; ++i)
        if (ActionEntry* e = queue.AddEntry(3)) e->SetCallback(nullptr, Count);
}

void Level50(benchmark::State& state)
{
    ActionQueue queue(Memory::GetGlobalHeap());
    Fill(queue, 50);
    RunLevel(queue, 3); // warm the free list
    const uint64_t before = queue.GetHeapCallCount();
    for (auto _ : state)
    {
        Fill(queue, 50);
        RunLevel(queue, 3);
    }
    state.counters["heap_calls_per_pass"] =
        double(queue.GetHeapCallCount() - before) / double(state.iterations() ? state.iterations() : 1);
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(Level50);

void Queue(benchmark::State& state)
{
    ActionQueue queue(Memory::GetGlobalHeap());
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        Fill(queue, n);
        RunLevel(queue, 3);
    }
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(Queue)->Arg(10000);

void Plain(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<ActionEntry> entries(static_cast<size_t>(n));
    for (ActionEntry& e : entries)
        e.SetCallback(nullptr, Count);
    for (auto _ : state)
        for (ActionEntry& e : entries)
            e.pCallback(&e, nullptr, e.pDisplayObject.GetPtr());
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(Plain)->Arg(50)->Arg(10000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
