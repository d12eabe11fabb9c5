// The Sound class over a real movie: binding to clips, the volume and pan the clips share, starts and
// stops through a recording renderer, loads from files, the two events, the prototype's interface
// list, and the object's deaths leaving no sprite with its address; then the corpus's MP3 exports and
// files made by ffmpeg on the real renderer over the manual mixer.
#include "fx/as2/SoundObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/swf/SoundTagReader.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/fx/media/swf/SoundRecorders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

namespace fs = std::filesystem;
using SwfSoundTest::RecordingChannel;
using SwfSoundTest::RecordingRenderer;

constexpr uint16_t OuterId = 2, InnerId = 3, OneId = 5, TwoId = 6;

// An uncompressed 22,050 Hz mono DefineSound of 100 frames.
std::vector<uint8_t> SoundTag(uint16_t id)
{
    // Tag fields are little-endian: the id, a format byte, then a 32-bit frame count. 0x3A is 0011
    // 1010 in bits: format 3 (uncompressed little-endian), rate 2 (22,050 Hz), 16-bit samples,
    // mono.
    std::vector<uint8_t> body = {uint8_t(id), uint8_t(id >> 8), 0x3A, 100, 0, 0, 0};
    // 100 mono frames of 2 bytes each make 200 bytes of silence, so the size must change together
    // with the frame count and the format byte above.
    body.resize(body.size() + 200, 0);
    return body;
}

// Clip "a" holding clip "b"; sounds exported as "one" and "two", a sprite exported as "clip".
std::vector<uint8_t> SoundMovie()
{
    SwfWriter tags;
    tags.FileAttributes(0);
    tags.Tag(14, SoundTag(OneId));
    tags.Tag(14, SoundTag(TwoId));
    // The inner sprite is defined before the outer one, whose frame places it by id.
    tags.Sprite(InnerId, 1, {SwfWriter()});
    SwfWriter outer;
    PlaceLayout b;
    b.CharacterId = InnerId;
    b.Depth = 1;
    b.Name = "b";
    outer.Place(b, false);
    tags.Sprite(OuterId, 1, {outer});
    // "clip" gives the movie an exported name that resolves to something other than a sound, which
    // the test of stop by name relies on.
    tags.ExportAssets({{OneId, "one"}, {TwoId, "two"}, {OuterId, "clip"}});
    PlaceLayout a;
    a.CharacterId = OuterId;
    a.Depth = 1;
    a.Name = "a";
    tags.Place(a, false);
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    return BuildMovie(layout, tags.Data);
}

