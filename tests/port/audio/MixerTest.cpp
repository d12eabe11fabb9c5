// test-options: tsan
#include "port/audio/Mixer.h"

#include "AudioTestFiles.h"
#include "tests/support/SignalStacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace port::audio;
using audiotest::TempFolder;

namespace
{

// ManualMixer sets no rate of its own, so the sample-exact expectations rest on the mixer's
// default output rate being this one. A sound made at kRate then gives one output frame per sound
// frame.
constexpr int kRate = 48000;

// A mixer with no output thread: time moves only inside advance(), on the test's own thread.
// Settings made between two advances therefore take effect at a known frame.
struct ManualMixer
{
    Mixer mixer;
    explicit ManualMixer(int outputChannels = 2)
    {
        MixerSettings settings;
        settings.output = OutputKind::Manual;
        settings.outputChannels = outputChannels;
        EXPECT_TRUE(mixer.init(settings));
    }
    // Returns only the newly mixed frames, interleaved, so with two channels frame i has its left
    // sample at i * 2 and its right at i * 2 + 1.
    std::vector<float> advance(size_t frames)
    {
        std::vector<float> out;
        EXPECT_TRUE(mixer.advance(frames, &out));
        return out;
    }
};

SoundPtr bufferOf(Mixer& mixer, const std::vector<float>& frames, int channels, int rate)
{
    // The vector holds samples but the buffer is sized in frames: 8 stereo samples make 4 frames.
    const int64_t n = static_cast<int64_t>(frames.size()) / channels;
    SoundPtr sound = mixer.createBuffer(n, channels, rate);
    EXPECT_TRUE(sound && sound->writeFrames(0, frames.data(), n));
    return sound;
}

TEST(Mixer, SineFilePlaysItsExactSamplesScaledByVolumeAndPan)
{
    TempFolder tmp;
    const auto stereo = audiotest::sine(3000, 2, kRate, 440, 0.5f);
    const auto mono = audiotest::sine(3000, 1, kRate, 440, 0.5f);
    ASSERT_TRUE(audiotest::writeSound(tmp.file("s.wav"), stereo, 2, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(audiotest::writeSound(tmp.file("m.wav"), mono, 1, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    struct Case
    {
        const char* file;
        float volume, pan;
        float left, right; // gains applied to the sound's left (or only) channel and its right channel
    };
    const float cp = std::cos(0.78539816f); // a centred mono voice at constant power
    // Stereo pan is a balance that only lowers the far side: pan -0.5 keeps left at 1 and halves
    // right, and pan 1 at volume 0.8 gives 0 and 0.8. A mono voice is spread at constant power
    // instead, about 0.707 per side in the centre and the full volume on one side at pan -1.
    const Case cases[] = {
        {"s.wav", 1.0f, 0.0f, 1.0f, 1.0f}, // bit-exact passthrough
        {"s.wav", 0.5f, 0.0f, 0.5f, 0.5f},  {"s.wav", 1.0f, -0.5f, 1.0f, 0.5f},
        {"s.wav", 0.8f, 1.0f, 0.0f, 0.8f},  {"m.wav", 1.0f, 0.0f, cp, std::sin(0.78539816f)},
        {"m.wav", 0.5f, -1.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " volume " + std::to_string(c.volume) + " pan " +
                     std::to_string(c.pan));
        ManualMixer m;
        std::string error;
        SoundPtr sound = m.mixer.createSound(tmp.file(c.file), SoundMode::Buffer, &error);
        ASSERT_TRUE(sound) << error;
        const auto& src = sound->channels() == 2 ? stereo : mono;
        Voice v = m.mixer.play(sound);
        v.setVolume(c.volume);
        v.setPan(c.pan);
        // The 100 frames beyond the sound's 3000 show that silence follows the end, and they let
        // the voice notice that it has finished.
        const auto out = m.advance(3100);
        for (int i = 0; i < 3000; ++i)
        {
            const float l = sound->channels() == 2 ? src[i * 2] : src[i];
            const float r = sound->channels() == 2 ? src[i * 2 + 1] : src[i];
            ASSERT_FLOAT_EQ(out[i * 2], l * c.left) << "frame " << i;
            ASSERT_FLOAT_EQ(out[i * 2 + 1], r * c.right) << "frame " << i;
        }
        for (int i = 3000; i < 3100; ++i)
            ASSERT_EQ(out[i * 2], 0.0f);
        EXPECT_FALSE(v.isPlaying());
    }
}

TEST(Mixer, EndDelayStopsAtThatFrameAndStartDelayWaits)
{
    ManualMixer m;
    // 1,000 frames at 22,050 Hz last 2,176 output frames at 48,000 Hz; the sound itself is longer.
    const int64_t ticks = static_cast<int64_t>(1000.0f * kRate / 22050.0f);
    // 1000 * 48000 / 22050 is 2176.87, and the cast drops the fraction.
    ASSERT_EQ(ticks, 2176);
    // 4000 frames at 22,050 Hz last about 8707 output frames, far more than the 3000 mixed below,
    // so only the end delay can stop this voice.
    SoundPtr sound = bufferOf(m.mixer, std::vector<float>(4000 * 2, 0.25f), 2, 22050);
    m.advance(77); // the clock is not at zero
    Voice v = m.mixer.play(sound, {}, true);
    const uint64_t clock = v.parentClock();
    EXPECT_EQ(clock, 77u);
    // Delays are absolute times on the parent's clock, not offsets from now. With the clock at 77
    // the voice sounds from 177 up to but not including 2353, which are the output frames 100 to
    // 2275 of the next advance.
    v.setDelay(clock + 100, clock + 100 + static_cast<uint64_t>(ticks), true);
    v.setPaused(false);
    bool ended = false;
    v.setCallback([&](Voice, const VoiceCallbackInfo& info) { ended = info.kind == VoiceEvent::Ended; });
    const auto out = m.advance(3000);
    for (int i = 0; i < 3000; ++i)
    {
        const bool audible = i >= 100 && i < 100 + ticks;
        ASSERT_EQ(out[i * 2] != 0.0f, audible) << "frame " << i;
    }
    EXPECT_FALSE(v.isPlaying());
    // The voice has already stopped, but its Ended event is held until update(), so callbacks run
    // on the thread that calls update() rather than in the middle of mixing.
    EXPECT_FALSE(ended); // only inside update()
    m.mixer.update();
    EXPECT_TRUE(ended);
}

TEST(Mixer, OtherRatesAreInterpolatedBetweenFrames)
{
    ManualMixer m;
    const std::vector<float> ramp = {0.0f, 0.0f, 0.4f, -0.4f, 0.2f, -0.2f, 0.6f, -0.6f};
    // At half the output rate each sound frame covers two output frames, so the 4 frames fill 8.
    // Odd output frames lie midway between neighbours: frame 3 is (0.4 + 0.2) / 2 = 0.3. Frame 7
    // has no successor and repeats 0.6.
    Voice v = m.mixer.play(bufferOf(m.mixer, ramp, 2, kRate / 2));
    EXPECT_EQ(v.frequency(), kRate / 2);
    const auto out = m.advance(8);
    const float expect[] = {0.0f, 0.2f, 0.4f, 0.3f, 0.2f, 0.4f, 0.6f, 0.6f}; // the last frame is held
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i) * 2], expect[i]) << i;
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i) * 2 + 1], -expect[i]) << i;
    }
    EXPECT_FALSE(v.isPlaying());
}

