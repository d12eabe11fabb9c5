/*
 * Turns script values into numbers, strings, primitives and array indexes, and builds addition on
 * top of that. Simple kinds are settled by a switch on the kind; a non-null object goes through
 * Object::DefaultValue, which calls its valueOf or toString, so such a conversion can run script
 * and fail. A false answer from a conversion must be passed on by the caller, while from the index
 * parsers it only says that the text or value is no index. The ConvertTo members change a value in
 * place through the const conversions, and the operand helpers near the end apply them to the top
 * two values of a stack.
 */
#include "fx/as3/vm/Conversions.h"

#include "fx/ASUtils.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "kernel/StringBuffer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace
{

// Shared by ToString, ToStringBuffer and Describe, which have to give the same text for a
// function.
constexpr const char* FunctionText = "function Function() {}";

bool IsFunctionKind(Value::Kind k)
{
    // kMethodInd is left out: it converts to NaN and adds no text, though ToBoolean answers true
    // for it.
    return k == Value::kThunk || k == Value::kVTableInd || k == Value::kThunkClosure ||
           k == Value::kVTableIndClosure;
}

Object* ObjectOf(const Value& v)
{
    return v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
}

// Always answers false, so a caller can raise and leave in one statement.
bool RaiseNoPrimitive(VM& vm)
{
    vm.ThrowTypeError(FormatErrorText(1050, vm));
    return false;
}

// The primitive of v for a conversion that needs one; a default value that is still an object
// raises 1050.
bool PrimitiveFor(const Value& v, Value& primitive, Value::Hint hint)
{
    Object* object = ObjectOf(v);
    // Nothing is raised for a null or a non-object, so callers settle those before they come here.
    if (!object) return false;
    if (!object->DefaultValue(primitive, hint)) return false;
    // The callers convert the primitive by calling themselves again; refusing an object here is
    // what ends that recursion.
    if (!primitive.IsPrimitive()) return RaiseNoPrimitive(object->GetVM());
    return true;
}

bool OnlyWhiteSpaceFrom(const char* text, size_t size, size_t pos)
{
    // pos must not exceed size, since the subtraction is unsigned. With nothing left the answer is
    // true.
    return ASUtils::SkipWhiteSpace(text + pos, size - pos) == text + size;
}

// A decimal text with a full stop or an exponent mark; hexadecimal digits are no exponent.
bool HasFractionOrExponent(const char* text, size_t size)
{
    const char* p = ASUtils::SkipWhiteSpace(text, size);
    const char* end = text + size;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
    for (; p < end; ++p)
        if (*p == '.' || *p == 'e' || *p == 'E') return true;
    return false;
}

} // namespace

// ---- numbers and texts

double StringToNumberValue(const char* text, size_t size)
{
    if (size == 0) return 0;
    // Plain decimal texts (the common case) in one correctly rounded pass; zeros, blanks, hex,
    // infinities and anything not read to its end take the full path.
    const char first = text[0] == '-' && size > 1 ? text[1] : text[0];
    // from_chars would also accept texts such as "inf" and "nan"; the test for a leading digit or
    // full stop keeps them out.
    if ((first >= '0' && first <= '9') || first == '.')
    {
        double quick = 0;
        const auto read = std::from_chars(text, text + size, quick);
        // "0x10" stops at the x and so is not read to its end, and "1e999" reports a range error;
        // both go on to the full path.
        if (read.ec == std::errc() && read.ptr == text + size && quick != 0) return quick;
    }
    unsigned pos = 0;
    double x = NumberUtil::StringToNumber(text, unsigned(size), &pos);
    const bool accepted = !std::isnan(x);
    if (!accepted && pos == size) return 0; // blanks only
    if (accepted && x == 0)
    {
        // An integer text such as "-0" reads +0; a fraction or exponent form such as "-0.0" keeps
        // its sign, as the recorded player gives 1 / "-0.0" as -Infinity.
        if (pos == size && !HasFractionOrExponent(text, size)) return 0;
        // Zero followed by blanks is done, with its sign kept.
        if (OnlyWhiteSpaceFrom(text, size, pos)) return x;
    }
    // A text that was refused, or a zero with more than blanks behind it, gets a second reading as
    // an integer.
    if (!accepted || x == 0)
    {
        x = NumberUtil::ParseInt(text, unsigned(size), 0, &pos);
        if (std::isnan(x)) return x;
    }
    // Blanks may follow the number but nothing else: "12 " gives 12, "12abc" gives NaN.
    return OnlyWhiteSpaceFrom(text, size, pos) ? x : NumberUtil::NaN();
}

