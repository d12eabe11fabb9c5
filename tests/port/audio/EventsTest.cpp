/*
 * Drives the event system against a small example bank and checks what games would see: callbacks,
 * playback states, timeline positions and the mixed samples. ExampleBank sets up a mixer with
 * manual output and loads the banks; its tick mixes a stretch of frames and then calls update, so
 * time moves only as the tests ask. Because the bank's sound is a float WAV at the mixer rate,
 * output can be compared with the generated tone by index. Further tests write banks of their own
 * to check looping, refused input and unloading.
 */
#include "port/audio/Events.h"

#include "AudioTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace port::audio;
using audiotest::TempFolder;

namespace
{

// The mixer's rate, which the sample arithmetic below relies on: 48 frames per millisecond, and a
// tone at this rate plays without resampling.
constexpr int kRate = 48000;
constexpr size_t kTick = 4800; // 100 ms per game frame

// The example bank from the tests' folder with its sound: 2 s of stereo tone (longer than the 1.5 s event).
struct ExampleBank
{
    // Member order matters: the event system holds on to the mixer and so is built after it and
    // destroyed before it, and the folder with the files goes last.
    TempFolder tmp;
    Mixer mixer;
    EventSystem system{mixer};
    std::vector<float> tone = audiotest::sine(2 * kRate, 2, kRate, 330, 0.5f);