Sprite* ChildSprite(DisplayObject* parent, const char* name)
{
    // The cast is unchecked, so parent must be a display container; both callers pass a Sprite.
    auto* container = static_cast<DisplayObjContainer*>(parent);
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
        if (DisplayObject* d = container->GetDisplayObject(i);
            d && std::strcmp(d->GetName().ToCStr(), name) == 0)
            return (d->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(d) : nullptr;
    // Only direct children are searched. The result is null both when no child has the name and
    // when the first one that has it is not a sprite.
    return nullptr;
}

class SoundObjectTest : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        // The process id and the test name keep test processes running side by side from sharing
        // or deleting each other's files.
        Dir = fs::temp_directory_path() / ("ls-as2sound-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        // The rig goes first because its loader and movie were given the audio state, which in
        // turn was built over the renderer. RealSoundTest has already reset the rig and the audio
        // state when it gets here, so these steps must tolerate running twice.
        Rig.reset();
        Audio.Clear();
        Recorder.Clear();
        // The overload taking an error code does not throw, so a directory that cannot be removed
        // does not stop the base TearDown.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
        MovieRigFixture::TearDown();
    }
    // The movie with an audio state over renderer, read by the SWF sound reader.
    void Start(Sound::SoundRenderer* renderer, const std::vector<uint8_t>& bytes)
    {
        Ptr<SwfSoundTagReader> reader;
        reader.Adopt(new SwfSoundTagReader);
        Audio.Adopt(new AudioState(renderer, reader.GetPtr()));
        // The loader gets the audio state before LoadStates is built from it and before the movie
        // is read, since the sound tags are met during reading. The movie gets the same state once
        // it has started.
        Rig->TheLoader.SetState(State_Audio, Audio.GetPtr());
        Rig->States.Adopt(new LoadStates(Rig->TheLoader.GetLoaderImpl()));
        // The copy lives in the fixture, so the data outlasts the caller's temporary vector for as
        // long as the movie runs.
        Bytes = bytes;
        ASSERT_TRUE(Rig->Start(Bytes));
        Rig->Movie->SetState(State_Audio, Audio.GetPtr());
        Root = static_cast<Sprite*>(Rig->Level0());
        A = ChildSprite(Root, "a");
        // A movie without a child "a" leaves both pointers null instead of searching a null
        // parent. The tests on corpus movies use only Root.
        B = A ? ChildSprite(A, "b") : nullptr;
        Env = Rig->Root->Binding(Root)->Env.get();
    }
    void StartRecording()
    {
        Recorder.Adopt(new RecordingRenderer);
        Start(Recorder.GetPtr(), SoundMovie());
        ASSERT_TRUE(A && B);
    }

    Value Character(DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
    // new Sound(args...), counted by the test's reference.
    CollectorRef<Object> New(const std::vector<Value>& args = {})
    {
        // Arguments are pushed last to first, so the first one ends on top of the stack: New({x,
        // y}) pushes y, then x.
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        Object* made =
            Env->CreateObject(Env->GetBuiltinConstructor(Builtin_Sound), unsigned(args.size()), -1);
        // The call leaves its arguments on the stack, so the caller drops exactly as many as it
        // pushed.
        Env->Drop(unsigned(args.size()));
        // The holder takes its own reference before the creation reference is released. In the
        // other order the count could reach zero while the object is still needed. A null result
        // gives an empty holder.
        CollectorRef<Object> held(made);
        if (made) made->Release();
        return held;
    }
    // function(args...) with this = self.
    Value Invoke(const FunctionBinding& function, MemberInterface* self, const std::vector<Value>& args)
    {
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        Value result;
        // The index of the stack's top tells the callee where its first argument is, which is why
        // the last push must be the first argument.
        Env->CallFunction(function, self, unsigned(args.size()), Env->GetStack().GetTopIndex(), &result);
        Env->Drop(unsigned(args.size()));
        return result;
    }
    // The method of the Sound prototype.
    FunctionBinding Method(const char* name)
    {
        Value method;
        Object* prototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_Sound);
        // This is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        // On failure the name is reported and the conversion below works on an undefined value.
        EXPECT_TRUE(prototype && prototype->GetMember(Env, Env->CreateString(name), &method)) << name;
        return method.ToFunction(Env);
    }
    Value Call(MemberInterface* self, const char* name, const std::vector<Value>& args = {})
    {
        // The method is taken from the Sound prototype, not looked up on self, so it can also be
        // run on objects that are no Sound.
        return Invoke(Method(name), self, args);
    }
    // Sound.call(self, args...): the constructor run on a live object.
    void Rebind(Object* self, const std::vector<Value>& args)
    {
        Invoke(Env->GetBuiltinConstructor(Builtin_Sound), self, args);
    }
    Value Get(Object* self, const char* name)
    {
        Value v;
        self->GetMember(Env, Env->CreateString(name), &v);
        return v;
    }
    // The cast is unchecked: o must be an object made by the Sound constructor.
    static SoundObject* AsSound(Object* o) { return static_cast<SoundObject*>(o); }
    // A handler counting its calls, stored on self under name.
    TestFunction* Handler(Object* self, const char* name, TestFunction::Body body = {})
    {
        // An empty body is replaced by a function that does nothing, so a test that only wants the
        // call count can leave it out.
        auto* f = new TestFunction(
            &Rig->Gc, body ? std::move(body) : [](CallRecord&) {});
        Value v;
        v.SetFunction(FunctionBinding(f, nullptr));
        // The binding stored in the value holds the function from here on. The returned pointer is
        // borrowed and may be read only while self still keeps the handler.
        f->Release();
        self->SetMember(Env, Env->CreateString(name), v, 0);
        return f;
    }
    std::string File(const char* name)
    {
        const std::string path = (Dir / name).string();
        // Four bytes are enough for the recording renderer, which accepts the file without
        // decoding it. The temporary stream closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << "RIFF";
        return path;
    }
    Value Str(const std::string& text) { return Value(Env->CreateString(text.c_str())); }
    std::vector<std::string> Errors() const { return Rig->TheLog->Texts(LogMessageId::ScriptError); }

    Ptr<AudioState> Audio;
    Ptr<RecordingRenderer> Recorder;
    std::vector<uint8_t> Bytes;
    // These four pointers are borrowed from the rig. They dangle once the rig is reset and are set
    // again by the next Start.
    Sprite* Root = nullptr;
    Sprite* A = nullptr;
    Sprite* B = nullptr;
    ScriptEnvironment* Env = nullptr;
    fs::path Dir;
};

