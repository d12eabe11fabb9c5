// The Color and ColorTransform classes over the movie rig's clips: the constructors, the eight
// properties, concat and toString in single precision, Color's transform objects in percent and
// colour steps, setRGB/getRGB over every byte value, a removed target, the timeline's moves stopped
// by the setters only, bad receivers, and a sweep of both tables.
#include "fx/as2/CallRecord.h"
#include "fx/as2/ColorObjects.h"
#include "fx/as2/MovieClipChildren.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

using Render::Cxform;

// Runs the Color and ColorTransform classes as a script would, against clips of a running test
// movie, and compares the native transforms that result. New makes the instances, Plain the
// argument objects and ClipValue a reference to a clip, while the harness calls the methods and
// collects the log lines. A ColorTransform has a transform of its own, whereas a Color changes
// that of its target clip. In both, row 0 of M has the multipliers and row 1 the offsets, in the
// order red, green, blue, alpha.
const std::string BadTransformThis =
    "Error: Null or invalid 'this' is used for a method of ColorTransform class.\n";
const std::string BadColorThis = "Error: Null or invalid 'this' is used for a method of Color class.\n";
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class ColorClasses : public NativeMovieFixture
{
protected:
    // new className(args...) as a script makes it.
    Value New(const char* className, const std::vector<Value>& args = {}, ScriptEnvironment* env = nullptr)
    {
        if (!env) env = Env;
        // Pushed last to first, so that the first argument ends on top of the stack, where Arg(0)
        // is read. Counting down to i > 0 suits an unsigned index and an empty list.
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        Object* made = env->CreateObjectByName(env->GetGlobals()->GetGlobalObject(), Rig->Str(className),
                                               unsigned(args.size()), -1);
        env->Drop(unsigned(args.size()));
        Value v;
        v.SetObject(made);
        if (made) made->Release();
        return v;
    }
    Value Transform(const std::vector<double>& numbers, ScriptEnvironment* env = nullptr)
    {
        std::vector<Value> args;
        for (double n : numbers)
            args.push_back(Value(n));
        return New("ColorTransform", args, env);
    }
    // The cast is unchecked, so v must hold a ColorTransform. The reference is to the live
    // transform: reading it after a call shows what the call changed.
    static Cxform& Of(const Value& v)
    {
        return static_cast<ColorTransformObject*>(v.GetObjectPtr())->GetCxform();
    }
    MemberInterface* I(const Value& v) { return v.ToMemberInterface(Env); }
    // No constructor runs here, so the Object prototype is set by hand. The Value takes its own
    // count before the first one is released.
    Value Plain(const std::vector<std::pair<const char*, Value>>& members)
    {
        auto* o = new Object(&Rig->Gc);
        o->SetPrototype(Env->GetNameContext(), Env->GetGlobals()->GetPrototype(Builtin_Object));
        for (const auto& [name, value] : members)
            o->SetMemberDirect(Env->GetNameContext(), Rig->Str(name), value, 0);
        Value v;
        v.SetObject(o);
        o->Release();
        return v;
    }
    double Member(const Value& object, const char* name)
    {
        Value v;
        EXPECT_TRUE(I(object)->GetMember(Env, Rig->Str(name), &v)) << name;
        return v.ToNumber(Env);
    }
    // The first child of level 0 is the clip that script reaches as "a"; the setTransform test
    // uses both ways to it.
    DisplayObject* ClipA()
    {
        auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
        return level0->GetDisplayObject(0);
    }
    // Refers to the clip by its handle and not by pointer, so the value can be kept after the clip
    // is removed, as the tests of gone targets do.
    static Value ClipValue(DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
};

TEST_F(ColorClasses, ColorTransformConstructsFromEightNumbersAndAnswersItsProperties)
{
    const Value identity = Transform({});
    EXPECT_EQ(I(identity)->GetObjectType(), ObjectType_ColorTransform);
    EXPECT_TRUE(Of(identity).IsIdentity());

    const Value made = Transform({0.5, 2, 1, 0.25, 10, -20, 255, 0.1});
    const char* names[8] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                            "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset"};
    // 0.1 has no exact single-precision form, so it is compared after a trip through float; the
    // other seven numbers are exact.
    const double expected[8] = {0.5, 2, 1, 0.25, 10, -20, 255, double(0.1f)};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(Member(made, names[i]), expected[i]) << names[i];

    // Writes go to the transform in single precision.
    I(made)->SetMember(Env, Rig->Str("greenOffset"), Value(0.3), 0);
    EXPECT_EQ(Of(made).M[1][1], 0.3f);
    EXPECT_EQ(Member(made, "greenOffset"), double(0.3f));
}

