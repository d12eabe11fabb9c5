// The player core against its parts on the same chunks, serial, measured in the same run:
// - a 10 s 640x360 movie with stereo HQA through the core from memory (frames taken, PCM read) against
//   the MPEG adapter behind the demultiplexer plus the HQA decoder alone over the movie's audio chunks
//   ("ratio" is the core's time over the parts'; goal <= 1.1);
// - a 60 s audio-only APX movie through the core against vixAdec alone over its chunks ("ratio";
//   goal <= 1.2).
// bench-libs: vix_player vix_mpeg2 vix_mpeg vix_audio vix_kernels vix_colour vix_vxm vix_base
#include "tests/vix/mpeg/VmpvRig.h"
#include "tests/vix/player/PlayerRig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

using vixtest::Bytes;

// Measures what the player core adds by playing a movie through it and then running its decoders
// separately over the same bytes, all on the steady clock. The track builders synthesise audio,
// writeMovie joins it with any video, and the finished movie stays unchanged through the
// iterations. playThroughCore and decodeAlone each return samples per channel, and a benchmark
// stops with an error if these differ, so the ratio always compares equal amounts of audio.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Encoded on the first call and kept for later ones. The result may be empty if the encoder
// failed, so the caller tests it before building a movie.
const Bytes& videoStream()
{
    static const Bytes s = vixtest::makeMpeg1Stream("640x360", 250, "3M");
    return s;
}

// Two sines, the right channel at twice the left one's frequency, so the channels differ and the
// encoder has real stereo to work on.
vixtest::AudioPlan hqaTrack(size_t samples)
{
    vixtest::hqa::Encoder enc(vixtest::hqa::stereoWithIntensity());
    std::vector<std::vector<float>> pcm(2);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < samples; ++i)
            pcm[size_t(c)].push_back(float(0.3 * std::sin(0.01 * double(i) * (c + 1))));
    const auto blocks = enc.encode(pcm);
    vixtest::hqa::Params p = enc.p;
    // The padding is what the last block holds beyond the delay and the wanted samples. With a
    // delay of 128, for example, 480000 samples need 469 blocks: 469 * 1024 - 480000 - 128 = 128.
    // The blocks must cover samples plus delay, or the unsigned result would wrap.
    p.padding = uint16_t(p.blockCount * 1024 - samples - p.delay);
    vixtest::AudioPlan a;
    a.channel = 0;
    a.numChannels = 2;
    a.codec = 4;
    a.hqaHeader = vixtest::hqa::header(p);
    // The header goes in as the first block, ahead of the audio it describes.
    a.blocks.push_back(a.hqaHeader);
    a.blocks.insert(a.blocks.end(), blocks.begin(), blocks.end());
    return a;
}

vixtest::AudioPlan apxTrack(size_t samples)
{
    // Rounds up to a multiple of 32, so 100 becomes 128, while the 2880000 used below stays as it
    // is. The header gets the rounded count, which matches what was encoded.
    const size_t n = (samples + 31) / 32 * 32;
    vixtest::apx::Encoder enc(500, 48000, 2);
    const Bytes data = enc.frames(vixtest::apx::signal(2, n, 48000), false);
    vixtest::apx::HeaderFields fields;
    fields.channels = 2;
    fields.totalSamples = uint32_t(n);
    vixtest::AudioPlan a;
    a.numChannels = 2;
    a.samplesPerBlock = 1024;
    a.codec = 2;
    a.blocks.push_back(vixtest::apx::header(fields));
    // Cuts the data into blocks of 1152 bytes; std::min lets the last one be shorter. This step
    // and samplesPerBlock belong together and must change together.
    for (size_t at = 0; at < data.size(); at += 36 * 32)
        a.blocks.push_back(
            Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 36 * 32))));
    return a;
}

// The whole playback through the core on one thread; samples read per channel.
size_t playThroughCore(vixtest::PlayerLibrary& lib, const Bytes& movie, bool floatPcm, int32_t* frames)
{
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_SetAudioSampleFormat(h, floatPcm);
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    vixMvPly_StartMemory(h, movie.data(), int64_t(movie.size()));
    size_t samples = 0;
    *frames = 0;
    // Ends at PLAYEND, when stepAll reports failure, or at the guard; each way leads through the
    // destroy below. An early end shows up as a differing sample count in the caller.
    for (int guard = 0; guard < 10000000 && vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_PLAYEND; ++guard)
        if (!vixtest::stepAll(h, lib.allocator(), 4, floatPcm, frames, &samples)) break;
    vixMvPly_Destroy(h);
    return samples;
}