// The audio pause: the paused group's clock stands still, so the delays saved when pausing are put back
// unchanged when resuming; a voice with an end delay and one without both continue sample-exact.
TEST(Mixer, PausedGroupHoldsItsVoicesAndDelaysAndResumesSampleExact)
{
    const auto tone = audiotest::sine(6000, 2, kRate, 300, 0.5f);
    const auto hum = audiotest::sine(6000, 1, kRate, 50, 0.25f);
    // Starts two voices in a fixed order, which the saved delays below are checked against: the
    // tone, which must end 2500 frames from now, and the hum, which has no end delay and outlasts
    // the 3000 frames mixed.
    auto start = [&](Mixer& mixer, VoiceGroup group)
    {
        Voice v = mixer.play(bufferOf(mixer, tone, 2, kRate), group);
        v.setDelay(0, v.parentClock() + 2500, true);
        mixer.play(bufferOf(mixer, hum, 1, kRate), group);
        return v;
    };
    // The same two voices mixed without a pause; both paused runs must reproduce these samples.
    std::vector<float> reference;
    {
        ManualMixer m;
        start(m.mixer, m.mixer.masterGroup());
        reference = m.advance(3000);
    }
    for (bool pauseMaster : {true, false})
    {
        SCOPED_TRACE(pauseMaster ? "master group" : "child group");
        ManualMixer m;
        VoiceGroup group = pauseMaster ? m.mixer.masterGroup() : m.mixer.createGroup();
        Voice v = start(m.mixer, group);
        auto out = m.advance(1000);
        const uint64_t clock = group.clock();
        group.setPaused(true);
        std::vector<std::pair<uint64_t, uint64_t>> saved;
        // Saved by position in the list, so the restore loop depends on voices() giving the same
        // order again. That holds here because no voice starts or ends while the group is paused.
        for (const Voice& voice : group.voices())
        {
            saved.emplace_back();
            voice.getDelay(&saved.back().first, &saved.back().second);
        }
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0].second, 2500u);
        EXPECT_EQ(saved[1].second, 0u);
        // A paused group adds pure silence, while its clock and its voices' positions stay at
        // 1000. The end delay of 2500 therefore still lies 1500 frames ahead after resuming.
        for (float s : m.advance(700))
            ASSERT_EQ(s, 0.0f);
        EXPECT_EQ(group.clock(), clock);
        EXPECT_TRUE(v.isPlaying());
        EXPECT_EQ(v.position(), 1000);
        group.setPaused(false);
        auto voices = group.voices();
        for (size_t i = 0; i < voices.size(); ++i)
            voices[i].setDelay(saved[i].first, saved[i].second, true);
        const auto rest = m.advance(2000);
        // The 700 silent frames are left out, so 1000 frames before the pause and 2000 after it
        // line up with the 3000 of the reference.
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), reference.size());
        // Compared for exact equality, not within a tolerance: a resume that was off by one frame
        // or recomputed a position would show up here.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], reference[i]) << "sample " << i;
        EXPECT_FALSE(v.isPlaying());
        // Only the hum is left, since the tone reached its end delay at 2500.
        EXPECT_EQ(m.mixer.playingVoices(), 1);
    }
}

