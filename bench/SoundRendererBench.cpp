// bench-libs: fx_media_sound port_audio
// The movie sound renderer's mixing cost, against two baselines of the same run: 32 event sounds
// (22,050 Hz mono PCM16) playing for 10 s of 48 kHz output.
// - BM_Renderer32EventSounds: started through the renderer, its Update called per 1,024-frame mix.
// - BM_MixerAlone32Voices: the same decoded sounds on the mixer's voices, mixing only (goal: the
//   renderer within 1.1x of it).
// - BM_Baseline_PlainResampleSum: a plain float loop that resamples linearly and sums the same
//   buffers with gain and constant-power pan (goal: the renderer within 2x of it).
#include "BenchMain.h"
#include "fx/media/sound/SoundRendererFMOD.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Sound;

namespace
{

constexpr int kRate = 48000, kSoundRate = 22050, kVoices = 32;
constexpr size_t kSeconds = 10, kChunk = 1024;
// 469 chunks of 1,024 make 480,256 output frames, which use up about 220,618 of these 242,550
// source frames. The baseline's read of b[i + 1] relies on that margin.
constexpr uint32_t kSoundFrames = kSoundRate * 11; // outlasts the run

// A sine whose pitch rises by 37 Hz per voice, from 100 Hz to 1,247 Hz for voice 31. At amplitude
// 800, 32 voices sum to at most 25,600, inside the 16-bit range.
int16_t ToneSample(int voice, uint32_t i)
{
    return int16_t(800 * std::sin(2 * M_PI * (100.0 + 37.0 * voice) * i / kSoundRate));
}

// The caller owns the returned reference and must release it.
MemorySampleData* MakeData(int voice)
{
    auto* data = new MemorySampleData(SampleFormat_PCM | 2, kSoundRate, kSoundFrames, kSoundFrames * 2);
    for (uint32_t i = 0; i < kSoundFrames; ++i)
    {
        const int16_t s = ToneSample(voice, i);
        std::memcpy(data->GetData() + i * 2, &s, 2);
    }
    return data;
}

// Output advances only as the benchmark loops call mix(). They count frames at kRate and size
// their buffers for two channels, so the settings left at their defaults have to agree with that.
struct Manual
{
    port::audio::Mixer Mixer;
    Manual()
    {
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        Mixer.init(settings);
    }
};

void BM_Renderer32EventSounds(benchmark::State& state)
{
    Manual m;
    SoundRendererFMOD* renderer = SoundRendererFMOD::Create();
    renderer->Initialize(&m.Mixer, true, false);
    std::vector<Ptr<SoundSample>> samples;
    for (int v = 0; v < kVoices; ++v)
    {
        MemorySampleData* data = MakeData(v);
        samples.emplace_back().Adopt(renderer->CreateSampleFromData(data));
        data->Release();
    }
    std::vector<float> out(kChunk * 2);
    for (auto _ : state)
    {
        // Declared inside the iteration, so the channel references are dropped before the next 32
        // sounds start.
        std::vector<Ptr<SoundChannel>> channels;
        for (int v = 0; v < kVoices; ++v)
        {
            channels.emplace_back().Adopt(renderer->PlaySample(samples[size_t(v)].GetPtr(), false));
            channels.back()->SetVolume(0.9f);
            channels.back()->SetPan(v % 2 ? 0.3f : -0.3f);
        }
        for (size_t done = 0; done < kSeconds * kRate; done += kChunk)
        {
            m.Mixer.mix(out.data(), kChunk);
            // Update belongs to the renderer's cost, so it is timed along with each mix.
            benchmark::DoNotOptimize(renderer->Update());
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The samples came from the renderer, so their references go before the renderer's own.
    samples.clear();
    renderer->Release();
}
BENCHMARK(BM_Renderer32EventSounds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MixerAlone32Voices(benchmark::State& state)
{
    Manual m;
    std::vector<port::audio::SoundPtr> sounds;
    for (int v = 0; v < kVoices; ++v)
    {
        MemorySampleData* data = MakeData(v);
        // Raw PCM carries no header, so the format, channel count and rate are passed alongside
        // the bytes.
        const port::audio::RawPcmInfo raw{port::audio::PcmFormat::S16, 1, kSoundRate};
        sounds.push_back(m.Mixer.createSoundFromMemory(data->GetData(), data->GetDataSize(),
                                                       port::audio::SoundMode::Buffer,
                                                       port::audio::Container::RawPcm, &raw));
        data->Release();
    }
    std::vector<float> out(kChunk * 2);
    for (auto _ : state)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            port::audio::Voice voice = m.Mixer.play(sounds[size_t(v)]);
            voice.setVolume(0.9f);
            voice.setPan(v % 2 ? 0.3f : -0.3f);
        }
        for (size_t done = 0; done < kSeconds * kRate; done += kChunk)
            m.Mixer.mix(out.data(), kChunk);
        // The sounds still have about a second left here; voices left playing would add to the
        // next iteration's 32.
        m.Mixer.masterGroup().stop();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MixerAlone32Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_PlainResampleSum(benchmark::State& state)
{
    std::vector<std::vector<float>> buffers(kVoices);
    float left[kVoices], right[kVoices];
    for (int v = 0; v < kVoices; ++v)
    {
        for (uint32_t i = 0; i < kSoundFrames; ++i)
            buffers[size_t(v)].push_back(float(ToneSample(v, i)) / 32768.0f);
        // Maps pan -1..1 to an angle of 0..pi/2, so the squares of cosine and sine always sum to
        // 1. Pan -0.3 gives 0.55 rad, hence gains of about 0.767 left and 0.470 right after the
        // 0.9 volume.
        const float angle = ((v % 2 ? 0.3f : -0.3f) + 1.0f) * 0.78539816f;
        left[v] = std::cos(angle) * 0.9f;
        right[v] = std::sin(angle) * 0.9f;
    }
    std::vector<float> out(kChunk * 2);
    const double step = double(kSoundRate) / kRate;
    for (auto _ : state)
    {
        // One position serves all voices, since they share a rate and start together.
        double pos = 0;
        for (size_t done = 0; done < kSeconds * kRate; done += kChunk)
        {
            // The voices accumulate into out, so it must start each chunk at zero.
            std::fill(out.begin(), out.end(), 0.0f);
            for (int v = 0; v < kVoices; ++v)
            {
                const float* b = buffers[size_t(v)].data();
                double p = pos;
                for (size_t k = 0; k < kChunk; ++k, p += step)
                {
                    // The whole part picks the sample and the fraction blends it with the next:
                    // with a step of 0.459375, k = 3 in the first chunk gives p = 1.378, so b[1]
                    // and b[2] are mixed at 0.378.
                    const auto i = size_t(p);
                    const float frac = float(p - double(i));
                    const float s = b[i] + (b[i + 1] - b[i]) * frac;
                    out[k * 2] += s * left[v];
                    out[k * 2 + 1] += s * right[v];
                }
            }
            // Moves on only after every voice has read the same span, about 470.4 source frames
            // per chunk.
            pos += step * kChunk;
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_Baseline_PlainResampleSum)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
