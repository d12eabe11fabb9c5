// MovieClip's frame-script table as addFrameScript fills it and the movie root reads it.
#include "ClassesFixture.h"

#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::Int;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

using MovieClipFrameScripts = LsTest::ClassesFixture;

// Each case builds a fresh clip, replays its addFrameScript calls and then asks the clip what the
// movie root would ask: whether it has a table, whether a script is due, and which script each
// frame runs.
TEST_F(MovieClipFrameScripts, AddFrameScriptKeepsOneRunnableEntryPerFrameWithinTheTimeline)
{
    ClassTraits* ct = Vm().GetClassTraitsByInfo(*Classes::MovieClipInfo.Type);
    ASSERT_TRUE(ct && ct->GetClass());
    EXPECT_EQ(ct->GetInstanceTraits().GetBuiltinKind(), Classes::Kind_MovieClip);
    // The frame count is handed over ahead of construction and goes to the next clip made, so
    // nothing may construct another MovieClip between these two steps.
    auto make = [&](uint32_t frames)
    {
        EXPECT_TRUE(Classes::SetNextMovieClipTimeline(Vm(), frames));
        Value made;
        ct->GetClass()->Construct(made, 0, nullptr, false);
        return made;
    };
    // Two distinct objects stand for scripts. Only their identity is compared, and nothing here
    // executes them.
    const Value a = make(0), b = make(0);
    Value none;
    none.SetNull();
    const Value str = Str("script");

    struct Case
    {
        const char* Name;
        uint32_t Frames;
        // Each inner list is the argument list of one call, in frame and script pairs, so a case
        // can show what a later call does to an earlier one.
        std::vector<std::vector<Value>> Calls;
        std::map<uint32_t, const Value*> Runs; // frame -> the script it runs
        // Has tells whether a table exists afterwards, even one whose entries run nothing. Due
        // tells whether the current frame got a script: a new clip stands on frame 0, so the first
        // case, which fills frames 3 and 0, is due, while one that fills only frame 2 is not.
        bool Has, Due;
    } cases[] = {
        {"pairs sorted by frame", 5, {{Int(3), a, Int(0), b}}, {{0, &b}, {3, &a}}, true, true},
        {"a later pair replaces",
         5,
         {{Int(1), a, Int(1), b}, {Int(2), a}, {Int(1), a}},
         {{1, &a}, {2, &a}},
         true,
         false},
        {"frames past the timeline and negative ones ignored",
         5,
         {{Int(5), a, Int(-1), a, Int(4), b}},
         {{4, &b}},
         true,
         false},
        {"an odd last argument ignored", 5, {{Int(2), a, Int(3)}}, {{2, &a}}, true, false},
        {"frames convert as numbers", 5, {{Str("2"), a}}, {{2, &a}}, true, false},
        // Values that are no function keep their entry but run nothing.
        {"null disables", 5, {{Int(2), a}, {Int(2), none}}, {}, true, false},
        {"undefined and strings run nothing", 5, {{Int(1), Value(), Int(2), str}}, {}, true, false},
        {"nothing without a timeline", 0, {{Int(0), a}}, {}, false, false},
        {"no pairs, no table", 5, {{}, {Int(0)}}, {}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value clipValue = make(c.Frames);
        auto* clip = dynamic_cast<instance::MovieClip*>(static_cast<Object*>(clipValue.GetObject()));
        ASSERT_NE(clip, nullptr);
        for (const std::vector<Value>& args : c.Calls)
        {
            std::vector<Value> argv = args;
            Value result;
            ASSERT_TRUE(Vm().ExecuteProperty(M->Name("addFrameScript"), clipValue, result,
                                             unsigned(argv.size()), argv.data()));
        }
        EXPECT_EQ(clip->HasFrameScripts(), c.Has);
        EXPECT_EQ(clip->TakeFrameScriptDue(), c.Due);
        // Asking takes the mark away, so a second question must answer no even where the first
        // said yes.
        EXPECT_FALSE(clip->TakeFrameScriptDue()) << "taken once";
        // The loop runs past the five frames of the timeline on purpose: a script given for frame
        // 5 must be absent there and not just unlisted.
        for (uint32_t frame = 0; frame < 8; ++frame)
        {
            Value script;
            const auto expected = c.Runs.find(frame);
            // This stops the test on a mismatch, because script holds nothing to compare when the
            // clip reports none.
            ASSERT_EQ(clip->GetFrameScript(frame, script), expected != c.Runs.end()) << frame;
            if (expected != c.Runs.end())
                EXPECT_EQ(script.GetObject(), expected->second->GetObject()) << frame;
        }
    }
}

// The table's size is settled by the first addFrameScript call, while the due mark goes by the
// frame the clip stands on at the time of each call.
TEST_F(MovieClipFrameScripts, TheFirstCallFixesTheFrameCountAndDueFollowsTheCurrentFrame)
{
    ClassTraits* ct = Vm().GetClassTraitsByInfo(*Classes::MovieClipInfo.Type);
    ASSERT_TRUE(ct && ct->GetClass());
    ASSERT_TRUE(Classes::SetNextMovieClipTimeline(Vm(), 3));
    Value clipValue;
    ct->GetClass()->Construct(clipValue, 0, nullptr, false);
    auto* clip = dynamic_cast<instance::MovieClip*>(static_cast<Object*>(clipValue.GetObject()));
    ASSERT_NE(clip, nullptr);
    // Only the next instance is paired: a second one has no timeline.
    Value other;
    // The count of 3 was used up by the first clip, so this one has no frames and even a script
    // for frame 0 leaves it without a table.
    ct->GetClass()->Construct(other, 0, nullptr, false);
    std::vector<Value> args = {Int(0), clipValue};
    Value result;
    ASSERT_TRUE(Vm().ExecuteProperty(M->Name("addFrameScript"), other, result, 2, args.data()));
    EXPECT_FALSE(
        dynamic_cast<instance::MovieClip*>(static_cast<Object*>(other.GetObject()))->HasFrameScripts());

    // The first call fixes three frames; the timeline then grows and moves to frame 2.
    args = {Int(0), other};
    ASSERT_TRUE(Vm().ExecuteProperty(M->Name("addFrameScript"), clipValue, result, 2, args.data()));
    // Taking the mark here also clears it, so the one seen after the next call can only come from
    // that call.
    EXPECT_TRUE(clip->TakeFrameScriptDue());
    // The clip now has 10 frames and stands on frame 2. In the next call frame 5 lies inside the
    // new timeline but outside the three frames already fixed, so it is dropped, while frame 2
    // fits and is the current frame, so a script is due again.
    clip->SetTimeline(10, 2);
    args = {Int(2), other, Int(5), other};
    ASSERT_TRUE(Vm().ExecuteProperty(M->Name("addFrameScript"), clipValue, result, 4, args.data()));
    Value script;
    EXPECT_TRUE(clip->GetFrameScript(2, script));
    EXPECT_FALSE(clip->GetFrameScript(5, script));
    EXPECT_TRUE(clip->TakeFrameScriptDue());
    // Holding itself through its table, the clip is a cycle the collector must see.
    args = {Int(1), clipValue};
    ASSERT_TRUE(Vm().ExecuteProperty(M->Name("addFrameScript"), clipValue, result, 2, args.data()));
    EXPECT_TRUE(clip->GetFrameScript(1, script));
}

} // namespace
