// The flash.media classes on a movie of the movie root with a recording renderer: SoundTransform and
// the placeholder classes, a library sound played at the sound loader's hand-back, its channels'
// completion, stop and transforms, and files loaded through the loader thread.
// test-options: tsan
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/classes/flash/media/Sound.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"
#include "fx/media/swf/SoundTagReader.h"
#include "services/FX_AsyncSoundLoader.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/media/swf/SoundRecorders.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace PlayerTest
{
namespace
{

namespace fs = std::filesystem;
using SwfSoundTest::RecordingChannel;
using SwfSoundTest::RecordingRenderer;

// A block defining public class OfSound extending flash.media.Sound, its constructor super() only.
std::vector<uint8_t> SoundSubclassBlock()
{
    return LsTest::SubclassBlock("OfSound", "Sound", "flash.media");
}

// Main, and OfSound linked to a 22,050 Hz DefineSound of 100 frames.
std::vector<uint8_t> SoundMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    // The sound's id comes first and must be the 5 that the symbol table below gives to OfSound;
    // otherwise the class would have no sound to play.
    std::vector<uint8_t> sound = {5, 0, 0x3A, 100, 0, 0, 0};
    // The 100 frames take 200 zero bytes, two to a frame.
    sound.resize(sound.size() + 200, 0);
    tags.Tag(14, sound);
    LsTest::SwfWriter symbol;
    symbol.U16(2).U16(0).String("Main").U16(5).String("OfSound");
    tags.Tag(76, symbol.Data, true);
    // Each class block goes into a tag of its own, and both come before the ShowFrame that ends
    // the first frame.
    for (const std::vector<uint8_t>& block : {LsTest::TimelineClassBlock("Main", {}, {}), SoundSubclassBlock()})
    {
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    return LsTest::BuildMovie(layout, tags.Data);
}

// A native listener gets no pointer to the fixture, so it reaches the running test's event list
// through this global. SetUp points it at Events and TearDown clears it; while it is null, events
// are dropped.
std::vector<std::string>* gEvents = nullptr;
std::function<void()> gAfterEvent; // runs inside the listener, after the event is recorded

// Records "type" or "type:text" of each event it receives.
void RecordEvent(const AS3::ThunkInfo&, AS3::VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // A call without arguments gives no event object and is not recorded.
    AS3::Object* event = argc ? AS3::Classes::ObjectOf(argv[0]) : nullptr;
    if (!gEvents || !event) return;
    auto name = [&](const char* n)
    {
        return AS3::Multiname(&vm.GetPublicNamespace(),
                              Value::ConstructString(vm.GetStringManager().CreateConstString(n)));
    };
    Value t, x;
    Fx::ASString s = vm.GetStringManager().CreateEmptyString();
    (void)event->GetProperty(name("type"), t);
    std::string line = t.ToString(s) ? s.ToCStr() : "?";
    // Only an event with a String text property gets the suffix, so a failed load reads
    // "ioError:soundIOError" and a finished one just "complete".
    if (event->GetProperty(name("text"), x) && x.IsString() && x.ToString(s)) line += std::string(":") + s.ToCStr();
    gEvents->push_back(line);
    if (gAfterEvent) gAfterEvent();
}

// The function Values built in Listen hold the address of this record, so it has static storage
// and outlives every movie that keeps such a listener.
const AS3::ThunkInfo Recorder = {RecordEvent, nullptr, "record", nullptr, AS3::Classes::RestMethod(0), nullptr};

// The movie, the loader and the tests share one audio state with a recording renderer, so a test
// can look at the channels a play made. Loads and plays take effect in HandBack, which a test
// calls when it wants them to happen.
class SoundClassesTest : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked before Movie is used.
        if (HasFatalFailure()) return;
        Movie->SetState(Fx::State_Audio, Audio.GetPtr());
        Play(1); // the movie takes its audio state in the advance
        // Process id and test name keep tests that run at the same time out of each other's files.
        Dir = fs::temp_directory_path() / ("ls-soundclass-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        gEvents = &Events;
        FX_AsyncSoundLoader::getInstance()->init(2);
    }
    void TearDown() override
    {
        // The loader stops first, before the event list, the files and the renderer it may still
        // work with are taken away.
        FX_AsyncSoundLoader::getInstance()->shutdown();
        // Both globals are cleared before the base tears the movie down, so an event raised on the
        // way out is not recorded.
        gAfterEvent = nullptr;
        gEvents = nullptr;
        std::error_code ignored;
        // With an error code, a directory that cannot be removed raises no exception in the
        // teardown.
        fs::remove_all(Dir, ignored);
        Audio.Clear();
        Renderer.Clear();
        PlayerClassesFixture::TearDown();
    }
    // The audio state is made here because the loader needs it before it reads the movie. SetUp
    // then gives the same state to the finished movie.
    std::vector<uint8_t> MovieBytes() override
    {
        // The loader reads the sound tags through the audio state.
        Renderer.Adopt(new RecordingRenderer);
        Ptr<Fx::SwfSoundTagReader> reader;
        reader.Adopt(new Fx::SwfSoundTagReader);
        Audio.Adopt(new Fx::AudioState(Renderer.GetPtr(), reader.GetPtr()));
        TheLoader->SetState(Fx::State_Audio, Audio.GetPtr());
        States.Adopt(new Fx::LoadStates(TheLoader->GetLoaderImpl()));
        return SoundMovie();
    }

    // The loads so far finished and handed back with the plays.
    void HandBack()
    {
        FX_AsyncSoundLoader* loader = FX_AsyncSoundLoader::getInstance();
        // The wait has a bound of 2000 sleeps of at least a millisecond, so a stuck load ends in a
        // failed expectation and not in a hang.
        for (int i = 0; i < 2000 && !loader->isIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The results are delivered on the test's own thread, inside this call. Events and new
        // channels therefore appear here and not while the loader works.
        loader->update();
    }
    void Listen(const Value& target, std::initializer_list<const char*> types)
    {
        Value f;
        // The function Value is put together by hand from the thunk flag, the address of the
        // record and a zero second word.
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &Recorder;
        f.GetPayload().W1.Bits = 0;
        for (const char* type : types)
            Call(target, "addEventListener", {Str(type), f});
    }
    Value Request(const std::string& path)
    {
        // A list leaves its strings in place as more are added, so a pointer from c_str() stays
        // valid for the whole test. A vector could move them.
        Paths.push_back(path);
        return New("flash.net.URLRequest", {Str(Paths.back().c_str())});
    }
    std::string File(const char* name)
    {
        const std::string path = (Dir / name).string();
        // Four letters are no playable sound. The tests check how a load is ordered and reported,
        // not how audio is decoded.
        std::ofstream(path) << "RIFF";
        return path;
    }
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> out;
        // The swap empties Events, so each check sees only what came since the one before.
        out.swap(Events);
        return out;
    }
    // The newest channel is last. The result is null before the first play has been handed back.
    RecordingChannel* Last() const { return Renderer->Channels.empty() ? nullptr : Renderer->Channels.back().GetPtr(); }
    // The sprite that holds a Sound's channels.
    static Fx::Sprite* TargetOf(const Value& sound)
    {
        // The answer is null for a Value that is no Sound and for a Sound without a sound object,
        // so callers assert on it before use.
        auto* s = dynamic_cast<AS3::instance::Sound*>(AS3::Classes::ObjectOf(sound));
        return s && s->pSoundObject ? s->pSoundObject->ResolveTarget() : nullptr;
    }
    static void Finish(Fx::Sprite* target, RecordingChannel* channel)
    {
        // A recording channel never ends by itself. The flag marks it as ended, and the sprite's
        // update is what notices this and reports the completion.
        channel->Playing = false;
        target->UpdateActiveSounds();
    }

    Ptr<RecordingRenderer> Renderer;
    Ptr<Fx::AudioState> Audio;
    fs::path Dir;
    std::list<std::string> Paths;
    std::vector<std::string> Events;
};

TEST_F(SoundClassesTest, SoundTransformKeepsWhatItIsGiven)
{
    struct Case
    {
        std::vector<double> Args;
        double Volume, Pan;
    };
    // Volume and pan are kept unclamped, as {3, 7} shows; an argument left out takes 1 for volume
    // and 0 for pan.
    const Case cases[] = {{{}, 1, 0}, {{0.5, -1}, 0.5, -1}, {{3, 7}, 3, 7}, {{0.25}, 0.25, 0}};
    for (const Case& c : cases)
    {
        const Value t = c.Args.empty()       ? New("flash.media.SoundTransform")
                        : c.Args.size() == 1 ? New("flash.media.SoundTransform", {Num(c.Args[0])})
                                             : New("flash.media.SoundTransform", {Num(c.Args[0]), Num(c.Args[1])});
        EXPECT_EQ(Number(Get(t, "volume")), c.Volume);
        EXPECT_EQ(Number(Get(t, "pan")), c.Pan);
    }
    const Value t = New("flash.media.SoundTransform");
    Set(t, "volume", Num(-2));
    EXPECT_EQ(Number(Get(t, "volume")), -2);
    (void)TakeLog();
    Set(t, "leftToLeft", Num(0.5));
    // The member only logs: the 0.5 just written is not stored, and the getter answers NaN. The
    // log then has the setter's notice before the getter's.
    EXPECT_TRUE(std::isnan(Number(Get(t, "leftToLeft"))));
    EXPECT_EQ(TakeLog(), "The method SoundTransform::leftToLeftSet() is not implemented\n"
                         "The method SoundTransform::leftToLeftGet() is not implemented\n");
}

TEST_F(SoundClassesTest, ContextsId3AndPlaceholders)
{
    const Value context = New("flash.media.SoundLoaderContext", {Num(0), Bool(true)});
    // The constructor was given 0 and true, yet the members read 1000 and false: its arguments
    // have no effect.
    EXPECT_EQ(Number(Get(context, "bufferTime")), 1000);
    EXPECT_EQ(Text(Get(context, "checkPolicyFile")), "false");
    const Value id3 = New("flash.media.ID3Info");
    for (const char* field : {"album", "artist", "comment", "genre", "songName", "track", "year"})
        EXPECT_EQ(Text(Get(id3, field)), "") << field;
    // ID3Info takes properties it does not declare.
    Set(id3, "extra", Str("kept"));
    EXPECT_EQ(Text(Get(id3, "extra")), "kept");

    (void)TakeLog();
    EXPECT_TRUE(Call(ClassOf("flash.media.Camera"), "getCamera").IsUndefined());
    EXPECT_TRUE(Call(ClassOf("flash.media.Microphone"), "getMicrophone").IsUndefined());
    EXPECT_EQ(TakeLog(), "The method getCamera() is not implemented\nThe method getMicrophone() is not implemented\n");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(SoundClassesTest, ALibrarySoundPlaysAtTheHandBack)
{
    const Value sound = New("OfSound");
    ASSERT_NE(AS3::Classes::ObjectOf(sound), nullptr);
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Get(sound, "url")), "");
    EXPECT_EQ(Number(Get(sound, "bytesTotal")), 0); // the recording sample reports none

    // The start time is cut to whole milliseconds and then turned into seconds: 1500.7 becomes
    // 1500 and then 1.5.
    const Value first = Call(sound, "play", {Num(1500.7), Int(3)});
    ASSERT_NE(AS3::Classes::ObjectOf(first), nullptr);
    EXPECT_TRUE(Renderer->Channels.empty()); // never inside play
    HandBack();
    ASSERT_EQ(Renderer->Channels.size(), 1u);
    EXPECT_EQ(Last()->LoopCount, 3);
    EXPECT_FLOAT_EQ(Last()->LoopStart, 1.5f);
    EXPECT_FLOAT_EQ(Last()->LoopEnd, 0);
    EXPECT_FALSE(Last()->Paused);

    // A loop count of 0 or below plays once; start times that no int holds are held to its range.
    struct Case
    {
        double Start;
        int32_t Loops;
        float LoopStart;
    };
    // In the last row 1e12 is held at 2147483647 milliseconds, which is 2147483.647 seconds. A
    // negative start and NaN both begin at 0.
    const Case cases[] = {{0, 0, 0}, {-5, -2, 0}, {std::nan(""), 1, 0}, {1e12, 0, 2147483.647f}};
    for (const Case& c : cases)
    {
        Call(sound, "play", {Num(c.Start), Int(c.Loops)});
        HandBack();
        EXPECT_EQ(Last()->LoopCount, 1) << c.Start;
        EXPECT_FLOAT_EQ(Last()->LoopStart, c.LoopStart) << c.Start;
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(SoundClassesTest, CompletionGoesToTheLatestChannelAndStopEndsEveryOne)
{
    const Value sound = New("OfSound");
    const Value a = Call(sound, "play");
    const Value b = Call(sound, "play");
    Listen(a, {"soundComplete"});
    // The second registration of the same listener adds nothing. If it did, the two ends below
    // would give four events and not two.
    Listen(b, {"soundComplete", "soundComplete"});
    HandBack();
    ASSERT_EQ(Renderer->Channels.size(), 2u);
    Fx::Sprite* target = TargetOf(sound);
    ASSERT_NE(target, nullptr);
    // This channel came from the play that returned a, yet its end is reported to b.
    Finish(target, Renderer->Channels[0].GetPtr());
    Finish(target, Renderer->Channels[1].GetPtr());
    // Both ends reach b, the Sound's current channel; a hears none.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"soundComplete", "soundComplete"}));

    Call(sound, "play");
    Call(sound, "play");
    HandBack();
    ASSERT_EQ(Renderer->Channels.size(), 4u);
    // Channels 2 and 3 come from later plays whose SoundChannel objects were thrown away. Stopping
    // through the old a still ends them, since stop works on all the channels of the Sound.
    Call(a, "stop");
    EXPECT_FALSE(Renderer->Channels[2]->Playing);
    EXPECT_FALSE(Renderer->Channels[3]->Playing);
    // A stopped channel is not a completed one, so this update must report nothing.
    target->UpdateActiveSounds();
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SoundClassesTest, TransformsInPercents)
{
    const Value sound = New("OfSound");
    const Value channel = Call(sound, "play", {Num(0), Int(0), New("flash.media.SoundTransform", {Num(0.3), Num(0.8)})});
    HandBack();
    ASSERT_NE(Last(), nullptr);
    EXPECT_FLOAT_EQ(Last()->Volume, 0.3f);
    EXPECT_FLOAT_EQ(Last()->Pan, 0); // the root sprite's pan replaces the transform's

    // Volumes are stored as whole percents: 0.505 is 50.5 percent and is kept as 50, so it reads
    // back as 0.5.
    Set(channel, "soundTransform", New("flash.media.SoundTransform", {Num(0.505), Num(-0.5)}));
    const Value t = Get(channel, "soundTransform");
    EXPECT_EQ(Number(Get(t, "volume")), 0.5);
    EXPECT_EQ(Number(Get(t, "pan")), -0.5);
    EXPECT_FLOAT_EQ(Last()->Volume, 0.5f);
    EXPECT_FLOAT_EQ(Last()->Pan, -0.5f);
    // Saturated percents, and a null transform that changes nothing.
    Set(channel, "soundTransform", New("flash.media.SoundTransform", {Num(1e300), Num(-1e300)}));
    // The percent saturates at 2147483647, which reads back as 21474836.47. The pan below stops at
    // -2147483648 in the same way and is still there after the null assignment.
    EXPECT_EQ(Number(Get(Get(channel, "soundTransform"), "volume")), 21474836.47);
    Set(channel, "soundTransform", Null());
    EXPECT_EQ(Number(Get(Get(channel, "soundTransform"), "pan")), -21474836.48);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(SoundClassesTest, FilesLoadOnTheLoaderThreadAndReportAtTheHandBack)
{
    const std::string good = File("tone.wav");
    const Value sound = New("flash.media.Sound", {Request(good)});
    Listen(sound, {"open", "complete", "ioError"});
    EXPECT_EQ(Text(Get(sound, "url")), good);
    HandBack();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"complete"}); // "open" came inside the constructor

    // A failed reload reports its failure; the sound keeps the sample it had.
    Call(sound, "load", {Request((Dir / "missing.wav").string())});
    // The open event comes inside load itself, before the loader has found out that the file is
    // missing.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"open"});
    // This play waits behind the failing load. One channel below shows that it still went ahead
    // with the sample loaded first.
    Call(sound, "play");
    HandBack();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ioError:soundIOError"});
    ASSERT_EQ(Renderer->Channels.size(), 1u);

    // A load cancelled by close reports nothing; close is final.
    Call(sound, "load", {Request(good)});
    Call(sound, "close");
    HandBack();
    Call(sound, "load", {Request(good)});
    HandBack();
    // The single open belongs to the load made before close. The load after close does not even
    // open.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"open"});
    EXPECT_EQ(Number(Get(sound, "bytesLoaded")), 0);
    EXPECT_EQ(Text(Get(sound, "url")), good);
    const Value channel = Call(sound, "play");
    EXPECT_EQ(Number(Get(channel, "position")), 0);
    HandBack();
    // The count is still that of the earlier play, so a play on a closed Sound returns a channel
    // object but starts no sound.
    EXPECT_EQ(Renderer->Channels.size(), 1u);

    (void)TakeLog();
    EXPECT_TRUE(std::isnan(Number(Get(channel, "leftPeak"))));
    EXPECT_TRUE(Get(sound, "id3").IsNull());
    EXPECT_EQ(Text(Get(sound, "isBuffering")), "false");
    EXPECT_EQ(TakeLog(), "The method SoundChannel::leftPeakGet() is not implemented\n"
                         "The method Sound::id3Get() is not implemented\n"
                         "The method Sound::isBufferingGet() is not implemented\n");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(SoundClassesTest, ASoundClosedInItsCompleteListenerDropsTheRestOfTheBatch)
{
    const std::string good = File("tone.wav");
    const Value sound = New("flash.media.Sound");
    Listen(sound, {"complete", "ioError"});
    // Two loads and a play are queued before the hand-back, so all three arrive in one batch.
    // Closing at the first complete must drop the second complete and the play.
    Call(sound, "load", {Request(good)});
    Call(sound, "load", {Request(good)});
    Call(sound, "play");
    gAfterEvent = [&]
    {
        gAfterEvent = nullptr;
        Call(sound, "close");
    };
    HandBack();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"complete"});
    EXPECT_TRUE(Renderer->Channels.empty());
    // A second hand-back shows that the dropped results were not merely put off.
    HandBack();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(SoundClassesTest, ASoundCollectedWhileItsFileLoadsLeavesNothingBehind)
{
    {
        // The only Value for the Sound is local to this block, so the collection below can free it
        // while its load and its play are still pending.
        const Value sound = New("flash.media.Sound", {Request(File("tone.wav"))});
        Call(sound, "play");
    }
    Vm().GetCollector()->Collect(2, false, nullptr);
    // No event is expected, as nobody listens. The test fails if delivering to the collected Sound
    // crashes or raises an error.
    HandBack();
    HandBack();
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
} // namespace PlayerTest
