/*
 * Runs arithmetic, bitwise, comparison and branch instructions on chosen operands and compares the
 * outcome with a C++ calculation, a listed value or another form of the same instruction. Binary
 * and Branches wrap an instruction in a small body that pushes registers 1 and 2, and remember the
 * text of each body so that a loop over operands does not assemble it again. Native thunks write
 * to Calls and SeenStrings, which is how a test learns in what order operands were converted and
 * which node held a string. Those lists outlive a single test, so a test that reads them clears
 * them first.
 */
#include "InterpFixture.h"

#include "fx/as3/vm/Conversions.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

using LsTest::Bool;
using LsTest::Int;
using LsTest::Number;
using LsTest::UInt;

std::vector<std::string> Calls;

// Returns an int besides logging, so the instruction gets a usable operand and goes on to convert
// the other one.
void LogLeft(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("left");
    result.SetInt(12);
}
void LogRight(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("right");
    result.SetInt(5);
}
// Logs before raising, so a test can tell that this operand was asked and the other one was not.
void Raise(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    Calls.push_back("raise");
    vm.ThrowError(FormatErrorText(77, vm));
}
// What a string argument was when the probe saw it: its node (no reference kept) and its text.
struct Seen
{
    const void* Node;
    std::string Text;
};
std::vector<Seen> SeenStrings;
// Takes no reference to the node: a second holder would itself force the copy that the append test
// looks for. An argument that is not a string is not recorded and shows up there as a missing
// entry.
void SeeString(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* args)
{
    if (argc == 1 && args[0].GetKind() == Value::kString)
        SeenStrings.push_back({args[0].GetStringNode(), args[0].GetStringNode()->pText});
}
const ThunkInfo SeeThunk = {&SeeString, nullptr, "see", nullptr, 0, 0};
const ThunkInfo LeftThunk = {&LogLeft, nullptr, "valueOf", nullptr, 0, 0};
const ThunkInfo RightThunk = {&LogRight, nullptr, "valueOf", nullptr, 0, 0};
const ThunkInfo RaiseThunk = {&Raise, nullptr, "valueOf", nullptr, 0, 0};

// Uses the fixture's free method bodies as places for small programs. Filled must name the text
// each body holds. Calling Fill directly does not update it, so a test must not mix such a call
// with Binary or Branches on the same body.
class InterpArithmetic : public LsTest::InterpFixture
{
protected:
    // A dynamic object whose valueOf is the given native.
    Value ObjectWith(const ThunkInfo& valueOf)
    {
        Value o = M->New(*M->Make(LsTest::Stub::DynamicThing));
        Value f;
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &valueOf;
        static_cast<Object*>(o.GetObject())->AddDynamicValue(M->Str("valueOf"), f, 0);
        return o;
    }
    // Runs "getlocal1 getlocal2 <instruction>" in body and returns the top.
    Value Binary(const std::string& instruction, const Value& a, const Value& b, uint32_t body = 0)
    {
        if (Filled[body] != instruction)
        {
            Fill(Free(body), "getlocal1\ngetlocal2\n" + instruction + "\nreturnvalue");
            Filled[body] = instruction;
        }
        // 0 is expected even when an operand raised; the error then waits in the VM for the test
        // to take.
        EXPECT_EQ(Run(Free(body), {a, b}), 0);
        return Result;
    }
    // Whether the branch instruction jumps over a and b.
    bool Branches(const std::string& instruction, const Value& a, const Value& b, uint32_t body = 0)
    {
        // The label is part of the remembered text, so it cannot be confused with what Binary
        // stores for the same body.
        const std::string text = instruction + " yes";
        if (Filled[body] != text)
        {
            // The result reports the jump itself: falling through reaches pushfalse, jumping
            // reaches pushtrue.
            Fill(Free(body),
                 "getlocal1\ngetlocal2\n" + text + "\npushfalse\nreturnvalue\nyes:\npushtrue\nreturnvalue");
            Filled[body] = text;
        }
        EXPECT_EQ(Run(Free(body), {a, b}), 0);
        return Result.AsBool();
    }
    std::string Filled[FreeCount];
};

