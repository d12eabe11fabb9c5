// Host input into a movie: 100 mixed events (presses, releases, wheel turns, keys with characters,
// gamepad sticks) through HandleEvent and the entries popped again with GetNext, against pushing
// and popping the same queued entries through a warmed std::deque (goal at most 1.5). Both run
// without allocating once warm.
// bench-libs: fx_core fx GTest::gtest
#include "bench/BenchMain.h"
#include "fx/core/MovieImpl.h"
#include "tests/fx/core/support/FakeScriptRoot.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int EventCount = 100;

std::vector<HostEvent> MixedEvents()
{
    std::vector<HostEvent> events;
    for (int i = 0; events.size() < EventCount; ++i)
    {
        HostEvent e;
        switch (i % 5)
        {
        case 0:
        case 1:
            e.Type = i % 5 ? HostEvent::MouseUp : HostEvent::MouseDown;
            e.Mouse = {float(i), float(2 * i), 0, uint32_t(i % 3), 0};
            break;
        case 2:
            e.Type = HostEvent::MouseWheel;
            e.Mouse = {float(i), 4, 3, 0, 0};
            break;
        case 3:
            e.Type = i % 2 ? HostEvent::KeyUp : HostEvent::KeyDown;
            e.Key = {uint32_t(65 + i % 26), 0, uint32_t(97 + i % 26), 0};
            break;
        default:
            e.Type = HostEvent::GamePadAnalog;
            e.Analog = {1, 0, 0.5f, -0.5f};
            break;
        }
        events.push_back(e);
    }
    return events;
}

struct BenchMovie
{
    BenchMovie()
    {
        Context.Adopt(FakeCore::FakeMemoryContext::Create("MovieView input bench"));
        if (Context) Movie = static_cast<MovieImpl*>(Support.CreateMovie(Context.GetPtr()));
    }
    ~BenchMovie()
    {
        if (Movie) Movie->Release();
    }
    FakeCore::FakeAS3Support Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
};

void BM_Input_HandleEventAndGetNext(benchmark::State& state)
{
    BenchMovie bench;
    if (!bench.Movie)
    {
        state.SkipWithError("no movie");
        return;
    }
    const std::vector<HostEvent> events = MixedEvents();
    QueuedInputEvent entry;
    for (auto _ : state)
    {
        for (const HostEvent& e : events)
            bench.Movie->HandleEvent(e);
        while (bench.Movie->InputEvents.GetNext(&entry))
            benchmark::DoNotOptimize(entry);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * EventCount);
}
BENCHMARK(BM_Input_HandleEventAndGetNext);

// The entries HandleEvent queues for the same events, through a deque kept warm across iterations.
void BM_Input_StdDeque(benchmark::State& state)
{
    std::vector<QueuedInputEvent> entries;
    {
        BenchMovie bench;
        if (!bench.Movie)
        {
            state.SkipWithError("no movie");
            return;
        }
        for (const HostEvent& e : MixedEvents())
            bench.Movie->HandleEvent(e);
        QueuedInputEvent entry;
        while (bench.Movie->InputEvents.GetNext(&entry))
            entries.push_back(entry);
    }
    std::deque<QueuedInputEvent> queue;
    for (int warm = 0; warm < 4; ++warm)
    {
        for (const QueuedInputEvent& e : entries)
            queue.push_back(e);
        queue.clear();
    }
    for (auto _ : state)
    {
        for (const QueuedInputEvent& e : entries)
            queue.push_back(e);
        while (!queue.empty())
        {
            benchmark::DoNotOptimize(queue.front());
            queue.pop_front();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * EventCount);
}
BENCHMARK(BM_Input_StdDeque);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