TEST(Mixer, MasterGainAddsFiveDecibelsAndGroupsScaleAndMute)
{
    ManualMixer m;
    SoundPtr sound = bufferOf(m.mixer, std::vector<float>(1000 * 2, 0.25f), 2, kRate);
    m.mixer.setMasterGainDb(5.0f);
    VoiceGroup music = m.mixer.createGroup();
    Voice v = m.mixer.play(sound, music);
    // 5 dB is a factor of 10^(5/20) = 1.7782794, so 0.25 comes out at about 0.4446, above the
    // sample's own level.
    EXPECT_FLOAT_EQ(m.advance(1)[0], 0.25f * 1.7782794f);
    music.setVolume(0.5f);
    EXPECT_FLOAT_EQ(m.advance(1)[0], 0.125f * 1.7782794f);
    // Mute silences the output without stopping the voice, and the group's volume of 0.5 survives
    // it: the last level checked is 0.25 * 0.5 * 0.5 = 0.0625 before the master gain.
    music.setMute(true);
    EXPECT_EQ(m.advance(1)[0], 0.0f);
    EXPECT_TRUE(v.isPlaying());
    music.setMute(false);
    m.mixer.masterGroup().setVolume(0.5f);
    EXPECT_FLOAT_EQ(m.advance(1)[0], 0.0625f * 1.7782794f);
    music.stop();
    EXPECT_FALSE(v.isPlaying());
}

