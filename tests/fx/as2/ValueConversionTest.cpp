/*
 * Checks how a Value turns into a number, boolean, text, integer, primitive or object, mostly from
 * tables that give the expected answers for SWF 6 and SWF 7 environments. Objects and functions
 * are fakes: a test sets OwnText or a function's Body and watches which of them the conversion
 * uses. A test usually hands a new fake to a Value and drops its own count at once, so the raw
 * pointer stays usable only while that Value or another owner holds the object. Conversions that
 * call script count their depth in ConversionNesting, which must be back at 0 afterwards.
 */
#include "tests/fx/as2/As2Fixture.h"

#include "fx/ASUtils.h"
#include "fx/core/DisplayObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace LsTest::AS2;

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

class Conversions : public ValueFixture
{
protected:
    // Takes the length from GetSize, so a zero byte inside the text would not cut the comparison
    // short.
    std::string Text(const ASString& s) { return std::string(s.ToCStr(), s.GetSize()); }
    Value StrValue(const char* text) { return Value(Str(text)); }
};

// Plain equality is not enough here: NaN is unequal to itself, and -0.0 equals 0.0, so NaN and the
// sign are tested separately.
void ExpectSameNumber(double expected, double actual, const std::string& what)
{
    if (std::isnan(expected))
    {
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
        return;
    }
    EXPECT_EQ(expected, actual) << what;
    EXPECT_EQ(std::signbit(expected), std::signbit(actual)) << what << " sign";
}

// Makes the raw kind setter public, so that a test can give a value a kind byte no ordinary setter
// was used for.
class RawValue : public Value
{
public:
    using Value::SetKindByteRaw;
};

// A leading 0 means octal, so "010" is 8, while "08" has a digit octal lacks and is read as
// decimal. Hexadecimal and octal end in a signed 32-bit number: "0x80000000" is -2147483648, and
// "0x100000000" gives -1, not the 0 that wrapping would leave. Spaces may stand before a number
// but not after it, and a sign alone counts as zero.
TEST_F(Conversions, TextsAndEmptyKindsToNumberInSwf6And7)
{
    struct Case
    {
        const char* Text;
        double Number;
    };
    // The same in both versions: the text rules do not depend on it. Past a "0x" start the text is
    // decimal only: no signed hexadecimal, no infinity or NaN words.
    const Case texts[] = {
        {"0x1F", 31},   {"0X1f", 31},  {"010", 8},  {"-010", -8}, {"+010", 8},   {"08", 8},
        {"1e3", 1000},  {"12abc", NaN}, {"", NaN},  {"-", -0.0},  {"+", 0},      {"  5", 5},
        {"0x100000000", -1}, {"0x80000000", -2147483648.0}, {"0x", NaN}, {"0xg", NaN},
        {"1.5", 1.5},   {"-2.5e1", -25}, {"017777777777777", -1}, {"5 ", NaN}, {"abc", NaN},
        {"-0x10", NaN}, {"0x10", 16}, {"Infinity", NaN}, {"-Infinity", NaN}, {"nan", NaN}, {" 12", 12},
    };
    for (FakeEnvironment* env : {Env6, Env7})
    {
        for (const Case& c : texts)
        {
            ExpectSameNumber(c.Number, StrValue(c.Text).ToNumber(env),
                             std::string("\"") + c.Text + "\" in " + std::to_string(env->GetVersion()));
            double direct = 0;
            // StringToNumber takes no environment and reports failure for just those texts that
            // ToNumber turns into NaN.
            EXPECT_EQ(!std::isnan(c.Number), Value::StringToNumber(c.Text, &direct)) << c.Text;
        }
    }
    // Undefined, null and unset are 0 in version 6; undefined and null are NaN in 7.
    const double in6 = 0;
    ExpectSameNumber(in6, Value().ToNumber(Env6), "undefined 6");
    ExpectSameNumber(in6, Value::MakeNull().ToNumber(Env6), "null 6");
    ExpectSameNumber(in6, Value::GetUnset().ToNumber(Env6), "unset 6");
    ExpectSameNumber(NaN, Value().ToNumber(Env7), "undefined 7");
    ExpectSameNumber(NaN, Value::MakeNull().ToNumber(Env7), "null 7");
    // Without an environment the SWF 6 rule holds.
    ExpectSameNumber(0, Value().ToNumber(nullptr), "undefined without environment");
    ExpectSameNumber(0, Value::MakeNull().ToNumber(nullptr), "null without environment");
    ExpectSameNumber(1, Value(true).ToNumber(Env7), "true");
    ExpectSameNumber(-7, Value(int32_t(-7)).ToNumber(Env7), "integer");
}

