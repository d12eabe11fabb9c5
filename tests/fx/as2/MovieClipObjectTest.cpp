// The MovieClip class over a real movie: the table installed on the class's prototype, the clip
// rule, frame navigation by number, numeric text and label, progress and version, bounds in other
// spaces, coordinate conversion, both hit-test forms, dragging and masks; and the conformance movies'
// named clips measured through the methods against the movie core's own answers.
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/load/SwfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace LsTest::AS2
{
namespace
{

// ClipId is the shared definition behind "a", "b" and "c". The three clips are separate instances,
// so drawing into one leaves the others empty.
constexpr uint16_t ClipId = 2, ButtonId = 4;
// Must match the number of ShowFrame calls in ClipMovie. Frames are counted from 0 in the tests,
// so FrameCount - 1, which is 3, is the last one.
constexpr uint32_t FrameCount = 4;

// A root of four frames ("lbl" on the fourth) placing clips "a" at (10, 20) px, "b" and "c" at the
// origin, and the button "btn" (a script character that is no sprite).
std::vector<uint8_t> ClipMovie(uint8_t version)
{
    SwfWriter tags;
    if (version >= 8) tags.FileAttributes(0);
    // One frame with no tags in it, so each clip has empty bounds until a test draws into it.
    tags.Sprite(ClipId, 1, {SwfWriter()});
    tags.DefineButton(ButtonId, {});
    const auto place = [&tags](uint16_t id, uint16_t depth, const char* name, int32_t x, int32_t y)
    {
        PlaceLayout p;
        p.CharacterId = id;
        p.Depth = depth;
        p.Name = name;
        MatrixLayout m;
        // Placement is in twips, 20 to the pixel: 200 and 400 put "a" at (10, 20) px.
        m.TranslateX = x, m.TranslateY = y;
        p.Matrix = m;
        tags.Place(p, false);
    };
    place(ClipId, 1, "a", 200, 400);
    place(ClipId, 2, "b", 0, 0);
    place(ClipId, 3, "c", 0, 0);
    place(ButtonId, 4, "btn", 0, 0);
    // Only the first frame places anything; the other three merely exist, so a test can move the
    // root about without adding clips.
    tags.ShowFrame();
    tags.ShowFrame();
    tags.ShowFrame();
    // A label belongs to the frame closed by the next ShowFrame, here the fourth, which is frame 3
    // counted from 0.
    tags.FrameLabel("lbl");
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = version;
    layout.FrameCount = FrameCount;
    return BuildMovie(layout, tags.Data);
}

// A this object of the movie-clip type standing for a display object.
class SpriteThis final : public Object
{
public:
    // The object type says movie clip whatever character is passed in. That lets a test pair the
    // right type with a character that is no sprite. The pointer is borrowed, so the display
    // object must outlive its use here.
    SpriteThis(RefCountCollector* gc, DisplayObject* character) : Object(gc), pCharacter(character) {}
    int GetObjectType() const override { return ObjectType_Sprite; }
    DisplayObject* GetDisplayObject() override { return pCharacter; }
    DisplayObject* pCharacter;
};

// Looks a routine up by its script name, walking the table until the entry whose Name is null. An
// unknown name records a failure and yields a routine that does nothing, so the caller still has
// something to call.
NativeRoutine Method(const char* name)
{
    for (const FunctionTableEntry* e = MovieClipMethods; e->Name; ++e)
        if (std::strcmp(e->Name, name) == 0) return e->Routine;
    ADD_FAILURE() << "no method " << name;
    return [](CallRecord&) {};
}

class MovieClipObjectTest : public MovieRigFixture
{
protected:
    // Tests call this first: Root, A, B and C are null before it. It returns void because the
    // ASSERT macros leave by a plain return.
    void Start(uint8_t version = 8)
    {
        Bytes = ClipMovie(version);
        ASSERT_TRUE(Rig->Start(Bytes));
        Root = static_cast<Sprite*>(Rig->Level0());
        A = Child("a"), B = Child("b"), C = Child("c");
        ASSERT_TRUE(A && B && C);
    }
    // Finds a direct child of the root by exact name. The flag is checked before the cast, so a
    // name that belongs to something other than a sprite gives null, as "btn" does; use AnyChild
    // for that one.
    Sprite* Child(const char* name)
    {
        for (uint32_t i = 0; i < Root->GetNumChildren(); ++i)
            if (DisplayObject* d = Root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), name) == 0)
                return (d->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(d) : nullptr;
        return nullptr;
    }
    DisplayObject* AnyChild(const char* name)
    {
        for (uint32_t i = 0; i < Root->GetNumChildren(); ++i)
            if (DisplayObject* d = Root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), name) == 0)
                return d;
        return nullptr;
    }
    // The clip must already have a binding in the movie root, since the binding is followed
    // straight away.
    ScriptEnvironment* EnvOf(DisplayObject* clip) { return Rig->Root->Binding(clip)->Env.get(); }

    // The method on clip (the environment's target, no this); the result starts as Integer 77.
    Value Call(const char* name, DisplayObject* clip, const std::vector<Value>& args,
               MemberInterface* self = nullptr)
    {
        ScriptEnvironment* env = EnvOf(clip);
        // Arguments go on last to first, which leaves the first on top of the stack. For (x, y)
        // that means y is pushed, then x.
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        // A value that no method under test is expected to return. Finding 77 afterwards shows
        // that the method left the result alone, which is different from setting it to undefined.
        Value result(int32_t(77));
        // The top index is read after the pushes, so it points at the first argument. With no
        // arguments it points at whatever was there before, and only the count of 0 tells the
        // method to read nothing.
        CallRecord call(&result, self, nullptr, env, unsigned(args.size()), env->GetStack().GetTopIndex());
        Method(name)(call);
        // The caller removes the arguments, so the stack is level again and calls can follow one
        // another on the same environment.
        env->Drop(unsigned(args.size()));
        return result;
    }

    // A filled rectangle drawn into clip, in pixels.
    static void FillRect(Sprite* clip, float x1, float y1, float x2, float y2)
    {
        // The drawing context takes twips, hence the factor of 20 on each coordinate. The last
        // LineTo returns to the starting corner to close the outline before the fill ends.
        DrawingContext* dc = clip->GetDrawingContext();
        ASSERT_NE(dc, nullptr);
        dc->BeginSolidFill(0xFFFF0000);
        dc->MoveTo(x1 * 20, y1 * 20);
        dc->LineTo(x2 * 20, y1 * 20);
        dc->LineTo(x2 * 20, y2 * 20);
        dc->LineTo(x1 * 20, y2 * 20);
        dc->LineTo(x1 * 20, y1 * 20);
        dc->EndFill();
    }

    Value Str(const char* text) { return Value(Rig->Str(text)); }
    static Value N(double d) { return Value(d); }
    // Wraps a display object as a character value through its handle, the form in which these
    // tests pass clips and the button as arguments.
    Value Char(DisplayObject* d)
    {
        Value v;
        v.SetCharacterHandle(d->GetCharacterHandle());
        return v;
    }
    // Builds a plain script object with members x and y. The values go in unconverted, so a test
    // can supply text or a boolean as a coordinate. Names are resolved through A's environment, so
    // Start must have run.
    Value Point(const Value& x, const Value& y)
    {
        auto* o = new Object(&Rig->Gc);
        o->SetMemberDirect(EnvOf(A)->GetNameContext(), Rig->Str("x"), x, 0);
        o->SetMemberDirect(EnvOf(A)->GetNameContext(), Rig->Str("y"), y, 0);
        Value v;
        v.SetObject(o);
        // Gives up the creator's reference; from here the returned value keeps the object alive.
        o->Release();
        return v;
    }
    // The value must hold an object, because its pointer is followed unchecked; Box tests the kind
    // before coming here.
    Value MemberOf(const Value& object, const char* name)
    {
        Value out;
        object.GetObjectPtr()->GetMemberDirect(EnvOf(A)->GetNameContext(), Rig->Str(name), &out);
        return out;
    }
    // xMin, xMax, yMin, yMax of a bounds result.
    std::vector<double> Box(const Value& bounds)
    {
        EXPECT_EQ(bounds.GetKind(), ValueKind::Object);
        // A function that returns a value can't use ASSERT, so the failure is recorded above and
        // an empty list is returned instead of reading members from something that is no object.
        if (bounds.GetKind() != ValueKind::Object) return {};
        std::vector<double> out;
        for (const char* name : {"xMin", "xMax", "yMin", "yMax"})
        {
            const Value v = MemberOf(bounds, name);
            EXPECT_EQ(v.GetKind(), ValueKind::Number) << name;
            out.push_back(v.GetNumber());
        }
        return out;
    }
    std::vector<std::string> Errors() const { return Rig->TheLog->Texts(LogMessageId::ScriptError); }

    std::vector<uint8_t> Bytes;
    Sprite* Root = nullptr;
    Sprite *A = nullptr, *B = nullptr, *C = nullptr;
};

