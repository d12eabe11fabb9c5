// PCM sources played through the refilled ring: sizes, the 5.1 order, the channel clock through
// pauses, seeks and starvation, block stream data, and the optional update thread.
// test-options: tsan
#include "SoundFixture.h"
#include "tests/support/SignalStacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using namespace SoundTest;

// Endless 16-bit frames of Values (one per channel), or nothing while dry.
class FakeSource final : public PCMSource
{
public:
    explicit FakeSource(std::vector<int16_t> values) : Values(std::move(values)) {}
    // Hands out whole frames only: with two values a frame is 4 bytes, so a request for 10 bytes
    // returns 8. Values must not be empty, because its size is the divisor.
    uint32_t GetPCMData(uint8_t* buffer, uint32_t bytes) override
    {
        if (std::this_thread::get_id() != Owner)
        {
            ++OtherThreadCalls;
            if (!LsTest::HasSignalStack()) ++WithoutSignalStack;
        }
        // Dry is tested after the thread counters, so a call that delivers nothing is still
        // counted.
        if (Dry) return 0;
        const uint32_t frameBytes = uint32_t(Values.size() * 2);
        const uint32_t frames = bytes / frameBytes;
        for (uint32_t f = 0; f < frames; ++f)
            std::memcpy(buffer + f * frameBytes, Values.data(), frameBytes);
        Delivered += frames * frameBytes;
        return frames * frameBytes;
    }
    // Only records the request. The frames are the same at every position, so a test checks a seek
    // through SeekedTo and the channel clock, not through the sound.
    bool SetPosition(float seconds) override
    {
        SeekedTo = seconds;
        return true;
    }

    std::vector<int16_t> Values;
    // Atomic because in ThreadedTest another thread calls GetPCMData while the test reads the
    // counters. Values needs no lock, as nothing changes it after construction.
    std::atomic<bool> Dry{false};
    std::atomic<uint32_t> Delivered{0};
    float SeekedTo = -1;
    // Calls from threads other than the test's, and those of them without an alternate signal stack.
    const std::thread::id Owner = std::this_thread::get_id();
    std::atomic<uint32_t> OtherThreadCalls{0}, WithoutSignalStack{0};
};

// Holds the source, sample and channel of one playing ring. In the unthreaded tests,
// Renderer->Update() refills the ring from the source and Advance() plays it, so a test decides
// exactly when the ring runs low. Update() returns the seconds until it wants to be called again.
class PCMTest : public RendererFixture
{
protected:
    // A mono 48 kHz 16-bit source at a quarter scale, started.
    void StartMono(bool paused)
    {
        Source.Adopt(new FakeSource({8192}));
        Sample.Adopt(static_cast<SoundSampleFMODPCM*>(
            Renderer->CreateSampleFromPCMSource(Source.GetPtr(), 1, 48000, false)));
        ASSERT_TRUE(Sample);
        Channel.Adopt(static_cast<SoundChannelFMODPCM*>(Renderer->PlaySample(Sample.GetPtr(), paused)));
        ASSERT_TRUE(Channel);
    }
    void TearDown() override
    {
        // Stopping comes first, so that nothing asks the source for data while it is released; all
        // three go before the base class releases the renderer and shuts the mixer down. Channel
        // is null when a test failed early or cleared it itself.
        if (Channel) Channel->Stop();
        Channel.Clear();
        Sample.Clear();
        Source.Clear();
        RendererFixture::TearDown();
    }

    Ptr<FakeSource> Source;
    Ptr<SoundSampleFMODPCM> Sample;
    Ptr<SoundChannelFMODPCM> Channel;
};

TEST_F(PCMTest, RingAndChunkSizesAndRefusedFormats)
{
    Ptr<FakeSource> source;
    source.Adopt(new FakeSource({0, 0}));
    Ptr<SoundSample> sample;
    sample.Adopt(Renderer->CreateSampleFromPCMSource(source.GetPtr(), 2, 48000, true));
    ASSERT_TRUE(sample);
    auto* pcm = static_cast<SoundSampleFMODPCM*>(sample.GetPtr());
    // Two channels of 16 bits at 48 kHz make 192,000 bytes a second, so the ring holds 3 s and the
    // chunk below 0.6 s.
    EXPECT_EQ(pcm->GetRingSize(), 576000u);
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), true));
    EXPECT_EQ(pcm->GetChunkSize(), 115200u);
    channel->Stop();
    struct Case
    {
        uint32_t Channels, Rate;
    };
    // Below 1 kHz the ring is empty; above, the sizes overflow 32 bits or the mixer's channels.
    for (const Case& c : {Case{2, 999}, Case{2, 200000}, Case{9, 48000}, Case{0, 48000}})
    {
        SCOPED_TRACE(c.Rate);
        EXPECT_EQ(Renderer->CreateSampleFromPCMSource(source.GetPtr(), c.Channels, c.Rate, false), nullptr);
    }
    EXPECT_EQ(Renderer->CreateSampleFromPCMSource(nullptr, 2, 48000, false), nullptr);
}

class SurroundTest : public PCMTest
{
protected:
    // The constructor runs before SetUp, which copies OutputChannels into the mixer settings;
    // setting it in a test body would come too late.
    SurroundTest() { OutputChannels = 6; }
};

