// The CPU executors of drawable commands on 2048 x 2048 images of 32-bit pixels. Compare as ratios:
// - FillRect / MemsetRows: a fill of the whole image against memset of the same rows (goal at most 1.5);
// - CopyOpaque / MemcpyRows: CopyPixels of an opaque source against memcpy of the same rows (goal at
//   most 1.5);
// - CopyHalfTransparent / PlainCopyLoop: CopyPixels of a source with alpha 128 onto an opaque image
//   against a plain per-pixel loop of the same formula (goal at most 1.0);
// - ColorTransform / PlainTransformLoop: a colour transform against a plain per-pixel loop of its
//   formula (goal at most 1.0).
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/FloatToInt.h"
#include "render/drawable/DrawableCommands.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr uint32_t Side = 2048;
// 2048 * 4 = 8192 bytes a row. Side is widened before the multiplication, so the product is formed
// in 64 bits.
constexpr uint64_t Pitch = uint64_t(Side) * 4;

// Pixels and the drawable image that gives a command its size and transparency.
struct Surface
{
    // The transparency goes to the drawable image alone; the pixel format is the same either way.
    Surface(DrawableImageContext* context, bool transparent, uint32_t fill)
        : Pixels(size_t(Side) * Side, fill)
    {
        Image.Adopt(new DrawableImage(Image_B8G8R8A8, {Side, Side}, transparent, 0, context));
        // Data is given the address of the vector's storage, so Pixels must not be resized after
        // this.
        Data.Initialize(Image_B8G8R8A8, Side, Side, Pitch, reinterpret_cast<uint8_t*>(Pixels.data()));
    }
    std::vector<uint32_t> Pixels;
    Ptr<DrawableImage> Image;
    ImageData Data;
};

struct Bench
{
    Bench() { Context.Adopt(new DrawableImageContext(&Movie, nullptr)); }
    ~Bench()
    {
        // The surfaces go first, as their images were made with the context. The context is then
        // shut down before its reference is dropped, and Movie, declared first, outlives both.
        Surfaces.clear();
        Context->OnShutdown(false);
        Context.Clear();
    }
    Surface& Make(bool transparent, uint32_t fill)
    {
        // Each surface has its own allocation, so a reference returned earlier stays valid when
        // the vector grows. The copy benchmarks hold the destination while they make the source.
        Surfaces.push_back(std::make_unique<Surface>(Context.GetPtr(), transparent, fill));
        return *Surfaces.back();
    }

    ContextImpl::Context Movie;
    Ptr<DrawableImageContext> Context;
    std::vector<std::unique_ptr<Surface>> Surfaces;
};

const ImageRect Whole{0, 0, int32_t(Side), int32_t(Side)};

// Counts the destination's bytes once a round, 8192 * 2048 = 16,777,216, for copies as well as
// fills, so the rates of a pair can be compared.
void done(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pitch) * Side);
}

void FillRect(benchmark::State& state)
{
    Bench b;
    Surface& d = b.Make(false, 0);
    FillRectCommand command(d.Image.GetPtr(), Whole, 0x00336699u);
    for (auto _ : state)
    {
        // The command is built once and run directly on the pixels, so the loop times its
        // execution alone.
        command.ExecuteSW(nullptr, &d.Data, nullptr);
        // Makes the compiler treat the written pixels as read, so that it can't drop the work of a
        // round.
        benchmark::ClobberMemory();
    }
    done(state);
}

void MemsetRows(benchmark::State& state)
{
    std::vector<uint32_t> pixels(size_t(Side) * Side);
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < Side; ++y)
            std::memset(&pixels[size_t(y) * Side], 0x66, Pitch);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    done(state);
}

void CopyOpaque(benchmark::State& state)
{
    Bench b;
    Surface& d = b.Make(true, 0);
    Surface& s = b.Make(false, 0xFF123456u);
    CopyPixelsCommand command(d.Image.GetPtr(), s.Image.GetPtr(), Whole, 0, 0, nullptr, 0, 0, false);
    // The null entry after the one source closes the list.
    ImageData* sources[2] = {&s.Data, nullptr};
    for (auto _ : state)
    {
        command.ExecuteSW(nullptr, &d.Data, sources);
        benchmark::ClobberMemory();
    }
    done(state);
}