TEST_F(MovieClipObjectTest, TheClassPrototypeCarriesTheTableInOrder)
{
    Start();
    const char* const expected[] = {"play",
                                    "stop",
                                    "gotoAndStop",
                                    "gotoAndPlay",
                                    "nextFrame",
                                    "prevFrame",
                                    "getBytesLoaded",
                                    "getBytesTotal",
                                    "getBounds",
                                    "getRect",
                                    "localToGlobal",
                                    "globalToLocal",
                                    "hitTest",
                                    "attachBitmap",
                                    "attachMovie",
                                    "attachAudio",
                                    "duplicateMovieClip",
                                    "removeMovieClip",
                                    "createEmptyMovieClip",
                                    "createTextField",
                                    "getDepth",
                                    "swapDepths",
                                    "getNextHighestDepth",
                                    "getInstanceAtDepth",
                                    "getTextSnapshot",
                                    "getSWFVersion",
                                    "startDrag",
                                    "stopDrag",
                                    "setMask",
                                    "loadMovie",
                                    "unloadMovie",
                                    "loadVariables",
                                    "clear",
                                    "beginFill",
                                    "beginGradientFill",
                                    "beginBitmapFill",
                                    "lineGradientStyle",
                                    "endFill",
                                    "lineStyle",
                                    "moveTo",
                                    "lineTo",
                                    "curveTo"};
    // Ties the list to the literal 42 used as the index of the end marker below. Adding a method
    // means changing the table, this list and both numbers together.
    ASSERT_EQ(std::size(expected), 42u);
    ScriptGlobals* globals = Rig->Root->GetGlobals();
    Object* prototype = globals->GetPrototype(Builtin_MovieClip);
    ASSERT_NE(prototype, nullptr);
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i]);
        // Compares by position, so a method moved within the table fails even though the prototype
        // would still carry it.
        EXPECT_STREQ(MovieClipMethods[i].Name, expected[i]);
        Member m;
        ASSERT_TRUE(prototype->FindMember(EnvOf(A)->GetNameContext(), Rig->Str(expected[i]), &m));
        EXPECT_EQ(m.GetKind(), ValueKind::Function);
        // The flag keeps the built-in methods out of a script's for..in loop over a clip.
        EXPECT_TRUE(m.GetMemberFlags() & Member::Flag_DontEnum);
    }
    // The end marker must come straight after the last method. This also catches an extra entry,
    // and Method relies on the marker to stop its search.
    EXPECT_EQ(MovieClipMethods[42].Name, nullptr);
}