    // The sound must be in the folder and the mixer set up before the banks load, since a bank
    // whose sound cannot be loaded is refused. The checks are EXPECT because googletest's ASSERT
    // macros return from the function, which a constructor does not allow.
    ExampleBank()
    {
        for (const char* name : {"Example.bank", "Example.strings.bank"})
            std::filesystem::copy_file(std::string(LS_AUDIO_TEST_DIR) + "/bank/" + name, tmp.file(name));
        EXPECT_TRUE(
            audiotest::writeSound(tmp.file("intro.wav"), tone, 2, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        MixerSettings settings;
        settings.output = OutputKind::Manual;
        EXPECT_TRUE(mixer.init(settings));
        std::string message;
        EXPECT_TRUE(system.loadBank(tmp.file("Example.bank"), &message)) << message;
        EXPECT_TRUE(system.loadBank(tmp.file("Example.strings.bank"), &message)) << message;
    }

    // Mixes first and updates second, so the callbacks of a tick already cover the time just
    // mixed: the fifth 100 ms tick delivers what lies at 500 ms.
    std::vector<float> tick(size_t frames = kTick)
    {
        std::vector<float> out;
        mixer.advance(frames, &out);
        system.update();
        return out;
    }
};

// Turns a callback into one line that can be compared as text, such as "beat 1.2 @500 120bpm 4/4
// event:/Music/Intro". Positions are in milliseconds.
std::string describe(const EventCallbackInfo& info)
{
    std::ostringstream s;
    if (info.kind == kEventMarker) s << "marker " << info.marker.name << " @" << info.marker.position;
    if (info.kind == kEventBeat)
        s << "beat " << info.beat.bar << "." << info.beat.beat << " @" << info.beat.position << " "
          << info.beat.tempo << "bpm " << info.beat.timeSignatureUpper << "/" << info.beat.timeSignatureLower;
    if (info.kind == kEventStopped) s << "stopped";
    return s.str() + " " + info.path;
}

std::string writeFile(const TempFolder& tmp, const std::string& name, const std::string& text)
{
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Writing a std::string keeps embedded zero bytes.
    std::ofstream(tmp.file(name), std::ios::binary) << text;
    return tmp.file(name);
}

TEST(Events, MarkersBeatsAndStoppedArriveInUpdateInTimelineOrder)
{
    ExampleBank b;
    std::string error;
    auto intro = b.system.createInstance("event:/Music/Intro", &error);
    ASSERT_TRUE(intro) << error;
    std::vector<std::string> seen;
    int tickNo = 0;
    intro->setCallback(
        [&](EventInstance& instance, const EventCallbackInfo& info)
        {
            // tickNo is captured by reference, so the prefix shows which update delivered the
            // callback, not just the order.
            seen.push_back(std::to_string(tickNo) + ": " + describe(info));
            EXPECT_EQ(&instance, intro.get());
        });
    EXPECT_EQ(intro->playbackState(), PlaybackState::Stopped);
    intro->start();
    EXPECT_EQ(intro->playbackState(), PlaybackState::Starting);
    // Gathers 20 ticks, 96,000 frames. The check at the end wants the first 72,000 (1.5 s at 48
    // kHz, 144,000 samples) equal to the tone and the rest silent.
    std::vector<float> out;
    // Updates without mixing: no time has passed, yet the beat at 0 is delivered and the state
    // moves from Starting to Playing.
    b.system.update(); // tick 0: the start of the timeline
    EXPECT_EQ(intro->playbackState(), PlaybackState::Playing);
    for (tickNo = 1; tickNo <= 20; ++tickNo)
    {
        const auto chunk = b.tick();
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (tickNo == 10)
        {
            EXPECT_EQ(intro->timelinePosition(), 1000);
        }
    }
    // At 120 bpm a beat lasts 500 ms. The one that would fall on 1,500 ms, the event's end, does
    // not come, while the marker there does, ahead of the stopped callback.
    const std::vector<std::string> expected = {
        "0: beat 1.1 @0 120bpm 4/4 event:/Music/Intro",
        "5: beat 1.2 @500 120bpm 4/4 event:/Music/Intro",
        "10: beat 1.3 @1000 120bpm 4/4 event:/Music/Intro",
        "15: marker intro @1500 event:/Music/Intro",
        "15: stopped event:/Music/Intro",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(intro->playbackState(), PlaybackState::Stopped);
    // The sound plays exactly the event's 1.5 s, though the file runs on.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 72000 * 2 ? b.tone[i] : 0.0f) << "sample " << i;
}

TEST(Events, StopFadesOutOrEndsAtOnce)
{
    ExampleBank b;
    // The fade-out case has to run first: it uses the mixer clock as an index into the tone, which
    // fits only while the sound started at clock 0.
    for (StopMode mode : {StopMode::AllowFadeOut, StopMode::Immediate})
    {
        SCOPED_TRACE(mode == StopMode::Immediate ? "immediate" : "fade-out");
        auto intro = b.system.createInstance("event:/Music/Intro");
        int stopped = 0;
        // The mask limits the callback to the stopped kind; the count must end at one for either
        // mode.
        intro->setCallback([&](EventInstance&, const EventCallbackInfo& info)
                           { stopped += info.kind == kEventStopped; },
                           kEventStopped);
        intro->start();
        b.tick(3 * kTick);
        // Three ticks have been mixed, so this is 14,400 in the fade-out case, the tone frame at
        // which the fade begins.
        const uint64_t at = b.mixer.masterGroup().clock();
        intro->stop(mode);
        const auto out = b.tick(); // 100 ms
        if (mode == StopMode::Immediate)
        {
            EXPECT_EQ(intro->playbackState(), PlaybackState::Stopped);
            for (float s : out)
                ASSERT_EQ(s, 0.0f);
        }
        else
        {
            // A straight ramp over the event's 200 ms fade (9,600 frames).
            EXPECT_EQ(intro->playbackState(), PlaybackState::Stopping);
            // Samples the left channel at a few spread-out frames. The ramp starts at 1 for i = 0
            // and has come down to 5,612 / 9,600, about 0.58, at i = 3,988.
            for (size_t i = 0; i < kTick; i += 997)
            {
                const float ramp = static_cast<float>(9600 - i) / 9600.0f;
                ASSERT_NEAR(out[i * 2], b.tone[(at + i) * 2] * ramp, 1e-6f) << i;
            }
            EXPECT_EQ(stopped, 0);
            const auto tail = b.tick(); // the fade's second half; the voice ends with it
            // The left sample of the fade's last frame: the ramp is down to 1/9,600 and the tone
            // peaks at 0.5, so at most about 0.00005 is left.
            EXPECT_LT(std::abs(tail[2 * 4799]), 1e-4f);
            for (float s : b.tick())
                ASSERT_EQ(s, 0.0f);
        }
        EXPECT_EQ(intro->playbackState(), PlaybackState::Stopped);
        EXPECT_EQ(stopped, 1);
    }
}

TEST(Events, PauseTimelineParametersVolumeAndVca)
{
    ExampleBank b;
    auto intro = b.system.createInstance("event:/Music/Intro");
    std::vector<std::string> markers;
    intro->setCallback([&](EventInstance&, const EventCallbackInfo& info)
                       { markers.push_back(info.marker.name); },
                       kEventMarker);
    intro->start();
    // Two ticks in one step put the timeline at 200 ms, where the pause must hold it.
    b.tick(2 * kTick);
    intro->setPaused(true);
    EXPECT_TRUE(intro->paused());
    for (float s : b.tick(5 * kTick))
        ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(intro->timelinePosition(), 200);
    intro->setPaused(false);
    intro->setTimelinePosition(1400);
    EXPECT_EQ(intro->timelinePosition(), 1400);
    // Half a tick moves the timeline from 1,400 to 1,450 ms, short of the marker at 1,500; the
    // second half reaches it. The jump itself must not deliver anything.
    auto out = b.tick(kTick / 2);
    EXPECT_FLOAT_EQ(out[0], b.tone[1400 * 48 * 2]); // the sound follows the timeline
    EXPECT_EQ(markers, std::vector<std::string>{});
    b.tick(kTick / 2);
    EXPECT_EQ(markers, std::vector<std::string>{"intro"});

    float value = 0, final = 0;
    EXPECT_TRUE(intro->getParameter("Intensity", &value, &final));
    EXPECT_EQ(value, 2.0f);
    EXPECT_TRUE(intro->setParameter("Intensity", 7.5f));
    EXPECT_TRUE(intro->getParameter("Intensity", &value, &final));
    EXPECT_EQ(value, 7.5f);
    EXPECT_EQ(final, 7.5f);
    // A value past the parameter's range is accepted and clamped, here to 10, whereas an unknown
    // name makes the call return false.
    EXPECT_TRUE(intro->setParameter("Intensity", 99.0f));
    intro->getParameter("Intensity", &value);
    EXPECT_EQ(value, 10.0f);
    EXPECT_FALSE(intro->setParameter("Nope", 1.0f));
    EXPECT_FALSE(intro->getParameter("Nope", &value));

    // Volume and VCA multiply; the looping ambience starts at its own bank volume of 0.5.
    Vca* vca = b.system.findVca("vca:/Music");
    ASSERT_TRUE(vca);
    EXPECT_FALSE(b.system.findVca("vca:/Nope"));
    // The event ran to its end at 1,500 ms, so this starts it again from the beginning and the
    // output lines up with the start of the tone.
    intro->start();
    intro->setVolume(0.5f);
    vca->setVolume(0.5f);
    EXPECT_EQ(vca->volume(), 0.5f);
    out = b.tick(10);
    // Index 6 is the left sample of frame 3. Index 0 would prove nothing, since the sine starts at
    // zero whatever the volume.
    EXPECT_FLOAT_EQ(out[6], b.tone[6] * 0.25f);
    auto wind = b.system.createInstance("event:/Ambience/Wind");
    // Silences the intro so that the next samples hold the ambience alone.
    intro->stop(StopMode::Immediate);
    wind->start();
    out = b.tick(10);
    EXPECT_FLOAT_EQ(out[6], b.tone[6] * 0.5f); // not under the VCA
    // Together with the 10 frames above this makes 100,810 frames, a little over 2,100 ms, and 100
    // ms into the second pass.
    b.tick(2 * kRate + 4800);
    EXPECT_EQ(wind->playbackState(), PlaybackState::Playing);
    EXPECT_EQ(wind->timelinePosition(), 100); // looped once around its 2 s
}

TEST(Events, LoopingTimelineRepeatsItsMarkersAndBeats)
{
    ExampleBank b;
    // An event without a sound takes its duration from length, and a tempo without a lower figure
    // counts quarters. At 90 bpm the second beat falls at 766.67 ms, reported as 767, and a third
    // at 1,433 would lie past the loop's end. Each pass thus has three items: two beats and the
    // marker "half".
    const std::string bank =
        R"({"audioBank": 1, "events": [{"path": "event:/Loop", "length": 1000, "loop": true,
        "markers": [{"name": "half", "position": 500}, {"name": "end", "position": 1000}],
        "tempo": {"bpm": 90, "upper": 3, "position": 100}}]})";
    ASSERT_TRUE(b.system.loadBank(writeFile(b.tmp, "Loop.bank", bank)));
    auto loop = b.system.createInstance("event:/Loop");
    std::vector<std::string> seen;
    loop->setCallback([&](EventInstance&, const EventCallbackInfo& info) { seen.push_back(describe(info)); });
    loop->start();
    for (int t = 0; t < 21; ++t)
        b.tick();
    // Beats every 666.67 ms from 100 ms, counted on within each pass; the marker at the loop's end is
    // the start of the next pass and does not come.
    const std::vector<std::string> expected = {
        "beat 1.1 @100 90bpm 3/4 event:/Loop", "marker half @500 event:/Loop",
        "beat 1.2 @767 90bpm 3/4 event:/Loop", "beat 1.1 @100 90bpm 3/4 event:/Loop",
        "marker half @500 event:/Loop",        "beat 1.2 @767 90bpm 3/4 event:/Loop",
        "beat 1.1 @100 90bpm 3/4 event:/Loop", // at 2,100 ms, the end of the last tick
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(loop->timelinePosition(), 100);
    // A long stall brings the items of the last passes only, still in order.
    seen.clear();
    // 100 s in one step is 100 passes, from 2,100 to 102,100 ms. Delivering them all would take
    // 300 callbacks; the system keeps to 46, beginning with the first beat of a whole pass.
    b.tick(100 * static_cast<size_t>(kRate));
    EXPECT_EQ(seen.size(), 15u * 3 + 1); // 15 whole passes and the first 100 ms of the current one
    EXPECT_EQ(seen.front(), expected[0]);
    EXPECT_EQ(loop->playbackState(), PlaybackState::Playing);
}

TEST(Events, BadPathsForeignFilesAndWrongTypesFailClearly)
{
    ExampleBank b;
    std::string error;
    EXPECT_FALSE(b.system.createInstance("event:/Music/Nope", &error));
    EXPECT_NE(error.find("event:/Music/Nope"), std::string::npos);

    // Not our format: loads empty with its warning.
    std::string message;
    // The explicit length of 12 keeps the zero bytes; without it the string would end after
    // "RIFF".
    Bank* foreign =
        b.system.loadBank(writeFile(b.tmp, "Foreign.bank", std::string("RIFF\0\0\0\0FEV ", 12)), &message);
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(foreign->empty());
    EXPECT_NE(message.find("not in this system's bank format"), std::string::npos) << message;
    EXPECT_EQ(foreign->warning(), message);
    EXPECT_TRUE(b.system.unloadBank(foreign));
    EXPECT_FALSE(b.system.unloadBank(foreign));
    // Nested deeper than the parser goes: foreign too, not an escaping exception.
    Bank* deep = b.system.loadBank(
        writeFile(b.tmp, "Deep.bank", "{\"audioBank\":1,\"events\":" + std::string(5000, '[')), &message);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->empty());
    EXPECT_NE(message.find("not in this system's bank format"), std::string::npos) << message;
    EXPECT_TRUE(b.system.unloadBank(deep));
    // Past 16 MB: another tool's bank with its samples is foreign, a description of ours is refused.
    std::string big(17u << 20, '\x7f');
    Bank* bigForeign = b.system.loadBank(writeFile(b.tmp, "Big.bank", big), &message);
    ASSERT_TRUE(bigForeign);
    EXPECT_TRUE(bigForeign->empty());
    // Same size, but a brace after leading white space makes it look like a description in this
    // system's format, so the load returns null instead of an empty bank.
    big.assign(17u << 20, ' ');
    big[1] = '{';
    EXPECT_FALSE(b.system.loadBank(writeFile(b.tmp, "BigOurs.bank", big), &message));
    EXPECT_NE(message.find("too large"), std::string::npos) << message;
    EXPECT_TRUE(b.system.unloadBank(bigForeign));
    EXPECT_FALSE(b.system.loadBank(b.tmp.file("Missing.bank"), &message));
    EXPECT_NE(message.find("cannot be opened"), std::string::npos);
    // The fixture has already loaded this file, and a bank cannot be loaded twice.
    EXPECT_FALSE(b.system.loadBank(b.tmp.file("Example.bank"), &message));
    EXPECT_NE(message.find("already loaded"), std::string::npos);