// Both operands are objects whose valueOf logs a name, so Calls shows which was converted first.
// The order differs by instruction: add, subtract, multiply and lessthan ask the left operand
// first, the others listed here the right one. A script whose valueOf has side effects can see the
// difference, so it must not change.
TEST_F(InterpArithmetic, OperandsConvertInTheOrderOfTheirInstruction)
{
    struct Case
    {
        const char* Instruction;
        std::vector<std::string> Order;
    };
    const Case cases[] = {
        {"add", {"left", "right"}},         {"subtract", {"left", "right"}},
        {"multiply", {"left", "right"}},    {"divide", {"right", "left"}},
        {"modulo", {"right", "left"}},      {"add_i", {"right", "left"}},
        {"bitand", {"right", "left"}},      {"lshift", {"right", "left"}},
        {"urshift", {"right", "left"}},     {"lessthan", {"left", "right"}},
        {"greaterthan", {"right", "left"}}, {"lessequals", {"right", "left"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Instruction);
        Calls.clear();
        (void)Binary(c.Instruction, ObjectWith(LeftThunk), ObjectWith(RightThunk));
        EXPECT_FALSE(Vm().IsException());
        EXPECT_EQ(Calls, c.Order);
    }
    // A conversion that raises stops the instruction: subtract never asks the right operand after a
    // failing left one, divide never asks the left one after a failing right one.
    Calls.clear();
    (void)Binary("subtract", ObjectWith(RaiseThunk), ObjectWith(RightThunk));
    // Taking the error also clears it, so the divide run below starts with none pending.
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 77);
    EXPECT_EQ(Calls, std::vector<std::string>{"raise"});
    Calls.clear();
    (void)Binary("divide", ObjectWith(LeftThunk), ObjectWith(RaiseThunk));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 77);
    EXPECT_EQ(Calls, std::vector<std::string>{"raise"});
}

