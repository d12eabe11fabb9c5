/*
 * Checks how Number, int, uint, Boolean and String format, convert and coerce values inside a
 * running VM. Most tests are tables of receivers or arguments with the text expected, and a raised
 * error is turned into text too, so that results and errors share one column. The formatting and
 * radix tables run each row twice, through the AS3 method and through the public prototype
 * function, which must agree. Errors stay pending in the VM until they are taken, so each outcome
 * has to be read before the next call is made.
 */
#include "ClassesFixture.h"

#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Number;
using LsTest::UInt;

namespace
{

// Adds helpers that read results and properties on top of the shared fixture, which supplies the
// VM and the ways to call and convert.
class PrimitiveClasses : public LsTest::ClassesFixture
{
protected:
    // The text a call gave, or the error it raised as "Class #id".
    std::string Outcome(const Value& result)
    {
        // With an error pending the result is ignored and the error is taken, which also clears
        // the VM for the next call. A range error thus reads as "RangeError #1002".
        if (!Vm().IsException()) return Text(result);
        LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.ClassName + " #" + std::to_string(e.Id);
    }
    // Reads from the object given, be it a class for its constants or a prototype for its
    // functions. A missing name is reported and gives undefined.
    Value Property(Object& object, const char* name)
    {
        Value v;
        EXPECT_TRUE(object.GetProperty(M->Name(name), v)) << name;
        return v;
    }
    // Passes an explicit undefined as an argument, which toPrecision and toString are tested to
    // handle in their own ways.
    Value Undefined() { return Value(); }
};

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The three methods differ in rounding and in layout. For 2.5, toFixed with no digits gives "2",
// as the tie goes to even, while toPrecision(1) gives "3", as the tie goes away from zero.
// toExponential writes "E+05" where toPrecision writes "e+5".
TEST_F(PrimitiveClasses, FormattingMethodsWriteTheirForms)
{
    // A digits value of -1 stands for a call with an empty argument list, which is not the same as
    // passing 0: toPrecision without an argument gives the plain text, and with 0 it raises a
    // RangeError.
    const struct Case
    {
        Value receiver;
        const char* method;
        int digits; // -1: no argument
        const char* expected;
    } cases[] = {
        {Number(123.456), "toFixed", 1, "123.5"},
        {Number(0), "toFixed", 20, "0.00000000000000000000"},
        {Number(0), "toFixed", 21, "RangeError #1002"},
        {Number(2.5), "toFixed", -1, "2"}, // no argument: 0 digits, rounded to even
        {Number(123456), "toExponential", 2, "1.23E+05"},
        {Number(0), "toExponential", -1, "0E+00"},
        {Number(1), "toExponential", 21, "RangeError #1002"},
        // toPrecision keeps every digit asked for; the exponent form is lower-case and unpadded.
        {Number(123.456), "toPrecision", 4, "123.5"},
        {Number(123456), "toPrecision", 2, "1.2e+5"},
        {Number(0.000123), "toPrecision", 2, "0.00012"},
        {Number(0.000000123), "toPrecision", 2, "1.2e-7"},
        {Number(-0.00000123), "toPrecision", 3, "-0.00000123"},
        {Number(1), "toPrecision", 3, "1.00"},
        {Number(1), "toPrecision", 21, "1.00000000000000000000"},
        {Number(99.96), "toPrecision", 3, "100"}, // rounding carries into a new place
        {Number(99.96), "toPrecision", 2, "1.0e+2"},
        {Number(2.5), "toPrecision", 1, "3"},                        // a tie rounds away from zero
        {Number(0.1), "toPrecision", 21, "0.100000000000000005551"}, // from the exact double
        {Number(0), "toPrecision", 2, "0.00"},
        {Number(1), "toPrecision", -1, "1"}, // no precision: the plain text
        {Number(1), "toPrecision", 0, "RangeError #1002"},
        {Number(1), "toPrecision", 22, "RangeError #1002"},
        {Number(0.1), "toFixed", 20, "0.10000000000000000555"}, // the exact double, correctly rounded
        {Int(-255), "toFixed", 2, "-255.00"},
        {UInt(4294967295u), "toExponential", 3, "4.295E+09"}, // uint read unsigned
        {UInt(7), "toPrecision", 1, "7"},
        {Int(-12345), "toPrecision", 2, "-1.2e+4"},
        // Values without digits read as their script text in all three forms.
        {Number(NaN), "toFixed", 2, "NaN"},
        {Number(-NaN), "toExponential", -1, "NaN"},
        {Number(Inf), "toPrecision", 3, "Infinity"},
        {Number(-Inf), "toFixed", -1, "-Infinity"},
        {Number(NaN), "toPrecision", 0, "RangeError #1002"}, // the range is checked first
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.digits) + " -> " + c.expected);
        const Value result = c.digits < 0 ? Call(c.receiver, c.method, {})
                                          : Call(c.receiver, c.method, {UInt(uint32_t(c.digits))});
        // Must come before the prototype call below: in the range error rows it takes the error,
        // which would otherwise still be pending during the second call.
        EXPECT_EQ(Outcome(result), c.expected);
        // The prototype functions convert their receiver and then do the same.
        const Value viaPrototype = c.digits < 0
                                       ? Call(c.receiver, c.method, {}, false)
                                       : Call(c.receiver, c.method, {UInt(uint32_t(c.digits))}, false);
        EXPECT_EQ(Outcome(viaPrototype), c.expected);
    }
    // An undefined precision is told from 0; null converts to 0.
    EXPECT_EQ(Outcome(Call(Number(0.5), "toPrecision", {Undefined()})), "0.5");
    // Null becomes the number 0, which is below the smallest precision of 1, so this ends in the
    // same error as passing 0.
    EXPECT_EQ(Outcome(Call(Number(0.5), "toPrecision", {LsTest::Null()})), "RangeError #1002");
}

