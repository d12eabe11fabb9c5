/*
 * Exercises the audio services a script can ask for by giving script objects native overrides,
 * calling their methods by name and comparing the callbacks the fake runtime records. Each
 * override reaches the audio test world through the delegate, and its completions pass through the
 * game-thread queue, so a test has to run a frame before it can see one. Script values are turned
 * into text that shows their kind, which lets one string comparison check a callback's name,
 * argument kinds and values. The world has to exist before the manager and outlast it.
 */
#include "nativeoverrides/NativeOverrideAudioBank.h"
#include "nativeoverrides/NativeOverrideAudioEvent.h"
#include "nativeoverrides/NativeOverrideAudioFaderGroup.h"
#include "nativeoverrides/NativeOverrideAudioSystem.h"
#include "nativeoverrides/NativeOverrideManager.h"
#include "services/GameThreadProcessManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"
#include "tests/services/AudioTestBank.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace FakeScript;

namespace
{

// Leads the manager to the test world's audio system. The pointer is borrowed: SetUp fills it
// before the manager is built, and the world is destroyed after the manager.
struct AppDelegate final : NativeOverrideDelegate
{
    bool IsPaused() override { return false; }
    void unlockAchievement(const std::string&) override {}
    IAudioSystem* getAudioSystem() override { return audio; }
    IAudioSystem* audio = nullptr;
};

// Gives Int and Number different suffixes, so 1i and 1n do not compare equal although both mean
// one. Objects are rendered recursively in the order memberNames gives; a kind without a case,
// such as an array or null, becomes "?".
std::string describe(Runtime& runtime, const Value& v)
{
    switch (v.GetKind())
    {
    case Value::Kind_Boolean:
        return v.GetBool() ? "true" : "false";
    case Value::Kind_Int:
        return std::to_string(v.GetInt()) + "i";
    case Value::Kind_Number:
    {
        std::ostringstream s;
        s << v.GetNumber() << "n";
        return s.str();
    }
    case Value::Kind_String:
        return std::string("\"") + v.GetString() + "\"";
    case Value::Kind_Object:
    {
        std::string out = "{";
        for (const std::string& name : runtime.memberNames(v))
            out += (out.size() > 1 ? ", " : "") + name + ": " + describe(runtime, runtime.member(v, name));
        return out + "}";
    }
    case Value::Kind_Undefined:
        return "undefined";
    default:
        return "?";
    }
}

class AudioOverrides : public LsTest::KernelFixture
{
protected:
    // The order follows the dependencies: the delegate needs the world's system, the movie is
    // built on the runtime, and the manager takes the filled delegate.
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        world = std::make_unique<audiotest::AudioWorld>();
        app.audio = &world->system;
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime, world->folder.file("show.swf"));
        manager = std::make_unique<NativeOverrideManager>(nullptr, &app);
    }
    // The script values go first because they refer to objects of the runtime. Resetting the
    // manager drops its hold on the overrides, and resetting the runtime drops the script
    // functions that hold them too. The queue is then drained while the audio world still exists,
    // so a leftover post does not run after its end.
    void TearDown() override
    {
        services.clear();
        manager.reset();
        runtime.reset();
        movie.reset();
        GameThreadProcessManager::getInstance()->process();
        world.reset();
        LsTest::KernelFixture::TearDown();
    }

    // Returns a reference into the services vector. A test that keeps it across further calls must
    // reserve enough room first, since a reallocation would leave it dangling.
    Value& make(const char* service)
    {
        services.push_back(movie->object());
        manager->createOverride(textValue(service), movie.get(), services.back());
        return services.back();
    }
    // Fails the test when the runtime cannot run the method, then still returns the value. A
    // native method that ignores the call leaves a result that reads as "undefined".
    Value call(const Value& object, const char* method, std::vector<Value> args = {})
    {
        Value result;
        EXPECT_TRUE(runtime->call(object, method, std::move(args), &result)) << method;
        return result;
    }
    // The frame's order: the game-thread queue, then the audio update (which posts the callbacks).
    void frame(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            // Callbacks posted by the audio update below wait for the queue run of the next pass,
            // so an audio callback reaches the script one frame after the update that caused it.
            GameThreadProcessManager::getInstance()->process();
            world->frame();
        }
    }
    // Empties the runtime's record, so a second call returns just what arrived since the first. An
    // entry reads like "onLoadComplete(true)".
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const Invocation& i : runtime->takeInvocations())
        {
            std::string line = i.name + "(";
            for (size_t a = 0; a < i.args.size(); ++a)
                line += (a ? ", " : "") + describe(*runtime, i.args[a]);
            out.push_back(line + ")");
        }
        return out;
    }
    std::string result(const Value& v) { return describe(*runtime, v); }

    AppDelegate app;
    std::unique_ptr<audiotest::AudioWorld> world;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<NativeOverrideManager> manager;
    std::vector<Value> services;
};