TEST_F(ColorClasses, ToStringPrintsTheEightNumbersAtPrecisionSix)
{
    struct Case
    {
        std::vector<double> Numbers;
        const char* Text;
    } cases[] = {
        {{},
         "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=0, "
         "greenOffset=0, blueOffset=0, alphaOffset=0)"},
        // A single-precision 0.1 prints as 0.1; NaN and infinities by name.
        {{0.1, NaN, INFINITY, -INFINITY, -255, 1e10, 1.0 / 3, 2},
         "(redMultiplier=0.1, greenMultiplier=NaN, blueMultiplier=Infinity, alphaMultiplier=-Infinity, "
         "redOffset=-255, greenOffset=1e+10, blueOffset=0.333333, alphaOffset=2)"},
    };
    for (const Case& c : cases)
    {
        const Value t = Transform(c.Numbers);
        EXPECT_EQ(std::string(Harness->CallMethod(I(t), "toString").ToString(Env).ToCStr()), c.Text);
    }
}

TEST_F(ColorClasses, ConcatAppliesTheArgumentFirst)
{
    const Value a = Transform({0.5, 1, 1, 1, 10, 0, 0, 0});
    const Value b = Transform({0.5, 1, 1, 1, 20, 0, 0, 0});
    EXPECT_TRUE(Harness->CallMethod(I(a), "concat", b).IsUndefined());
    // Multipliers multiply: 0.5 * 0.5. The result goes into the receiver, while concat returns
    // undefined and leaves b as it was.
    EXPECT_EQ(Of(a).M[0][0], 0.25f);
    EXPECT_EQ(Of(a).M[1][0], 20.0f); // 10 + 20 * 0.5
    EXPECT_EQ(Of(b).M[0][0], 0.5f);

    // With itself both transforms are read before the write.
    const Value self = Transform({3, 1, 1, 1, 5, 0, 0, 0});
    Harness->CallMethod(I(self), "concat", self);
    // 3 * 3. Had the new multiplier been written before the offset was worked out, the offset
    // below would be 5 + 5 * 9 = 50.
    EXPECT_EQ(Of(self).M[0][0], 9.0f);
    EXPECT_EQ(Of(self).M[1][0], 20.0f); // 5 + 5 * 3
}

TEST_F(ColorClasses, ConcatOfAPlainObjectReadsAllEightMembersByTheVersionsRule)
{
    // SWF 8: the seven missing members read as NaN.
    const Value t8 = Transform({1, 0.5, 1, 1, 10, 10, 10, 10});
    Harness->CallMethod(I(t8), "concat", Plain({{"redMultiplier", Value(2.0)}}));
    EXPECT_EQ(Of(t8).M[0][0], 2.0f);
    // The index walks both rows: i / 4 picks multipliers or offsets and i % 4 the channel. Even
    // the red offset, i = 4, is lost, because its missing member makes it 10 + NaN * 1.
    for (unsigned i = 1; i < 8; ++i)
        EXPECT_TRUE(std::isnan(Of(t8).M[i / 4][i % 4])) << i;

    // SWF 6: they read as 0, so the other multipliers become 0 and the offsets stay.
    RootEnvironment env6(Rig->Root, Rig->Level0(), 6);
    NativeHarness harness6(&env6, Rig->TheLog.GetPtr());
    // Made and called through the version 6 environment, so the missing members are converted by
    // that version's rule.
    const Value t6 = Transform({1, 0.5, 1, 1, 10, 10, 10, 10}, &env6);
    harness6.CallMethod(t6.ToMemberInterface(&env6), "concat", Plain({{"redMultiplier", Value(2.0)}}));
    // For green the multiplier is 0.5 * 0 = 0 and the offset 10 + 0 * 0.5 = 10.
    const Cxform expected({2, 0, 0, 0}, {10, 10, 10, 10});
    EXPECT_EQ(Of(t6), expected);
}

