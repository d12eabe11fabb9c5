// The video's sound outputs: PCM requests split and interleaved for the renderer, the stand-in
// channel's remembered volume and pan, the output's state machine, and the renderer pulling through
// the output on the manual mixer.
// test-options: tsan
#include "fx/media/video/VideoSound.h"
#include "tests/fx/media/sound/SoundFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace SoundTest;
using namespace Lodestone::Fx::Video;

// The easy player's side of a PCM request: frame n of channel c is n * 10 + c, counting across calls.
struct FakeFeed
{
    std::vector<int32_t> Asked;
    std::vector<float*> FirstBuffers;
    int64_t Next = 0;
    int64_t Limit = INT64_MAX; // frames it has in total

    static int32_t Callback(VixMvEasyPlayer* player, int32_t channels, float** buffers, int32_t frames)
    {
        auto* feed = reinterpret_cast<FakeFeed*>(player);
        feed->Asked.push_back(frames);
        feed->FirstBuffers.push_back(buffers[0]);
        int32_t n = int32_t(std::min<int64_t>(frames, feed->Limit - feed->Next));
        for (int32_t i = 0; i < n; i++)
            for (int32_t c = 0; c < channels; c++)
                buffers[c][i] = float((feed->Next + i) * 10 + c);
        feed->Next += n;
        return n;
    }
    VixMvEasyPlayer* AsPlayer() { return reinterpret_cast<VixMvEasyPlayer*>(this); }
};

class VideoSoundTest : public RendererFixture
{
protected:
    VideoSoundOutput* MakeOutput(Sound::SoundRenderer* renderer)
    {
        Ptr<VideoSoundSystem> system;
        system.Adopt(new VideoSoundSystem(renderer, nullptr));
        Ptr<VideoSound> sound;
        sound.Adopt(system->CreateSound());
        return new VideoSoundOutput(sound.GetPtr());
    }
};

TEST_F(VideoSoundTest, RequestsAreSplitIntoPassesAndInterleaved)
{
    struct Case
    {
        const char* What;
        int32_t Channels;
        uint32_t Bytes;
        int64_t Limit;
        std::vector<int32_t> Asked;
        uint32_t Returned;
    };
    const Case cases[] = {
        {"40,000 stereo bytes: 4,096 then 904 frames", 2, 40000, INT64_MAX, {4096, 904}, 40000},
        {"6 channels, ragged byte count", 6, 6 * 4 * 5000 + 7, INT64_MAX, {4096, 904}, 6 * 4 * 5000},
        {"the feed runs dry mid-way: its 0 ends the pull", 2, 40000, 4100, {4096, 904, 900}, 4100 * 8},
        {"fewer bytes than a frame", 8, 31, INT64_MAX, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Ptr<VideoSoundOutput> output;
        output.Adopt(MakeOutput(nullptr));
        ASSERT_EQ(output->Create(nullptr, c.Channels, 48000), 1);
        FakeFeed feed;
        feed.Limit = c.Limit;
        output->SetFloatCallback(&FakeFeed::Callback, feed.AsPlayer(), 0);
        output->Start();
        std::vector<float> out(c.Bytes / 4 + 1, -1.0f);
        uint32_t returned = output->GetSound()->GetPCMData(reinterpret_cast<uint8_t*>(out.data()), c.Bytes);
        EXPECT_EQ(returned, c.Returned);
        EXPECT_EQ(feed.Asked, c.Asked);
        uint32_t frames = returned / 4 / uint32_t(c.Channels);
        for (uint32_t f = 0; f < frames; f++)
            for (int32_t ch = 0; ch < c.Channels; ch++)
                ASSERT_EQ(out[f * c.Channels + ch], float(f * 10 + ch)) << f << " " << ch;
        EXPECT_EQ(out[returned / 4], -1.0f);
        EXPECT_EQ(output->GetSound()->GetSamplesDelivered(), frames);
        output->Stop();
    }
}

TEST_F(VideoSoundTest, MonoIsWrittenStraightIntoTheCallersBuffer)
{
    Ptr<VideoSoundOutput> output;
    output.Adopt(MakeOutput(nullptr));
    ASSERT_EQ(output->Create(nullptr, 1, 22050), 1);
    FakeFeed feed;
    output->SetFloatCallback(&FakeFeed::Callback, feed.AsPlayer(), 0);
    output->Start();
    std::vector<float> out(10000);
    EXPECT_EQ(output->GetSound()->GetPCMData(reinterpret_cast<uint8_t*>(out.data()), 40000), 40000u);
    ASSERT_EQ(feed.Asked, std::vector<int32_t>{10000});
    EXPECT_EQ(feed.FirstBuffers[0], out.data());
    EXPECT_EQ(out[9999], 99990.0f);
    int64_t count = 0, unit = 0;
    output->GetTime(&count, &unit);
    EXPECT_EQ(unit, 1000);
    // No renderer channel (none made without a renderer): the delivered frames over the rate.
    EXPECT_EQ(count, 10000 * 1000 / 22050);
}

TEST_F(VideoSoundTest, NothingIsPulledWithoutAFeederOrChannels)
{
    Ptr<VideoSoundOutput> output;
    output.Adopt(MakeOutput(nullptr));
    std::vector<float> out(64);
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // Started before any set-up: no channel count, nothing divided by it.
    output->Start();
    EXPECT_EQ(output->GetSound()->GetPCMData(bytes, 256), 0u);
    // Set up, started, but no callback set: the feeder answers nothing.
    ASSERT_EQ(output->Create(nullptr, 2, 48000), 1);
    output->Start();
    EXPECT_EQ(output->GetSound()->GetPCMData(bytes, 256), 0u);
    // Stopped: the feeder is dropped.
    FakeFeed feed;
    output->SetFloatCallback(&FakeFeed::Callback, feed.AsPlayer(), 0);
    output->Stop();
    EXPECT_EQ(output->GetSound()->GetPCMData(bytes, 256), 0u);
    EXPECT_TRUE(feed.Asked.empty());
    int64_t count = -1, unit = 0;
    output->GetTime(&count, &unit);
    EXPECT_EQ(count, 0);
}

TEST_F(VideoSoundTest, SetupTakesOneToEightChannels)
{
    struct Case
    {
        int32_t Channels;
        int32_t Result;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 0}, {-1, 0}};
    Ptr<VideoSoundOutput> output;
    output.Adopt(MakeOutput(nullptr));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Channels);
        EXPECT_EQ(output->Create(nullptr, c.Channels, 44100), c.Result);
        if (c.Result)
        {
            EXPECT_EQ(output->GetSound()->GetChannelCount(), uint32_t(c.Channels));
        }
        output->Destroy();
        EXPECT_EQ(output->GetSound()->GetChannelCount(), 0u);
    }
    // Nothing without a sound.
    Ptr<VideoSoundOutput> empty;
    empty.Adopt(new VideoSoundOutput(nullptr));
    EXPECT_EQ(empty->Create(nullptr, 2, 44100), 0);
    EXPECT_EQ(empty->GetChannel(), nullptr);
    EXPECT_EQ(empty->IsInt16Output(), 0);
}

