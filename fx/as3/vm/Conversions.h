#pragma once
// Conversions between script values, the text of a Number, the addition operator and the
// comparisons behind ==, ===, <, <=, > and >=.
//
// Threading: the movie's script thread; anything that reaches an object's valueOf or toString may
// run script code.
// Errors: operations answering bool report success; false means an exception is pending (from a
// called method, or TypeError 1050 for an object without a primitive form).
#include "fx/FloatToInt.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/Value.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class Multiname;
class Object;
class StringManager;
class VM;

// ECMAScript ToInt32, shared with the older engine.
using Fx::DoubleToInt32;
// Writes the text of x into buffer (callers give 40 bytes), NUL-terminated; returns its length.
size_t NumberToString(char* buffer, size_t size, double x);
// The Number a text reads as: blanks around a decimal or "0x" number, or an infinity.
double StringToNumberValue(const char* text, size_t size);

// Non-empty decimal digits with no leading zero (apart from "0" itself), at most 4294967295.
[[nodiscard]] bool ParseArrayIndexString(const ASStringNode* node, uint32_t& result);
// Digits, optionally followed by a full stop and zeros only ("12", "12.", "12.000").
[[nodiscard]] bool ParseIntegralNumberString(const ASStringNode* node, double& result);
// Which names stand for element indexes. Vector: a non-negative int, any uint, an integral Number
// up to 4294967295, or a String of digits (leading zeros and a trailing ".000" allowed). Array: the
// same numbers below 4294967295, so that the length stays representable, and only canonical digit
// strings ("0", or digits without a leading zero).
enum class IndexNames
{
    Vector,
    Array,
};
// Whether a name Value is an element index under the rule. Objects are never indexes: no script
// runs.
[[nodiscard]] bool GetArrayIndex(const Value& name, uint32_t& index, IndexNames rule = IndexNames::Vector);
// The same for a property name; attribute names are never indexes.
[[nodiscard]] bool GetIndexName(const Multiname& mn, uint32_t& index, IndexNames rule);

// The typeof name of a primitive value (undefined, Boolean, the numbers, a String; a null String
// is "object"); false for objects and functions, whose name depends on their class.
[[nodiscard]] inline bool GetPrimitiveTypeOfName(const Value& v, BuiltinType& name)
{
    switch (v.GetKind())
    {
    case Value::kUndefined:
        name = Builtin_undefined;
        return true;
    case Value::kBoolean:
        name = Builtin_boolean;
        return true;
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
        name = Builtin_number;
        return true;
    case Value::kString:
        name = v.IsNull() ? Builtin_object : Builtin_string;
        return true;
    default:
        return false;
    }
}

// The script + operator; result keeps its flag bits and is left as it was on failure.
[[nodiscard]] bool Add(StringManager& sm, Value& result, const Value& x, const Value& y);

// Operands of a two-operand step: the right one converted and popped, the left one converted in
// place (Left designates its payload). On failure Right is zero and Left a scratch cell.
template <class T>
struct BinaryOperands
{
    bool Success;
    T Right;
    Value::Payload* Left;
};
// top designates the top value of the operand stack and moves down by one in every case; the right
// operand is converted first, the left one only when that worked.
BinaryOperands<int32_t> ConvertBinaryOperandsInt32(Value*& top);
BinaryOperands<uint32_t> ConvertBinaryOperandsUInt32(Value*& top);
BinaryOperands<double> ConvertBinaryOperandsNumber(Value*& top);

// Result of AbstractLessThan.
enum CompareResult : int32_t
{
    Compare_Undefined = 0, // a NaN took part
    Compare_True = 1,
    Compare_False = 2,
};

bool StrictEqual(const Value& x, const Value& y);
[[nodiscard]] bool AbstractEqual(bool& result, const Value& x, const Value& y);
[[nodiscard]] bool AbstractLessThan(CompareResult& result, const Value& x, const Value& y);
[[nodiscard]] bool LessThan(bool& result, const Value& x, const Value& y);
[[nodiscard]] bool GreaterThan(bool& result, const Value& x, const Value& y);
[[nodiscard]] bool LessOrEqual(bool& result, const Value& x, const Value& y);
[[nodiscard]] bool GreaterOrEqual(bool& result, const Value& x, const Value& y);

// Appends text escaped for an XML attribute value.
void AppendXmlEscaped(StringBuffer& buffer, const ASString& text);
// The escape of one byte of XML text, or of an attribute value; null when it stays as it is.
const char* XmlEscapeOf(char c, bool attribute);

// The machine's hooks for XML values. This base declines every step and knows no XML objects; the
// XML class library replaces it. Each step answers false with an exception pending.
class XMLSupport
{
public:
    virtual ~XMLSupport() = default;
    virtual bool IsXMLObject(const Object&) const { return false; }
    virtual bool IsXMLListObject(const Object&) const { return false; }
    virtual bool IsQNameObject(const Object&) const { return false; }
    // Whether scripts may use XML at all (descendant searches need it).
    virtual bool IsEnabled() const { return false; }
    // A new empty XMLList into result.
    [[nodiscard]] virtual bool MakeXMLList(Value&) { return false; }
    // The operations in the order of the XML class library's table.
    // decided stays false when the XML object's content is not simple.
    [[nodiscard]] virtual bool EqualsValue(bool& decided, bool&, Object&, const Value&)
    {
        decided = false;
        return true;
    }
    [[nodiscard]] virtual bool EqualsXML(bool& result, Object&, Object&)
    {
        result = false;
        return true;
    }
    [[nodiscard]] virtual bool EqualsXMLList(bool& result, Object&, const Value&)
    {
        result = false;
        return true;
    }
    [[nodiscard]] virtual bool EqualsQName(bool& result, Object&, Object&)
    {
        result = false;
        return true;
    }
    // handled stays false for operands that are not XML values.
    [[nodiscard]] virtual bool Add(bool& handled, Value&, const Value&, const Value&)
    {
        handled = false;
        return true;
    }
    // The element escaping of esc_xelem, in place.
    [[nodiscard]] virtual bool EscapeElement(Value&) { return false; }
    // describeType's XML for v with the describe flags into result; the stub leaves result as it is.
    [[nodiscard]] virtual bool DescribeType(Value&, const Value&, uint32_t) { return true; }
    // The shared stub for machines given no XML support.
    static XMLSupport& GetStub();
};

} // namespace Lodestone::Fx::AS3
