// The MovieClip methods that make, find and remove children, over the movie rig's clips: stored depths
// and their range with the exact warnings, init objects, duplication and removal rules, the depth
// queries, text-field properties, attachBitmap by version and attachAudio through a recording
// video support; exports of corpus movies and of an import chain attached.
#include "fx/as2/MovieClipChildren.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/load/ImageResource.h"
#include "fx/load/States.h"
#include "render/image/RawImage.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/load/ImportGraph.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace LsTest::AS2
{
namespace
{

// Calls the native MovieClip routines directly on clips of a running movie and checks the display
// list, the returned value and the log after each call. The fixture owns a movie rig; one of the
// Start methods must run before Root and Env are used, and again whenever a test replaces the rig.
// Call lays out the argument stack as the routines expect it, while Resolve, Child and Logged read
// back what happened. Script depths are stored with 16384 added, and many expectations rest on
// that offset.
constexpr double Inf = std::numeric_limits<double>::infinity();

// A stream object of the video support.
class StreamObject final : public Object
{
public:
    explicit StreamObject(RefCountCollector* gc) : Object(gc) {}
    // This number is what sets the class apart from a plain Object, which attachAudio does not
    // pass on.
    int GetObjectType() const override { return 34; }
};

class RecordingVideoSupport final : public VideoScriptSupport
{
public:
    // The pointers are recorded without a count, so compare them only while the test still holds
    // the stream and the movie.
    void AttachAudio(Object* stream, Sprite* clip) override { Attached.push_back({stream, clip}); }
    std::vector<std::pair<Object*, Sprite*>> Attached;
};

class RecordingVideoState final : public VideoState
{
public:
    // Support starts out null, which lets a test install the video state first and see what
    // happens when it has no support to offer.
    VideoScriptSupport* GetAS2ScriptSupport() const override { return Support.GetPtr(); }
    Ptr<RecordingVideoSupport> Support;
};

class MovieClipChildrenTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // The rig is made after the kernel is up, and TearDown destroys it before the kernel goes.
        Rig = std::make_unique<MovieRig>();
    }
    void TearDown() override
    {
        Rig.reset();
        KernelFixture::TearDown();
    }
    void Start(uint8_t version = 8)
    {
        // Root and Env are plain pointers into the rig. Replacing the rig leaves them stale until
        // a Start method sets them again.
        ASSERT_TRUE(Rig->Start(RigMovie(version)));
        Root = Rig->Level0();
        Env = Rig->Root->Binding(Root)->Env.get();
    }
    void StartCorpus(const char* name)
    {
        const std::filesystem::path file =
            std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1" / name / "test.swf";
        std::ifstream in(file, std::ios::binary);
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(in) << "corpus file missing";
        StartBytes(
            std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    void StartBytes(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(Rig->Start(bytes)) << DumpLog();
        Root = Rig->Level0();
        Env = Rig->Root->Binding(Root)->Env.get();
    }
    // routine(args...) on clip (level 0 without one) through the clip's environment, no this.
    Value Call(NativeRoutine routine, const std::vector<Value>& args, DisplayObject* clip = nullptr)
    {
        ScriptEnvironment* env = clip ? Rig->Root->Binding(clip)->Env.get() : Env;
        // Arguments are pushed last to first, so the first one ends on top of the stack, at the
        // index given to the CallRecord. For (name, depth) the depth goes in first and the name
        // lies above it.
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        // The 77 is a marker: a routine that never touches its result leaves it in place, while
        // one that answers undefined overwrites it.
        Value result(int32_t(77));
        CallRecord call(&result, nullptr, nullptr, env, unsigned(args.size()), env->GetStack().GetTopIndex());
        routine(call);
        // The caller removes the arguments. Without this the stack would grow with each call made
        // through the environment.
        env->Drop(unsigned(args.size()));
        return result;
    }
    DisplayObject* Resolve(const Value& v) { return v.ToCharacter(Env); }
    DisplayObject* Child(const char* name)
    {
        auto* container = static_cast<DisplayObjContainer*>(Root);
        // Searches only the direct children of level 0, by exact and case-sensitive name. A child
        // made inside another clip is not found.
        for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
            if (std::strcmp(container->GetDisplayObject(i)->GetName().ToCStr(), name) == 0)
                return container->GetDisplayObject(i);
        return nullptr;
    }
    Value Str(const char* text) { return Value(Rig->Str(text)); }
    size_t Logged(const std::string& text) const
    {
        size_t n = 0;
        // Counts entries whose whole text matches, so a warning with a different depth or clip
        // name does not count.
        for (const RecordingLog::Entry& e : Rig->TheLog->Entries)
            n += e.Text == text;
        return n;
    }
    std::string DumpLog() const
    {
        std::string all;
        for (const RecordingLog::Entry& e : Rig->TheLog->Entries)
            all += e.Text + "\n";
        return all;
    }
    std::string RootName() { return Root->GetName().ToCStr(); }

    std::unique_ptr<MovieRig> Rig;
    DisplayObject* Root = nullptr;
    ScriptEnvironment* Env = nullptr;
};

TEST_F(MovieClipChildrenTest, EmptyClipsLandAtStoredDepthsAndAreFoundByScriptDepth)
{
    Start();
    // Only the timeline's "a" (stored depth 1, a negative script depth) is there.
    EXPECT_EQ(Call(MovieClipGetNextHighestDepth, {}).GetInteger(), 0);

    // Script depth 5 is stored as 5 + 16384 = 16389.
    const Value made = Call(MovieClipCreateEmptyMovieClip, {Str("c"), Value(5.0)});
    ASSERT_EQ(made.GetKind(), ValueKind::Character);
    DisplayObject* c = Resolve(made);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Depth, 5 + 16384);
    EXPECT_STREQ(c->GetName().ToCStr(), "c");
    EXPECT_FALSE(c->GetAcceptAnimMoves());
    ASSERT_EQ(Call(MovieClipCreateEmptyMovieClip, {Str("z"), Value(0.0)}).GetKind(), ValueKind::Character);

    // The highest script depth in use is now 5, so the next is 6, although the clip at 0 was made
    // later. The call below asks the empty clip c about its own children and gets 0.
    EXPECT_EQ(Call(MovieClipGetNextHighestDepth, {}).GetInteger(), 6);
    EXPECT_EQ(Call(MovieClipGetNextHighestDepth, {}, c).GetInteger(), 0);
    EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(5.0)})), c);
    // The depth is truncated, not rounded: 5.9 finds the clip at 5.
    EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(5.9)})), c);
    EXPECT_TRUE(Call(MovieClipGetInstanceAtDepth, {Value(7.0)}).IsUndefined());
    EXPECT_TRUE(Call(MovieClipGetInstanceAtDepth, {}).IsUndefined());
    // -16383 + 16384 = 1, the stored depth of the timeline's "a". Clips the script did not place
    // can be found this way too.
    EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(-16383.0)})), Child("a"));

    // Too few arguments: nothing, the result set at entry.
    EXPECT_TRUE(Call(MovieClipCreateEmptyMovieClip, {Str("d")}).IsUndefined());
    EXPECT_EQ(Child("d"), nullptr);
}

