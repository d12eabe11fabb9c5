// MPEG-1 picture decoding against two other decoders called directly in the same run:
// - 640x480 streams of 600 frames made by ffmpeg at start (4 Mb/s clean, 6 Mb/s with noise), decoded
//   in memory on one thread: libmpeg2 (its accelerated path) and libavcodec with one thread run
//   first; the library with its SIMD and its plain kernels then reports "vs_libmpeg2" and
//   "vs_libavcodec" (its processor time / theirs, each on the calling thread, so that the other
//   work of a shared machine moves the ratio little);
// - libmpeg2's plain C path, measured in a child process because that library fixes its path once
//   per process;
// - slice workers on the clean stream: 0 (serial), 1, 3 and 7 workers, "speedup" = serial wall time /
//   wall time, measured in the same run.
// The test driver allocates its three frames and copies the stream for every decode; the allocator
// is told to keep freed memory, so that those buffers come back warm instead of as fresh pages (as
// the peer decoders reuse their memory).
// bench-libs: vix_mpeg vix_kernels vix_colour vix_base mpeg2 avcodec avutil
#include "bench/ThreadTime.h"
#include "port/sys/Cpu.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/PeerDecoders.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/colour/CftFeatures.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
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

Bytes makeStream(const std::string& filter, const std::string& rate)
{
    vixtest::TempFolder folder;
    const auto out = folder / "s.mpg";
    const vixtest::FfmpegResult r =
        vixtest::runFfmpeg({"-f",        "lavfi", "-i",       "testsrc2=size=640x480:rate=25" + filter,
                            "-frames:v", "600",   "-c:v",     "mpeg1video",
                            "-b:v",      rate,    "-maxrate", rate,
                            "-bufsize",  "2M",    "-g",       "15",
                            "-bf",       "2",     "-f",       "mpeg1video",
                            out.string()},
                           300);
    return r.ok() ? vixtest::readFileBytes(out) : Bytes{};
}

const Bytes& stream(int which)
{
    static const Bytes clean = makeStream("", "4M");
    static const Bytes noisy = makeStream(",noise=alls=20:allf=t+u", "6M");
    return which == 0 ? clean : noisy;
}
const char* const kNames[2] = {"640x480", "640x480_noisy"};

int decodeOurs(const Bytes& s, int32_t workerMask)
{
    vixtest::MpvDriverOptions o;
    o.workers = workerMask;
    int frames = 0;
    vixtest::decodeStream(s, o, [&](const vixtest::MpvFrame&, int32_t, int32_t) { ++frames; });
    return frames;
}

// Seconds per decode of each stream by each peer, from the runs registered before ours.
std::map<std::string, double> peerSeconds;

void Libmpeg2(benchmark::State& state)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    int frames = 0;
    peerSeconds[std::string("libmpeg2/") + kNames[state.range(0)]] =
        LsBench::ThreadTimePerRun(state, [&] { frames = decodeLibmpeg2(s); });
    state.counters["frames"] = frames;
}
BENCHMARK(Libmpeg2)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void Libavcodec(benchmark::State& state)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    const AvPackets packets(s, AV_CODEC_ID_MPEG1VIDEO);
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    peerSeconds[std::string("libavcodec/") + kNames[state.range(0)]] = LsBench::ThreadTimePerRun(
        state, [&] { frames = decodeLibavcodec(packets, AV_CODEC_ID_MPEG1VIDEO, frame); });
    av_frame_free(&frame);
    state.counters["frames"] = frames;
}
BENCHMARK(Libavcodec)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void Ours(benchmark::State& state, bool plain)
{
    const Bytes& s = stream(int(state.range(0)));
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    vixtest::MpvLibrary lib(1,
                            plain ? CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2 : 0);
    int frames = 0;
    const double seconds = LsBench::ThreadTimePerRun(state, [&] { frames = decodeOurs(s, 0); });
    state.counters["frames"] = frames;
    const std::string name = kNames[state.range(0)];
    for (const char* peer : {"libmpeg2", "libavcodec"})
        if (const double theirs = peerSeconds[std::string(peer) + "/" + name]; theirs > 0)
            state.counters[std::string("vs_") + peer] = seconds / theirs;
}
void MpvSimd(benchmark::State& state)
{
    Ours(state, false);
}
void MpvPlain(benchmark::State& state)
{
    Ours(state, true);
}
BENCHMARK(MpvSimd)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(MpvPlain)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// libmpeg2's plain C path in a child that chooses it before anything else; the child reports the
// mean processor time of its decodes.
void Libmpeg2PlainC(benchmark::State& state)
{
    const Bytes& s = stream(0);
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    for (auto _ : state)
    {
        int fds[2];
        if (pipe(fds) != 0) return state.SkipWithError("pipe");
        const pid_t pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            mpeg2_accel(0);
            decodeLibmpeg2(s);
            const double t0 = LsBench::ThreadSeconds();
            for (int i = 0; i < 3; ++i)
                decodeLibmpeg2(s);
            const double seconds = (LsBench::ThreadSeconds() - t0) / 3;
            (void)!write(fds[1], &seconds, sizeof seconds);
            _exit(0);
        }
        close(fds[1]);
        double seconds = 0;
        (void)!read(fds[0], &seconds, sizeof seconds);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(Libmpeg2PlainC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

double serialSeconds = 0;

void Workers(benchmark::State& state)
{
    const Bytes& s = stream(0);
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    const int workers = int(state.range(0));
    vixtest::MpvLibrary lib(8);
    const int32_t mask = (1 << workers) - 1;
    const auto t0 = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state)
    {
        decodeOurs(s, mask);
        ++runs;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(runs);
    if (workers == 0) serialSeconds = seconds;
    if (serialSeconds > 0)
    {
        state.counters["speedup"] = serialSeconds / seconds;
        state.counters["threads"] = workers + 1;
    }
}
BENCHMARK(Workers)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
