// The renderer on a manual mixer: where sounds start and end to the output frame, loops, envelopes,
// pan, master volume, refusals and shutdown.
#include "SoundFixture.h"
#include "fx/media/sound/SoundDataHolder.h"
#include "tests/port/audio/AudioTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace
{

using namespace SoundTest;

// Most tests build sample data in memory, turn it into a sample with SampleOf, play it, and
// measure the floats that Advance returns or the state of the voice behind the channel. The output
// clock moves only inside Advance, so start and end can be checked to the frame. Envelope levels
// and voice reports wait for Renderer->Update(), and tests that depend on them must mix first and
// update afterwards. The last tests cover refused input, the order in which objects are released,
// and use after Finalize().
class RendererTest : public RendererFixture
{
protected:
    // Drops the caller's reference whether or not a sample was made, so a test can pass freshly
    // made data inline. The pointer must not be used afterwards unless the caller holds another
    // reference.
    SoundSample* SampleOf(SampleData* data)
    {
        SoundSample* sample = Renderer->CreateSampleFromData(data);
        data->Release();
        return sample;
    }
    // The cast is unchecked, so the channel must really be a SoundChannelFMOD.
    static port::audio::Voice VoiceOf(SoundChannel* channel)
    {
        return static_cast<SoundChannelFMOD*>(channel)->GetVoice();
    }
    // Frames of out (stereo) whose left sample is not zero, from the first.
    static size_t SoundingFrames(const std::vector<float>& out)
    {
        size_t n = 0;
        while (n * 2 < out.size() && out[n * 2] != 0)
            ++n;
        // Starts at the first silent frame and looks at both sides: with 2,176 sounding frames out
        // of 3,000, floats 4,352 to 5,999 must all be zero. SIZE_MAX equals no expected count, so
        // late sound fails the caller's comparison.
        for (size_t i = n * 2; i < out.size(); ++i)
            if (out[i] != 0) return SIZE_MAX; // sound after the silence
        return n;
    }
};

TEST_F(RendererTest, PCMEndsExactlyAfterItsFramesOnTheOutputClock)
{
    struct Case
    {
        uint32_t Width;
        int Value; // half scale in each width
    };
    for (const Case& c : {Case{2, 16384}, Case{1, 64}})
    {
        SCOPED_TRACE(c.Width);
        auto* data = new MemorySampleData(SampleFormat_PCM | c.Width, 22050, 1000, 1000 * c.Width);
        for (uint32_t i = 0; i < 1000; ++i)
        {
            // 8-bit samples are signed here, so 64 of 128 is the same half scale as 16384 of
            // 32768, and one expected level serves both widths.
            if (c.Width == 2)
                std::memcpy(data->GetData() + i * 2, &c.Value, 2);
            else
                data->GetData()[i] = uint8_t(c.Value);
        }
        Ptr<SoundSample> sample;
        sample.Adopt(SampleOf(data));
        ASSERT_TRUE(sample);
        Ptr<SoundChannel> channel;
        channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
        ASSERT_TRUE(channel);
        uint64_t start = 0, end = 0;
        VoiceOf(channel.GetPtr()).getDelay(&start, &end);
        // The end is an absolute time on the master clock. By the second case the mixer has
        // already run 3,000 frames, so the current clock has to be subtracted.
        EXPECT_EQ(end - Mixer.masterGroup().clock(), 2176u); // 1000 x 48000 / 22050, truncated
        const std::vector<float> out = Advance(3000);
        EXPECT_EQ(SoundingFrames(out), 2176u);
        EXPECT_EQ(out[0], CentreLeft(0.5f));
        // The right sample of the last sounding frame. It equals the first left one because the
        // value is constant and the pan is centred.
        EXPECT_EQ(out[2175 * 2 + 1], out[0]);
        EXPECT_FALSE(channel->IsPlaying());
    }
}

TEST_F(RendererTest, MP3SkipsItsSeekSamples)
{
    audiotest::TempFolder tmp;
    const std::string path = tmp.file("tone.mp3");
    ASSERT_TRUE(audiotest::writeSound(path, audiotest::sine(88200, 1, 44100, 440, 0.5f), 1, 44100,
                                      SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III))
        << "the sound-file library cannot write MPEG audio";
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto* data = new MemorySampleData(SampleFormat_MP3 | 2, 44100, 88200, uint32_t(bytes.size()));
    std::memcpy(data->GetData(), bytes.data(), bytes.size());
    data->SetSeekSamples(576);
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(data));
    ASSERT_TRUE(sample);
    Ptr<SoundChannel> channel;
    // Started paused, so the voice stays where the start put it and its position can be compared
    // exactly.
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), true));
    ASSERT_TRUE(channel);
    EXPECT_EQ(VoiceOf(channel.GetPtr()).position(), 576);
    // The channel clock leaves the skipped samples out: the voice stands at 576 while the channel
    // reports zero.
    EXPECT_EQ(channel->GetPosition(), 0.0f);
    channel->SetPosition(1.0f);
    // The skip is held in whole milliseconds: 576 x 1000 / 44100 = 13. The target is then 1013 x
    // 44100 / 1000 = 44,673, three frames less than 44,100 + 576.
    EXPECT_EQ(VoiceOf(channel.GetPtr()).position(), 1013 * 44100 / 1000); // 1,000 ms past the 13 ms skip
}

