// Array and Math natives where a script cannot reach or see the fault: the text limit and the work of
// the string forms, element references of holes, the element kinds a numeric sort leaves, and
// random's upper end.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Error.h"
#include "fx/as3/classes/Math.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/SparseArray.h"

#include "ClassesFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Number;
using LsTest::UInt;

namespace
{

class ArrayClassTest : public LsTest::ClassesFixture
{
protected:
    Value MakeArray(std::initializer_list<Value> items)
    {
        Value array;
        EXPECT_TRUE(Vm().MakeArray(array));
        for (const Value& v : items)
            EXPECT_TRUE(Vm().PushToArray(*static_cast<Object*>(array.GetObject()), v));
        return array;
    }
    SparseArray& Storage(const Value& array) { return Classes::AsArray(array)->GetStorage(); }
    // The id of the pending error (its class checked by name), then cleared.
    int32_t TakeError(const char* className)
    {
        EXPECT_TRUE(Vm().IsException());
        if (!Vm().IsException()) return 0;
        auto* error = static_cast<instance::Error*>(Vm().GetExceptionValue().GetObject());
        EXPECT_STREQ(error->GetTraits().GetName().ToCStr(), className);
        const int32_t id = error->ErrorID;
        Vm().ClearException();
        return id;
    }
};

TEST_F(ArrayClassTest, JoinPastTheTextLimitFailsAtOnce)
{
    Value array = MakeArray({});
    ASSERT_TRUE(Storage(array).Resize(4294967295u));
    const Value joined = Call(array, "join", {});
    EXPECT_EQ(TakeError("MemoryError"), 1000);
    EXPECT_TRUE(joined.IsUndefined());
    EXPECT_EQ(Storage(array).GetLength(), 4294967295u);
}

// The largest length: toLocaleString is refused before any work; an empty separator walks the runs
// of holes one step each.
TEST_F(ArrayClassTest, StringFormsStepOverRunsOfHoles)
{
    Value array = MakeArray({});
    ASSERT_TRUE(Storage(array).Resize(4294967295u));
    const uint64_t before = instance::Array::GetJoinStepCount();
    EXPECT_TRUE(Call(array, "toLocaleString", {}).IsUndefined());
    EXPECT_EQ(TakeError("MemoryError"), 1000);
    EXPECT_EQ(instance::Array::GetJoinStepCount(), before);

    ASSERT_TRUE(Storage(array).Set(0, Str("a")));
    ASSERT_TRUE(Storage(array).Set(1000, Str("c")));
    ASSERT_TRUE(Storage(array).Set(4294967294u, Str("b")));
    const Value joined = Call(array, "join", {Str("")});
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Text(joined), "acb");
    EXPECT_LE(instance::Array::GetJoinStepCount() - before, 5u);

    const struct
    {
        const char* Member;
        const char* Separator;
        const char* Text;
    } cases[] = {{"join", "-", "1-----2--"}, {"toLocaleString", nullptr, "1,,,,,2,,"}, {"join", "", "12"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Member);
        Value small = MakeArray({Int(1)});
        ASSERT_TRUE(Storage(small).Set(5, Int(2)));
        ASSERT_TRUE(Storage(small).Resize(8));
        const Value text =
            c.Separator ? Call(small, c.Member, {Str(c.Separator)}) : Call(small, c.Member, {});
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Text(text), c.Text);
    }
}

TEST_F(ArrayClassTest, WritesThroughAHoleReferenceReachOnlyThatIndex)
{
    Value array = MakeArray({Int(1)});
    ASSERT_TRUE(Storage(array).Set(5, Int(6)));
    auto* object = static_cast<Object*>(array.GetObject());
    PropRef ref;
    object->FindProperty(ref, Multiname(&Vm().GetPublicNamespace(), UInt(2)), FindGet);
    ASSERT_TRUE(ref.IsFound());
    Value read;
    ASSERT_TRUE(ref.GetSlotValue(read, Vm()));
    EXPECT_TRUE(read.IsUndefined());
    // A reference taken before the store grows stays valid after it.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(Storage(array).Set(uint64_t(6 + i), Int(i)));
    ASSERT_TRUE(ref.SetSlotValue(Vm(), Int(3)));
    EXPECT_EQ(Storage(array).At(2).AsInt(), 3);
    EXPECT_TRUE(Storage(array).At(3).IsUndefined());
    EXPECT_TRUE(Storage(array).At(4).IsUndefined());
    EXPECT_EQ(&Storage(array).At(3), &Value::GetUndefined());
}

