// bench-libs: fx_media_swf
// SWF sound data against baselines of the same run:
// - decoding 60 s of 4-bit stereo ADPCM at 44.1 kHz, against copying the decoded bytes (goal: at most
//   8 times the copy); counter "bytes_per_second" is of decoded output;
// - counting the frames a body holds (the reader's bound before it decodes), for scale.
#include "fx/media/swf/SwfSound.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr uint64_t kFrames = 44100 * 60;
constexpr uint32_t kBits = 4;

// Random codes with a header per 4,096-frame group; the decoder reads whatever the codes say.
const std::vector<uint8_t>& Body()
{
    static const std::vector<uint8_t> body = []
    {
        const uint64_t groups = (kFrames + 4095) / 4096;
        const uint64_t bits = groups * 44 + (kFrames - groups) * kBits * 2;
        std::vector<uint8_t> b((bits + 7) / 8);
        std::mt19937 random(7);
        for (uint8_t& byte : b)
            byte = uint8_t(random());
        return b;
    }();
    return body;
}

void BM_DecodeAdpcm(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Body();
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state)
    {
        Lodestone::Fx::DecodeSwfAdpcm(out.data(), body.data(), body.size(), 0, kBits, kFrames, true);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * out.size() * 2));
}
BENCHMARK(BM_DecodeAdpcm)->Unit(benchmark::kMillisecond);

void BM_CopyDecodedBytes(benchmark::State& state)
{
    std::vector<int16_t> in(kFrames * 2, 3), out(kFrames * 2);
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), in.size() * 2);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * out.size() * 2));
}
BENCHMARK(BM_CopyDecodedBytes)->Unit(benchmark::kMillisecond);

void BM_FramesInBody(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Body();
    for (auto _ : state)
        benchmark::DoNotOptimize(Lodestone::Fx::SwfAdpcmFramesIn(body.size(), 0, kBits, kFrames, true));
}
BENCHMARK(BM_FramesInBody);

} // namespace

BENCHMARK_MAIN();