TEST_F(VideoSoundTest, StatesAndPausesOnTheRenderer)
{
    Ptr<VideoSoundOutput> output;
    output.Adopt(MakeOutput(Renderer));
    ASSERT_EQ(output->Create(nullptr, 2, 48000), 1);
    FakeFeed feed;
    output->SetFloatCallback(&FakeFeed::Callback, feed.AsPlayer(), 0);
    // Held as the script side holds it: it outlives Stop.
    Ptr<VideoSoundChannel> standIn(output->GetChannel());
    ASSERT_TRUE(standIn);
    EXPECT_TRUE(standIn->IsPlaying()); // not yet attached or stopped
    standIn->SetVolume(0.25f);
    standIn->SetPan(-1.0f);
    EXPECT_EQ(standIn->GetVolume(), 0.25f);
    EXPECT_EQ(standIn->GetPan(), -1.0f);

    // Pause does nothing while idle.
    output->Pause(1);
    EXPECT_EQ(output->GetSound()->GetState(), VideoSound::State_Idle);
    EXPECT_EQ(output->GetStatus(), 0);

    output->Start();
    EXPECT_EQ(output->GetStatus(), 1);
    Sound::SoundChannel* channel = standIn->GetAttached();
    ASSERT_TRUE(channel);
    // The remembered volume reaches the renderer channel; the pan does not.
    EXPECT_EQ(channel->GetVolume(), 0.25f);
    EXPECT_EQ(channel->GetPan(), 0.0f);

    output->Pause(1);
    EXPECT_EQ(output->GetSound()->GetState(), VideoSound::State_Paused);
    EXPECT_EQ(output->GetStatus(), 0);
    Ptr<Sound::SoundChannel> held(channel);
    channel->Pause(false); // someone else resumed it: a second Pause(1) must not touch it
    output->Pause(1);
    EXPECT_TRUE(channel->IsPlaying());
    output->Pause(0);
    EXPECT_EQ(output->GetStatus(), 1);

    // The renderer pulls through the output in its update.
    Renderer->Update();
    Advance(4800);
    Renderer->Update();
    EXPECT_GT(output->GetSound()->GetSamplesDelivered(), 0u);
    EXPECT_EQ(feed.Next, int64_t(output->GetSound()->GetSamplesDelivered()));

    output->Stop();
    EXPECT_EQ(output->GetStatus(), 0);
    EXPECT_EQ(standIn->GetAttached(), nullptr);
    EXPECT_FALSE(standIn->IsPlaying());
    EXPECT_FALSE(held->IsPlaying());
    // Stop lets go of the stand-in; the next start makes a new one.
    EXPECT_NE(output->GetChannel(), standIn.GetPtr());
}

TEST_F(VideoSoundTest, RendererWithoutSamplesLeavesTheVideoSilent)
{
    // The base renderer makes no PCM-source samples.
    class NoSampleRenderer final : public Sound::SoundRenderer
    {
    public:
        bool GetRenderCaps(uint32_t* caps) override { return *caps = 0, true; }
        Sound::SoundSample* CreateSampleFromFile(const char*, bool) override { return nullptr; }
        Sound::SoundSample* CreateSampleFromData(Sound::SampleData*) override { return nullptr; }
        Sound::SoundChannel* PlaySample(Sound::SoundSample*, bool) override { return nullptr; }
        float GetMasterVolume() override { return 1; }
        void SetMasterVolume(float) override {}
        float Update() override { return 0; }
        void Mute(bool) override {}
    };
    Ptr<NoSampleRenderer> renderer;
    renderer.Adopt(new NoSampleRenderer);
    Ptr<VideoSoundOutput> output;
    output.Adopt(MakeOutput(renderer.GetPtr()));
    ASSERT_EQ(output->Create(nullptr, 2, 48000), 1);
    output->Start();
    EXPECT_EQ(output->GetStatus(), 1);
    VideoSoundChannel* standIn = output->GetChannel();
    EXPECT_EQ(standIn->GetAttached(), nullptr);
    EXPECT_FALSE(standIn->IsPlaying());
    EXPECT_EQ(standIn->GetPosition(), 0.0f);
    standIn->SetVolume(0.5f);
    EXPECT_EQ(standIn->GetVolume(), 0.5f);
    standIn->Stop();
    output->Stop();
}

} // namespace