TEST_F(InterpArithmetic, OperatorEdges)
{
    struct Case
    {
        const char* Instruction;
        Value A, B;
        Value::Kind Kind;
        const char* Text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integer forms wrap modulo 2^32: 65536 * 65537 is 4295032832, and taking off 4294967296
    // leaves 65536. Shift counts use their low five bits, so a shift by 33 is a shift by 1. For
    // bitxor 4294967295.0 becomes -1, and -1 ^ 1 is -2. In these rows add concatenates as soon as
    // one side is a string; otherwise null counts as 0.
    const Case cases[] = {
        {"divide", Int(1), Int(0), Value::kNumber, "Infinity"},
        {"divide", Int(-1), Number(-0.0), Value::kNumber, "Infinity"},
        {"modulo", Int(5), Int(0), Value::kNumber, "NaN"},
        {"modulo", Int(-7), Int(3), Value::kNumber, "-1"}, // the sign of the left operand
        {"modulo", Number(5.5), Int(2), Value::kNumber, "1.5"},
        {"add_i", Int(2147483647), Int(1), Value::kInt, "-2147483648"},
        {"subtract_i", Int(INT32_MIN), Int(1), Value::kInt, "2147483647"},
        {"multiply_i", Int(65536), Int(65537), Value::kInt, "65536"},
        {"lshift", Int(1), Int(33), Value::kInt, "2"},
        {"lshift", Int(1), Int(31), Value::kInt, "-2147483648"},
        {"rshift", Int(-8), UInt(33), Value::kInt, "-4"},
        {"urshift", Int(-1), Int(0), Value::kUInt, "4294967295"},
        {"bitxor", Number(4294967295.0), Int(1), Value::kInt, "-2"},
        {"add", Int(1), Str("2"), Value::kString, "12"},
        {"add", Int(1), UInt(2), Value::kNumber, "3"},
        {"add", Value::GetNull(), Value::GetNull(), Value::kNumber, "0"},
        {"add", Value::GetNull(), Str("a"), Value::kString, "nulla"},
        {"subtract", Str("7"), Bool(true), Value::kNumber, "6"},
        {"multiply", Number(nan), Int(0), Value::kNumber, "NaN"},
        {"equals", Int(1), Str("1"), Value::kBoolean, "true"},
        {"strictequals", Int(1), Str("1"), Value::kBoolean, "false"},
        {"strictequals", Int(1), Number(1.0), Value::kBoolean, "true"},
        {"lessthan", Number(nan), Int(1), Value::kBoolean, "false"},
        {"greaterequals", Value(), Int(1), Value::kBoolean, "false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Instruction) + " " + Text(c.A) + " " + Text(c.B));
        const Value r = Binary(c.Instruction, c.A, c.B);
        EXPECT_FALSE(Vm().IsException());
        // The kind is checked apart from the text, because an int 3 and a Number 3 print alike.
        EXPECT_EQ(r.GetKind(), c.Kind);
        EXPECT_EQ(Text(r), c.Text);
    }
}

// The operators on numeric primitives give what the double operations give, to the bit: -0 from an
// int product or remainder, NaN and the integer remainder of operands past the int range included.
// The whole Numbers at and past the int range's ends and the multiples of 7 meet the int divisors'
// remainder (-0 from a negative dividend, an int or a Number).
TEST_F(InterpArithmetic, NumericOperatorsMatchTheDoubleOperationsBitForBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Value operands[] = {Int(0),
                              Int(-4),
                              Int(7),
                              Int(-1),
                              Int(-14),
                              Int(INT32_MAX),
                              Number(-21.0),
                              Number(2147483647.0),
                              Number(-2147483648.0),
                              Number(2147483648.0),
                              Number(-2147483649.0),
                              Int(INT32_MIN),
                              UInt(4294967295u),
                              Number(-0.0),
                              Number(2.5),
                              Number(-9007199254740992.0),
                              Number(9007199254740994.0), // past 2^53: fmod's own path
                              Number(-1e300),
                              Number(inf),
                              Number(std::numeric_limits<double>::quiet_NaN())};
    // The expected values come from the same operations on doubles in C++, so an int shortcut in
    // the interpreter has to be indistinguishable from the plain double result.
    const struct
    {
        const char* Instruction;
        double (*Expected)(double, double);
    } operators[] = {
        {"add", [](double a, double b) { return a + b; }},
        {"subtract", [](double a, double b) { return a - b; }},
        {"multiply", [](double a, double b) { return a * b; }},
        {"divide", [](double a, double b) { return a / b; }},
        {"modulo", [](double a, double b) { return std::fmod(a, b); }},
    };
    // Plain equality would accept 0 for -0. For example, 0 * -4 and -14 % 7 both have to give -0.
    const auto bits = [](double d)
    {
        uint64_t u = 0;
        std::memcpy(&u, &d, sizeof u);
        return u;
    };
    // The instruction is the outer loop, so its body is assembled once and reused for all 400
    // operand pairs.
    for (const auto& op : operators)
        for (const Value& a : operands)
            for (const Value& b : operands)
            {
                SCOPED_TRACE(std::string(op.Instruction) + " " + Text(a) + " " + Text(b));
                double x = 0, y = 0;
                ASSERT_TRUE(a.ToNumber(x) && b.ToNumber(y));
                const Value r = Binary(op.Instruction, a, b);
                // Two int operands give a Number as well: 7 + -1 is the Number 6.
                ASSERT_EQ(r.GetKind(), Value::kNumber);
                const double expected = op.Expected(x, y);
                // NaN has many bit patterns and equals nothing, so the result is only tested for
                // being NaN.
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(r.AsNumber()));
                else
                    EXPECT_EQ(bits(r.AsNumber()), bits(expected)) << r.AsNumber() << " " << expected;
            }
}

// A divisor pushed as a constant right before modulo gives what the pushed value and the instruction
// give apart: the double remainder to the bit for numbers, the conversion for anything else.
TEST_F(InterpArithmetic, ConstantDivisorOfModuloGivesTheSameRemainder)
{
    const Value dividends[] = {Int(-14),      Int(13),     Int(INT32_MIN),       Number(-21.0),
                               Number(-0.0),  Number(2.5), Number(2147483648.0), Number(-2147483648.0),
                               Number(1e300), Str("9")};
    // Covers both signs, 1, a divisor larger than some of the dividends, and 0, for which each
    // remainder is NaN.
    for (const int32_t divisor : {7, 1, -7, 0, 1000003})
    {
        // The constant is pushed directly before modulo, with no instruction between them; that
        // pair is what this test is about. One body serves all the dividends of a divisor.
        Fill(Free(1), "getlocal1\npushint " + std::to_string(divisor) + "\nmodulo\nreturnvalue");
        for (const Value& a : dividends)
        {
            SCOPED_TRACE(Text(a) + " % " + std::to_string(divisor));
            double x = 0;
            ASSERT_TRUE(a.ToNumber(x));
            ASSERT_EQ(Run(Free(1), {a, Value()}), 0);
            ASSERT_EQ(Result.GetKind(), Value::kNumber);
            const double expected = std::fmod(x, double(divisor));
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(Result.AsNumber()));
            else
                EXPECT_EQ(std::signbit(Result.AsNumber()), std::signbit(expected));
            // The value is checked apart from the sign bit, since -0 compares equal to 0: -14 % 7
            // must come back as -0.
            if (!std::isnan(expected)) EXPECT_EQ(Result.AsNumber(), expected);
        }
    }
}