// Number accepts radixes from 2 to 36 and works on the whole part of the value, while int and uint
// stop at 16. A negative value is written as a minus sign and its magnitude, so -255 in base 16 is
// "-ff" and not a two's complement pattern.
TEST_F(PrimitiveClasses, ToStringWritesRadixes)
{
    // Some rows are easy to check by hand: 255 is 15 * 17 + 0, hence "f0" in base 17, and 2^100 is
    // 32^20, hence a 1 followed by 20 zeros in base 32.
    const struct Case
    {
        Value receiver;
        Value radix; // undefined: no argument
        const char* expected;
    } cases[] = {
        {Int(255), UInt(16), "ff"},
        {Int(-255), UInt(16), "-ff"},
        {Int(255), UInt(17), "RangeError #1003"}, // int and uint stop at 16
        {UInt(4294967295u), UInt(16), "ffffffff"},
        {UInt(4294967295u), Value(), "4294967295"},
        {Number(-255), Number(2), "-11111111"},
        {Number(3.75), Number(2), "11"}, // the fraction is dropped
        {Number(-3.75), Number(2), "-11"},
        {Number(-0.5), Number(2), "0"},
        // The whole value, never wrapped to 32 bits.
        {Number(4294967295.0), Number(16), "ffffffff"},
        {Number(-4294967296.0), Number(16), "-100000000"},
        {Number(1e21), Number(16), "3635c9adc5dea00000"},
        {Number(9007199254740992.0), Number(2), "100000000000000000000000000000000000000000000000000000"},
        {Number(std::ldexp(1.0, 100)), Number(32), "100000000000000000000"},
        {Number(255), Number(17), "f0"},
        {Number(35), Number(36), "z"},
        {Number(NaN), Number(16), "NaN"},
        {Number(-Inf), Number(16), "-Infinity"},
        {Number(0.1), Number(10), "0.1"},
        {Number(0.1), Value(), "0.1"},
        {Number(1), Number(37), "RangeError #1003"},
        {Number(1), Number(1), "RangeError #1003"},
    };
    for (const Case& c : cases)
    {
        // The AS3 method and the public prototype function agree.
        for (const bool as3 : {true, false})
        {
            SCOPED_TRACE(std::string(c.expected) + (as3 ? " AS3" : " public"));
            // An undefined radix in the table means that no argument is passed. Passing the
            // undefined itself would raise an error, as the check after the loop shows.
            const Value result = c.radix.IsUndefined() ? Call(c.receiver, "toString", {}, as3)
                                                       : Call(c.receiver, "toString", {c.radix}, as3);
            EXPECT_EQ(Outcome(result), c.expected);
        }
    }
    // A passed undefined is coerced to the declared Number first: NaN, radix 0.
    EXPECT_EQ(Outcome(Call(Number(5), "toString", {Undefined()})), "RangeError #1003");
    // toLocaleString honours the radix as well: 5 in base 2 is "101".
    EXPECT_EQ(Outcome(Call(Number(5), "toLocaleString", {Number(2)})), "101");
}