TEST_F(MovieClipChildrenTest, DepthRangeIsTestedOnceOnTheStoredDepth)
{
    Start();
    struct Case
    {
        double Depth;
        bool Accepted;
        // Must be 64 bits wide: for INT32_MAX the printed sum is 2147483647 + 16384 = 2147500031,
        // beyond the 32-bit range.
        int64_t Printed; // the stored depth a refusal prints, unwrapped
    };
    // The lowest accepted depth is -16384, stored as 0, and the highest is 2130690045, stored as
    // 2130706429; one step beyond either is refused. NaN, the infinities and 3e9 all convert to
    // INT32_MIN, so they print -2147483648 + 16384 = -2147467264.
    const Case cases[] = {
        {std::nan(""), false, INT32_MIN + 16384}, {Inf, false, INT32_MIN + 16384},
        {-Inf, false, INT32_MIN + 16384},         {-16384, true, 0},
        {-16385, false, -1},                      {2130690045, true, 2130706429},
        {2130690046, false, 2130706430},          {3e9, false, INT32_MIN + 16384},
        {INT32_MAX, false, int64_t(INT32_MAX) + 16384},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Depth);
        char warning[160];
        std::snprintf(warning, sizeof warning, "%s.attachMovie(\"Outer\") failed - depth (%lld) must be >= 0",
                      RootName().c_str(), static_cast<long long>(c.Printed));
        // Several cases print the same text, so each one measures the growth of the count rather
        // than the total.
        const size_t warned = Logged(warning);
        const Value empty = Call(MovieClipCreateEmptyMovieClip, {Str("e"), Value(c.Depth)});
        EXPECT_EQ(empty.GetKind(), c.Accepted ? ValueKind::Character : ValueKind::Undefined);
        const Value attached = Call(MovieClipAttachMovie, {Str("Outer"), Str("m"), Value(c.Depth)});
        EXPECT_EQ(attached.GetKind(), c.Accepted ? ValueKind::Character : ValueKind::Undefined);
        // The count spans both calls, so exactly one new line shows that attachMovie warned and
        // createEmptyMovieClip did not log the same text.
        EXPECT_EQ(Logged(warning) - warned, c.Accepted ? 0u : 1u) << warning;
        if (c.Accepted)
        {
            // attachMovie replaced the empty clip at the same depth.
            DisplayObject* m = Resolve(attached);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->Depth, c.Printed);
            EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(c.Depth)})), m);
        }
    }
}

