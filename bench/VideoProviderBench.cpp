// The main-thread cost per frame of one playing NetStream: the provider's step (the player's Decode,
// the reports to a listener, the frame request) against the easy player's own main-thread calls,
// ExecuteDecode and Update, on the same movie. Both decode on another thread (the video state's
// decoder thread; a thread stepping the easy player's decode work) and neither side counts the frame
// copy, which the render thread does for the provider between two steps. Thread CPU time of the main thread per frame
// shown; "ratio" = provider / easy player, goal <= 1.3. "player_us_per_frame" steps the player alone
// the same way (Decode and the frame request), which splits the provider's cost from the player's.
// bench-libs: fx_media_video fx_core_testsupport fx_load_testsupport fx_core fx_load fx_media_sound fx render kernel port_audio GTest::gtest
#include "bench/BenchMain.h"
#include "bench/EasyPlaySupport.h"
#include "bench/ThreadTime.h"
#include "fx/media/video/VideoAllocatorVix.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoProvider.h"
#include "fx/media/video/VideoState.h"
#include "render/TextureManager.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/vix/easy/EasyRig.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <ctime>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int32_t W = 176, H = 144;
// Frames each side shows per run: the 25-frame movie loops, so one-time work (the header, the
// texture, the metadata) weighs on a frame as it does in a longer file.
constexpr int FramesPerRun = 250;

const vixtest::Bytes& movie()
{
    static const vixtest::Bytes made = []
    {
        vixtest::MoviePlan plan;
        plan.video = vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), W, H, 25, 1, 1};
        plan.cues = {{"start", 0, 0, "a=1,b=2"}, {"middle", 400, 1, ""}};
        return vixtest::writeMovie(plan).bytes;
    }();
    return made;
}

// The render side between two steps: the step's update request is kept and the upload runs after
// the step, outside its time.
class CopyTextures final : public Render::TextureManager
{
public:
    CopyTextures()
    {
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t w = i ? (W + 1) / 2 : W, h = i ? (H + 1) / 2 : H;
            Bytes[i].assign(size_t(w) * h, 0);
            Planes[i] = {w, h, w, Bytes[i].size(), Bytes[i].data()};
        }
    }
    void QueueImageUpdate(Lodestone::Render::Image* image) override { Pending.SetPtr(image); }
    // True when a picture was written.
    bool Upload()
    {
        Ptr<Lodestone::Render::Image> image = std::move(Pending);
        if (!image) return false;
        Lodestone::Render::ImageData data;
        data.Initialize(200, 1, Planes, 3, false);
        if (!static_cast<VideoImage*>(image.GetPtr())->Update(data)) return false;
        ++Uploads;
        return true;
    }
    int Uploads = 0;

private:
    std::vector<uint8_t> Bytes[3];
    Lodestone::Render::ImagePlane Planes[3];
    Ptr<Lodestone::Render::Image> Pending;
};

class CountingListener final : public VideoProviderListener
{
public:
    void OnStatus(const String&, const String&) override { ++Calls; }
    void OnMetaData(const VideoInfo&) override { ++Calls; }
    void OnCuePoint(const VideoCuePoint&) override { ++Calls; }
    void OnSubtitle(const String&) override { ++Calls; }
    int Calls = 0;
};

struct Run
{
    double Seconds = 0;
    int Frames = 0;
    int Steps = 0;
};