TEST_F(ColorClasses, ReceiversAndArgumentsThatAreNotTransforms)
{
    const Value plain = Plain({});
    const Value t = Transform({});
    // A missing or primitive argument ends concat before the this check: nothing is logged.
    for (const std::vector<Value>& args : {std::vector<Value>{}, std::vector<Value>{Value(1.0)}})
    {
        // The method is looked up on t but called with plain as this.
        Harness->CallMethodWith(I(t), "concat", args, I(plain));
        EXPECT_TRUE(Harness->Lines().empty());
    }
    Harness->CallMethodWith(I(t), "concat", {t}, I(plain));
    // Lines gives what was logged since it was last read: the next check expects a single line
    // again.
    EXPECT_EQ(Harness->Lines(), std::vector<std::string>{BadTransformThis});
    EXPECT_TRUE(Harness->CallMethodWith(I(t), "toString", {}, I(plain)).IsUndefined());
    EXPECT_EQ(Harness->Lines(), std::vector<std::string>{BadTransformThis});

    const Value color = New("Color", {ClipValue(ClipA())});
    for (const char* method : {"setTransform", "getTransform", "setRGB", "getRGB"})
    {
        EXPECT_TRUE(Harness->CallMethodWith(I(color), method, {Value(1.0)}, I(t)).IsUndefined()) << method;
        EXPECT_EQ(Harness->Lines(), std::vector<std::string>{BadColorThis}) << method;
    }
}

TEST_F(ColorClasses, SetTransformReplacesOnlyTheMembersGiven)
{
    DisplayObject* a = ClipA();
    const Value color = New("Color", {Value(Rig->Str("a"))}); // a path from the code's target
    EXPECT_EQ(I(color)->GetObjectType(), ObjectType_Color);

    // The 50 arrives as the multiplier 50 / 100 = 0.5, and the 255 in the next call as the offset
    // 255 / 255 = 1. That second call gives no multiplier, so the 0.5 stays and reads back as 50
    // below.
    Harness->CallMethod(I(color), "setTransform", Plain({{"ra", Value(50.0)}}));
    EXPECT_EQ(a->GetCxform(), Cxform({0.5f, 1, 1, 1}, {0, 0, 0, 0}));
    Harness->CallMethod(I(color), "setTransform", Plain({{"rb", Value(255.0)}, {"ab", Value(false)}}));
    EXPECT_EQ(a->GetCxform().M[1][0], 1.0f);
    EXPECT_EQ(a->GetCxform().M[1][3], 0.0f); // false converts to 0

    const Value got = Harness->CallMethod(I(color), "getTransform");
    struct
    {
        const char* Name;
        double Value;
    } members[] = {{"ra", 50},  {"ga", 100}, {"ba", 100}, {"aa", 100},
                   {"rb", 255}, {"gb", 0},   {"bb", 0},   {"ab", 0}};
    for (const auto& m : members)
        EXPECT_EQ(Member(got, m.Name), m.Value) << m.Name;
}