TEST_F(InterpArithmetic, OneOperandAndRegisterForms)
{
    struct Case
    {
        const char* Code; // runs on register 1, then returns the top or register 1
        Value In;
        Value::Kind Kind;
        const char* Text;
    };
    // Some rows worked out: inclocal_i makes 4294967295 the int -1 and so ends at 0. convert_i
    // drops the fraction and then wraps: -4294967297.5 becomes -4294967297, which is -1 modulo
    // 2^32, while -2147483648.9 becomes -2147483648 and still fits. declocal_u turns "-1" into
    // 4294967295 and subtracts 1. The operand of convert_d counts down from the top, so 1 reaches
    // the string under the pushed 0, and pop then uncovers the result.
    const Case cases[] = {
        {"getlocal1\nnegate", Str("3"), Value::kNumber, "-3"},
        {"getlocal1\nnegate", Int(0), Value::kNumber, "0"},
        {"getlocal1\nnegate_i", Int(INT32_MIN), Value::kInt, "-2147483648"},
        {"getlocal1\nincrement", Str(""), Value::kNumber, "1"},
        {"getlocal1\ndecrement_i", Int(INT32_MIN), Value::kInt, "2147483647"},
        {"getlocal1\nbitnot", Number(-1.5), Value::kInt, "0"},
        {"getlocal1\nnot", Str(""), Value::kBoolean, "true"},
        {"inclocal 1\ngetlocal1", Bool(true), Value::kNumber, "2"},
        {"declocal 1\ngetlocal1", Value(), Value::kNumber, "NaN"},
        {"inclocal_i 1\ngetlocal1", UInt(4294967295u), Value::kInt, "0"},
        {"inclocal_i 1\ngetlocal1", Int(INT32_MAX), Value::kInt, "-2147483648"},
        {"declocal_i 1\ngetlocal1", Number(2.9), Value::kInt, "1"},
        {"inclocal_u 1\ngetlocal1", Int(-1), Value::kUInt, "0"},
        {"declocal_u 1\ngetlocal1", UInt(0), Value::kUInt, "4294967295"},
        {"declocal_u 1\ngetlocal1", Str("-1"), Value::kUInt, "4294967294"},
        {"getlocal1\nconvert_i 0", Number(-1.9), Value::kInt, "-1"},
        {"getlocal1\nconvert_i 0", Number(-2147483648.9), Value::kInt, "-2147483648"},
        {"getlocal1\nconvert_i 0", Number(2147483648.0), Value::kInt, "-2147483648"},
        {"getlocal1\nconvert_i 0", Number(-4294967297.5), Value::kInt, "-1"},
        {"getlocal1\nconvert_i 0", Number(std::numeric_limits<double>::quiet_NaN()), Value::kInt, "0"},
        {"getlocal1\nconvert_i 0", Str("7"), Value::kInt, "7"},
        {"getlocal1\nconvert_u 0", Int(-2), Value::kUInt, "4294967294"},
        {"getlocal1\npushbyte 0\nconvert_d 1\npop", Str("0x10"), Value::kNumber, "16"},
        {"getlocal1\nconvert_b 0", Str("0"), Value::kBoolean, "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        Fill(Free(0), std::string(c.Code) + "\nreturnvalue");
        // Register 2 only gets a filler; the codes above work on register 1.
        EXPECT_EQ(Run(Free(0), {c.In, Int(0)}), 0);
        EXPECT_FALSE(Vm().IsException());
        EXPECT_EQ(Result.GetKind(), c.Kind);
        EXPECT_EQ(Text(Result), c.Text);
    }
}

TEST_F(InterpArithmetic, ComparingBranchesOnNaNWithAndWithoutTheHint)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* Branch;
        bool Taken;
    };
    // Every relation with NaN is false: the plain branches fall through, the negated ones jump.
    const Case cases[] = {{"iflt", false}, {"ifle", false}, {"ifgt", false}, {"ifge", false},
                          {"ifeq", false}, {"ifne", true},  {"ifnlt", true}, {"ifnle", true},
                          {"ifngt", true}, {"ifnge", true}};
    for (const Case& c : cases)
        for (const char* hint : {"", ".num"})
        {
            SCOPED_TRACE(std::string(c.Branch) + hint);
            // NaN is tried on each side, so a comparison carried out with its operands swapped
            // must still give the same answer.
            EXPECT_EQ(Branches(std::string(c.Branch) + hint, Number(nan), Number(1)), c.Taken);
            EXPECT_EQ(Branches(std::string(c.Branch) + hint, Number(1), Number(nan)), c.Taken);
        }
}

