// MPEG-2 pictures with prediction, each against a baseline in the same run:
// - whole streams made by ffmpeg at start (1280x720 clean and noisy, 1920x1080 interlaced), decoded
//   in memory on one thread: libmpeg2 (its default, accelerated path) and libavcodec with one thread
//   run first; the library with its SIMD and its plain routines then reports "vs_libmpeg2" and
//   "vs_libavcodec" (its processor time / theirs, each on the calling thread);
// - slice workers on the 720p and the 1080i stream: 0 (serial), 1, 3 and 7 workers, "speedup" = serial
//   wall time / wall time in the same run;
// - prediction and store of every macroblock of a 1080-line frame through M2V_PredictMacroblock and
//   the store routine / the same kernel calls made directly ("ratio").
// The test driver allocates and clears its three frames and copies the stream for every decode;
// the allocator is told to keep freed memory, so that those buffers come back warm instead of as
// fresh pages (whose first touch cost a third of a 1080i decode and ran on the caller alone, while
// the peer decoders reuse their memory).
// bench-libs: vix_mpeg2 vix_mpeg vix_kernels vix_colour vix_base mpeg2 avcodec avutil
#include "bench/ThreadTime.h"
#include "port/sys/Cpu.h"
#include "tests/vix/mpeg2/support/M2vLibrary.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/PeerDecoders.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