TEST_F(MovieClipChildrenTest, AttachMovieTakesAnInitObjectOnlyWithFourArguments)
{
    Start();
    Object* init = new Object(&Rig->Gc);
    init->SetMember(Env, Rig->Str("v"), Value(7.0), 0);
    Value initValue;
    initValue.SetObject(init);
    // The Value now holds the object, so the creation count can go.
    init->Release();

    DisplayObject* four = Resolve(Call(MovieClipAttachMovie, {Str("Outer"), Str("four"), Value(1.0), initValue}));
    // The same init object is passed with one argument more, and then its member must not reach
    // the clip.
    DisplayObject* five =
        Resolve(Call(MovieClipAttachMovie, {Str("Outer"), Str("five"), Value(2.0), initValue, Value(1.0)}));
    ASSERT_NE(four, nullptr);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(four->Id, RigOuterId);
    Value v;
    // Reads the member directly on the clip's script object, so the 7 has to have been copied
    // there.
    EXPECT_TRUE(Env->GetCharacterObject(four)->GetMemberDirect(Env->GetNameContext(), Rig->Str("v"), &v));
    EXPECT_EQ(v.ToNumber(Env), 7.0);
    EXPECT_FALSE(Env->GetCharacterObject(five)->GetMemberDirect(Env->GetNameContext(), Rig->Str("v"), &v));

    // Names that find nothing or no character.
    EXPECT_TRUE(Call(MovieClipAttachMovie, {Str("Nothing"), Str("n"), Value(3.0)}).IsUndefined());
    EXPECT_EQ(Logged(RootName() + ".attachMovie() failed - export name \"Nothing\" is not found."), 1u);
    // Two arguments are one too few: the depth is missing, so no child appears.
    EXPECT_TRUE(Call(MovieClipAttachMovie, {Str("Outer"), Str("n")}).IsUndefined());
    EXPECT_EQ(Child("n"), nullptr);
}

TEST_F(MovieClipChildrenTest, AttachMovieBeforeVersion6CreatesButAnswersUndefined)
{
    Start(5);
    EXPECT_TRUE(Call(MovieClipAttachMovie, {Str("Outer"), Str("old"), Value(1.0)}).IsUndefined());
    // Undefined is the answer even on success here, so the new clip has to be looked up by name.
    ASSERT_NE(Child("old"), nullptr);
    EXPECT_EQ(Child("old")->Depth, 16385);
}

