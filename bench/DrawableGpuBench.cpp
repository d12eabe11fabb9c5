// Drawable commands on the GPU, measured in one run on llvmpipe; compare as ratios:
// - QueueCopyPixels against HALCopyPixels: a 2048 x 2048 CopyPixels recorded on a drawable image and
//   run through its queue on the GL HAL (the display on the image's target, the command's own draw,
//   the display closed), against the HAL's DrawableCopyPixels called directly into the same target
//   with the same textures and matrices (goal: at most 1.2).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "bench/GpuBench.h"
#include "kernel/Thread.h"
#include "render/d3d1x/HAL.h"
#include "render/drawable/DrawableCommands.h"
#include "tests/render/SameThreadQueue.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::SameThreadQueue;

namespace
{

constexpr uint32_t Size = 2048;

struct Pixels final : DrawablePixelSource
{
    uint64_t GetCount() const override { return uint64_t(Size) * Size; }
    uint32_t Next() override
    {
        const uint32_t i = At++;
        return 0x80000000u | ((i % Size) & 0xFF) << 16 | ((i / Size) & 0xFF) << 8 | 0x40u;
    }
    uint32_t At = 0;
};

// Two 2048 x 2048 drawable images on the GPU: the source holds pixels, both are unmapped.
struct Scene : BenchGpu::HalTarget
{
    SameThreadQueue Queue;
    std::unique_ptr<ContextImpl::Context> Movie;
    Ptr<DrawableImageContext> Context;
    Ptr<DrawableImage> Dest, Source;

    bool Open()
    {
        if (!OpenTarget(16, 16)) return false;
        Queue.pHal = Hal.GetPtr();
        Queue.ThreadId = Thread::GetCurrentThreadId();
        Movie = std::make_unique<ContextImpl::Context>();
        Context.Adopt(new DrawableImageContext(Movie.get(), &Queue));
        Dest.Adopt(new DrawableImage(Image_R8G8B8A8, {Size, Size}, true, 0, Context.GetPtr()));
        Source.Adopt(new DrawableImage(Image_R8G8B8A8, {Size, Size}, true, 0, Context.GetPtr()));
        Pixels p;
        if (!Source->SetPixels({0, 0, int32_t(Size), int32_t(Size)}, &p)) return false;
        // Both drawn once, so that the targets exist and the pixels are on the GPU.
        Dest->FillRect({0, 0, 1, 1}, 0);
        Source->FillRect({0, 0, 1, 1}, 0);
        Context->GetQueue()->FlushAndWait();
        return Dest->GetRenderTarget() && Source->PeekTexture() && !Dest->IsMapped() && !Source->IsMapped();
    }
    void Close()
    {
        Dest.Clear();
        Source.Clear();
        if (Context) Movie->Shutdown(true);
        Context.Clear();
        Movie.reset();
        if (Hal) Hal->ShutdownHAL();
        Hal.Clear();
    }
};

void QueueCopyPixels(benchmark::State& state)
{
    Scene s;
    if (!s.Open())
    {
        state.SkipWithError("no OpenGL device or HAL");
        s.Close();
        return;
    }
    auto once = [&]
    {
        s.Dest->CopyPixels(s.Source.GetPtr(), {0, 0, int32_t(Size), int32_t(Size)}, 0, 0, nullptr, nullptr,
                           false);
        s.Context->GetQueue()->FlushAndWait();
        glFinish();
    };
    once();
    for (auto _ : state)
        once();
    state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
    s.Close();
}
BENCHMARK(QueueCopyPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void HALCopyPixels(benchmark::State& state)
{
    Scene s;
    if (!s.Open())
    {
        state.SkipWithError("no OpenGL device or HAL");
        s.Close();
        return;
    }
    HAL* hal = s.Hal.GetPtr();
    Texture* textures[2] = {s.Source->PeekTexture(), s.Source->PeekTexture()};
    const Matrix2F matrices[2];
    const Matrix2F view({2, 0, 0, -1}, {0, -2, 0, 1});
    const int32_t n = int32_t(Size);
    auto once = [&]
    {
        hal->BeginFrame();
        hal->PushRenderTarget(s.Dest->GetRenderTarget(), 0xB, RectF{0, 0, float(n), float(n)}, Color());
        hal->BeginScene();
        hal->BeginDisplay(Color(), Viewport(n, n, 0, 0, n, n, Viewport::View_TargetFrame), Matrix2F());
        hal->applyBlendMode(16, true, true);
        hal->DrawableCopyPixels(textures, matrices, view, false, true, false);
        hal->EndDisplay();
        hal->EndScene();
        hal->PopRenderTarget(2);
        hal->EndFrame();
        glFinish();
    };
    once();
    for (auto _ : state)
        once();
    state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
    s.Close();
}
BENCHMARK(HALCopyPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
