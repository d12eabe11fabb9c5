// The tracer's type table: interning, merges at joins, widening of loop counters and constant folding
// as the interpreter computes it.
#include "fx/as3/vm/TracerTypes.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace Lodestone;
using Lodestone::Fx::ASString;
using Lodestone::Fx::ASStringNode;
using namespace Lodestone::Fx::AS3;

namespace
{

// Gives each test a fresh type table on top of the machine fixture. Interned types are compared by
// address throughout, so a test passes only when the table hands back the very same entry for an
// equal type.
class TracerTypes : public LsTest::MachineFixture
{
protected:
    // The order follows the dependencies: the arena draws on the machine's heap, and the table is
    // built over both the machine and the arena. The ASSERT stops the test body from running on a
    // table that failed to set itself up.
    void SetUp() override
    {
        MachineFixture::SetUp();
        Arena = std::make_unique<TracerArena>(Vm().GetHeap());
        Types = std::make_unique<TracerTypeTable>(Vm(), *Arena);
        ASSERT_TRUE(Types->Ok());
    }
    // Runs the setup backwards. The table goes before the arena it was built on, and both go
    // before the machine whose heap the arena was given.
    void TearDown() override
    {
        Types.reset();
        Arena.reset();
        MachineFixture::TearDown();
    }
    const Traits* InstanceOf(ClassTraits* ct) { return &ct->GetInstanceTraits(); }
    // The string made here is a temporary and dies at the end of the statement, so the returned
    // type is usable only because the table holds a reference of its own to the node.
    const TracerType* Str(const char* text) { return Types->GetConstStringType(M->Str(text).GetNode()); }

