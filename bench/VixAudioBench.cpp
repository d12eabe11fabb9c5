// The video library's audio decoders against baselines in the same run:
// - HQA, 2 s of stereo 48 kHz (94 blocks) through the decoder, against the double-precision oracle on
//   the same blocks: HqaDecode / HqaOracle (goal at most 0.1);
// - the same HQA blocks against libmpg123 decoding an MP3 of the same length and channels (made by the
//   system's ffmpeg at start-up): HqaDecode / Mp3Decode (goal at most 1.0);
// - APX float decoding of 60 s of stereo against a plain float loop running the recurrence sample by
//   sample over the same blocks: ApxFloat / ApxPlainLoop (goal at most 0.5).
// bench-libs: vix_audio vix_vxm vix_base mpg123
#include "tests/vix/support/Ffmpeg.h"
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/HqaCodec.h"
#include "vix/audio/VixApxDec.h"
#include "vix/audio/VixHqaDec.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdlib>
#include <vector>

namespace
{

// Each decoder works through a whole stream per iteration, starting from fresh state, so the times
// per iteration compare directly within a group. The streams are encoded once, in function-local
// statics first touched before the timed loop, and later runs reuse them. Preparation that fails
// ends the program instead of producing a figure.
constexpr int rate = 48000;
// The MP3 command below spells out the same rate and duration in its own text, so a change here
// must be made there too.
constexpr int seconds = 2;

struct HqaData
{
    vixtest::hqa::Params p;
    std::vector<vixtest::hqa::Bytes> blocks;
    HqaData()
    {
        p.channels = 2;
        p.total = 64;
        p.base = 40;
        p.stereo = 24;
        p.blockSize = 1000;
        vixtest::hqa::Encoder enc(p);
        // Coarser resolutions for the weaker bands: about 384 kbit/s, twice the MP3's rate.
        enc.noise = 150;
        std::vector<std::vector<float>> pcm(2);
        // The channels carry 440 Hz and 660 Hz, plus a shared 3000 Hz tone. The amplitudes add up
        // to at most 0.4, well inside full scale.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < rate * seconds; ++i)
                pcm[size_t(c)].push_back(float(0.3 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate) +
                                               0.1 * std::sin(2 * M_PI * 3000 * i / rate)));
        blocks = enc.encode(pcm);
        // Taken back after encoding, so that the header and the oracle are built from the
        // parameters the encoder ended up with.
        p = enc.p;
        for (const auto& b : blocks)
            if (b.empty()) abort(); // a block did not fit its size
    }
};

HqaData& hqa()
{
    static HqaData d;
    return d;
}

void HqaDecode(benchmark::State& state)
{
    HqaData& d = hqa();
    vixHqaDec_Initialize();
    // The decoder is created in this caller-owned memory, 7168 + 1024 + 4096 = 12288 bytes, so the
    // vector must outlive every use of dec.
    std::vector<uint8_t> work(2 * 3584 + 1024 + 4096);
    VixHqaDecoder* dec = nullptr;
    if (vixHqaDec_Create(2, 0, work.data(), uint32_t(work.size()), &dec) != 0) abort();
    const auto header = vixtest::hqa::header(d.p);
    std::vector<float> out[2] = {std::vector<float>(128), std::vector<float>(128)};
    float* outs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state)
    {
        uint32_t used = 0;
        // Reset comes first and the header before any block, so each iteration decodes the stream
        // from its beginning.
        vixHqaDec_Reset(dec);
        vixHqaDec_DecodeHeader(dec, header.data(), uint32_t(header.size()), nullptr, 0, &used);
        for (const auto& b : d.blocks)
        {
            vixHqaDec_SetBlock(dec, b.data(), uint32_t(b.size()), nullptr, 0, &used);
            // A block holds 8 * 128 = 1024 samples per channel and is drained before the next is
            // set. The 96000 samples therefore need 94 blocks, the last one partly padding.
            for (int sf = 0; sf < 8; ++sf)
            {
                int32_t n = 0;
                vixHqaDec_DecodeSamples(dec, outs, 2, 128, &n);
            }
            benchmark::DoNotOptimize(out[0][5]);
        }
    }
    vixHqaDec_Finalize();
}

void HqaOracle(benchmark::State& state)
{
    HqaData& d = hqa();
    for (auto _ : state)
    {
        // Built inside the loop so that no state carries over from the previous pass, matching the
        // reset in HqaDecode.
        vixtest::hqa::Oracle oracle(d.p);
        for (const auto& b : d.blocks)
            benchmark::DoNotOptimize(oracle.decode(b)[0][5]);
    }
}

