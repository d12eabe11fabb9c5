// Array element members: index names, "length", deletes that keep the length, HasMember,
// enumeration after the named members, the storage sizing and refused growth.
#include "tests/fx/as2/ObjectFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

class ArrayMembers : public ObjectFixture
{
protected:
    std::string Length(ArrayObject* a) { return Get(a, 7, "length"); }
};

TEST_F(ArrayMembers, IndexNamesAndLength)
{
    ArrayObject* a = NewArray();
    ASSERT_TRUE(a->SetMember(Env7, Str("10"), Int(5), 0));
    EXPECT_EQ("11", Length(a));
    EXPECT_EQ(nullptr, a->GetElement(3));
    EXPECT_EQ("undefined", Get(a, 7, "3"));
    EXPECT_EQ("undefined", Get(a, 7, "99"));

    struct Case
    {
        const char* Name;
        bool Element; // false: a plain member
    };
    const Case cases[] = {
        {"00", true},          // element 0
        {"", true},            // element 0
        {"4000000000", false}, // above INT32_MAX
        {"1x", false},
        {"-1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.Name + "\"");
        const uint64_t members = a->GetMembers().GetSize();
        ASSERT_TRUE(a->SetMember(Env7, Str(c.Name), Value(Str("v")), 0));
        EXPECT_EQ("v", Get(a, 7, c.Name));
        EXPECT_EQ(c.Element ? members : members + 1, a->GetMembers().GetSize());
        EXPECT_EQ(11u, a->GetSize());
    }
    EXPECT_EQ("v", Get(a, 7, "0"));

    // Delete keeps the length; a name with other characters after digits answers false.
    EXPECT_TRUE(a->DeleteMember(Names(7), Str("3")));
    EXPECT_TRUE(a->DeleteMember(Names(7), Str("10")));
    EXPECT_TRUE(a->DeleteMember(Names(7), Str("50")));
    EXPECT_EQ("11", Length(a));
    EXPECT_FALSE(a->DeleteMember(Names(7), Str("1x")));
    EXPECT_TRUE(a->DeleteMember(Names(7), Str("4000000000")));
    ASSERT_NE(nullptr, a->GetElement(10));
    EXPECT_EQ(ValueKind::Undefined, a->GetElement(10)->GetKind());
    Drop(a);
}

TEST_F(ArrayMembers, LengthSetToZeroFallsBackToThePlainLookup)
{
    Object* proto = NewObject();
    ASSERT_TRUE(proto->SetMember(Env7, Str("length"), Value(Str("plain")), 0));
    ArrayObject* a = NewArray();
    a->SetPrototype(Names(7), proto);
    ASSERT_TRUE(a->SetMember(Env7, Str("2"), Int(1), 0));
    ASSERT_TRUE(a->SetMember(Env6, Str("LENGTH"), Int(0), 0));
    EXPECT_TRUE(a->LengthWasSet());
    EXPECT_EQ("plain", Length(a));
    // Setting an element clears the flag: the count answers again.
    ASSERT_TRUE(a->SetMember(Env7, Str("0"), Int(1), 0));
    EXPECT_EQ("1", Length(a));

    // Undefined, Null and Unset give 0; a negative length gives 0; a number is truncated.
    struct Case
    {
        Value Given;
        uint64_t Size;
    };
    const Case cases[] = {{Value(), 0},     {Value::MakeNull(), 0}, {Value::GetUnset(), 0},
                          {Value(-3.0), 0}, {Value(4.9), 4},        {Value(Str("6")), 6}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(a->SetMember(Env7, Str("length"), Int(9), 0));
        ASSERT_TRUE(a->SetMember(Env7, Str("length"), c.Given, 0));
        EXPECT_EQ(c.Size, a->GetSize());
    }
    Drop(a);
    Drop(proto);
}

TEST_F(ArrayMembers, HasMemberAndEnumeration)
{
    ArrayObject* a = NewArray();
    ASSERT_TRUE(a->SetMember(Env7, Str("named"), Int(1), 0));
    ASSERT_TRUE(a->SetMember(Env7, Str("0"), Int(10), 0));
    ASSERT_TRUE(a->SetMember(Env7, Str("1"), Value(), 0));
    ASSERT_TRUE(a->SetMember(Env7, Str("2"), Value::MakeNull(), 0));
    ASSERT_TRUE(a->SetMember(Env7, Str("9"), Int(90), 0));
    const struct
    {
        const char* Name;
        bool Has;
    } cases[] = {{"0", true}, {"1", false},  {"2", false},   {"3", false},
                 {"9", true}, {"10", false}, {"named", true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.Has, a->HasMember(Names(7), Str(c.Name), false)) << c.Name;

    CollectingVisitor all(Env7);
    a->VisitMembers(Names(7), &all, 0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"named", "0", "1", "2", "9"}), all.Names());
    EXPECT_EQ("90", all.All.back().Text);
    EXPECT_EQ(0, all.All.back().Flags);
    Drop(a);
}

TEST_F(ArrayMembers, StorageFollowsTheSizingRule)
{
    ArrayObject* a = NewArray();
    struct Step
    {
        int64_t Size;
        uint64_t Capacity;
    };
    // Growth reserves n + n/4 in fours; a size below half the capacity cuts it to the size.
    const Step steps[] = {{1, 4}, {5, 8}, {100, 128}, {70, 128}, {60, 60}, {0, 0}};
    for (const Step& s : steps)
    {
        ASSERT_TRUE(a->Resize(s.Size));
        EXPECT_EQ(uint64_t(s.Size), a->GetSize());
        EXPECT_EQ(s.Capacity, a->GetCapacity()) << s.Size;
    }
    Drop(a);
}

TEST_F(ArrayMembers, RefusedGrowthLeavesTheArray)
{
    ArrayObject* a = NewArray();
    ASSERT_TRUE(a->SetMember(Env7, Str("3"), Int(1), 0));
    // Beyond 2^27 elements, and a growth the heap refuses.
    EXPECT_FALSE(a->SetMember(Env7, Str("2147483646"), Int(1), 0));
    EXPECT_FALSE(a->SetMember(Env7, Str("134217728"), Int(1), 0));
    EXPECT_FALSE(a->Resize(int64_t(1) << 40));
    // The malloc-backed heap of sanitizer builds does not ask the test allocator.
    if (!MallocHeap)
    {
        Sys.Refuse = [](size_t size, size_t) { return size >= (size_t(1) << 20); };
        EXPECT_FALSE(a->SetMember(Env7, Str("1000000"), Int(1), 0));
        EXPECT_FALSE(a->SetMember(Env7, Str("length"), Int(1000000), 0));
        Sys.Refuse = nullptr;
    }
    EXPECT_EQ(4u, a->GetSize());
    EXPECT_EQ(8u, a->GetCapacity());
    EXPECT_EQ(0u, a->GetMembers().GetSize());
    EXPECT_EQ("1", Get(a, 7, "3"));
    Drop(a);
}

} // namespace
} // namespace LsTest::AS2
