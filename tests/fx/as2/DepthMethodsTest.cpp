// getDepth and swapDepths over the movie rig's clips: script depths of timeline and script clips,
// the receivers, the accepted depth range at both ends, partners by clip value and by a path
// resolved from the clip, the refusals, the timeline's moves stopped before the parent test, and a
// sweep of both routines.
#include "fx/as2/DepthMethods.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipChildren.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/TextFieldClass.h"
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

constexpr int32_t Offset = 16384;

class DepthMethods : public NativeMovieFixture
{
protected:
    void TearDown() override
    {
        Kept.clear();
        NativeMovieFixture::TearDown();
    }
    DisplayObjContainer* Level0() { return static_cast<DisplayObjContainer*>(Rig->Level0()); }
    // The timeline's "a" at stored depth 1.
    DisplayObject* ClipA() { return Level0()->GetChildAtDepth(1); }
    // An empty clip made by script under level 0 at a script depth.
    DisplayObject* MakeClip(const char* name, double depth)
    {
        Harness->CallRoutine(MovieClipCreateEmptyMovieClip, nullptr, {Value(Rig->Str(name)), Value(depth)});
        DisplayObject* made = Level0()->GetChildAtDepth(int32_t(depth) + Offset);
        EXPECT_NE(made, nullptr) << name;
        return made;
    }
    MemberInterface* This(DisplayObject* clip) { return Harness->ClipThisOf(clip, "clip").This; }
    Value GetDepth(MemberInterface* self) { return Harness->CallRoutine(DisplayObjectGetDepth, self, {}); }
    void Swap(DisplayObject* clip, const Value& target)
    {
        EXPECT_TRUE(Harness->CallRoutine(MovieClipSwapDepths, This(clip), {target}).IsUndefined());
    }
    // A plain object kept until the test ends.
    MemberInterface* Plain()
    {
        auto* o = new Object(&Rig->Gc);
        Kept.push_back(Value());
        Kept.back().SetObject(o);
        o->Release();
        return o;
    }
    static Value ClipValue(DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
    std::vector<Value> Kept;
};

TEST_F(DepthMethods, GetDepthGivesTheScriptDepth)
{
    DisplayObject* made = MakeClip("c", 0);
    EXPECT_EQ(GetDepth(This(made)).GetInteger(), 0);
    EXPECT_EQ(GetDepth(This(ClipA())).GetInteger(), -16383);

    // Without a this, or with one that stands for no character, the code's target answers.
    RootEnvironment fromA(Rig->Root, ClipA(), 8);
    NativeHarness harnessA(&fromA, nullptr);
    EXPECT_EQ(harnessA.CallRoutine(DisplayObjectGetDepth, nullptr, {}).GetInteger(), -16383);
    EXPECT_EQ(harnessA.CallRoutine(DisplayObjectGetDepth, Plain(), {}).GetInteger(), -16383);

    // Neither a this nor a target, or a this whose clip has gone: Undefined.
    RootEnvironment noTarget(Rig->Root, nullptr, 8);
    NativeHarness harnessNone(&noTarget, nullptr);
    EXPECT_TRUE(harnessNone.CallRoutine(DisplayObjectGetDepth, nullptr, {}).IsUndefined());
    EXPECT_TRUE(GetDepth(Harness->ClipThisOf(nullptr, "gone").This).IsUndefined());
}

// One body serves the MovieClip and TextField tables; swapDepths is the MovieClip table's alone.
TEST_F(DepthMethods, TheTablesInstallTheBodies)
{
    const auto find = [](const FunctionTableEntry* table, const char* name) -> NativeRoutine
    {
        for (; table->Name; ++table)
            if (std::string(table->Name) == name) return table->Routine;
        return nullptr;
    };
    EXPECT_EQ(find(MovieClipMethods, "getDepth"), DisplayObjectGetDepth);
    EXPECT_EQ(find(MovieClipMethods, "swapDepths"), MovieClipSwapDepths);
    EXPECT_EQ(find(TextFieldMethods, "getDepth"), DisplayObjectGetDepth);
    EXPECT_EQ(find(TextFieldMethods, "swapDepths"), nullptr);
}

TEST_F(DepthMethods, SwapDepthsAcceptsStoredDepthsZeroTo0x7EFFFFFD)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        Value Depth;
        int32_t Stored; // after the call; 10 + Offset when refused
    } cases[] = {
        {Value(-16384.0), 0},
        {Value(2130690045.0), 2130706429},
        {Value(int32_t(5)), 5 + Offset},
        {Value(7.9), 7 + Offset},
        {Value(2130690046.0), 10 + Offset},
        {Value(-16385.0), 10 + Offset},
        {Value(NaN), 10 + Offset},
        {Value(-INFINITY), 10 + Offset},
        {Value(4294967296.0 * 4 + 20), 10 + Offset}, // truncation to 32 bits gives the int minimum
    };
    for (const Case& c : cases)
    {
        DisplayObject* clip = MakeClip("c", 10);
        SCOPED_TRACE(c.Depth.ToString(Env).ToCStr());
        Swap(clip, c.Depth);
        EXPECT_EQ(clip->Depth, c.Stored);
        EXPECT_EQ(Level0()->GetChildAtDepth(c.Stored), clip);
        Harness->CallRoutine(MovieClipRemoveMovieClip, This(clip), {});
    }
}

