// Every entry of the global, Object, Boolean, Number, Function, AsBroadcaster, Array and Math tables
// over the movie rig, called with 0 to 4 awkward arguments (a live and a removed clip among them) on
// every kind of this: each call leaves the stack as it found it and its result converts to text.
// Run under the sanitizers it catches reads past the arguments and bad casts of this.
#include "fx/as2/ArrayClass.h"
#include "fx/as2/AsBroadcasterClass.h"
#include "fx/as2/BaseClasses.h"
#include "fx/as2/GlobalFunctions.h"
#include "fx/as2/MathObject.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/NativeHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace LsTest::AS2
{
namespace
{

class NativeSweepTest : public MovieRigFixture
{
};

TEST_F(NativeSweepTest, EveryTableIsCleanOverAwkwardArgumentsAndThisKinds)
{
    ASSERT_TRUE(Rig->Start(RigMovie(8)));
    auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
    ScriptEnvironment* env = Rig->Root->Binding(level0)->Env.get();
    NativeHarness harness(env, Rig->TheLog.GetPtr());
    DisplayObject* a = nullptr;
    for (uint32_t i = 0; i < level0->GetNumChildren(); ++i)
        if (std::strcmp(level0->GetDisplayObject(i)->GetName().ToCStr(), "a") == 0)
            a = level0->GetDisplayObject(i);
    ASSERT_NE(a, nullptr);
    const auto clipValue = [](DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    };
    // Clip "a" goes: its handle stays in the value, its character does not.
    const Value live = clipValue(level0);
    const Value dead = clipValue(a);
    WeakPtr<DisplayObject> watch(a);
    level0->RemoveDisplayObject(a->Depth, a->Id);
    Rig->Movie->Advance(1.0f / 30.0f, 0, false);
    ASSERT_FALSE(watch.GetPtr()) << "the clip outlived its removal";

    std::vector<NamedThis> kinds =
        harness.SweepThisKinds(Rig->Root->Binding(level0)->GetScriptObject(), nullptr,
                               {"String", "Number", "Boolean", "Date", "Array", "AsBroadcaster"});
    kinds.push_back(harness.ClipThisOf(level0, "level 0 as a movie-clip this"));
    const std::vector<NamedValue> values = harness.SweepValues(live, dead);

    const struct
    {
        const char* Name;
        const FunctionTableEntry* Table;
    } tables[] = {
        {"global", GlobalFunctions},
        {"Object", ObjectMethods},
        {"Boolean", BooleanMethods},
        {"Number", NumberMethods},
        {"Function", FunctionMethods},
        {"AsBroadcaster", AsBroadcasterStaticMethods},
        {"broadcaster", BroadcasterMethods},
        {"Array", ArrayMethods},
        {"Math", MathMethods},
    };
    const int top = env->GetStack().GetTopIndex();
    for (const auto& t : tables)
    {
        SCOPED_TRACE(t.Name);
        size_t entries = 0;
        for (const FunctionTableEntry* e = t.Table; e->Name; ++e)
            ++entries;
        ASSERT_GT(entries, 0u);
        // No arguments, then each value at each of 1 to 4 positions, on every this.
        const size_t perEntry = kinds.size() * (1 + 10 * values.size());
        EXPECT_EQ(harness.Sweep(t.Table, kinds, values), entries * perEntry);
        EXPECT_EQ(env->GetStack().GetTopIndex(), top);
    }
    // The timers the sweep made run against the gone clip and the odd callbacks without harm.
    Rig->Movie->Advance(1.0f, 0, false);
}

} // namespace
} // namespace LsTest::AS2