namespace
{

// Decimal digits worth at most 4294967295. Padded: leading zeros and a '.' followed only by '0'
// characters are allowed; otherwise the text must be canonical ("0", or no leading zero).
bool ParseIndexDigits(const char* text, size_t size, bool padded, uint32_t& result)
{
    // Signs and leading blanks are refused along with the empty text.
    if (size == 0 || text[0] < '0' || text[0] > '9') return false;
    // "0" is an index, but "07" is an ordinary property name.
    if (!padded && text[0] == '0' && size > 1) return false;
    uint64_t value = 0;
    size_t i = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + uint64_t(text[i] - '0');
        // Checked after every digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow.
        if (value > 0xFFFFFFFFu) return false;
    }
    if (i < size)
    {
        // With padding allowed, "3.00" and "3." both read as 3, while "3.5" is refused.
        if (!padded || text[i] != '.') return false;
        for (++i; i < size; ++i)
            if (text[i] != '0') return false;
    }
    result = uint32_t(value);
    return true;
}

} // namespace

bool ParseArrayIndexString(const ASStringNode* node, uint32_t& result)
{
    // Accepts values up to 4294967295; the lower limit for Array is applied in GetArrayIndex only.
    return node && ParseIndexDigits(node->pText, node->ByteSize, false, result);
}

bool ParseIntegralNumberString(const ASStringNode* node, double& result)
{
    // Unlike the index parsers this has no upper limit and allows leading zeros, hence the double:
    // "007.00" gives 7.
    if (!node || node->ByteSize == 0) return false;
    const char* text = node->pText;
    const size_t size = node->ByteSize;
    size_t i = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == 0) return false;
    if (i < size)
    {
        if (text[i] != '.') return false;
        for (size_t j = i + 1; j < size; ++j)
            if (text[j] != '0') return false;
    }
    // Only the digits are copied, which gives strtod the terminated text it needs and keeps the
    // locale's decimal mark out of play.
    result = std::strtod(std::string(text, i).c_str(), nullptr);
    return true;
}

bool GetArrayIndex(const Value& name, uint32_t& index, IndexNames rule)
{
    // An Array's largest index is 4294967294, one below its largest possible length; for the other
    // rule the whole 32-bit range is open.
    const uint32_t last = rule == IndexNames::Array ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    uint32_t found = 0;
    switch (name.GetKind())
    {
    case Value::kInt:
        if (name.AsInt() < 0) return false;
        found = uint32_t(name.AsInt());
        break;
    case Value::kUInt:
        found = name.AsUInt();
        break;
    case Value::kNumber:
    {
        const double d = name.AsNumber();
        // Written as a negated range test so that NaN is refused too. The range has to be checked
        // before the cast, which is undefined for values that do not fit.
        if (!(d >= 0 && d <= double(last)) || d != std::floor(d)) return false;
        found = uint32_t(d);
        break;
    }
    case Value::kString:
        // Under the Vector rule "007" and "3.0" name elements; under the Array rule they stay
        // plain names.
        if (name.IsNull() || !ParseIndexDigits(name.GetStringNode()->pText, name.GetStringNode()->ByteSize,
                                               rule == IndexNames::Vector, found))
            return false;
        break;
    default:
        return false;
    }
    // Still needed for uint and String names, which can be 4294967295. index is written only on
    // success.
    if (found > last) return false;
    index = found;
    return true;
}

bool GetIndexName(const Multiname& mn, uint32_t& index, IndexNames rule)
{
    // An attribute name is never an index, even when its text is all digits.
    return !(mn.GetKind() & Multiname::Flag_Attribute) && GetArrayIndex(mn.GetName(), index, rule);
}

// ---- value conversions