TEST_F(MovieClipChildrenTest, DuplicateCopiesPlacementIntoTheParentAndNeverFromARoot)
{
    Start();
    DisplayObject* a = Child("a");
    ASSERT_NE(a, nullptr);
    Render::Matrix2x4 m;
    // A translation unlike the default makes it visible that the copy took its placement from "a".
    m.M[0][3] = 200;
    m.M[1][3] = 400;
    a->SetMatrix(m);

    // With no clip given, the call goes to level 0 itself. The count stays at 1, the timeline's
    // "a".
    EXPECT_TRUE(Call(MovieClipDuplicateMovieClip, {Str("r"), Value(1.0)}).IsUndefined());
    EXPECT_EQ(static_cast<DisplayObjContainer*>(Root)->GetNumChildren(), 1u);

    // Called on "a", yet the copy appears among the children of level 0, because a duplicate
    // becomes a sibling of its source.
    DisplayObject* copy = Resolve(Call(MovieClipDuplicateMovieClip, {Str("a2"), Value(3.0)}, a));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, Child("a2"));
    EXPECT_EQ(copy->Depth, 3 + 16384);
    EXPECT_EQ(copy->Id, a->Id);
    EXPECT_EQ(copy->GetMatrix().Tx(), 200);
    EXPECT_EQ(copy->GetMatrix().Ty(), 400);

    // The same depth again replaces that sibling; an out-of-range depth creates nothing.
    DisplayObject* again = Resolve(Call(MovieClipDuplicateMovieClip, {Str("a3"), Value(3.0)}, a));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Child("a2"), nullptr);
    EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(3.0)})), again);
    // -20000 + 16384 = -3616, below the lowest stored depth of 0.
    EXPECT_TRUE(Call(MovieClipDuplicateMovieClip, {Str("a4"), Value(-20000.0)}, a).IsUndefined());
    EXPECT_EQ(Child("a4"), nullptr);
}

TEST_F(MovieClipChildrenTest, NewClipsThatReplaceOrRemoveWhatMadeThemLeaveNothingDangling)
{
    Start();
    // A copy into the clip's own depth replaces the clip it was made from.
    DisplayObject* s = Resolve(Call(MovieClipCreateEmptyMovieClip, {Str("s"), Value(5.0)}));
    ASSERT_NE(s, nullptr);
    // The source is taken off the display list during its own duplication, so the routine must not
    // depend on that list to keep it alive while it still reads from it.
    DisplayObject* copy = Resolve(Call(MovieClipDuplicateMovieClip, {Str("s2"), Value(5.0)}, s));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, Child("s2"));
    EXPECT_EQ(Child("s"), nullptr);
    EXPECT_EQ(Resolve(Call(MovieClipGetInstanceAtDepth, {Value(5.0)})), copy);

    // An init member whose setter removes the new clip while its members are being copied.
    int removals = 0;
    // The setter runs in the middle of the member copy and removes whichever of the two new clips
    // exists. It finds them by name, so the clips made below must keep the names "m" and "d".
    auto* setter = new TestFunction(&Rig->Gc,
                                    [&](CallRecord&)
                                    {
                                        ++removals;
                                        for (const char* name : {"m", "d"})
                                            if (DisplayObject* made = Child(name))
                                                RemoveScriptPlacedObject(made);
                                    });
    auto* getter = new TestFunction(&Rig->Gc, [](CallRecord&) {});
    Value set, get;
    set.SetObject(setter);
    get.SetObject(getter);
    setter->Release();
    getter->Release();
    // Defining the property on the shared Object prototype lets the new clips inherit it, so
    // copying a member called removeMe into one runs the setter.
    Object* prototype = Env->GetGlobals()->GetPrototype(Builtin_Object);
    Value addProperty;
    ASSERT_TRUE(prototype->GetMemberDirect(Env->GetNameContext(), Rig->Str("addProperty"), &addProperty));
    // Pushed in reverse: the name ends on top as the first argument, followed by the getter and
    // then the setter.
    for (const Value& arg : {set, get, Str("removeMe")})
        Env->Push(arg);
    Value added;
    addProperty.Invoke(&added, prototype, Env, 3, Env->GetStack().GetTopIndex(), "addProperty");
    Env->Drop(3);
    ASSERT_TRUE(added.ToBoolean(Env));
    Object* init = new Object(&Rig->Gc);
    // Stored directly on the init object. The count of exactly 1 after the first attach shows that
    // building this object did not run the setter.
    init->SetMemberDirect(Env->GetNameContext(), Rig->Str("removeMe"), Value(1.0), 0);
    Value initValue;
    initValue.SetObject(init);
    init->Release();

    (void)Call(MovieClipAttachMovie, {Str("Outer"), Str("m"), Value(6.0), initValue});
    // Proves that the setter really ran; without it, a missing "m" could also mean the attach
    // failed before copying anything.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(Child("m"), nullptr);
    (void)Call(MovieClipDuplicateMovieClip, {Str("d"), Value(7.0), initValue}, copy);
    EXPECT_EQ(removals, 2);
    EXPECT_EQ(Child("d"), nullptr);
    // The source of the second copy must survive the removal of its duplicate.
    EXPECT_EQ(Child("s2"), copy);
}

