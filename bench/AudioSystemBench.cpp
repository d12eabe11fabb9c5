// bench-libs: services
// The audio system's frame cost with 32 playing events (looping 1 s timelines with a marker and beats at
// 240 bpm), one game frame of 1/60 s each iteration:
// - baseline: mixing the frame only;
// - layer: mixing plus the event system's own update (callbacks to no one);
// - system: mixing plus the audio system's update, each event with its three listeners posting to the
//   game-thread queue, and the queue's run, as the game's frame does.
// The update's cost is the difference to the baseline; report the ratios of the three.
#include "services/FMODAudioSystem.h"
#include "services/GameThreadProcessManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kInstances = 32;
constexpr size_t kFrameSamples = 800; // 1/60 s at 48 kHz

struct Folder
{
    std::filesystem::path path;
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ls-audio-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
        std::ofstream(path / "bench.bank") << R"({"audioBank": 1, "events": [
            {"path": "event:/Bench/Loop", "length": 1000, "loop": true,
             "markers": [{"name": "half", "position": 500}], "tempo": {"bpm": 240}}]})";
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

enum class Mode
{
    MixOnly,
    Layer,
    System,
};

void run(benchmark::State& state, Mode mode)
{
    Folder folder;
    FMODAudioSystem system(port::audio::OutputKind::Manual);
    if (system.init() != kAudioOk)
    {
        state.SkipWithError("audio system did not start");
        return;
    }
    std::unique_ptr<IAudioBank> bank(system.createBank((folder.path / "bench").string()));
    bank->load(nullptr);

    int delivered = 0;
    std::vector<std::unique_ptr<IAudioEvent>> events;
    std::vector<std::unique_ptr<IAudioEvent::PlaybackDoneLambdaDelegate>> done;
    std::vector<std::unique_ptr<IAudioEvent::TimelineMarkerLambdaDelegate>> markers;
    std::vector<std::unique_ptr<IAudioEvent::BeatLambdaDelegate>> beats;
    GameThreadProcessManager* queue = GameThreadProcessManager::getInstance();
    for (int i = 0; i < kInstances; ++i)
    {
        events.emplace_back(system.createEvent("Bench/Loop"));
        IAudioEvent& e = *events.back();
        if (mode == Mode::System)
        {
            done.push_back(std::make_unique<IAudioEvent::PlaybackDoneLambdaDelegate>(
                [&, queue](bool) { queue->post(&delivered, [&] { ++delivered; }); }));
            markers.push_back(std::make_unique<IAudioEvent::TimelineMarkerLambdaDelegate>(
                [&, queue](std::string, IAudioEvent::TimelineMarkerData* m)
                { queue->post(&delivered, [&, name = m->name] { delivered += int(name.size() > 0); }); }));
            beats.push_back(std::make_unique<IAudioEvent::BeatLambdaDelegate>(
                [&, queue](std::string, IAudioEvent::BeatData* b)
                { queue->post(&delivered, [&, beat = *b] { delivered += beat.beat > 0; }); }));
            e.subscribePlaybackDone(done.back().get());
            e.subscribeTimelineMarker(markers.back().get());
            e.subscribeBeat(beats.back().get());
        }
        e.load(nullptr);
        e.play();
    }
    port::audio::EventSystem& layer = *system.getNative();
    std::vector<float> out;
    out.reserve(kFrameSamples * 2);
    for (auto _ : state)
    {
        out.clear();
        layer.mixer().advance(kFrameSamples, &out);
        if (mode == Mode::Layer) layer.update();
        if (mode == Mode::System)
        {
            queue->process();
            system.update(1.0f / 60.0f);
        }
        benchmark::DoNotOptimize(out.data());
    }
    queue->removeAll(&delivered);
    state.counters["delivered"] = delivered;
    for (auto& e : events)
        e->unload(nullptr);
}

void BM_Frame_MixOnly(benchmark::State& state)
{
    run(state, Mode::MixOnly);
}
void BM_Frame_MixAndLayerUpdate(benchmark::State& state)
{
    run(state, Mode::Layer);
}
void BM_Frame_MixAndSystemUpdate(benchmark::State& state)
{
    run(state, Mode::System);
}

BENCHMARK(BM_Frame_MixOnly);
BENCHMARK(BM_Frame_MixAndLayerUpdate);
BENCHMARK(BM_Frame_MixAndSystemUpdate);

} // namespace

BENCHMARK_MAIN();
