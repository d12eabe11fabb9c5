// A 10 s 640x360 movie through the video glue (the state's threaded reader and decoder, the player's
// main-thread step, YUV copies into an image's planes) against the easy player fed the same movie from
// memory on one thread with the same copies. "ratio" is the glue's process CPU time over the easy
// player's; goal <= 1.1.
// bench-libs: fx_media_video fx_core fx_load fx_media_sound fx render kernel port_audio
#include "bench/BenchMain.h"
#include "bench/EasyPlaySupport.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoAllocatorVix.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoState.h"
#include "tests/vix/easy/EasyRig.h"
#include "tests/vix/mpeg/VmpvRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int32_t W = 640, H = 360;

using vixbench::cpuSeconds;
using vixbench::Planes;

const vixtest::Bytes& movie()
{
    static const vixtest::Bytes made = []
    {
        vixtest::MoviePlan plan;
        plan.video = vixtest::VideoPlan{vixtest::makeMpeg1Stream("640x360", 250, "3M"), W, H, 25, 1, 1};
        return vixtest::writeMovie(plan).bytes;
    }();
    return made;
}

// Copies the due frame as the renderer's upload does.
class CopyImage final : public VideoImage
{
public:
    explicit CopyImage(VideoPlayerVix* player) : VideoImage(nullptr, 200, W, H, 16, player) {}
    using VideoImage::QueueUpdate;
    bool QueueUpdate() override
    {
        Lock::Locker image(GetImageLock());
        VideoPlayerVix* p = GetPlayer();
        if (!p) return false;
        Lock::Locker upload(p->GetUploadLock());
        if (p->ImageNewFlag().exchange(false)) return true;
        int32_t err;
        VixMvYuvBuffers b = planes.buffers();
        if (!p->GetEasyPlayer()->IsNextFrameOnTime(&err) ||
            !p->GetEasyPlayer()->CopyFrameYUV(&b, p->GetFrameInfo(), &err))
            return false;
        p->FramePresentedFlag().store(true);
        ++Frames;
        return true;
    }
    Planes planes{W, H};
    int32_t Frames = 0;
};

int32_t playGlue(Video::VideoState* state, VideoManualTickSource* ticks, const std::string& path)
{
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, opener.GetPtr(), nullptr));
    if (!player) return 0;
    player->Open(path.c_str());
    Ptr<CopyImage> image;
    image.Adopt(new CopyImage(player.GetPtr()));
    player->ImageNewFlag().store(true);
    for (int guard = 0; guard < 1000000 && player->GetStatus() != VideoPlayer_Stopped &&
                        player->GetStatus() < VideoPlayer_NotFound;
         ++guard)
    {
        player->Decode();
        if (player->GetStatus() == VideoPlayer_Ready) player->Play();
        const int32_t before = image->Frames;
        player->UpdateFrame(image.GetPtr(), nullptr, 0);
        if (image->Frames > before)
            ticks->Advance(40000);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    image->Detach();
    return image->Frames;
}

// The easy player from memory, on the same per-player heap the glue gives it.
int32_t playEasy(Planes& planes)
{
    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(Memory::GetGlobalHeap());
    const int32_t frames = vixbench::playEasy(allocator->GetInterface(), movie(), planes);
    VideoAllocatorVix::Destroy(allocator);
    return frames;
}

void GlueAgainstEasyPlayer(benchmark::State& state)
{
    vixtest::TempFolder folder;
    const std::string path = vixtest::writeTemp(folder, "movie.vxm", movie());
    Planes planes(W, H);
    // One state keeps the library set up for both sides.
    Ptr<VideoManualTickSource> ticks;
    ticks.Adopt(new VideoManualTickSource(1000000));
    Ptr<Video::VideoState> videoState;
    videoState.Adopt(new Video::VideoState(VideoSupportPair{}, 3, true));
    videoState->SetTickSource(ticks.GetPtr());
    double glue = 0, easy = 0;
    int32_t glueFrames = 0, easyFrames = 0;
    for (auto _ : state)
    {
        double t0 = cpuSeconds();
        glueFrames = playGlue(videoState.GetPtr(), ticks.GetPtr(), path);
        glue += cpuSeconds() - t0;
        t0 = cpuSeconds();
        easyFrames = playEasy(planes);
        easy += cpuSeconds() - t0;
    }
    state.counters["glue_frames"] = glueFrames;
    state.counters["easy_frames"] = easyFrames;
    state.counters["glue_cpu_s"] = glue / double(state.iterations());
    state.counters["easy_cpu_s"] = easy / double(state.iterations());
    state.counters["ratio"] = glue / easy;
}
BENCHMARK(GlueAgainstEasyPlayer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