TEST_F(MovieClipChildrenTest, RemoveTakesOnlyScriptDepths)
{
    Start();
    DisplayObject* a = Child("a");
    // The stored depth of "a" is 1, which is script depth -16383. Creation accepts such depths,
    // but removal requires 0 or more.
    Value result = Call(MovieClipRemoveMovieClip, {}, a);
    EXPECT_EQ(result.GetInteger(), 77); // untouched
    EXPECT_EQ(Logged("a.removeMovieClip() failed - depth must be >= 0"), 1u);
    EXPECT_EQ(Child("a"), a);

    // Depth 0 is the lowest that can be removed, so this checks the boundary from the accepted
    // side.
    DisplayObject* c = Resolve(Call(MovieClipCreateEmptyMovieClip, {Str("c"), Value(0.0)}));
    ASSERT_NE(c, nullptr);
    Call(MovieClipRemoveMovieClip, {}, c);
    EXPECT_EQ(Child("c"), nullptr);
    EXPECT_TRUE(Call(MovieClipGetInstanceAtDepth, {Value(0.0)}).IsUndefined());
}

TEST_F(MovieClipChildrenTest, TextFieldPropertiesGoUnconvertedThroughTheBinding)
{
    // Script text fields are sprites here, so they carry a binding that records its properties.
    Rig->Support->Factory->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                                       DisplayObjContainer* parent, uint32_t id, uint32_t type) -> DisplayObject*
    {
        // Only the empty text field is replaced; other ids take the usual route, so the rest of
        // the movie is built as in the other tests.
        if (id != MovieDataContent::Id_EmptyEditText)
            return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
        const CharacterCreateRecord empty =
            movie->GetMovieDef()->GetCharacterCreateInfo(MovieDataContent::Id_EmptySprite);
        // The sprite plays the empty sprite's definition but keeps the id it was asked for, which
        // is why the test can still expect Id_EmptyEditText.
        return new (movie->GetHeap()) FakeCore::TestSprite(static_cast<TimelineDef*>(empty.pCharacterDef),
                                                           empty.pResourceDef, movie->ScriptRoot.GetPtr(),
                                                           parent, int32_t(id));
    };
    Start();
    const Value made =
        Call(MovieClipCreateTextField, {Str("t"), Value(4.0), Str("1"), Value(2.0), Value(30.0), Value(40.0)});
    DisplayObject* field = Resolve(made);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Id, int32_t(MovieDataContent::Id_EmptyEditText));
    EXPECT_EQ(field->Depth, 4 + 16384);
    // The four properties must arrive by name and in this order, position before size.
    EXPECT_EQ(Rig->Root->Binding(field)->PropertiesSet, (std::vector<std::string>{"_x", "_y", "_width", "_height"}));
    // Five arguments are one short of the six needed, so no field is made.
    EXPECT_TRUE(
        Call(MovieClipCreateTextField, {Str("u"), Value(5.0), Value(0.0), Value(0.0), Value(1.0)}).IsUndefined());
    EXPECT_EQ(Child("u"), nullptr);
}

