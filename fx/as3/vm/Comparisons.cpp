/*
 * Decides equality and order between two script values. The strict test looks only at kinds and
 * payloads, so it runs no script and cannot fail. The loose test and the ordering may ask an
 * object for its default value, so they answer whether the comparison completed and put the
 * outcome in result. The loose test turns one operand into a simpler kind and calls itself again
 * until a direct rule applies. The four relational operators at the end share one less-than
 * routine and differ only in operand order and in which outcome they take as true.
 */
#include "fx/as3/vm/Conversions.h"

#include "fx/as3/vm/InlineRoutines.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// Null for a null object reference as well as for other kinds, so callers need one test before
// they use the pointer.
Object* NonNullObject(const Value& v)
{
    return v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
}

XMLSupport& SupportOf(Object& object)
{
    return object.GetVM().GetXMLSupport();
}

// The index alone does not settle it: the second payload word has to match too.
bool SameIndexFunction(const Value& x, const Value& y)
{
    return x.GetPayload().W0.Index == y.GetPayload().W0.Index &&
           x.GetPayload().W1.Bits == y.GetPayload().W1.Bits;
}

// Order of the texts' UTF-16 units, as scripts compare strings; the shorter of two texts agreeing
// over its length is the lesser. UTF-8 byte order is the same except where a character beyond
// U+FFFF (a surrogate pair, D800-DBFF first) meets one of U+E000-U+FFFF at the first difference.
bool TextLess(const ASStringNode* a, const ASStringNode* b)
{
    if (a == b) return false;
    const size_t n = std::min(a->ByteSize, b->ByteSize);
    const auto* x = reinterpret_cast<const uint8_t*>(a->pText);
    const auto* y = reinterpret_cast<const uint8_t*>(b->pText);
    size_t i = 0;
    while (i < n && x[i] == y[i])
        ++i;
    // One text is a prefix of the other: "ab" against "abc" stops at i = 2 = n, and 2 < 3 makes
    // "ab" the lesser.
    if (i == n) return a->ByteSize < b->ByteSize;
    // Lead bytes that differ: F0-F4 starts four bytes (beyond U+FFFF), EE-EF three (U+E000-U+FFFF).
    const bool xPair = x[i] >= 0xF0, yPair = y[i] >= 0xF0;
    // The byte on the side that is not the four-byte one. U+1F600 starts with F0 and U+FF01 with
    // EF; as UTF-16 that is D83D against FF01, so the pair is the lesser although its byte is
    // greater.
    const uint8_t other = xPair ? y[i] : x[i];
    if (xPair != yPair && other >= 0xEE && other <= 0xEF) return xPair;
    return x[i] < y[i];
}

CompareResult Of(bool less)
{
    return less ? Compare_True : Compare_False;
}

// The same-kind step of the relational comparison; false when the pair has no such rule.
bool SameKindLess(CompareResult& result, const Value& x, const Value& y)
{
    // An int against a uint is no same-kind pair; AbstractLessThan compares those as Numbers.
    if (x.GetKind() != y.GetKind()) return false;
    switch (x.GetKind())
    {
    case Value::kInt:
        result = Of(x.AsInt() < y.AsInt());
        return true;
    case Value::kUInt:
        result = Of(x.AsUInt() < y.AsUInt());
        return true;
    case Value::kNumber:
        // NaN has no order, and the third outcome lets all four operators answer false for it.
        result = x.IsNaN() || y.IsNaN() ? Compare_Undefined : Of(x.AsNumber() < y.AsNumber());
        return true;
    case Value::kString:
        // A null String is left to the numeric step, where it counts as 0: null < "5" compares 0
        // with 5.
        if (x.IsNull() || y.IsNull()) return false;
        result = Of(TextLess(x.GetStringNode(), y.GetStringNode()));
        return true;
    default:
        return false;
    }
}

// Kinds for loose equality: the null String counts with objects.
Value::Kind EqualityKind(const Value& v)
{
    // With this a null String meets a null object in the same-kind branch, and undefined == null
    // holds for both forms of null.
    return v.IsString() && v.IsNull() ? Value::kObject : v.GetKind();
}

