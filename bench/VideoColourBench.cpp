// Colour conversion, each against its baseline in the same run:
// - the user-table conversion (dispatch: the vector variant on aligned frames) at 1920x1080 and
//   1280x720 against the system scaling library's yuv420p -> bgra (point sampling, one thread) on the
//   same planes, and against the plain variant;
// - the vector Prg and Int2smp ARGB converters against their plain converters;
// - the alpha-plane copy against the user-table conversion of the same frame;
// - dithered RGB565 against the scaling library's yuv420p -> rgb565le.
// bench-libs: vix_colour
#include "vix/colour/CftInternal.h"

#include <benchmark/benchmark.h>

// The FFmpeg headers declare plain C functions without a C++ guard; without this block the names
// would be mangled and the link would fail.
extern "C"
{
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <new>
#include <random>
#include <vector>

namespace
{

// Owns uninitialised storage that starts on a 64-byte boundary. Copying is deleted because two
// owners would free the same block twice.
struct AlignedBuffer
{
    explicit AlignedBuffer(size_t n) : size(n), data(static_cast<uint8_t*>(::operator new(n, std::align_val_t{64}))) {}
    // Storage from the aligned operator new must be released with the same alignment value.
    ~AlignedBuffer() { ::operator delete(data, std::align_val_t{64}); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    size_t size;
    uint8_t* data;
};

// A natural-looking frame: smooth gradients plus noise, aligned planes and rows.
struct BenchFrame
{
    // The output is sized for 4 bytes a pixel, 8,294,400 bytes at 1920x1080, which also covers the
    // 2-byte formats.
    BenchFrame(int32_t width, int32_t height)
        : w(width), h(height), y(size_t(w) * size_t(h)), cb(size_t(w / 2) * size_t(h / 2)), cr(cb.size),
          out(size_t(w) * size_t(h) * 4), work(cft_TwoSampleWorkAreaBytes(w))
    {
        // Each benchmark here builds its frame before it converts, so this runs ahead of the first
        // converter call.
        CFT_Initialize();
        // A fixed seed gives the same noise for each frame of a given size, so the converters
        // compared work on equal pixels.
        std::mt19937 rng(1);
        // Luma runs from 16 to at most 16 + 219 + 7 = 242, so the cast to a byte never wraps.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x)
                y.data[size_t(r) * size_t(w) + size_t(x)] = uint8_t(16 + (x + r) % 220 + rng() % 8);
        // Cb stays within 100 to 159 and Cr within 100 to 143, also without wrapping.
        for (size_t i = 0; i < cb.size; ++i)
        {
            cb.data[i] = uint8_t(100 + i % 57 + rng() % 4);
            cr.data[i] = uint8_t(140 - i % 41 + rng() % 4);
        }
    }
    // Rows have no padding: at 1920x1080 the chroma planes are 960x540 with a pitch of 960. Luma
    // and chroma rows both stay 64-byte aligned only while the width is a multiple of 128, as 1920
    // and 1280 are. The descriptor borrows the planes, so the frame must outlive it.
    CftSourceImage source() const
    {
        return CftSourceImage{3, {{y.data, w, h, w}, {cb.data, w / 2, h / 2, w / 2}, {cr.data, w / 2, h / 2, w / 2}}};
    }
    // bpp is in bytes: 4 gives a pitch of 7680 at 1920 wide, 2 gives 3840.
    CftDestImage dest(int32_t bpp) const { return CftDestImage{1, {out.data, w, h, w * bpp}}; }
    CftPlaneSet planes() const { return CftPlaneSet{y.data, cb.data, cr.data, w, w / 2, w / 2, 0}; }
    CftTarget target(int32_t bpp) const { return CftTarget{out.data, w, h, w * bpp}; }
    // Members are initialised in this order, not in that of the constructor's list: w and h must
    // come before the buffers sized from them, and cb before cr, which reads cb.size.
    int32_t w, h;
    AlignedBuffer y, cb, cr, out, work;
};

void finish(benchmark::State& state, const BenchFrame& f)
{
    // An item is one output pixel, 2,073,600 per iteration at 1920x1080, so rates compare across
    // formats.
    state.SetItemsProcessed(state.iterations() * int64_t(f.w) * f.h);
}

void UserTable(benchmark::State& state)
{
    BenchFrame f(int32_t(state.range(0)), int32_t(state.range(1)));
    const CftSourceImage src = f.source();
    const CftDestImage dst = f.dest(4);
    const CftConvertParams params{};
    for (auto _ : state)
    {
        CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}
BENCHMARK(UserTable)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// The same with the 256-bit bodies turned off: the 128-bit kernel alone.
void UserTable128(benchmark::State& state)
{
    // Set before UserTable builds its frame and cleared after it returns, since later benchmarks
    // run in the same process.
    cft_SetFeaturesOffForTest(CftFeature_Avx2);
    UserTable(state);
    cft_SetFeaturesOffForTest(0);
}
BENCHMARK(UserTable128)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void UserTablePlain(benchmark::State& state)
{
    BenchFrame f(int32_t(state.range(0)), int32_t(state.range(1)));
    const CftPlaneSet planes = f.planes();
    const CftTarget target = f.target(4);
    for (auto _ : state)
    {
        // Calls the plain converter directly, past the dispatch. The last two arguments are one
        // and two output rows in bytes, 7680 and 15360 at 1920 wide.
        cft_c_Ycc420plnToArgb8888UserTable(&planes, &target, &CftStudioColourTable, target.pitch, 2 * target.pitch);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}
BENCHMARK(UserTablePlain)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// format and bpp must agree, as bpp alone sets the output stride; more than 4 would run past the
// output buffer.
void Scaler(benchmark::State& state, AVPixelFormat format, int32_t bpp)
{
    BenchFrame f(int32_t(state.range(0)), int32_t(state.range(1)));
    // Source and destination sizes are equal, so no resizing is mixed into the colour conversion
    // being timed.
    SwsContext* sws = sws_getContext(f.w, f.h, AV_PIX_FMT_YUV420P, f.w, f.h, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
    {
        state.SkipWithError("no scaler context");
        return;
    }
    av_opt_set_int(sws, "threads", 1, 0);
    const uint8_t* planes[3] = {f.y.data, f.cb.data, f.cr.data};
    const int strides[3] = {f.w, f.w / 2, f.w / 2};
    uint8_t* out[1] = {f.out.data};
    const int outStride[1] = {f.w * bpp};
    for (auto _ : state)
    {
        sws_scale(sws, planes, strides, 0, f.h, out, outStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    finish(state, f);
}
BENCHMARK_CAPTURE(Scaler, Bgra, AV_PIX_FMT_BGRA, 4)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
// Runs at 1920x1080 only, the one size that Rgb565Dither uses.
BENCHMARK_CAPTURE(Scaler, Rgb565, AV_PIX_FMT_RGB565LE, 2)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Exactly one of the two converters is given and the other is null. The vector form also takes the
// colour table and the frame's work area, which is sized from its width.
void Planar(benchmark::State& state, CftPlainConverter plain, CftSseConverter vector)
{
    BenchFrame f(1920, 1080);
    const CftPlaneSet planes = f.planes();
    const CftTarget target = f.target(4);
    for (auto _ : state)
    {
        if (plain)
            plain(&planes, &target);
        else
            vector(&planes, &target, &CftStudioColourTable, f.work.data);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}
BENCHMARK_CAPTURE(Planar, PrgPlain, cft_c_Ycc420plnToArgb8888Prg, nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Planar, PrgSse, nullptr, cft_sse_Ycc420plnToArgb8888Prg)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Planar, Int2smpPlain, cft_c_Ycc420plnToArgb8888Int2smp, nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Planar, Int2smpSse, nullptr, cft_sse_Ycc420plnToArgb8888Int2smp)->Unit(benchmark::kMicrosecond);

void AlphaCopy(benchmark::State& state)
{
    BenchFrame f(1920, 1080);
    const CftSourceImage src = f.source();
    const CftDestImage dst = f.dest(4);
    const CftConvertParams params{};
    for (auto _ : state)
    {
        CFT_AlphaPlaneToArgb8888(&src, &dst, &params);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}
BENCHMARK(AlphaCopy)->Unit(benchmark::kMicrosecond);

void Rgb565Dither(benchmark::State& state)
{
    BenchFrame f(int32_t(state.range(0)), int32_t(state.range(1)));
    const CftSourceImage src = f.source();
    // Two bytes a pixel, so only the first half of the output buffer is described.
    const CftDestImage dst = f.dest(2);
    for (auto _ : state)
    {
        CFT_Ycc420plnToRgb565WithDither(&src, &dst, nullptr);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}
BENCHMARK(Rgb565Dither)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

} // namespace

// The stock main is enough here, because the library is initialised by the BenchFrame constructor.
BENCHMARK_MAIN();
