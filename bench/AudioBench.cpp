// bench-libs: port_audio PkgConfig::LS_SNDFILE
// The audio layer's two costs, each against a baseline of the same run:
// - mixing 32 looping stereo voices at 48 kHz for 10 s of output, reported as the fraction of real time
//   it takes (counter "realtime"), against a plain sum of 32 stereo buffers over the same frames;
// - decoding a 3-minute MP3 (made at start-up with the sound-file library's encoder) through the MPEG
//   decoder, in MB/s of MP3 data, against the sound-file library decoding the same file.
#include "port/audio/Decoder.h"
#include "port/audio/Mixer.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace port::audio;

namespace
{

// Serves as both the sample rate and the frame count of each source tone, so every tone lasts
// exactly one second.
constexpr int kRate = 48000;
constexpr int kVoices = 32;
constexpr size_t kSeconds = 10;
// 480,000 frames are not a multiple of 1024, so one iteration runs 469 chunks, or 480,256 frames.
// Both mixing benchmarks overshoot alike, which keeps their ratio fair.
constexpr size_t kChunk = 1024; // frames per device request

// Interleaved stereo with the same sample in both channels. The low amplitude leaves headroom: 32
// voices at gain 0.9 sum to at most 32 * 0.02 * 0.9 = 0.576.
std::vector<float> tone(int frames, double hz)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i) * 2] = out[static_cast<size_t>(i) * 2 + 1] =
            0.02f * static_cast<float>(std::sin(2 * M_PI * hz * i / kRate));
    return out;
}