void MemcpyRows(benchmark::State& state)
{
    std::vector<uint32_t> from(size_t(Side) * Side, 0xFF123456u), to(size_t(Side) * Side);
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < Side; ++y)
            std::memcpy(&to[size_t(y) * Side], &from[size_t(y) * Side], Pitch);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    done(state);
}

// The top byte is the alpha: 0x80 is 128 for the source, 0xFF is 255 for the destination.
constexpr uint32_t HalfSource = 0x80C08040u, OpaqueDest = 0xFF204060u;

void CopyHalfTransparent(benchmark::State& state)
{
    Bench b;
    Surface& d = b.Make(false, OpaqueDest);
    Surface& s = b.Make(true, HalfSource);
    CopyPixelsCommand command(d.Image.GetPtr(), s.Image.GetPtr(), Whole, 0, 0, nullptr, 0, 0, false);
    ImageData* sources[2] = {&s.Data, nullptr};
    for (auto _ : state)
    {
        // The destination isn't reset, so only the first round blends onto OpaqueDest and later
        // ones onto the result before. PlainCopyLoop does the same.
        command.ExecuteSW(nullptr, &d.Data, sources);
        benchmark::ClobberMemory();
    }
    done(state);
}

void PlainCopyLoop(benchmark::State& state)
{
    std::vector<uint32_t> from(size_t(Side) * Side, HalfSource), to(size_t(Side) * Side, OpaqueDest);
    for (auto _ : state)
    {
        for (size_t i = 0; i < to.size(); ++i)
        {
            // The scaling by 256 and back leaves the alpha as it was: 128 * 256 = 32768, and
            // shifted right by 8 that is 128. The blend factor is then 128 / 255, about 0.502.
            const uint32_t s = from[i], a = ((s >> 24) * 256) >> 8, w = 255;
            const Color c = Color::Blend(Color(to[i]), Color(s), float(a) / float(w));
            // The blend supplies the three colour bytes only; the alpha is written as 255, which
            // keeps the destination opaque.
            to[i] = (c.Raw & 0x00FFFFFFu) | (w << 24);
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    done(state);
}

// The first row multiplies and the second adds, in the order red, green, blue, alpha.
const Cxform Transform({0.5f, 1.25f, -1.0f, 0.75f}, {0.1f, -0.2f, 1.0f, 0.05f});

void ColorTransform(benchmark::State& state)
{
    Bench b;
    Surface& d = b.Make(true, 0x80C08040u);
    ColorTransformCommand command(d.Image.GetPtr(), Whole, Transform);
    // The image is its own source, so each round transforms the output of the round before, as the
    // plain loop does with its vector.
    ImageData* sources[2] = {&d.Data, nullptr};
    for (auto _ : state)
    {
        command.ExecuteSW(nullptr, &d.Data, sources);
        benchmark::ClobberMemory();
    }
    done(state);
}

void PlainTransformLoop(benchmark::State& state)
{
    std::vector<uint32_t> pixels(size_t(Side) * Side, 0x80C08040u);
    // The bit position of each channel in a pixel, in the order of the transform's columns.
    static constexpr int Shift[4] = {16, 8, 0, 24};
    for (auto _ : state)
    {
        for (uint32_t& p : pixels)
        {
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
            {
                // For the first round's red, 192 / 255 * 0.5 + 0.1 is about 0.476; times 256 that
                // is 121.98, truncated below to 121.
                float v = (Transform.M[1][c] + (float((p >> Shift[c]) & 0xFF) / 255.0f) * Transform.M[0][c]) *
                          256.0f;
                v = v < 0.0f ? 0.0f : v;
                // Needed because of the factor 256: a full channel of 1.0 comes out as 256, which
                // the mask below would turn into 0.
                v = v > 255.0f ? 255.0f : v;
                out |= (uint32_t(TruncateToInt32(v)) & 0xFF) << Shift[c];
            }
            p = out;
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    done(state);
}

BENCHMARK(FillRect)->Unit(benchmark::kMillisecond);
BENCHMARK(MemsetRows)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyHalfTransparent)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ColorTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainTransformLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No setup or teardown is passed, since each benchmark owns its Bench or its vectors and frees
    // them on return.
    return LsBench::RunWithKernel(argc, argv);
}
