// The movie advance over a written movie, one Advance (with its capture, and the render side taking
// the snapshot on this thread) per benchmark iteration, 600 iterations:
// - Advance/1000: 1,000 playing sprites of 8 frames, each moving its child shape every frame;
//   PlainLoop/1000: a loop over 1,000 frame counters setting the same matrices on the same kind of
//   nodes, captured and taken the same way. Ratio = Advance / PlainLoop (reported).
// - Advance/10 and Stopped/10000: 10 playing sprites alone, and with 10,000 one-frame (stopped)
//   sprites beside them. Ratio = Stopped / Advance/10 (goal <= 1.5). The second argument 0 runs
//   Advance without its capture. Timing starts once the one-frame sprites have stopped and left the
//   play list (three frames), so both sides measure the steady frame.
// - HeapCalls: after 60 frames of the 1,000-sprite movie, heap calls per frame on the movie's heap
//   (goal 0) and, apart, on the global heap, where the render context keeps its snapshots.
// bench-libs: fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint16_t SpriteFrames = 8;
constexpr int Frames = 600;

// The render side of one thread: takes each published snapshot.
class TakeNotify final : public Render::ContextImpl::RenderNotify
{
public:
    TakeNotify() : RenderNotify(nullptr) {}
    ~TakeNotify() override { ReleaseAllContexts(); }
};

std::unique_ptr<FakeCore::PlayedMovie> Played(uint32_t playing, uint32_t stopped)
{
    auto played = std::make_unique<FakeCore::PlayedMovie>();
    if (!played->Start(FakeCore::MovingSprites(playing, stopped, SpriteFrames))) return nullptr;
    played->Step();
    return played;
}

// A one-frame sprite stops on its second frame and leaves the play list on its third.
constexpr int SettleFrames = 3;

// Second argument 0: Advance without its capture (and nothing for the render side to take).
void RunFrames(benchmark::State& state, uint32_t playing, uint32_t stopped)
{
    std::unique_ptr<FakeCore::PlayedMovie> played = Played(playing, stopped);
    if (!played) return state.SkipWithError("the movie did not start");
    const bool capture = state.range(1) != 0;
    TakeNotify notify;
    MovieDisplayHandle handle = played->Movie->GetDisplayHandle();
    for (int i = 0; i < SettleFrames; ++i)
    {
        played->Step(capture);
        if (capture) handle.NextCapture(&notify);
    }
    for (auto _ : state)
    {
        played->Step(capture);
        if (capture) handle.NextCapture(&notify);
    }
}

void BM_Advance(benchmark::State& state)
{
    RunFrames(state, uint32_t(state.range(0)), 0);
}
BENCHMARK(BM_Advance)
    ->Args({1000, 1})
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(Frames)
    ->Unit(benchmark::kMicrosecond);

void BM_Stopped(benchmark::State& state)
{
    RunFrames(state, 10, uint32_t(state.range(0)));
}
BENCHMARK(BM_Stopped)->Args({10000, 1})->Args({10000, 0})->Iterations(Frames)->Unit(benchmark::kMicrosecond);

// The same node changes as the movie's, without the movie.
void BM_PlainLoop(benchmark::State& state)
{
    std::unique_ptr<FakeCore::PlayedMovie> played = Played(uint32_t(state.range(0)), 0);
    if (!played) return state.SkipWithError("the movie did not start");
    struct Stepped
    {
        uint32_t Frame;
        Render::TreeNode* Node;
    };
    std::vector<Stepped> objects;
    for (uint32_t s = 0; s < uint32_t(state.range(0)); ++s)
        if (DisplayObject* child = played->Child(s)) objects.push_back({0, child->GetRenderNode()});
    Render::ContextImpl::Context& context = played->Movie->RenderContext;
    TakeNotify notify;
    MovieDisplayHandle handle = played->Movie->GetDisplayHandle();
    for (auto _ : state)
    {
        for (Stepped& o : objects)
        {
            o.Frame = o.Frame + 1 == SpriteFrames ? 0 : o.Frame + 1;
            o.Node->SetMatrix(Render::Matrix2x4::Translation(20.0f * float(o.Frame), 10.0f * float(o.Frame)));
        }
        context.Capture();
        handle.NextCapture(&notify);
    }
}
BENCHMARK(BM_PlainLoop)->Arg(1000)->Iterations(Frames)->Unit(benchmark::kMicrosecond);

// The movie's memory through a counting wrapper of a child heap.
class CountingContext final : public MemoryContext
{
public:
    CountingContext()
        : Child(Memory::GetGlobalHeap()->CreateHeap("Counted movie", HeapDesc())), Counter(Child)
    {
    }
    ~CountingContext() override { Child->Release(); }
    MemoryHeap* GetHeap() const override { return const_cast<LsTest::CountingHeap*>(&Counter); }

    MemoryHeap* Child;
    LsTest::CountingHeap Counter;
};

void BM_HeapCalls(benchmark::State& state)
{
    LsTest::GlobalHeapCounter global; // before the movie: its render context takes this heap
    Ptr<CountingContext> context;
    context.Adopt(new CountingContext);
    {
        FakeCore::PlayedMovie played(context.GetPtr());
        if (!played.Start(FakeCore::MovingSprites(1000, 0, SpriteFrames)))
            return state.SkipWithError("the movie did not start");
        TakeNotify notify;
        MovieDisplayHandle handle = played.Movie->GetDisplayHandle();
        for (int i = 0; i < 60; ++i)
        {
            played.Step();
            handle.NextCapture(&notify);
        }
        LsTest::CountingHeap& movie = context->Counter;
        const int movieStart = movie.Allocs + movie.Reallocs;
        const int globalStart = global.Heap.Allocs + global.Heap.Reallocs;
        int frames = 0;
        for (auto _ : state)
        {
            played.Step();
            handle.NextCapture(&notify);
            ++frames;
        }
        state.counters["movie_heap_calls_per_frame"] =
            double(movie.Allocs + movie.Reallocs - movieStart) / frames;
        state.counters["global_heap_calls_per_frame"] =
            double(global.Heap.Allocs + global.Heap.Reallocs - globalStart) / frames;
    }
}
BENCHMARK(BM_HeapCalls)->Iterations(Frames - 60)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