TEST_F(SoundObjectTest, BindsToTheClipGivenElseLevelZeroAndClipsShareTheirSettings)
{
    StartRecording();
    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        Sprite* Target;
    };
    const Case cases[] = {
        {"no argument", {}, Root},
        {"a number", {Value(int32_t(5))}, Root},
        {"a clip", {Character(A)}, A},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const CollectorRef<Object> s = New(c.Args);
        ASSERT_TRUE(s.Get() && s.Get()->GetObjectType() == ObjectType_Sound);
        EXPECT_EQ(AsSound(s.Get())->ResolveTarget(), c.Target);
    }
    // Volume and pan are kept by the clip and not by the Sound object, so the second object reads
    // what the first one wrote.
    const CollectorRef<Object> one = New({Character(A)}), two = New({Character(A)});
    Call(one.Get(), "setVolume", {Value(int32_t(150))});
    // The fraction is cut toward zero, giving -30; rounding down would give -31.
    Call(one.Get(), "setPan", {Value(-30.7)});
    EXPECT_EQ(Call(two.Get(), "getVolume").ToInt32(Env), 150); // not clamped
    EXPECT_EQ(Call(two.Get(), "getPan").ToInt32(Env), -30);
    // This object is bound to level zero, whose own volume is still 100: the 150 set on its child
    // does not travel up.
    EXPECT_EQ(Call(New().Get(), "getVolume").ToInt32(Env), 100);
}

TEST_F(SoundObjectTest, StartsFileChannelsWithTheClipsEffectiveVolume)
{
    StartRecording();
    const CollectorRef<Object> outer = New({Character(A)}), inner = New({Character(B)});
    // Volumes multiply down the tree: 50% on a times 50% on b gives the 0.25 expected of each
    // channel started on b.
    Call(outer.Get(), "setVolume", {Value(int32_t(50))});
    Call(inner.Get(), "setVolume", {Value(int32_t(50))});
    Call(inner.Get(), "attachSound", {Str("one")});
    ASSERT_NE(AsSound(inner.Get())->GetSample(), nullptr);

    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        int LoopCount; // -1: no loop call
        float LoopStart;
    };
    // The second argument is the loop count and the first the start offset in whole seconds, so
    // 2.9 becomes 2. Counts of 0 and a missing count both give one loop, while a negative count
    // leaves the recorder's -1 markers untouched.
    const Case cases[] = {
        {"no argument", {}, 1, 0},
        {"offset through ToInt32", {Value(2.9)}, 1, 2},
        {"0 loops plays once", {Value(int32_t(0)), Value(int32_t(0))}, 1, 0},
        {"negative loops: no loop call", {Value(int32_t(0)), Value(int32_t(-1))}, -1, -1},
        {"three loops", {Value(int32_t(1)), Value(int32_t(3))}, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const size_t before = Recorder->Channels.size();
        Call(inner.Get(), "start", c.Args);
        // An attached sound overlaps itself: each start adds a channel.
        ASSERT_EQ(Recorder->Channels.size(), before + 1);
        const RecordingChannel* ch = Recorder->Channels.back().GetPtr();
        EXPECT_EQ(ch->LoopCount, c.LoopCount);
        EXPECT_EQ(ch->LoopStart, c.LoopStart);
        EXPECT_FLOAT_EQ(ch->Volume, 0.25f);
        EXPECT_TRUE(ch->IsPlaying());
    }
    // All five channels must still be playing, which shows that a later start did not stop an
    // earlier one.
    for (const Ptr<RecordingChannel>& ch : Recorder->Channels)
        EXPECT_TRUE(ch->IsPlaying());
    // A volume change reaches the playing channels down the tree.
    Call(outer.Get(), "setVolume", {Value(int32_t(100))});
    // With a at 100% and b still at 50%, the product rises from 0.25 to 0.5 without a new start.
    EXPECT_FLOAT_EQ(Recorder->Channels.back()->Volume, 0.5f);
}

