// flash.net.NetStream on a movie of the movie root, without a file: the members' notices and
// defaults, settings through the saturating conversions, client handlers, the listener's netStatus
// events and handler calls as the provider makes them, the sound transforms pushed to the sound
// target, and a NetStream collected while its provider lives on.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/net/NetStream.h"
#include "fx/core/Sprite.h"
#include "fx/load/States.h"
#include "fx/media/video/VideoProvider.h"
#include "fx/media/video/VideoState.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

using AS3::instance::NetStream;
using Fx::Video::VideoCueParameter;
using Fx::Video::VideoCuePoint;
using Fx::Video::VideoInfo;
using Fx::Video::VideoProviderNetStream;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The thunks have no access to the fixture and record through this pointer. It is null outside a
// test, and calls are then ignored.
std::vector<Value>* gCalls = nullptr;

// Keeps its first argument.
void RecordCall(const AS3::ThunkInfo&, AS3::VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    // A call without arguments is stored as undefined, so the length of the list is still the
    // number of calls.
    if (gCalls) gCalls->push_back(argc ? argv[0] : Value());
}
// Records, then raises an Error.
void RecordAndThrow(const AS3::ThunkInfo& ti, AS3::VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    // Recording comes before the throw, so a test can count the calls of a handler that fails.
    RecordCall(ti, vm, self, result, argc, argv);
    vm.ThrowError(AS3::VM::Error(1, vm.GetStringManager().CreateConstString("handler failed")));
}

const AS3::ThunkInfo Recorder = {RecordCall, nullptr, "record", nullptr, AS3::Classes::RestMethod(0),
                                 nullptr};
const AS3::ThunkInfo Thrower = {RecordAndThrow, nullptr, "fail", nullptr, AS3::Classes::RestMethod(0),
                                nullptr};

// The Value holds the address of the thunk, so the argument must have static storage, as Recorder
// and Thrower do.
Value FunctionOf(const AS3::ThunkInfo& thunk)
{
    Value f;
    f.SetFlags(Value::kThunk);
    f.GetPayload().W0.pThunk = &thunk;
    f.GetPayload().W1.Bits = 0;
    return f;
}

// The tests play the provider's part: they call the stream's listener directly and look at what
// reaches the recorded script handlers. No video file is needed for that.
class NetStreamClassTest : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        if (HasFatalFailure()) return;
        // Movies with a video state learn the class from its support object; this one has none.
        const char* package = "flash.net";
        // The class is registered only when the movie does not know it yet. Both 9s are string
        // lengths, of "flash.net" and of "NetStream".
        if (!Vm().GetGlobalObject()->FindClassInfo(package, 9, "NetStream", 9))
            Vm().RegisterClassTable(Table);
        gCalls = &Calls;
        (void)TakeLog();
    }
    void TearDown() override
    {
        gCalls = nullptr;
        // The recorded Values refer to objects of the movie's VM, so they must be released before
        // the base class tears it down.
        Calls.clear();
        PlayerClassesFixture::TearDown();
    }

    Value NewStream() { return New("flash.net.NetStream"); }
    // The tests use this to read settings that have no script getter. ProviderOf and ListenerOf go
    // through the result unchecked, so they need a Value that really is a NetStream.
    NetStream* StreamOf(const Value& v) { return AS3::Classes::NativeOf<NetStream>(v); }
    VideoProviderNetStream* ProviderOf(const Value& v) { return StreamOf(v)->GetProvider(); }
    Fx::Video::VideoProviderListener* ListenerOf(const Value& v) { return StreamOf(v)->GetListener(); }
    Value Transform(double volume) { return New("flash.media.SoundTransform", {Num(volume)}); }
    // A client object with the given properties.
    Value Client(std::initializer_list<std::pair<const char*, Value>> properties)
    {
        Value o = Value::ConstructObject(Vm().MakeObject().GetPtr());
        for (const auto& [name, value] : properties)
            Set(o, name, value);
        return o;
    }
    Value Prop(const Value& object, const char* name) { return Get(object, name); }

    std::vector<Value> Calls;
    static const AS3::ClassInfo* const Table[];
};

// The null entry ends the table.
const AS3::ClassInfo* const NetStreamClassTest::Table[] = {&AS3::Classes::NetStreamInfo, nullptr};