// toString and valueOf refuse a receiver of another kind with TypeError 1004, whereas toFixed
// converts its receiver first. Functions are fetched from one prototype and run with a this of the
// row's choosing, which a lookup on the receiver itself could not do.
TEST_F(PrimitiveClasses, ReceiversOfAnotherKindAreRefused)
{
    // An int is not accepted by Number's functions, nor a Number by int's, even when the value is
    // the same 5; a uint is accepted by int's toString.
    Object& numberProto = Vm().GetNumberClass()->GetPrototype();
    Object& intProto = Vm().GetIntClass()->GetPrototype();
    Object& boolProto = Vm().GetBooleanClass()->GetPrototype();
    // An object whose conversion fails: its toString and valueOf cannot be called.
    const Value formless = M->New(Vm().GetClassTraitsObject());
    // Both names are set on the object itself and so hide the inherited functions. They hold the
    // number 1, which cannot be called, so the conversion to a number raises 1006 and toFixed
    // passes that error on.
    for (const char* name : {"toString", "valueOf"})
        static_cast<Object*>(formless.GetObject())->AddDynamicValue(M->Str(name), Int(1), 0);
    // With one digit, "1.25" gives "1.2" because 1.25 is an exact tie that goes to even. "7.9" run
    // through int's toFixed is first cut to 7 and then written as "7.0".
    const struct Case
    {
        Object* prototype;
        const char* function;
        Value receiver;
        const char* expected;
    } cases[] = {
        {&numberProto, "toString", Int(5), "TypeError #1004"}, // Number wants a Number
        {&numberProto, "valueOf", LsTest::Bool(true), "TypeError #1004"},
        {&intProto, "toString", Number(5), "TypeError #1004"},
        {&intProto, "toString", UInt(5), "5"},
        {&boolProto, "toString", Int(1), "TypeError #1004"},
        {&boolProto, "toString", LsTest::Bool(true), "true"},
        {&boolProto, "valueOf", Number(0), "TypeError #1004"},
        {&numberProto, "toFixed", Str("1.25"), "1.2"},          // converted with ToNumber first
        {&intProto, "toFixed", Str("7.9"), "7.0"},              // ToInt32
        {&numberProto, "toFixed", formless, "TypeError #1006"}, // the conversion's own error
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " " + c.expected);
        const Value function = Property(*c.prototype, c.function);
        Value result;
        const Value digits = UInt(1);
        // toFixed is the one function in the table that gets an argument, a digit count of 1; the
        // others are called with none.
        const bool format = std::string(c.function) == "toFixed";
        (void)Vm().ExecuteValue(function, c.receiver, result, format ? 1u : 0u, format ? &digits : nullptr);
        EXPECT_EQ(Outcome(result), c.expected);
    }
}