TEST_F(MovieClipObjectTest, TheClipIsAMovieClipThisOrTheTargetAndNothingElse)
{
    Start();
    SpriteThis sprite(&Rig->Gc, B);
    Object plain(&Rig->Gc);
    // The hard case: the object reports the movie-clip type, but the character behind it is a
    // button. A check of the type alone would accept it.
    SpriteThis notSprite(&Rig->Gc, AnyChild("btn"));
    // A clip's this wins over the environment's target; other this objects give no clip.
    EXPECT_EQ(Call("getSWFVersion", A, {}).GetInteger(), 8);
    // The environment belongs to A while the this object stands for B, so the two play states
    // below show which of them the method chose.
    Call("stop", A, {}, &sprite);
    EXPECT_EQ(B->GetPlayState(), InteractiveObject::State_Stopped);
    EXPECT_EQ(A->GetPlayState(), InteractiveObject::State_Playing);
    for (MemberInterface* self :
         {static_cast<MemberInterface*>(&plain), static_cast<MemberInterface*>(&notSprite)})
    {
        EXPECT_EQ(Call("getSWFVersion", A, {}, self).GetInteger(), 77);                 // untouched
        EXPECT_EQ(Call("hitTest", A, {N(0), N(0)}, self).GetInteger(), 77);             // untouched
        // Unlike the two calls above, this method sets its result to undefined before it looks for
        // a clip, so the starting 77 is gone even though no clip was found.
        EXPECT_TRUE(Call("localToGlobal", A, {Point(N(0), N(0))}, self).IsUndefined()); // at entry
    }
    Call("play", A, {}, &sprite);
    EXPECT_EQ(B->GetPlayState(), InteractiveObject::State_Playing);
}

TEST_F(MovieClipObjectTest, GotoSelectsFramesByNumberNumericTextAndLabel)
{
    Start();
    struct Case
    {
        Value Frame;
        int Expected; // 0-based; -1: nothing changes
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Numbers count frames from 1, and the expected values from 0. 3.9 is cut to 3 and gives frame
    // 2, while 0 and NaN both end on the first frame. 3000000000 doesn't fit a signed 32-bit
    // integer but still counts as past the end, so it gives 3 like 99 does. Text may have leading
    // space or a plus sign and still be a number; "3 " is neither a number nor a label here.
    const Case cases[] = {
        {Str("3"), 2},   {Str(" 3"), 2},  {Str("+3"), 2},
        {Str("3 "), -1},                                     // trailing text: no frame
        {Str("lbl"), 3}, {Str("LBL"), 3}, {Str("nope"), -1}, // labels ignore case
        {N(0), 0},       {N(1), 0},       {N(3), 2},
        {N(3.9), 2},     {N(99), 3},      {N(3000000000.0), 3},   // past the end: the last loaded
        {N(-1), 3},      {N(nan), 0},     {Value(int32_t(2)), 1}, // -1 is 4294967295 unsigned
    };
    for (const bool play : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(play ? "gotoAndPlay " : "gotoAndStop ") +
                         c.Frame.ToString(EnvOf(A)).ToCStr());
            // Frame 1 is where the failing cases must stay. The integer 2 also leads to frame 1,
            // so for that case only the change of play state shows that the method did anything.
            Root->GotoFrame(1);
            // The state the method sets is the opposite of the one it starts from.
            const int before = play ? InteractiveObject::State_Stopped : InteractiveObject::State_Playing;
            Root->SetPlayState(before);
            // Neither method returns anything to the script, found frame or not.
            EXPECT_EQ(Call(play ? "gotoAndPlay" : "gotoAndStop", Root, {c.Frame}).GetInteger(), 77);
            EXPECT_EQ(Root->GetCurrentFrame(), uint32_t(c.Expected < 0 ? 1 : c.Expected));
            const int after = play ? InteractiveObject::State_Playing : InteractiveObject::State_Stopped;
            // A frame that can't be found leaves the play state as it was too: gotoAndStop with
            // "nope" doesn't stop the clip.
            EXPECT_EQ(Root->GetPlayState(), c.Expected < 0 ? before : after);
        }
}