TEST_F(SoundObjectTest, StopsAllOrOnlyTheNamedResource)
{
    StartRecording();
    const CollectorRef<Object> one = New({Character(A)}), two = New({Character(B)});
    Call(one.Get(), "attachSound", {Str("one")});
    Call(two.Get(), "attachSound", {Str("two")});
    Call(one.Get(), "start");
    Call(two.Get(), "start");
    ASSERT_EQ(Recorder->Channels.size(), 2u);
    // Neither name leads to a sound, and a failed lookup must not be taken for a call without
    // arguments, which would stop everything.
    Call(one.Get(), "stop", {Str("nothing")});
    Call(one.Get(), "stop", {Str("clip")}); // exported, but no sound
    EXPECT_TRUE(Recorder->Channels[0]->IsPlaying() && Recorder->Channels[1]->IsPlaying());
    // The object is bound to a, yet the stop goes down to b and reaches a channel that another
    // Sound object started. The channel of "one" on a keeps playing because its resource differs.
    Call(one.Get(), "stop", {Str("two")}); // the child clip's channel of "two"
    EXPECT_TRUE(Recorder->Channels[0]->IsPlaying());
    EXPECT_FALSE(Recorder->Channels[1]->IsPlaying());
    // The restart adds a third channel, so the stop without a name has something playing on both a
    // and b to end.
    Call(two.Get(), "start");
    Call(one.Get(), "stop");
    for (const Ptr<RecordingChannel>& ch : Recorder->Channels)
        EXPECT_FALSE(ch->IsPlaying());
    EXPECT_FALSE(A->HasActiveSounds() || B->HasActiveSounds());
}

TEST_F(SoundObjectTest, LoadsFilesAtOnceAndPlaysALoadedSoundOnceAtATime)
{
    StartRecording();
    const CollectorRef<Object> s = New({Character(A)});
    std::vector<bool> loads;
    Handler(s.Get(), "onLoad", [&](CallRecord& call) { loads.push_back(call.Arg(0)->ToBoolean(call.pEnv)); });

    // Without a loaded file the byte count is Undefined rather than 0, and a failed first load
    // does not change that.
    EXPECT_TRUE(Call(s.Get(), "getBytesTotal").IsUndefined());
    Call(s.Get(), "loadSound", {Str((Dir / "missing.wav").string())});
    EXPECT_TRUE(Call(s.Get(), "getBytesTotal").IsUndefined());
    Call(s.Get(), "loadSound", {Str(File("tone.wav"))});
    EXPECT_TRUE(Recorder->Channels.empty()); // not streaming: loaded, not played
    Sound::SoundSample* loaded = AsSound(s.Get())->GetSample();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Call(s.Get(), "getBytesTotal").GetKind(), ValueKind::Integer);
    // A failed load keeps the old sample.
    Call(s.Get(), "loadSound", {Str((Dir / "missing.wav").string()), Value(true)});
    EXPECT_EQ(AsSound(s.Get())->GetSample(), loaded);
    // onLoad is called for failures too: false for the missing file, true for the tone, false for
    // the second missing file.
    EXPECT_EQ(loads, (std::vector<bool>{false, true, false}));

    Call(s.Get(), "start");
    // Unlike an attached sound, a loaded one does not overlap itself, so the second start adds no
    // channel while the first still plays. Once that channel is marked as ended, the next start
    // makes a new one.
    Call(s.Get(), "start");
    EXPECT_EQ(Recorder->Channels.size(), 1u);
    Recorder->Channels[0]->Playing = false;
    Call(s.Get(), "start");
    EXPECT_EQ(Recorder->Channels.size(), 2u);

    // Streaming starts at once; an attached sound's byte counts are Undefined.
    Call(s.Get(), "loadSound", {Str(File("stream.wav")), Value(true)});
    // The third channel comes from loadSound itself, as start is not called after it.
    EXPECT_EQ(Recorder->Channels.size(), 3u);
    Call(s.Get(), "attachSound", {Str("one")});
    EXPECT_TRUE(Call(s.Get(), "getBytesTotal").IsUndefined());
    EXPECT_TRUE(Call(s.Get(), "getBytesLoaded").IsUndefined());
}