    std::unique_ptr<TracerArena> Arena;
    std::unique_ptr<TracerTypeTable> Types;
};

TEST_F(TracerTypes, EntriesAreInterned)
{
    EXPECT_EQ(Types->GetConstIntType(5), Types->GetConstIntType(5));
    // The value 5 alone does not identify an entry; int 5 and uint 5 must stay apart because they
    // carry different classes.
    EXPECT_NE(Types->GetConstIntType(5), Types->GetConstUIntType(5));
    EXPECT_EQ(Str("a"), Str("a"));
    // 0 and -0 are two constants; NaN equals nothing, not even itself.
    EXPECT_NE(Types->GetConstNumberType(0.0), Types->GetConstNumberType(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(Types->GetConstNumberType(nan), Types->GetConstNumberType(nan));
    EXPECT_EQ(Types->GetInstanceType(Types->Int()->pTraits), Types->Int());
    // Setting the with mark and clearing it again must lead back to the original entry, not to a
    // second copy that looks the same but has another address.
    EXPECT_EQ(Types->GetWithVariant(Types->GetWithVariant(Types->Any(), true), false), Types->Any());
    // A null string node is the null value of String, not a constant string.
    const TracerType* nullString = Types->GetConstStringType(nullptr);
    EXPECT_TRUE(IsNullType(nullString));
    EXPECT_EQ(nullString->pTraits, Types->String()->pTraits);
    // Past many doublings of the table every entry is found again and made only once.
    const uint64_t before = Types->GetEntryCount();
    std::vector<const TracerType*> made;
    // The values run from 11 to 4999 * 7919 + 11 = 39587092, so they are distinct and inside the
    // int range. None equals the 5 used earlier, which is why the count below can be expected to
    // rise by exactly 5000.
    for (int32_t i = 0; i < 5000; ++i)
        made.push_back(Types->GetConstIntType(i * 7919 + 11));
    for (int32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(Types->GetConstIntType(i * 7919 + 11), made[size_t(i)]) << i;
    EXPECT_EQ(Types->GetEntryCount(), before + 5000);
}

TEST_F(TracerTypes, MergesAtJoins)
{
    ClassTraits* dynamicThing = M->Make(LsTest::Stub::DynamicThing);
    ClassTraits* sealedThing = M->Make(LsTest::Stub::SealedThing);
    ClassTraits* shape = M->Make(LsTest::Stub::IShape);
    ClassTraits* square = M->Make(LsTest::Stub::Square);
    ASSERT_TRUE(dynamicThing && sealedThing && square && shape);
    const TracerType* a = Types->GetType(InstanceOf(dynamicThing), TracerType_NotNull);
    const TracerType* b = Types->GetType(InstanceOf(sealedThing), TracerType_NotNull);
    // Flags of 0 leave out TracerType_NotNull, so this is the nullable Object. It is the expected
    // result for two unrelated classes even though both sides are never null.
    const TracerType* object = Types->GetType(InstanceOf(Vm().GetClassTraits(VM::Core_Object)), 0);
    // Both sides never null: so is the any type they merge to.
    const TracerType* anyNotNull = Types->GetType(Types->Any()->pTraits, TracerType_NotNull);
    const TracerType* anyString = Types->GetType(Types->String()->pTraits, TracerType_NotNull);

    struct Case
    {
        const char* Name;
        const TracerType* Current;
        const TracerType* Incoming;
        // With this set, int and Number are not folded into Number; they meet only at the any
        // type.
        bool KeepNumeric;
        const TracerType* Expected;
    };
    const Case cases[] = {
        {"int and Number", Types->Int(), Types->Number(), false, Types->Number()},
        {"int and Number, kept apart", Types->Int(), Types->Number(), true, anyNotNull},
        {"int and String", Types->Int(), anyString, false, anyNotNull},
        {"two classes: their base, nullable", a, b, false, object},
        {"a class and its interface", Types->GetType(InstanceOf(shape), 0),
         Types->GetType(InstanceOf(square), TracerType_NotNull), false, Types->GetType(InstanceOf(shape), 0)},
        {"unassigned yields", Types->Unassigned(), Types->Int(), false, Types->Int()},
        {"no information yields", Types->Int(), Types->NoInfo(), false, Types->Int()},
        {"two int constants", Types->GetConstIntType(0), Types->GetConstIntType(1), false, Types->Int()},
    };
    for (const Case& c : cases)
    {
        // MergeTypes reads its first argument and writes the result back into it, so the merge
        // works on a copy of the pointer and leaves the case table as it was.
        const TracerType* merged = c.Current;
        ASSERT_TRUE(Types->MergeTypes(merged, c.Incoming, c.KeepNumeric)) << c.Name;
        EXPECT_EQ(merged, c.Expected) << c.Name;
    }
}

TEST_F(TracerTypes, WithScopeAgainstPlainScopeIsRefused)
{
    // The same class on both sides, differing only in the with mark. The merge has to fail here
    // instead of choosing one side, and the failure shows both as a false result and as a pending
    // error in the machine.
    const TracerType* current = Types->GetWithVariant(Types->Object(), true);
    EXPECT_FALSE(Types->MergeTypes(current, Types->Object(), false));
    const LsTest::PendingError error = LsTest::TakePendingError(Vm());
    EXPECT_EQ(error.ClassName, "VerifyError");
    EXPECT_EQ(error.Id, 1068);
}

TEST_F(TracerTypes, LoopCounterIsWidenedToItsClass)
{
    // A loop header met before its back edge: the constant 0 of the counter becomes int, and the
    // incremented value merged from the back edge keeps it int.
    const TracerType* counter = Types->Widen(Types->GetConstIntType(0));
    EXPECT_EQ(counter, Types->Int());
    const TracerType* incremented = nullptr;
    // The choice of increment_i matters. Plain increment of an int is inferred as Number, and int
    // merged with Number gives Number, so the counter would not stay int with that instruction.
    ASSERT_TRUE(Types->InferUnaryType(Unary_increment_i, counter, incremented));
    ASSERT_TRUE(Types->MergeTypes(counter, incremented, false));
    EXPECT_EQ(counter, Types->Int());
    // Widening drops the constant's text and gives the shared String entry.
    EXPECT_EQ(Types->Widen(Str("s")), Types->String());
}

TEST_F(TracerTypes, FoldsAsTheInterpreterComputes)
{
    const TracerType* i = Types->Int();
    const TracerType* n = Types->Number();
    const TracerType* s = Types->String();
    struct Case
    {
        const char* Name;
        TracerBinaryOp Op;
        const TracerType* Left;
        const TracerType* Right;
        const TracerType* Expected;
    };
    // Shift counts use their low five bits: 33 & 31 is 1, so 1 << 33 gives 2. The unsigned shift
    // reads -1 as 4294967295, which only a uint constant can hold. The remainder takes the sign of
    // the left side, so -5 % 3 is -2. The _i forms wrap at 32 bits: INT32_MIN * -1 is 2147483648,
    // which wraps back to INT32_MIN.
    const Case cases[] = {
        {"1 + \"2\"", Binary_add, Types->GetConstIntType(1), Str("2"), Str("12")},
        {"int + int", Binary_add, i, i, n},
        {"int + String", Binary_add, i, s, Types->GetType(s->pTraits, TracerType_NotNull)},
        {"int - int", Binary_subtract, i, i, i},
        {"int * int", Binary_multiply, i, i, n},
        {"1 << 33", Binary_lshift, Types->GetConstIntType(1), Types->GetConstIntType(33),
         Types->GetConstIntType(2)},
        {"-8 >> 1", Binary_rshift, Types->GetConstIntType(-8), Types->GetConstIntType(1),
         Types->GetConstIntType(-4)},
        {"-1 >>> 0", Binary_urshift, Types->GetConstIntType(-1), Types->GetConstIntType(0),
         Types->GetConstUIntType(0xFFFFFFFFu)},
        {"int >>> int", Binary_urshift, i, i, Types->UInt()},
        {"-5 % 3", Binary_modulo, Types->GetConstIntType(-5), Types->GetConstIntType(3),
         Types->GetConstNumberType(-2)},
        {"max + 1 wraps", Binary_add_i, Types->GetConstIntType(INT32_MAX), Types->GetConstIntType(1),
         Types->GetConstIntType(INT32_MIN)},
        {"min * -1 wraps", Binary_multiply_i, Types->GetConstIntType(INT32_MIN), Types->GetConstIntType(-1),
         Types->GetConstIntType(INT32_MIN)},
        {"\"1\" == 1", Binary_equals, Str("1"), Types->GetConstIntType(1), Types->True()},
        {"\"1\" === 1", Binary_strictequals, Str("1"), Types->GetConstIntType(1), Types->False()},
        {"2 < NaN", Binary_lessthan, Types->GetConstIntType(2),
         Types->GetConstNumberType(std::numeric_limits<double>::quiet_NaN()), Types->False()},
    };
    for (const Case& c : cases)
    {
        // Starts as null so that a call which reports success without writing a type fails the
        // comparison.
        const TracerType* result = nullptr;
        ASSERT_TRUE(Types->InferBinaryType(c.Op, c.Left, c.Right, result)) << c.Name;
        EXPECT_EQ(result, c.Expected) << c.Name;
    }

    struct UnaryCase
    {
        const char* Name;
        TracerUnaryOp Op;
        const TracerType* Operand;
        const TracerType* Expected;
    };
    // A folded constant keeps the narrowest form that holds it: 4 + 1 stays an int constant, while
    // INT32_MAX + 1 becomes a Number. Without a constant the result has to cover both, so
    // increment of a plain int is Number. The _i forms wrap instead, and negating INT32_MIN gives
    // INT32_MIN again.
    const UnaryCase unary[] = {
        {"not 0", Unary_not, Types->GetConstIntType(0), Types->True()},
        {"not \"a\"", Unary_not, Str("a"), Types->False()},
        // The plain steps compute in Number: past the int range the constant is a Number.
        {"increment of max int leaves int", Unary_increment, Types->GetConstIntType(INT32_MAX),
         Types->GetConstNumberType(2147483648.0)},
        {"decrement of min int leaves int", Unary_decrement, Types->GetConstIntType(INT32_MIN),
         Types->GetConstNumberType(-2147483649.0)},
        {"increment of 4", Unary_increment, Types->GetConstIntType(4), Types->GetConstIntType(5)},
        {"increment of 1.5", Unary_increment, Types->GetConstNumberType(1.5), Types->GetConstNumberType(2.5)},
        {"decrement_i of min wraps", Unary_decrement_i, Types->GetConstIntType(INT32_MIN),
         Types->GetConstIntType(INT32_MAX)},
        {"negate_i of min", Unary_negate_i, Types->GetConstIntType(INT32_MIN),
         Types->GetConstIntType(INT32_MIN)},
        {"typeof 1", Unary_typeof, Types->GetConstIntType(1), Str("number")},
        {"convert_s of 12", Unary_convert_s, Types->GetConstIntType(12), Str("12")},
        {"increment of int", Unary_increment, i, n},
        {"increment of String", Unary_increment, s, n},
        {"dup keeps a constant", Unary_dup, Types->GetConstIntType(7), Types->GetConstIntType(7)},
        {"pushwith marks", Unary_pushwith, Types->Object(), Types->GetWithVariant(Types->Object(), true)},
    };
    for (const UnaryCase& c : unary)
    {
        const TracerType* result = nullptr;
        ASSERT_TRUE(Types->InferUnaryType(c.Op, c.Operand, result)) << c.Name;
        EXPECT_EQ(result, c.Expected) << c.Name;
    }
}

TEST_F(TracerTypes, ConstantStringsStayAliveWithTheTable)
{
    ASStringNode* node = nullptr;
    {
        // The string lives only inside this block. After the closing brace the raw node pointer is
        // valid solely through the reference the table took.
        ASString s = M->Str("kept while tracing");
        node = s.GetNode();
        ASSERT_TRUE(Types->GetConstStringType(node));
    }
    // The table's reference keeps the node: reading it is sound.
    Value v;
    Types->MaterializeConstant(Types->GetConstStringType(node), v);
    ASSERT_TRUE(v.IsString());
    EXPECT_EQ(v.GetStringNode(), node);
}

TEST_F(TracerTypes, GenerationCounterWraps)
{
    // Starting one below the limit reaches both sides of the wrap in two calls: the first returns
    // the limit itself, the second starts over at 1, so 0 is not handed out after a wrap.
    SetTracerGeneration(TracerGenerationLimit - 1);
    // Starts as true so that the first call has to write false; a call that left the flag alone
    // would fail the check.
    bool wrapped = true;
    EXPECT_EQ(NextTracerGeneration(&wrapped), TracerGenerationLimit);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(NextTracerGeneration(&wrapped), 1u);
    EXPECT_TRUE(wrapped);
}

} // namespace