struct Mp3Data
{
    std::vector<unsigned char> bytes;
    Mp3Data()
    {
        vixtest::TempFolder folder;
        const auto path = folder.path() / "tone.mp3";
        const auto r = vixtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                                           "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", path.string()});
        // The file is read into memory while the temporary folder still exists; the timed loop
        // never touches the disk.
        bytes = vixtest::readFileBytes(path);
        if (r.exitStatus != 0 || bytes.empty()) abort(); // no MP3 to compare with: the figure would lie
        mpg123_init();
    }
};

void Mp3Decode(benchmark::State& state)
{
    static Mp3Data d;
    std::vector<unsigned char> pcm(1 << 16);
    for (auto _ : state)
    {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        // Float output matches what the HQA decoder delivers, so neither side gains from a cheaper
        // sample format.
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT, 0.0);
        mpg123_open_feed(h);
        size_t done = 0;
        // The whole file is fed in one call; the loop then passes no input and only drains what
        // the handle has buffered. It runs on after a new-format result or a full buffer, and
        // stops on an error or when more input is wanted.
        int r = mpg123_decode(h, d.bytes.data(), d.bytes.size(), pcm.data(), pcm.size(), &done);
        while (r != MPG123_ERR && r != MPG123_NEED_MORE)
        {
            benchmark::DoNotOptimize(pcm[7]);
            r = mpg123_decode(h, nullptr, 0, pcm.data(), pcm.size(), &done);
        }
        mpg123_delete(h);
    }
}

struct ApxData
{
    std::vector<uint8_t> frames;
    ApxData()
    {
        const size_t n = size_t(rate) * 60;
        vixtest::apx::Encoder enc(500, rate, 2);
        frames = enc.frames(vixtest::apx::signal(2, n, rate), false);
    }
};

ApxData& apx()
{
    static ApxData d;
    return d;
}

void ApxFloat(benchmark::State& state)
{
    ApxData& d = apx();
    // One 18-byte frame per channel makes 36 bytes for 32 samples each. For 60 s that is 3240000 /
    // 36 * 32 = 2880000 samples per channel.
    const uint32_t samples = uint32_t(d.frames.size() / 36 * 32);
    std::vector<float> out[2] = {std::vector<float>(samples), std::vector<float>(samples)};
    float* outs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state)
    {
        VixApxDecoder dec;
        vixApxDec_Reset(&dec);
        vixApxDec_SetNumChannels(&dec, 2);
        // The 500 and the rate must equal those given to the encoder in ApxData, or the prediction
        // would not follow the encoded signal. ApxPlainLoop depends on the same pair.
        vixApxDec_CalcCoefficients(&dec, 500, rate);
        uint32_t used = 0;
        benchmark::DoNotOptimize(vixApxDec_DecodeFloat32(&dec, samples, d.frames.data(), uint32_t(d.frames.size()),
                                                         &used, 2, outs, samples));
        benchmark::ClobberMemory();
    }
}

void ApxPlainLoop(benchmark::State& state)
{
    ApxData& d = apx();
    const size_t frames = d.frames.size() / 36;
    std::vector<float> out[2] = {std::vector<float>(frames * 32), std::vector<float>(frames * 32)};
    const auto k = vixtest::apx::coefficients(500, rate);
    // The coefficients are fixed-point with 12 fractional bits: 4096 stands for 1.0.
    const float c1 = float(k.c1) / 4096.0f, c2 = float(k.c2) / 4096.0f;
    for (auto _ : state)
    {
        float h[2][2] = {};
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
            {
                // Frames alternate between the channels, so channel 1 of frame 1 begins at (1 * 2
                // + 1) * 18 = 54.
                const uint8_t* b = d.frames.data() + (f * 2 + size_t(c)) * 18;
                // The low 13 bits of the big-endian header word, plus one, are divided by 32768.
                // Bytes 01 FF give 511 + 1 = 512, a scale of 0.015625.
                const float scale = float(((b[0] << 8 | b[1]) & 0x1FFF) + 1) * 3.0517578e-5f;
                float h1 = h[c][0], h2 = h[c][1];
                float* o = out[c].data() + f * 32;
                for (int i = 0; i < 32; ++i)
                {
                    // Bytes 2 to 17 hold two samples each, which makes the 32 of a frame.
                    const int nib = vixtest::apx::Oracle::nib(b[2 + i / 2], i);
                    const float s = c1 * h1 + c2 * h2 + scale * float(nib);
                    o[i] = s;
                    // The older value must move before h1 is overwritten, or both would hold the
                    // new sample.
                    h2 = h1;
                    h1 = s;
                }
                // The history goes back per channel because the other channel's frame comes next
                // and the recurrence runs on across frames.
                h[c][0] = h1;
                h[c][1] = h2;
            }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(HqaDecode)->Unit(benchmark::kMillisecond);
// The count is fixed at two whole decodes instead of being left to the library's minimum running
// time.
BENCHMARK(HqaOracle)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Mp3Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(ApxFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(ApxPlainLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