TEST_F(ColorClasses, SetRGBPaintsAndGetRGBReadsBackEveryByteValue)
{
    DisplayObject* a = ClipA();
    const Value color = New("Color", {ClipValue(a)});
    // Alpha parts that differ from the identity show that setRGB leaves both of them alone.
    a->SetCxform(Cxform({1, 1, 1, 0.5f}, {0, 0, 0, 0.25f}));
    Harness->CallMethod(I(color), "setRGB", Value(double(0xFF8000)));
    // The colour goes into the offsets as byte / 255 and the three colour multipliers drop to 0:
    // 0xFF gives 1 and 0x80 gives 128 * 0.003921569.
    EXPECT_EQ(a->GetCxform(), Cxform({0, 0, 0, 0.5f}, {1.0f, 128 * 0.003921569f, 0, 0.25f}));
    EXPECT_EQ(Harness->CallMethod(I(color), "getRGB").ToNumber(Env), double(0xFF8000));

    // A byte is stored as a float and turned back, where a rounding slip could lose one step. The
    // 3 * 256 round trips try each value in each channel with the other two at 0.
    for (int shift : {0, 8, 16})
        for (int v = 0; v < 256; ++v)
        {
            const int32_t rgb = v << shift;
            Harness->CallMethod(I(color), "setRGB", Value(double(rgb)));
            ASSERT_EQ(Harness->CallMethod(I(color), "getRGB").ToNumber(Env), double(rgb)) << std::hex << rgb;
        }

    struct Case
    {
        double Colour;
        int32_t Rgb;
    } cases[] = {
        {-1, 0xFFFFFF},                 // two's-complement bits: white
        {NaN, 0},                       // black
        {9.3e18, 0},                    // beyond 2^63: black
        {double(0x12345678), 0x345678}, // the low 24 bits
        {255.9, 0xFF},                  // truncated
    };
    for (const Case& c : cases)
    {
        Harness->CallMethod(I(color), "setRGB", Value(c.Colour));
        EXPECT_EQ(Harness->CallMethod(I(color), "getRGB").ToNumber(Env), double(c.Rgb)) << c.Colour;
    }
}

TEST_F(ColorClasses, OnlyTheSettersStopTheTimelinesMoves)
{
    DisplayObject* a = ClipA();
    const Value color = New("Color", {ClipValue(a)});
    const Value plain = Plain({{"aa", Value(50.0)}});
    for (const char* reader : {"getTransform", "getRGB"})
    {
        Harness->CallMethod(I(color), reader);
        EXPECT_TRUE(a->GetAcceptAnimMoves()) << reader;
    }
    Harness->CallMethod(I(color), "setTransform", plain);
    EXPECT_FALSE(a->GetAcceptAnimMoves());
    // setTransform has just cleared the flag; without setting it again the last check would pass
    // whatever setRGB did.
    a->SetAcceptAnimMoves(true);
    Harness->CallMethod(I(color), "setRGB", Value(1.0));
    EXPECT_FALSE(a->GetAcceptAnimMoves());
}

// Frame 1 places clip "m" (sprite 2) at depth 1; frame 2 moves depth 1 with red multiplier 0.5.
std::vector<uint8_t> MovingCxformMovie()
{
    SwfWriter tags;
    tags.FileAttributes(0);
    tags.Sprite(2, 1, {SwfWriter()});
    PlaceLayout place;
    place.CharacterId = 2;
    place.Name = "m";
    tags.Place(place, false).ShowFrame();
    PlaceLayout move;
    // A move gives no character: it changes what already stands at depth 1, so the clip object
    // stays the same.
    move.Move = true;
    CxformLayout cx;
    cx.HasMult = true;
    // Multipliers are counted in 256ths: 128 / 256 = 0.5. No add terms are given, so the offsets
    // stay 0.
    cx.Mult[0] = 128;
    move.Cxform = cx;
    tags.Place(move, false).ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    layout.FrameCount = 2;
    return BuildMovie(layout, tags.Data);
}

// The timeline's move replaces the transform of a clip nobody set; once setTransform set one, the
// move at the next frame leaves it.
TEST_F(ColorClasses, SetTransformStopsTheTimelinesMove)
{
    for (bool set : {false, true})
    {
        SCOPED_TRACE(set ? "set" : "not set");
        // A movie of its own for each pass, so that a transform set in one cannot carry over to
        // the other.
        MovieRig rig;
        ASSERT_TRUE(rig.Start(MovingCxformMovie()));
        auto* root = static_cast<Sprite*>(rig.Level0());
        DisplayObject* m = root->GetChildAtDepth(1);
        ASSERT_NE(m, nullptr);
        RootEnvironment env(rig.Root, root, 8);
        NativeHarness harness(&env, nullptr);
        Value target;
        target.SetCharacterHandle(m->GetCharacterHandle());
        env.Push(target);
        Object* color = env.CreateObjectByName(env.GetGlobals()->GetGlobalObject(), rig.Str("Color"), 1, -1);
        env.Drop(1);
        ASSERT_NE(color, nullptr);
        if (set)
        {
            auto* transform = new Object(&rig.Gc);
            transform->SetMemberDirect(env.GetNameContext(), rig.Str("ga"), Value(25.0), 0);
            Value arg;
            arg.SetObject(transform);
            transform->Release();
            harness.CallMethodWith(color, "setTransform", {arg});
        }
        // Frames count from 0 here, so 1 is the second frame, the one with the move.
        root->GotoFrame(1);
        ASSERT_EQ(root->GetChildAtDepth(1), m);
        // When set, green is 25 / 100 and red stays 1, because the move was not applied. Otherwise
        // the move's red of 0.5 is the one change.
        EXPECT_EQ(m->GetCxform(), set ? Cxform({1, 0.25f, 1, 1}, {0, 0, 0, 0})
                                      : Cxform({128 / 256.0f, 1, 1, 1}, {0, 0, 0, 0}));
        // No Value holds this object, so the count from creation is given back by hand.
        color->Release();
    }
}