bool Value::ToBoolean() const
{
    switch (GetKind())
    {
    case kBoolean:
        return AsBool();
    case kInt:
    case kUInt:
        return AsUInt() != 0;
    case kNumber:
        // Both zeros and NaN are false.
        return !(AsNumber() == 0 || IsNaN());
    case kThunk:
    case kMethodInd:
    case kVTableInd:
    case kThunkClosure:
    case kVTableIndClosure:
        return true;
    case kString:
        // Only the length counts, so "0" and "false" are true.
        return !IsNull() && GetStringNode()->ByteSize != 0;
    case kNamespace:
        return GetNamespace() != nullptr;
    case kObject:
        // The object is not asked for a primitive, so this conversion runs no script and cannot
        // fail.
        return GetObject() != nullptr;
    default:
        return false;
    }
}

// Fails only for a non-null object, when its default value cannot be had or is still an object.
bool Value::ToNumberImpl(double& result) const
{
    switch (GetKind())
    {
    case kUndefined:
        result = NumberUtil::NaN();
        return true;
    case kBoolean:
        result = AsBool() ? 1 : 0;
        return true;
    case kInt:
        result = AsInt();
        return true;
    case kUInt:
        result = AsUInt();
        return true;
    case kNumber:
        result = AsNumber();
        return true;
    case kString:
        result = IsNull() ? 0 : StringToNumberValue(GetStringNode()->pText, GetStringNode()->ByteSize);
        return true;
    case kObject:
        if (!GetObject())
        {
            result = 0;
            return true;
        }
        break;
    case kThunk:
    case kVTableInd:
    case kThunkClosure:
    case kVTableIndClosure:
        result = 0;
        return true;
    case kNamespace:
    {
        const ASStringNode* uri = GetNamespace() ? GetNamespace()->GetUri().GetNode() : nullptr;
        // A namespace counts as the number its URI text reads as, usually NaN; a null one gives 0.
        result = uri ? StringToNumberValue(uri->pText, uri->ByteSize) : 0;
        return true;
    }
    default:
        result = NumberUtil::NaN();
        return true;
    }
    Value primitive;
    if (!PrimitiveFor(*this, primitive, Hint_Number)) return false;
    // Goes one level deep at most, because PrimitiveFor has already refused anything that is not
    // primitive.
    return primitive.ToNumberImpl(result);
}

bool Value::ToInt32(int32_t& result) const
{
    switch (GetKind())
    {
    case kUndefined:
    case kThunk:
        result = 0;
        return true;
    case kBoolean:
        result = AsBool() ? 1 : 0;
        return true;
    case kInt:
    case kUInt:
        // A uint keeps its bits: 4294967295 reads as -1. ToUInt32 relies on this to get the same
        // value back.
        result = AsInt();
        return true;
    case kNumber:
        result = DoubleToInt32(AsNumber());
        return true;
    default:
    {
        // The remaining kinds pass through Number first, so a text such as "12" is parsed and then
        // reduced to 32 bits.
        double number = 0;
        if (!ToNumberImpl(number)) return false;
        result = DoubleToInt32(number);
        return true;
    }
    }
}

bool Value::ToUInt32(uint32_t& result) const
{
    int32_t bits = 0;
    if (!ToInt32(bits)) return false;
    result = uint32_t(bits);
    return true;
}

namespace
{

// The decimal text of an int, uint or Number value.
size_t NumericText(const Value& v, char (&text)[40])
{
    switch (v.GetKind())
    {
    case Value::kInt:
        // to_chars writes no terminating zero; the returned length alone bounds the text.
        return size_t(std::to_chars(text, text + sizeof(text), v.AsInt()).ptr - text);
    case Value::kUInt:
        return size_t(std::to_chars(text, text + sizeof(text), v.AsUInt()).ptr - text);
    default:
        return NumberToString(text, sizeof(text), v.AsNumber());
    }
}

// The text of a non-null String or a number, without making a string of it; false for other values.
bool PlainText(const Value& v, char (&buffer)[40], const char*& text, size_t& size)
{
    const Value::Kind k = v.GetKind();
    if (k == Value::kString && !v.IsNull())
    {
        // The text points into the String's own node, or below into buffer, so it is good only
        // while both v and buffer live.
        text = v.GetStringNode()->pText;
        size = v.GetStringNode()->ByteSize;
        return true;
    }
    if (k != Value::kInt && k != Value::kUInt && k != Value::kNumber) return false;
    size = NumericText(v, buffer);
    text = buffer;
    return true;
}

} // namespace