// Indices never set or deleted are not properties: in, hasOwnProperty, propertyIsEnumerable and
// enumeration pass them over and delete answers true; reads give undefined and the length stays.
TEST_F(ArrayClassTest, HolesAreNoProperties)
{
    Value array = MakeArray({Str("a"), Str("b"), Str("c")});
    ASSERT_TRUE(Storage(array).Resize(5));
    auto* object = static_cast<Object*>(array.GetObject());
    const auto name = [&](const Value& n) { return Multiname(&Vm().GetPublicNamespace(), n); };
    EXPECT_TRUE(object->DeleteProperty(name(Int(1))));
    const struct
    {
        Value Name;
        bool Present;
    } cases[] = {{Int(0), true},   {Int(1), false},   {UInt(2), true},   {Int(3), false},  {Str("4"), false},
                 {Str("2"), true}, {Str("1"), false}, {Number(2), true}, {Int(-1), false}, {Int(9), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Vm().ValueToString(c.Name).ToCStr());
        EXPECT_EQ(object->HasProperty(name(c.Name), true), c.Present);
        EXPECT_EQ(Call(array, "hasOwnProperty", {c.Name}).AsBool(), c.Present);
        EXPECT_EQ(Call(array, "propertyIsEnumerable", {c.Name}).AsBool(), c.Present);
    }
    Value read;
    ASSERT_TRUE(object->GetProperty(name(Int(1)), read));
    EXPECT_TRUE(read.IsUndefined());
    // Deleting what is not there succeeds and changes nothing.
    for (const Value& gone : {Int(1), Int(3), Int(7)})
        EXPECT_TRUE(object->DeleteProperty(name(gone)));
    EXPECT_EQ(Storage(array).GetLength(), 5u);
    std::vector<uint64_t> positions;
    for (uint64_t p = object->GetNextDynPropIndex(0); p; p = object->GetNextDynPropIndex(p))
        positions.push_back(p);
    EXPECT_EQ(positions, (std::vector<uint64_t>{1, 3}));
    // The run before the first hole stays in the dense part.
    EXPECT_EQ(Storage(array).GetDenseSize(), 1u);
}

TEST_F(ArrayClassTest, ConstructorRefusesLengthsPastTheUInt32Range)
{
    Class* arrayClass = Vm().GetClassTraits(VM::Core_Array)->GetClass();
    for (const double n : {4294967296.0, 1e300, std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(n);
        (void)Convert(arrayClass, {LsTest::Number(n)}, true);
        EXPECT_EQ(TakeError("RangeError"), 1005);
    }
    const Value largest = Convert(arrayClass, {LsTest::Number(4294967295.0)}, true);
    EXPECT_EQ(Storage(largest).GetLength(), 4294967295u);
}

// A numeric sort of numbers writes the elements from their keys: each must come back with its kind
// and bits (-0, NaN, int against Number of one value), in the order of the indexed sort, which
// goes by the elements' slots. Descending runs both ways too.
TEST_F(ArrayClassTest, NumericSortOfNumbersKeepsEachElementsKindInTheIndexedOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t options : {16, 16 | 2})
    {
        SCOPED_TRACE(options);
        const std::initializer_list<Value> items = {Number(2.5), Int(1),  UInt(3000000000u), Number(-0.0),
                                                    Number(nan), Int(-4), Number(1.0),       Int(0),
                                                    UInt(1),     Int(1),  Number(-1e300),    Number(0.0)};
        const Value original = MakeArray(items);
        const Value indices = Call(MakeArray(items), "sort", {Int(options | 8)});
        ASSERT_FALSE(Vm().IsException());
        const Value sorted = MakeArray(items);
        const Value returned = Call(sorted, "sort", {Int(options)});
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(returned.GetObject(), sorted.GetObject());
        ASSERT_EQ(Storage(sorted).GetLength(), items.size());
        for (uint32_t i = 0; i < items.size(); ++i)
        {
            SCOPED_TRACE(i);
            const Value& index = Storage(indices).At(i);
            ASSERT_EQ(index.GetKind(), Value::kUInt);
            const Value& expected = Storage(original).At(index.AsUInt());
            const Value& got = Storage(sorted).At(i);
            ASSERT_EQ(got.GetKind(), expected.GetKind());
            if (got.GetKind() == Value::kNumber)
            {
                const double a = got.AsNumber(), b = expected.AsNumber();
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
            }
            else if (got.GetKind() == Value::kInt)
                EXPECT_EQ(got.AsInt(), expected.AsInt());
            else
                EXPECT_EQ(got.AsUInt(), expected.AsUInt());
        }
    }
}

uint32_t LargestDraw()
{
    return 4294967295u;
}

TEST_F(ArrayClassTest, RandomReachesOneOnTheLargestDraw)
{
    uint32_t (*saved)() = Classes::MathRandomSource;
    Classes::MathRandomSource = LargestDraw;
    ClassTraits* math = Vm().GetClassTraitsByInfo(Classes::MathType);
    ASSERT_TRUE(math);
    const Value random = Call(Value::ConstructObject(math->GetClass()), "random", {}, false);
    Classes::MathRandomSource = saved;
    ASSERT_EQ(random.GetKind(), Value::kNumber);
    EXPECT_EQ(random.AsNumber(), 1.0);
}

} // namespace