TEST_F(InterpArithmetic, HintsAComparisonDoesNotReadTakeTheGenericPath)
{
    // Hinted as ints, the string's node pointer would be compared with 10.
    for (const char* instruction : {"lessthan.1", "lessthan.10", "lessthan.11", "lessthan"})
    {
        SCOPED_TRACE(instruction);
        // 2 < 10 holds for numbers but not for strings, where "2" sorts after "10". True therefore
        // shows that the string was converted, and that neither its pointer nor its text was
        // compared.
        EXPECT_TRUE(Binary(instruction, Str("2"), Int(10)).AsBool());
    }
    EXPECT_TRUE(Branches("iflt.str", Str("2"), Int(10)));
    // ifngt jumps when greater-than is false, and 2 > 10 is false.
    EXPECT_TRUE(Branches("ifngt.1", Str("2"), Int(10)));
}

TEST_F(InterpArithmetic, AGenericComparisonThatRaisesGoesToTheHandler)
{
    // The handler covers only the range between the labels from and to, which is the iflt alone.
    // The pushed numbers tell the ways out apart: 1 for falling through, 2 for jumping, 3 for the
    // handler.
    Fill(Free(0), "getlocal1\ngetlocal2\nfrom:\niflt skip\nto:\npushbyte 1\nreturnvalue\nskip:\npushbyte 2\n"
                  "returnvalue\ncatch:\npushbyte 3\nreturnvalue\n.handler from to catch");
    Calls.clear();
    EXPECT_EQ(Run(Free(0), {ObjectWith(RaiseThunk), Int(1)}), 0);
    // The handler has taken the error, so nothing is left pending after the run.
    EXPECT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.AsInt(), 3);
}

TEST_F(InterpArithmetic, RandomPrimitivePairsAgreeBetweenHintedAndGenericForms)
{
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(45);
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    const char* texts[] = {"", "a", "b", "ab", "10", "9"};
    // Relations says whether the hint is also tried with the ordering instructions; for strings
    // only the equality forms are compared.
    struct Kind
    {
        const char* Hint;
        std::function<Value()> Make;
        bool Relations;
    };
    // Small ranges make equal pairs frequent. The int generator gives -3 to 3 and about one time
    // in four adds 2^31 with wrap-around, which moves the value next to an end of the int range:
    // -3 becomes 2147483645. The uint generator gives 0 to 4, or 4294967280 to 4294967284.
    const Kind kinds[] = {
        {".int",
         [&] { return Int(int32_t(uint32_t(random() % 7) - 3u + (random() % 4 == 0 ? 0x80000000u : 0u))); },
         true},
        {".uint", [&] { return UInt(uint32_t(random() % 5) + (random() % 3 == 0 ? 0xFFFFFFF0u : 0)); }, true},
        {".num", [&] { return Number(specials[random() % 8]); }, true},
        {".str", [&] { return Str(texts[random() % 6]); }, false},
    };
    const char* comparisons[] = {"equals",     "strictequals", "lessthan",
                                 "lessequals", "greaterthan",  "greaterequals"};
    const char* branches[] = {"ifeq", "ifne",  "iflt",  "ifle",  "ifgt",
                              "ifge", "ifnlt", "ifnle", "ifngt", "ifnge"};
    for (const Kind& kind : kinds)
    {
        for (const char* op : comparisons)
        {
            // Only equals and strictequals count as equality here. lessequals and greaterequals
            // contain the same word and have to be ruled out by name.
            const bool equality = std::string(op).find("equals") != std::string::npos &&
                                  std::string(op).find("than") == std::string::npos &&
                                  std::string(op) != "lessequals" && std::string(op) != "greaterequals";
            if (!kind.Relations && !equality) continue;
            for (int i = 0; i < 40; ++i)
            {
                const Value a = kind.Make(), b = kind.Make();
                SCOPED_TRACE(std::string(op) + kind.Hint + " " + Text(a) + " " + Text(b));
                // The hinted and the generic form use different bodies, so alternating between
                // them does not reassemble either one for each pair.
                const bool hinted = Binary(op + std::string(kind.Hint), a, b, 0).AsBool();
                EXPECT_EQ(hinted, Binary(op, a, b, 1).AsBool());
            }
        }
        for (const char* op : branches)
        {
            const bool equality = std::string(op) == "ifeq" || std::string(op) == "ifne";
            if (!kind.Relations && !equality) continue;
            for (int i = 0; i < 40; ++i)
            {
                const Value a = kind.Make(), b = kind.Make();
                SCOPED_TRACE(std::string(op) + kind.Hint + " " + Text(a) + " " + Text(b));
                EXPECT_EQ(Branches(op + std::string(kind.Hint), a, b, 2), Branches(op, a, b, 3));
            }
        }
    }
}

