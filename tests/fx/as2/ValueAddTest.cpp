// The "+" rule: numbers add, a String on either side concatenates by the version's texts.
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

using ValueAdd = ScriptFixture;

// Each row gives both operands, the version, and the kind and text of the sum. Undefined joins a
// string as nothing in version 6 and as "undefined" in 7; without a string, true + undefined is 1
// + NaN.
TEST_F(ValueAdd, NumbersAddAndTextsConcatenate)
{
    Object* numeric = nullptr;
    const Value withValueOf = NewObject(&numeric);
    // The object counts as 40 in a sum, which gives 42 with 2 and 42.5 with 2.5.
    numeric->SetMemberDirect(Env7->GetNameContext(), Str("valueOf"),
                             Fn([](CallRecord& call) { call.pResult->SetInt(40); }), 0);
    struct Case
    {
        Value Left;
        Value Right;
        uint8_t Version;
        ValueKind Kind;
        const char* Text;
    };
    const Case cases[] = {
        {Value(1), Value(2), 7, ValueKind::Number, "3"},
        {Value(Str("1")), Value(2), 7, ValueKind::String, "12"},
        {Value(2), Value(Str("1")), 7, ValueKind::String, "21"},
        {Value(), Value(Str("x")), 6, ValueKind::String, "x"},
        {Value(), Value(Str("x")), 7, ValueKind::String, "undefinedx"},
        {Value(true), Value(), 7, ValueKind::Number, "NaN"},
        {withValueOf, Value(2), 7, ValueKind::Number, "42"},
        {Value(2.5), withValueOf, 6, ValueKind::Number, "42.5"},
    };
    for (const Case& c : cases)
    {
        TestEnvironment* env = c.Version >= 7 ? Env7 : Env6;
        SCOPED_TRACE(Text(env, c.Left) + " + " + Text(env, c.Right));
        // Add changes its left operand in place, so it works on a copy of the constant row.
        Value sum = c.Left;
        sum.Add(env, c.Right);
        EXPECT_EQ(c.Kind, sum.GetKind());
        EXPECT_EQ(c.Text, Text(env, sum));
    }
}

} // namespace
} // namespace LsTest::AS2