TEST_F(DepthMethods, SwapDepthsWithASiblingExchangesBothAndStopsTheirTimelineMoves)
{
    DisplayObject* a = ClipA();
    DisplayObject* c = MakeClip("c", 3);
    Swap(a, ClipValue(c));
    EXPECT_EQ(a->Depth, 3 + Offset);
    EXPECT_EQ(c->Depth, 1);
    EXPECT_FALSE(a->GetAcceptAnimMoves());
    EXPECT_FALSE(c->GetAcceptAnimMoves());

    // A path resolves from the clip: "_parent.c" names c only from a, not from level 0 (the code's
    // target here).
    Swap(a, Value(Rig->Str("_parent.c")));
    EXPECT_EQ(a->Depth, 1);
    EXPECT_EQ(c->Depth, 3 + Offset);
    EXPECT_TRUE(Harness->Lines().empty());
}

TEST_F(DepthMethods, SwapDepthsRefusals)
{
    DisplayObject* a = ClipA();
    DisplayObject* b = static_cast<DisplayObjContainer*>(a)->GetChildAtDepth(1);
    ASSERT_NE(b, nullptr);
    DisplayObject* c = MakeClip("c", 3);
    struct Case
    {
        const char* Name;
        Value Target;
        const char* Logged;
    } cases[] = {
        {"itself", ClipValue(c), nullptr},
        {"under another parent", ClipValue(b), nullptr},
        {"a path naming nothing", Value(Rig->Str("nothing")), nullptr},
        {"a boolean", Value(true), "Invalid movie clip path; neither string nor object"},
        {"undefined", Value(), "Invalid movie clip path; neither string nor object"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        c->SetAcceptAnimMoves(true);
        Swap(c, k.Target);
        EXPECT_EQ(c->Depth, 3 + Offset);
        EXPECT_EQ(b->Depth, 1);
        EXPECT_TRUE(c->GetAcceptAnimMoves());
        EXPECT_EQ(Harness->Lines(),
                  k.Logged ? std::vector<std::string>{k.Logged} : std::vector<std::string>{});
    }
    // No argument, a this of another type, a this whose clip has gone: nothing.
    const std::vector<Value> depth5 = {Value(5.0)};
    Harness->CallRoutine(MovieClipSwapDepths, This(c), {});
    Harness->CallRoutine(MovieClipSwapDepths, Plain(), depth5);
    Harness->CallRoutine(MovieClipSwapDepths, Harness->ClipThisOf(nullptr, "gone").This, depth5);
    EXPECT_EQ(c->Depth, 3 + Offset);
    EXPECT_TRUE(c->GetAcceptAnimMoves());
}

// A clip at a negative stored depth is refused before anything happens; otherwise the timeline
// stops moving the clip before the parent test, so a clip without a parent keeps its depth but no
// longer follows the timeline.
TEST_F(DepthMethods, ANegativeStoredDepthRefusesAndNoParentStillStopsTheTimeline)
{
    DisplayObject* root = Rig->Level0();
    ASSERT_EQ(root->Parent, nullptr);
    ASSERT_EQ(root->Depth, -1);
    Swap(root, Value(0.0));
    EXPECT_EQ(root->Depth, -1);
    EXPECT_TRUE(root->GetAcceptAnimMoves());

    root->Depth = 7;
    Swap(root, Value(0.0));
    EXPECT_EQ(root->Depth, 7);
    EXPECT_FALSE(root->GetAcceptAnimMoves());
    root->Depth = -1;
}

TEST_F(DepthMethods, SweepOverAwkwardValues)
{
    DisplayObject* gone = MakeClip("gone", 4);
    const Value deadClip = ClipValue(gone);
    Harness->CallRoutine(MovieClipRemoveMovieClip, This(gone), {});
    const FunctionTableEntry table[] = {
        {"getDepth", DisplayObjectGetDepth}, {"swapDepths", MovieClipSwapDepths}, {nullptr, nullptr}};
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(This(MakeClip("live", 6)), nullptr);
    const size_t calls = Harness->Sweep(table, kinds, Harness->SweepValues(ClipValue(ClipA()), deadClip));
    EXPECT_GT(calls, 2u * kinds.size());
}

} // namespace
} // namespace LsTest::AS2
