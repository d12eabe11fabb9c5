/*
 * Tests the audio system with banks written to a folder and an output that moves only when a test
 * asks for a frame. Banks, events and fader groups are created by name and hold nothing until load
 * succeeds, and an event or group can load only while its bank is loaded. Load and unload answer
 * through a callback, while playback end, markers and beats reach subscribed delegates as frames
 * pass. Several tests use objects whose bank, instance or whole system is gone, where calls must
 * answer zero, false or invalid.
 */
#include "services/FMODAudioSystem.h"

#include "tests/services/AudioTestBank.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using audiotest::AudioWorld;

namespace
{

// The callback writes to locals by reference, so this relies on load calling it before it returns;
// a later call would write to a dead stack frame. The optional counter lets a test check that the
// answer comes exactly once.
bool loadOf(IAudioBank& bank, int* calls = nullptr)
{
    bool result = false;
    bank.load(
        [&](bool ok)
        {
            result = ok;
            if (calls) ++*calls;
        });
    return result;
}

// Also checks that the callback ran exactly once, since a false result alone could mean that it
// was never called.
template <class T>
bool unloadOf(T& object)
{
    bool result = false;
    int calls = 0;
    object.unload(
        [&](bool ok)
        {
            result = ok;
            ++calls;
        });
    EXPECT_EQ(calls, 1);
    return result;
}

template <class T>
bool loadedOk(T& object)
{
    bool result = false;
    object.load([&](bool ok) { result = ok; });
    return result;
}

// The base class is built first, so the system is ready when the bank is created, and the bank is
// destroyed before the system.
struct LoadedShow : AudioWorld
{
    std::unique_ptr<IAudioBank> bank{system.createBank(base("show"))};
    LoadedShow() { EXPECT_TRUE(loadedOk(*bank)); }
};

// Before init there is no native system and update reports an invalid handle. A second init must
// return an error and leave the running mixer in place, which the comparison of addresses shows.
TEST(FMODAudioSystem, InitSetsUpTheMixerOnce)
{
    FMODAudioSystem system(port::audio::OutputKind::Manual);
    EXPECT_EQ(system.getNative(), nullptr);
    EXPECT_EQ(system.update(0.016f), kAudioErrInvalidHandle);
    ASSERT_EQ(system.init(), kAudioOk);
    port::audio::Mixer& mixer = system.getNative()->mixer();
    EXPECT_EQ(mixer.maxVoices(), FMODAudioSystem::kChannels);
    EXPECT_FLOAT_EQ(mixer.masterGainDb(), FMODAudioSystem::kMasterGainDb);
    EXPECT_EQ(system.init(), kAudioErrInitialized);
    EXPECT_EQ(&system.getNative()->mixer(), &mixer) << "a second init keeps the running system";
    EXPECT_EQ(system.update(0.016f), kAudioOk);
}

TEST(FMODAudioSystem, PlaybackDoneTellsWhetherStopEndedIt)
{
    struct Case
    {
        const char* name;
        bool stopFirst; // play, then stop
        bool playAgain; // then play again and let it end
        bool expected;
    };
    // The third case guards against a stale flag: the earlier stop must not colour the report of
    // the later natural end.
    const Case cases[] = {
        {"stopped", true, false, true},
        {"ended by itself", false, false, false},
        {"played again after a stop, then ended by itself", true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoadedShow w;
        std::unique_ptr<IAudioEvent> event(w.system.createEvent("Sfx/Short"));
        std::vector<bool> done;
        IAudioEvent::PlaybackDoneLambdaDelegate listener([&](bool stopped) { done.push_back(stopped); });
        // The event is given the listener's address, and the listener is destroyed before the
        // event at the end of each round, so remove has to be called by then.
        IAudioEvent::Remover remove = event->subscribePlaybackDone(&listener);
        ASSERT_TRUE(loadedOk(*event));
        event->play();
        w.frame();
        if (c.stopFirst)
        {
            event->stop();
            w.frame();
            // The report of a stop is checked here and cleared, so that the final check sees only
            // what came after it.
            ASSERT_EQ(done, std::vector<bool>{true});
            done.clear();
        }
        if (c.playAgain || !c.stopFirst)
        {
            if (c.playAgain) event->play();
            w.frames(4);
        }
        // The count is 0 for the case that only stops, as its report was already checked, and 1
        // for the two cases that end by themselves.
        EXPECT_EQ(done, std::vector<bool>(c.stopFirst && !c.playAgain ? 0 : 1, c.expected));
        remove();
    }
}

// The short name given to createEvent comes back as a full path with the event:/ prefix. At 120
// beats per minute a beat lasts 500 ms, which gives the positions 0, 500 and 1000.
TEST(FMODAudioSystem, MarkersAndBeatsReachTheListenersWithThePath)
{
    LoadedShow w;
    std::unique_ptr<IAudioEvent> event(w.system.createEvent("Music/Intro"));
    std::vector<std::string> seen;
    IAudioEvent::TimelineMarkerLambdaDelegate markers(
        [&](std::string path, IAudioEvent::TimelineMarkerData* m)
        { seen.push_back(path + " marker " + m->name + " @" + std::to_string(m->position)); });
    IAudioEvent::BeatLambdaDelegate beats(
        [&](std::string path, IAudioEvent::BeatData* b)
        {
            seen.push_back(path + " beat " + std::to_string(b->bar) + "." + std::to_string(b->beat) + " @" +
                           std::to_string(b->position) + " " + std::to_string(int(b->tempo)) + "bpm " +
                           std::to_string(b->timesignatureupper) + "/" +
                           std::to_string(b->timesignaturelower));
        });
    IAudioEvent::Remover removeMarkers = event->subscribeTimelineMarker(&markers);
    IAudioEvent::Remover removeBeats = event->subscribeBeat(&beats);
    ASSERT_TRUE(loadedOk(*event));
    event->play();
    w.frames(17);
    const std::vector<std::string> expected = {
        "event:/Music/Intro beat 1.1 @0 120bpm 4/4",
        "event:/Music/Intro beat 1.2 @500 120bpm 4/4",
        "event:/Music/Intro beat 1.3 @1000 120bpm 4/4",
        "event:/Music/Intro marker intro @1500",
    };
    EXPECT_EQ(seen, expected);
    removeMarkers();
    removeBeats();
}

// The first delegate leaves the list while the list is being served. The second and third must
// still be called in that round, and only they are called in the next, which makes five calls in
// all.
TEST(FMODAudioSystem, ADelegateThatUnsubscribesItselfLeavesTheOthersServed)
{
    LoadedShow w;
    std::unique_ptr<IAudioEvent> event(w.system.createEvent("Sfx/Short"));
    std::vector<std::string> calls;
    // The lambda refers to this variable, which is filled by the subscription further down, before
    // play can lead to a call.
    IAudioEvent::Remover removeFirst;
    IAudioEvent::PlaybackDoneLambdaDelegate first(
        [&](bool)
        {
            calls.push_back("first");
            removeFirst();
        });
    IAudioEvent::PlaybackDoneLambdaDelegate second([&](bool) { calls.push_back("second"); });
    IAudioEvent::PlaybackDoneLambdaDelegate third([&](bool) { calls.push_back("third"); });
    removeFirst = event->subscribePlaybackDone(&first);
    IAudioEvent::Remover removeSecond = event->subscribePlaybackDone(&second);
    IAudioEvent::Remover removeThird = event->subscribePlaybackDone(&third);
    ASSERT_TRUE(loadedOk(*event));
    for (int round = 0; round < 2; ++round)
    {
        event->play();
        w.frame();
        event->stop();
        w.frame();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third", "second", "third"}));
    removeSecond();
    removeThird();
}

TEST(FMODAudioSystem, BankLoadNeedsTheMainFileOnly)
{
    struct Case
    {
        const char* name;
        bool mainFile;
        bool stringsFile;
        bool expected;
        size_t banksLoaded;
    };
    // The main bank is loaded first and decides the result. Without it the strings bank is left
    // alone, so 0 banks are loaded although that file exists; without the strings bank the load
    // still succeeds with 1.
    const Case cases[] = {
        {"both files", true, true, true, 2},
        {"main file missing: the strings bank is not tried", false, true, false, 0},
        {"strings file missing", true, false, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioWorld w;
        w.folder.write("music.bank", audiotest::kShowBank);
        w.folder.write("music.strings.bank", R"({"audioBank": 1})");
        if (!c.mainFile) std::filesystem::remove(w.folder.file("music.bank"));
        if (!c.stringsFile) std::filesystem::remove(w.folder.file("music.strings.bank"));
        std::unique_ptr<IAudioBank> bank(w.system.createBank(w.base("music")));
        int calls = 0;
        EXPECT_EQ(loadOf(*bank, &calls), c.expected);
        // One answer is given for the pair of files, not one for each.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(w.system.getNative()->banks().size(), c.banksLoaded);
    }
}

// An unloaded bank object keeps its old handles, so a second unload tries them again and reports
// false. Neither the bank nor the event has to be created anew: both can load again after the
// failure.
TEST(FMODAudioSystem, BankUnloadsBothFilesAndCanLoadAgain)
{
    LoadedShow w;
    std::unique_ptr<IAudioEvent> event(w.system.createEvent("Music/Intro"));
    EXPECT_TRUE(unloadOf(*w.bank));
    EXPECT_TRUE(w.system.getNative()->banks().empty());
    EXPECT_FALSE(loadedOk(*event)) << "its bank is gone";
    EXPECT_FALSE(unloadOf(*w.bank)) << "the handles it keeps are no longer loaded";
    EXPECT_TRUE(loadedOk(*w.bank));
    EXPECT_EQ(w.system.getNative()->banks().size(), 2u);
    EXPECT_TRUE(loadedOk(*event));
    w.bank.reset(); // the destructor unloads what it holds
    EXPECT_TRUE(w.system.getNative()->banks().empty());
}

TEST(FMODAudioSystem, FaderGroupVolumeFollowsItsVca)
{
    LoadedShow w;
    std::unique_ptr<IAudioFaderGroup> music(w.system.createFaderGroup("Music"));
    std::unique_ptr<IAudioFaderGroup> missing(w.system.createFaderGroup("Nothing"));
    std::unique_ptr<IAudioFaderGroup> never(w.system.createFaderGroup("Music"));
    EXPECT_TRUE(unloadOf(*never)) << "unload is true even when never loaded";
    EXPECT_FALSE(loadedOk(*missing));
    // A group that failed to load ignores the new volume and goes on answering 0.
    missing->setVolume(0.5f);
    EXPECT_EQ(missing->getVolume(), 0.0f);
    ASSERT_TRUE(loadedOk(*music));
    EXPECT_EQ(music->getVolume(), 1.0f);
    music->setVolume(0.25f);
    EXPECT_EQ(music->getVolume(), 0.25f);
    // Asks the native system itself, so a volume merely remembered by the group would not pass.
    EXPECT_EQ(w.system.getNative()->findVca("vca:/Music")->volume(), 0.25f);
    EXPECT_TRUE(unloadOf(*music));
    // Its bank unloaded takes the VCA with it: the group answers as an invalid handle.
    ASSERT_TRUE(unloadOf(*w.bank));
    music->setVolume(0.5f);
    EXPECT_EQ(music->getVolume(), 0.0f);
}

TEST(FMODAudioSystem, PlaybackStateMapsTheLayersStates)
{
    struct Case
    {
        int raw;
        int expected;
    };
    // The values 0 to 4 pass through unchanged, and those outside that range, negative ones
    // included, become 5.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 5}, {-1, 5}, {1000, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(IAudioEvent::mapPlaybackState(c.raw), c.expected) << c.raw;

    LoadedShow w;
    std::unique_ptr<IAudioEvent> event(w.system.createEvent("Music/Loop"));
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kInvalid) << "no instance yet";
    ASSERT_TRUE(loadedOk(*event));
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kStopped);
    event->play();
    // play alone leaves the event starting, and the next frame turns it to playing. The stop
    // further down shows at once, without a frame.
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kStarting);
    w.frame();
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kPlaying);
    event->stop();
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kStopped);
}

