// The LoadVars form text: escaping of both sides, the dropped last "&", an empty object.
#include "fx/as2/LoadVarsEncoder.h"
#include "fx/as2/LoadVarsObject.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

// Each case stores members on a fresh LoadVars object, calls the native routine with that object
// as this, and compares the exact text that comes back. A result that is no string becomes a
// marker, so it fails the comparison.
class LoadVarsText : public ScriptFixture
{
protected:
    std::string Encode(const std::vector<std::pair<const char*, Value>>& members)
    {
        auto* vars = new LoadVarsObject(Gc);
        for (const auto& [name, value] : members)
            vars->SetMemberDirect(Env7->GetNameContext(), Str(name), value, 0);
        // The text is copied out before the function returns, so dropping the object's creation
        // count on the next line cannot affect it.
        const Value result = CallNative(Env7, vars, LoadVarsToString);
        vars->Release();
        return result.GetKind() == ValueKind::String ? Text(Env7, result) : "<not a string>";
    }
};

TEST_F(LoadVarsText, GroupsAreEscapedAndJoined)
{
    struct Case
    {
        std::vector<std::pair<const char*, Value>> Members;
        const char* Expected;
    };
    const Case cases[] = {
        {{{"a", Value(Str("x y"))}, {"b", Value(1.0)}}, "a=x%20y&b=1"},
        {{{"k=v&w", Value(Str("1"))}}, "k%3Dv%26w=1"},
        {{{"v", Value(Str("a.b-c"))}}, "v=a%2Eb%2Dc"},
        {{{"u", Value()}}, "u=undefined"},
        {{}, ""}, // nothing to drop
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(Encode(c.Members), c.Expected);
    }
}

TEST_F(LoadVarsText, HiddenMembersAreLeftOutAndWrongThisIsReported)
{
    auto* vars = new LoadVarsObject(Gc);
    vars->SetMemberDirect(Env7->GetNameContext(), Str("shown"), Value(1.0), 0);
    // DontEnum is the sole difference from the member above, so its absence from the text comes
    // from the flag.
    vars->SetMemberDirect(Env7->GetNameContext(), Str("hidden"), Value(2.0), Member::Flag_DontEnum);
    EXPECT_EQ(Text(Env7, CallNative(Env7, vars, LoadVarsToString)), "shown=1");
    vars->Release();

    // A plain object as this gives Undefined and a single log entry. The ASSERT on the entry count
    // guards the index that follows.
    Value plain = NewObject();
    EXPECT_TRUE(CallNative(Env7, plain.GetObjectPtr(), LoadVarsToString).IsUndefined());
    ASSERT_EQ(TheLog->Entries.size(), 1u);
    EXPECT_NE(TheLog->Entries[0].Text.find("LoadVars class"), std::string::npos);
}

} // namespace
} // namespace LsTest::AS2