TEST_F(MovieClipObjectTest, GotoWithoutAnArgumentLogsAndChangesNothing)
{
    Start();
    // A frame away from both ends, with the clip playing, so that a jump to the first or last
    // frame or a stray stop would show.
    Root->GotoFrame(2);
    Root->SetPlayState(InteractiveObject::State_Playing);
    Call("gotoAndStop", Root, {});
    Call("gotoAndPlay", Root, {});
    EXPECT_EQ(Root->GetCurrentFrame(), 2u);
    EXPECT_EQ(Root->GetPlayState(), InteractiveObject::State_Playing);
    // Compares the whole list of script errors, so each call must log exactly one line, in call
    // order, and nothing else may have been logged since the movie started.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"AvmSprite::SpriteGotoAndStop needs one arg",
                                                  "AvmSprite::SpriteGotoAndPlay needs one arg"}));
}

TEST_F(MovieClipObjectTest, FrameStepsStopAndHoldAtTheEnds)
{
    Start();
    struct Case
    {
        const char* Method;
        uint32_t From, To;
    };
    // The second and fourth cases start at the ends: stepping on from frame 3 stays at 3, and
    // stepping back from 0 stays at 0 and doesn't wrap round the unsigned number.
    const Case cases[] = {{"nextFrame", 1, 2},
                          {"nextFrame", FrameCount - 1, FrameCount - 1},
                          {"prevFrame", 2, 1},
                          {"prevFrame", 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + " from " + std::to_string(c.From));
        Root->GotoFrame(c.From);
        // Set to playing before each step, so the stop seen afterwards comes from the method,
        // including the cases where the frame doesn't move.
        Root->SetPlayState(InteractiveObject::State_Playing);
        Call(c.Method, Root, {});
        EXPECT_EQ(Root->GetCurrentFrame(), c.To);
        EXPECT_EQ(Root->GetPlayState(), InteractiveObject::State_Stopped);
    }
    Call("play", Root, {});
    EXPECT_EQ(Root->GetPlayState(), InteractiveObject::State_Playing);
    Call("stop", Root, {});
    EXPECT_EQ(Root->GetPlayState(), InteractiveObject::State_Stopped);
}

TEST_F(MovieClipObjectTest, ProgressAndVersionComeFromTheClipsMovie)
{
    for (const uint8_t version : {6, 8})
    {
        SCOPED_TRACE(int(version));
        // Each version gets a rig of its own, because one rig is started with one movie. The
        // fixture's rig stays unused in this test.
        MovieRig rig;
        const std::vector<uint8_t> bytes = ClipMovie(version);
        ASSERT_TRUE(rig.Start(bytes));
        auto* root = static_cast<Sprite*>(rig.Level0());
        ScriptEnvironment* env = rig.Root->Binding(root)->Env.get();
        for (const char* name : {"getBytesTotal", "getBytesLoaded", "getSWFVersion"})
        {
            Value result;
            // No this object and no arguments: the clip is the environment's target, here the
            // root.
            CallRecord call(&result, nullptr, nullptr, env, 0, env->GetStack().GetTopIndex());
            Method(name)(call);
            ASSERT_EQ(result.GetKind(), ValueKind::Integer) << name;
            // The total is the length of the whole file in bytes. The loaded count is compared
            // with the root's own figure and not with a constant, so the test doesn't depend on
            // how far loading has got.
            const int32_t expected = std::strcmp(name, "getBytesTotal") == 0 ? int32_t(bytes.size())
                                     : std::strcmp(name, "getBytesLoaded") == 0
                                         ? int32_t(root->GetBytesLoaded())
                                         : version;
            EXPECT_EQ(result.GetInteger(), expected) << name;
        }
    }
}

TEST_F(MovieClipObjectTest, BoundsInTheClipsOwnAndOtherSpaces)
{
    Start();
    FillRect(A, 0, 0, 100, 50);
    struct Case
    {
        const char* Method;
        std::vector<Value> Args;
        std::vector<double> Expected;
    };
    // An argument that names no usable space still yields an object with four zero members, not
    // undefined.
    const std::vector<double> zeros{0, 0, 0, 0};
    // The rectangle is 100 by 50 px at A's origin and A sits at (10, 20), so the root sees x from
    // 10 to 110 and y from 20 to 70. Expected values are in the order xMin, xMax, yMin, yMax.
    const Case cases[] = {
        {"getBounds", {}, {0, 100, 0, 50}},
        {"getBounds", {Char(Root)}, {10, 110, 20, 70}}, // the root's space: shifted by the clip's place
        {"getBounds", {Char(AnyChild("btn"))}, zeros},  // a script character that is no sprite
        {"getBounds", {Str("_level0")}, zeros},         // texts name no space
        {"getBounds", {N(1)}, zeros},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + " " + std::to_string(c.Args.size()));
        EXPECT_EQ(Box(Call(c.Method, A, c.Args)), c.Expected);
    }
    // An empty clip measures zeros.
    EXPECT_EQ(Box(Call("getBounds", B, {})), zeros);
    // getRect takes the children's geometry without strokes, so the clip's own drawing is left out:
    // the empty rectangle at its origin, seen from the root.
    EXPECT_EQ(Box(Call("getRect", A, {})), zeros);
    // In Box's order this is the single point (10, 20), not a box of 10 by 10.
    EXPECT_EQ(Box(Call("getRect", A, {Char(Root)})), (std::vector<double>{10, 10, 20, 20}));
    EXPECT_EQ(Box(Call("getRect", Root, {})), Box(Call("getBounds", B, {}))); // no child has a shape
}