Run playProvider(FakeCore::PlayedMovie& played, VideoManualTickSource* ticks, CopyTextures* textures,
                 const std::string& path)
{
    Ptr<CountingListener> listener;
    listener.Adopt(new CountingListener());
    Ptr<VideoProviderNetStream> provider;
    provider.Adopt(new VideoProviderNetStream(listener.GetPtr()));
    provider->SetLoop(true);
    provider->Play(path.c_str(), played.Movie);
    Run run;
    const int before = textures->Uploads;
    for (int guard = 0; guard < 1000000 && provider->IsActive() && textures->Uploads - before <= FramesPerRun;
         ++guard)
    {
        const double t0 = LsBench::ThreadSeconds();
        provider->Advance();
        run.Seconds += LsBench::ThreadSeconds() - t0;
        ++run.Steps;
        if (textures->Upload()) ticks->Advance(40000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.Frames = textures->Uploads - before - 1; // the first upload is video black
    provider->Close();
    provider->SetListener(nullptr);
    return run;
}

// The player alone, stepped as the provider steps it (Decode, then the frame request), without the
// provider's reports: what of the provider's cost is the player's.
Run playPlayer(Video::VideoState* state, VideoManualTickSource* ticks, CopyTextures* textures,
               const std::string& path)
{
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, opener.GetPtr(), nullptr));
    Run run;
    if (!player) return run;
    player->SetLoopFlag(true);
    player->Open(path.c_str());
    Ptr<VideoImage> image;
    const int before = textures->Uploads;
    for (int guard = 0; guard < 1000000 && player->GetStatus() >= VideoPlayer_Opening &&
                        player->GetStatus() <= VideoPlayer_Stopping && textures->Uploads - before <= FramesPerRun;
         ++guard)
    {
        const double t0 = LsBench::ThreadSeconds();
        player->Decode();
        if (player->GetStatus() == VideoPlayer_Ready)
        {
            if (!image) image.Adopt(player->CreateTexture(textures));
            player->Play();
        }
        player->UpdateFrame(image.GetPtr(), nullptr, 0);
        run.Seconds += LsBench::ThreadSeconds() - t0;
        ++run.Steps;
        if (textures->Upload()) ticks->Advance(40000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.Frames = textures->Uploads - before - 1;
    if (image) image->Detach();
    return run;
}

// The easy player from memory on a host timer, its decode work on a thread of its own.
Run playEasy(vixbench::Planes& planes)
{
    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(Memory::GetGlobalHeap());
    vixtest::ManualTimer timer;
    int32_t err = 0;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(allocator->GetInterface(), nullptr, &timer, nullptr, &err);
    Run run;
    if (!p)
    {
        VideoAllocatorVix::Destroy(allocator);
        return run;
    }
    p->SetFramePoolWorkCallback(vixtest::poolAlloc, vixtest::poolFree, nullptr);
    p->SetMasterTimer(1, &err);
    p->SetData(movie().data(), int64_t(movie().size()), &err);
    p->Loop(1, &err);
    p->Start(&err);
    std::atomic<bool> running{true};
    std::thread decoder(
        [&]
        {
            int32_t e = 0;
            while (running.load())
            {
                p->ExecuteDecodeThread(&e);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int guard = 0; guard < 1000000 && p->GetStatus(&err) != VixMvEasyPlayer::PlayEnd && run.Frames < FramesPerRun;
         ++guard)
    {
        const double t0 = LsBench::ThreadSeconds();
        p->ExecuteDecode(&err);
        p->Update(&err);
        run.Seconds += LsBench::ThreadSeconds() - t0;
        ++run.Steps;
        VixMvYuvBuffers b = planes.buffers();
        if (p->IsNextFrameOnTime(&err) && p->CopyFrameYUV(&b, nullptr, &err))
        {
            ++run.Frames;
            timer.ms += 40;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running.store(false);
    decoder.join();
    p->Destroy(&err);
    VideoAllocatorVix::Destroy(allocator);
    return run;
}

void ProviderStepAgainstEasyPlayer(benchmark::State& state)
{
    vixtest::TempFolder folder;
    const std::string path = vixtest::writeTemp(folder, "movie.vxm", movie());
    FakeCore::PlayedMovie played;
    if (!played.Start(FakeCore::MovingSprites(0, 0))) return state.SkipWithError("the movie did not start");
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    played.Movie->SetState(State_FileOpener, opener.GetPtr());
    Ptr<VideoManualTickSource> ticks;
    ticks.Adopt(new VideoManualTickSource(1000000));
    Ptr<CopyTextures> textures;
    textures.Adopt(new CopyTextures());
    // One state keeps the library set up for both sides.
    Ptr<Video::VideoState> videoState;
    videoState.Adopt(new Video::VideoState(VideoSupportPair{}, 3, true));
    videoState->SetTickSource(ticks.GetPtr());
    videoState->SetTextureManager(textures.GetPtr());
    played.Movie->SetState(State_Video, videoState.GetPtr());
    vixbench::Planes planes(W, H);
    Run provider, player, easy;
    for (auto _ : state)
    {
        const Run a = playProvider(played, ticks.GetPtr(), textures.GetPtr(), path);
        const Run c = playPlayer(videoState.GetPtr(), ticks.GetPtr(), textures.GetPtr(), path);
        player.Seconds += c.Seconds;
        player.Frames += c.Frames;
        const Run b = playEasy(planes);
        provider.Seconds += a.Seconds;
        provider.Frames += a.Frames;
        provider.Steps += a.Steps;
        easy.Steps += b.Steps;
        easy.Seconds += b.Seconds;
        easy.Frames += b.Frames;
    }
    played.Movie->SetState(State_Video, nullptr);
    if (provider.Frames <= 0 || easy.Frames <= 0) return state.SkipWithError("no frames shown");
    const double providerPerFrame = provider.Seconds / provider.Frames;
    const double easyPerFrame = easy.Seconds / easy.Frames;
    state.counters["provider_frames"] = double(provider.Frames) / double(state.iterations());
    state.counters["easy_frames"] = double(easy.Frames) / double(state.iterations());
    state.counters["provider_us_per_frame"] = providerPerFrame * 1e6;
    state.counters["easy_us_per_frame"] = easyPerFrame * 1e6;
    if (player.Frames > 0) state.counters["player_us_per_frame"] = player.Seconds / player.Frames * 1e6;
    state.counters["provider_steps"] = double(provider.Steps) / double(state.iterations());
    state.counters["easy_steps"] = double(easy.Steps) / double(state.iterations());
    state.counters["ratio"] = providerPerFrame / easyPerFrame;
}
BENCHMARK(ProviderStepAgainstEasyPlayer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