// Read is the number of characters used up, leading white space included: "  -12.5e2xyz" takes 2 +
// 7 = 9. An exponent without digits is left unread, so "1e" is 1 after one character. With no
// number at all the end stays at the start of the text, as for "+" or "inf". Too large a number
// becomes infinity but is still read in full.
TEST_F(Conversions, DecimalTextIsTheOnlyNumberText)
{
    // What the host's strtod reads beyond the decimal forms ends the number or is none.
    struct Case
    {
        const char* Text;
        double Number;
        size_t Read;
    };
    const Case cases[] = {
        {"0x10", 0, 1},      {"-0x10", -0.0, 2}, {"inf", 0, 0},
        {"-Infinity", 0, 0}, {"nan", 0, 0},      {"NAN(1)", 0, 0},
        {" .5", 0.5, 3},     {"-.5e1x", -5, 5},  {".e1", 0, 0},
        {"1e", 1, 1},        {"\t\n7", 7, 3},    {"+", 0, 0},
        {"", 0, 0},          {"1e400", Inf, 5},  {"  -12.5e2xyz", -1250, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        char* end = nullptr;
        const double v = Value::ReadDecimal(c.Text, &end);
        EXPECT_EQ(v, c.Number);
        // Tells the -0.0 of "-0x10", which stops before the x, from a plain 0.
        EXPECT_EQ(std::signbit(v), std::signbit(c.Number));
        EXPECT_EQ(size_t(end - c.Text), c.Read);
    }
}

// Version 6 turns the text into a number first and takes zero and NaN as false, so "abc" is false
// and "0x10" is true. Version 7 asks only whether the text is empty, which makes even "0" true.
TEST_F(Conversions, ToBooleanByKindAndVersion)
{
    struct Case
    {
        const char* Text;
        bool In6;
        bool In7;
    };
    const Case texts[] = {
        {"0", false, true}, {"", false, false}, {"1", true, true},   {"abc", false, true},
        {"0x0", false, true}, {"-0", false, true}, {"NaN", false, true}, {" 2", true, true},
        {"-0x10", false, true}, {"0x10", true, true}, {"Infinity", false, true}, {"-Infinity", false, true},
        {"nan", false, true}, {" 12", true, true}, {"12abc", false, true},
    };
    for (const Case& c : texts)
    {
        EXPECT_EQ(c.In6, StrValue(c.Text).ToBoolean(Env6)) << c.Text;
        EXPECT_EQ(c.In7, StrValue(c.Text).ToBoolean(Env7)) << c.Text;
    }
    EXPECT_FALSE(Value(NaN).ToBoolean(Env7));
    EXPECT_FALSE(Value(-0.0).ToBoolean(Env7));
    EXPECT_TRUE(Value(0.5).ToBoolean(Env7));
    EXPECT_FALSE(Value(int32_t(0)).ToBoolean(Env7));
    EXPECT_FALSE(Value().ToBoolean(Env7));
    EXPECT_FALSE(Value::MakeNull().ToBoolean(Env6));
    EXPECT_FALSE(Value::GetUnset().ToBoolean(Env6));
    Value object;
    // An Object value that holds no object is false, while one that holds an object is true
    // whatever its contents.
    object.SetObject(nullptr);
    EXPECT_FALSE(object.ToBoolean(Env7));
    FakeObject* o = MakeObject();
    object.SetObject(o);
    // The value has its own count, so the object outlives this drop and the next line may still
    // ask about it.
    Drop(o);
    EXPECT_TRUE(object.ToBoolean(Env7));
    Value name;
    // A function name is true as it stands; it does not have to lead to a function.
    name.SetFunctionName(Str("Nothing"));
    EXPECT_TRUE(name.ToBoolean(Env7));
}

TEST_F(Conversions, NumberAndKindTexts)
{
    struct Case
    {
        double Number;
        int Precision;
        const char* Text;
    };
    // The precision counts significant digits, so 6 turns 3.14159265 into 3.14159. Asking for 20
    // digits of 1/3 gives fewer, so there is an upper limit. Negative zero loses its sign in text.
    const Case numbers[] = {
        {5.0, -1, "5"},         {0.1, -1, "0.1"},      {1e21, -1, "1e+21"},     {NaN, -1, "NaN"},
        {Inf, -1, "Infinity"},  {-Inf, -1, "-Infinity"}, {3.14159265, 6, "3.14159"}, {-2147483648.0, -1, "-2147483648"},
        {2147483648.0, -1, "2147483648"}, {1.0 / 3, 20, "0.33333333333333"}, {-0.0, -1, "0"},
    };
    for (const Case& c : numbers)
        EXPECT_EQ(c.Text, Text(Value(c.Number).ToString(Env7, c.Precision))) << c.Number;

    // ToString writes "undefined" even in version 6; only ToStringForVersion, checked at the end,
    // makes it empty for versions below 7. Null is "null" in both.
    EXPECT_EQ("undefined", Text(Value().ToString(Env6)));
    EXPECT_EQ("undefined", Text(Value::GetUnset().ToString(Env6)));
    EXPECT_EQ("null", Text(Value::MakeNull().ToString(Env6)));
    EXPECT_EQ("true", Text(Value(true).ToString(Env6)));
    EXPECT_EQ("-12", Text(Value(int32_t(-12)).ToString(Env6)));
    EXPECT_EQ("text", Text(StrValue("text").ToString(Env6)));
    EXPECT_EQ("text", Text(StrValue("text").ToString(nullptr))) << "a string needs no environment";
    Value name;
    name.SetFunctionName(Str("Date"));
    EXPECT_EQ("[type Function]", Text(name.ToString(Env6)));
    RawValue bad;
    bad.SetKindByteRaw(13);
    EXPECT_EQ("<bad type>", Text(bad.ToString(Env6)));
    // Puts the kind byte back to 0 before the value is destroyed, so that its destructor does not
    // meet the unknown kind 13.
    bad.SetKindByteRaw(0);

    EXPECT_EQ("", Text(Value().ToStringForVersion(Env6, 6)));
    EXPECT_EQ("undefined", Text(Value().ToStringForVersion(Env7, 7)));
    EXPECT_EQ("", Text(Value::GetUnset().ToStringForVersion(Env6, 5)));
    EXPECT_EQ("null", Text(Value::MakeNull().ToStringForVersion(Env6, 6)));
}

// The fraction is cut off first and the rest taken modulo 2^32. So 3000000000.7 becomes
// 3000000000, which as a signed number is 3000000000 - 4294967296 = -1294967296. NaN and the
// infinities give 0, and so does 1e300, a multiple of 2^32.
TEST_F(Conversions, IntegerWrapsModuloTwoToThe32)
{
    struct Case
    {
        double Number;
        int32_t Signed;
        uint32_t Unsigned;
    };
    const Case cases[] = {
        {4294967297.0, 1, 1},
        {-1.5, -1, 4294967295u},
        {2147483648.0, -2147483647 - 1, 2147483648u},
        {-1, -1, 4294967295u},
        {NaN, 0, 0},
        {Inf, 0, 0},
        {-Inf, 0, 0},
        {-4294967297.0, -1, 4294967295u},
        {1e300, 0, 0},
        {3000000000.7, -1294967296, 3000000000u},
        {-0.0, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.Signed, Value(c.Number).ToInt32(Env7)) << c.Number;
        EXPECT_EQ(c.Unsigned, Value(c.Number).ToUInt32(Env7)) << c.Number;
    }
    EXPECT_EQ(-5, Value(int32_t(-5)).ToInt32(Env7));
    // An integer value wraps in the same way: 4294967296 - 5 = 4294967291.
    EXPECT_EQ(4294967291u, Value(int32_t(-5)).ToUInt32(Env7));
    EXPECT_EQ(31, StrValue("0x1F").ToInt32(Env6));
}

// Goes through the sources of an object's number in turn: with neither valueOf nor own text it is
// 0, own text is read as a number, and valueOf comes before own text once it exists.
TEST_F(Conversions, ValueOfAndOwnTextGiveObjectNumbers)
{
    FakeObject* plain = MakeObject();
    Value v;
    v.SetObject(plain);
    Drop(plain);
    EXPECT_EQ(0, v.ToNumber(Env7)) << "no valueOf, no own text";
    plain->OwnText = "2.5";
    EXPECT_EQ(2.5, v.ToNumber(Env7));
    EXPECT_EQ(2.5, v.ToNumber(nullptr)) << "without environment the own text serves";

    FakeFunction* valueOf = MakeFunction();
    // A string result of valueOf is still read as a number, and the word "true" is not one.
    valueOf->Body = [](CallRecord& call) { call.pResult->SetString(call.pEnv->GetGlobals()->GetBuiltin(Builtin_true)); };
    plain->PutMember(Str("valueOf"), valueOf);
    Drop(valueOf);
    EXPECT_TRUE(std::isnan(v.ToNumber(Env7))) << "\"true\" read as a number";
    valueOf->Body = [](CallRecord& call) { call.pResult->SetNumber(42); };
    EXPECT_EQ(42, v.ToNumber(Env7));
    // The returned object has the own text "2.5", so 2.5 here would mean a second conversion had
    // taken place.
    valueOf->Body = [&](CallRecord& call) { call.pResult->SetObject(plain); };
    EXPECT_TRUE(std::isnan(v.ToNumber(Env7))) << "an object result is not converted again";
    EXPECT_EQ(0, Env7->ConversionNesting);

    // A Function value converts through its function object's members.
    Value fn;
    // SetObject looks at what it is given: a function object makes the value a Function, not an
    // Object.
    fn.SetObject(valueOf);
    EXPECT_EQ(Value::Kind::Function, fn.GetKind());
    EXPECT_EQ(0, fn.ToNumber(Env7));
    Value emptyFunction;
    // A binding without a function has no members to ask and gives 0 as well.
    emptyFunction.SetFunction(FunctionBinding());
    EXPECT_EQ(0, emptyFunction.ToNumber(Env7));
}

// An object returned by toString is converted in its turn, so one that returns itself would
// recurse without end. The nesting limit stops it and the fixed text "[type Object]" comes out.
TEST_F(Conversions, SelfReturningToStringStopsAtTheNestingLimit)
{
    FakeObject* o = MakeObject();
    Value v;
    v.SetObject(o);
    Drop(o);
    FakeFunction* toString = MakeFunction();
    // The body refers to the local o and takes no count on it, so the object and its own member do
    // not keep each other alive.
    toString->Body = [&](CallRecord& call) { call.pResult->SetObject(o); };
    o->PutMember(Str("toString"), toString);
    Drop(toString);

    EXPECT_EQ("[type Object]", Text(v.ToString(Env7)));
    // One call for each level: the limit is reached exactly and not passed.
    EXPECT_EQ(MaxConversionNesting, toString->Calls);
    EXPECT_EQ(0, Env7->ConversionNesting);
    // With the third argument true, toString is not asked; the object gives its own text, or the
    // general one if it has none.
    EXPECT_EQ("[object Object]", Text(v.ToString(Env7, -1, true))) << "skip flag";
    o->OwnText = "own";
    EXPECT_EQ("own", Text(v.ToString(Env7, -1, true)));

    // A result that is no object ends the chain at once and is written by its own kind.
    toString->Body = [&](CallRecord& call) { call.pResult->SetNumber(0.5); };
    EXPECT_EQ("0.5", Text(v.ToString(Env7)));
    // A value whose toString returns another object converts that one as well.
    FakeObject* inner = MakeObject();
    inner->OwnText = "inner";
    toString->Body = [&](CallRecord& call) { call.pResult->SetObject(inner); };
    EXPECT_EQ("inner", Text(v.ToString(Env7)));
    Drop(inner);
}

// Without valueOf an object's primitive is its text. With valueOf the result is taken as it is, so
// here the object itself comes back.
TEST_F(Conversions, ToPrimitiveAndNamesResolvedByTheGlobals)
{
    FakeObject* o = MakeObject();
    Value v;
    v.SetObject(o);
    Drop(o);
    Value p = v.ToPrimitive(Env7);
    EXPECT_EQ(Value::Kind::String, p.GetKind());
    EXPECT_EQ("[object Object]", Text(p.ToString(Env7)));
    o->OwnText = "7";
    EXPECT_EQ("7", Text(v.ToPrimitive(Env7).ToString(Env7)));
    FakeFunction* valueOf = MakeFunction();
    valueOf->Body = [&](CallRecord& call) { call.pResult->SetObject(o); };
    o->PutMember(Str("valueOf"), valueOf);
    Drop(valueOf);
    Value same = v.ToPrimitive(Env7);
    EXPECT_EQ(Value::Kind::Object, same.GetKind()) << "the result of valueOf, whatever its kind";
    // Sets the depth by hand to reach the limit without real recursion. It has to go back to 0
    // below, or the conversions after it would be refused as well.
    Env7->ConversionNesting = MaxConversionNesting;
    EXPECT_TRUE(v.ToPrimitive(Env7).IsUndefined());
    Env7->ConversionNesting = 0;

    FakeFunction* dateClass = MakeFunction();
    // A FunctionName holds only a name; it becomes a function when a conversion looks that name up
    // through the environment's globals.
    Globals->Classes["Date"] = dateClass;
    Value name;
    name.SetFunctionName(Str("Date"));
    Value resolved = name.ToPrimitive(Env7);
    EXPECT_EQ(Value::Kind::Function, resolved.GetKind());
    EXPECT_EQ(dateClass, resolved.GetFunctionBinding().GetFunction());
    EXPECT_EQ(dateClass, name.ToObject(Env7));
    EXPECT_EQ(dateClass, name.ToFunction(Env7).GetFunction());
    // Without an environment there are no globals to look the name up in.
    EXPECT_EQ(nullptr, name.ToObject(nullptr));
    Value unknown;
    unknown.SetFunctionName(Str("Nothing"));
    // A name the globals do not know stays a FunctionName and does not turn into undefined.
    EXPECT_EQ(Value::Kind::FunctionName, unknown.ToPrimitive(Env7).GetKind());
    // One count is the test's own and one belongs to resolved, so neither the Classes table nor
    // the value called name holds any.
    EXPECT_EQ(2u, dateClass->GetRefCount()) << "the resolved value holds one count";
    // The order matters: the value gives up its count and the table forgets its uncounted pointer
    // before Drop releases the last count.
    resolved.SetUndefined();
    Globals->Classes.clear();
    Drop(dateClass);
}

// Covers what Invoke passes on: the argument count, the this object and the frame of the binding.
// After that, a Property is read through its getter.
TEST_F(Conversions, InvokeAndPropertyGetters)
{
    FakeFunction* f = MakeFunction();
    FakeFrame* frame = new FakeFrame(Gc);
    Value fn;
    fn.SetFunction(FunctionBinding(f, frame));
    Drop(f);
    Drop(frame);
    FakeObject* self = MakeObject();
    MemberInterface* seenThis = nullptr;
    f->Body = [&](CallRecord& call) {
        seenThis = call.pThis;
        call.pResult->SetInt(int32_t(call.ArgCount));
    };
    // Starts at 1.5, so the 3 read back must have been written by the call.
    Value result(1.5);
    EXPECT_TRUE(fn.Invoke(&result, self, Env7, 3, 0, "m"));
    EXPECT_EQ(3, result.GetInteger());
    EXPECT_EQ(self, seenThis);
    EXPECT_EQ(frame, f->LastFrame);
    EXPECT_TRUE(fn.Invoke(nullptr, self, Env7, 0, 0, nullptr)) << "without a result value";
    // A number cannot be called: Invoke returns false and also clears the result, which still held
    // 3.
    EXPECT_FALSE(Value(2.0).Invoke(&result, self, Env7, 0, 0, nullptr));
    EXPECT_TRUE(result.IsUndefined());

    // A Property converts to an object through its getter, called on the target's script object.
    FakeAccessor* accessor = new FakeAccessor(Gc);
    FakeFunction* getter = MakeFunction();
    getter->Body = [&](CallRecord& call) {
        seenThis = call.pThis;
        call.pResult->SetObject(self);
    };
    accessor->SetGetter(FunctionBinding(getter, nullptr));
    Drop(getter);
    Value property;
    property.SetProperty(accessor);
    Drop(accessor);
    // The getter needs an object to be called on, and without a target in the environment there is
    // none, so the answer is null.
    EXPECT_EQ(nullptr, property.ToObject(Env7)) << "no target";
    // Only an address to serve as the key in CharacterObjects. No DisplayObject stands behind it,
    // so nothing in this test may read through the pointer.
    DisplayObject* target = reinterpret_cast<DisplayObject*>(uintptr_t(0x1000));
    FakeObject* targetObject = MakeObject(ObjectType_Sprite);
    Env7->SetTarget(target);
    Env7->CharacterObjects[target] = targetObject;
    EXPECT_EQ(self, property.ToObject(Env7));
    EXPECT_EQ(targetObject, seenThis);
    // Text and number do not show what the getter returns: a Property has a fixed text and counts
    // as 0.
    EXPECT_EQ("[property]", Text(property.ToString(Env7)));
    EXPECT_EQ(0, property.ToNumber(Env7));
    // Takes the made-up address out of the environment before the test ends.
    Env7->SetTarget(nullptr);
    Drop(targetObject);
    Drop(self);
}

} // namespace