TEST_F(MovieClipObjectTest, PointsConvertBetweenTheClipAndTheStage)
{
    Start();
    struct Case
    {
        const char* Method;
        Value X, Y;
        Value ExpectedX, ExpectedY;
    };
    // A is only shifted, by (10, 20). Local (5, -5) therefore becomes (15, 15) on the stage, and
    // stage (10, 20) becomes (0, 0) in the clip.
    const Case cases[] = {
        {"localToGlobal", N(0), N(0), N(10), N(20)},
        {"localToGlobal", Value(int32_t(5)), N(-5), N(15), N(15)},
        {"globalToLocal", N(10), N(20), N(0), N(0)},
        {"localToGlobal", Str("0"), N(0), Str("0"), N(0)}, // a text coordinate leaves the object alone
        {"globalToLocal", N(0), Value(true), N(0), Value(true)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + " " + c.X.ToString(EnvOf(A)).ToCStr());
        // The methods rewrite the object they are given and return undefined, so the answer is
        // read back from this same object.
        const Value point = Point(c.X, c.Y);
        EXPECT_TRUE(Call(c.Method, A, {point}).IsUndefined());
        const Value x = MemberOf(point, "x"), y = MemberOf(point, "y");
        // The kinds are compared as well as the text below, because the string "0" and the number
        // 0 print alike and only the kind shows that a text coordinate was left unconverted.
        EXPECT_EQ(x.GetKind(), c.ExpectedX.GetKind());
        EXPECT_EQ(y.GetKind(), c.ExpectedY.GetKind());
        EXPECT_STREQ(x.ToString(EnvOf(A)).ToCStr(), c.ExpectedX.ToString(EnvOf(A)).ToCStr());
        EXPECT_STREQ(y.ToString(EnvOf(A)).ToCStr(), c.ExpectedY.ToString(EnvOf(A)).ToCStr());
    }
    // A missing argument, or one that is no object, is passed over, but the result is still set to
    // undefined.
    EXPECT_TRUE(Call("localToGlobal", A, {}).IsUndefined());
    EXPECT_TRUE(Call("localToGlobal", A, {N(3)}).IsUndefined());
}

TEST_F(MovieClipObjectTest, PointHitTestsTakeTheBorderAsInside)
{
    Start();
    // A triangle: its box decides unless the shape is asked for.
    DrawingContext* dc = A->GetDrawingContext();
    // The corners are (0, 0), (100, 0) and (0, 50) px in the clip, so on the stage the box runs
    // from (10, 20) to (110, 70).
    dc->BeginSolidFill(0xFFFF0000);
    dc->MoveTo(0, 0);
    dc->LineTo(2000, 0);
    dc->LineTo(0, 1000);
    dc->LineTo(0, 0);
    dc->EndFill();
    struct Case
    {
        std::vector<Value> Args;
        bool Expected;
    };
    // Arguments are x, y, shape test, visible only. Stage (100, 60) is (90, 40) in the clip;
    // 90/100 + 40/50 = 1.7 is over 1, so it lies beyond the slanted side though inside the box.
    // (20, 25) is (10, 5), which gives 0.2 and lies inside the triangle.
    const Case cases[] = {
        {{N(10), N(20)}, true},  // the box's corners, on its border
        {{N(110), N(70)}, true}, //
        {{N(110.5), N(70)}, false},
        {{N(9), N(40)}, false},
        {{N(100), N(60)}, true},                    // inside the box, outside the triangle
        {{N(100), N(60), Value(false)}, true},      //
        {{N(100), N(60), Value(true)}, false},      // the shape decides
        {{N(20), N(25), Value(true)}, true},        //
        {{Str("20"), Str("25"), N(1), N(1)}, true}, // converted; visible
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Args[0].ToNumber(EnvOf(A))) + "," +
                     std::to_string(c.Args[1].ToNumber(EnvOf(A))) + " " + std::to_string(c.Args.size()));
        const Value r = Call("hitTest", A, c.Args);
        ASSERT_EQ(r.GetKind(), ValueKind::Boolean);
        EXPECT_EQ(r.GetBoolean(), c.Expected);
    }
    // Hidden clips fail only when only visible objects count.
    A->SetVisible(false);
    EXPECT_TRUE(Call("hitTest", A, {N(20), N(25), Value(true)}).GetBoolean());
    EXPECT_FALSE(Call("hitTest", A, {N(20), N(25), Value(true), Value(true)}).GetBoolean());
    // Empty bounds, and no arguments: false.
    EXPECT_FALSE(Call("hitTest", B, {N(0), N(0)}).GetBoolean());
    EXPECT_FALSE(Call("hitTest", A, {}).GetBoolean());
}

