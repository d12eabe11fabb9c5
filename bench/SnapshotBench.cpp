// A movie clip's goto across 10,000 frames of 100 depths (every frame moves every object; every tenth
// frame also removes one and places a new character there): rebuilding through a forward timeline
// snapshot of frames 1 to 9,998 against executing every one of those frames' tags in order, both into
// the same recording container (each call kept with its kind, depth, character and translation), in
// the same run.
// Time ratio = BM_GotoThroughSnapshot time / BM_GotoPlayingEveryFrame time (goal <= 0.2); the
// interleaved benchmark measures the same ratio with both ways alternating.
// bench-libs: fx_load fx kernel
#include "bench/BenchMain.h"
#include "fx/load/TimelineSnapshot.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "tests/fx/load/GotoScenario.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint32_t Frames = 10000;
constexpr uint16_t Depths = 100;

struct Scenario
{
    LsTest::RecordArena Arena;
    LsTest::FrameTimeline Timeline;
    Scenario() { LsTest::BuildGotoScenario(&Arena, &Timeline, Frames, Depths); }
};

Scenario& TheScenario()
{
    static Scenario scenario;
    return scenario;
}

void BM_GotoPlayingEveryFrame(benchmark::State& state)
{
    Scenario& s = TheScenario();
    Ptr<ASStringManager> strings;
    strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
    LsTest::CallRecordingContainer container(strings.GetPtr());
    for (auto _ : state)
    {
        container.Calls.clear();
        for (uint32_t f = 1; f + 1 < Frames; ++f)
            for (TimelineTag* tag : s.Timeline.Frames[f])
                tag->ExecuteInFrame(&container, 4);
        benchmark::DoNotOptimize(container.Calls.data());
    }
    state.counters["calls"] = double(container.Calls.size());
}
BENCHMARK(BM_GotoPlayingEveryFrame)->Unit(benchmark::kMillisecond);

void BM_GotoThroughSnapshot(benchmark::State& state)
{
    Scenario& s = TheScenario();
    Ptr<ASStringManager> strings;
    strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
    LsTest::CallRecordingContainer container(strings.GetPtr());
    uint32_t blocks = 0;
    for (auto _ : state)
    {
        container.Calls.clear();
        TimelineSnapshot snapshot(&container, TimelineSnapshot::Direction_Forward);
        snapshot.Build(&s.Timeline, 1, Frames - 2);
        snapshot.Execute(&container);
        blocks = snapshot.GetPoolBlockCount();
        benchmark::DoNotOptimize(container.Calls.data());
    }
    state.counters["calls"] = double(container.Calls.size());
    state.counters["pool_blocks"] = blocks;
}
BENCHMARK(BM_GotoThroughSnapshot)->Unit(benchmark::kMillisecond);

// Both ways in turn within each iteration, so a busy machine weighs on both alike; the counter
// "ratio" is the snapshot's time over the playing time.
void BM_GotoRatioInterleaved(benchmark::State& state)
{
    Scenario& s = TheScenario();
    Ptr<ASStringManager> strings;
    strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
    LsTest::CallRecordingContainer container(strings.GetPtr());
    using Clock = std::chrono::steady_clock;
    double played = 0, jumped = 0;
    for (auto _ : state)
    {
        container.Calls.clear();
        const auto t0 = Clock::now();
        for (uint32_t f = 1; f + 1 < Frames; ++f)
            for (TimelineTag* tag : s.Timeline.Frames[f])
                tag->ExecuteInFrame(&container, 4);
        const auto t1 = Clock::now();
        container.Calls.clear();
        {
            TimelineSnapshot snapshot(&container, TimelineSnapshot::Direction_Forward);
            snapshot.Build(&s.Timeline, 1, Frames - 2);
            snapshot.Execute(&container);
        }
        const auto t2 = Clock::now();
        played += std::chrono::duration<double>(t1 - t0).count();
        jumped += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(container.Calls.data());
    }
    state.counters["ratio"] = played > 0 ? jumped / played : 0;
}
BENCHMARK(BM_GotoRatioInterleaved)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