bool Value::ToString(ASString& result) const
{
    // The new string comes from the manager of result, so the caller must pass a string that
    // already has one, as ConvertToString does.
    ASStringManager* manager = result.GetManager();
    char text[40];
    size_t length = 0;
    switch (GetKind())
    {
    case kUndefined:
        result = manager->CreateConstString("undefined");
        return true;
    case kBoolean:
        result = manager->CreateConstString(AsBool() ? "true" : "false");
        return true;
    case kInt:
    case kUInt:
    case kNumber:
        length = NumericText(*this, text);
        break;
    case kThunk:
    case kVTableInd:
    case kThunkClosure:
    case kVTableIndClosure:
        result = manager->CreateConstString(FunctionText);
        return true;
    case kInstanceTraits:
    case kClassTraits:
        result = manager->GetEmptyString();
        return true;
    case kString:
        result = IsNull() ? manager->CreateConstString("null") : AsString();
        return true;
    case kNamespace:
        // For a null namespace result keeps what the caller put in it.
        if (GetNamespace()) result = GetNamespace()->GetUri();
        return true;
    case kObject:
    {
        if (!GetObject())
        {
            result = manager->CreateConstString("null");
            return true;
        }
        Value primitive;
        // With the String hint toString is asked before valueOf.
        if (!PrimitiveFor(*this, primitive, Hint_String)) return false;
        return primitive.ToString(result);
    }
    default:
        return true;
    }
    result = manager->CreateStringN(text, length);
    return true;
}

bool Value::ToPrimitive(ASStringManager& sm, Value& result, Hint hint) const
{
    const Kind k = GetKind();
    // Relies on the order of the Kind values: everything up to kNumber is already primitive.
    if (k <= kNumber || k == kString)
    {
        result.Assign(*this);
        return true;
    }
    if (IsFunctionKind(k))
    {
        result.SetNumber(0);
        return true;
    }
    if (k == kNamespace)
    {
        if (GetNamespace()) result.SetString(GetNamespace()->GetUri());
        return true;
    }
    if (k != kObject) return true;
    auto* object = static_cast<Object*>(GetObject());
    if (!object)
    {
        // The hint decides what null becomes: 0 for None and Number, the text "null" for String.
        if (hint == Hint_None || hint == Hint_Number)
            result.SetNumber(0);
        else if (hint == Hint_String)
            result.SetString(sm.CreateConstString("null"));
        return true;
    }
    // The answer may still be an object; Add tests for that itself.
    return object->DefaultValue(result, hint);
}

bool Value::ToPrimitiveNumber(Value& result) const
{
    if (IsObject() && !GetObject())
    {
        // Unlike ToPrimitive this makes no new string for any kind, so it needs no string manager.
        result.SetNumber(0);
        return true;
    }
    const Kind k = GetKind();
    if (k == kNamespace && GetNamespace())
    {
        result.SetString(GetNamespace()->GetUri());
        return true;
    }
    if (k != kObject)
    {
        if (IsFunctionKind(k))
            result.SetNumber(0);
        else
            result.Assign(*this);
        return true;
    }
    // AbstractLessThan raises 1050 if this yields another object.
    return static_cast<Object*>(GetObject())->DefaultValue(result, Hint_Number);
}

bool Value::ConvertToInt32()
{
    int32_t i = 0;
    // A failed conversion leaves the value as it was; the other ConvertTo members keep the same
    // rule.
    if (!ToInt32(i)) return false;
    SetInt(i);
    return true;
}

bool Value::ConvertToUInt32()
{
    uint32_t u = 0;
    if (!ToUInt32(u)) return false;
    SetUInt32(u);
    return true;
}

bool Value::ConvertToNumber()
{
    double n = 0;
    if (!ToNumberImpl(n)) return false;
    SetNumber(n);
    return true;
}

bool Value::ConvertToString(ASStringManager& sm)
{
    ASString s = sm.GetEmptyString();
    if (!ToString(s)) return false;
    SetString(s);
    return true;
}

bool Value::ConvertToPrimitive(ASStringManager& sm)
{
    // The conversion fills a separate value, so this one still holds its object while script runs
    // and is unchanged on failure. After the swap the old content dies with the local.
    Value primitive;
    if (!ToPrimitive(sm, primitive, Hint_None)) return false;
    Swap(primitive);
    return true;
}