TEST_F(MovieClipObjectTest, PointHitTestOfA3DClipGoesThroughTheMoviesPointSource)
{
    Start();
    FillRect(A, 0, 0, 100, 50);
    Rig->Movie->SetViewport(550, 400, 0, 0, 550, 400);
    // Depth and a turn about the y axis give the clip a real perspective, which a 2-D matrix can't
    // express. The check below makes sure the clip counts as 3-D before anything is measured.
    A->SetFocalLength(400);
    A->SetZ(50);
    A->SetYRotation(20);
    ASSERT_TRUE(A->HasAny3D(true));
    // The movie core's own conversion and point test decide, point for point.
    int hits = 0, differs = 0;
    // The grid reaches beyond the clip's flat box of (10, 20) to (110, 70) on each side, so it
    // holds both hits and misses.
    for (float x = 0; x <= 120; x += 7.5f)
        for (float y = 10; y <= 80; y += 7.5f)
        {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            Render::PointF local;
            // Stage points go in as twips, hence the factor of 20, while the script method below
            // gets the same point in pixels.
            A->GlobalToLocal(&local, {x * 20, y * 20});
            const bool expected = A->PointTestLocal(local, 1);
            hits += expected;
            // The flat answer (the 2-D matrix alone) differs somewhere, so the path matters.
            Render::Matrix2x4 world;
            A->GetWorldMatrix(&world);
            const Render::PointF flat = world.TransformByInverse({x * 20, y * 20});
            // 2000 by 1000 twips is the 100 by 50 px rectangle drawn above. This is the answer a
            // purely flat conversion would give.
            differs += expected != (flat.x >= 0 && flat.x <= 2000 && flat.y >= 0 && flat.y <= 1000);
            EXPECT_EQ(Call("hitTest", A, {N(x), N(y), Value(true)}).GetBoolean(), expected);
        }
    // These two counts keep the loop from passing emptily: some points must hit, and some must
    // have an answer that the flat conversion gets wrong.
    EXPECT_GT(hits, 0);
    EXPECT_GT(differs, 0);
    // A movie with no visible area has no point to project: nothing is hit, and nothing divides by 0.
    Rig->Movie->VisibleFrameRect = {};
    EXPECT_FALSE(Call("hitTest", A, {N(50), N(40), Value(true)}).GetBoolean());
}

TEST_F(MovieClipObjectTest, ObjectHitTestsCountTouchingBounds)
{
    Start();
    FillRect(A, 0, 0, 100, 50); // (10, 20) to (110, 70) on the stage
    struct Case
    {
        float X, Y; // c's rectangle: 10 x 10 px from here
        bool Expected;
    };
    // C sits at the origin, so its drawing coordinates are stage coordinates. At (110, 70) its
    // corner meets A's lower right corner, and at (0, 10) its far corner is (10, 20), A's upper
    // left; both count as hits. Starting at x 110.5 or y 71 leaves a gap of half a pixel or one
    // pixel.
    const Case cases[] = {
        {110, 70, true}, {0, 10, true}, {110.5f, 70, false}, {50, 71, false}, {50, 60, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        // Removes the previous case's rectangle, which would otherwise still count towards C's
        // bounds.
        C->GetDrawingContext()->Clear();
        FillRect(C, c.X, c.Y, c.X + 10, c.Y + 10);
        EXPECT_EQ(Call("hitTest", A, {Char(C)}).GetBoolean(), c.Expected);
        // The test must give the same answer whichever clip is asked.
        EXPECT_EQ(Call("hitTest", C, {Char(A)}).GetBoolean(), c.Expected);
        // A text argument is a variable path.
        EXPECT_EQ(Call("hitTest", A, {Str("_level0.c")}).GetBoolean(), c.Expected);
    }
    // No object, or one with empty bounds: false.
    EXPECT_FALSE(Call("hitTest", A, {Str("_level0.nothing")}).GetBoolean());
    EXPECT_FALSE(Call("hitTest", A, {Char(B)}).GetBoolean());
    EXPECT_FALSE(Call("hitTest", B, {Char(A)}).GetBoolean());
}

TEST_F(MovieClipObjectTest, StartDragOrdersItsBoundsAndStopDragClearsTheSlot)
{
    Start();
    MovieImpl* movie = Rig->Movie;
    struct Case
    {
        std::vector<Value> Args;
        bool Lock, Bound;
        float Left, Top, Right, Bottom;
    };
    // Arguments are lock, left, top, right, bottom, with the bounds in pixels and stored in twips.
    // Each pair is put in order: (100, 50, 0, 0) becomes 0, 0, 2000, 1000, and in the last case
    // 2.5 and 3 become 50 and 60. The number 1 counts as true for the lock.
    const Case cases[] = {
        {{Value(false), N(100), N(50), N(0), N(0)}, false, true, 0, 0, 2000, 1000},
        {{Value(true), N(0), N(0), N(10)}, true, false, 0, 0, 0, 0}, // four arguments: no bounds
        {{}, false, false, 0, 0, 0, 0},
        {{N(1), N(-5), N(2.5), N(7), N(3)}, true, true, -100, 50, 140, 60},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args.size());
        EXPECT_EQ(Call("startDrag", A, c.Args).GetInteger(), 77);
        DragState drag;
        movie->GetDragState(0, &drag);
        EXPECT_EQ(drag.Character, A);
        EXPECT_EQ(drag.MouseIndex, 0u);
        EXPECT_EQ(bool(drag.LockCenter), c.Lock);
        EXPECT_EQ(bool(drag.Bound), c.Bound);
        EXPECT_EQ(drag.BoundLeft, c.Left);
        EXPECT_EQ(drag.BoundTop, c.Top);
        EXPECT_EQ(drag.BoundRight, c.Right);
        EXPECT_EQ(drag.BoundBottom, c.Bottom);
        // Frees the slot before the next case, so each startDrag begins with nothing being
        // dragged.
        Call("stopDrag", A, {});
        EXPECT_FALSE(movie->IsDragging(0));
    }
}