// The audio decoder alone over the movie's chunks of one track, outputs drained as they fill.
size_t decodeAlone(VixHeapIf* allocator, const vixtest::Movie& movie, int32_t codecFlag, int32_t floatOutput)
{
    VixAdecConfig config{codecFlag, 48000, 2, floatOutput, nullptr};
    VixAdec* adec = vixAdec_Create(allocator, &config);
    VixSjUni* input = vixSjUni_Create(allocator, 0, 64);
    // Float samples take 4 bytes and integer ones 2; the buffer sizes and the sample count both
    // depend on this.
    const uint32_t bytes = floatOutput ? 4 : 2;
    VixSjRbf* outs[2];
    for (uint32_t c = 0; c < 2; ++c)
    {
        outs[c] = vixSjRbf_Create(allocator, 16384 * bytes, 2112 * bytes, 4, "pcm");
        vixAdec_SetOutputSj(adec, c, &outs[c]->Base);
    }
    vixAdec_SetInputSj(adec, &input->Base);
    vixAdec_Start(adec);
    size_t samples = 0;
    auto drain = [&]
    {
        // Each output is emptied until a zero-sized chunk comes back, since one call may hand out
        // only part of the data. Both channels must be drained, but only channel 0 is counted,
        // which gives samples per channel as the core does.
        for (uint32_t c = 0; c < 2; ++c)
            for (;;)
            {
                VixSjChunk k;
                vixSj_GetChunk(&outs[c]->Base, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &k);
                if (!k.size) break;
                if (c == 0) samples += k.size / bytes;
                // Giving the chunk back as free space lets the decoder write there again.
                vixSj_PutChunk(&outs[c]->Base, VIXSJ_LINE_FREE, k);
            }
    };
    for (const auto& c : movie.chunks)
    {
        if (c.signature != VIXVXF_SIG_SFA || c.dataType != vixtest::CHUNK_STREAM) continue;
        // Runs from the start of the chunk to the end of its payload, so the chunk header is
        // included: offset 1000, payloadAt 1032 and payloadSize 1120 give 1152 bytes.
        const size_t size = c.payloadAt + c.payloadSize - c.offset;
        vixSj_PutChunk(&input->Base, VIXSJ_LINE_DATA,
                       {const_cast<uint8_t*>(movie.bytes.data()) + c.offset, uint32_t(size)});
        // Draining inside the loop matters: with a full output the decoder could not go on, and
        // the input would never run empty.
        while (vixSj_GetTotalSize(&input->Base, VIXSJ_LINE_DATA) > 0)
        {
            vixAdec_ExecuteDecode(adec);
            drain();
        }
        VixSjChunk used;
        vixSj_GetChunk(&input->Base, VIXSJ_LINE_FREE, VIXSJ_NO_LIMIT, &used); // the decoded chunk's node
    }
    // Signals the end of input, then decodes and drains once more for samples still held back.
    vixAdec_TerminateInput(adec);
    vixAdec_ExecuteDecode(adec);
    drain();
    // The decoder goes first, as it is still connected to the buffers destroyed after it.
    vixAdec_Destroy(adec);
    for (VixSjRbf* o : outs)
        vixSj_Destroy(&o->Base);
    vixSj_Destroy(&input->Base);
    return samples;
}

void CoreAgainstAdapterAndHqa(benchmark::State& state)
{
    const Bytes& es = videoStream();
    if (es.empty()) return state.SkipWithError("ffmpeg could not make the stream");
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{es, 640, 360, 25, 1, 1};
    // 480000 samples at 48000 Hz last 10 s, as long as the video.
    plan.audio = {hqaTrack(480000)};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    vixtest::VmpvLibrary parts;
    vixtest::PlayerLibrary lib;
    double core = 0, alone = 0;
    int32_t frames = 0;
    size_t samples = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        samples = playThroughCore(lib, movie.bytes, true, &frames);
        core += seconds(t0);
        // The second span covers the video part and then the audio decoder, so their sum stands
        // against one run of the core. The inner braces end the player's life within the span,
        // just as the core's span includes its destroy.
        t0 = std::chrono::steady_clock::now();
        {
            vixtest::MoviePlayer player(parts, movie.bytes, VIXVXF_SIG_SFV, 640, 360, 512 * 1024, 10240);
            player.keepFrames = false;
            if (player.run() != VIXVDEC_STATUS_COMPLETE)
                return state.SkipWithError("the adapter did not finish");
        }
        const size_t decoded = decodeAlone(parts.allocator(), movie, 1, 1);
        alone += seconds(t0);
        // Both sides were asked for float output, so the counts are directly comparable.
        if (decoded != samples) return state.SkipWithError("the decoder alone gave another sample count");
    }
    state.counters["frames"] = frames;
    state.counters["samples"] = double(samples);
    state.counters["core_ms"] = 1000 * core / double(state.iterations());
    state.counters["parts_ms"] = 1000 * alone / double(state.iterations());
    state.counters["ratio"] = core / alone;
}
// The library picks the iteration count to fill the minimum time, hence the division by
// state.iterations() in the counters.
BENCHMARK(CoreAgainstAdapterAndHqa)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void ApxCoreAgainstAdec(benchmark::State& state)
{
    vixtest::MoviePlan plan;
    // 60 * 48000 = 2880000 samples per channel, with no video in the plan.
    plan.audio = {apxTrack(60 * 48000)};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    vixtest::PlayerLibrary lib;
    double core = 0, alone = 0;
    size_t samples = 0;
    int32_t frames = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        samples = playThroughCore(lib, movie.bytes, false, &frames);
        core += seconds(t0);
        t0 = std::chrono::steady_clock::now();
        // The zeros choose integer output, matching the false given to playThroughCore, so both
        // sides write samples of the same width.
        const size_t decoded = decodeAlone(lib.allocator(), movie, 0, 0);
        alone += seconds(t0);
        if (decoded != samples) return state.SkipWithError("the decoder alone gave another sample count");
    }
    state.counters["samples"] = double(samples);
    state.counters["core_ms"] = 1000 * core / double(state.iterations());
    state.counters["adec_ms"] = 1000 * alone / double(state.iterations());
    state.counters["ratio"] = core / alone;
}
BENCHMARK(ApxCoreAgainstAdec)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