bool Value::ToArrayIndex(uint32_t& result) const
{
    switch (GetKind())
    {
    case kString:
        // The text must be a canonical index, without leading zeros.
        return ParseArrayIndexString(GetStringNode(), result);
    case kInt:
    case kUInt:
        // Negative ints are not refused as they are in GetArrayIndex: -1 reads as 4294967295.
        result = AsUInt();
        return true;
    case kNumber:
        result = uint32_t(DoubleToInt32(AsNumber()));
        return true;
    default:
        return false;
    }
}

bool Object::DefaultValue(Value& result, Value::Hint hint)
{
    VM& vm = GetVM();
    // XML objects and lists read as text whatever the hint. Without a hint the Number order
    // applies, except for the Date class outside any package, so that date + 1 joins texts.
    Value::Hint effective = hint;
    if (vm.GetXMLSupport().IsXMLObject(*this) || vm.GetXMLSupport().IsXMLListObject(*this))
        effective = Value::Hint_String;
    else if (hint == Value::Hint_None)
    {
        effective = Value::Hint_Number;
        if (GetTraits().IsInstanceTraits())
        {
            // Traits built without a descriptor have no class info, hence the chain of null tests
            // before the name is read.
            const ClassInfo* info = static_cast<InstanceTraits&>(GetTraits()).GetClassInfo();
            if (info && info->Type && info->Type->Name && std::strcmp(info->Type->Name, "Date") == 0 &&
                (!info->Type->PkgName || !*info->Type->PkgName))
                effective = Value::Hint_String;
        }
    }
    StringManager& sm = vm.GetStringManager();
    // The String order asks toString and then valueOf; the Number order asks them the other way
    // round.
    const ASString& first =
        sm.GetBuiltin(effective == Value::Hint_String ? Builtin_toString : Builtin_valueOf);
    const ASString& second =
        sm.GetBuiltin(effective == Value::Hint_String ? Builtin_valueOf : Builtin_toString);
    Value value;
    if (!ExecuteProperty(Multiname(&vm.GetPublicNamespace(), Value::ConstructString(first)), value, 0,
                         nullptr))
        return false;
    // The second method runs only if the first gave an object. A plain object's valueOf answers
    // the object itself, so its toString supplies the primitive.
    if (!value.IsPrimitive())
    {
        // The swap with a temporary releases the first answer before the second call writes its
        // own.
        Value().Swap(value);
        if (!ExecuteProperty(Multiname(&vm.GetPublicNamespace(), Value::ConstructString(second)), value, 0,
                             nullptr))
            return false;
    }
    // The second answer is handed on unchecked, so callers test it for being primitive. On failure
    // result is untouched.
    result.Swap(value);
    return true;
}

// ---- addition