// A class's prototype is an object and not a primitive, yet its functions accept it as this and
// treat it as the class's zero value: 0 for the numeric classes and false for Boolean.
TEST_F(PrimitiveClasses, ThePrototypesThemselvesReadAsZero)
{
    const Value numberProto = Value::ConstructObject(&Vm().GetNumberClass()->GetPrototype());
    const Value intProto = Value::ConstructObject(&Vm().GetIntClass()->GetPrototype());
    const Value uintProto = Value::ConstructObject(&Vm().GetUIntClass()->GetPrototype());
    const Value boolProto = Value::ConstructObject(&Vm().GetBooleanClass()->GetPrototype());
    EXPECT_EQ(Text(Call(numberProto, "toString", {}, false)), "0");
    EXPECT_EQ(Text(Call(uintProto, "toLocaleString", {}, false)), "0");
    EXPECT_EQ(Text(Call(boolProto, "toString", {}, false)), "false");
    const Value n = Call(numberProto, "valueOf", {}, false);
    // valueOf must answer a primitive of the class's own kind, so kinds are compared as well as
    // values; a zero of the wrong kind would have the same text.
    EXPECT_EQ(n.GetKind(), Value::kNumber);
    EXPECT_EQ(n.AsNumber(), 0);
    EXPECT_EQ(Call(intProto, "valueOf", {}, false).GetKind(), Value::kInt);
    EXPECT_EQ(Call(uintProto, "valueOf", {}, false).GetKind(), Value::kUInt);
    const Value b = Call(boolProto, "valueOf", {}, false);
    // Stops the test if the kind is wrong, since AsBool below relies on it.
    ASSERT_EQ(b.GetKind(), Value::kBoolean);
    EXPECT_FALSE(b.AsBool());
    // The formatting functions convert the prototype (0) instead.
    EXPECT_EQ(Text(Call(numberProto, "toFixed", {UInt(2)}, false)), "0.00");
    // Text, unlike Outcome, is not used to look for errors here, so this makes sure that none of
    // the calls above left one pending.
    EXPECT_FALSE(Vm().IsException());
}

// Calling a class and constructing it with new give the same primitive here. The classes differ
// over extra arguments: Number refuses a second one with an ArgumentError, while int and Boolean
// use the first and ignore the rest.
TEST_F(PrimitiveClasses, CallAndConstructConvert)
{
    Class* number = Vm().GetNumberClass();
    Class* intClass = Vm().GetIntClass();
    Class* uintClass = Vm().GetUIntClass();
    Class* boolean = Vm().GetBooleanClass();
    Class* string = Vm().GetStringClass();
    // The args lists do not own their values; brace-initializing the table keeps the arrays behind
    // them alive as long as the table itself. The kind column is not compared in the error row.
    const struct Case
    {
        Class* c;
        std::initializer_list<Value> args;
        Value::Kind kind;
        const char* expected; // the result's text, or the error
    } cases[] = {
        {number, {}, Value::kNumber, "0"},
        {number, {Str(" 12 ")}, Value::kNumber, "12"},
        {number, {Str("-Infinity")}, Value::kNumber, "-Infinity"}, // by name, case and all
        {number, {Str("infinity")}, Value::kNumber, "NaN"},
        {number, {Str("0xFF1306")}, Value::kNumber, "16716550"},
        {number, {Int(1), Int(2)}, Value::kUndefined, "ArgumentError #1063"},
        {intClass, {}, Value::kInt, "0"},
        {intClass, {Number(3.9)}, Value::kInt, "3"},
        {intClass, {Int(1), Int(2)}, Value::kInt, "1"}, // the first is used
        {intClass, {Number(4294967295.0)}, Value::kInt, "-1"},
        {uintClass, {Int(-1)}, Value::kUInt, "4294967295"},
        {uintClass, {}, Value::kUInt, "0"},
        {boolean, {}, Value::kBoolean, "false"},
        {boolean, {Str("")}, Value::kBoolean, "false"},
        {boolean, {Str("x"), LsTest::Bool(false)}, Value::kBoolean, "true"},
        {string, {}, Value::kString, ""},
        {string, {LsTest::Null()}, Value::kString, "null"}, // a call gives the text
        {string, {Int(5)}, Value::kString, "5"},
    };
    for (const Case& c : cases)
        for (const bool construct : {false, true})
        {
            SCOPED_TRACE(std::string(c.c->GetClassTraits().GetName().ToCStr()) + " " + c.expected +
                         (construct ? " new" : " call"));
            const Value result = Convert(c.c, c.args, construct);
            // An error row ends here: Outcome takes the error, so the next conversion starts with
            // none pending, and the result must still be undefined.
            if (Vm().IsException())
            {
                EXPECT_EQ(Outcome(result), c.expected);
                EXPECT_TRUE(result.IsUndefined()); // nothing stored
                continue;
            }
            // Text alone would not tell an int 0 from a Number 0. Number 4294967295 becomes int -1
            // because the conversion keeps the low 32 bits, and int -1 becomes uint 4294967295 the
            // same way.
            EXPECT_EQ(result.GetKind(), c.kind);
            // Comparing against a std::string compares the characters; two plain char pointers
            // would be compared by address.
            EXPECT_EQ(Vm().ValueToString(result).ToCStr(), std::string(c.expected));
        }
}