TEST_F(NetStreamClassTest, StubsLogTheirNoticeOnceAndAnswerTheTypeDefault)
{
    const Value ns = NewStream();
    ASSERT_NE(StreamOf(ns), nullptr);
    struct Case
    {
        const char* Member;
        // The kind decides how the member is used below. A setter has no result, so its Result
        // text is left empty and is not compared.
        int Kind; // 0 get, 1 set, 2 call
        const char* Notice;
        const char* Result; // text of the result
    };
    const Case cases[] = {
        {"bufferLength", 0, "The method NetStream::bufferLengthGet() is not implemented\n", "NaN"},
        {"liveDelay", 0, "The method NetStream::liveDelayGet() is not implemented\n", "NaN"},
        {"bytesLoaded", 0, "The method NetStream::bytesLoadedGet() is not implemented\n", "0"},
        {"bytesTotal", 0, "The method NetStream::bytesTotalGet() is not implemented\n", "0"},
        {"objectEncoding", 0, "The method NetStream::objectEncodingGet() is not implemented\n", "0"},
        {"checkPolicyFile", 0, "The method NetStream::checkPolicyFileGet() is not implemented\n", "false"},
        {"checkPolicyFile", 1, "The method NetStream::checkPolicyFileSet() is not implemented\n", ""},
        {"attachAudio", 2, "The method NetStream::attachAudio() is not implemented\n", "undefined"},
        {"attachCamera", 2, "The method NetStream::attachCamera() is not implemented\n", "undefined"},
        {"publish", 2, "The method NetStream::publish() is not implemented\n", "undefined"},
        {"receiveAudio", 2, "The method NetStream::receiveAudio() is not implemented\n", "undefined"},
        {"receiveVideo", 2, "The method NetStream::receiveVideo() is not implemented\n", "undefined"},
        {"receiveVideoFPS", 2, "The method NetStream::receiveVideoFPS() is not implemented\n", "undefined"},
        {"send", 2, "The method NetStream::send() is not implemented\n", "undefined"},
        {"setDRMAuthenticationCredentials", 2,
         "The method NetStream::setDRMAuthenticationCredentials() is not implemented\n", "undefined"},
    };
    // The arguments differ by member because each call has to get past the method's own signature:
    // the two attach methods take null, the credentials take three strings, publish takes none and
    // the others take one string.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Member);
        std::string result;
        if (c.Kind == 0)
            result = Text(Get(ns, c.Member));
        else if (c.Kind == 1)
            Set(ns, c.Member, Bool(true));
        else if (std::string(c.Member) == "attachAudio" || std::string(c.Member) == "attachCamera")
            result = Text(Call(ns, c.Member, {Null()}));
        else if (std::string(c.Member) == "setDRMAuthenticationCredentials")
            result = Text(Call(ns, c.Member, {Str("a"), Str("b"), Str("c")}));
        else if (std::string(c.Member) == "publish")
            result = Text(Call(ns, c.Member));
        else
            result = Text(Call(ns, c.Member, {Str("x")}));
        EXPECT_EQ(Take(), Thrown{});
        // The whole log is compared, so a second notice or any other line fails the case.
        EXPECT_EQ(TakeLog(), c.Notice);
        if (c.Kind != 1)
        {
            EXPECT_EQ(result, c.Result);
        }
    }
    (void)Call(ClassOf("flash.net.NetStream"), "resetDRMVouchers");
    // The notice of a static method carries the class_ prefix.
    EXPECT_EQ(TakeLog(), "The method class_::NetStream::resetDRMVouchers() is not implemented\n");
}