bool IsNumberKind(Value::Kind k)
{
    // These are the kinds AbstractEqual rewrites as a Number before it calls itself again. kNumber
    // must stay out: a Number against a String would be rewritten as itself without end.
    return k == Value::kBoolean || k == Value::kInt || k == Value::kUInt;
}

} // namespace

bool StrictEqual(const Value& x, const Value& y)
{
    // Tested before the kinds, so a null String and a null object are strictly equal.
    if (x.IsNull() && y.IsNull()) return true;
    const Value::Kind xk = x.GetKind();
    const Value::Kind yk = y.GetKind();
    if (xk != yk)
    {
        // int -1 and uint 4294967295 have the same 32 bits; the sign test keeps them unequal.
        if (xk == Value::kInt && yk == Value::kUInt) return x.AsInt() >= 0 && x.AsUInt() == y.AsUInt();
        if (xk == Value::kUInt && yk == Value::kInt) return y.AsInt() >= 0 && x.AsUInt() == y.AsUInt();
        // A double holds each 32-bit integer exactly, so the widening cannot make two different
        // numbers equal.
        if (yk == Value::kNumber && (xk == Value::kInt || xk == Value::kUInt))
            return (xk == Value::kInt ? double(x.AsInt()) : double(x.AsUInt())) == y.AsNumber();
        if (xk == Value::kNumber && (yk == Value::kInt || yk == Value::kUInt))
            return (yk == Value::kInt ? double(y.AsInt()) : double(y.AsUInt())) == x.AsNumber();
        return false;
    }
    switch (xk)
    {
    case Value::kUndefined:
        return true;
    case Value::kBoolean:
        return x.AsBool() == y.AsBool();
    case Value::kInt:
    case Value::kUInt:
        return x.AsUInt() == y.AsUInt();
    case Value::kNumber:
        // By the rules of floating point NaN differs from itself, and +0 equals -0.
        return x.AsNumber() == y.AsNumber();
    case Value::kThunk:
        return x.GetPayload().W0.pThunk == y.GetPayload().W0.pThunk;
    case Value::kString:
        // Compares nodes and not bytes, which relies on equal texts sharing one node.
        return x.GetStringNode() == y.GetStringNode();
    case Value::kNamespace:
    case Value::kObject:
        // Namespaces are compared by identity here; AbstractEqual compares them by URI and kind.
        return x.GetObject() == y.GetObject();
    case Value::kMethodInd:
    case Value::kVTableInd:
        return SameIndexFunction(x, y);
    case Value::kThunkClosure:
        // The same function taken from two different objects gives unequal closures.
        return x.GetClosure() == y.GetClosure() && x.GetPayload().W0.pThunk == y.GetPayload().W0.pThunk;
    case Value::kVTableIndClosure:
        return x.GetClosure() == y.GetClosure() && x.GetPayload().W0.Index == y.GetPayload().W0.Index;
    default:
        return false;
    }
}