    struct Case
    {
        const char* text;
        const char* complaint;
    };
    const Case cases[] = {
        {R"({"audioBank": 2})", "audioBank must be 1"},
        {R"({"audioBank": 1, "events": {}})", "events must be an array"},
        {R"({"audioBank": 1, "events": [7]})", "events[0] must be an object"},
        {R"({"audioBank": 1, "events": [{"path": 5, "length": 10}]})", "events[0].path must be a string"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a"}]})", "events[0].length is missing"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": "long"}]})",
         "events[0].length must be a number"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": -5}]})",
         "events[0].length must lie in"},
        {R"({"audioBank": 1, "events": [{"path": "a", "length": 5}]})", "must start with \"event:/\""},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": 5, "loop": 1}]})",
         "events[0].loop must be true or false"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": 5, "markers": [{"name": "m", "position": 6}]}]})",
         "events[0].markers[0].position must lie in"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": 5, "tempo": {"bpm": 0}}]})",
         "events[0].tempo.bpm"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "sound": "none.wav"}]})",
         "events[0].sound cannot be loaded"},
        {R"({"audioBank": 1, "events": [{"path": "event:/Music/Intro", "length": 5}]})", "is already loaded"},
        {R"({"audioBank": 1, "events": [{"path": "event:/a", "length": 5, "parameters": [{"name": "p", "min": 1, "max": 0}]}]})",
         "events[0].parameters[0].max must lie in"},
        {R"({"audioBank": 1, "vcas": [{"path": "vca:/v", "events": [1]}]})",
         "vcas[0].events[0] must be a string"},
    };
    // The cases share one file name, and several share the path "event:/a". That works only if a
    // refused load leaves nothing behind; otherwise later cases would complain of a bank or event
    // already loaded.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(b.system.loadBank(writeFile(b.tmp, "Bad.bank", c.text), &message));
        EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
        EXPECT_NE(message.find("Bad.bank"), std::string::npos) << message;
    }
    // Just the fixture's two banks remain: the foreign ones were unloaded and the refused ones
    // never joined the list.
    EXPECT_EQ(b.system.banks().size(), 2u);
}