TEST_F(MovieClipChildrenTest, AttachAudioReachesTheVideoSupportWithStreamsOnly)
{
    Start();
    Ptr<RecordingVideoState> video;
    video.Adopt(new RecordingVideoState());
    // Without a support nothing happens.
    Rig->Movie->SetState(State_Video, video.GetPtr());
    StreamObject* stream = new StreamObject(&Rig->Gc);
    Value streamValue;
    streamValue.SetObject(stream);
    // The raw pointer stays usable for the comparison below because streamValue keeps the stream
    // alive.
    stream->Release();
    EXPECT_TRUE(Call(MovieClipAttachAudio, {streamValue}).IsUndefined());

    // The support is added to the state already installed. No second SetState is needed, as the
    // getter is asked again for the next call.
    video->Support.Adopt(new RecordingVideoSupport());
    Call(MovieClipAttachAudio, {streamValue});
    Object* plain = new Object(&Rig->Gc);
    Value plainValue;
    plainValue.SetObject(plain);
    plain->Release();
    Call(MovieClipAttachAudio, {plainValue});
    // One entry after two calls: the stream was passed on and the plain object was not.
    ASSERT_EQ(video->Support->Attached.size(), 1u);
    EXPECT_EQ(video->Support->Attached[0].first, stream);
    EXPECT_EQ(video->Support->Attached[0].second, Root);

    EXPECT_TRUE(Call(MovieClipAttachAudio, {}).IsUndefined());
    EXPECT_EQ(Logged(RootName() + ".attachAudio() needs one Argument"), 1u);
}

TEST_F(MovieClipChildrenTest, AttachBitmapNeedsVersion8AndABitmapWithAnImage)
{
    for (uint8_t version : {uint8_t(7), uint8_t(8)})
    {
        SCOPED_TRACE(int(version));
        // Each version gets its own rig, so the log counts below start from zero. Start must
        // follow at once, since Root and Env still point into the rig just destroyed.
        Rig = std::make_unique<MovieRig>();
        Start(version);
        ScriptEnvironment* env = Env;
        const auto call = [&](const std::vector<Value>& args) { return Call(MovieClipAttachBitmap, args); };
        const auto logged = [&](const std::string& text) { return Logged(RootName() + text); };
        // A BitmapData holding a 4 x 4 image, and one without an image.
        Ptr<Render::Image> image;
        image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {4, 4}, 0));
        Ptr<ImageResource> resource;
        resource.Adopt(new ImageResource(image.GetPtr(), 1));
        auto* loaded = new BitmapDataObject(env);
        loaded->SetImage(env, resource.GetPtr(), Rig->Def.GetPtr());
        Value bitmap;
        bitmap.SetObject(loaded);
        loaded->Release();
        // A BitmapData that never receives an image, to reach the second refusal separately from
        // the wrong-type one.
        auto* empty = new BitmapDataObject(env);
        Value emptyValue;
        emptyValue.SetObject(empty);
        empty->Release();
        const size_t before = static_cast<DisplayObjContainer*>(Root)->GetNumChildren();

        EXPECT_TRUE(call({Value(1.0), Value(2.0)}).IsUndefined());
        // Below version 8 the routine returns without even a warning, so all three counts stay at
        // 0.
        EXPECT_EQ(logged(".attachBitmap() failed - the argument is not a BitmapData."), version >= 8 ? 1u : 0u);
        EXPECT_TRUE(call({emptyValue, Value(2.0)}).IsUndefined());
        EXPECT_EQ(logged(".attachBitmap() failed - no image set in BitmapData."), version >= 8 ? 1u : 0u);
        // -16385 + 16384 = -1, the first stored depth below the range.
        EXPECT_TRUE(call({bitmap, Value(-16385.0)}).IsUndefined());
        EXPECT_EQ(logged(".attachBitmap() failed - depth (-1) must be >= 0"), version >= 8 ? 1u : 0u);
        EXPECT_TRUE(call({bitmap, Value(2.0), Value(true), Value(true)}).IsUndefined());
        // The routine answers undefined on success too, so the holder is fetched by its stored
        // depth, 2 + 16384 = 16386.
        DisplayObject* holder = static_cast<DisplayObjContainer*>(Root)->GetChildAtDepth(2 + 16384);
        if (version < 8)
        {
            EXPECT_EQ(holder, nullptr);
            EXPECT_EQ(static_cast<DisplayObjContainer*>(Root)->GetNumChildren(), before);
            continue;
        }
        ASSERT_NE(holder, nullptr);
        ASSERT_TRUE(holder->Flags & DisplayObjectBase::Flag_Sprite);
        // Attaching also stops the parent from accepting timeline moves.
        EXPECT_FALSE(Root->GetAcceptAnimMoves());
        // The holder plays the image's own definition and shows its character at depth 1.
        auto* sprite = static_cast<Sprite*>(holder);
        EXPECT_NE(sprite->GetResourceMovieDef(), static_cast<Sprite*>(Root)->GetResourceMovieDef());
        EXPECT_EQ(sprite->GetNumChildren(), 1u);
        EXPECT_NE(sprite->GetChildAtDepth(1), nullptr);
    }
}