// False means that a conversion or an XML comparison failed, and result then carries no answer.
// Conversions may run script.
bool AbstractEqual(bool& result, const Value& x, const Value& y)
{
    Object* xo = NonNullObject(x);
    Object* yo = NonNullObject(y);
    // A list goes first, before the identity and null rules, so XML support also decides list
    // against null. When only y is a list, the operands are handed over in reverse.
    if (xo && SupportOf(*xo).IsXMLListObject(*xo)) return SupportOf(*xo).EqualsXMLList(result, *xo, y);
    if (yo && SupportOf(*yo).IsXMLListObject(*yo)) return SupportOf(*yo).EqualsXMLList(result, *yo, x);

    const Value::Kind xk = EqualityKind(x);
    const Value::Kind yk = EqualityKind(y);
    if (xk == yk)
    {
        switch (xk)
        {
        case Value::kUndefined:
            result = true;
            return true;
        case Value::kBoolean:
            result = x.AsBool() == y.AsBool();
            return true;
        case Value::kInt:
        case Value::kUInt:
            result = x.AsUInt() == y.AsUInt();
            return true;
        case Value::kNumber:
            result = x.AsNumber() == y.AsNumber();
            return true;
        case Value::kThunk:
            result = x.GetPayload().W0.pThunk == y.GetPayload().W0.pThunk;
            return true;
        case Value::kMethodInd:
        case Value::kVTableInd:
            result = SameIndexFunction(x, y);
            return true;
        case Value::kString:
            result = x.GetStringNode() == y.GetStringNode();
            return true;
        case Value::kNamespace:
        {
            const Namespace* a = x.GetNamespace();
            const Namespace* b = y.GetNamespace();
            // Two separate Namespace objects are equal when they share the URI node and the low
            // four bits of the kind.
            result = a && b && a->GetUri().GetNode() == b->GetUri().GetNode() &&
                     (a->GetKind() & 0xF) == (b->GetKind() & 0xF);
            return true;
        }
        case Value::kThunkClosure:
            result = x.GetClosure() == y.GetClosure() && x.GetPayload().W0.pThunk == y.GetPayload().W0.pThunk;
            return true;
        case Value::kVTableIndClosure:
            result = x.GetClosure() == y.GetClosure() && x.GetPayload().W0.Index == y.GetPayload().W0.Index;
            return true;
        case Value::kObject:
        {
            // Two nulls (object or String) are equal.
            if ((x.IsNull() && y.IsNull()) || (xo && xo == yo))
            {
                result = true;
                return true;
            }
            // Two distinct objects are unequal unless both are XML or both are QName, where the
            // contents decide.
            result = false;
            if (!xo || !yo) return true;
            XMLSupport& support = SupportOf(*xo);
            if (support.IsXMLObject(*xo) && support.IsXMLObject(*yo))
                return support.EqualsXML(result, *xo, *yo);
            if (support.IsQNameObject(*xo) && support.IsQNameObject(*yo))
                return support.EqualsQName(result, *xo, *yo);
            return true;
        }
        default:
            result = false;
            return true;
        }
    }

    if (xo && SupportOf(*xo).IsXMLObject(*xo))
    {
        // EqualsValue may leave the matter open; decided stays false then and the general rules
        // below go on.
        bool decided = false;
        if (!SupportOf(*xo).EqualsValue(decided, result, *xo, y)) return false;
        if (decided) return true;
    }
    else if (yo && SupportOf(*yo).IsXMLObject(*yo))
    {
        bool decided = false;
        if (!SupportOf(*yo).EqualsValue(decided, result, *yo, x)) return false;
        if (decided) return true;
    }
    if (x.IsNull() && y.IsNull())
    {
        result = true;
        return true;
    }
    // Undefined equals only null among the objects, and no conversion is made to find out.
    if (xk == Value::kUndefined && yk == Value::kObject)
    {
        result = y.IsNull();
        return true;
    }
    if (xk == Value::kObject && yk == Value::kUndefined)
    {
        result = x.IsNull();
        return true;
    }
    if (IsNumberKind(xk))
    {
        // The answer can be dropped because Boolean, int and uint always convert. For true == "1"
        // this gives 1 against "1", and the Number and String rule then compares 1 with 1.
        double n = 0;
        (void)x.ToNumberImpl(n);
        Value xn;
        xn.SetNumber(n);
        return AbstractEqual(result, xn, y);
    }
    if ((xk == Value::kNumber && yk == Value::kString) || (xk == Value::kString && yk == Value::kNumber))
    {
        double a = 0;
        double b = 0;
        (void)x.ToNumberImpl(a);
        (void)y.ToNumberImpl(b);
        // An empty text reads as 0, so 0 == "" is true; a text that is no number gives NaN and
        // equals nothing.
        result = a == b;
        return true;
    }
    if (IsNumberKind(yk))
    {
        double n = 0;
        (void)y.ToNumberImpl(n);
        Value yn;
        yn.SetNumber(n);
        return AbstractEqual(result, x, yn);
    }
    const bool xPrimitive = xk == Value::kString || xk == Value::kNumber;
    const bool yPrimitive = yk == Value::kString || yk == Value::kNumber;
    if ((xPrimitive && yk == Value::kObject) || (xk == Value::kObject && yPrimitive))
    {
        const Value& object = xPrimitive ? y : x;
        const Value& other = xPrimitive ? x : y;
        Object* o = NonNullObject(object);
        // Null is not converted here: 0 == null is false, although null counts as 0 when values
        // are ordered.
        if (!o)
        {
            result = false;
            return true;
        }
        Value primitive;
        if (!o->DefaultValue(primitive, Value::Hint_None)) return false;
        // An object answered in place of a primitive raises 1050; passing it on would ask for
        // default values again and again.
        if (!primitive.IsPrimitive())
        {
            o->GetVM().ThrowTypeError(FormatErrorText(1050, o->GetVM()));
            return false;
        }
        return xPrimitive ? AbstractEqual(result, other, primitive) : AbstractEqual(result, primitive, other);
    }
    result = false;
    return true;
}