TEST_F(RendererTest, LoopPlaysExactPasses)
{
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(MakePCM16(1000, 22050, 16384)));
    struct Case
    {
        int Count;
        int LoopCount;
        size_t Sounding;
    };
    // Three passes are cut to whole output frames once, at the end: 3000 x 48000 / 22050 = 6,530.6
    // gives 6,530, whereas three separate cuts would give 6,528. A single pass sets no loop on the
    // voice.
    for (const Case& c : {Case{1, 0, 2176}, Case{3, 3, 6530}})
    {
        SCOPED_TRACE(c.Count);
        Ptr<SoundChannel> channel;
        channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
        channel->Loop(c.Count, 0, 0);
        EXPECT_EQ(VoiceOf(channel.GetPtr()).loopCount(), c.LoopCount);
        EXPECT_EQ(VoiceOf(channel.GetPtr()).position(), 0);
        EXPECT_EQ(SoundingFrames(Advance(8000)), c.Sounding);
    }
    // An out point before the in point falls back like none.
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
    channel->Loop(1, 0.02f, 0.01f);
    EXPECT_EQ(VoiceOf(channel.GetPtr()).position(), 440); // 22050 x 0.02f, truncated
    uint64_t start = 0, end = 0;
    VoiceOf(channel.GetPtr()).getDelay(&start, &end);
    // The end is still set for all 1,000 frames, although the voice starts at 440.
    EXPECT_EQ(end - Mixer.masterGroup().clock(), 2176u);
}

TEST_F(RendererTest, EnvelopeLevelsArriveInUpdateAtTheirSyncPoints)
{
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(MakePCM16(22050, 22050, 16384)));
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
    ArrayPOD<SoundEnvelopePoint> points;
    points.PushBack({0, 1, 1});
    points.PushBack({0.35f, 0, 0});
    channel->SetEnvelope(points);
    channel->SetEnvelope(points); // a second play of the envelope adds no sync points
    const port::audio::SoundPtr& sound = static_cast<SoundSampleFMOD*>(sample.GetPtr())->GetSound();
    ASSERT_EQ(sound->syncPointCount(), 4);
    // Points fall every 0.1 s and at the last envelope point, where 0.35 x 22050 = 7,717.5 is cut
    // to 7,717.
    const int64_t frames[] = {2205, 4410, 6615, 7717}; // 0.1, 0.2, 0.3 and 0.35 s
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sound->syncPoint(i), frames[i]);

    EXPECT_EQ(channel->GetVolume(), 1.0f);
    // 4,800 output frames are 0.1 s; the ten extra carry the mix past the first sync point.
    Advance(4800 + 10);
    EXPECT_EQ(channel->GetVolume(), 1.0f) << "levels wait for the update";
    Renderer->Update();
    EXPECT_NEAR(channel->GetVolume(), 1 - 0.1f / 0.35f, 1e-5);
    // Another 16,800 frames bring the mix to 21,610, about 0.45 s, so the last three sync points
    // are reported in a single update and the final level must win.
    Advance(48000 * 35 / 100);
    Renderer->Update();
    EXPECT_EQ(channel->GetVolume(), 0.0f);

    // No sync point lies past the sound's end.
    Ptr<SoundSample> other;
    // Sync points belong to the sound, so a new sample is needed to count from zero.
    other.Adopt(SampleOf(MakePCM16(22050, 22050, 16384)));
    Ptr<SoundChannel> late;
    late.Adopt(Renderer->PlaySample(other.GetPtr(), false));
    points[1].Time = 2.0f;
    late->SetEnvelope(points);
    // The sound lasts 1 s, which leaves the points at 0.1 to 0.9 s. The one at 1.0 s would be
    // frame 22,050, the end itself.
    EXPECT_EQ(static_cast<SoundSampleFMOD*>(other.GetPtr())->GetSound()->syncPointCount(), 9);
}