TEST_F(SoundObjectTest, MissingArgumentsAndWrongThisDoNothing)
{
    StartRecording();
    const CollectorRef<Object> s = New({Character(A)});
    for (const char* method :
         {"attachSound", "loadSound", "setVolume", "setPan", "getTransform", "setTransform"})
        EXPECT_TRUE(Call(s.Get(), method).IsUndefined()) << method;
    // Six calls give four messages: getTransform and setTransform return Undefined without
    // logging. The texts are compared exactly, capitals included.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Sound.AttachSound requires one argument (file name)",
                                                  "Sound.LoadSound requires one argument (URL)",
                                                  "Sound.SetVolume requires at least one argument (volume)",
                                                  "Sound.SetPan requires one argument (pan)"}));
    // Methods borrowed by a plain object, or called on the prototype, leave the clip alone.
    CollectorRef<Object> plain(new Object(&Rig->Gc));
    plain.Get()->Release();
    Object* prototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_Sound);
    // The prototype reports ObjectType_Sound as well, so the type tag alone does not tell it apart
    // from a Sound bound to a clip.
    for (Object* self : {plain.Get(), prototype})
    {
        Call(self, "setVolume", {Value(int32_t(10))});
        Call(self, "attachSound", {Str("one")});
        Call(self, "start");
        EXPECT_TRUE(Call(self, "getVolume").IsUndefined());
    }
    EXPECT_TRUE(Recorder->Channels.empty());
    EXPECT_EQ(A->GetSoundVolume(), 100);
}

TEST_F(SoundObjectTest, PositionAndDurationAreReadOnlyByTheirExactNames)
{
    StartRecording();
    const CollectorRef<Object> s = New({Character(A)});
    // Without a sample both members read as 0, not as Undefined.
    EXPECT_EQ(Get(s.Get(), "duration").ToNumber(Env), 0);
    EXPECT_EQ(Get(s.Get(), "position").ToNumber(Env), 0);
    Call(s.Get(), "attachSound", {Str("one")});
    Call(s.Get(), "start");
    ASSERT_EQ(Recorder->Channels.size(), 1u);
    // The channel counts in seconds and the script reads milliseconds, so 0.25 becomes 250.
    Recorder->Channels[0]->Position = 0.25f;
    EXPECT_EQ(Get(s.Get(), "duration").GetKind(), ValueKind::Number);
    EXPECT_EQ(Get(s.Get(), "duration").ToNumber(Env), 1000); // the recording sample's second
    EXPECT_EQ(Get(s.Get(), "position").ToNumber(Env), 250);
    // The movie is version 8, where member names are case-sensitive. "Position" is therefore an
    // ordinary member that keeps its 7, while "position" is still computed from the channel.
    s.Get()->SetMember(Env, Env->CreateString("Position"), Value(int32_t(7)), 0);
    EXPECT_EQ(Get(s.Get(), "Position").ToInt32(Env), 7);
    EXPECT_EQ(Get(s.Get(), "position").ToNumber(Env), 250);
    // The prototype reads plainly.
    Object* prototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_Sound);
    EXPECT_TRUE(Get(prototype, "duration").IsUndefined());
}