TEST_F(InterpArithmetic, UnhintedBranchesOnNumbersOfMixedKindsAgreeWithTheComparisonRoutines)
{
    // An int index against a uint length and the like are compared inline; the comparison
    // operators without a hint are the routines' answer.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Includes pairs with equal bits but different values, such as int -1 and uint 4294967295, and
    // pairs of different kinds with equal values, such as that uint and the Number 4294967295.
    const std::vector<Value> values = {Int(INT32_MIN),
                                       Int(-1),
                                       Int(0),
                                       Int(3),
                                       UInt(0),
                                       UInt(3),
                                       UInt(0x80000000u),
                                       UInt(0xFFFFFFFFu),
                                       Number(nan),
                                       Number(-0.0),
                                       Number(0.5),
                                       Number(3),
                                       Number(4294967295.0),
                                       Number(-std::numeric_limits<double>::infinity())};
    // Ties a branch to the relation it tests; Negated marks the branches that jump when the
    // relation is false.
    struct Pair
    {
        const char* Branch;
        const char* Relation;
        bool Negated;
    };
    const Pair pairs[] = {{"iflt", "lessthan", false},    {"ifle", "lessequals", false},
                          {"ifgt", "greaterthan", false}, {"ifge", "greaterequals", false},
                          {"ifeq", "equals", false},      {"ifne", "equals", true},
                          {"ifnlt", "lessthan", true},    {"ifnle", "lessequals", true},
                          {"ifngt", "greaterthan", true}, {"ifnge", "greaterequals", true}};
    for (const Pair& p : pairs)
        for (const Value& a : values)
            for (const Value& b : values)
            {
                SCOPED_TRACE(std::string(p.Branch) + " " + Text(a) + " " + Text(b));
                const bool relation = Binary(p.Relation, a, b, 1).AsBool();
                // The branch is taken when the relation differs from Negated. For NaN and ifnlt
                // the relation is false and Negated is true, so it jumps, whereas ifge falls
                // through on the same operands.
                EXPECT_EQ(Branches(p.Branch, a, b, 2), relation != p.Negated);
            }
}