// False means a conversion failed. x is converted before y, which scripts can notice through their
// valueOf and toString methods.
bool AbstractLessThan(CompareResult& result, const Value& x, const Value& y)
{
    if (SameKindLess(result, x, y)) return true;
    // An int or uint against another numeric kind (a loop index against a length): every one of
    // them is exact as a Number, which is what the steps below would compare.
    if (double a, b; NumericPrimitive(x, a) && NumericPrimitive(y, b))
    {
        result = std::isnan(a) || std::isnan(b) ? Compare_Undefined : Of(a < b);
        return true;
    }
    Value xp;
    if (!x.ToPrimitiveNumber(xp)) return false;
    Value yp;
    if (!y.ToPrimitiveNumber(yp)) return false;
    // Two objects may both yield texts, which are then compared as texts: "10" is less than "9".
    if (SameKindLess(result, xp, yp)) return true;
    // A default value that is still an object is not asked again.
    for (const Value* p : {&xp, &yp})
        if (Object* still = NonNullObject(*p))
        {
            still->GetVM().ThrowTypeError(FormatErrorText(1050, still->GetVM()));
            return false;
        }
    // Mixed kinds end as Numbers: "10" < 9 compares 10 with 9, and undefined becomes NaN.
    if (!xp.ConvertToNumber() || !yp.ConvertToNumber()) return false;
    if (xp.IsNaN() || yp.IsNaN())
        result = Compare_Undefined;
    else
        result = Of(xp.AsNumber() < yp.AsNumber());
    return true;
}

bool LessThan(bool& result, const Value& x, const Value& y)
{
    // The outcome stays undefined when the comparison fails, so result is false then.
    CompareResult r = Compare_Undefined;
    const bool ok = AbstractLessThan(r, x, y);
    result = r == Compare_True;
    return ok;
}

bool GreaterThan(bool& result, const Value& x, const Value& y)
{
    CompareResult r = Compare_Undefined;
    // x > y is asked as y < x, so y is the operand converted first.
    const bool ok = AbstractLessThan(r, y, x);
    result = r == Compare_True;
    return ok;
}

bool LessOrEqual(bool& result, const Value& x, const Value& y)
{
    CompareResult r = Compare_Undefined;
    const bool ok = AbstractLessThan(r, y, x);
    // x <= y holds when y < x is definitely false: for 3 and 3 it is, so the answer is true.
    // Testing for "not true" instead would let NaN pass.
    result = r == Compare_False;
    return ok;
}

bool GreaterOrEqual(bool& result, const Value& x, const Value& y)
{
    CompareResult r = Compare_Undefined;
    const bool ok = AbstractLessThan(r, x, y);
    // Negates x < y in the same way, with the operands in their own order.
    result = r == Compare_False;
    return ok;
}

} // namespace Lodestone::Fx::AS3