TEST_F(SoundObjectTest, SoundCompleteCallsAFunctionHandlerInTheTargetsEnvironment)
{
    StartRecording();
    const CollectorRef<Object> s = New({Character(A)});
    MemberInterface* seenThis = nullptr;
    TestFunction* handler =
        Handler(s.Get(), "onSoundComplete", [&](CallRecord& call) { seenThis = call.pThis; });
    Call(s.Get(), "attachSound", {Str("one")});
    Call(s.Get(), "start");
    Call(s.Get(), "start");
    // The end of a channel is noticed only when the clip updates its active sounds, so each change
    // of Playing needs this call before the handler can run.
    A->UpdateActiveSounds();
    EXPECT_EQ(handler->Calls, 0);
    Recorder->Channels[0]->Playing = false;
    A->UpdateActiveSounds();
    EXPECT_EQ(handler->Calls, 1);
    EXPECT_EQ(seenThis, s.Get());
    // A handler that is no function is ignored.
    s.Get()->SetMember(Env, Env->CreateString("onSoundComplete"), Value(int32_t(3)), 0);
    Recorder->Channels[1]->Playing = false;
    A->UpdateActiveSounds();
    EXPECT_FALSE(A->HasActiveSounds());
}

TEST_F(SoundObjectTest, RebindingAndDeathLeaveNoSpriteWithTheObject)
{
    StartRecording();
    CollectorRef<Object> s = New({Character(A)});
    // Sound.call(s, b): off a's list, on b's; a letting go of its owners no longer reaches s.
    Rebind(s.Get(), {Character(B)});
    EXPECT_EQ(AsSound(s.Get())->ResolveTarget(), B);
    A->ReleaseSoundObjectsOf(nullptr);
    EXPECT_EQ(AsSound(s.Get())->ResolveTarget(), B);
    // Twice on one clip is listed once; the clip's owners end with the object.
    Rebind(s.Get(), {Character(B)});
    // If the clip listed the object twice, removing one entry at its death would leave the other
    // pointing to freed memory.
    Rebind(s.Get(), {Character(B)});
    Call(s.Get(), "attachSound", {Str("one")});
    Call(s.Get(), "start");
    EXPECT_EQ(AsSound(s.Get())->GetListedSprite(), B);
    // The test's reference goes first, then the collector runs to take whatever it still holds.
    // The channel stays on b and outlives the object that started it.
    s = CollectorRef<Object>();
    Rig->Gc.Collect(nullptr);
    // Under the sanitizers: no owner of b is touched after its death.
    B->ReleaseSoundObjectsOf(nullptr);
    // The channel now ends with its owner gone: the update must drop it without looking for a
    // handler on the dead object.
    Recorder->Channels[0]->Playing = false;
    B->UpdateActiveSounds();
    EXPECT_FALSE(B->HasActiveSounds());

    // The clip's sound data going away first drops the target.
    CollectorRef<Object> t = New({Character(A)});
    A->DestroySounds();
    EXPECT_EQ(AsSound(t.Get())->ResolveTarget(), nullptr);
    EXPECT_EQ(AsSound(t.Get())->GetListedSprite(), nullptr);
    // The object is still alive, but without a target its methods return Undefined.
    EXPECT_TRUE(Call(t.Get(), "getVolume").IsUndefined());
}

