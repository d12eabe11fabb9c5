// The environment's value stack: indices across pages, page reuse, over-popping, releases.
#include "fx/as2/ValueStack.h"

#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

using ValueStackTest = ScriptFixture;

TEST_F(ValueStackTest, IndicesCountFromTheBottomAcrossPages)
{
    ValueStack stack;
    // An empty stack answers -1, so index 0 is already past the top and At gives null.
    EXPECT_EQ(stack.GetTopIndex(), -1);
    EXPECT_EQ(stack.At(0), nullptr);
    for (int32_t i = 0; i < 70; ++i)
        ASSERT_TRUE(stack.Push(Value(i)));
    EXPECT_EQ(stack.GetTopIndex(), 69);
    // A page takes 32 values: indices 0 to 31, 32 to 63, and 64 to 69 on the third. The indices
    // read below sit on both sides of each page border.
    EXPECT_EQ(stack.GetPageCount(), 3u);
    for (int i : {0, 31, 32, 63, 64, 69})
        EXPECT_EQ(stack.At(i)->GetInteger(), i);
    EXPECT_EQ(stack.At(70), nullptr);
    // Top reaches below the current page's first slot.
    EXPECT_EQ(stack.Top(0).GetInteger(), 69);
    EXPECT_EQ(stack.Top(6).GetInteger(), 63);
    EXPECT_EQ(stack.Top(40).GetInteger(), 29);
    // 70 - 38 leaves 32 values, exactly one full page, so the two upper pages no longer count as
    // in use.
    stack.Drop(38);
    EXPECT_EQ(stack.GetTopIndex(), 31);
    EXPECT_EQ(stack.Top().GetInteger(), 31);
    EXPECT_EQ(stack.GetPageCount(), 1u);
}

TEST_F(ValueStackTest, ASecondPassReusesThePagesOfTheFirst)
{
    ValueStack stack;
    // The bottom slot stays (as Undefined) once a value has been there.
    stack.Push(Value());
    stack.Drop(1);
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int32_t i = 0; i < 1000; ++i)
            ASSERT_TRUE(stack.Push(Value(i)));
        // The bottom slot and 1000 values make 1001, which need 32 pages. Used and free pages are
        // added up, so a second pass that allocated new ones would raise the sum.
        EXPECT_EQ(stack.GetPageCount() + stack.GetFreePageCount(), 32u) << "pass " << pass;
        stack.Drop(1000);
        EXPECT_EQ(stack.GetTopIndex(), 0);
        EXPECT_TRUE(stack.Top().IsUndefined());
        EXPECT_EQ(stack.GetFreePageCount(), 31u);
    }
}

TEST_F(ValueStackTest, OverPoppingLeavesOneUndefinedAtTheBottom)
{
    ValueStack stack;
    stack.Push(Value(int32_t(1)));
    stack.Push(Value(int32_t(2)));
    // Five are asked of two. The top stops at index 0 with an Undefined instead of returning to
    // -1, so the next push lands on index 1.
    stack.Drop(5);
    EXPECT_EQ(stack.GetTopIndex(), 0);
    EXPECT_TRUE(stack.Top().IsUndefined());
    stack.Push(Value(int32_t(3)));
    EXPECT_EQ(stack.GetTopIndex(), 1);
}

TEST_F(ValueStackTest, PoppedValuesLetGoOfTheirReferences)
{
    const ASString text = Str("held by the stack");
    const uint32_t before = text.GetNode()->Refs;
    {
        ValueStack stack;
        for (int i = 0; i < 40; ++i)
            stack.Push(Value(text));
        EXPECT_EQ(text.GetNode()->Refs, before + 40);
        // The 35 popped slots must let go of the string now, not when the stack is destroyed or
        // the slot is written again.
        stack.Drop(35);
        EXPECT_EQ(text.GetNode()->Refs, before + 5);
    }
    EXPECT_EQ(text.GetNode()->Refs, before);
}

} // namespace
} // namespace LsTest::AS2
