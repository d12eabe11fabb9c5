// Drawable image operations on the movie thread, in one thread that is also the render thread (the
// queue's hand-over runs at once). Compare as ratios:
// - RecordFillRects / PushBackRecords: FillRects recorded on an unmapped image, then handed over and
//   run, a capture's worth at a time (what the cached pages hold), against push_back of records of
//   the command's size into a reserved vector, then clear (goal at most 2); with no back end the
//   fills are dropped when run, so the hand-over is cheap but still counted. "pages" counts the
//   pages the queue allocated after warm-up (goal 0);
// - ImmediateSetPixel32 / StorePixels: SetPixel32 on a mapped, unshared image, which runs at once,
//   against storing the same pixels into an array (goal at most 20).
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/Thread.h"
#include "render/RecordingHAL.h"
#include "render/drawable/DrawableCommands.h"
#include "render/drawable/DrawableImageContext.h"
#include "tests/render/CpuTextureManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr uint32_t Side = 64;
constexpr unsigned FillsPerBatch =
    DrawableMaxCachedPages * (DrawablePageBytes / DrawableCommandSize<FillRectCommand>);
constexpr int64_t Batches = 1000000 / FillsPerBatch; // about 10^6 fills

// The caller is the render thread: commands run at once. Without a back end nothing is mapped or
// drawn.
class InlineRenderThread final : public ThreadCommandQueue
{
public:
    explicit InlineRenderThread(bool backEnd) : BackEnd(backEnd)
    {
        Id = Thread::GetCurrentThreadId();
        Manager.Adopt(new LsTest::CpuTextureManager(Id));
        Hal.Adopt(new RecordingHAL(this));
        HALInitParams params;
        params.pTextureManager = Manager.GetPtr();
        params.RenderThreadId = Id;
        Hal->InitHAL(params);
    }
    ~InlineRenderThread() override { Hal->ShutdownHAL(); }
    void QueueRenderCommand(const Ptr<ThreadCommand>& command) override { command->Execute(); }
    void FillRenderInterfaces(Interfaces& out) override
    {
        out = Interfaces();
        if (!BackEnd) return;
        out.pTextureManager = Manager.GetPtr();
        out.pHAL = Hal.GetPtr();
        out.RenderThreadId = Id;
    }

    bool BackEnd;
    uint32_t Id = 0;
    Ptr<LsTest::CpuTextureManager> Manager;
    Ptr<RecordingHAL> Hal;
};

struct Setup
{
    explicit Setup(bool backEnd) : Render(backEnd)
    {
        Context.Adopt(new DrawableImageContext(&Movie, &Render));
        Image.Adopt(new DrawableImage(Image_R8G8B8A8, {Side, Side}, true, 0, Context.GetPtr()));
        Flush();
    }
    ~Setup()
    {
        Movie.Shutdown(true);
        Image.Clear();
        Context.Clear();
    }
    void Flush()
    {
        Context->GetQueue()->FlushAndWait();
        Render.Hal->TakeLines();
    }

    InlineRenderThread Render;
    ContextImpl::Context Movie;
    Ptr<DrawableImageContext> Context;
    Ptr<DrawableImage> Image;
};

void RecordFillRects(benchmark::State& state)
{
    Setup s(false);
    DrawableCommandQueue* queue = s.Context->GetQueue();
    auto batch = [&]
    {
        for (unsigned i = 0; i < FillsPerBatch; ++i)
            s.Image->FillRect({int32_t(i % Side), 0, int32_t(i % Side) + 1, 1}, i);
        return queue->GetRecordedPageCount();
    };
    auto handOver = [&]
    {
        queue->Submit();
        queue->ExecuteSubmitted(nullptr);
    };
    batch(); // warm-up: the cached pages
    handOver();
    const uint64_t pages = queue->GetPagesAllocated();
    for (auto _ : state)
    {
        if (batch() == 0)
        {
            state.SkipWithError("the fills ran at once instead of being recorded");
            break;
        }
        handOver();
    }
    state.counters["pages"] = double(queue->GetPagesAllocated() - pages);
    state.SetItemsProcessed(int64_t(state.iterations()) * FillsPerBatch);
}

void PushBackRecords(benchmark::State& state)
{
    struct Record
    {
        ImageRect Rect;
        uint32_t Color;
        uint8_t Rest[sizeof(FillRectCommand) - sizeof(ImageRect) - sizeof(uint32_t)];
    };
    static_assert(sizeof(Record) == sizeof(FillRectCommand));
    std::vector<Record> records;
    records.reserve(FillsPerBatch);
    for (auto _ : state)
    {
        for (unsigned i = 0; i < FillsPerBatch; ++i)
        {
            Record r{{int32_t(i % Side), 0, int32_t(i % Side) + 1, 1}, i, {}};
            records.push_back(r);
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
        records.clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FillsPerBatch);
}

void ImmediateSetPixel32(benchmark::State& state)
{
    Setup s(true);
    s.Image->GetPixel32(0, 0); // a read maps the image
    if (!s.Image->IsMappedFor(false))
    {
        state.SkipWithError("the image is not mapped");
        return;
    }
    uint32_t color = 0;
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < Side; ++y)
            for (uint32_t x = 0; x < Side; ++x)
                s.Image->SetPixel32(int32_t(x), int32_t(y), color++);
        benchmark::ClobberMemory();
    }
    if (s.Context->GetQueue()->GetRecordedPageCount() != 0)
        state.SkipWithError("a SetPixel32 was recorded instead of run at once");
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

void StorePixels(benchmark::State& state)
{
    std::vector<uint32_t> pixels(Side * Side);
    uint32_t color = 0;
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < Side; ++y)
            for (uint32_t x = 0; x < Side; ++x)
                pixels[y * Side + x] = color++;
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

BENCHMARK(RecordFillRects)->Iterations(Batches)->Unit(benchmark::kMicrosecond);
BENCHMARK(PushBackRecords)->Iterations(Batches)->Unit(benchmark::kMicrosecond);
BENCHMARK(ImmediateSetPixel32)->Unit(benchmark::kMicrosecond);
BENCHMARK(StorePixels)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
