// Array storage operations, join, concat and the nesting limit, the comparisons and the sorts with
// every option, sortOn, and compare functions that change the array while it is sorted.
#include "fx/as2/ArrayObject.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace LsTest::AS2
{
namespace
{

// Exercises the array object's native operations directly: sorting, comparing, joining,
// concatenating and moving storage. Tests build arrays with Make, call Sort or SortOn as a native
// method with the given arguments, and mostly compare the joined text. The fixture's Held list
// owns the arrays until tear-down. Later tests let compare functions alter the array in the middle
// of a sort, or make the heap refuse large blocks, and check that the array keeps its elements.
constexpr uint32_t ErrorId = 0x34000;

// Fixture that owns the arrays it hands out, so tests use plain pointers and do not release them.
class ArraySort : public ScriptFixture
{
protected:
    // A new array of the values (a default Value with Hole set stands for a hole).
    ArrayObject* Make(std::initializer_list<Value> values)
    {
        ArrayObject* a = Env7->CreateArray();
        for (const Value& v : values)
            EXPECT_TRUE(v.GetKind() == ValueKind::Unset ? a->PushBackAbsent() : a->PushBack(v));
        // The list takes over the creation reference. An array must be entered once only, since
        // each entry costs one Release at the end.
        Held.push_back(a);
        return a;
    }
    static Value Hole() { return Value::GetUnset(); }
    std::string Joined(ArrayObject* a)
    {
        StringBuffer buffer;
        a->Join(Env7, &buffer, ",");
        // An empty buffer may give a null pointer, from which a std::string must not be built.
        return buffer.ToCStr() ? buffer.ToCStr() : "";
    }
    // Passes on exactly the arguments given, so Sort(a) is a call with none rather than one with
    // undefined.
    Value Sort(ArrayObject* a, auto... args) { return CallNative(Env7, a, &ArrayObject::Sort, args...); }
    Value SortOn(ArrayObject* a, auto... args) { return CallNative(Env7, a, &ArrayObject::SortOn, args...); }
    // The Value adds a reference of its own and leaves the one in Held as it is.
    Value ArrayValue(ArrayObject* a)
    {
        Value v;
        v.SetObject(a);
        return v;
    }
    void TearDown() override
    {
        // Arrays go before the base tears down the environment they were created in.
        for (ArrayObject* a : Held)
            a->Release();
        ScriptFixture::TearDown();
    }
    std::vector<ArrayObject*> Held;
};

TEST_F(ArraySort, SortsByTheOptionBits)
{
    struct Case
    {
        std::vector<Value> Given;
        int32_t Options;
        const char* Sorted;
    };
    // With option 16, "1e3" reads as 1000 and "+5" as 5, so 20 lands between them. Without options
    // the order is by code point: A is 65, a is 97, b is 98. With option 1, b and B are equal and
    // stay in the order given.
    const Case cases[] = {
        {{Value(3), Value(1), Value(2)}, 0, "1,2,3"},
        {{Value(10), Value(9)}, 0, "10,9"}, // the text 10 sorts before 9
        {{Value(10), Value(9)}, 16, "9,10"},
        {{Value(Str("1e3")), Value(Str("+5")), Value(20)}, 16, "+5,20,1e3"},
        // A letter text against a digit text compares as text.
        {{Value(Str("b")), Value(Str("10")), Value(Str("9"))}, 16, "9,10,b"},
        {{Value(Str("b")), Value(Str("A")), Value(Str("a"))}, 0, "A,a,b"},
        {{Value(Str("b")), Value(Str("B")), Value(Str("a"))}, 1, "a,b,B"},
        {{Value(1), Value(3), Value(2)}, 2, "3,2,1"},
        {{Value(Str("b")), Value(Str("a"))}, 1024, "a,b"},
        // Code points, not bytes' signs: U+00E9 after z.
        {{Value(Str("\xC3\xA9")), Value(Str("z"))}, 0, "z,\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        // Built by hand because Make takes an initializer list and the row holds a vector.
        ArrayObject* a = Env7->CreateArray();
        for (const Value& v : c.Given)
            ASSERT_TRUE(a->PushBack(v));
        Held.push_back(a);
        SCOPED_TRACE(Joined(a) + " options " + std::to_string(c.Options));
        const Value result = Sort(a, c.Options);
        // Sorting in place returns the array itself, checked by pointer.
        EXPECT_EQ(a, result.GetObjectPtr());
        EXPECT_EQ(c.Sorted, Joined(a));
    }
}

// Calls the comparison without a sort, so the sign of each answer can be seen.
TEST_F(ArraySort, NumericComparisonAndNaN)
{
    ElementComparator cmp;
    cmp.pEnv = Env7;
    cmp.Options = SortOption_Numeric;
    const Value nan(std::nan(""));
    const Value one(1);
    const Value text(Str("1e3"));
    const Value plus(Str("+5"));
    // NaN equals any number here, asked from either side.
    EXPECT_EQ(0, ArrayObject::Compare(cmp, &nan, &one));
    EXPECT_EQ(0, ArrayObject::Compare(cmp, &one, &nan));
    // As numbers these are 1000 and 5, so the first is greater. As texts "+5" and "1e3" would be
    // ordered by their first characters.
    EXPECT_EQ(1, ArrayObject::Compare(cmp, &text, &plus));
    // Added to the numeric bit, not replacing it: the same pair now gives the opposite sign.
    cmp.Options |= SortOption_Descending;
    EXPECT_EQ(-1, ArrayObject::Compare(cmp, &text, &plus));
    // Holes read as Undefined.
    cmp.Options = 0;
    const Value u(Str("undefined"));
    // A null pointer stands for a hole and compares by the text "undefined", so it equals a string
    // of that word.
    EXPECT_EQ(0, ArrayObject::Compare(cmp, nullptr, &u));
}

// Covers what Sort returns and leaves behind when it does not simply sort in place, and how it
// treats compare functions.
TEST_F(ArraySort, UniqueReturnCopyAndFailure)
{
    ArrayObject* a = Make({Value(2), Value(1), Value(2)});
    // The two 2s are equal, so the answer is the integer 0 and the array keeps its order.
    Value r = Sort(a, SortOption_Unique);
    EXPECT_EQ(ValueKind::Integer, r.GetKind());
    EXPECT_EQ(0, r.GetInteger());
    EXPECT_EQ("2,1,2", Joined(a));

    ArrayObject* b = Make({Value(3), Value(1), Value(2)});
    r = Sort(b, SortOption_ReturnCopy);
    auto* copy = static_cast<ArrayObject*>(r.GetObjectPtr());
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(b, copy);
    EXPECT_EQ("1,2,3", Joined(copy));
    EXPECT_EQ("3,1,2", Joined(b));
    // Writing into the copy must not show in the original.
    ASSERT_TRUE(copy->SetElement(0, Value(Str("x"))));
    EXPECT_EQ("3,1,2", Joined(b));
    // Both slots hold the value 2, but each array must have its own storage for it.
    EXPECT_NE(copy->GetElement(1), b->GetElement(2));

    // An always -1 comparator runs the scan off the range on 10 elements.
    ArrayObject* c = Make(
        {Value(0), Value(1), Value(2), Value(3), Value(4), Value(5), Value(6), Value(7), Value(8), Value(9)});
    r = Sort(c, Fn([](CallRecord& call) { call.pResult->SetInt(-1); }));
    EXPECT_EQ(c, r.GetObjectPtr());
    // The sort still returns the array and reports the bad compare function once.
    EXPECT_EQ(std::vector<std::string>{"Array.sort - sorting failed, check your sort functor"},
              TheLog->Texts(ErrorId));
    StringBuffer buffer;
    c->Join(Env7, &buffer, "");
    std::string digits = buffer.ToCStr();
    // The order after a failed sort is not fixed, so the digits are sorted first; each must occur
    // exactly once.
    std::sort(digits.begin(), digits.end());
    EXPECT_EQ("0123456789", digits);

    // A compare function sees a and b in order and its answer is negated for descending.
    ArrayObject* d = Make({Value(1), Value(2), Value(3)});
    // The function returns a - b, which alone sorts ascending. For 1 and 3 it gives -2, and
    // negating that puts 3 first.
    Sort(d,
         Fn([&](CallRecord& call)
            { call.pResult->SetNumber(call.Arg(0)->ToNumber(Env7) - call.Arg(1)->ToNumber(Env7)); }),
         SortOption_Descending);
    EXPECT_EQ("3,2,1", Joined(d));
    // The top index is back at 0, so the compare calls left no arguments on the stack.
    EXPECT_EQ(1, Env7->GetStack().GetTopIndex() + 1);

    // A function value that names no function: no compare function and no options either.
    ArrayObject* e = Make({Value(1), Value(3), Value(2)});
    Value unknown;
    unknown.SetFunctionName(Str("NoSuchClass"));
    // Had the descending option been honoured, the result would be 3,2,1.
    EXPECT_EQ(e, Sort(e, unknown, SortOption_Descending).GetObjectPtr());
    EXPECT_EQ("1,2,3", Joined(e));
}

// Sorts 2000 numbers and compares them with std::sort on the same values.
TEST_F(ArraySort, LargerArraysSortByEveryPath)
{
    // Enough for partitions, pending ranges and insertion runs; with duplicates.
    std::vector<int> values;
    // A fixed start makes the sequence the same on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 7;
    ArrayObject* a = Make({});
    for (int i = 0; i < 2000; ++i)
    {
        seed = seed * 1103515245 + 12345;
        // The shift leaves 12 bits, 0 to 4095, and the remainder gives 0 to 499. With 2000
        // elements and at most 500 different values, duplicates are certain.
        values.push_back(int(seed >> 20) % 500);
        ASSERT_TRUE(a->PushBack(Value(values.back())));
    }
    // Without the numeric option 10 would come before 9, and the comparison with std::sort would
    // fail.
    Sort(a, SortOption_Numeric);
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], a->GetElement(i)->GetInteger()) << i;
    EXPECT_TRUE(TheLog->Texts(ErrorId).empty());
}

TEST_F(ArraySort, SortOnFieldsThatElementsLack)
{
    auto record = [&](const char* name, int age)
    {
        Object* o = nullptr;
        Value v = NewObject(&o);
        // A null name leaves the member out altogether instead of storing undefined.
        if (name) o->SetMemberDirect(Env7->GetNameContext(), Str("name"), Value(Str(name)), 0);
        o->SetMemberDirect(Env7->GetNameContext(), Str("age"), Value(age), 0);
        return v;
    };
    // Because the nameless record compares by age alone, the order is circular: a2 before b0 by
    // name, b0 before 1 by age, 1 before a2 by age. The result therefore depends on which pairs
    // are compared. Inserting from the left gives 3, then 1 3, then 1 2 3; finally age 0 passes b3
    // but stops behind a2, giving 1 2 0 3.
    ArrayObject* a = Make({record("b", 3), record(nullptr, 1), record("a", 2), record("b", 0)});
    ArrayObject* names = Make({Value(Str("name")), Value(Str("age"))});
    // One option number serves both fields. The names are not numeric, so they still compare as
    // texts.
    const Value r = SortOn(a, ArrayValue(names), SortOption_Numeric);
    EXPECT_EQ(a, r.GetObjectPtr());
    std::string ages;
    for (uint64_t i = 0; i < a->GetSize(); ++i)
    {
        Value age;
        a->GetElement(i)->ToMemberInterface(Env7)->GetMemberDirect(Env7->GetNameContext(), Str("age"), &age);
        ages += age.ToString(Env7).ToCStr();
    }
    // The nameless one never decides by name: it is ordered by age against every other.
    EXPECT_EQ("1203", ages);
    EXPECT_TRUE(TheLog->Texts(ErrorId).empty());
    // Options per field from an Array: unique and return-copy do not apply.
    ArrayObject* options = Make({Value(0), Value(SortOption_Unique | SortOption_Descending)});
    EXPECT_EQ(a, SortOn(a, ArrayValue(names), ArrayValue(options)).GetObjectPtr());
    // With no field names there is nothing to sort by, and the answer is undefined.
    EXPECT_EQ(ValueKind::Undefined, SortOn(a).GetKind());
}

TEST_F(ArraySort, SortOnReadsFieldsAsScriptsDo)
{
    // Members an object answers itself (a Point's length) and members of the prototype chain.
    auto point = [&](double x, double y)
    {
        // y goes first so that x is on top, where the first constructor argument belongs.
        Env7->Push(Value(y));
        Env7->Push(Value(x));
        Object* made = Env7->CreateObjectByName(Globals->GetGlobalObject(), Str("Point"), 2, -1);
        Env7->Drop(2);
        Value v;
        v.SetObject(made);
        // The Value keeps the object alive once the creation reference is released; creation may
        // have given null.
        if (made) made->Release();
        return v;
    };
    // The lengths are 50, 5 and 10. Compared as texts, 10 would come before 5, so the numeric
    // option decides the order.
    ArrayObject* points = Make({point(30, 40), point(3, 4), point(6, 8)});
    SortOn(points, Value(Str("length")), SortOption_Numeric);
    EXPECT_EQ("(x=3, y=4),(x=6, y=8),(x=30, y=40)", Joined(points));

    auto inheriting = [&](int rank)
    {
        Object* base = nullptr;
        const Value proto = NewObject(&base);
        base->SetMemberDirect(Env7->GetNameContext(), Str("rank"), Value(rank), 0);
        Object* o = nullptr;
        const Value v = NewObject(&o);
        // The prototype must be held by the object from here on, because the local Value for it
        // ends with the lambda.
        o->SetPrototype(Env7->GetNameContext(), base);
        // An own member that tells the records apart afterwards, since rank lives on the prototype
        // only.
        o->SetMemberDirect(Env7->GetNameContext(), Str("id"), Value(rank * 10), 0);
        return v;
    };
    ArrayObject* records = Make({inheriting(2), inheriting(3), inheriting(1)});
    // Ranks 2, 3, 1 in descending order are 3, 2, 1, which the ids show as 30, 20, 10.
    SortOn(records, Value(Str("rank")), SortOption_Numeric | SortOption_Descending);
    std::string ids;
    for (uint64_t i = 0; i < records->GetSize(); ++i)
    {
        Value id;
        records->GetElement(i)->ToMemberInterface(Env7)->GetMemberDirect(Env7->GetNameContext(), Str("id"),
                                                                         &id);
        ids += id.ToString(Env7).ToCStr() + std::string(" ");
    }
    EXPECT_EQ("30 20 10 ", ids);
}

TEST_F(ArraySort, TextNestingConcatAndStorage)
{
    // A self-containing array: the text stops at the limit with one message.
    ArrayObject* self = Make({Value(1)});
    ASSERT_TRUE(self->PushBack(ArrayValue(self)));
    const std::string text = self->GetOwnText(Env7);
    EXPECT_EQ(std::vector<std::string>{"256 levels of recursion is reached\n"}, TheLog->Texts(ErrorId));
    // Each level writes its 1 and one comma before its nested text, so 254 commas mean 254 levels
    // wrote something before the innermost gave an empty text.
    EXPECT_EQ(254, std::count(text.begin(), text.end(), ','));
    ASSERT_TRUE(self->Resize(1)); // breaks the cycle

    // Numbers join as their texts read.
    std::string expected;
    ArrayObject* numbers = Make({});
    for (const Value& v : {Value(0.1), Value(-0.0), Value(1e21), Value(std::nan("")), Value(-INFINITY),
                           Value(-5), Value(123456789012345.0), Value(2147483647)})
    {
        // The expected text comes from each value's own conversion, so the test demands that join
        // agrees with it, whatever the exact digits are.
        expected += (expected.empty() ? "" : ",") + std::string(v.ToString(Env7).ToCStr());
        ASSERT_TRUE(numbers->PushBack(v));
    }
    EXPECT_EQ(expected, Joined(numbers));

    // Holes survive concat; a non-array appends as one element.
    ArrayObject* holes = Make({Value(1), Hole(), Value(3)});
    ArrayObject* r = Make({});
    ASSERT_TRUE(r->Concat(Env7, ArrayValue(holes)));
    ASSERT_TRUE(r->Concat(Env7, Value(Str("x"))));
    // Appending an array to itself must use the length it had at the start: four elements become
    // eight, and the hole at 1 appears again at 1 + 4 = 5.
    ASSERT_TRUE(r->Concat(Env7, ArrayValue(r)));
    EXPECT_EQ("1,undefined,3,x,1,undefined,3,x", Joined(r));
    EXPECT_EQ(nullptr, r->GetElement(1));
    EXPECT_EQ(nullptr, r->GetElement(5));

    // Inserts two holes at index 1, next to the one already there, which makes three in a row.
    ASSERT_TRUE(r->InsertAbsent(1, 2));
    EXPECT_EQ("1,undefined,undefined,undefined,3,x,1,undefined,3,x", Joined(r));
    // Removes those three holes starting at index 1; RemoveFirst then takes the leading 1.
    r->RemoveElements(1, 3);
    r->RemoveFirst();
    EXPECT_EQ("3,x,1,undefined,3,x", Joined(r));
    ArrayObject* copy = Make({Value(9)});
    // Replaces the contents, so the 9 is gone and not followed by the copied elements.
    ASSERT_TRUE(copy->CopyElementsFrom(r));
    EXPECT_EQ(Joined(r), Joined(copy));
    // Equal values, separate storage.
    EXPECT_NE(r->GetElement(0), copy->GetElement(0));
    EXPECT_EQ(nullptr, copy->GetElement(3));
    // A negative size counts as 0 and releases the storage too.
    ASSERT_TRUE(r->Resize(-5));
    EXPECT_EQ(0u, r->GetSize());
    EXPECT_EQ(0u, r->GetCapacity());
}

// Compare functions that change the array (or the working copy they get as this) leave the array
// holding the values the sort began with, sorted.
TEST_F(ArraySort, CompareFunctionsThatChangeTheArray)
{
    // Change gets the array being sorted and the compare function's this, which is the working
    // copy, so a row can disturb either one.
    struct Case
    {
        const char* Name;
        std::function<void(ArrayObject* array, MemberInterface* self)> Change;
    };
    const Case cases[] = {
        {"splice", [](ArrayObject* a, MemberInterface*) { a->RemoveElements(0, a->GetSize() / 2); }},
        {"push 1000",
         [](ArrayObject* a, MemberInterface*)
         {
             // Enough growth to force the array's storage to be reallocated while the sort is
             // running.
             for (int i = 0; i < 1000; ++i)
                 (void)a->PushBack(Value(-i));
         }},
        {"empty", [](ArrayObject* a, MemberInterface*) { (void)a->Resize(0); }},
        {"overwrite", [](ArrayObject* a, MemberInterface*) { (void)a->SetElement(0, Value(-7)); }},
        {"empty the copy",
         [](ArrayObject*, MemberInterface* self) { (void)static_cast<ArrayObject*>(self)->Resize(0); }},
        {"insert and shift",
         [](ArrayObject* a, MemberInterface*)
         {
             (void)a->InsertAbsent(0, 3);
             a->RemoveFirst();
         }},
    };
    for (const Case& c : cases)
    {
        // The forty values are all different, so the unique option sorts normally instead of
        // returning 0.
        for (int32_t options : {0, int32_t(SortOption_ReturnCopy), int32_t(SortOption_Unique)})
        {
            SCOPED_TRACE(std::string(c.Name) + " options " + std::to_string(options));
            ArrayObject* a = Make({});
            // 17 and 40 share no factor, so i * 17 % 40 meets each of 0 to 39 once: 0, 17, 34, 11
            // and so on.
            for (int i = 0; i < 40; ++i)
                ASSERT_TRUE(a->PushBack(Value((i * 17) % 40)));
            int calls = 0;
            const Value r = Sort(a,
                                 Fn(
                                     [&](CallRecord& call)
                                     {
                                         // Changes the array on the first comparison and on each
                                         // seventh after it. The arguments are read only after the
                                         // change, so they must outlive it.
                                         if (calls++ % 7 == 0) c.Change(a, call.pThis);
                                         call.pResult->SetNumber(call.Arg(0)->ToNumber(Env7) -
                                                                 call.Arg(1)->ToNumber(Env7));
                                     }),
                                 options);
            // Whatever the function pushed or removed, the array must end with its forty starting
            // elements.
            ASSERT_EQ(40u, a->GetSize());
            for (int i = 0; i < 40; ++i)
            {
                ASSERT_NE(nullptr, a->GetElement(i));
                // With the copy option the array keeps its starting order, so index 1 holds 17;
                // otherwise it is sorted and holds 1.
                const int expected = options == SortOption_ReturnCopy ? (i * 17) % 40 : i;
                EXPECT_EQ(expected, a->GetElement(i)->GetInteger());
            }
            if (options == SortOption_ReturnCopy)
            {
                auto* copy = static_cast<ArrayObject*>(r.GetObjectPtr());
                ASSERT_EQ(40u, copy->GetSize());
                EXPECT_EQ(0, copy->GetElement(0)->GetInteger());
                // Both slots hold 0, yet the copy must not share the array's storage.
                EXPECT_NE(copy->GetElement(0), a->GetElement(0));
            }
        }
    }
}

TEST_F(ArraySort, ARefusingHeapLeavesArraysUnchanged)
{
    // The malloc-backed heap of sanitizer builds does not ask the test allocator.
    if (MallocHeap) return;
    ArrayObject* a = Make({});
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(a->PushBack(Value(5000 - i)));
    ArrayObject* b = Make({Value(1)});
    // Set only after both arrays are built, since it refuses blocks of 16384 bytes or more. Even
    // at four bytes an element, 5000 elements need 20000.
    Sys.Refuse = [](size_t size, size_t) { return size >= (size_t(1) << 14); };
    const Value r = Sort(a, SortOption_Numeric);
    EXPECT_FALSE(b->Concat(Env7, ArrayValue(a)));
    EXPECT_FALSE(b->InsertAbsent(0, 100000));
    EXPECT_FALSE(b->CopyElementsFrom(a));
    // Lifted before the checks, which may allocate themselves.
    Sys.Refuse = nullptr;
    // A sort that cannot get its memory answers undefined instead of the array, and the first
    // element is still 5000.
    EXPECT_EQ(ValueKind::Undefined, r.GetKind());
    EXPECT_EQ(5000, a->GetElement(0)->GetInteger());
    EXPECT_EQ("1", Joined(b));
}

} // namespace
} // namespace LsTest::AS2
