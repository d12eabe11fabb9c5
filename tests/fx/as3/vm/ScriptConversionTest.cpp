/*
 * Checks how script values turn into numbers, integers, text, booleans and array indices, and how
 * addition, equality and ordering build on those conversions. Most tests walk a table of inputs
 * and expected results on a virtual machine that the fixture makes afresh for each test. Objects
 * get native functions as valueOf or toString, and those functions log to one shared list, so a
 * test can check the order of calls as well as the result. A conversion reports failure by
 * returning false and leaving an error pending in the machine, which the test must take before it
 * goes on to the next check.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "kernel/StringBuffer.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
namespace AS3 = Lodestone::Fx::AS3;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using LsTest::Machine;

namespace
{

using LsTest::Bool;
using LsTest::Int;
using LsTest::UInt;

// NaN is unequal to itself, so a table that expects it as a result must compare through ExpectSame
// and not through EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Calls to the script methods below, in order.
std::vector<std::string> Calls;

// Ignores its receiver and arguments. It logs a name and gives a fixed number, so a test can tell
// both that it ran and that its result was used.
void ReturnFive(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("five");
    result.SetInt(5);
}
void ReturnThree(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("three");
    result.SetInt(3);
}
// Gives back the receiver, which is an object and not a primitive. A conversion that calls it has
// to go on to the other method, or fail with error 1050 if that one gives no primitive either.
void ReturnSelf(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    Calls.push_back("self");
    result.Assign(self);
}
// Leaves its result unset and returns normally: the error is left pending in the machine, not
// thrown as a C++ exception, so the caller has to look for it.
void Raise(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    Calls.push_back("raise");
    vm.ThrowError(FormatErrorText(2, vm));
}
const ThunkInfo FiveThunk = {&ReturnFive, nullptr, "valueOf", nullptr, 0, 0};
const ThunkInfo ThreeThunk = {&ReturnThree, nullptr, "valueOf", nullptr, 0, 0};
// Also serves as toString. The name under which ObjectWith stores the thunk decides which method
// it stands for, not the name written here.
const ThunkInfo SelfThunk = {&ReturnSelf, nullptr, "valueOf", nullptr, 0, 0};
const ThunkInfo RaiseThunk = {&Raise, nullptr, "valueOf", nullptr, 0, 0};

// Marks objects as XML with simple text content.
class FakeXML final : public XMLSupport
{
public:
    // Keyed by address and holding no reference, so the test must keep the objects alive for as
    // long as their entries are used.
    std::map<const Object*, std::string> Texts;
    bool IsXMLObject(const Object& o) const override { return Texts.count(&o) != 0; }
    // The return value says that the comparison ran, and result carries the answer. Both objects
    // must be in Texts, because at() throws for a missing key.
    bool EqualsXML(bool& result, Object& x, Object& y) override
    {
        result = Texts.at(&x) == Texts.at(&y);
        return true;
    }
    // Compares the object's text with the string form of the other value, so text "7" equals the
    // integer 7. If that conversion fails, the method returns false and leaves result as it was.
    bool EqualsValue(bool& decided, bool& result, Object& xml, const Value& other) override
    {
        decided = true;
        ASString s = xml.GetVM().GetStringManager().CreateEmptyString();
        if (!other.ToString(s)) return false;
        result = Texts.at(&xml) == s.ToCStr();
        return true;
    }
};

// Gives each test its own machine and the helpers that build operands and run conversions expected
// to succeed.
class ScriptConversions : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the machine is made and torn down after it is gone, so
        // the machine lives wholly inside it.
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
        Dynamic = M->Make(LsTest::Stub::DynamicThing);
        ASSERT_NE(Dynamic, nullptr);
        // The list is a global that outlives the fixture, so entries from an earlier test would
        // otherwise show up in this one.
        Calls.clear();
    }
    void TearDown() override
    {
        // The XML support is a local of the test body and is already destroyed here. It has to be
        // detached before the machine goes, or the machine would hold a dangling pointer during
        // its teardown.
        Vm().SetXMLSupport(nullptr);
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    Value Str(const char* text) { return M->StrValue(text); }
    // A value of String kind that holds the manager's null node. It differs from the empty string:
    // it writes "null", and it strictly equals null.
    Value NullString() { return Value::ConstructStringNode(M->Str("").GetManager()->GetNullStringNode()); }
    // Makes a new public namespace on each call. Two calls with one URI therefore give distinct
    // objects, which are loosely equal but not strictly equal.
    Value Namespace(const char* uri)
    {
        SPtr<AS3::Namespace> ns;
        ns.SetNoAddRef(new AS3::Namespace(Vm().GetCollector(), &Vm(), NS_Public, M->Str(uri)));
        Value v;
        v.SetNamespace(ns.GetPtr());
        return v;
    }
    // A dynamic object whose valueOf and toString are the given natives (null: absent).
    Value ObjectWith(const ThunkInfo* valueOf, const ThunkInfo* toString = nullptr)
    {
        Value o = M->New(*Dynamic);
        auto* object = static_cast<AS3::Object*>(o.GetObject());
        for (auto [name, thunk] : {std::pair{"valueOf", valueOf}, std::pair{"toString", toString}})
        {
            if (!thunk) continue;
            Value f;
            // The kind flag and the payload have to agree: kThunk says that the first word holds a
            // thunk pointer. The pointer is raw, so the thunks are constants with static lifetime.
            f.SetFlags(Value::kThunk);
            f.GetPayload().W0.pThunk = thunk;
            object->AddDynamicValue(M->Str(name), f, 0);
        }
        return o;
    }
    // For conversions that must succeed. A failure is recorded against the test and the result is
    // then whatever d holds, so tests of failing conversions call ToNumber themselves.
    double Number(const Value& v)
    {
        double d = 0;
        EXPECT_TRUE(v.ToNumber(d));
        return d;
    }
    std::string Text(const Value& v) { return Vm().ValueToString(v).ToCStr(); }
    std::string NumberText(double x)
    {
        // The longest text expected here is -1.79769313486231e+308 with 22 characters, so 40
        // leaves ample room. The returned length must not count the terminator, as the check
        // against strlen shows.
        char buffer[40];
        const size_t n = NumberToString(buffer, sizeof(buffer), x);
        EXPECT_EQ(n, std::strlen(buffer));
        return buffer;
    }
    // AbstractEqual returns whether the comparison could be carried out and puts the answer in r.
    // This helper expects the first and returns the second, so comparisons meant to raise call
    // AbstractEqual directly.
    bool Loose(const Value& x, const Value& y)
    {
        bool r = false;
        EXPECT_TRUE(AbstractEqual(r, x, y));
        return r;
    }
    bool Less(const Value& x, const Value& y)
    {
        bool r = false;
        EXPECT_TRUE(LessThan(r, x, y));
        return r;
    }

    std::unique_ptr<Machine> M;
    // Traits of the class behind ObjectWith. Its instances must accept new properties at run time,
    // since valueOf and toString are added to them one by one.
    ClassTraits* Dynamic = nullptr;
};

// Compares two doubles more strictly than ==. NaN matches NaN, and the sign bit is checked as well
// because 0 == -0.0 holds, which would hide the difference between the texts "-0" and "-0 ".
void ExpectSame(double expected, double actual, const std::string& what)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what;
    else
    {
        EXPECT_EQ(expected, actual) << what;
        EXPECT_EQ(std::signbit(expected), std::signbit(actual)) << what;
    }
}

// White space around a number is skipped, but trailing letters make the whole text NaN. Empty or
// blank text gives 0, while "0x" without digits gives NaN. Values out of range do not fail:
// "1e400" becomes Infinity and "1e-400" becomes 0. The bare text "-0" gives positive zero, whereas
// "-0 ", "-0.0" and "-0e3" keep the sign.
TEST_F(ScriptConversions, TextsReadAsNumbers)
{
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},
        {" \t\n\r ", 0},
        {" 12 ", 12},
        {"12abc", NaN},
        {"0x1A", 26},
        {"-0x1A", -26},
        {"0x", NaN},
        {"-0", 0},
        {"-0 ", -0.0},
        {"-0.0", -0.0},
        {"-0e3", -0.0},
        {"Infinity", Inf},
        {"-Infinity", -Inf},
        {"infinity", NaN},
        {"inf", NaN},
        {"1e3", 1000},
        {"nan", NaN},
        {"abc", NaN},
        {".5", 0.5},
        {"5.", 5},
        {"-.5", -0.5},
        {"1.5e-7", 1.5e-7},
        {"0.30000000000000004", 0.30000000000000004},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e400", Inf},
        {"-1e400", -Inf},
        {"1e-400", 0},
        {"1e", NaN},
        {"1.2.3", NaN},
        {"+5", 5},
        {"\xE3\x80\x80"
         "7",
         7}, // U+3000 is white space
        {"\xC2\xA0"
         "7",
         NaN}, // U+00A0 is not
    };
    for (const auto& c : cases)
        ExpectSame(c.value, Number(Str(c.text)), std::string("\"") + c.text + "\"");
    // A null String reads as 0 just like null, while undefined reads as NaN.
    ExpectSame(0, Number(NullString()), "null String");
    ExpectSame(NaN, Number(Value::GetUndefined()), "undefined");
    ExpectSame(0, Number(Value::GetNull()), "null");
    ExpectSame(1, Number(Bool(true)), "true");
}

// The fraction is dropped towards zero and the rest is taken modulo 2^32, then read as signed. So
// 4294967296.5 becomes 2^32 and then 0, and -2147483649 wraps round to 2147483647. NaN and the
// infinities give 0.
TEST_F(ScriptConversions, IntegerConversionsWrapAsIn32Bits)
{
    const struct
    {
        double x;
        int32_t i;
    } cases[] = {
        {4294967296.5, 0},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MAX},
        {1e20, 1661992960},
        {-1.5, -1},
        {NaN, 0},
        {Inf, 0},
        {-Inf, 0},
        {-0.0, 0},
        {3.9, 3},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DoubleToInt32(c.x), c.i) << c.x;
        // No row expects 7, so a conversion that returned true without writing its output would be
        // noticed.
        int32_t i = 7;
        ASSERT_TRUE(LsTest::Number(c.x).ToInt32(i));
        EXPECT_EQ(i, c.i) << c.x;
    }
    uint32_t u = 0;
    // The bits of -1 are kept, which as unsigned is 2^32 - 1. The text below goes through the
    // number rules first: spaces are skipped and hexadecimal 10 is 16.
    ASSERT_TRUE(Int(-1).ToUInt32(u));
    EXPECT_EQ(u, 4294967295u);
    ASSERT_TRUE(Str(" 0x10 ").ToUInt32(u));
    EXPECT_EQ(u, 16u);
}

// The shortest digits that read back as the same number, cut to 15 digits from 1e21 up; fixed notation
// below 1e21 and for exponents down to -6.
TEST_F(ScriptConversions, NumbersWriteTheirShortestText)
{
    // The limit of 15 digits cuts and does not round: 1.2315987654321987e21 keeps
    // 1.23159876543219, although the next digit is 8. Zeros left at the end are dropped, so
    // 1.2000000000000001e22 writes 1.2e+22. Small numbers are not cut: 1.2315987654321988e-8 keeps
    // its 17 digits. Negative zero loses its sign.
    const struct
    {
        double x;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {-0.0, "0"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e16 + 2, "10000000000000002"},
        {0.000015, "0.000015"},
        {0.00001, "0.00001"},
        {-0.000001, "-0.000001"},
        {1.5e-7, "1.5e-7"},
        {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"},
        {NaN, "NaN"},
        {Inf, "Infinity"},
        {-Inf, "-Infinity"},
        {0.1 + 0.2, "0.30000000000000004"},
        {99.99, "99.99"},
        {double(76.65f), "76.6500015258789"},
        {-1.7976931348623157e308, "-1.79769313486231e+308"},
        {1.2315987654321987e21, "1.23159876543219e+21"},
        {1.2000000000000001e22, "1.2e+22"},
        {1.2315987654321988e-8, "1.2315987654321988e-8"},
        {5e-324, "5e-324"},
        {123456789012345680000.0, "123456789012345680000"},
        {2.3 + 1e-15, "2.3000000000000007"},
        {0.101, "0.101"},
        {1.205, "1.205"},
        {1.5e300, "1.5e+300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText(c.x), c.text) << c.text;
}

// A function value writes one fixed text that does not include the thunk's own name. The null
// String and null both write "null", so the text alone cannot tell them apart.
TEST_F(ScriptConversions, ValuesWriteTheirStringForms)
{
    Value thunk;
    thunk.SetFlags(Value::kThunk);
    thunk.GetPayload().W0.pThunk = &FiveThunk;
    const std::pair<Value, const char*> cases[] = {
        {Value::GetUndefined(), "undefined"},
        {Bool(true), "true"},
        {Int(-5), "-5"},
        {UInt(4294967295u), "4294967295"},
        {LsTest::Number(1.5), "1.5"},
        {Value::GetNull(), "null"},
        {NullString(), "null"},
        {Str("x"), "x"},
        {Namespace("urn:a"), "urn:a"},
        {thunk, "function Function() {}"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(Text(v), text);
}

// Describe differs from the script's string form: a namespace is shown with its kind, so an empty
// public one reads "public" where the string form would be its URI. Values such as a bare method
// index get a text too.
TEST_F(ScriptConversions, DebugTexts)
{
    Value method;
    method.SetFlags(Value::kMethodInd);
    method.GetPayload().W0.Index = 3;
    Value classValue = Value::ConstructObject(Dynamic->GetClass());
    SPtr<AS3::Namespace> protectedNs;
    // Built by hand because the Namespace helper makes public ones.
    protectedNs.SetNoAddRef(new AS3::Namespace(Vm().GetCollector(), &Vm(), NS_Protected, M->Str("urn:p")));
    Value protectedValue;
    protectedValue.SetNamespace(protectedNs.GetPtr());
    const std::pair<Value, const char*> cases[] = {
        {Namespace(""), "public"},
        {protectedValue, "protected urn:p"},
        {method, "Method ind: 3"},
        {classValue, "[class DynamicThing]"},
        {ObjectWith(nullptr), "[object DynamicThing]"},
        {Value::GetNull(), "null"},
        {NullString(), "null"},
        {LsTest::Number(0.5), "0.5"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_STREQ(v.Describe(Vm().GetStringManager()).ToCStr(), text);
}

// Writing into a buffer must give the same text as converting to a string, including the calls to
// an object's own methods.
TEST_F(ScriptConversions, StringBuffersTakeTheSameTexts)
{
    StringBuffer buffer;
    // The last object's toString gives back an object, so its valueOf supplies the 5. The bars
    // keep neighbouring texts apart in the single comparison below.
    for (const Value& v : {Int(-5), LsTest::Number(0.000015), Value::GetUndefined(), Value::GetNull(),
                           NullString(), Str("s"), Namespace("urn:a"), ObjectWith(&FiveThunk, &SelfThunk)})
    {
        ASSERT_TRUE(v.ToStringBuffer(buffer));
        buffer.AppendString("|");
    }
    EXPECT_STREQ(buffer.ToCStr(), "-5|0.000015|undefined|null|null|s|urn:a|5|");
    EXPECT_FALSE(ObjectWith(&SelfThunk, &SelfThunk).ToStringBuffer(buffer));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1050);
}

// A string is false when it is empty or null, whatever it spells, so "0" is true. NaN and both
// zeros are false. A namespace with an empty URI is still true, since its text plays no part.
TEST_F(ScriptConversions, BooleanForms)
{
    EXPECT_FALSE(Str("").ToBoolean());
    EXPECT_TRUE(Str("0").ToBoolean());
    EXPECT_FALSE(NullString().ToBoolean());
    EXPECT_FALSE(LsTest::Number(NaN).ToBoolean());
    EXPECT_FALSE(LsTest::Number(-0.0).ToBoolean());
    EXPECT_TRUE(LsTest::Number(0.5).ToBoolean());
    EXPECT_FALSE(Value().ToBoolean());
    EXPECT_FALSE(Value::GetNull().ToBoolean());
    EXPECT_TRUE(ObjectWith(nullptr).ToBoolean());
    EXPECT_TRUE(Namespace("").ToBoolean());
    Value method;
    method.SetFlags(Value::kMethodInd);
    EXPECT_TRUE(method.ToBoolean());
}

// A number conversion asks valueOf, and a string conversion asks toString first and falls back to
// valueOf when it gets an object. Failed conversions must leave their target as it was.
TEST_F(ScriptConversions, ObjectsConvertThroughTheirMethods)
{
    Value five = ObjectWith(&FiveThunk);
    EXPECT_EQ(Number(five), 5);
    Value fiveText = ObjectWith(&FiveThunk, &SelfThunk);
    // The number conversion above has already logged a call, which would spoil the exact
    // comparison of the list.
    Calls.clear();
    EXPECT_EQ(Text(fiveText), "5"); // toString gave an object, so valueOf decided
    EXPECT_EQ(Calls, (std::vector<std::string>{"self", "five"}));

    // Neither method gives a primitive: TypeError 1050, for every conversion.
    Value neither = ObjectWith(&SelfThunk, &SelfThunk);
    double d = 0;
    EXPECT_FALSE(neither.ToNumber(d));
    // Taking the error also clears it, so the string conversion that follows starts with nothing
    // pending and its own 1050 can be recognised.
    LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "TypeError");
    EXPECT_EQ(e.Id, 1050);
    // Filled beforehand to show that a failed conversion does not write to its output.
    ASString s = M->Str("kept");
    EXPECT_FALSE(neither.ToString(s));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1050);
    EXPECT_STREQ(s.ToCStr(), "kept");

    // An in-place conversion that fails leaves the value alone.
    Value raising = ObjectWith(&RaiseThunk);
    EXPECT_FALSE(raising.ConvertToInt32());
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    EXPECT_TRUE(raising.IsObject());
    Value text = LsTest::Number(0.5);
    ASSERT_TRUE(text.ConvertToString(*M->Str("").GetManager()));
    EXPECT_STREQ(text.AsString().ToCStr(), "0.5");
}

// Array indices must be plain decimal digits in the one usual spelling: "00" is refused though "0"
// is accepted, and the limit is 2^32 - 1, so 4294967296 is refused and not wrapped to 0.
TEST_F(ScriptConversions, ArrayIndicesAndIntegralTexts)
{
    const struct
    {
        const char* text;
        bool ok;
        uint32_t index;
    } indices[] = {{"0", true, 0},           {"00", false, 0}, {"4294967295", true, 4294967295u},
                   {"4294967296", false, 0}, {"", false, 0},   {"12a", false, 0},
                   {"-1", false, 0},         {"7", true, 7}};
    for (const auto& c : indices)
    {
        uint32_t index = 0;
        EXPECT_EQ(Str(c.text).ToArrayIndex(index), c.ok) << c.text;
        // The output is compared on success alone; the rows that fail make no promise about what
        // it holds.
        if (c.ok)
        {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
    uint32_t index = 0;
    EXPECT_TRUE(LsTest::Number(3.0).ToArrayIndex(index));
    EXPECT_EQ(index, 3u);
    EXPECT_FALSE(Value().ToArrayIndex(index));

    // Whole numbers may have a point followed by nothing or by zeros. The spelling decides and not
    // the value: "1e3" is refused although it is whole, and so is a minus sign.
    const struct
    {
        const char* text;
        bool ok;
    } integral[] = {{"12", true},   {"12.", true}, {"12.000", true}, {"12.5", false},
                    {"1e3", false}, {"-1", false}, {"", false}};
    for (const auto& c : integral)
    {
        double d = 0;
        EXPECT_EQ(ParseIntegralNumberString(M->Str(c.text).GetNode(), d), c.ok) << c.text;
        if (c.ok)
        {
            // The rows that succeed are spellings of the same number, so one constant is enough.
            EXPECT_EQ(d, 12);
        }
    }
}

// The result and the left operand are the same value here, which lets Add extend the string where
// it is, but only while nobody else holds it.
TEST_F(ScriptConversions, AdditionIntoItsOwnLeftOperandLeavesOtherHoldersTheirText)
{
    StringManager& sm = Vm().GetStringManager();
    const std::string base(300, 'q');
    // Only the operand holds the string: it grows in place, as the middle of a longer sum does.
    Value sum = Str(base.c_str());
    const auto* node = sum.GetStringNode();
    ASSERT_TRUE(Add(sm, sum, sum, Int(12)));
    ASSERT_TRUE(Add(sm, sum, sum, Str("!")));
    // Two additions later it is still the same node, so no new string was made for either step.
    // The line below checks that the grown string is also the interned one for its new text.
    EXPECT_EQ(sum.GetStringNode(), node);
    EXPECT_EQ(sum.GetStringNode(), sm.CreateString((base + "12!").c_str()).GetNode());

    // A variable holds it too: the variable keeps the old text, as `s += t` needs.
    Value variable = Str(base.c_str());
    // This copy makes a second holder of the node, so growing it in place would change the
    // variable's text as well.
    Value operand = variable;
    ASSERT_TRUE(Add(sm, operand, operand, Str("x")));
    EXPECT_EQ(std::string(variable.AsString().ToCStr()), base);
    EXPECT_EQ(std::string(operand.AsString().ToCStr()), base + "x");
    // The old text must still lead to the variable's node, which shows that the addition did not
    // disturb its interning.
    EXPECT_EQ(variable.GetStringNode(), sm.CreateString(base.c_str()).GetNode());
}

// One string operand is enough to make the sum a concatenation: 1 + "2" gives "12". Without
// strings both sides become numbers, so true + 1 is 2 and undefined + 1 is NaN.
TEST_F(ScriptConversions, AdditionFollowsTheOperandKinds)
{
    StringManager& sm = Vm().GetStringManager();
    const struct
    {
        Value x, y;
        const char* text; // null: a Number result
        double number;
    } cases[] = {
        {Int(1), Str("2"), "12", 0},
        {Str("k"), Int(-7), "k-7", 0},
        {LsTest::UInt(4000000000u), Str(""), "4000000000", 0},
        {Str("x"), LsTest::Number(1.5), "x1.5", 0},
        {Str("n"), LsTest::Number(NaN), "nNaN", 0},
        {Value::ConstructString(Vm().GetStringManager().CreateNullString()), Int(3), "null3", 0},
        {Str("a"), Value::GetNull(), "anull", 0},
        {Bool(true), Int(1), nullptr, 2},
        {Value::GetUndefined(), Int(1), nullptr, NaN},
        {LsTest::Number(0.5), LsTest::Number(0.25), nullptr, 0.75},
    };
    for (const auto& c : cases)
    {
        Value r;
        ASSERT_TRUE(Add(sm, r, c.x, c.y));
        if (c.text)
        {
            ASSERT_TRUE(r.IsString());
            EXPECT_STREQ(r.AsString().ToCStr(), c.text);
            // Interned: dynamic properties compare names by node.
            EXPECT_EQ(r.GetStringNode(), sm.CreateString(c.text).GetNode());
        }
        else
        {
            // The sum has Number kind even when the operands are a boolean and an integer.
            ASSERT_EQ(r.GetKind(), Value::kNumber);
            ExpectSame(c.number, r.AsNumber(), c.text ? c.text : "number");
        }
    }
    Value r;
    // The object is first reduced to a primitive through valueOf, so this adds 3 and 4.
    ASSERT_TRUE(Add(sm, r, ObjectWith(&ThreeThunk), Int(4)));
    EXPECT_EQ(r.AsNumber(), 7);
    // Holds a known value so the test can see that a failed addition leaves its result alone.
    Value before = Int(9);
    EXPECT_FALSE(Add(sm, before, ObjectWith(&SelfThunk, &SelfThunk), Int(4)));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1050);
    EXPECT_EQ(before.AsInt(), 9);
}

// As an unsigned operand this -1 becomes 4294967295, whose bits are all set. That makes the effect
// of a shift easy to read.
void RecordLeft(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("left");
    result.SetInt(-1);
}
void RecordRight(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    Calls.push_back("right");
    result.SetInt(28);
}
const ThunkInfo LeftThunk = {&RecordLeft, nullptr, "valueOf", nullptr, 0, 0};
const ThunkInfo RightThunk = {&RecordRight, nullptr, "valueOf", nullptr, 0, 0};

// The step works directly on the operand stack: it converts the right operand, then the left one,
// pops the right and leaves the converted left in its slot.
TEST_F(ScriptConversions, TwoOperandStepsConvertTheRightOperandFirst)
{
    // Raw storage and not an array of Value, because the step pops a slot that is later filled
    // again with placement new. An array would run its destructors over slots whose values are
    // already gone.
    alignas(Value) unsigned char storage[3 * sizeof(Value)];
    auto* stack = reinterpret_cast<Value*>(storage);
    new (&stack[0]) Value(Str("below"));
    new (&stack[1]) Value(ObjectWith(&LeftThunk));
    new (&stack[2]) Value(ObjectWith(&RightThunk));
    // Here top points at the last value itself, not one past it.
    Value* top = stack + 2;
    Calls.clear();
    BinaryOperands<uint32_t> ops = ConvertBinaryOperandsUInt32(top);
    ASSERT_TRUE(ops.Success);
    EXPECT_EQ(Calls, (std::vector<std::string>{"right", "left"}));
    EXPECT_EQ(top, stack + 1);
    EXPECT_EQ(top->GetKind(), Value::kUInt);
    // Left points into the stack slot, so the shift leaves its result on the stack. The mask keeps
    // the count between 0 and 31, as C++ does not define a 32-bit shift by 32 or more. 4294967295
    // shifted by 28 keeps its four highest bits, which is 15.
    ops.Left->W0.UIValue >>= (ops.Right & 31); // the unsigned right shift
    EXPECT_EQ(top->AsUInt(), 15u);

    // A shift count of 32 shifts by nothing.
    new (&stack[2]) Value(Int(32));
    top = stack + 2;
    stack[1].SetInt(-1);
    ops = ConvertBinaryOperandsUInt32(top);
    ASSERT_TRUE(ops.Success);
    ops.Left->W0.UIValue >>= (ops.Right & 31);
    EXPECT_EQ(stack[1].AsUInt(), 4294967295u);

    // A right operand that raises leaves the left one alone and is popped all the same.
    new (&stack[2]) Value(ObjectWith(&RaiseThunk));
    top = stack + 2;
    // Slot 1 still holds a live value and is assigned to, whereas slot 2 was popped and has to be
    // constructed anew.
    stack[1].Assign(ObjectWith(&LeftThunk));
    Calls.clear();
    BinaryOperands<int32_t> failed = ConvertBinaryOperandsInt32(top);
    EXPECT_FALSE(failed.Success);
    EXPECT_EQ(failed.Right, 0);
    EXPECT_EQ(top, stack + 1);
    // The left operand's valueOf is not called once the right one has raised.
    EXPECT_EQ(Calls, (std::vector<std::string>{"raise"}));
    EXPECT_TRUE(stack[1].IsObject());
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    // Two values are left: the untouched bottom one and the left operand.
    Value::DestroyArray(stack, 2);
}

// Numeric kinds compare by value even under strict equality, so 1 equals 1.0, while unsigned
// 4294967295 and -1 differ despite having the same bits. Null loosely equals undefined but neither
// 0 nor false. Each pair is tried in both orders, because equality must be symmetric.
TEST_F(ScriptConversions, StrictAndLooseEquality)
{
    const struct
    {
        Value x, y;
        bool loose, strict;
    } cases[] = {
        {LsTest::Number(NaN), LsTest::Number(NaN), false, false},
        {Value::GetNull(), Value::GetUndefined(), true, false},
        {NullString(), Value::GetNull(), true, true},
        {Int(1), LsTest::Number(1.0), true, true},
        {UInt(4294967295u), Int(-1), false, false},
        {UInt(1), Int(1), true, true},
        {Str("1"), Int(1), true, false},
        {Str(""), Int(0), true, false},
        {Bool(true), Int(1), true, false},
        {Bool(true), Str("1"), true, false},
        {Value::GetNull(), Int(0), false, false},
        {Value::GetNull(), Bool(false), false, false},
        {Value::GetUndefined(), Int(0), false, false},
        {LsTest::Number(-0.0), LsTest::Number(0.0), true, true},
        {Str("a"), Str("a"), true, true},
        {Namespace("urn:a"), Namespace("urn:a"), true, false},
        {Namespace("urn:a"), Namespace("urn:b"), false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        EXPECT_EQ(Loose(c.x, c.y), c.loose) << "case " << i;
        EXPECT_EQ(Loose(c.y, c.x), c.loose) << "case " << i << " reversed";
        EXPECT_EQ(StrictEqual(c.x, c.y), c.strict) << "case " << i;
        EXPECT_EQ(StrictEqual(c.y, c.x), c.strict) << "case " << i << " reversed";
    }
    Value five = ObjectWith(&FiveThunk);
    EXPECT_TRUE(Loose(five, Int(5)));
    EXPECT_TRUE(Loose(Str("5"), five));
    EXPECT_FALSE(StrictEqual(five, Int(5)));
    EXPECT_TRUE(StrictEqual(five, five));
    // After a failed comparison the test looks at the return value and the pending error, not at
    // this answer.
    bool r = true;
    EXPECT_FALSE(AbstractEqual(r, ObjectWith(&RaiseThunk), Int(1)));
    EXPECT_TRUE(LsTest::TakePendingError(Vm()).Pending);
}

// The two expected columns are separate because one is not the opposite of the other: with NaN on
// either side both are false. Undefined becomes NaN and behaves likewise. Two strings compare as
// text, but "10" against 9 compares as numbers. A null String is not taken as text: against "abc"
// it is 0 against NaN.
TEST_F(ScriptConversions, RelationalComparison)
{
    // The rows beyond U+FFFF rule out comparing UTF-8 bytes: U+10002 starts with F0 and U+FF61
    // with EF, so byte order would give the opposite answer.
    const struct
    {
        Value x, y;
        bool less, greaterOrEqual;
    } cases[] = {
        {LsTest::Number(NaN), Int(1), false, false},
        {Int(1), LsTest::Number(NaN), false, false},
        {Str("abc"), Str("abd"), true, false},
        {Str("ab"), Str("abc"), true, false},
        {Str("B"), Str("a"), true, false},
        {Str("z"), Str("\xC3\xA9"), true, false},
        // UTF-16 unit order: U+10002 (D800 DC02) before U+FF61, after U+D7FF and U+0041.
        {Str("\xF0\x90\x80\x82"), Str("\xEF\xBD\xA1"), true, false},
        {Str("\xED\x9F\xBF"), Str("\xF0\x90\x80\x82"), true, false},
        {Str("A"), Str("\xF0\x90\x80\x82"), true, false},
        {Str("x\xF0\x90\x80\x82"), Str("x\xEE\x80\x80"), true, false},
        {Str("\xF0\x90\x80\x82"), Str("\xF0\x90\x80\x83"), true, false},
        {Str("a"), Str("a"), false, true},
        {Value::GetNull(), Int(1), true, false},
        {Value::GetUndefined(), Int(1), false, false},
        {NullString(), Str("abc"), false, false},
        {Int(-1), Int(1), true, false},
        {UInt(4294967295u), UInt(1), false, true},
        {Str("10"), Int(9), false, true},
        // Mixed numeric kinds compare by value, past the range of the other kind.
        {Int(-1), UInt(0), true, false},
        {UInt(4294967295u), Int(2147483647), false, true},
        {Int(3), LsTest::Number(3.5), true, false},
        {LsTest::Number(-0.0), UInt(0), false, true},
        {UInt(7), LsTest::Number(NaN), false, false},
        {LsTest::Bool(true), Int(2), true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        bool r = false;
        ASSERT_TRUE(LessThan(r, c.x, c.y));
        EXPECT_EQ(r, c.less) << "case " << i;
        ASSERT_TRUE(GreaterOrEqual(r, c.x, c.y));
        EXPECT_EQ(r, c.greaterOrEqual) << "case " << i;
        // Swapping the operands turns x < y into y > x and x >= y into y <= x, so two expected
        // values cover four operators.
        ASSERT_TRUE(GreaterThan(r, c.y, c.x));
        EXPECT_EQ(r, c.less) << "case " << i;
        ASSERT_TRUE(LessOrEqual(r, c.y, c.x));
        EXPECT_EQ(r, c.greaterOrEqual) << "case " << i;
    }
    EXPECT_TRUE(Less(ObjectWith(&FiveThunk), Int(6)));
    bool r = true;
    EXPECT_FALSE(LessThan(r, ObjectWith(&SelfThunk, &SelfThunk), Int(6)));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1050);
}

// Two separate objects with equal text are loosely equal because the support says so; strict
// equality still tells them apart.
TEST_F(ScriptConversions, XMLValuesAreComparedByTheirSupport)
{
    FakeXML xml;
    Vm().SetXMLSupport(&xml);
    Value a = ObjectWith(nullptr);
    Value b = ObjectWith(nullptr);
    xml.Texts[static_cast<AS3::Object*>(a.GetObject())] = "7";
    xml.Texts[static_cast<AS3::Object*>(b.GetObject())] = "7";
    EXPECT_TRUE(Loose(a, b));
    EXPECT_FALSE(StrictEqual(a, b));
    EXPECT_TRUE(Loose(a, Int(7)));
    // The XML object is on the right here, yet the support must receive it as its xml argument,
    // since it looks that object up by address.
    EXPECT_TRUE(Loose(Str("7"), b));
    EXPECT_FALSE(Loose(a, Str("8")));
}

} // namespace