// Goes through the class traits and not through a call of the class, so it covers the conversion
// applied to a value when a type is declared. undefined becomes NaN for Number and false for
// Boolean.
TEST_F(PrimitiveClasses, CoercionConvertsToTheClassKind)
{
    const struct Case
    {
        VM::CoreClass c;
        Value value;
        Value::Kind kind;
        const char* expected;
    } cases[] = {
        {VM::Core_Number, Value(), Value::kNumber, "NaN"},
        {VM::Core_Number, Str("0x10"), Value::kNumber, "16"},
        {VM::Core_int, Str("7"), Value::kInt, "7"},
        {VM::Core_uint, Int(-1), Value::kUInt, "4294967295"},
        {VM::Core_Boolean, Str("x"), Value::kBoolean, "true"},
        {VM::Core_Boolean, Value(), Value::kBoolean, "false"},
        {VM::Core_String, Int(5), Value::kString, "5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        Value result;
        ASSERT_TRUE(Vm().GetClassTraits(c.c)->Coerce(c.value, result));
        EXPECT_EQ(result.GetKind(), c.kind);
        EXPECT_EQ(Vm().ValueToString(result).ToCStr(), std::string(c.expected));
    }
    // undefined and both nulls become the String-typed null.
    for (const Value& v :
         {Value(), LsTest::Null(), Value::ConstructString(Vm().GetStringManager().CreateNullString())})
    {
        // String is where coercion and a call part ways: calling String with null gives the text
        // "null", while coercion gives a null that is of the String kind, so both checks below are
        // needed.
        Value result;
        ASSERT_TRUE(Vm().GetClassTraits(VM::Core_String)->Coerce(v, result));
        EXPECT_TRUE(result.IsString());
        EXPECT_TRUE(result.IsNull());
    }
}

TEST_F(PrimitiveClasses, ClassConstants)
{
    // The constants are read from the class object and not from its prototype.
    Object& number = *Vm().GetNumberClass();
    // NaN compares unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(Property(number, "NaN").AsNumber()));
    EXPECT_EQ(Vm().ValueToString(Property(number, "NEGATIVE_INFINITY")).ToCStr(), std::string("-Infinity"));
    EXPECT_EQ(Property(number, "POSITIVE_INFINITY").AsNumber(), Inf);
    EXPECT_EQ(Property(number, "MAX_VALUE").AsNumber(), DBL_MAX);
    // The smallest normal: subnormals lie below it.
    const double min = Property(number, "MIN_VALUE").AsNumber();
    EXPECT_EQ(min, DBL_MIN);
    // Half of the smallest normal double is a subnormal, still above zero. This shows that
    // MIN_VALUE is not the smallest positive double.
    EXPECT_GT(min / 2, 0);
    EXPECT_EQ(Property(*Vm().GetIntClass(), "MIN_VALUE").AsInt(), INT32_MIN);
    EXPECT_EQ(Property(*Vm().GetIntClass(), "MAX_VALUE").AsInt(), INT32_MAX);
    EXPECT_EQ(Property(*Vm().GetUIntClass(), "MIN_VALUE").AsUInt(), 0u);
    EXPECT_EQ(Property(*Vm().GetUIntClass(), "MAX_VALUE").AsUInt(), UINT32_MAX);
    // Read-only.
    EXPECT_FALSE(number.SetProperty(M->Name("MAX_VALUE"), Number(1)));
    // The refused write may leave an error pending; it is cleared so that the read below, which
    // must still find the old value, starts without one.
    Vm().ClearException();
    EXPECT_EQ(Property(number, "MAX_VALUE").AsNumber(), DBL_MAX);
}

} // namespace