TEST(Mixer, ThirtyThirdVoiceTakesTheQuietestOrElseTheOldest)
{
    ManualMixer m;
    ASSERT_EQ(m.mixer.maxVoices(), 32);
    SoundPtr sound = bufferOf(m.mixer, std::vector<float>(100 * 2, 0.01f), 2, kRate);
    std::vector<Voice> voices;
    for (int i = 0; i < 32; ++i)
    {
        voices.push_back(m.mixer.play(sound));
        // Endless looping keeps the 100-frame sound from ending by itself, so a voice that stops
        // here was taken by another play().
        voices.back().setLoopCount(-1);
    }
    // The samples are the same for all voices, so volume alone makes voice 7 the quietest and the
    // first to give way.
    voices[7].setVolume(0.2f);
    int stolen = 0;
    voices[7].setCallback([&](Voice, const VoiceCallbackInfo& info)
                          { stolen += info.kind == VoiceEvent::Ended; });
    Voice newest = m.mixer.play(sound);
    EXPECT_TRUE(newest.isPlaying());
    EXPECT_FALSE(voices[7].isPlaying());
    EXPECT_EQ(m.mixer.playingVoices(), 32);
    // Losing its place counts as an ordinary end: the owner of voice 7 gets exactly one Ended
    // event, again only from update().
    m.mixer.update();
    EXPECT_EQ(stolen, 1);
    // All equal now: the oldest (voice 0) gives way.
    Voice another = m.mixer.play(sound);
    EXPECT_TRUE(another.isPlaying());
    EXPECT_FALSE(voices[0].isPlaying());
    for (int i = 1; i < 32; ++i)
    {
        // Voice 7 was already taken by the first extra play, so it is left out of the check that
        // the others survived.
        if (i != 7)
        {
            EXPECT_TRUE(voices[static_cast<size_t>(i)].isPlaying()) << i;
        }
    }
    // A stale handle is harmless.
    voices[0].setVolume(0.5f);
    // The handle outlived its voice, so the 0.5 just set is dropped and the getter answers 1.
    EXPECT_EQ(voices[0].volume(), 1.0f);
}