bool Add(StringManager& sm, Value& result, const Value& x, const Value& y)
{
    Object* xo = ObjectOf(x);
    Object* yo = ObjectOf(y);
    if (xo && yo)
    {
        // XML support gets the first say on two objects; if handled stays false, the ordinary
        // rules follow.
        bool handled = false;
        Value xml;
        if (!xo->GetVM().GetXMLSupport().Add(handled, xml, x, y)) return false;
        if (handled)
        {
            result.Assign(xml);
            return true;
        }
    }
    const Value::Kind xk = x.GetKind();
    const Value::Kind yk = y.GetKind();
    if (xk == Value::kString || yk == Value::kString)
    {
        // String and number operands join in one step: the number's text is never interned alone.
        char xb[40], yb[40];
        const char *xt = nullptr, *yt = nullptr;
        size_t xn = 0, yn = 0;
        // Only non-null Strings and numbers qualify: "a" + 1 is joined from the bytes "a" and "1".
        if (PlainText(x, xb, xt, xn) && PlainText(y, yb, yt, yn))
        {
            ASStringManager* manager = sm.GetStringManager();
            // A left operand that is the result and the string's only holder (the middle of a longer
            // sum) may be extended in place.
            if (&result == &x && x.GetKind() == Value::kString)
                result.SetStringNode(manager->AppendToNode(x.GetStringNode(), yt, yn));
            else
                result.SetString(ASString(manager->CreateStringNode(xt, xn, yt, yn)));
            return true;
        }
        // Reached when one operand is null, undefined, a Boolean or some other kind without plain
        // text: "a" + null gives "anull".
        ASString xs = sm.CreateEmptyString();
        if (!x.ToString(xs)) return false;
        ASString ys = sm.CreateEmptyString();
        if (!y.ToString(ys)) return false;
        // Written last because result may be the same value as x, which has to stay readable until
        // both texts exist.
        result.SetString(xs + ys);
        return true;
    }
    // Depends on the order of the Kind values; past kNumber an operand may need a primitive first.
    if (xk > Value::kNumber || yk > Value::kNumber)
    {
        ASStringManager& runtime = *sm.CreateEmptyString().GetManager();
        // A null operand stays null: its primitive with hint 0 would be +0, and obj + null must
        // read "null" as a string operand does.
        Value xp;
        if (x.IsNull())
            xp.Assign(x);
        else if (!x.ToPrimitive(runtime, xp, Value::Hint_None))
            return false;
        Value yp;
        if (y.IsNull())
            yp.Assign(y);
        else if (!y.ToPrimitive(runtime, yp, Value::Hint_None))
            return false;
        // A null operand passes this test, as ObjectOf answers null for it.
        for (const Value* p : {&xp, &yp})
            if (Object* still = ObjectOf(*p); still) return RaiseNoPrimitive(still->GetVM());
        // One level deep only, since the String branch settles it. With 1 + null for a null object
        // neither side is a String, so the sum below is 1 + 0 = 1.
        if (xp.GetKind() == Value::kString || yp.GetKind() == Value::kString) return Add(sm, result, xp, yp);
        double a = 0;
        double b = 0;
        if (!xp.ToNumberImpl(a) || !yp.ToNumberImpl(b)) return false;
        result.SetNumber(a + b);
        return true;
    }
    // Undefined, Boolean and numeric operands are left: true + 1 gives 2, undefined + 1 gives NaN.
    double a = 0;
    double b = 0;
    if (!x.ToNumberImpl(a) || !y.ToNumberImpl(b)) return false;
    result.SetNumber(a + b);
    return true;
}

// ---- the machine's pieces

XMLSupport& XMLSupport::GetStub()
{
    // One stub serves every machine that has no XML support of its own, so callers never test for
    // null.
    static XMLSupport stub;
    return stub;
}

XMLSupport& VM::GetXMLSupport() const
{
    return pXMLSupport ? *pXMLSupport : XMLSupport::GetStub();
}