// Writes the mix of a scripted scene to a WAV file to listen to: set LS_AUDIO_MIX_OUT to keep it.
TEST(Events, ScriptedEventMixGoesToAWavFile)
{
    ExampleBank b;
    const char* keep = std::getenv("LS_AUDIO_MIX_OUT");
    // An empty variable counts as unset. The fallback lies in the fixture's folder and is removed
    // with it.
    const std::string path = keep && *keep ? keep : b.tmp.file("mix.wav");
    std::string error;
    // Capture starts before the first tick, so the file holds the whole scene and its length can
    // be checked exactly.
    ASSERT_TRUE(b.mixer.startCapture(path, &error)) << error;
    b.mixer.setMasterGainDb(5.0f);
    b.mixer.masterGroup().setVolume(0.5f);
    auto intro = b.system.createInstance("event:/Music/Intro");
    auto wind = b.system.createInstance("event:/Ambience/Wind");
    intro->start();
    // Changes are made before their tick is mixed, so t == 5 takes effect at 400 ms. The intro is
    // stopped at 1,100 ms, before its own end, and started again at 1,900 ms with the VCA still at
    // 0.4.
    for (int t = 1; t <= 40; ++t) // 4 s of game frames
    {
        if (t == 5) wind->start();
        if (t == 8) b.system.findVca("vca:/Music")->setVolume(0.4f);
        if (t == 12) intro->stop(StopMode::AllowFadeOut);
        if (t == 20) intro->start();
        if (t == 30) wind->stop(StopMode::Immediate);
        b.tick();
    }
    // Capture must end before the file is opened below, so that the length read is the final one:
    // 40 ticks of 4,800 frames, 192,000 in all.
    b.mixer.stopCapture();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.frames, 40 * static_cast<sf_count_t>(kTick));
    if (keep && *keep) std::printf("mix written to %s\n", path.c_str());
}

} // namespace