const bool warmAllocator = []
{
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

using Bytes = std::vector<uint8_t>;
using vixtest::AvPackets;
using vixtest::decodeLibavcodec;
using vixtest::decodeLibmpeg2;
using Clock = std::chrono::steady_clock;

Bytes makeStream(const std::string& source, int frames, const std::vector<std::string>& extra)
{
    vixtest::TempFolder folder;
    const auto out = folder / "s.m2v";
    std::vector<std::string> args = {"-f",   "lavfi",      "-i", source, "-frames:v", std::to_string(frames),
                                     "-c:v", "mpeg2video", "-g", "15",   "-bf",       "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "mpeg2video", out.string()});
    const vixtest::FfmpegResult r = vixtest::runFfmpeg(args, 600);
    return r.ok() ? vixtest::readFileBytes(out) : Bytes{};
}

const Bytes& stream(int which)
{
    static const Bytes clean = makeStream("testsrc2=size=1280x720:rate=30", 90, {"-b:v", "8M"});
    static const Bytes noisy =
        makeStream("testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t+u", 90, {"-b:v", "12M"});
    static const Bytes interlaced = makeStream("testsrc2=size=1920x1080:rate=25", 50,
                                               {"-b:v", "15M", "-flags", "+ildct+ilme", "-top", "1"});
    return which == 0 ? clean : which == 1 ? noisy : interlaced;
}
const char* const kNames[3] = {"720p", "720p_noisy", "1080i"};

int decodeOurs(const Bytes& s, int32_t workerMask)
{
    vixtest::MpvDriverOptions o;
    o.m2v = 1;
    o.workers = workerMask;
    int frames = 0;
    vixtest::decodeStream(s, o, [&](const vixtest::MpvFrame&, int32_t, int32_t) { ++frames; });
    return frames;
}

// Seconds per decode of each stream by each peer, from the runs registered before ours.
std::map<std::string, double> peerSeconds;

template <typename F>
double timePerRun(benchmark::State& state, F&& run)
{
    const auto t0 = Clock::now();
    int64_t runs = 0;
    for (auto _ : state)
    {
        run();
        ++runs;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / double(runs);
}

void Libmpeg2(benchmark::State& state)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    int frames = 0;
    peerSeconds[std::string("libmpeg2/") + kNames[state.range(0)]] =
        LsBench::ThreadTimePerRun(state, [&] { frames = decodeLibmpeg2(s); });
    state.counters["frames"] = frames;
}
BENCHMARK(Libmpeg2)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void Libavcodec(benchmark::State& state)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    AvPackets packets(s, AV_CODEC_ID_MPEG2VIDEO);
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    peerSeconds[std::string("libavcodec/") + kNames[state.range(0)]] = LsBench::ThreadTimePerRun(
        state, [&] { frames = decodeLibavcodec(packets, AV_CODEC_ID_MPEG2VIDEO, frame); });
    av_frame_free(&frame);
    state.counters["frames"] = frames;
}
BENCHMARK(Libavcodec)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void Ours(benchmark::State& state, bool plain)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    vixtest::M2vLibrary lib(1,
                            plain ? CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2 : 0);
    int frames = 0;
    const double seconds = LsBench::ThreadTimePerRun(state, [&] { frames = decodeOurs(s, 0); });
    state.counters["frames"] = frames;
    const std::string name = kNames[state.range(0)];
    for (const char* peer : {"libmpeg2", "libavcodec"})
        if (const double theirs = peerSeconds[std::string(peer) + "/" + name]; theirs > 0)
            state.counters[std::string("vs_") + peer] = seconds / theirs;
}
void M2vSimd(benchmark::State& state)
{
    Ours(state, false);
}
void M2vPlain(benchmark::State& state)
{
    Ours(state, true);
}
BENCHMARK(M2vSimd)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(M2vPlain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

std::map<int, double> serialSeconds; // by stream

void M2vWorkers(benchmark::State& state)
{
    const int which = int(state.range(0));
    const Bytes& s = stream(which);
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    const int workers = int(state.range(1));
    vixtest::M2vLibrary lib(8);
    const double seconds = timePerRun(state, [&] { decodeOurs(s, (1 << workers) - 1); });
    if (workers == 0) serialSeconds[which] = seconds;
    if (serialSeconds[which] > 0)
    {
        state.counters["speedup"] = serialSeconds[which] / seconds;
        state.counters["threads"] = workers + 1;
    }
    state.SetLabel(kNames[which]);
}
BENCHMARK(M2vWorkers)
    ->ArgsProduct({{0, 2}, {0, 1, 3, 7}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

// Every macroblock of a 1920x1088 frame: forward frame prediction at random half-sample vectors
// inside the picture, then four coded luma blocks added.
void PredictAndStore(benchmark::State& state)
{
    mpvInitPredictFuncs();
    mpvInitBlockStoreFuncs();
    constexpr int32_t kW = 1920, kH = 1088, kPitch = 1920;
    std::vector<uint8_t> ref(size_t(kPitch) * (kH + 2) * 2, 100), out(ref.size(), 0);
    auto c = std::make_unique<M2vContext>();
    c->horizontalSize = kW, c->verticalSize = kH, c->mbWidth = kW / 16, c->mbHeight = kH / 16;
    c->pictureCodingType = 2, c->pictureStructure = M2V_FRAME_PICTURE, c->motionType = M2V_PRED_FRAME;
    c->macroblockType = M2V_MB_FORWARD | M2V_MB_PATTERN;
    c->codedBlockPattern = 0x0F;
    c->lumaPitch = kPitch, c->cbPitch = c->crPitch = kPitch / 2;
    const size_t chroma = size_t(kPitch) * (kH + 2);
    c->forwardYuv = {ref.data(), ref.data() + chroma, ref.data() + chroma + chroma / 2};
    c->outputYuv = {out.data(), out.data() + chroma, out.data() + chroma + chroma / 2};
    c->predict = M2V_PredictBlock;
    c->storeBlocks = M2V_StoreBlocksFrame;
    std::mt19937 rng(150);
    const int32_t count = c->mbWidth * c->mbHeight;
    std::vector<std::pair<int32_t, int32_t>> vectors(static_cast<size_t>(count));
    for (int32_t a = 0; a < count; ++a)
    {
        const int32_t x = a % c->mbWidth * 16, y = a / c->mbWidth * 16;
        const int32_t mx = std::min(std::max(int32_t(rng() % 33) - 16, -2 * x), 2 * (kW - 16 - x));
        const int32_t my = std::min(std::max(int32_t(rng() % 33) - 16, -2 * y), 2 * (kH - 16 - y));
        vectors[size_t(a)] = {mx, my};
    }
    double oursNs = 0, directNs = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        for (int32_t a = 0; a < count; ++a)
        {
            c->mbAddress = a;
            c->PMV[0][0][0] = vectors[size_t(a)].first, c->PMV[0][0][1] = vectors[size_t(a)].second;
            M2V_ReconstructMacroblock(c.get());
        }
        const auto t1 = Clock::now();
        for (int32_t a = 0; a < count; ++a)
        {
            const int32_t x = a % c->mbWidth * 16, y = a / c->mbWidth * 16;
            const auto [mx, my] = vectors[size_t(a)];
            mpvPredictFuncs[(my & 1) | (mx & 1) << 1 | 4](ref.data() + kPitch * (y + (my >> 1)) + x +
                                                              (mx >> 1),
                                                          out.data() + kPitch * y + x, kPitch, kPitch, 16);
            const int32_t cx = mx / 2, cy = my / 2, cp = kPitch / 2;
            const size_t so = size_t(cp * (y / 2 + (cy >> 1)) + x / 2 + (cx >> 1)),
                         d = size_t(cp * (y / 2) + x / 2);
            const MpvPredictFunc f = mpvPredictFuncs[(cy & 1) | (cx & 1) << 1];
            f(c->forwardYuv.cb + so, c->outputYuv.cb + d, cp, cp, 8);
            f(c->forwardYuv.cr + so, c->outputYuv.cr + d, cp, cp, 8);
            uint8_t* base = out.data() + kPitch * y + x;
            const MpvBlockStoreEntry list[5] = {{c->blockBuffers[0], base, kPitch},
                                                {c->blockBuffers[1], base + 8, kPitch},
                                                {c->blockBuffers[2], base + 8 * kPitch, kPitch},
                                                {c->blockBuffers[3], base + 8 * kPitch + 8, kPitch},
                                                {nullptr, nullptr, 0}};
            mpvBlockStoreFuncs[1](list);
        }
        const auto t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        directNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    if (c->slicePredictionErrors != 0) return state.SkipWithError("vectors were clamped");
    state.counters["ratio"] = oursNs / directNs;
    state.counters["ns_per_macroblock"] = oursNs / double(state.iterations()) / count;
}
BENCHMARK(PredictAndStore)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