ASString VM::ValueToString(const Value& v)
{
    // If the conversion fails the caller gets the empty string and is not told.
    ASString s = GetStringManager().CreateEmptyString();
    (void)v.ToString(s);
    return s;
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

ASString Value::Describe(StringManager& sm) const
{
    // Describes a value without running script: objects are named from their traits and not
    // through toString.
    ASString empty = sm.CreateEmptyString();
    char text[40];
    switch (GetKind())
    {
    case kUndefined:
    case kBoolean:
    case kInt:
    case kUInt:
    case kNumber:
    {
        // These kinds always convert, so the answer can be dropped.
        ASString s = empty;
        (void)ToString(s);
        return s;
    }
    case kThunk:
        return sm.CreateConstString("thunk");
    case kMethodInd:
        std::snprintf(text, sizeof(text), "Method ind: %u", Data.W0.UIValue);
        return sm.CreateString(text);
    case kVTableInd:
        std::snprintf(text, sizeof(text), "VTable ind: %d", Data.W0.IValue);
        return sm.CreateString(text);
    case kString:
        return IsNull() ? sm.GetBuiltin(Builtin_null) : AsString();
    case kNamespace:
    {
        const Namespace* ns = GetNamespace();
        if (!ns) return empty;
        ASString s = sm.CreateConstString(NamespaceKindName(ns->GetKind()));
        // The kind's name stands alone when the URI is empty; otherwise a space and the URI
        // follow.
        if (ns->GetUri().GetSize() != 0) s = s + " " + ns->GetUri();
        return s;
    }
    case kObject:
    {
        if (!GetObject()) return sm.GetBuiltin(Builtin_null);
        const Traits& traits = static_cast<Object*>(GetObject())->GetTraits();
        if (traits.GetBuiltinKind() == Traits::Kind_Function) return sm.CreateConstString(FunctionText);
        const ASString name = traits.GetName();
        // An object with class traits is a class object and reads "[class Name]", any other
        // "[object Name]".
        return sm.CreateConstString(traits.IsClassTraits() ? "[class " : "[object ") + name + "]";
    }
    case kThunkClosure:
        return sm.CreateConstString("ThunkClosure");
    case kVTableIndClosure:
        return sm.CreateConstString("VTableIndClosure");
    default:
        return empty;
    }
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

namespace
{

template <class T, bool (Value::*Convert)(), T (*Read)(const Value&)>
BinaryOperands<T> ConvertBinaryOperands(Value*& top)
{
    // Gives Left a valid target when a conversion fails. It is shared between calls, so its
    // content means nothing.
    static Value::Payload scratch;
    BinaryOperands<T> result{false, T(0), &scratch};
    // top points at the right operand itself, with the left one directly below, so two values must
    // be on the stack.
    Value* right = top;
    Value* left = top - 1;
    // The right operand is converted first, and if it fails the left one is not converted at all.
    if ((right->*Convert)() && (left->*Convert)())
    {
        result.Success = true;
        result.Right = Read(*right);
        // Left points into the stack slot, so it holds only while that slot stays in place.
        result.Left = &left->GetPayload();
    }
    // The slot is popped on failure too, so the stack has the same depth either way. Right was
    // copied out above, before its value is destroyed.
    right->~Value();
    top = left;
    return result;
}

// The three readers are free functions because the template takes its reader as a function
// pointer.
int32_t ReadInt(const Value& v)
{
    return v.AsInt();
}
uint32_t ReadUInt(const Value& v)
{
    return v.AsUInt();
}
double ReadNumber(const Value& v)
{
    return v.AsNumber();
}

} // namespace

BinaryOperands<int32_t> ConvertBinaryOperandsInt32(Value*& top)
{
    // On success the left slot has itself become an int, so what Left points at is an int payload.
    return ConvertBinaryOperands<int32_t, &Value::ConvertToInt32, &ReadInt>(top);
}

BinaryOperands<uint32_t> ConvertBinaryOperandsUInt32(Value*& top)
{
    return ConvertBinaryOperands<uint32_t, &Value::ConvertToUInt32, &ReadUInt>(top);
}

BinaryOperands<double> ConvertBinaryOperandsNumber(Value*& top)
{
    return ConvertBinaryOperands<double, &Value::ConvertToNumber, &ReadNumber>(top);
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

bool Value::ToStringBuffer(StringBuffer& buffer) const
{
    // Appends the text ToString would give without making a string for numbers, so a change to
    // either must be made in both.
    const Kind k = GetKind();
    if (k == kMethodInd || k == kInstanceTraits || k == kClassTraits) return true;
    if (k == kString)
    {
        if (IsNull())
            buffer.AppendString("null");
        else
            buffer.AppendString(GetStringNode()->pText, intptr_t(GetStringNode()->ByteSize));
        return true;
    }
    if (k == kNamespace)
    {
        if (const Namespace* ns = GetNamespace())
            buffer.AppendString(ns->GetUri().ToCStr(), intptr_t(ns->GetUri().GetSize()));
        return true;
    }
    // A null object fails this test and gets its "null" in the switch below.
    if (k == kObject && GetObject())
    {
        Value primitive;
        // Nothing has been appended yet when this fails, so the buffer is unchanged.
        if (!PrimitiveFor(*this, primitive, Hint_String)) return false;
        return primitive.ToStringBuffer(buffer);
    }
    char text[40];
    switch (k)
    {
    case kInt:
        // The length is passed because to_chars leaves the text unterminated.
        buffer.AppendString(text, std::to_chars(text, text + sizeof(text), AsInt()).ptr - text);
        return true;
    case kUInt:
        buffer.AppendString(text, std::to_chars(text, text + sizeof(text), AsUInt()).ptr - text);
        return true;
    case kNumber:
        buffer.AppendString(text, intptr_t(NumberToString(text, sizeof(text), AsNumber())));
        return true;
    case kUndefined:
        buffer.AppendString("undefined");
        return true;
    case kBoolean:
        buffer.AppendString(AsBool() ? "true" : "false");
        return true;
    // Only null gets here, as other objects were dealt with above.
    case kObject:
        buffer.AppendString("null");
        return true;
    case kThunk:
    case kVTableInd:
    case kThunkClosure:
    case kVTableIndClosure:
        buffer.AppendString(FunctionText);
        return true;
    default:
        return true;
    }
}

} // namespace Lodestone::Fx::AS3
