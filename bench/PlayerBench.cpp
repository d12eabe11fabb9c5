// bench-libs: app fx_core_testsupport fx_load_testsupport fx_core
// The player's frame step and its pacing.
// - AdvanceWithNothingToDo: one Advance without movies; AdvanceTrivialMovie: one Advance of a loaded
//   one-shape movie with no frame due. Baseline: one service update (ratio = Advance / baseline).
// - FramePacing: the real loop with a real window of the dummy video driver and a trivial 60 fps
//   movie, 300 frames after 10 of warm-up; the start-to-start jitter (standard deviation of the intervals)
//   against a bare sleep-until loop at the same period in the same run (ratio = player jitter / bare jitter).
#include "app/PlayerAppBase.h"
#include "app/ProcessEntry.h"
#include "kernel/System.h"
#include "services/Logger.h"
#include "services/UpdatableManager.h"
#include "tests/app/RealMovies.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

uint64_t nowMicros()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

class BenchPlayer : public PlayerAppBase
{
public:
    void UseRealMovies()
    {
        Lodestone::Ptr<RealMovies::MovieSupport> support;
        support.Adopt(new RealMovies::MovieSupport);
        loader.SetState(Lodestone::Fx::State_AS3Support, support.GetPtr());
    }
    bool LoadMain(const Lodestone::String& path)
    {
        return LoadMovie(path, mainMovieDef, mainMovie, mainMovieInfo);
    }
    void OnFrameUpdate(bool needRepaint) override
    {
        Starts.push_back(nowMicros());
        PlayerAppBase::OnFrameUpdate(needRepaint);
        if (Starts.size() == FrameLimit) Quit();
    }
    std::vector<uint64_t> Starts; // microseconds
    size_t FrameLimit = 0;
};

// A temporary working folder holding the trivial movie under the given name.
struct MovieFolder
{
    explicit MovieFolder(const char* name)
    {
        char tmpl[] = "/tmp/player-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        Dir = tmpl;
        Previous = fs::current_path();
        fs::current_path(Dir);
        const std::vector<uint8_t> bytes = RealMovies::smallMovie(1);
        std::ofstream(Dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~MovieFolder()
    {
        if (Dir.empty()) return;
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }
    fs::path Dir, Previous;
};

double jitter(const std::vector<uint64_t>& starts, double* mean)
{
    std::vector<double> d;
    for (size_t i = 1; i < starts.size(); ++i)
        d.push_back(double(starts[i] - starts[i - 1]));
    double m = 0;
    for (double x : d)
        m += x;
    m /= double(d.size());
    double v = 0;
    for (double x : d)
        v += (x - m) * (x - m);
    *mean = m;
    return std::sqrt(v / double(d.size()));
}

void BM_ServiceUpdateBaseline(benchmark::State& state)
{
    for (auto _ : state)
        UpdatableManager::getInstance()->update(0.016f);
}
BENCHMARK(BM_ServiceUpdateBaseline);

void BM_AdvanceWithNothingToDo(benchmark::State& state)
{
    auto* player = new BenchPlayer();
    for (auto _ : state)
        benchmark::DoNotOptimize(player->Advance(0.016f));
    delete player;
}
BENCHMARK(BM_AdvanceWithNothingToDo);

void BM_AdvanceTrivialMovie(benchmark::State& state)
{
    MovieFolder folder("Trivial.swf");
    auto* player = new BenchPlayer();
    player->UseRealMovies();
    if (!player->LoadMain(PlayerAppBase::MakeCurrentDirectoryPath() + "Trivial.swf"))
        state.SkipWithError("the movie did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(player->Advance(0.0f));
    delete player;
}
BENCHMARK(BM_AdvanceTrivialMovie);

void BM_FramePacing(benchmark::State& state)
{
    // 300 intervals after the start-up's first frames, which wait for the device's first draws.
    constexpr size_t Frames = 301, WarmUp = 10;
    constexpr auto Period = std::chrono::microseconds(16667);
    for (auto _ : state)
    {
        // The bare loop: sleep until each start, the way the run loop waits.
        std::vector<uint64_t> bare;
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; i < Frames; ++i)
        {
            std::this_thread::sleep_until(next);
            bare.push_back(nowMicros());
            next = std::chrono::steady_clock::now() + Period;
        }

        MovieFolder folder("MainEntry.swf");
        BenchPlayer player;
        player.UseRealMovies();
        player.FrameLimit = WarmUp + Frames;
        const char* argv[] = {"bantrel", "-ndp"};
        if (player.Run(2, argv) != 0 || player.Starts.size() != WarmUp + Frames)
        {
            state.SkipWithError("the player did not run its frames");
            break;
        }
        double bareMean = 0, playerMean = 0;
        const double bareJitter = jitter(bare, &bareMean);
        const std::vector<uint64_t> starts(player.Starts.begin() + WarmUp, player.Starts.end());
        const double playerJitter = jitter(starts, &playerMean);
        state.counters["bare_jitter_us"] = bareJitter;
        state.counters["player_jitter_us"] = playerJitter;
        state.counters["player_mean_us"] = playerMean;
        state.counters["bare_mean_us"] = bareMean;
        std::vector<uint64_t> intervals;
        for (size_t i = 1; i < Frames; ++i)
            intervals.push_back(starts[i] - starts[i - 1]);
        std::sort(intervals.begin(), intervals.end());
        state.counters["player_p50_us"] = double(intervals[intervals.size() / 2]);
        state.counters["player_max_us"] = double(intervals.back());
        state.counters["jitter_ratio"] = bareJitter > 0 ? playerJitter / bareJitter : 0;
    }
}
BENCHMARK(BM_FramePacing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The pacing run opens a window: the dummy video driver, no audio device, saves in a temp folder.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char home[] = "/tmp/player-bench-home-XXXXXX";
    if (mkdtemp(home)) setenv("XDG_DATA_HOME", home, 1);
    if (!Lodestone::System::Init(&processSysAllocator())) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Lodestone::System::Destroy();
    fs::remove_all(home);
    return 0;
}