TEST_F(RendererTest, EnvelopeLevelsGiveVolumeAndPanMonoOrStereo)
{
    for (uint32_t stereo : {0u, uint32_t(SampleFormat_Stereo)})
    {
        SCOPED_TRACE(stereo);
        Ptr<SoundSample> sample;
        // 400 bytes are enough for 100 frames in either layout. The data is silent, as only the
        // voice's settings are read.
        sample.Adopt(SampleOf(new MemorySampleData(SampleFormat_PCM | 2 | stereo, 22050, 100, 400)));
        Ptr<SoundChannel> channel;
        channel.Adopt(Renderer->PlaySample(sample.GetPtr(), true));
        ApplyEnvelopeLevels(VoiceOf(channel.GetPtr()), {0, 1.0f, 0.5f});
        // The volume is the mean of the two levels, (1 + 0.5) / 2. The pan leans left by half
        // because the right level is half the left.
        EXPECT_EQ(channel->GetVolume(), 0.75f);
        EXPECT_NEAR(channel->GetPan(), -0.5f, 1e-6);
    }
}

TEST_F(RendererTest, MasterVolumeAndMuteReachTheOutput)
{
    // Starts non-zero so that the check below proves the call wrote to it.
    uint32_t caps = 7;
    EXPECT_FALSE(Renderer->GetRenderCaps(nullptr));
    EXPECT_TRUE(Renderer->GetRenderCaps(&caps));
    EXPECT_EQ(caps, 0u);
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(MakePCM16(22050, 22050, 16384)));
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
    Renderer->SetMasterVolume(0.5f);
    EXPECT_EQ(Renderer->GetMasterVolume(), 0.5f);
    EXPECT_EQ(Advance(1)[0], CentreLeft(0.5f) * 0.5f);
    Renderer->Mute(true);
    EXPECT_EQ(Advance(1)[0], 0.0f);
    Renderer->Mute(false);
    // Unmuting brings back the master volume set before, so Mute must not overwrite it.
    EXPECT_EQ(Advance(1)[0], CentreLeft(0.5f) * 0.5f);
}

TEST_F(RendererTest, RefusedDataNeverReachesTheMixer)
{
    const uint64_t before = Mixer.requestCount();
    // Neither PCM nor MP3.
    EXPECT_EQ(SampleOf(new MemorySampleData(0x400 | 2, 22050, 10, 20)), nullptr);
    EXPECT_EQ(SampleOf(new MemorySampleData(2, 22050, 10, 20)), nullptr);
    EXPECT_EQ(Renderer->CreateSampleFromData(nullptr), nullptr);
    // An unchanged count shows that the formats were turned down before any request went to the
    // mixer.
    EXPECT_EQ(Mixer.requestCount(), before);

    // Block streams decode to 16-bit PCM only: 8-bit data is refused.
    struct Case
    {
        uint32_t Width;
        bool Accepted;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}})
    {
        SCOPED_TRACE(c.Width);
        auto* data = new BlockSampleData(SampleFormat_PCM | c.Width, 22050);
        std::memset(data->AppendBlock(100, 100 * c.Width), 0, 100 * c.Width);
        data->Unlock();
        Ptr<SoundSample> sample;
        sample.Adopt(SampleOf(data));
        EXPECT_EQ(sample.GetPtr() != nullptr, c.Accepted);
    }
}