TEST_F(NetStreamClassTest, SettingsBecomeIntegersThroughTheSaturatingConversion)
{
    const Value ns = NewStream();
    EXPECT_NEAR(Number(Get(ns, "bufferTime")), 0.1, 1e-7);
    // The default is 0.1 narrowed to float, so it equals double(0.1f) and not 0.1.
    EXPECT_EQ(Number(Get(ns, "bufferTime")), double(0.1f)); // kept in single precision
    EXPECT_EQ(Number(Get(ns, "time")), 0);
    // Before anything plays the frame number is already 1, while time and frame rate are 0.
    EXPECT_EQ(Number(Get(ns, "currentFrame")), 1);
    EXPECT_EQ(Number(Get(ns, "currentFPS")), 0);
    EXPECT_EQ(Text(Get(ns, "loop")), "false");

    struct Case
    {
        double Written;
        double Track;    // audioTrack and its siblings read back
        double Subtitle; // subtitleTrack reads back
    };
    // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The subtitle track reads
    // back one lower, as 1 and -3. At the lower bound it stays at INT32_MIN, since one less would
    // overflow; at the upper bound it is INT32_MAX - 1.
    const Case cases[] = {
        {2.9, 2, 1},
        {1, 1, 0},
        {0, 0, -1},
        {-2.9, -2, -3},
        {NaN, 0, -1},
        {Inf, INT32_MAX, INT32_MAX - 1},
        {-Inf, INT32_MIN, INT32_MIN},
        {-1e300, INT32_MIN, INT32_MIN}, // stays at the bound instead of wrapping
        {1e300, INT32_MAX, INT32_MAX - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Written);
        for (const char* member : {"audioTrack", "subAudioTrack", "extraAudioTrack", "voiceTrack"})
        {
            Set(ns, member, Num(c.Written));
            EXPECT_EQ(Number(Get(ns, member)), c.Track) << member;
        }
        Set(ns, "subtitleTrack", Num(c.Written));
        EXPECT_EQ(Number(Get(ns, "subtitleTrack")), c.Subtitle);
        Set(ns, "numberOfFramePools", Num(c.Written));
        // The pool count is read from the native object and follows the same conversion as the
        // tracks.
        EXPECT_EQ(StreamOf(ns)->NumberOfFramePools, int32_t(c.Track));
    }
    // Float settings: beyond the single-precision range they become infinities.
    Set(ns, "bufferTime", Num(-1e300));
    // -1e300 does not fit a float and turns into -Infinity. The integer settings above stop at
    // their bounds instead.
    EXPECT_EQ(Number(Get(ns, "bufferTime")), -Inf);
    Set(ns, "openTimeout", Num(0.5));
    EXPECT_EQ(StreamOf(ns)->OpenTimeout, 0.5f);
    Set(ns, "reloadThresholdTime", Num(1e300));
    EXPECT_EQ(StreamOf(ns)->ReloadThresholdTime, std::numeric_limits<float>::infinity());
    Set(ns, "loop", Bool(true));
    EXPECT_EQ(Text(Get(ns, "loop")), "true");
    // Without a player, the pause requests only change the record and the members stay quiet.
    (void)Call(ns, "pause");
    EXPECT_EQ(StreamOf(ns)->Paused, 1);
    (void)Call(ns, "togglePause");
    EXPECT_EQ(StreamOf(ns)->Paused, 0);
    (void)Call(ns, "togglePause");
    (void)Call(ns, "resume");
    // The record goes 1 after pause, 0 and 1 after the two toggles, and 0 after resume.
    EXPECT_EQ(StreamOf(ns)->Paused, 0);
    // With no player to move, even NaN and the infinities must pass without an error or a log
    // line.
    for (double seek : {NaN, Inf, -Inf, -1e300, 5.0})
        (void)Call(ns, "seek", {Num(seek)});
    (void)Call(ns, "close");
    (void)Call(ns, "close", {Bool(true)});
    (void)Call(ns, "play"); // no argument: nothing
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(NetStreamClassTest, ClientAssignsOnlyTheHandlersTheObjectHas)
{
    const Value ns = NewStream();
    const Value f = FunctionOf(Recorder);
    const Value g = FunctionOf(Thrower);

    // Only onMetaData: the others stay undefined, and the getter's object lacks other properties.
    Set(ns, "client", Client({{"onMetaData", f}, {"extra", Int(1)}}));
    const Value client = Get(ns, "client");
    // Comparing the thunk's address shows that the very function given was stored.
    EXPECT_EQ(Prop(client, "onMetaData").GetPayload().W0.pThunk, &Recorder);
    EXPECT_TRUE(Prop(client, "onCuePoint").IsUndefined());
    EXPECT_TRUE(Prop(client, "onSubtitle").IsUndefined());
    // The object is built from the known handlers alone, so a property the client merely happened
    // to have does not come back.
    EXPECT_TRUE(Prop(client, "extra").IsUndefined());
    EXPECT_NE(AS3::Classes::ObjectOf(client),
              AS3::Classes::ObjectOf(Get(ns, "client"))); // a new one per read

    // A later client without onMetaData leaves it; a null onCuePoint counts as absent; null keeps all.
    Set(ns, "client", Client({{"onCuePoint", Null()}, {"onSubtitle", g}}));
    Set(ns, "client", Null());
    EXPECT_EQ(Prop(Get(ns, "client"), "onMetaData").GetPayload().W0.pThunk, &Recorder);
    EXPECT_FALSE(NetStream::IsHandlerSet(StreamOf(ns)->OnCuePointHandler));
    // The null client in between has cleared nothing: onMetaData still comes from the first client
    // and onSubtitle from the second.
    EXPECT_TRUE(NetStream::IsHandlerSet(StreamOf(ns)->OnSubtitleHandler));

    struct Case
    {
        Value Handler;
        bool Set;
    };
    // Only undefined and null count as unset. Values that are false in a condition, such as 0 and
    // false, still count as set, so this is not a test for a callable.
    const Case cases[] = {{Value(), false}, {Null(), false},     {Str("x"), true},
                          {Int(0), true},   {Bool(false), true}, {f, true}};
    for (const Case& c : cases)
        EXPECT_EQ(NetStream::IsHandlerSet(c.Handler), c.Set) << Text(c.Handler);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(NetStreamClassTest, MetaDataAndCuePointsReachTheHandlersAsObjects)
{
    const Value ns = NewStream();
    Fx::Video::VideoProviderListener* listener = ListenerOf(ns);
    ASSERT_NE(listener, nullptr);
    // The provider must already point to this listener, or its reports would never reach the
    // stream.
    ASSERT_EQ(ProviderOf(ns)->GetListener(), listener);

    VideoInfo info;
    info.Width = 640;
    info.Height = 360;
    // The rate is given in thousandths of a frame per second: 29970 stands for 29.97.
    info.FrameRateX1000 = 29970;
    info.TotalFrames = 2997;
    info.SubtitleChannels = 2;
    listener->OnMetaData(info); // no handler yet: no call
    EXPECT_TRUE(Calls.empty());

    Set(ns, "client", Client({{"onMetaData", FunctionOf(Recorder)}, {"onCuePoint", FunctionOf(Recorder)}}));
    listener->OnMetaData(info);
    ASSERT_EQ(Calls.size(), 1u);
    const Value data = Calls[0];
    // Duration is frames * 1000 / rate, worked out in float: 2997 * 1000 / 29970 = 100 seconds.
    EXPECT_EQ(Number(Prop(data, "duration")), double(2997.0f * 1000.0f / 29970.0f));
    EXPECT_EQ(Number(Prop(data, "duration")), 100.0);
    EXPECT_EQ(Number(Prop(data, "frameRate")), double(29.97f));
    EXPECT_EQ(Number(Prop(data, "width")), 640);
    EXPECT_EQ(Number(Prop(data, "height")), 360);
    EXPECT_EQ(Number(Prop(data, "totalFrames")), 2997);
    EXPECT_EQ(Number(Prop(data, "subtitleTracksCount")), 2);
    // The counts that info leaves at their defaults are passed on as 0 and not left out.
    EXPECT_EQ(Number(Prop(data, "audioTracksCount")), 0);
    EXPECT_EQ(Number(Prop(data, "cuePointsCount")), 0);

    // Rate 0: +Infinity with frames, NaN without.
    info.FrameRateX1000 = 0;
    listener->OnMetaData(info);
    info.TotalFrames = 0;
    listener->OnMetaData(info);
    ASSERT_EQ(Calls.size(), 3u);
    // The division is done without a check for zero: 2997000 / 0 is +Infinity, and with no frames
    // 0 / 0 is NaN.
    EXPECT_EQ(Number(Prop(Calls[1], "duration")), Inf);
    EXPECT_TRUE(std::isnan(Number(Prop(Calls[2], "duration"))));
    Calls.clear();

    VideoCuePoint navigation;
    navigation.Type = 1;
    navigation.Name = "chapter";
    // Cue times come in milliseconds and reach script in seconds: 61500 becomes 61.5.
    navigation.Time = 61500;
    VideoCuePoint event;
    event.Type = 0;
    event.Name = "e";
    event.Time = 1234;
    // The name a comes twice, with 1 and then 3, to show which pair wins.
    for (const auto& [name, value] : {std::pair{"a", "1"}, {"b", "2"}, {"a", "3"}})
    {
        VideoCueParameter p;
        p.Name = name;
        p.Value = value;
        event.Parameters.PushBack(p);
    }
    listener->OnCuePoint(navigation);
    listener->OnCuePoint(event);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Text(Prop(Calls[0], "name")), "chapter");
    EXPECT_EQ(Number(Prop(Calls[0], "time")), 61.5);
    EXPECT_EQ(Text(Prop(Calls[0], "type")), "navigation");
    // A cue point without parameters gives a String here, not an empty object, so a handler cannot
    // count on an object.
    EXPECT_TRUE(Prop(Calls[0], "parameters").IsString());
    EXPECT_EQ(Text(Prop(Calls[0], "parameters")), "");
    // The division is done in float, so the value is 1.234 in single precision and not the double
    // 1.234.
    EXPECT_EQ(Number(Prop(Calls[1], "time")), double(1234.0f / 1000.0f));
    EXPECT_EQ(Text(Prop(Calls[1], "type")), "event");
    const Value parameters = Prop(Calls[1], "parameters");
    EXPECT_TRUE(Prop(parameters, "a").IsString()); // values stay Strings
    EXPECT_EQ(Text(Prop(parameters, "a")), "3");   // a later pair replaces an earlier one
    EXPECT_EQ(Text(Prop(parameters, "b")), "2");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(NetStreamClassTest, SubtitlesAndThrowingHandlersLeaveNothingPending)
{
    const Value ns = NewStream();
    Fx::Video::VideoProviderListener* listener = ListenerOf(ns);
    listener->OnSubtitle("no handler");
    EXPECT_TRUE(Calls.empty());
    // The number 3 counts as a set handler, so the listener will try to call it. The thrower
    // covers the other way a handler can fail.
    Set(ns, "client", Client({{"onSubtitle", FunctionOf(Thrower)}, {"onMetaData", Int(3)}}));
    listener->OnSubtitle("line one");
    listener->OnMetaData(VideoInfo()); // set but not callable: the machine's error, reported and cleared
    // Only the subtitle handler was really called, as a number cannot be.
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Text(Calls[0]), "line one");
    // The listener has to report and clear the errors itself. One left pending would surface in
    // whatever script runs next.
    EXPECT_EQ(Take(), Thrown{});
    const std::string log = TakeLog();
    EXPECT_NE(log.find("handler failed"), std::string::npos) << log;
}

TEST_F(NetStreamClassTest, StatusGoesToTheStreamsOwnBubbleListenersOnly)
{
    const Value ns = NewStream();
    Value listener = FunctionOf(Recorder);
    (void)Call(ns, "addEventListener", {Str("netStatus"), listener, Bool(true)}); // capture: sees nothing
    // The capture registration itself must succeed; otherwise the empty list below would prove
    // nothing.
    ASSERT_EQ(Take(), Thrown{});
    ListenerOf(ns)->OnStatus("NetStream.Play.Start", "status");
    EXPECT_TRUE(Calls.empty());
    (void)Call(ns, "addEventListener", {Str("netStatus"), listener});
    ListenerOf(ns)->OnStatus("NetStream.Play.StreamNotFound", "error");
    // The same function is now registered for both phases, and one call means that only the second
    // registration was used.
    ASSERT_EQ(Calls.size(), 1u);
    const Value event = Calls[0];
    EXPECT_EQ(Text(Prop(event, "type")), "netStatus");
    EXPECT_EQ(Text(Prop(event, "bubbles")), "false");
    // The event names the stream as its target, so a recorded event keeps the stream reachable.
    EXPECT_EQ(AS3::Classes::ObjectOf(Prop(event, "target")), AS3::Classes::ObjectOf(ns));
    const Value info = Prop(event, "info");
    EXPECT_EQ(Text(Prop(info, "code")), "NetStream.Play.StreamNotFound");
    EXPECT_EQ(Text(Prop(info, "level")), "error");

    // A listener that raises is reported; the next report still arrives.
    (void)Call(ns, "addEventListener", {Str("netStatus"), FunctionOf(Thrower), Bool(false), Int(5)});
    ListenerOf(ns)->OnStatus("NetStream.Play.Stop", "status");
    ListenerOf(ns)->OnStatus("NetStream.Play.Stop", "status");
    // One call from before plus one for each of the two reports makes 3. The thrower has the
    // higher priority and runs first, and its error ends the dispatch, so the recorder is not
    // reached; otherwise there would be 5.
    EXPECT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_NE(TakeLog().find("handler failed"), std::string::npos);
}

TEST_F(NetStreamClassTest, SoundTransformsArePushedAsPercentsToTheSoundTarget)
{
    const Value ns = NewStream();
    struct Read
    {
        const char* Member;
        double Volume;
    };
    // The main track starts at full volume, the sub and extra tracks at 0.
    for (const Read& r :
         {Read{"soundTransform", 1}, Read{"subSoundTransform", 0}, Read{"extraSoundTransform", 0}})
        EXPECT_EQ(Number(Prop(Get(ns, r.Member), "volume")), r.Volume) << r.Member;

    // A read is a copy: changing it changes nothing.
    Set(Get(ns, "soundTransform"), "volume", Num(0.3));
    EXPECT_EQ(Number(Prop(Get(ns, "soundTransform"), "volume")), 1);

    auto* main = static_cast<Fx::Sprite*>(RuntimeOf(MainTimeline()));
    // From here on each assignment is pushed to the main timeline's sprite, where the volumes can
    // be read back.
    ProviderOf(ns)->SetSoundTarget(main);
    struct Case
    {
        const char* Member;
        double Volume;
        int32_t Percent; // the main volume the sprite receives
    };
    // The rows build on each other: setting the extra track in the second row leaves the main
    // volume at the 50 of the first. Volume times 100 goes through the saturating conversion, so
    // 0.999 gives 99, NaN gives 0 and 1e300 gives INT32_MAX.
    const Case cases[] = {
        {"soundTransform", 0.5, 50},          {"extraSoundTransform", 1.0, 50},
        {"soundTransform", 0.999, 99}, // truncated toward zero
        {"soundTransform", 1.5, 150},  // passed on as it is
        {"soundTransform", -0.2, -20},        {"soundTransform", NaN, 0},
        {"soundTransform", 1e300, INT32_MAX}, {"soundTransform", -Inf, INT32_MIN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Volume);
        Set(ns, c.Member, Transform(c.Volume));
        EXPECT_EQ(main->GetSoundVolume(), c.Percent);
    }
    // The extra volume set in the second row has survived all the later changes of the main one.
    // The sub track was never set and stays at 0.
    EXPECT_FLOAT_EQ(main->GetRealSoundVolume3() * 100, 100); // the extra track's 1.0
    EXPECT_FLOAT_EQ(main->GetRealSoundVolume2() * 100, 0);

    // null keeps the volume and pushes nothing.
    main->SetSoundVolume(7, 7, 7);
    Set(ns, "soundTransform", Null());
    EXPECT_EQ(main->GetSoundVolume(), 7);

    // play pushes the three volumes again (this movie has no video state, so no player is made).
    Set(ns, "soundTransform", Transform(0.5));
    // The sprite is overwritten again so that the values checked below can only come from play.
    main->SetSoundVolume(7, 7, 7);
    (void)Call(ns, "play", {Str("missing.vxm"), Int(5), Int(10)});
    EXPECT_EQ(main->GetSoundVolume(), 50);
    EXPECT_FLOAT_EQ(main->GetRealSoundVolume2() * 100, 0);
    EXPECT_FLOAT_EQ(main->GetRealSoundVolume3() * 100, 100);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(NetStreamClassTest, ACollectedStreamLeavesItsProviderReportingToNobody)
{
    Ptr<VideoProviderNetStream> provider;
    {
        Value ns = NewStream();
        // The test holds its own reference to the provider, which therefore outlives the stream.
        provider = Ptr<VideoProviderNetStream>(ProviderOf(ns));
        Set(ns, "client", Client({{"onSubtitle", FunctionOf(Recorder)}}));
        ASSERT_NE(provider->GetListener(), nullptr);
    }
    Root().ForceCollectGarbage(2);
    // The stream must take its listener off the provider when it is collected. A pointer left
    // there would lead a later report into freed memory.
    EXPECT_EQ(provider->GetListener(), nullptr);
    EXPECT_TRUE(Calls.empty());
}

TEST_F(NetStreamClassTest, AMissingOrForeignFileReportsStreamNotFoundOnce)
{
    namespace fs = std::filesystem;
    Ptr<Fx::Video::VideoState> video;
    // Decoding is synchronous, so the work is done in the movie's advances and the result does not
    // hang on the timing of another thread.
    video.Adopt(new Fx::Video::VideoState(Fx::Video::VideoSupportPair{}, 3, true,
                                          Fx::Video::VideoState::Decoding::Synchronous));
    // With a video state on the movie, play makes a real player, unlike in the tests above.
    Movie->SetState(Fx::State_Video, video.GetPtr());
    const fs::path dir = fs::temp_directory_path() / ("ls-netstream-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path foreign = dir / "foreign.vxm";
    // This file exists and can be opened, so it fails on its content, while the other two cases
    // fail on the name.
    std::ofstream(foreign, std::ios::binary) << std::string(4096, 'x');

    struct Case
    {
        const char* Label;
        Value Path;
    };
    const Case cases[] = {
        {"a number names a file", Num(42)},
        {"missing", Str((dir / "missing.vxm").c_str())},
        {"not a movie file", Str(foreign.c_str())},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        Value ns = NewStream();
        (void)Call(ns, "addEventListener", {Str("netStatus"), FunctionOf(Recorder)});
        (void)Call(ns, "play", {c.Path});
        // The report does not come inside play but during the advances that follow.
        Play(20);
        std::vector<std::string> codes;
        for (const Value& event : Calls)
            codes.push_back(Text(Get(Get(event, "info"), "code")) + " " +
                            Text(Get(Get(event, "info"), "level")));
        // Comparing the whole list also checks the count: twenty advances give one report and not
        // one each.
        EXPECT_EQ(codes, std::vector<std::string>{"NetStream.Play.StreamNotFound error"});
        // The recorded events refer to the stream as their target. They have to go before the
        // collection below, or they would keep it alive.
        Calls.clear();
        // A stream dropped after its play: the movie's step reaches no script object.
        (void)Call(ns, "play", {c.Path});
        ns.SetNull();
        // The second play is still unreported at this point, so the advances after this find its
        // stream gone.
        Root().ForceCollectGarbage(2);
        Play(5);
        EXPECT_TRUE(Calls.empty());
    }
    EXPECT_EQ(Take(), Thrown{});

    // Settings written before the first play reach the player it makes; later ones reach it at once.
    const Value ns = NewStream();
    // No player exists yet, so the value has to wait in the stream until play makes one.
    Set(ns, "openTimeout", Num(2));
    (void)Call(ns, "play", {Str(foreign.c_str())});
    Fx::Video::VideoPlayerVix* player = ProviderOf(ns)->GetPlayer();
    ASSERT_NE(player, nullptr);
    // Seconds become whole microseconds: 2 gives 2000000, and 0.5 below gives 500000.
    EXPECT_EQ(player->GetHeaderTimeout(), 2000000u);
    Set(ns, "openTimeout", Num(0.5));
    EXPECT_EQ(player->GetHeaderTimeout(), 500000u);
    Set(ns, "openTimeout", Num(-1e300)); // -Infinity in single precision: no time-out
    EXPECT_EQ(player->GetHeaderTimeout(), 0u);
    (void)Call(ns, "close"); // keeps the player for a later play
    EXPECT_EQ(ProviderOf(ns)->GetPlayer(), player);
    (void)Call(ns, "close", {Bool(true)});
    // Passing true to close gives the player up, where a plain close keeps the same one.
    EXPECT_EQ(ProviderOf(ns)->GetPlayer(), nullptr);

    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
} // namespace PlayerTest