void BM_Mix32Voices(benchmark::State& state)
{
    Mixer mixer;
    MixerSettings settings;
    settings.output = OutputKind::Manual;
    mixer.init(settings);
    std::vector<SoundPtr> sounds;
    for (int v = 0; v < kVoices; ++v)
    {
        // Frequencies run from 100 to 1247 Hz in whole hertz, so each one-second tone holds whole
        // cycles and loops without a jump.
        const auto data = tone(kRate, 100.0 + 37.0 * v);
        SoundPtr s = mixer.createBuffer(kRate, 2, kRate);
        s->writeFrames(0, data.data(), kRate);
        Voice voice = mixer.play(s);
        // One second of data has to last through ten seconds per iteration and through all
        // iterations, so the voices must not run out.
        voice.setLoopCount(-1);
        voice.setVolume(0.9f);
        voice.setPan(v % 2 ? 0.3f : -0.3f);
        sounds.push_back(s);
    }
    std::vector<float> out(kChunk * 2);
    // Voices are set up outside the timed loop and carry on from one iteration to the next.
    for (auto _ : state)
    {
        for (size_t done = 0; done < kSeconds * kRate; done += kChunk)
            mixer.mix(out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
    }
    // The inverted rate is elapsed time over seconds of audio produced: 50 ms per iteration gives
    // 0.05 / 10 = 0.005 of real time.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix32Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same tones, gain and chunk size as the mixer's run, but without panning or voice handling.
void BM_Baseline_Sum32StereoBuffers(benchmark::State& state)
{
    std::vector<std::vector<float>> buffers;
    for (int v = 0; v < kVoices; ++v)
        buffers.push_back(tone(kRate, 100.0 + 37.0 * v));
    std::vector<float> out(kChunk * 2);
    for (auto _ : state)
    {
        size_t pos = 0;
        for (size_t done = 0; done < kSeconds * kRate; done += kChunk)
        {
            std::fill(out.begin(), out.end(), 0.0f);
            // The index wraps inside a chunk: from frame 47,104, sample i = 1792 reaches 96,000
            // and reads index 0 again. The next chunk then starts at frame 128.
            for (const auto& b : buffers)
                for (size_t i = 0; i < kChunk * 2; ++i)
                    out[i] += b[(pos * 2 + i) % b.size()] * 0.9f;
            pos = (pos + kChunk) % kRate;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline_Sum32StereoBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 3-minute stereo MP3 at 44.1 kHz, made once.
const std::vector<uint8_t>& mp3()
{
    // Built on the first call and shared by both decoding benchmarks, which call this before their
    // timed loops. An empty result is kept too, so both then skip.
    static std::vector<uint8_t> bytes = []
    {
        std::string dir = (std::filesystem::temp_directory_path() / "audiobench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so dir holds the real folder name afterwards.
        if (!mkdtemp(dir.data())) return std::vector<uint8_t>();
        const std::string path = dir + "/music.mp3";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        // Null when the library cannot encode MP3; the result then stays empty.
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<uint8_t> out;
        if (f)
        {
            std::vector<float> block(44100 * 2);
            for (int second = 0; second < 180; ++second)
            {
                for (int i = 0; i < 44100; ++i)
                {
                    // Time runs on across blocks. The right channel's pitch rises 1 Hz each
                    // second, but at a whole second both the old and new tones have completed
                    // whole cycles, so there is no click.
                    const double t = second + i / 44100.0;
                    block[static_cast<size_t>(i) * 2] =
                        0.3f * static_cast<float>(std::sin(2 * M_PI * 220 * t));
                    block[static_cast<size_t>(i) * 2 + 1] =
                        0.3f * static_cast<float>(std::sin(2 * M_PI * (330 + second) * t));
                }
                sf_writef_float(f, block.data(), 44100);
            }
            // Closing finishes the file, so it has to come before reading it back.
            sf_close(f);
            std::ifstream in(path, std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove_all(dir);
        return out;
    }();
    return bytes;
}

void BM_Mp3Decode(benchmark::State& state)
{
    const auto& data = mp3();
    if (data.empty())
    {
        state.SkipWithError("no MP3 encoder in the sound-file library");
        return;
    }
    std::vector<float> out(4096 * 2);
    // Opening is timed as well, since each iteration needs a fresh decoder to start from the
    // beginning.
    for (auto _ : state)
    {
        std::string error;
        auto decoder = Decoder::openMemory(data.data(), data.size(), Container::Mpeg, nullptr, &error);
        while (decoder && decoder->read(out.data(), 4096) > 0)
            benchmark::DoNotOptimize(out.data());
    }
    // Counts compressed bytes, not decoded samples; the baseline does the same, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Mp3Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// A read cursor over bytes it does not own.
struct MemoryFile
{
    const std::vector<uint8_t>* data;
    sf_count_t pos = 0;
};

void BM_Baseline_Mp3DecodeBySoundFileLibrary(benchmark::State& state)
{
    const auto& data = mp3();
    if (data.empty())
    {
        state.SkipWithError("no MP3 encoder in the sound-file library");
        return;
    }
    // Callbacks in the library's order: length, seek, read, write, tell. Write is null because the
    // file is opened only for reading.
    SF_VIRTUAL_IO io = {
        [](void* u) -> sf_count_t
        { return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->data->size()); },
        [](sf_count_t off, int whence, void* u) -> sf_count_t
        {
            auto* m = static_cast<MemoryFile*>(u);
            const sf_count_t size = static_cast<sf_count_t>(m->data->size());
            m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : size + off;
            // Keeping the position within 0 and size means the read callback's remaining count
            // cannot go negative.
            m->pos = std::clamp<sf_count_t>(m->pos, 0, size);
            return m->pos;
        },
        [](void* out, sf_count_t n, void* u) -> sf_count_t
        {
            auto* m = static_cast<MemoryFile*>(u);
            // With 100 bytes left, a request for 4096 returns 100 and the next returns 0, which
            // signals the end.
            n = std::min<sf_count_t>(n, static_cast<sf_count_t>(m->data->size()) - m->pos);
            std::memcpy(out, m->data->data() + m->pos, static_cast<size_t>(n));
            m->pos += n;
            return n;
        },
        nullptr,
        [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->pos; },
    };
    std::vector<float> out(4096 * 2);
    for (auto _ : state)
    {
        // Must outlive the handle, whose callbacks use it until sf_close.
        MemoryFile file{&data};
        SF_INFO info{};
        SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
        while (f && sf_readf_float(f, out.data(), 4096) > 0)
            benchmark::DoNotOptimize(out.data());
        if (f) sf_close(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Baseline_Mp3DecodeBySoundFileLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