// s += t stored straight back into the register or slot s came from extends the string in place
// (the probe sees the same node before and after); a string that something else also holds, or a
// sum stored elsewhere, is copied, and every holder keeps its text.
TEST_F(InterpArithmetic, AppendingToAStringStoredBackGrowsItInPlace)
{
    Object& global = File->GetScript(0);
    // getslot and getglobalslot name a slot by its ABC id, while getslotindex takes its position
    // in the traits counted from 1. The loop below finds that position by comparing the addresses
    // of the slot records.
    const SlotInfo* s = global.GetTraits().GetSlotInfoByAbcId(2);
    ASSERT_TRUE(s);
    std::string sIndex;
    for (uint64_t i = 0; i < global.GetTraits().GetSlotCount(); ++i)
        if (&global.GetTraits().GetSlotInfo(int64_t(i)) == s) sIndex = std::to_string(i + 1);
    ASSERT_FALSE(sIndex.empty());
    // The index by which callmethod_vt reaches the probe on register 0.
    const uint32_t see = AddThunk(SeeThunk);

    struct Case
    {
        std::string Read;   // pushes the home's string
        std::string Append; // appends the string or number pushed by "%" to the home
        bool InPlace;
        std::string Other = {}; // read after the run: keeps the text after the first append
    };
    // A convert_s or coerce_s between add and the store does not prevent growing in place, since
    // the sum is already a string.
    const Case cases[] = {
        {"getlocal3", "getlocal3\n%\nadd\nsetlocal3", true},
        {"getlocal 5", "getlocal 5\n%\nadd\nsetlocal 5", true},
        {"getlocal3", "getlocal3\n%\nadd\nconvert_s\nsetlocal3", true},
        {"getlocal3", "getlocal3\n%\nadd\ncoerce_s 0\nsetlocal3", true},
        {"getglobalslot 2", "getglobalslot 2\n%\nadd\nsetglobalslot 2", true},
        {"getglobalslot 3", "getglobalslot 3\n%\nadd\nsetglobalslot 3", true},
        {"getglobalscope\ngetslot 2", "getglobalscope\ngetglobalscope\ngetslot 2\n%\nadd\nsetslot 2", true},
        {"getglobalscope\ngetslot 3", "getglobalscope\ngetglobalscope\ngetslot 3\n%\nadd\nsetslot 3", true},
        {"getglobalscope\ngetslotindex " + sIndex,
         "getglobalscope\ngetglobalscope\ngetslotindex " + sIndex + "\n%\nadd\nsetslotindex " + sIndex, true},
        // A second holder: register 4 keeps what the first append made.
        {"getlocal3", "getlocal3\nsetlocal 4\ngetlocal3\n%\nadd\nsetlocal3", false, "getlocal 4"},
        // Stored elsewhere: the home keeps it.
        {"getlocal3", "getlocal3\n%\nadd\nsetlocal 4\ngetlocal 4\nsetlocal3\npushnull\nsetlocal 4", false},
        {"getlocal3", "getlocal3\n%\nadd\nsetglobalslot 3\ngetglobalslot 3\nsetlocal3", false},
    };
    const std::string base(300, 'a');
    // The assembler's strings go with it: this one stays for the word code.
    const Lodestone::Fx::ASString x = Vm().GetStringManager().CreateString("x");
    for (const Case& c : cases)
    {
        // Puts the push of the operand where % stands, so the same steps serve for appending the
        // string and then the number.
        auto append = [&](const char* operand)
        {
            std::string text = c.Append;
            text.replace(text.find('%'), 1, operand);
            return text + "\n";
        };
        // Passes the home's string to the probe as the single argument and drops the result. The
        // probe keeps no reference, so looking at the string does not add a holder that would
        // spoil the next append.
        auto probe = [&](const std::string& what)
        { return "getlocal0\n" + what + "\ncallmethod_vt " + std::to_string(see) + " 1 0\npop\n"; };
        // The first append copies the argument's string into a node the home alone holds.
        std::string code = "getlocal1\nsetlocal3\ngetlocal1\nsetlocal 5\ngetlocal1\nsetglobalslot 2\n"
                           "getlocal1\nsetglobalslot 3\n" +
                           append("pushstring \"x\"") + probe(c.Read) + append("getlocal2") + probe(c.Read);
        if (!c.Other.empty()) code += probe(c.Other);
        SCOPED_TRACE(code);
        Fill(Free(0), code + "returnvoid");
        SeenStrings.clear();
        // Register 1 brings the base string and register 2 the int 7, which the second append
        // turns into text: the home goes from base to base + x and then to base + x7.
        EXPECT_EQ(Run(Free(0), {Str(base.c_str()), Int(7)}), 0);
        ASSERT_FALSE(Vm().IsException());
        // One entry for each probe, with a third for the other holder; a probe that met something
        // other than a string would leave the list short.
        ASSERT_EQ(SeenStrings.size(), c.Other.empty() ? 2u : 3u);
        EXPECT_EQ(SeenStrings[0].Text, base + "x");
        EXPECT_EQ(SeenStrings[1].Text, base + "x7");
        // Comparing addresses is meaningful because in the copying rows the old string is still
        // held while the sum is made, so the new node cannot take its place in memory.
        EXPECT_EQ(SeenStrings[0].Node == SeenStrings[1].Node, c.InPlace);
        if (!c.Other.empty()) EXPECT_EQ(SeenStrings[2].Text, base + "x");
    }
}

} // namespace