// An event override on a loaded bank.
class AudioEventOverride : public AudioOverrides
{
protected:
    // Loads the bank through the audio system itself, not through a script service, so the events
    // named in the tests can be found before any override asks for them.
    void SetUp() override
    {
        AudioOverrides::SetUp();
        bank.reset(world->system.createBank(world->base("show")));
        bank->load([](bool ok) { EXPECT_TRUE(ok); });
        // Keeps the event pointer valid while a test makes up to seven more services.
        services.reserve(8);
        event = &make("AudioEvent");
    }
    // Clears the pointer before the vector it points into, and releases the overrides before the
    // bank that holds their events. The bank must go before the base TearDown destroys the system
    // that created it; the resets repeated there find nothing left.
    void TearDown() override
    {
        event = nullptr;
        services.clear();
        manager.reset();
        bank.reset();
        AudioOverrides::TearDown();
    }

    std::unique_ptr<IAudioBank> bank;
    Value* event = nullptr;
};

TEST_F(AudioOverrides, ServicesAreCreatedByTheirNames)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> methods;
    } cases[] = {
        {"AudioEvent",
         {"ctorNative", "disposeNative", "loadNative", "unloadNative", "playNative", "stopNative",
          "setPausedNative", "getPausedNative", "setVolumeNative", "getVolumeNative", "setPositionNative",
          "getPositionNative", "setParameterValueNative", "getParameterValueNative",
          "getPlaybackStateNative"}},
        {"AudioBank", {"ctorNative", "disposeNative", "loadNative", "unloadNative"}},
        {"AudioFaderGroup",
         {"ctorNative", "disposeNative", "loadNative", "unloadNative", "setVolumeNative", "getVolumeNative"}},
        {"AudioSystem", {}},
    };
    services.reserve(std::size(cases));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = manager->getOverrides().size();
        Value& object = make(c.name);
        ASSERT_EQ(manager->getOverrides().size(), before + 1);
        // Compares names and order. AudioSystem has no methods, yet it still adds an entry to the
        // manager's list.
        EXPECT_EQ(runtime->memberNames(object), c.methods);
    }
    // AudioSystem is the last case and new overrides are appended, so the back of the list is the
    // one just made.
    auto* system = dynamic_cast<NativeOverrideAudioSystem*>(manager->getOverrides().back());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->getAudioSystem(), &world->system);
}

TEST_F(AudioEventOverride, LoadPlayAndTheEndOfPlaybackArriveInLaterFrames)
{
    call(*event, "ctorNative", {textValue("Sfx/Short")});
    call(*event, "loadNative");
    EXPECT_TRUE(calls().empty()) << "completions wait for the queue";
    frame();
    EXPECT_EQ(calls(), std::vector<std::string>{"onLoadComplete(true)"});
    call(*event, "playNative");
    // Four frames let the short sound start, end by itself and deliver its callback. The argument
    // is false for a natural end and true after stopNative, as the second playback shows.
    frame(4);
    EXPECT_EQ(calls(), std::vector<std::string>{"onPlaybackDone(false)"});
    call(*event, "playNative");
    frame();
    call(*event, "stopNative");
    frame(2);
    EXPECT_EQ(calls(), std::vector<std::string>{"onPlaybackDone(true)"});
    call(*event, "unloadNative");
    frame();
    EXPECT_EQ(calls(), std::vector<std::string>{"onUnloadComplete(true)"});
}

TEST_F(AudioEventOverride, AnUnknownEventFailsToLoadInALaterFrame)
{
    call(*event, "ctorNative", {textValue("No/Such/Event")});
    // The failure is reported like a success, through the queue, so the script gets no callback
    // from inside its own loadNative call.
    call(*event, "loadNative");
    EXPECT_TRUE(calls().empty());
    frame(3);
    EXPECT_EQ(calls(), std::vector<std::string>{"onLoadComplete(false)"});
    EXPECT_EQ(result(call(*event, "getPlaybackStateNative")), "\"invalid\"");
}