// Loading creates the instance, so the controls work before play is ever called. The parameter
// starts at 2 and has an upper limit of 10, which is where 25 ends up.
TEST(FMODAudioSystem, EventControlsReachTheInstance)
{
    LoadedShow w;
    std::unique_ptr<IAudioEvent> event(w.system.createEvent("Music/Intro"));
    ASSERT_TRUE(loadedOk(*event));
    event->setPaused(true);
    EXPECT_TRUE(event->getPaused());
    event->setVolume(0.5f);
    EXPECT_EQ(event->getVolume(), 0.5f);
    event->setTimelinePosition(700);
    EXPECT_EQ(event->getTimelinePosition(), 700);
    EXPECT_EQ(event->getParameterValue("Intensity"), 2.0f);
    event->setParameterValue("Intensity", 25.0f);
    EXPECT_EQ(event->getParameterValue("Intensity"), 10.0f) << "kept within its range";
    EXPECT_EQ(event->getParameterValue("Unknown"), 0.0f);
    EXPECT_TRUE(unloadOf(*event));
    EXPECT_TRUE(unloadOf(*event)) << "nothing held: true";
}

// The load fails because the bank has no such event, so no instance exists. The setters must do
// nothing, and the getters must answer 0 or false instead of what was just set.
TEST(FMODAudioSystem, GettersAnswerZeroWithoutAnInstance)
{
    LoadedShow w;
    std::unique_ptr<IAudioEvent> unknown(w.system.createEvent("No/Such"));
    EXPECT_FALSE(loadedOk(*unknown));
    unknown->play();
    unknown->setVolume(0.5f);
    unknown->setPaused(true);
    EXPECT_FALSE(unknown->getPaused());
    EXPECT_EQ(unknown->getVolume(), 0.0f);
    EXPECT_EQ(unknown->getTimelinePosition(), 0);
    EXPECT_EQ(unknown->getParameterValue("Intensity"), 0.0f);
}

TEST(FMODAudioSystem, ObjectsThatOutliveTheSystemSeeInvalidHandles)
{
    auto w = std::make_unique<LoadedShow>();
    std::unique_ptr<IAudioEvent> event(w->system.createEvent("Music/Loop"));
    std::unique_ptr<IAudioFaderGroup> fader(w->system.createFaderGroup("Music"));
    ASSERT_TRUE(loadedOk(*event));
    ASSERT_TRUE(loadedOk(*fader));
    event->play();
    w->frame();
    // Taken out before the system is destroyed, because the bank would otherwise go down with the
    // world that holds it.
    std::unique_ptr<IAudioBank> bank = std::move(w->bank);
    w.reset();
    event->stop();
    EXPECT_EQ(event->getVolume(), 0.0f);
    EXPECT_EQ(event->getPlaybackState(), IAudioEvent::kInvalid);
    EXPECT_EQ(fader->getVolume(), 0.0f);
    EXPECT_FALSE(unloadOf(*bank));
    // False here, while unloading an event that holds nothing gives true: this one still holds a
    // handle, and the handle is no longer valid.
    EXPECT_FALSE(unloadOf(*event));
    EXPECT_FALSE(loadedOk(*event));
}

} // namespace