TEST_F(SurroundTest, SixChannelFramesTakeTheBusOrder)
{
    Source.Adopt(new FakeSource({1000, 2000, 3000, 4000, 5000, 6000}));
    Sample.Adopt(static_cast<SoundSampleFMODPCM*>(
        Renderer->CreateSampleFromPCMSource(Source.GetPtr(), 6, 48000, false)));
    Channel.Adopt(static_cast<SoundChannelFMODPCM*>(Renderer->PlaySample(Sample.GetPtr(), false)));
    ASSERT_TRUE(Channel);
    const std::vector<float> out = Advance(1);
    // Source channels three and four move behind five and six: output slot 2 carries 5000 and slot
    // 4 carries 3000. Every value differs, so any swap shows, and value / 32768 is exact in a
    // float.
    const int order[] = {1000, 2000, 5000, 6000, 3000, 4000};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(out[size_t(c)], float(order[c]) / 32768.0f) << c;
}

TEST_F(PCMTest, StarvedChannelClearsTheRingAndRestartsWhereItStopped)
{
    StartMono(false);
    const float first = Renderer->Update();
    EXPECT_FLOAT_EQ(first, 0.15f) << "half the 0.3 s written ahead";
    Source->Dry = true;
    Advance(15000); // 0.3125 s: past the written 0.3 s
    // With nothing delivered, the renderer asks to be called again after only 20 ms.
    EXPECT_EQ(Renderer->Update(), 0.02f);
    for (float s : Advance(480))
        ASSERT_EQ(s, 0.0f) << "the ring was cleared";
    // 15,480 frames have been mixed, which is 0.3225 s, but only 0.3 s of sound was ever written.
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 0.3f) << "the clock stops at what was written";
    Source->Dry = false;
    EXPECT_FLOAT_EQ(Renderer->Update(), 0.2f);
    // The voice starts again at the head of the ring while the channel still reports 0.3 s, so the
    // channel clock is not the voice position alone. The 4,800 frames below then add 0.1 s.
    EXPECT_EQ(Channel->GetVoice().position(), 0);
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 0.3f);
    EXPECT_EQ(Advance(4800)[0], CentreLeft(0.25f));
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 0.4f);
    const float next = Renderer->Update();
    // The bounds are the two fixed answers seen in these tests: 0.02 for a starved channel and 0.5
    // when a thread does the refilling.
    EXPECT_GE(next, 0.02f);
    EXPECT_LE(next, 0.5f);
}

TEST_F(PCMTest, PausedClockHoldsAndSetPositionRestartsIt)
{
    StartMono(true);
    EXPECT_EQ(Renderer->Update(), 0.1f);
    Advance(4800);
    EXPECT_EQ(Channel->GetPosition(), 0.0f);
    Channel->Pause(false);
    Renderer->Update(); // fills the first chunk
    Advance(4800);
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 0.1f);
    Channel->Pause(true);
    Advance(4800);
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 0.1f);
    Channel->Pause(false);
    Channel->SetPosition(10.0f);
    EXPECT_EQ(Source->SeekedTo, 10.0f);
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 10.0f);
    // No Update() runs between the seek and this advance, so the seek itself must leave the
    // channel ready to play: 2400 / 48000 adds 0.05 s to the new position.
    Advance(2400);
    EXPECT_FLOAT_EQ(Channel->GetPosition(), 10.05f);
}

TEST_F(PCMTest, BlockStreamDataPlaysThroughTheRing)
{
    auto* data = new BlockSampleData(SampleFormat_PCM | 2, 22050);
    const int16_t half = 16384;
    uint8_t* p = data->AppendBlock(8000, 16000);
    for (int i = 0; i < 8000; ++i)
        std::memcpy(p + i * 2, &half, 2);
    // Ends the append that AppendBlock began, once the samples are in place.
    data->Unlock();
    Ptr<SoundSample> sample;
    sample.Adopt(Renderer->CreateSampleFromData(data));
    data->Release();
    ASSERT_TRUE(sample);
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
    ASSERT_TRUE(channel);
    const std::vector<float> out = Advance(256);
    EXPECT_NEAR(out[0], CentreLeft(16384 / 32768.0f), 1e-6);
    // 256 stereo frames are 512 floats, so this compares the last right sample with the first one:
    // the level holds over the whole mix.
    EXPECT_NEAR(out[511], out[1], 1e-6);
    channel->Stop();
    EXPECT_FALSE(channel->IsPlaying());
}

class ThreadedTest : public PCMTest
{
protected:
    ThreadedTest() { Threaded = true; }
};

TEST_F(ThreadedTest, TheUpdateThreadLivesWhilePCMChannelsPlay)
{
    EXPECT_FALSE(Renderer->HasUpdateThread());
    // The second round shows that the thread comes back after it has ended. StartMono makes a new
    // source each time, so the counters begin at zero again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        StartMono(false);
        EXPECT_TRUE(Renderer->HasUpdateThread());
        EXPECT_EQ(Renderer->Update(), 0.5f) << "the thread refills, not the advance";
        // The thread refills what the mix plays.
        const uint32_t before = Source->Delivered;
        // Each pass plays 0.1 s and so makes room in the ring. The loop ends only when the thread
        // has delivered more, so a thread that never refills shows as a hang and not as a failed
        // check.
        while (Source->Delivered == before)
            Advance(4800);
        // Like every other thread of the process, it can report an overflow of its own stack.
        EXPECT_GT(Source->OtherThreadCalls, 0u);
        EXPECT_EQ(Source->WithoutSignalStack, 0u);
        Channel->Stop();
        EXPECT_FALSE(Renderer->HasUpdateThread());
        Channel.Clear();
    }
}

} // namespace