// A removed target does nothing and logs nothing; a Color without a target the same.
TEST_F(ColorClasses, AGoneTargetDoesNothing)
{
    Harness->CallRoutine(MovieClipCreateEmptyMovieClip, nullptr, {Value(Rig->Str("c")), Value(3.0)});
    // A clip made by script sits 16384 above the depth it was given, so depth 3 is 16387 here.
    DisplayObject* c = static_cast<DisplayObjContainer*>(Rig->Level0())->GetChildAtDepth(3 + 16384);
    ASSERT_NE(c, nullptr);
    const Value color = New("Color", {ClipValue(c)});
    // Shows first that the Color works on the living clip, so that the silence later can be put
    // down to the removal.
    Harness->CallMethod(I(color), "setRGB", Value(255.0));
    EXPECT_EQ(Harness->CallMethod(I(color), "getRGB").ToNumber(Env), 255.0);
    Harness->CallRoutine(MovieClipRemoveMovieClip, Harness->ClipThisOf(c, "c").This, {});
    Rig->Gc.Collect(nullptr);

    for (const Value& dead : {color, New("Color")})
        for (const char* method : {"setTransform", "getTransform", "setRGB", "getRGB"})
        {
            EXPECT_TRUE(Harness->CallMethod(I(dead), method, Plain({{"ra", Value(1.0)}})).IsUndefined())
                << method;
            EXPECT_TRUE(Harness->Lines().empty()) << method;
        }
}

TEST_F(ColorClasses, SweepOverAwkwardValues)
{
    DisplayObject* a = ClipA();
    Harness->CallRoutine(MovieClipCreateEmptyMovieClip, nullptr, {Value(Rig->Str("gone")), Value(4.0)});
    DisplayObject* gone = static_cast<DisplayObjContainer*>(Rig->Level0())->GetChildAtDepth(4 + 16384);
    ASSERT_NE(gone, nullptr);
    // The handle is taken from the clip, so this value and the Color below have to be made before
    // the removal.
    const Value deadClip = ClipValue(gone);
    const Value deadColor = New("Color", {deadClip});
    Harness->CallRoutine(MovieClipRemoveMovieClip, Harness->ClipThisOf(gone, "gone").This, {});

    std::vector<NamedThis> kinds = Harness->SweepThisKinds(Harness->ClipThisOf(a, "clip").This, nullptr,
                                                           {"ColorTransform", "Color", "Date"});
    const Value live = New("Color", {ClipValue(a)});
    kinds.push_back({"live Color", I(live)});
    kinds.push_back({"dead Color", I(deadColor)});
    const std::vector<NamedValue> values = Harness->SweepValues(ClipValue(a), deadClip);
    size_t calls = 0;
    for (const char* className : {"ColorTransform", "Color"})
    {
        const ClassRow* row =
            Env->GetGlobals()->FindClassRow(Env->GetGlobals()->FindClassId(Rig->Str(className)));
        ASSERT_NE(row, nullptr);
        calls += Harness->Sweep(row->Methods, kinds, values);
    }
    // The tests above call six methods, two of ColorTransform and four of Color. More than six
    // calls per receiver shows that the sweep went beyond one argument list for each.
    EXPECT_GT(calls, 6u * kinds.size());
}

} // namespace
} // namespace LsTest::AS2
