// Uploading a 1280x720 video frame through its texture's update (the frame copied into the texture's
// Y, U and V planes, then the texture refreshed) against the same manager updating a 1280x720
// format-200 raw image. Both run on the headless stage's manager; decoding happens outside the timed
// part. "ratio" is the video upload's time over the raw image's; goal <= 1.2.
// bench-libs: fx_media_video fx_core fx_load fx_media_sound fx render kernel port_audio
#include "bench/BenchMain.h"
#include "bench/EasyPlaySupport.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoState.h"
#include "render/image/RawImage.h"
#include "tools/stage/CpuStage.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int32_t W = 1280, H = 720;

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void VideoFrameAgainstRawImage(benchmark::State& state)
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{vixtest::makeMpeg1Stream("1280x720", 30, "8M"), W, H, 25, 1, 1};
    if (plan.video->elementary.empty())
    {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    vixtest::TempFolder folder;
    const std::string path = vixtest::writeTemp(folder, "movie.vxm", vixtest::writeMovie(plan).bytes);

    Ptr<VideoManualTickSource> ticks;
    ticks.Adopt(new VideoManualTickSource(1000000));
    Ptr<Video::VideoState> videoState;
    videoState.Adopt(
        new Video::VideoState(VideoSupportPair{}, 3, true, Video::VideoState::Decoding::Synchronous));
    videoState->SetTickSource(ticks.GetPtr());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<LsTools::CpuTextureManager> manager;
    manager.Adopt(new LsTools::CpuTextureManager());
    Ptr<VideoPlayerVix> player;
    player.Adopt(videoState->CreateVideoPlayer(nullptr, nullptr, opener.GetPtr(), nullptr));
    player->SetLoopFlag(true);
    player->Open(path.c_str());
    for (int i = 0; i < 100000 && player->GetStatus() == VideoPlayer_Opening; ++i)
        player->Decode();
    Ptr<VideoImage> image;
    image.Adopt(player->CreateTexture(manager.GetPtr()));
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(Render::Image_Y8_U2_V2, 1, {W, H}, Render::ImageUse_Update, nullptr,
                                       manager.GetPtr()));
    if (!image || !raw)
    {
        state.SkipWithError("no image");
        return;
    }
    // Textures made and the video black shown before anything is timed.
    player->UpdateFrame(image.GetPtr(), nullptr, 0);
    raw->QueueUpdate();
    manager->ProcessQueues();
    player->Play();

    VixMvEasyPlayer* easy = player->GetEasyPlayer();
    double video = 0, rawTime = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        int32_t err = 0;
        for (int i = 0; i < 100000 && !easy->IsNextFrameOnTime(&err); ++i)
            player->Decode();
        double t0 = seconds();
        player->UpdateFrame(image.GetPtr(), nullptr, 0);
        manager->ProcessQueues();
        video += seconds() - t0;
        frames += player->IsFramePresented() ? 1 : 0;
        t0 = seconds();
        raw->QueueUpdate();
        manager->ProcessQueues();
        rawTime += seconds() - t0;
        ticks->Advance(40000);
    }
    image->Detach();
    state.counters["frames"] = double(frames);
    state.counters["video_us"] = video / double(state.iterations()) * 1e6;
    state.counters["raw_us"] = rawTime / double(state.iterations()) * 1e6;
    state.counters["ratio"] = video / rawTime;
}
BENCHMARK(VideoFrameAgainstRawImage)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
