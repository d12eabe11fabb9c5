// MPEG-1 picture decoding against two other decoders called directly in the same run:
// - a 640x480 4 Mb/s stream of 600 frames (made by ffmpeg at start), decoded in memory on one
//   thread: the library with its SIMD and its plain kernels / libmpeg2 (its accelerated path, and its
//   plain C path, measured in a child process because that library fixes its path once per process)
//   / libavcodec with one thread;
// - slice workers on a 1280x720 stream: 0 (serial), 1, 2, 4 and 7 workers, with "speedup" over the
//   serial decode measured in the same run.
// bench-libs: vix_mpeg vix_kernels vix_colour vix_base mpeg2 avcodec avutil
#include "port/sys/Cpu.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/PeerDecoders.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/colour/CftFeatures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using vixtest::AvPackets;
using vixtest::decodeLibavcodec;
using vixtest::decodeLibmpeg2;

const Bytes& vgaStream()
{
    static const Bytes s = vixtest::makeMpeg1Stream("640x480", 600, "4M");
    return s;
}
const Bytes& hdStream()
{
    static const Bytes s = vixtest::makeMpeg1Stream("1280x720", 60, "8M");
    return s;
}

int decodeOurs(const Bytes& stream, int32_t workerMask)
{
    vixtest::MpvDriverOptions o;
    o.workers = workerMask;
    int frames = 0;
    vixtest::decodeStream(stream, o, [&](const vixtest::MpvFrame&, int32_t, int32_t) { ++frames; });
    return frames;
}

void Ours(benchmark::State& state, bool plain)
{
    const Bytes& s = vgaStream();
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    vixtest::MpvLibrary lib(1, plain ? CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2 : 0);
    int frames = 0;
    for (auto _ : state)
        frames = decodeOurs(s, 0);
    state.counters["frames"] = frames;
    state.SetBytesProcessed(state.iterations() * int64_t(s.size()));
}
void MpvSimd(benchmark::State& state)
{
    Ours(state, false);
}
void MpvPlain(benchmark::State& state)
{
    Ours(state, true);
}
BENCHMARK(MpvSimd)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MpvPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Libmpeg2(benchmark::State& state)
{
    const Bytes& s = vgaStream();
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    int frames = 0;
    for (auto _ : state)
        frames = decodeLibmpeg2(s);
    state.counters["frames"] = frames;
    state.SetBytesProcessed(state.iterations() * int64_t(s.size()));
}
BENCHMARK(Libmpeg2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// libmpeg2's plain C path in a child that chooses it before anything else; the child reports the
// mean time of its decodes.
void Libmpeg2PlainC(benchmark::State& state)
{
    const Bytes& s = vgaStream();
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
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 3; ++i)
                decodeLibmpeg2(s);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 3;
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

void Libavcodec(benchmark::State& state)
{
    const Bytes& s = vgaStream();
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    const AvPackets packets(s, AV_CODEC_ID_MPEG1VIDEO);
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    for (auto _ : state)
        frames = decodeLibavcodec(packets, AV_CODEC_ID_MPEG1VIDEO, frame);
    av_frame_free(&frame);
    state.counters["frames"] = frames;
    state.SetBytesProcessed(state.iterations() * int64_t(s.size()));
}
BENCHMARK(Libavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double serialSeconds = 0;

void Workers(benchmark::State& state)
{
    const Bytes& s = hdStream();
    if (s.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    const int workers = int(state.range(0));
    vixtest::MpvLibrary lib(8);
    const int32_t mask = (1 << workers) - 1;
    auto t0 = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state)
    {
        decodeOurs(s, mask);
        ++runs;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(runs);
    if (workers == 0) serialSeconds = seconds;
    if (serialSeconds > 0)
    {
        state.counters["speedup"] = serialSeconds / seconds;
        state.counters["participants"] = workers + 1;
    }
}
BENCHMARK(Workers)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