TEST(Mixer, StreamRefillsWithoutGapsAndLoops)
{
    TempFolder tmp;
    // Longer than several decode windows; a ramp shows any dropped or repeated frame.
    const int frames = 30011;
    // Left repeats after 4096 frames and right after 1000, so the pair repeats only after 512,000.
    // Each of the 30,011 frames is thus unique, and a window swapped, skipped or read twice cannot
    // match by chance.
    std::vector<float> ramp(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
    {
        ramp[static_cast<size_t>(i) * 2] = static_cast<float>(i % 4096) / 4096.0f;
        ramp[static_cast<size_t>(i) * 2 + 1] = -static_cast<float>(i % 1000) / 1000.0f;
    }
    ASSERT_TRUE(audiotest::writeSound(tmp.file("r.wav"), ramp, 2, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ManualMixer m;
    std::string error;
    SoundPtr stream = m.mixer.createSound(tmp.file("r.wav"), SoundMode::Stream, &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_TRUE(stream->isStream());
    Voice v = m.mixer.play(stream);
    // A loop count of 1 means one repeat, so the file is heard twice in all.
    v.setLoopCount(1);
    std::vector<float> out;
    // advance() appends to the vector. The target is two passes plus 1000 frames, and the pieces
    // of 333 do not divide 30,011, so the loop point falls inside a piece.
    while (out.size() < static_cast<size_t>(frames) * 2 * 2 + 2000) // odd pieces, as a device asks
        m.mixer.advance(333, &out);
    for (int i = 0; i < frames * 2; ++i)
    {
        const size_t src = static_cast<size_t>(i % frames) * 2;
        ASSERT_EQ(out[static_cast<size_t>(i) * 2], ramp[src]) << "frame " << i;
        ASSERT_EQ(out[static_cast<size_t>(i) * 2 + 1], ramp[src + 1]) << "frame " << i;
    }
    // This is the second frame after the end. The first would prove nothing, because the ramp
    // itself starts at 0, whereas a third pass would give 1/4096 here.
    EXPECT_EQ(out[static_cast<size_t>(frames) * 4 + 2], 0.0f);
    EXPECT_FALSE(v.isPlaying());
    EXPECT_EQ(stream->lengthFrames(), frames);
}

TEST(Mixer, LoopingBufferWrittenAheadPlaysInOrder)
{
    // A ring: the voice loops over the buffer while the writer fills the half it has left.
    ManualMixer m;
    const int ring = 1000, half = 500;
    SoundPtr buffer = m.mixer.createBuffer(ring, 1, kRate);
    std::vector<float> chunk(half);
    int written = 0;
    // Samples count up from 1, so none equals silence, and dividing by 8192 keeps the last one,
    // 4000, below 0.5. The write offset alternates between 0 and 500.
    auto writeHalf = [&]
    {
        for (int i = 0; i < half; ++i)
            chunk[static_cast<size_t>(i)] = static_cast<float>(written + i + 1) / 8192.0f;
        ASSERT_TRUE(buffer->writeFrames(written % ring, chunk.data(), half));
        written += half;
    };
    writeHalf();
    writeHalf();
    Voice v = m.mixer.play(buffer);
    v.setLoopCount(-1);
    // Fully left gives a mono voice a gain of 1 on that side, so the left output can be compared
    // with the written values directly.
    v.setPan(-1.0f);
    std::vector<float> out;
    for (int round = 0; round < 6; ++round)
    {
        m.mixer.advance(half, &out);
        // The half just played is the one overwritten. After round 0 has played frames 0 to 499,
        // samples 1001 to 1500 go there while the voice moves on to 500. Writing before the
        // advance would replace samples not yet heard.
        writeHalf();
    }
    for (int i = 0; i < 6 * half; ++i)
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(i) * 2], (i + 1) / 8192.0f) << i;
    // Six halves are 3000 frames, three whole trips round the ring, which puts the voice back at
    // its start.
    EXPECT_EQ(v.position(), 0);
}

TEST(Mixer, SyncPointsAndEndArriveInUpdateInOrder)
{
    ManualMixer m;
    SoundPtr sound = bufferOf(m.mixer, std::vector<float>(1000, 0.1f), 1, kRate);
    // The result is the point's index in the order of adding, not of position, and a point beyond
    // the 1000 frames is refused with -1.
    EXPECT_EQ(sound->addSyncPoint(600), 0);
    EXPECT_EQ(sound->addSyncPoint(200), 1);
    EXPECT_EQ(sound->addSyncPoint(5000), -1);
    std::vector<int> seen;
    Voice v = m.mixer.play(sound);
    // The end is recorded as -1, which no accepted sync point has as its index.
    v.setCallback([&](Voice, const VoiceCallbackInfo& info)
                  { seen.push_back(info.kind == VoiceEvent::Ended ? -1 : info.syncPoint); });
    m.advance(300);
    m.mixer.update();
    EXPECT_EQ(seen, std::vector<int>({1}));
    m.advance(1000);
    m.mixer.update();
    // Events follow the position in the sound: index 1 at frame 200, then index 0 at frame 600,
    // then the end.
    EXPECT_EQ(seen, std::vector<int>({1, 0, -1}));

    // An owner that stops its voice and clears its callback before it goes hears nothing more.
    Voice w = m.mixer.play(sound);
    w.setCallback([&](Voice, const VoiceCallbackInfo&) { seen.push_back(9); });
    w.stop();
    // The stop has left an end event waiting for update(). Clearing the callback first means the 9
    // is not recorded, so an owner may go away without a late call reaching it.
    w.setCallback(nullptr);
    m.mixer.update();
    EXPECT_EQ(seen, std::vector<int>({1, 0, -1}));
}

TEST(Mixer, SurroundSoundFoldsDownToStereo)
{
    ManualMixer m;
    const std::vector<float> frame = {0.1f, 0.2f, 0.3f, 0.4f, 0.05f, 0.06f};
    SoundPtr sound = bufferOf(m.mixer, frame, 6, kRate);
    m.mixer.play(sound);
    const auto out = m.advance(1);
    // The third channel goes to both sides and the fifth and sixth to one side each, at 0.7071.
    // The fourth, 0.4 here, is dropped. Left is 0.1 + 0.2121 + 0.0354 = 0.3475.
    EXPECT_FLOAT_EQ(out[0], 0.1f + 0.70710678f * 0.3f + 0.70710678f * 0.05f);
    EXPECT_FLOAT_EQ(out[1], 0.2f + 0.70710678f * 0.3f + 0.70710678f * 0.06f);
}

TEST(Mixer, CaptureWritesTheMixToAWavFile)
{
    TempFolder tmp;
    ManualMixer m;
    ASSERT_TRUE(m.mixer.startCapture(tmp.file("mix.wav")));
    m.mixer.play(bufferOf(m.mixer, audiotest::sine(4800, 2, kRate, 440, 0.5f), 2, kRate));
    const auto out = m.advance(4800);
    m.mixer.stopCapture();
    // libsndfile wants the format field to be zero when it opens an ordinary file for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(tmp.file("mix.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    EXPECT_EQ(info.frames, 4800);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kRate);
    std::vector<float> back(4800 * 2);
    sf_readf_float(f, back.data(), 4800);
    sf_close(f);
    // The tolerance is two steps of a 16-bit sample, so the comparison allows for rounding in the
    // file.
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], out[i], 1.0f / 16384) << i;
}