TEST_F(SoundObjectTest, PrototypeKeepsItsInterfaceList)
{
    StartRecording();
    auto* prototype = static_cast<SoundPrototype*>(Rig->Root->GetGlobals()->GetPrototype(Builtin_Sound));
    ASSERT_NE(prototype, nullptr);
    EXPECT_TRUE(prototype->IsClassPrototype());
    EXPECT_EQ(prototype->GetObjectType(), ObjectType_Sound);
    const NameContext names = Env->GetNameContext();
    const FunctionBinding array = Env->GetBuiltinConstructor(Builtin_Array);
    Object* arrayPrototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_Array);
    // A count of -1 means that no list exists, which differs from an empty list.
    EXPECT_EQ(prototype->GetInterfaceCount(), -1);
    EXPECT_FALSE(prototype->MatchesOrImplements(names, arrayPrototype));
    prototype->AddInterface(names, 2, array); // no list yet: ignored
    // With an empty binding the number is a size and not an index: this call creates a list of two
    // empty entries. The next one, asking for five, leaves the size at two.
    prototype->AddInterface(names, 2, FunctionBinding());
    prototype->AddInterface(names, 5, FunctionBinding()); // a list exists: nothing
    ASSERT_EQ(prototype->GetInterfaceCount(), 2);
    // The indices are one below the range, one past its end, and one far beyond it.
    for (int index : {-1, 2, 1 << 30})
        prototype->AddInterface(names, index, array); // outside the list: ignored
    EXPECT_EQ(prototype->GetInterface(0), nullptr);
    EXPECT_EQ(prototype->GetInterface(1), nullptr);
    prototype->AddInterface(names, 1, array);
    // The constructor is passed in, but the entry holds that constructor's prototype.
    EXPECT_EQ(prototype->GetInterface(1), arrayPrototype);
    EXPECT_TRUE(prototype->MatchesOrImplements(names, prototype));
    EXPECT_TRUE(prototype->MatchesOrImplements(names, arrayPrototype));
    const CollectorRef<Object> s = New();
    // The last argument decides whether interfaces count. With false only the prototype chain is
    // followed, and Array is not on it.
    EXPECT_TRUE(s.Get()->IsInstanceOf(names, arrayPrototype, true));
    EXPECT_FALSE(s.Get()->IsInstanceOf(names, arrayPrototype, false));
    // Sound implementing itself, twice: the ask ends at once rather than branching down each entry.
    prototype->AddInterface(names, 0, Env->GetBuiltinConstructor(Builtin_Sound));
    EXPECT_TRUE(prototype->MatchesOrImplements(names, arrayPrototype));
    // Both entries now lead back to Sound itself. Without a cut-off each level would ask twice
    // more, so 30 levels would already mean about a billion questions; the answer for String must
    // simply be false.
    prototype->AddInterface(names, 1, Env->GetBuiltinConstructor(Builtin_Sound));
    EXPECT_FALSE(
        prototype->MatchesOrImplements(names, Rig->Root->GetGlobals()->GetPrototype(Builtin_String)));
}

// ---- the real renderer over the manual mixer

constexpr int MixRate = 48000;

class RealSoundTest : public SoundObjectTest
{
protected:
    void SetUp() override
    {
        SoundObjectTest::SetUp();
        port::audio::MixerSettings settings;
        // Manual output moves only when Mix advances it, so positions and endings do not depend on
        // the speed of the machine.
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = MixRate;
        settings.outputChannels = 2;
        ASSERT_TRUE(Mixer.init(settings));
        Renderer.Adopt(Sound::SoundRendererFMOD::Create());
        ASSERT_TRUE(Renderer->Initialize(&Mixer, true, false));
        // The renderer's time is taken from the mixer's frame count, converted to microseconds:
        // 24,000 frames at 48,000 Hz give 500,000. The function captures the fixture, so the
        // renderer must be finished before the fixture is gone.
        Renderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / MixRate; });
    }
    void TearDown() override
    {
        // Teardown goes from user to provider: the movie and audio state first, then the renderer,
        // and last the mixer it was initialized with. The null check covers a SetUp that failed
        // before the renderer was created, as TearDown runs even then.
        Rig.reset();
        Audio.Clear();
        if (Renderer) Renderer->Finalize();
        Renderer.Clear();
        Mixer.shutdown();
        SoundObjectTest::TearDown();
    }
    void StartCorpus(const char* folder)
    {
        const fs::path path = fs::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1" / folder / "test.swf";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        Start(Renderer.GetPtr(), {std::istreambuf_iterator<char>(in), {}});
    }
    void Mix(double seconds)
    {
        std::vector<float> out;
        // The mixed samples are discarded; only the passage of time matters. Update follows so
        // that the renderer sees the channels as they stand after the advance.
        Mixer.advance(uint32_t(seconds * MixRate), &out);
        Renderer->Update();
    }

    port::audio::Mixer Mixer;
    Ptr<Sound::SoundRendererFMOD> Renderer;
};