namespace
{

// The handle is created with a name but no character, so each lookup ends in null, false or empty
// text.
TEST_F(Conversions, ACharacterWhoseObjectIsGoneReadsAsNothing)
{
    CharacterHandle* h = CharacterHandle::Create(Memory::GetGlobalHeap(), Str("clip"), nullptr, nullptr);
    Value v;
    v.SetCharacterHandle(h);
    // The value keeps its own count on the handle, which is why the handle can still be used
    // below.
    h->Release();
    EXPECT_EQ(nullptr, v.ToCharacter(Env7));
    EXPECT_EQ(nullptr, v.ToMemberInterface(Env7));
    EXPECT_EQ(nullptr, v.ToObject(Env7));
    EXPECT_FALSE(v.ToBoolean(Env7));
    // NaN even in version 6, where undefined would give 0.
    EXPECT_TRUE(std::isnan(v.ToNumber(Env6)));
    EXPECT_EQ("", Text(v.GetCharacterPathText(Env7)));
    EXPECT_EQ("", Text(v.ToString(Env7)));
    const Value primitive = v.ToPrimitive(Env7);
    EXPECT_EQ(Value::Kind::String, primitive.GetKind());
    EXPECT_EQ("", Text(primitive.ToString(Env7)));
    Value none;
    // No handle at all is a different case from a handle whose character is gone: it gives the
    // general object text, not an empty one.
    none.SetCharacterHandle(nullptr);
    EXPECT_EQ("[object Object]", Text(none.ToString(Env7)));
}

} // namespace