// Corpus movies: attach_movie's export "Clip" is attached from its root as the movie's own script
// would; bitmap_data_colortransform's exported image is no movie clip but attaches as a bitmap.
TEST_F(MovieClipChildrenTest, CorpusExportsAreAttached)
{
    ASSERT_NO_FATAL_FAILURE(StartCorpus("attach_movie"));
    const uint32_t before = static_cast<DisplayObjContainer*>(Root)->GetNumChildren();
    DisplayObject* clip = Resolve(Call(MovieClipAttachMovie, {Str("Clip"), Str("attached"), Value(10.0)}));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip, Child("attached"));
    EXPECT_TRUE(clip->Flags & DisplayObjectBase::Flag_Sprite);
    EXPECT_EQ(clip->Depth, 10 + 16384);
    EXPECT_EQ(static_cast<DisplayObjContainer*>(Root)->GetNumChildren(), before + 1);
    // The clip attached at 10 is now the highest, so the next free depth is 11.
    EXPECT_EQ(Call(MovieClipGetNextHighestDepth, {}).GetInteger(), 11);

    // The first movie goes away here, so clip and the child count taken from it must not be used
    // afterwards.
    Rig = std::make_unique<MovieRig>();
    ASSERT_NO_FATAL_FAILURE(StartCorpus("bitmap_data_colortransform"));
    EXPECT_TRUE(Call(MovieClipAttachMovie, {Str("TestBitmapData"), Str("x"), Value(1.0)}).IsUndefined());
    EXPECT_EQ(Logged(RootName() + ".attachMovie() failed - \"TestBitmapData\" is not a movieclip."), 1u);
    EXPECT_EQ(Child("x"), nullptr);
    Value bitmap;
    BitmapDataObject* loaded = BitmapData::LoadBitmap(Env, "TestBitmapData");
    ASSERT_NE(loaded, nullptr);
    bitmap.SetObject(loaded);
    // The bitmap Value holds the object from here on, so the count from LoadBitmap is given back.
    loaded->Release();
    Call(MovieClipAttachBitmap, {bitmap, Value(3.0)});
    EXPECT_NE(static_cast<DisplayObjContainer*>(Root)->GetChildAtDepth(3 + 16384), nullptr);
}

