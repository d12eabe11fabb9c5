// The MPEG adapter as the player drives it against the reference driver on the bare stream:
// - a 640x480 writer-made movie through a ring, the demultiplexer and the adapter, frames taken and
//   released, against tools/mpvdec's driver on the same elementary stream, both serial ("ratio" is the
//   adapter's time over the driver's, measured in the same run; goal <= 1.05);
// - the adapter's frame copy of a 640x480 frame into caller planes against memcpy of the same rows
//   ("ratio"; goal <= 1.1).
// bench-libs: vix_mpeg vix_kernels vix_colour vix_vxm vix_base
#include "tests/vix/mpeg/VmpvRig.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tools/vxm/MpvDriver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace
{

using vixtest::Bytes;

const Bytes& vgaStream()
{
    static const Bytes s = vixtest::makeMpeg1Stream("640x480", 150, "4M");
    return s;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void AdapterAgainstDriver(benchmark::State& state)
{
    const Bytes& es = vgaStream();
    if (es.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{es, 640, 480, 25, 1, 1};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    vixtest::VmpvLibrary library;
    double adapter = 0, driver = 0;
    int32_t frames = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        {
            vixtest::MoviePlayer player(library, movie.bytes, VIXVXF_SIG_SFV, 640, 480, 256 * 1024, 10240);
            player.keepFrames = false;
            vixvmpv_SetMpvCondition(static_cast<VixVmpv*>(player.decoder->Codec), 0);
            if (player.run() != VIXVDEC_STATUS_COMPLETE)
                return state.SkipWithError("the adapter did not finish");
            frames = player.taken;
        }
        adapter += seconds(t0);
        t0 = std::chrono::steady_clock::now();
        int32_t driverFrames = 0;
        vixtest::decodeStream(es, {}, [&](const vixtest::MpvFrame&, int32_t, int32_t) { ++driverFrames; });
        driver += seconds(t0);
        benchmark::DoNotOptimize(driverFrames);
    }
    state.counters["frames"] = frames;
    state.counters["adapter_ms"] = 1000 * adapter / double(state.iterations());
    state.counters["driver_ms"] = 1000 * driver / double(state.iterations());
    state.counters["ratio"] = adapter / driver;
}
BENCHMARK(AdapterAgainstDriver)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void CopyAgainstMemcpy(benchmark::State& state)
{
    vixtest::VmpvLibrary library;
    VixVdecConfig config{640, 480, 0, nullptr, 0, 0, 0};
    VixVmpv* h = vixvmpv_Create(library.allocator(), &config);
    if (!h) return state.SkipWithError("no handle");
    vixvmpv_Start(h);
    const VixVmpvFrameLayout& l = h->Layout;
    uint8_t* frame = h->Pool[0].Buffer;
    std::memset(frame, 0x5A, l.Size);
    Bytes out(640 * 480 * 3 / 2);
    VixVdecPlaneSet set{
        {out.data(), out.data() + 640 * 480, out.data() + 640 * 480 + 320 * 240}, {640, 320, 320}, 640, 480};
    VixVdecFrameInfo info{};
    info.Buffer = frame;
    const uint8_t* u = frame + size_t(l.LumaPitch) * l.LumaRows;
    const uint8_t* v = u + size_t(l.ChromaPitch) * l.ChromaRows;
    // Row sizes the compiler cannot see, so that both sides call the same library copy.
    size_t lumaRow = 640, chromaRow = 320;
    benchmark::DoNotOptimize(lumaRow);
    benchmark::DoNotOptimize(chromaRow);
    double copy = 0, rows = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
        {
            benchmark::DoNotOptimize(vixvmpv_CopyFrame(h, &set, &info));
            benchmark::ClobberMemory();
        }
        copy += seconds(t0);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
        {
            for (int r = 0; r < 480; ++r)
                std::memcpy(set.Planes[0] + 640 * r, frame + size_t(l.LumaPitch) * r, lumaRow);
            for (int r = 0; r < 240; ++r)
                std::memcpy(set.Planes[1] + 320 * r, u + size_t(l.ChromaPitch) * r, chromaRow);
            for (int r = 0; r < 240; ++r)
                std::memcpy(set.Planes[2] + 320 * r, v + size_t(l.ChromaPitch) * r, chromaRow);
            benchmark::ClobberMemory();
        }
        rows += seconds(t0);
    }
    state.counters["ratio"] = copy / rows;
    vixvmpv_Destroy(h);
}
BENCHMARK(CopyAgainstMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