TEST_F(MovieClipObjectTest, SetMaskTakesSpritesAndRemovesForAnythingElse)
{
    Start();
    // The text "c" is the name of a real clip, yet it removes the mask: setMask doesn't resolve
    // paths as hitTest does.
    const Value removers[] = {Value::MakeNull(), Value(), Char(AnyChild("btn")), Str("c"), N(0)};
    for (const Value& remover : removers)
    {
        SCOPED_TRACE(int(remover.GetKind()));
        // The mask is put back on each round, so the null seen afterwards is the work of this
        // remover and not of the one before.
        EXPECT_TRUE(Call("setMask", A, {Char(C)}).IsUndefined());
        EXPECT_EQ(A->GetMask(), C);
        EXPECT_TRUE(Call("setMask", A, {remover}).IsUndefined());
        EXPECT_EQ(A->GetMask(), nullptr);
    }
    // Without an argument nothing changes.
    Call("setMask", A, {Char(B)});
    // No argument is not the same as an undefined one: undefined is among the removers above,
    // while an empty call keeps the mask.
    EXPECT_TRUE(Call("setMask", A, {}).IsUndefined());
    EXPECT_EQ(A->GetMask(), B);
}

// ---- the conformance movies

const std::filesystem::path Avm1 = std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1";

// A file that can't be opened gives an empty vector, not an error, so callers check the result of
// starting the rig.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every named sprite under container, depth first.
void NamedSprites(DisplayObjContainer* container, std::vector<Sprite*>* out)
{
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
    {
        DisplayObject* d = container->GetDisplayObject(i);
        if (!d || !(d->Flags & DisplayObjectBase::Flag_Sprite)) continue;
        auto* s = static_cast<Sprite*>(d);
        // Sprites with a generated name are left out of the list, but the walk still goes into
        // them, since a named clip may sit below. A parent comes before its own children.
        if (!(s->DisplayFlags & DisplayObject::DFlag_DefaultName)) out->push_back(s);
        NamedSprites(s, out);
    }
}

TEST_F(MovieClipObjectTest, CorpusGotoLabelReachesItsLabels)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(ReadFile(Avm1 / "goto_label" / "test.swf")));
    auto* root = static_cast<Sprite*>(rig.Level0());
    ScriptEnvironment* env = rig.Root->Binding(root)->Env.get();
    for (const char* label : {"SomeFrame", "end"})
    {
        SCOPED_TRACE(label);
        uint32_t expected = 0;
        // The expected frame comes from the movie core's own label lookup, so the test holds no
        // frame numbers of its own.
        ASSERT_TRUE(root->GetLabeledFrame(label, &expected));
        root->GotoFrame(0);
        env->Push(Value(rig.Str(label)));
        Value result;
        CallRecord call(&result, nullptr, nullptr, env, 1, env->GetStack().GetTopIndex());
        Method("gotoAndStop")(call);
        env->Drop(1);
        // A label may lie beyond what has loaded; the clip then stops at the last loaded frame.
        // With 4 frames loaded that is frame 3.
        EXPECT_EQ(root->GetCurrentFrame(), std::min(expected, root->GetLoadingFrame() - 1));
        // The clip was set to frame 0 before the call, so this shows that the method really moved
        // it.
        EXPECT_NE(root->GetCurrentFrame(), 0u);
    }
}

// The box of the shapes below container as their definitions declare them (the bounds each shape tag
// states), each under its whole transform from container's space; zeros when there is none. unknown
// turns true for a child that is neither a sprite nor a shape.
Render::RectF DefinedBounds(DisplayObjContainer* container, MovieDef* def, const Render::Matrix2x4& m,
                            bool* unknown)
{
    // Starts inside out, with the minimum above the maximum, so the first box joined replaces all
    // four sides. If nothing is joined, x1 stays greater than x2, which marks the result as empty
    // at the end.
    Render::RectF box{1e30f, 1e30f, -1e30f, -1e30f};
    const auto join = [&box](const Render::RectF& r)
    {
        if (r.x1 > r.x2) return;
        box = {std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2),
               std::max(box.y2, r.y2)};
    };
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
    {
        DisplayObject* d = container->GetDisplayObject(i);
        if (!d) continue;
        Render::Matrix2x4 whole;
        // The child's matrix applies first and then the one handed down, so at any depth the
        // product leads from the child's space straight to that of the outermost container.
        whole.SetToAppend(d->GetMatrix(), m);
        if (d->Flags & DisplayObjectBase::Flag_Sprite)
        {
            const Render::RectF inner = DefinedBounds(static_cast<Sprite*>(d), def, whole, unknown);
            // The inner call has already carried its box to the outer space, so it is joined as it
            // is. An all-zero box means there was nothing below and must be skipped: joined to a
            // shape from 10 to 20, it would stretch the box to start at 0.
            if (inner.x1 != inner.x2 || inner.y1 != inner.y2) join(inner);
            continue;
        }
        // Display objects are matched to their definitions by character id. The cast gives null
        // for a definition that is no shape.
        const auto* shape =
            dynamic_cast<const ShapeCharacterDef*>(def->GetCharacterCreateInfo(d->Id).pCharacterDef);
        if (!shape)
        {
            *unknown = true;
            continue;
        }
        join(whole.EncloseTransform(shape->GetBounds()));
    }
    return box.x1 > box.x2 ? Render::RectF{} : box;
}