TEST_F(RealSoundTest, CorpusExportsPlayAndComplete)
{
    {
        StartCorpus("sound");
        // The inner block ends this reference before the rig is reset below, so that no object is
        // held past the collector it belongs to.
        const CollectorRef<Object> s = New();
        for (const char* name : {"sound1", "sound2"})
        {
            Call(s.Get(), "attachSound", {Str(name)});
            EXPECT_NE(AsSound(s.Get())->GetSample(), nullptr) << name;
        }
        // The sample's own length, as the mixer decoded it.
        EXPECT_EQ(Get(s.Get(), "duration").ToNumber(Env),
                  double(AsSound(s.Get())->GetSample()->GetDuration() * 1000.0f));
        EXPECT_GT(Get(s.Get(), "duration").ToNumber(Env), 0);
    }
    Rig.reset();
    // The second movie gets a fresh rig; Start then replaces the audio state, the clips and the
    // environment.
    Rig = std::make_unique<MovieRig>();

    StartCorpus("sound_start_stop");
    const CollectorRef<Object> t = New();
    TestFunction* done = Handler(t.Get(), "onSoundComplete");
    Call(t.Get(), "attachSound", {Str("sound")});
    ASSERT_NE(AsSound(t.Get())->GetSample(), nullptr);
    EXPECT_NEAR(Get(t.Get(), "duration").ToNumber(Env), 1071, 30); // 47,232 frames at 44.1 kHz
    Call(t.Get(), "start");
    Mix(0.5);
    EXPECT_NEAR(Get(t.Get(), "position").ToNumber(Env), 500, 30);
    Root->UpdateActiveSounds();
    EXPECT_EQ(done->Calls, 0);
    // Together with the first half second this makes 1.2 s, past the sound's 1.071 s, so the next
    // update finds the channel ended and calls the handler once.
    Mix(0.7);
    Root->UpdateActiveSounds();
    EXPECT_EQ(done->Calls, 1);
    // With nothing left playing the position reads 0 rather than staying at the length of the
    // sound.
    EXPECT_EQ(Get(t.Get(), "position").ToNumber(Env), 0);
}

TEST_F(RealSoundTest, LoadsAnMP3AndAStreamedWAVFromFiles)
{
    // The movie only supplies a root clip and an environment here; the sounds come from files.
    StartCorpus("sound_start_stop");
    const std::string wav = (Dir / "tone.wav").string();
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.5 -ar 22050 \"" + wav + "\"";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg is needed";
    const std::string mp3 =
        (fs::path(LS_CONFORMANCE_DIR) / "avm2" / "sound_load_multiple" / "sound.mp3").string();

    const CollectorRef<Object> s = New();
    std::vector<bool> loads;
    Handler(s.Get(), "onLoad", [&](CallRecord& call) { loads.push_back(call.Arg(0)->ToBoolean(call.pEnv)); });
    Call(s.Get(), "loadSound", {Str(mp3)});
    ASSERT_NE(AsSound(s.Get())->GetSample(), nullptr);
    EXPECT_GT(Get(s.Get(), "duration").ToNumber(Env), 0);
    // Without the streaming argument the file is loaded but not played until start is called.
    EXPECT_FALSE(Root->HasActiveSounds());
    Call(s.Get(), "start");
    Mix(0.1);
    EXPECT_GT(Get(s.Get(), "position").ToNumber(Env), 50);

    // The MP3 is stopped so that the position read further down belongs to the streamed WAV.
    Call(s.Get(), "stop");
    Call(s.Get(), "loadSound", {Str(wav), Value(true)});
    EXPECT_NEAR(Get(s.Get(), "duration").ToNumber(Env), 500, 5);
    Mix(0.2);
    // No start was called: 0.2 s of mixing gives about 200 ms because a streaming load begins
    // playing at once.
    EXPECT_NEAR(Get(s.Get(), "position").ToNumber(Env), 200, 30);
    Sound::SoundSample* kept = AsSound(s.Get())->GetSample();
    Call(s.Get(), "loadSound", {Str((Dir / "missing.mp3").string())});
    EXPECT_EQ(AsSound(s.Get())->GetSample(), kept);
    EXPECT_EQ(loads, (std::vector<bool>{true, true, false}));
}

} // namespace
} // namespace LsTest::AS2