// A chain of files: main imports lib's "Star" as id 7 and owns sprites numbered like lib's Star (5), Moon
// (6) and a lib sprite (3). An export is created under the id by which the clip's own definition binds
// it, so the child is the exported character with its source definition; an export that no id of the
// clip's definition names (lib's Moon, never imported by main; main's "MainOwn" seen from a lib clip
// through main's root node) is refused, never swapped for a same-numbered character.
TEST_F(MovieClipChildrenTest, AttachMovieMakesTheExportedCharacterOrNothing)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "attach-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so this must run before the folder object below
    // copies the path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    struct Folder
    {
        std::filesystem::path Path;
        ~Folder()
        {
            std::error_code ec;
            // The error_code form does not throw on a file system error, which matters inside a
            // destructor.
            std::filesystem::remove_all(Path, ec);
        }
    } dir{pattern};
    GraphFile lib;
    lib.Name = "lib.swf";
    lib.Sprite(5, "Star").Sprite(6, "Moon").Sprite(3).Write(dir.Path);
    GraphFile main;
    // The numbers overlap on purpose: Star is 5 in lib but 7 in main, and main has sprites 5, 6
    // and 3 of its own. Looking up a lib id in main would find a character, just the wrong one.
    main.Import((dir.Path / "lib.swf").string(), {{7, "Star"}}).Sprite(5).Sprite(6).Sprite(3, "MainOwn");
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener);
    Rig->TheLoader.SetState(State_FileOpener, opener.GetPtr());
    // The load states take the opener when made.
    Rig->States.Adopt(new LoadStates(Rig->TheLoader.GetLoaderImpl()));
    ASSERT_NO_FATAL_FAILURE(StartBytes(main.Build()));
    MovieDef* mainDef = Rig->Def.GetPtr();
    Ptr<MovieDef> libDef;
    libDef.Adopt(mainDef->GetBinding()->GetImportedMovie(0));
    ASSERT_TRUE(libDef);

    // The importer's root node, as a root of main would register it.
    struct Node
    {
        MovieImpl* Movie;
        MovieDefRootNode* Entry;
        ~Node()
        {
            // The node is unhooked from the movie before its count is dropped, so the movie never
            // points to a released node. As a local of the test, this runs before TearDown
            // destroys the rig.
            Movie->RootDefNodes = nullptr;
            Entry->Release();
        }
    } node{Rig->Movie, new (Rig->Movie->Heap) MovieDefRootNode};
    node.Entry->Def = mainDef;
    Rig->Movie->RootDefNodes = node.Entry;

    DisplayObject* star = Resolve(Call(MovieClipAttachMovie, {Str("Star"), Str("star"), Value(1.0)}));
    ASSERT_NE(star, nullptr);
    // Comparing definitions is what tells the real Star from main's own sprite 5; the name and
    // depth would look the same for both.
    EXPECT_EQ(star->GetCharacterDef(), libDef->GetResource("Star"));
    EXPECT_EQ(star->GetResourceMovieDef(), libDef.GetPtr());
    // The id is the one main binds the import to, not the 5 it has in lib.
    EXPECT_EQ(star->Id, 7);

    struct Case
    {
        DisplayObject* Clip;
        const char* Export;
        Resource* Made; // null: refused
    } cases[] = {
        {Root, "MainOwn", mainDef->GetResource("MainOwn")},
        {Root, "Moon", nullptr},
        {star, "Moon", libDef->GetResource("Moon")}, // a lib clip names lib's own export
        {star, "MainOwn", nullptr},
    };
    // Each case takes a new depth, starting above the star at 1, so no attach replaces a clip that
    // a later case still needs.
    double depth = 2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Clip->GetName().ToCStr()) + " " + c.Export);
        const size_t children = static_cast<DisplayObjContainer*>(c.Clip)->GetNumChildren();
        const Value made = Call(MovieClipAttachMovie, {Str(c.Export), Str("made"), Value(depth++)}, c.Clip);
        if (c.Made)
        {
            // The result is resolved through the environment of the clip that made it, because the
            // child may sit inside star rather than on level 0.
            DisplayObject* child = made.ToCharacter(Rig->Root->Binding(c.Clip)->Env.get());
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->GetCharacterDef(), c.Made);
        }
        else
        {
            EXPECT_TRUE(made.IsUndefined());
            // The unchanged child count shows that a refusal creates nothing, not even a wrong
            // character under the same number.
            EXPECT_EQ(static_cast<DisplayObjContainer*>(c.Clip)->GetNumChildren(), children);
            EXPECT_EQ(Logged(std::string(c.Clip->GetName().ToCStr()) + ".attachMovie() failed - \"" +
                             c.Export + "\" is exported by another movie."),
                      1u);
        }
    }
}

} // namespace
} // namespace LsTest::AS2