// Whether a point of container's space lies in one of the shapes below it, each tested by its
// definition in its own space.
bool DefinedHit(DisplayObjContainer* container, MovieDef* def, const Render::Matrix2x4& m, Render::PointF p)
{
    // The point stays in the outermost container's space all the way down; only the matrix grows.
    // It is turned back into a shape's own space at the moment that shape is tested.
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
    {
        DisplayObject* d = container->GetDisplayObject(i);
        if (!d) continue;
        Render::Matrix2x4 whole;
        whole.SetToAppend(d->GetMatrix(), m);
        if (d->Flags & DisplayObjectBase::Flag_Sprite)
        {
            // Only a hit ends the search. A miss inside one sprite goes on to its siblings.
            if (DefinedHit(static_cast<Sprite*>(d), def, whole, p)) return true;
            continue;
        }
        const auto* shape =
            dynamic_cast<const ShapeCharacterDef*>(def->GetCharacterCreateInfo(d->Id).pCharacterDef);
        // A child that is no shape counts as a miss here; the calling test has already ruled such
        // children out through DefinedBounds.
        if (shape && shape->HitTestLocal(whole.TransformByInverse(p), true, nullptr)) return true;
    }
    return false;
}

TEST_F(MovieClipObjectTest, CorpusClipsMeasureAndHitAsTheirShapesAreDefined)
{
    for (const char* name : {"movieclip_getbounds", "movieclip_hittest"})
    {
        SCOPED_TRACE(name);
        MovieRig rig;
        ASSERT_TRUE(rig.Start(ReadFile(Avm1 / name / "test.swf")));
        auto* root = static_cast<Sprite*>(rig.Level0());
        std::vector<Sprite*> clips;
        NamedSprites(root, &clips);
        // Without this a movie with no named clips would pass without checking anything.
        ASSERT_FALSE(clips.empty());
        for (Sprite* clip : clips)
        {
            SCOPED_TRACE(clip->GetName().ToCStr());
            ScriptEnvironment* env = rig.Root->Binding(clip)->Env.get();
            // Does the work of the fixture's Call for a clip of this local rig, with the same
            // reversed pushes. The result starts undefined, as this test doesn't look for
            // untouched results.
            const auto call = [&](const char* method, const std::vector<Value>& args)
            {
                for (size_t i = args.size(); i > 0; --i)
                    env->Push(args[i - 1]);
                Value result;
                CallRecord record(&result, nullptr, nullptr, env, unsigned(args.size()),
                                  env->GetStack().GetTopIndex());
                Method(method)(record);
                env->Drop(unsigned(args.size()));
                return result;
            };
            Value rootValue;
            rootValue.SetCharacterHandle(root->GetCharacterHandle());
            Render::Matrix2x4 world;
            clip->GetWorldMatrix(&world);
            bool unknown = false;
            const Render::RectF own =
                DefinedBounds(clip, clip->GetResourceMovieDef(), Render::Matrix2x4::Identity, &unknown);
            ASSERT_FALSE(unknown) << "a child that is neither a sprite nor a shape";
            // The clip's own box, carried to the root's space and enclosed again, as getBounds does.
            const Render::RectF onStage = world.EncloseTransform(own);
            const Value bounds = call("getBounds", {rootValue});
            ASSERT_EQ(bounds.GetKind(), ValueKind::Object);
            const float expected[] = {onStage.x1, onStage.x2, onStage.y1, onStage.y2};
            const char* names[] = {"xMin", "xMax", "yMin", "yMax"};
            for (int i = 0; i < 4; ++i)
            {
                Value v;
                bounds.GetObjectPtr()->GetMemberDirect(env->GetNameContext(), rig.Str(names[i]), &v);
                // A twip is 0.05 px. The product is taken in double after widening the float,
                // since the comparison allows only a few units in the last place.
                EXPECT_DOUBLE_EQ(v.GetNumber(), double(expected[i]) * 0.05) << names[i];
            }
            // A grid of stage points over the clip and around it, shape-tested.
            if (own.x1 == own.x2 && own.y1 == own.y2) continue;
            // Steps are quarters of the box: 0 to 4 run from edge to edge, both borders included,
            // and -1 and 5 lie a quarter outside. For a box from 0 to 2000 twips, i = 1 gives 500
            // twips or 25 px.
            for (int i = -1; i <= 5; ++i)
                for (int j = -1; j <= 5; ++j)
                {
                    const double px = (onStage.x1 + (onStage.x2 - onStage.x1) * float(i) / 4) * 0.05;
                    const double py = (onStage.y1 + (onStage.y2 - onStage.y1) * float(j) / 4) * 0.05;
                    // Starts from the same pixel values that are passed to the method, so what is
                    // lost in going to pixels and back is part of the expectation too.
                    const Render::PointF local =
                        world.TransformByInverse({PixelsToTwips(px), PixelsToTwips(py)});
                    // The clip's own box is tested first, with its borders counted as inside, and
                    // only then the shapes. A point outside the declared box is a miss whatever
                    // the outlines say.
                    const bool inBox =
                        local.x >= own.x1 && local.x <= own.x2 && local.y >= own.y1 && local.y <= own.y2;
                    const bool expectedHit = inBox && DefinedHit(clip, clip->GetResourceMovieDef(),
                                                                 Render::Matrix2x4::Identity, local);
                    const Value hit = call("hitTest", {Value(px), Value(py), Value(true)});
                    EXPECT_EQ(hit.GetBoolean(), expectedHit) << i << "," << j;
                }
        }
    }
}

} // namespace
} // namespace LsTest::AS2