// An endless silent stream that notes whether the threads other than the test's that read it have
// an alternate signal stack.
class StackProbeDecoder final : public Decoder
{
public:
    StackProbeDecoder()
    {
        m_channels = 1;
        m_sampleRate = kRate;
    }
    size_t read(float* out, size_t frames) override
    {
        // Reads on the creating thread, for instance while the stream is being set up, are not
        // counted. The counters are atomic because the output thread writes them while the test
        // polls them.
        if (std::this_thread::get_id() != Creator) (LsTest::HasSignalStack() ? With : Without) += 1;
        std::fill(out, out + frames, 0.0f);
        return frames;
    }
    bool seek(int64_t) override { return true; }

    // Static, because the decoder itself is handed over to the mixer and the test keeps no pointer
    // to it.
    static inline std::atomic<int> With{0}, Without{0};

private:
    const std::thread::id Creator = std::this_thread::get_id();
};

// Both outputs that run on their own thread: the device (SDL's dummy driver in the test environment)
// and the null output that stands in when no device opens. No timing is asserted, only that the clock
// runs and callbacks come through update().
TEST(Mixer, DeviceOrNullOutputRunsInRealTime)
{
    const char* old = std::getenv("SDL_AUDIODRIVER");
    // Copied because setenv() may invalidate the pointer from getenv(); afterwards the old pointer
    // serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    for (const char* driver : {"dummy", "no-such-driver"})
    {
        SCOPED_TRACE(driver);
        // Must come before init(), where the device is opened. A driver that does not exist still
        // leaves init() successful, with the null output and a warning.
        setenv("SDL_AUDIODRIVER", driver, 1);
        Mixer mixer;
        std::string warning;
        ASSERT_TRUE(mixer.init(MixerSettings{}, &warning));
        if (std::string(driver) == "dummy")
            EXPECT_EQ(mixer.outputKind(), OutputKind::Device) << warning;
        else
        {
            EXPECT_EQ(mixer.outputKind(), OutputKind::Null);
            EXPECT_NE(warning.find("null output"), std::string::npos) << warning;
        }
        // Started paused: the output thread may play all 20 ms before a callback set later exists.
        Voice v = mixer.play(mixer.createBuffer(960, 1, mixer.sampleRate()), {}, true);
        // A plain bool is enough, since the callback runs inside update() on this same thread.
        bool ended = false;
        v.setCallback([&](Voice, const VoiceCallbackInfo&) { ended = true; });
        v.setPaused(false);
        // Waits at most 1000 * 10 ms, about ten seconds, so a stalled output fails the test
        // instead of hanging it.
        for (int i = 0; i < 1000 && !ended; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mixer.update();
        }
        EXPECT_TRUE(ended);
        // The output's thread can report a crash: it has an alternate signal stack.
        StackProbeDecoder::With = StackProbeDecoder::Without = 0;
        Voice probe = mixer.play(
            mixer.createSoundFromDecoder(std::make_unique<StackProbeDecoder>(), SoundMode::Stream));
        for (int i = 0; i < 1000 && StackProbeDecoder::With + StackProbeDecoder::Without == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The probe stream has no end, so it must be stopped by hand.
        probe.stop();
        EXPECT_GT(StackProbeDecoder::With, 0);
        EXPECT_EQ(StackProbeDecoder::Without, 0);
        std::vector<float> out;
        EXPECT_FALSE(mixer.advance(10, &out)); // only the manual output advances by hand
        mixer.shutdown();
    }
    if (old)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

} // namespace