TEST_F(RendererTest, AFailedStartLeavesNoVoice)
{
    auto* data = MakePCM16(100, 22050, 1);
    data->SetSeekSamples(5000); // past the end
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(data));
    EXPECT_EQ(Renderer->PlaySample(sample.GetPtr(), false), nullptr);
    // A voice that had been made before the start failed would still be counted here.
    EXPECT_EQ(Mixer.playingVoices(), 0);
    EXPECT_EQ(Renderer->PlaySample(nullptr, false), nullptr);
}

TEST_F(RendererTest, AStoppedChannelMayGoBeforeTheMixerReportsItsVoice)
{
    // The voice's reports arrive in the next update: by then the stopped channel has gone (the
    // sanitizer pass sees a report reaching it).
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(MakePCM16(1000, 22050, 1000)));
    ASSERT_TRUE(sample);
    for (int i = 0; i < 3; ++i)
    {
        Ptr<SoundChannel> channel;
        channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
        ASSERT_TRUE(channel);
        Advance(100);
        channel->Stop();
        EXPECT_FALSE(channel->IsPlaying());
        // Drops the test's reference before Update() runs. The order matters, since updating first
        // would deliver the reports while the channel is still held.
        channel.Clear();
        Advance(100);
        Renderer->Update();
    }
    EXPECT_EQ(Mixer.playingVoices(), 0);
}

TEST_F(RendererTest, HolderMakesItsSampleOnceUntilTheDataChanges)
{
    Ptr<Fx::SoundDataHolder> holder;
    auto* data = MakePCM16(100, 22050, 1);
    holder.Adopt(new Fx::SoundDataHolder(data));
    data->Release();
    EXPECT_EQ(holder->GetRate(), 22050u);
    // Not adopted, because the holder keeps the sample; the pointer is good only while the holder
    // has it.
    SoundSample* first = holder->GetSoundSample(Renderer);
    ASSERT_TRUE(first);
    const uint64_t requests = Mixer.requestCount();
    EXPECT_EQ(holder->GetSoundSample(Renderer), first);
    EXPECT_EQ(Mixer.requestCount(), requests);
    auto* other = MakePCM16(50, 11025, 1);
    holder->SetSoundData(other);
    other->Release();
    SoundSample* second = holder->GetSoundSample(Renderer);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetDuration(), 50 * 1000 / 11025 / 1000.0f);
    // This count is what proves that a new sample was made. The duration cannot, since 100 frames
    // at 22,050 Hz and 50 at 11,025 Hz both come to 4 ms.
    EXPECT_EQ(Mixer.requestCount(), requests + 1);
}

TEST_F(RendererTest, HeldObjectsSurviveFinalizeInert)
{
    Ptr<SoundSample> sample;
    sample.Adopt(SampleOf(MakePCM16(22050, 22050, 16384)));
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
    EXPECT_GT(sample->GetDuration(), 0.0f);
    // The test still holds the sample and channel here, and TearDown releases the renderer
    // afterwards, so both must cope with a renderer that has already let go of the mixer's
    // objects.
    Renderer->Finalize();
    EXPECT_FALSE(sample->IsDataValid());
    EXPECT_EQ(sample->GetDuration(), 0.0f);
    EXPECT_EQ(sample->GetRenderer(), nullptr);
    EXPECT_EQ(Renderer->PlaySample(sample.GetPtr(), false), nullptr);
    EXPECT_FALSE(channel->IsPlaying());
    EXPECT_EQ(channel->GetPosition(), 0.0f);
    EXPECT_EQ(Mixer.playingVoices(), 0);
    EXPECT_EQ(SampleOf(MakePCM16(10, 22050, 1)), nullptr);
}

} // namespace