TEST_F(AudioEventOverride, MarkersAndBeatsBecomePlainObjects)
{
    call(*event, "ctorNative", {textValue("Music/Intro")});
    call(*event, "loadNative");
    // Playing does not have to wait for onLoadComplete: the event plays at once, and the load's
    // completion still arrives ahead of the first beat.
    call(*event, "playNative");
    frame(18);
    // At a tempo of 120 a beat lasts 60000 / 120 = 500 ms, hence the positions 0, 500 and 1000. At
    // 1500 the marker arrives, followed by the end of playback instead of a fourth beat. The tempo
    // is a Number, the other numeric members are Ints.
    const std::vector<std::string> expected = {
        "onLoadComplete(true)",
        "onBeat({bar: 1i, beat: 1i, position: 0i, tempo: 120n, timesignatureupper: 4i, timesignaturelower: "
        "4i})",
        "onBeat({bar: 1i, beat: 2i, position: 500i, tempo: 120n, timesignatureupper: 4i, timesignaturelower: "
        "4i})",
        "onBeat({bar: 1i, beat: 3i, position: 1000i, tempo: 120n, timesignatureupper: 4i, "
        "timesignaturelower: 4i})",
        "onTimelineMarker({name: \"intro\", position: 1500i})",
        "onPlaybackDone(false)",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(AudioEventOverride, GettersAndSettersReachTheEvent)
{
    call(*event, "ctorNative", {textValue("Music/Intro")});
    call(*event, "loadNative");
    EXPECT_EQ(result(call(*event, "getPlaybackStateNative")), "\"stopped\"");
    call(*event, "setPausedNative", {boolValue(true)});
    EXPECT_EQ(result(call(*event, "getPausedNative")), "true");
    call(*event, "setVolumeNative", {numberValue(0.5)});
    EXPECT_EQ(result(call(*event, "getVolumeNative")), "0.5n");
    call(*event, "setVolumeNative", {intValue(1)});
    EXPECT_EQ(result(call(*event, "getVolumeNative")), "1n") << "an int literal is a number too";
    call(*event, "setPositionNative", {intValue(750)});
    EXPECT_EQ(result(call(*event, "getPositionNative")), "750i");
    call(*event, "setParameterValueNative", {textValue("Intensity"), numberValue(4)});
    EXPECT_EQ(result(call(*event, "getParameterValueNative", {textValue("Intensity")})), "4n");
    // Wrong kinds are ignored.
    call(*event, "setVolumeNative", {textValue("loud")});
    // Position accepts an Int but no Number, so 1.5 is dropped rather than rounded and 750 stays.
    // Volume is more lenient and takes both numeric kinds. The parameter calls need a string as
    // the name.
    call(*event, "setPositionNative", {numberValue(1.5)});
    call(*event, "setParameterValueNative", {intValue(3), numberValue(1)});
    EXPECT_EQ(result(call(*event, "getVolumeNative")), "1n");
    EXPECT_EQ(result(call(*event, "getPositionNative")), "750i");
    EXPECT_EQ(result(call(*event, "getParameterValueNative", {intValue(3)})), "undefined");
    call(*event, "setPausedNative", {boolValue(false)});
    call(*event, "playNative");
    // playNative changes the state at once, before any frame has run; the next audio update moves
    // it on to "playing".
    EXPECT_EQ(result(call(*event, "getPlaybackStateNative")), "\"starting\"");
    frame();
    EXPECT_EQ(result(call(*event, "getPlaybackStateNative")), "\"playing\"");
    // The range reaches past the named states on purpose: a value without a state of its own must
    // still give a text, which for 9 is "invalid".
    for (int state = -1; state <= 6; ++state)
        EXPECT_STRNE(NativeOverrideAudioEvent::playbackStateText(state), "") << state;
    EXPECT_STREQ(NativeOverrideAudioEvent::playbackStateText(1), "sustaining");
    EXPECT_STREQ(NativeOverrideAudioEvent::playbackStateText(4), "stopping");
    EXPECT_STREQ(NativeOverrideAudioEvent::playbackStateText(9), "invalid");
}

TEST_F(AudioEventOverride, CallsBeforeTheEventIsNamedOrAfterDisposalAreIgnored)
{
    const char* getters[] = {"getPausedNative", "getVolumeNative", "getPositionNative",
                             "getPlaybackStateNative"};
    for (const char* g : getters)
        EXPECT_EQ(result(call(*event, g)), "undefined") << g;
    // Without a ctorNative there is no event to work on, so these calls produce no completion, not
    // even a failed one.
    call(*event, "loadNative");
    call(*event, "playNative");
    frame(2);
    EXPECT_TRUE(calls().empty());

    call(*event, "ctorNative", {textValue("Music/Loop")});
    call(*event, "loadNative");
    call(*event, "playNative");
    frame(2);
    EXPECT_EQ(calls(), std::vector<std::string>{"onLoadComplete(true)"});
    call(*event, "disposeNative");
    call(*event, "disposeNative"); // nothing left to release
    // Disposal is final for the object: naming an event again does not revive it, so the load
    // stays silent and the getters answer "undefined" as they did before the first ctorNative.
    call(*event, "ctorNative", {textValue("Music/Loop")});
    call(*event, "loadNative");
    for (const char* g : getters)
        EXPECT_EQ(result(call(*event, g)), "undefined") << g;
    frame(3);
    EXPECT_TRUE(calls().empty());
}

TEST_F(AudioEventOverride, DisposeDropsABeatPostedJustBefore)
{
    Value& control = make("AudioEvent");
    for (Value* e : {event, &control})
    {
        call(*e, "ctorNative", {textValue("Music/Intro")});
        call(*e, "loadNative");
        call(*e, "playNative");
    }
    frame();
    // Discards the two load completions. The beats at 0 ms were posted by the frame's audio update
    // after its queue run, so they are still waiting and join the beats at 500 ms.
    calls();
    world->frames(5); // the audio update posts the beats at 500 ms; the queue has not run yet
    const int refsBefore = Runtime::obj(*event)->refs;
    call(*event, "disposeNative");
    EXPECT_EQ(Runtime::obj(*event)->refs, refsBefore - 1) << "the override lets go of its object";
    frame();
    // The control, posted alongside, receives the beats at 0 and 500 ms; the disposed one nothing.
    std::vector<std::string> beats;
    for (const Invocation& i : runtime->takeInvocations())
    {
        EXPECT_EQ(i.target, Runtime::obj(control)) << i.name;
        beats.push_back(i.name + " " + describe(*runtime, runtime->member(i.args.at(0), "position")));
    }
    EXPECT_EQ(beats, (std::vector<std::string>{"onBeat 0i", "onBeat 500i"}));
    // Plays on past the remaining beats, the marker and the end, so a callback still tied to the
    // disposed event would show up with the wrong target.
    frame(20);
    for (const Invocation& i : runtime->takeInvocations())
        EXPECT_EQ(i.target, Runtime::obj(control)) << i.name;
}

TEST_F(AudioEventOverride, ASecondCtorLetsGoOfTheFirstEvent)
{
    call(*event, "ctorNative", {textValue("Sfx/Short")});
    call(*event, "loadNative");
    call(*event, "playNative");
    call(*event, "ctorNative", {textValue("Music/Loop")});
    // Sfx/Short ends and reports within four frames in the test above, so five are enough for a
    // leftover callback of the first event to appear.
    frame(5);
    EXPECT_TRUE(calls().empty()) << "neither the first load nor the first event's end arrives";
    call(*event, "loadNative");
    frame();
    EXPECT_EQ(calls(), std::vector<std::string>{"onLoadComplete(true)"});
}

TEST(AudioBankOverride, BankPathsLieBesideTheMovie)
{
    // The folder is what precedes the last "/", or the last back-slash if the url has no "/", and
    // the name is joined to it with "/". For "data/show\show.swf" the only "/" follows "data", so
    // the result is "data/music". Without a separator, or with a null url, the bare name is
    // returned.
    struct Case
    {
        const char* url;
        const char* expected;
    } cases[] = {
        {"data/show/show.swf", "data/show/music"},
        {"data\\show\\show.swf", "data\\show/music"},
        {"data\\show/show.swf", "data\\show/music"},
        {"data/show\\show.swf", "data/music"}, // a "/" anywhere wins over a later back-slash
        {"show.swf", "music"},                 // in the working folder
        {"", "music"},
        {nullptr, "music"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativeOverrideAudioBank::bankBaseName(c.url, "music"), c.expected)
            << (c.url ? c.url : "null");
}

TEST_F(AudioOverrides, BankLoadsAndUnloadsBesideTheMovie)
{
    // The movie's url is show.swf in this same folder, and ctorNative gets the name without its
    // extension, so "music" must resolve to this file.
    world->folder.write("music.bank", audiotest::kShowBank);
    services.reserve(4);
    Value& bank = make("AudioBank");
    Value& missing = make("AudioBank");
    call(bank, "loadNative"); // before ctorNative: ignored
    call(bank, "ctorNative", {textValue("music")});
    call(missing, "ctorNative", {textValue("nothing")});
    call(bank, "loadNative");
    call(missing, "loadNative");
    EXPECT_TRUE(calls().empty());
    frame();
    EXPECT_EQ(calls(), (std::vector<std::string>{"onLoadComplete(true)", "onLoadComplete(false)"}));
    // Asks the audio engine directly, so the test does not rest on the callback's word alone that
    // the bank is loaded, or later unloaded.
    ASSERT_TRUE(world->system.getNative()->findEvent("event:/Music/Intro"));
    call(bank, "unloadNative");
    frame();
    EXPECT_EQ(calls(), std::vector<std::string>{"onUnloadComplete(true)"});
    EXPECT_FALSE(world->system.getNative()->findEvent("event:/Music/Intro"));
    call(bank, "loadNative");
    call(bank, "disposeNative"); // unloads what it holds; the completion is dropped
    frame();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(world->system.getNative()->banks().empty());
}

TEST_F(AudioOverrides, DisposeBeforeCtorOnlyLetsGoOfTheObject)
{
    services.reserve(2);
    for (const char* service : {"AudioBank", "AudioFaderGroup"})
    {
        SCOPED_TRACE(service);
        Value& object = make(service);
        const int refsBefore = Runtime::obj(object)->refs;
        call(object, "disposeNative");
        // The override gives back its one reference although it has no bank or fader yet. The
        // ctorNative and loadNative that follow must then stay without effect.
        EXPECT_EQ(Runtime::obj(object)->refs, refsBefore - 1);
        call(object, "ctorNative", {textValue("Music")});
        call(object, "loadNative");
        frame();
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(AudioOverrides, FaderGroupSetsItsVcaVolume)
{
    // The fader groups look up their VCA in a loaded bank, so this one comes first and has to stay
    // until the overrides are gone.
    std::unique_ptr<IAudioBank> bank(world->system.createBank(world->base("show")));
    bank->load(nullptr);
    services.reserve(3);
    Value& music = make("AudioFaderGroup");
    Value& never = make("AudioFaderGroup");
    Value& missing = make("AudioFaderGroup");
    EXPECT_EQ(result(call(music, "getVolumeNative")), "undefined") << "before ctorNative";
    call(music, "ctorNative", {textValue("Music")});
    call(never, "ctorNative", {textValue("Music")});
    call(missing, "ctorNative", {textValue("Nothing")});
    call(music, "loadNative");
    // Unloading a group that was not loaded still completes, and with true.
    call(never, "unloadNative");
    call(missing, "loadNative");
    frame();
    EXPECT_EQ(calls(), (std::vector<std::string>{"onLoadComplete(true)", "onUnloadComplete(true)",
                                                 "onLoadComplete(false)"}));
    call(music, "setVolumeNative", {numberValue(0.25)});
    EXPECT_EQ(result(call(music, "getVolumeNative")), "0.25n");
    // Reads the engine's own VCA to prove that the value went further than the override. 0.25 has
    // an exact float form, so plain equality works.
    EXPECT_EQ(world->system.getNative()->findVca("vca:/Music")->volume(), 0.25f);
    // A named group whose load failed answers with the number 0, unlike the "undefined" given
    // before ctorNative.
    EXPECT_EQ(result(call(missing, "getVolumeNative")), "0n");
    // A load and a dispose in the same frame: nothing arrives.
    call(never, "loadNative");
    call(never, "disposeNative");
    frame();
    EXPECT_TRUE(calls().empty());
    // The bank is local to the test, so the overrides using it are released here, before it,
    // instead of in TearDown.
    manager.reset();
    services.clear();
    bank.reset();
}

} // namespace
