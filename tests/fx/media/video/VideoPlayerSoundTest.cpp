// Players on writer-made movies through the video state's threaded reader and decoder, the clock on a
// manual tick source and the sound renderer on the manual-clock mixer: the PCM the renderer pulls from
// the APX and HQA tracks, every handle of the library in use at once, and movies without frames.
// test-options: tsan
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoState.h"
#include "render/TextureManager.h"
#include "tests/fx/media/sound/SoundFixture.h"
#include "tests/fx/media/video/RecordingImage.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int FrameWidth = 176, FrameHeight = 144;

// Keeps a copy of every byte the renderer pulls from a source.
class RecordingSource final : public Sound::PCMSource
{
public:
    RecordingSource(Sound::PCMSource* inner, uint32_t channels) : Inner(inner), Channels(channels) {}
    uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes) override
    {
        const uint32_t n = Inner->GetPCMData(buffer, bytes);
        const auto* samples = reinterpret_cast<const float*>(buffer);
        Pulled.insert(Pulled.end(), samples, samples + n / 4);
        ++Pulls;
        return n;
    }
    // Channel c of the interleaved samples pulled.
    std::vector<float> ChannelOf(uint32_t c) const
    {
        std::vector<float> out;
        for (size_t i = c; i < Pulled.size(); i += Channels)
            out.push_back(Pulled[i]);
        return out;
    }

    Ptr<Sound::PCMSource> Inner;
    uint32_t Channels;
    std::vector<float> Pulled;
    int Pulls = 0;
};

// The mixer's renderer, with every PCM source it is given recorded in order.
class RecordingRenderer final : public Sound::SoundRendererFMOD
{
public:
    Sound::SoundSample* CreateSampleFromPCMSource(Sound::PCMSource* source, uint32_t channels, uint32_t rate,
                                                  bool isFloat) override
    {
        EXPECT_TRUE(isFloat);
        Ptr<RecordingSource> recorder;
        recorder.Adopt(new RecordingSource(source, channels));
        Sources.push_back(recorder);
        return SoundRendererFMOD::CreateSampleFromPCMSource(recorder.GetPtr(), channels, rate, isFloat);
    }
    std::vector<Ptr<RecordingSource>> Sources;
};

class VideoPlayerSoundTest : public SoundTest::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        Renderer->Release();
        Recorder = new RecordingRenderer();
        Renderer = Recorder;
        ASSERT_TRUE(Renderer->Initialize(&Mixer, true, false));
        Renderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / 48000; });
        Opener.Adopt(new FileOpener());
        Ticks.Adopt(new VideoManualTickSource(1000000));
        State.Adopt(new Video::VideoState(VideoSupportPair{}, 3, true));
        State->SetTickSource(Ticks.GetPtr());
        State->SetSoundRenderer(Renderer);
    }
    void TearDown() override
    {
        Images.clear();
        Players.clear();
        State.Clear();
        Ticks.Clear();
        Opener.Clear();
        RendererFixture::TearDown();
    }

    // A player opening the movie; null when the state made none.
    VideoPlayerVix* open(const vixtest::Bytes& bytes)
    {
        VideoPlayerVix* p = State->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr);
        if (!p) return nullptr;
        Players.emplace_back().Adopt(p);
        const std::string path =
            vixtest::writeTemp(Folder, "movie" + std::to_string(Players.size()) + ".vxm", bytes);
        p->Open(path.c_str());
        return p;
    }

    RecordingImage* imageFor(VideoPlayerVix* p)
    {
        Ptr<Render::TextureManager> manager;
        manager.Adopt(new Render::TextureManager());
        Ptr<VideoImage> made;
        made.Adopt(p->CreateTexture(manager.GetPtr()));
        EXPECT_TRUE(made);
        Images.emplace_back().Adopt(new RecordingImage(p, FrameWidth, FrameHeight));
        return static_cast<RecordingImage*>(Images.back().GetPtr());
    }

    // Steps every player (and its image, where it has one) with 10 ms of clock and of mixing per round,
    // until done() or a time limit.
    template <typename Done>
    void run(const std::vector<VideoPlayerVix*>& players, const std::vector<RecordingImage*>& images,
             Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            for (size_t i = 0; i < players.size(); ++i)
            {
                players[i]->Decode();
                if (i < images.size()) players[i]->UpdateFrame(images[i], nullptr, 0);
            }
            Renderer->Update();
            Advance(480);
            Ticks->Advance(10000);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    RecordingRenderer* Recorder = nullptr;
    vixtest::TempFolder Folder;
    Ptr<FileOpener> Opener;
    Ptr<VideoManualTickSource> Ticks;
    Ptr<Video::VideoState> State;
    std::vector<Ptr<VideoPlayerVix>> Players;
    std::vector<Ptr<VideoImage>> Images;
};

