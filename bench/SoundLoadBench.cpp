// bench-libs: fx_media_sound services port_audio PkgConfig::LS_SNDFILE
// A script sound's file load as the movie thread sees it, against the loader thread's work in the same
// run: a 10 MB MP3 (made at start-up with the sound-file library's encoder) decoded whole by the
// renderer on the loader thread (baseline), and the movie thread's part of the same load and play:
// queueing the request and the play, then the hand-back that completes the load and starts the
// channel (goal: at most 1% of the baseline). The wait for the loader thread is not timed.
#include "BenchMain.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "services/FX_AsyncSoundLoader.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Lodestone;

namespace
{

// An MP3 of at least 10 MB, made once; empty when the library has no encoder.
const std::string& Mp3Path()
{
    static std::string path = []
    {
        std::string dir = (std::filesystem::temp_directory_path() / "soundloadbench-XXXXXX").string();
        if (!mkdtemp(dir.data())) return std::string();
        const std::string file = dir + "/long.mp3";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        if (!f) return std::string();
        std::vector<float> block(44100 * 2);
        for (int second = 0; second < 3600 && std::filesystem::file_size(file) < 10u * 1024 * 1024; ++second)
        {
            for (int i = 0; i < 44100; ++i)
            {
                const double t = second + i / 44100.0;
                block[size_t(i) * 2] = 0.3f * float(std::sin(2 * M_PI * 220 * t));
                block[size_t(i) * 2 + 1] = 0.3f * float(std::sin(2 * M_PI * (330 + second % 200) * t));
            }
            sf_writef_float(f, block.data(), 44100);
        }
        sf_close(f);
        return file;
    }();
    return path;
}

struct Audio
{
    port::audio::Mixer Mixer;
    Sound::SoundRendererFMOD* Renderer = nullptr;
    Audio()
    {
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = 48000;
        settings.outputChannels = 2;
        if (!Mixer.init(settings)) return;
        Renderer = Sound::SoundRendererFMOD::Create();
        if (!Renderer->Initialize(&Mixer, true, false))
        {
            Renderer->Release();
            Renderer = nullptr;
        }
    }
    ~Audio()
    {
        if (Renderer)
        {
            Renderer->Finalize();
            Renderer->Release();
        }
        Mixer.shutdown();
    }
};

// The record a script sound hands the loader: the sample replaced on the loader thread, the channel
// started at the hand-back.
class LoadRecord final : public ISoundLoadRequest
{
public:
    explicit LoadRecord(Sound::SoundRenderer* renderer) : pRenderer(renderer) {}
    void load(const String& path, int streaming) override
    {
        pSample.Adopt(pRenderer->CreateSampleFromFile(path.ToCStr(), streaming != 0));
    }
    void complete() override { Completed = pSample.GetPtr() != nullptr; }
    void play(int, int) override
    {
        if (pSample) pChannel.Adopt(pRenderer->PlaySample(pSample.GetPtr(), false));
    }

    Sound::SoundRenderer* pRenderer;
    Ptr<Sound::SoundSample> pSample;
    Ptr<Sound::SoundChannel> pChannel;
    bool Completed = false;
};

void BM_LoaderThreadDecode(benchmark::State& state)
{
    Audio audio;
    if (!audio.Renderer || Mp3Path().empty())
    {
        state.SkipWithError("no mixer or no MP3 encoder");
        return;
    }
    for (auto _ : state)
    {
        Ptr<Sound::SoundSample> sample;
        sample.Adopt(audio.Renderer->CreateSampleFromFile(Mp3Path().c_str(), false));
        if (!sample) state.SkipWithError("the MP3 did not decode");
        benchmark::DoNotOptimize(sample.GetPtr());
    }
}
BENCHMARK(BM_LoaderThreadDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MovieThreadLoadAndPlay(benchmark::State& state)
{
    Audio audio;
    if (!audio.Renderer || Mp3Path().empty())
    {
        state.SkipWithError("no mixer or no MP3 encoder");
        return;
    }
    FX_AsyncSoundLoader* loader = FX_AsyncSoundLoader::getInstance();
    loader->init(2);
    const String path(Mp3Path().c_str());
    for (auto _ : state)
    {
        LoadRecord record(audio.Renderer);
        auto start = std::chrono::steady_clock::now();
        loader->queueRequest(&record, path, 0);
        loader->queueEvent(&record, 0, 1);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        while (!loader->isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        start = std::chrono::steady_clock::now();
        loader->update();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!record.Completed || !record.pChannel) state.SkipWithError("the load or the play failed");
        state.SetIterationTime(seconds);
        record.pChannel.Clear();
        record.pSample.Clear();
    }
    loader->shutdown();
}
BENCHMARK(BM_MovieThreadLoadAndPlay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    const int result = LsBench::RunWithKernel(argc, argv);
    if (!Mp3Path().empty()) std::filesystem::remove_all(std::filesystem::path(Mp3Path()).parent_path());
    return result;
}