TEST_F(VideoPlayerSoundTest, TheRendererPullsEachTracksPCMInOrderWithoutGaps)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, true, false, 12000});
    VideoPlayerVix* p = open(m.movie.bytes);
    ASSERT_NE(p, nullptr);
    run({p}, {}, [&] { return p->GetStatus() != VideoPlayer_Opening; });
    ASSERT_EQ(p->GetStatus(), VideoPlayer_Ready);
    VideoInfo info;
    p->GetVideoInfo(&info);
    ASSERT_EQ(info.AudioTracks.GetSize(), 2u);
    EXPECT_EQ(info.Audio, 48000);
    p->SetSubAudioTrack(1); // HQA on the sub output beside APX on the main one
    RecordingImage* image = imageFor(p);
    p->Play();
    run({p}, {image}, [&] { return p->GetStatus() == VideoPlayer_Stopped; });
    ASSERT_EQ(p->GetStatus(), VideoPlayer_Stopped);
    EXPECT_FALSE(image->Frames.empty());

    // The main output starts first: APX, then HQA.
    ASSERT_EQ(Recorder->Sources.size(), 2u);
    struct Case
    {
        const char* What;
        const std::vector<std::vector<double>>* Reference;
    };
    const Case cases[] = {{"APX on the main output", &m.apxFloats}, {"HQA on the sub output", &m.hqaRef}};
    for (size_t s = 0; s < 2; ++s)
    {
        SCOPED_TRACE(cases[s].What);
        const RecordingSource& source = *Recorder->Sources[s];
        ASSERT_EQ(source.Channels, 2u);
        EXPECT_GT(source.Pulls, 1);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const std::vector<double>& want = (*cases[s].Reference)[c];
            const std::vector<float> got = source.ChannelOf(c);
            ASSERT_EQ(got.size(), want.size()) << "channel " << c;
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-5) << "channel " << c << " sample " << i;
        }
    }
}

TEST_F(VideoPlayerSoundTest, ANinthPlayerFailsCleanlyAndTheEightPlayOn)
{
    const vixtest::Bytes movie = vixtest::makeMovie({true, false, false, false, false, 0}).movie.bytes;
    std::vector<VideoPlayerVix*> eight;
    for (int i = 0; i < 8; ++i)
    {
        eight.push_back(open(movie));
        ASSERT_NE(eight.back(), nullptr) << i;
    }
    run(eight, {},
        [&]
        {
            for (VideoPlayerVix* p : eight)
                if (p->GetStatus() == VideoPlayer_Opening) return false;
            return true;
        });
    for (VideoPlayerVix* p : eight)
        ASSERT_EQ(p->GetStatus(), VideoPlayer_Ready);

    // No handle is left: either no player, or one that ends in the error state once it starts, while
    // the eight play every frame to the end.
    VideoPlayerVix* ninth = open(movie);
    std::vector<VideoPlayerVix*> all = eight;
    std::vector<RecordingImage*> images;
    for (VideoPlayerVix* p : eight)
        images.push_back(imageFor(p));
    if (ninth)
    {
        run({ninth}, {}, [&] { return ninth->GetStatus() != VideoPlayer_Opening; });
        if (ninth->GetStatus() == VideoPlayer_Ready)
        {
            all.push_back(ninth);
            images.push_back(imageFor(ninth));
        }
    }
    for (VideoPlayerVix* p : all)
        p->Play();
    run(all, images,
        [&]
        {
            for (VideoPlayerVix* p : all)
                if (p->GetStatus() < VideoPlayer_Stopped) return false;
            return true;
        });
    if (ninth)
    {
        EXPECT_EQ(ninth->GetStatus(), VideoPlayer_Error);
        if (all.size() > eight.size())
        {
            EXPECT_TRUE(images.back()->Frames.empty());
        }
    }
    for (size_t i = 0; i < eight.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(eight[i]->GetStatus(), VideoPlayer_Stopped);
        ASSERT_FALSE(images[i]->Frames.empty());
        EXPECT_EQ(images[i]->Frames.back(), 24);
        for (size_t f = 1; f < images[i]->Frames.size(); ++f)
            EXPECT_LT(images[i]->Frames[f - 1], images[i]->Frames[f]);
    }
}

// The writer counts the pictures it writes; the header's count is set to 0 in place: the video header's
// constants are (flags, name, value) triples of 9 bytes, width to total_frames one after the other.
vixtest::Bytes withoutFrameCount(vixtest::Bytes movie)
{
    const uint32_t values[] = {FrameWidth, FrameHeight, 25, 1, 25};
    for (size_t at = 0; at + 5 * 9 <= movie.size(); ++at)
    {
        bool found = true;
        for (size_t k = 0; k < 5 && found; ++k)
            for (size_t b = 0; b < 4 && found; ++b)
                found = movie[at + k * 9 + b] == uint8_t(values[k] >> (24 - 8 * b));
        if (!found) continue;
        movie[at + 4 * 9 + 3] = 0;
        return movie;
    }
    ADD_FAILURE() << "no video header";
    return movie;
}

TEST_F(VideoPlayerSoundTest, AMovieWithoutFramesStaysAtFrameZero)
{
    VideoPlayerVix* p =
        open(withoutFrameCount(vixtest::makeMovie({true, false, false, false, false, 0}).movie.bytes));
    ASSERT_NE(p, nullptr);
    run({p}, {}, [&] { return p->GetStatus() != VideoPlayer_Opening; });
    ASSERT_EQ(p->GetStatus(), VideoPlayer_Ready);
    VideoInfo info;
    p->GetVideoInfo(&info);
    EXPECT_EQ(info.TotalFrames, 0);
    EXPECT_EQ(p->GetPosition(), 0u);
    // Every seek lands on 0 (wrapping by the count would divide by 0); play still comes to an end.
    p->Seek(7);
    EXPECT_EQ(p->GetPosition(), 0u);
    RecordingImage* image = imageFor(p);
    p->Play();
    run({p}, {image}, [&] { return p->GetStatus() >= VideoPlayer_Stopped; });
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Stopped);
    EXPECT_EQ(p->GetPosition(), 0u);
    p->Seek(3);
    EXPECT_EQ(p->GetPosition(), 0u);
    run({p}, {image}, [&] { return p->GetStatus() >= VideoPlayer_Stopped; });
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Stopped);
    EXPECT_EQ(p->GetPosition(), 0u);
}

} // namespace
