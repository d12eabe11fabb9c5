/*
 * Holds script values and function bindings, with their reference counting, conversions and calls.
 * Copying, setting and releasing branch on the kind byte, and a new reference is generally counted
 * before the old one is dropped, because a release can destroy whatever the old content kept
 * alive. Conversions of objects look up a script method, check the nesting counter they share
 * through the environment, call the method through Invoke and convert its result; without such a
 * method they fall back on the object's own text or a fixed text. Add builds on these: both
 * operands become primitives first, then their kinds choose between joining texts and adding
 * numbers.
 */
#include "fx/as2/Value.h"

#include "fx/ASUtils.h"
#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "kernel/Std.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS2
{

namespace
{

// False for null, so the result of ResolveCharacter can be passed straight in. A character without
// the interactive flag is treated by the conversions below as if the handle led nowhere.
bool IsScriptCharacter(const DisplayObject* d)
{
    return d && (d->Flags & DisplayObjectBase::Flag_Interactive) != 0;
}

// Raises the environment's conversion nesting for the life of a script call and what follows it.
class NestingScope
{
public:
    explicit NestingScope(ScriptEnvironment* env) : pEnv(env) { ++pEnv->ConversionNesting; }
    ~NestingScope() { --pEnv->ConversionNesting; }
    // A copy would lower the counter a second time without having raised it, so copying is ruled
    // out.
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

private:
    ScriptEnvironment* pEnv;
};

// Keeps "no such method" apart from "too deep": the first lets a conversion try its fallback
// texts, the second ends it at once with a fixed result.
enum class ConversionCall
{
    NotFound,
    Limited,
    Found,
};

// Looks name ("valueOf", "toString") up on iface for a conversion; Limited when the environment's
// nesting is already at its limit. The caller calls *method under a NestingScope.
ConversionCall FindConversion(ScriptEnvironment* env, MemberInterface* iface, BuiltinName name, Value* method)
{
    // The member is copied into *method, and the caller's local value holds it for the length of
    // the call.
    if (!iface->GetMemberDirect(env->GetNameContext(), env->GetGlobals()->GetBuiltin(name), method))
        return ConversionCall::NotFound;
    // Tested before the caller's NestingScope raises the counter: at 254 the call goes ahead and
    // runs at 255, and a conversion started inside it gets Limited.
    return env->ConversionNesting >= MaxConversionNesting ? ConversionCall::Limited : ConversionCall::Found;
}

} // namespace

// ---- function bindings

FunctionBinding::FunctionBinding(ScriptFunction* function, FunctionScope* frame, uint8_t flags)
    : pFunction(function), pLocalFrame(frame), Flags(flags)
{
    // A set bit means the caller vouches for the lifetime: the pointer is stored without a count,
    // and ReleaseRefs later skips it by the same bit.
    if (pFunction && !(Flags & Flag_FunctionNotOwned)) pFunction->AddRef();
    if (pLocalFrame && !(Flags & Flag_FrameNotOwned)) pLocalFrame->AddRef();
}

// Flags starts at 0 and bit 1 is not taken over, so a copy of a binding that holds its function
// uncounted still counts the function itself.
FunctionBinding::FunctionBinding(const FunctionBinding& other) : pFunction(other.pFunction)
{
    if (pFunction) pFunction->AddRef();
    if (other.pLocalFrame) SetFunctionScope(other.pLocalFrame, other.Flags & Flag_FrameNotOwned);
}

FunctionBinding& FunctionBinding::operator=(const FunctionBinding& other)
{
    if (this == &other) return *this;
    // Read before anything is released: other may live in an object only the old references keep.
    ScriptFunction* function = other.pFunction;
    FunctionScope* frame = other.pLocalFrame;
    const bool frameNotOwned = other.Flags & Flag_FrameNotOwned;
    // With the same function on both sides its count stays as it is, and only the frame is handled
    // below.
    if (function != pFunction)
    {
        ScriptFunction* old = pFunction;
        // This binding's own bit 1 decides for both the old and the new function; when it is set,
        // the pointers are swapped and no count changes.
        const bool owned = !(Flags & Flag_FunctionNotOwned);
        if (owned && function) function->AddRef();
        pFunction = function;
        if (owned && old) old->Release();
    }
    if (frame)
        SetFunctionScope(frame, frameNotOwned);
    else
    {
        FunctionScope* old = pLocalFrame;
        const bool owned = !(Flags & Flag_FrameNotOwned);
        Flags &= uint8_t(~Flag_FrameNotOwned);
        pLocalFrame = nullptr;
        if (old && owned) old->Release();
    }
    return *this;
}

void FunctionBinding::SetFunctionScope(FunctionScope* frame, bool notOwned)
{
    FunctionScope* old = pLocalFrame;
    // Read before Flags is rewritten below: the bit describes the old frame until then, and
    // testing it afterwards would apply the new frame's ownership to the old one.
    const bool oldOwned = !(Flags & Flag_FrameNotOwned);
    // The new count first: the old and new frames may be one object whose count is this one.
    if (frame && !notOwned) frame->AddRef();
    pLocalFrame = frame;
    Flags = notOwned ? uint8_t(Flags | Flag_FrameNotOwned) : uint8_t(Flags & ~Flag_FrameNotOwned);
    if (old && oldOwned) old->Release();
}

// Both pointers are nulled before either count is dropped, so code that a release sets off finds
// an empty binding, and a second call, such as the destructor's, does nothing. Flags is left alone
// because it still says which of the two counts were held.
void FunctionBinding::ReleaseRefs()
{
    ScriptFunction* function = pFunction;
    FunctionScope* frame = pLocalFrame;
    pFunction = nullptr;
    pLocalFrame = nullptr;
    if (function && !(Flags & Flag_FunctionNotOwned)) function->Release();
    if (frame && !(Flags & Flag_FrameNotOwned)) frame->Release();
}

// ---- values: copies and release

const Value& Value::GetUnset()
{
    // Built once, on first use. The kind byte is written directly, as no constructor makes this
    // kind.
    static const Value unset = []
    {
        Value v;
        v.KindByte = uint8_t(Kind::Unset);
        return v;
    }();
    return unset;
}

// Writes the payload without releasing anything, so the target must hold no reference. The
// member-flags byte is left untouched.
void Value::CopyFrom(const Value& other)
{
    KindByte = other.KindByte;
    switch (Kind(other.KindByte))
    {
    case Kind::Undefined:
    case Kind::Null:
    case Kind::Unset:
        Bits = 0;
        break;
    case Kind::Boolean:
        // The whole word is cleared first because a bool fills only one byte of it; the inline
        // copies move all of Bits, not just that byte.
        Bits = 0;
        Boolean = other.Boolean;
        break;
    case Kind::Number:
        Number = other.Number;
        break;
    case Kind::Integer:
        Bits = 0;
        Integer = other.Integer;
        break;
    case Kind::String:
    case Kind::FunctionName:
        StringNode = other.StringNode;
        // The node is used without a null test, so a value of either text kind must have one when
        // it is copied.
        StringNode->AddRef();
        break;
    case Kind::Object:
        Bits = 0;
        // May change the kind byte set above, since a function object is stored as a Function
        // value.
        StoreObject(other.ObjectPtr);
        break;
    case Kind::Character:
        Handle = other.Handle;
        if (Handle) Handle->AddRef();
        break;
    case Kind::Function:
    case Kind::ResolveHandler:
        // The union member is not alive yet, so it is constructed in place; assignment would read
        // stale pointers and flags as an old binding and release them.
        new (&Binding) FunctionBinding(other.Binding);
        break;
    case Kind::Property:
        Accessor = other.Accessor;
        Accessor->AddRef();
        break;
    default:
        // A bad kind holds nothing; its bits are copied as they are.
        std::memcpy(static_cast<void*>(&Binding), &other.Binding, sizeof(Binding));
        break;
    }
}

// Object pointer into a value holding nothing, whose kind byte says Object.
void Value::StoreObject(Object* object)
{
    if (object && object->GetObjectType() == ObjectType_Function)
    {
        // A function object is a Function value of the binding it gives for itself.
        KindByte = uint8_t(Kind::Function);
        // The local binding drops its counts at the end of the block; the one constructed in the
        // payload takes its own.
        const FunctionBinding self = object->ToFunction();
        new (&Binding) FunctionBinding(self);
        return;
    }
    ObjectPtr = object;
    if (object) object->AddRef();
}

Value& Value::AssignCounted(const Value& other)
{
    if (this == &other) return *this;
    // The new references are taken before the old ones go: other may be reachable only through
    // what this value holds.
    Value copy(other);
    // Only kinds from String up can hold something to release; the numeric order of the kinds
    // matters to this test wherever it appears.
    if (KindByte >= uint8_t(Kind::String)) ReleaseRefs();
    KindByte = copy.KindByte;
    std::memcpy(static_cast<void*>(&Binding), &copy.Binding, sizeof(Binding));
    // The payload's counts now belong to this value. Marking the local copy Undefined keeps its
    // destructor from dropping them again.
    copy.KindByte = uint8_t(Kind::Undefined);
    return *this;
}

namespace
{
// Nulls the field, then drops the count it held.
template <class T>
void DropCounted(T*& field)
{
    // The field is cleared before the release, so if the release leads back to this value it finds
    // null and does not drop the count twice.
    if (T* p = field)
    {
        field = nullptr;
        p->Release();
    }
}
} // namespace

// Switches on the kind to find which union member is live, so it must run before the kind byte is
// overwritten.
void Value::ReleaseRefs()
{
    switch (Kind(KindByte))
    {
    case Kind::String:
    case Kind::FunctionName:
        DropCounted(StringNode);
        break;
    case Kind::Object:
        DropCounted(ObjectPtr);
        break;
    case Kind::Property:
        DropCounted(Accessor);
        break;
    case Kind::Character:
        DropCounted(Handle);
        break;
    case Kind::Function:
    case Kind::ResolveHandler:
        // Also without a function: a frame held alone is still counted.
        Binding.ReleaseRefs();
        break;
    // Unset reaches this: its number, 10, lies above String, so the callers' test sends it here
    // although it holds no reference.
    default:
        break;
    }
}

// The shared end of the counted setters: the member pointer names the union field to fill. A null
// p is accepted and leaves a value of that kind with a null pointer.
template <class T>
void Value::HoldCounted(Kind kind, T* p, T* Value::*field)
{
    // Counted before the old content is released, since p may be kept alive only by what this
    // value holds now.
    if (p) p->AddRef();
    if (KindByte >= uint8_t(Kind::String)) ReleaseRefs();
    KindByte = uint8_t(kind);
    Bits = 0;
    this->*field = p;
}

// ---- setters

void Value::SetString(const ASString& s)
{
    // The same node under the same kind needs no work, which saves a raise and a drop of its
    // count.
    if (KindByte == uint8_t(Kind::String) && StringNode == s.GetNode()) return;
    HoldCounted(Kind::String, s.GetNode(), &Value::StringNode);
}

void Value::SetFunctionName(const ASString& s)
{
    if (KindByte == uint8_t(Kind::FunctionName) && StringNode == s.GetNode()) return;
    // Takes the count as a String, then only the kind is relabelled. If this value was already a
    // String with the same node, SetString returns early and the count it has is reused.
    SetString(s);
    KindByte = uint8_t(Kind::FunctionName);
}

void Value::SetFunction(const FunctionBinding& binding)
{
    // Only the function is compared: a binding of the same function with another frame leaves the
    // present frame in place.
    if (KindByte == uint8_t(Kind::Function) && Binding.pFunction == binding.pFunction) return;
    FunctionBinding copy(binding);
    if (KindByte >= uint8_t(Kind::String)) ReleaseRefs();
    KindByte = uint8_t(Kind::Function);
    // The copy's counts move into this value.
    std::memcpy(static_cast<void*>(&Binding), &copy, sizeof(Binding));
    // Nulled so that the local copy's destructor releases nothing; its counts now belong to this
    // value.
    copy.pFunction = nullptr;
    copy.pLocalFrame = nullptr;
}

void Value::SetResolveHandler(const FunctionBinding& binding)
{
    // SetFunction's early return covers only the kind Function, so a value that is already a
    // ResolveHandler is always refilled, then relabelled.
    SetFunction(binding);
    KindByte = uint8_t(Kind::ResolveHandler);
}

void Value::SetObject(Object* object)
{
    if (object && object->GetObjectType() == ObjectType_Function)
    {
        // The binding is taken into a local first, so it holds its own counts while SetFunction
        // releases the old content.
        const FunctionBinding self = object->ToFunction();
        SetFunction(self);
        return;
    }
    if (KindByte == uint8_t(Kind::Object) && ObjectPtr == object) return;
    HoldCounted(Kind::Object, object, &Value::ObjectPtr);
}

void Value::SetCharacterHandle(CharacterHandle* handle)
{
    if (KindByte == uint8_t(Kind::Character) && Handle == handle) return;
    HoldCounted(Kind::Character, handle, &Value::Handle);
}

void Value::SetMemberInterface(MemberInterface* iface)
{
    if (iface && IsCharacterType(iface->GetObjectType()))
    {
        DisplayObject* character = iface->GetCharacter();
        // An interface of a character type that gives no character still makes a Character value,
        // with a null handle; ToCharacter then answers null.
        SetCharacterHandle(character ? character->GetCharacterHandle() : nullptr);
        return;
    }
    SetObject(iface ? iface->GetObject() : nullptr);
}

void Value::SetProperty(PropertyAccessor* accessor)
{
    if (KindByte == uint8_t(Kind::Property) && Accessor == accessor) return;
    HoldCounted(Kind::Property, accessor, &Value::Accessor);
}

// ---- conversions

double Value::ReadDecimal(const char* text, char** end)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    // Steps over one sign only for the checks below; the number itself is read from the start of
    // text, sign included.
    const char* digits = *p == '+' || *p == '-' ? p + 1 : p;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // digits[1] is read only when digits[0] is '.', so the test cannot run past the terminator.
    // "Infinity", "nan" and a lone "." are turned away here.
    if (!isDigit(digits[0]) && !(digits[0] == '.' && isDigit(digits[1])))
    {
        if (end) *end = const_cast<char*>(text);
        return 0;
    }
    // Stops a reader that knows hexadecimal from taking the prefix: "0x1F" gives 0 and ends at the
    // 'x'.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        if (end) *end = const_cast<char*>(digits + 1);
        return *p == '-' ? -0.0 : 0.0;
    }
    // From such a start only the decimal form can follow.
    return Std::StringToDouble(text, end);
}

// Chooses the base from the form of the text: "0x1F" is 31, "017" is 15, "-017" is -15, while
// "018" has a digit outside octal and reads as decimal 18. *result is written even when the return
// is false.
bool Value::StringToNumber(const char* text, double* result)
{
    const char* end = text;
    double d;
    // Tested before the search for 'E', because hexadecimal digits may include it: "0x1E" must not
    // go to the decimal branch. Only an unsigned prefix matches; "-0x10" goes on to ReadDecimal,
    // which stops at the 'x', so the text as a whole fails.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        // A 32-bit unsigned long read as a signed int: bit 31 makes the number negative.
        d = double(int32_t(ReadULong32(text, &end, 0)));
    }
    else if (!std::strpbrk(text, ".Ee"))
    {
        const char* rest = text;
        double sign = 1;
        if (*rest == '-' || *rest == '+') sign = *rest++ == '-' ? -1 : 1;
        // strspn counts the leading octal digits; a terminator right after them means that the
        // rest of the text is octal throughout. A plain "0" takes this way too, and "-0" keeps its
        // sign as -0.
        if (rest[0] == '0' && rest[std::strspn(rest, "01234567")] == 0)
            d = double(int32_t(ReadULong32(rest, &end, 8))) * sign;
        else
        {
            char* stop = nullptr;
            d = ReadDecimal(rest, &stop) * sign;
            end = stop;
        }
    }
    else
    {
        char* stop = nullptr;
        d = ReadDecimal(text, &stop);
        end = stop;
    }
    *result = d;
    // Leftover text fails: "12px" stops at the 'p' and returns false with 12 in *result. Empty
    // text fails because end has not moved.
    return *end == 0 && end != text;
}

double Value::ToNumber(ScriptEnvironment* env) const
{
    // Without an environment the version rules take the SWF 6 side.
    const unsigned version = env ? env->GetVersion() : 6;
    switch (Kind(KindByte))
    {
    case Kind::Number:
        return Number;
    case Kind::Integer:
        return Integer;
    case Kind::String:
    {
        double d;
        return StringToNumber(StringNode->pText, &d) ? d : NumberUtil::NaN();
    }
    case Kind::Null:
        // Version 0 gives 0 here, while Undefined and Unset below give NaN for it: their range
        // starts at 1.
        return version <= 6 ? 0 : NumberUtil::NaN();
    case Kind::Undefined:
    case Kind::Unset:
        return version >= 1 && version <= 6 ? 0 : NumberUtil::NaN();
    case Kind::Boolean:
        return Boolean ? 1 : 0;
    case Kind::Character:
        return NumberUtil::NaN();
    case Kind::Property:
    case Kind::FunctionName:
    case Kind::ResolveHandler:
        return 0;
    case Kind::Object:
    case Kind::Function:
    {
        // A Function value converts through its function object, so both kinds share the valueOf
        // path below.
        Object* object = KindByte == uint8_t(Kind::Object) ? ObjectPtr : Binding.pFunction;
        if (!object) return 0;
        MemberInterface* iface = object->GetInterface();
        if (env)
        {
            Value method;
            switch (FindConversion(env, iface, Builtin_valueOf, &method))
            {
            case ConversionCall::Limited:
                return NumberUtil::NaN();
            case ConversionCall::Found:
            {
                NestingScope scope(env);
                Value result;
                method.Invoke(&result, iface, env, 0, 0, nullptr);
                const uint8_t kind = result.KindByte;
                // Only Null to String are converted further. Undefined gives NaN here even in
                // version 6, and so does a returned object, whose own valueOf is not followed.
                return kind >= uint8_t(Kind::Null) && kind <= uint8_t(Kind::String) ? result.ToNumber(env)
                                                                                    : NumberUtil::NaN();
            }
            case ConversionCall::NotFound:
                break;
            }
        }
        // Reached without an environment or without a valueOf. The own text is read as a prefix,
        // so "12px" gives 12 here but NaN as a String value.
        const char* text = iface->GetOwnText(env);
        return text ? ReadDecimal(text, nullptr) : 0;
    }
    default:
        return NumberUtil::NaN();
    }
}

ASString Value::ToString(ScriptEnvironment* env, int precision, bool skipToString) const
{
    // Answered before env is touched, which is why a String value can be converted with a null
    // environment.
    if (KindByte == uint8_t(Kind::String)) return ASString(StringNode);
    const ScriptGlobals* globals = env->GetGlobals();
    ASStringManager* strings = globals->GetStringManager();
    char buffer[64];
    switch (Kind(KindByte))
    {
    case Kind::Undefined:
    case Kind::Unset:
        return globals->GetBuiltin(Builtin_undefined);
    case Kind::Null:
        return globals->GetBuiltin(Builtin_null);
    case Kind::Boolean:
        return globals->GetBuiltin(Boolean ? Builtin_true : Builtin_false);
    case Kind::Number:
        // A negative radix is the count of significant digits.
        return strings->CreateString(
            NumberUtil::ToString(Number, buffer, sizeof(buffer), precision >= 1 ? -precision : 10));
    case Kind::Integer:
        return strings->CreateString(NumberUtil::IntToString(Integer, buffer, sizeof(buffer)));
    case Kind::Object:
    case Kind::Character:
        return ObjectText(env, skipToString);
    case Kind::Function:
    case Kind::FunctionName:
        return globals->GetBuiltin(Builtin_typeFunction);
    case Kind::Property:
        return globals->GetBuiltin(Builtin_property);
    case Kind::ResolveHandler:
        return globals->GetBuiltin(Builtin_resolveHandler);
    default:
        return globals->GetBuiltin(Builtin_badType);
    }
}

ASString Value::ObjectText(ScriptEnvironment* env, bool skipToString) const
{
    const ScriptGlobals* globals = env->GetGlobals();
    MemberInterface* iface = ToMemberInterface(env);
    if (iface && !skipToString)
    {
        Value method;
        switch (FindConversion(env, iface, Builtin_toString, &method))
        {
        case ConversionCall::Limited:
            // Ends a chain of toString methods that keep returning objects: each level raises the
            // counter, and at the limit this fixed text becomes the result of all of them.
            return globals->GetBuiltin(Builtin_typeObject);
        case ConversionCall::Found:
        {
            NestingScope scope(env);
            Value result;
            method.Invoke(&result, iface, env, 0, 0, nullptr);
            // Still inside the scope, so converting a returned object counts as one level deeper.
            return result.ToString(env, -1, false);
        }
        case ConversionCall::NotFound:
            break;
        }
    }
    // Reached when toString is missing or skipped. A null object has no interface and falls
    // through to the last line.
    if (KindByte == uint8_t(Kind::Object) && iface)
    {
        if (const char* text = iface->GetOwnText(env)) return globals->GetStringManager()->CreateString(text);
    }
    // Needs only the handle, not the interface, so a character that no longer resolves gives the
    // empty built-in text, not the general object text.
    if (KindByte == uint8_t(Kind::Character) && Handle) return GetCharacterPathText(env);
    return globals->GetBuiltin(Builtin_objectObject);
}

ASString Value::GetCharacterPathText(ScriptEnvironment* env) const
{
    // The handle's path is given only while it resolves to an interactive character in the
    // environment's movie.
    if (KindByte == uint8_t(Kind::Character) && Handle &&
        IsScriptCharacter(Handle->ResolveCharacter(env->GetMovie())))
        return Handle->NamePath;
    return env->GetGlobals()->GetBuiltin(Builtin_Empty);
}

ASString Value::ToStringForVersion(ScriptEnvironment* env, unsigned version) const
{
    if (KindByte == uint8_t(Kind::Undefined) || KindByte == uint8_t(Kind::Unset))
    {
        // Version 0 is outside the range and takes the "undefined" side, as it does in ToNumber.
        // Null is not covered by this rule and keeps its own text in each version.
        return env->GetGlobals()->GetBuiltin(version >= 1 && version <= 6 ? Builtin_Empty
                                                                          : Builtin_undefined);
    }
    return ToString(env, -1, false);
}

bool Value::ToBoolean(ScriptEnvironment* env) const
{
    switch (Kind(KindByte))
    {
    case Kind::String:
    {
        if (StringNode->ByteSize == 0) return false;
        // From version 7 a text is true when it is not empty, so "0" and "abc" are true. Earlier,
        // or without an environment, it must read as a number other than 0, so both are false and
        // "1" is true.
        if (env && env->GetVersion() >= 7) return true;
        double d;
        return StringToNumber(StringNode->pText, &d) && !std::isnan(d) && d != 0;
    }
    case Kind::Number:
        return !std::isnan(Number) && Number != 0;
    case Kind::Integer:
        return Integer != 0;
    case Kind::Boolean:
        return Boolean;
    case Kind::Object:
        // Only the pointer counts: no valueOf is called, so an object wrapping 0 or false is true.
        return ObjectPtr != nullptr;
    case Kind::Function:
        return Binding.pFunction != nullptr;
    case Kind::Character:
        // A character that is gone, or a null environment, makes the value false.
        return ToCharacter(env) != nullptr;
    case Kind::FunctionName:
        return true;
    default:
        return false;
    }
}

int32_t Value::ToInt32(ScriptEnvironment* env) const
{
    if (KindByte == uint8_t(Kind::Integer)) return Integer;
    return DoubleToInt32(ToNumber(env));
}

uint32_t Value::ToUInt32(ScriptEnvironment* env) const
{
    // The bits are kept: Integer -1 becomes 4294967295.
    if (KindByte == uint8_t(Kind::Integer)) return uint32_t(Integer);
    return uint32_t(DoubleToInt32(ToNumber(env)));
}

Object* Value::ToObject(ScriptEnvironment* env) const
{
    switch (Kind(KindByte))
    {
    case Kind::Object:
        return ObjectPtr;
    case Kind::Function:
        return Binding.pFunction;
    case Kind::Property:
    {
        if (!env || !env->GetTarget()) return nullptr;
        Value result;
        // Runs the accessor's getter with the object of the environment's target as this, then
        // converts what it returned, so this conversion can run script.
        env->CallGetter(Accessor, env->GetCharacterObject(env->GetTarget()), &result);
        return result.ToObject(env);
    }
    case Kind::FunctionName:
    {
        if (!env) return nullptr;
        // Looks the class up by the stored name and answers with its constructor; the value itself
        // stays a FunctionName.
        const FunctionBinding constructor = env->GetGlobals()->GetBuiltinClass(env, ASString(StringNode));
        return constructor.GetFunction();
    }
    default:
        return nullptr;
    }
}

DisplayObject* Value::ToCharacter(ScriptEnvironment* env) const
{
    if (KindByte != uint8_t(Kind::Character) || !env || !Handle) return nullptr;
    DisplayObject* character = Handle->ResolveCharacter(env->GetMovie());
    return IsScriptCharacter(character) ? character : nullptr;
}

MemberInterface* Value::ToMemberInterface(ScriptEnvironment* env) const
{
    // Characters are handled first because ToObject gives null for them.
    if (KindByte == uint8_t(Kind::Character))
    {
        DisplayObject* character = ToCharacter(env);
        return character ? env->GetCharacterObject(character) : nullptr;
    }
    Object* object = ToObject(env);
    return object ? object->GetInterface() : nullptr;
}

FunctionBinding Value::ToFunction(ScriptEnvironment* env) const
{
    // Other kinds give an empty binding, ResolveHandler and Object among them, so Invoke on those
    // returns false.
    if (KindByte == uint8_t(Kind::Function)) return Binding;
    if (KindByte == uint8_t(Kind::FunctionName) && env)
        return env->GetGlobals()->GetBuiltinClass(env, ASString(StringNode));
    return FunctionBinding();
}

Value Value::ToPrimitive(ScriptEnvironment* env) const
{
    Value primitive;
    switch (Kind(KindByte))
    {
    case Kind::Object:
    case Kind::Character:
    case Kind::Function:
    {
        MemberInterface* iface = ToMemberInterface(env);
        if (iface && env)
        {
            Value method;
            switch (FindConversion(env, iface, Builtin_valueOf, &method))
            {
            case ConversionCall::Limited:
                // Still Undefined here: at the nesting limit no fallback text is tried.
                return primitive;
            case ConversionCall::Found:
            {
                NestingScope scope(env);
                // The result is passed on as it is, so a valueOf that returns an object leaves a
                // value that is not a primitive.
                method.Invoke(&primitive, iface, env, 0, 0, nullptr);
                return primitive;
            }
            case ConversionCall::NotFound:
                break;
            }
        }
        const char* ownText = KindByte == uint8_t(Kind::Object) && iface ? iface->GetOwnText(env) : nullptr;
        // Without a valueOf, a character gives its path and an object its own text, and neither
        // has its toString called. Only what is left goes through ToString, which may call it.
        if (KindByte == uint8_t(Kind::Character) && Handle)
            primitive.SetString(GetCharacterPathText(env));
        else if (ownText)
            primitive.SetString(env->GetGlobals()->GetStringManager()->CreateString(ownText));
        else
            primitive.SetString(ToString(env, -1, false));
        return primitive;
    }
    case Kind::FunctionName:
    {
        const FunctionBinding resolved = ToFunction(env);
        // A name that resolves to no class stays a FunctionName value.
        if (resolved.IsNull()) return *this;
        primitive.SetFunction(resolved);
        return primitive;
    }
    default:
        return *this;
    }
}

bool Value::Invoke(Value* result, MemberInterface* thisObject, ScriptEnvironment* env, unsigned argCount,
                   int firstArg, const char* methodName) const
{
    Value scratch;
    if (!result) result = &scratch;
    // Cleared before the function is read, so result must not be the value being invoked; the call
    // would then find no function.
    result->SetUndefined();
    // The local binding holds its own counts, so the function stays alive even if the script
    // overwrites the value it came from.
    const FunctionBinding function = ToFunction(env);
    if (function.IsNull()) return false;
    if (env)
    {
        // Through the calling sequence: calls into script nest only so deep.
        env->CallFunction(function, thisObject, argCount, firstArg, result, methodName);
        return true;
    }
    // Without an environment there is no nesting control to pass through, and the function is
    // invoked directly.
    CallRecord call(result, thisObject, &function, env, argCount, firstArg);
    function.GetFunction()->Invoke(call, function.GetLocalFrame(), methodName);
    return true;
}

} // namespace Lodestone::Fx::AS2

namespace Lodestone::Fx::AS2
{

void Value::Add(ScriptEnvironment* env, const Value& right)
{
    // The left operand is converted first, so its valueOf runs before the right one's. Both
    // results are locals, so right may be this same value.
    const Value left = ToPrimitive(env);
    const Value other = right.ToPrimitive(env);
    if (left.GetKind() != Kind::String && other.GetKind() != Kind::String)
    {
        // The sum is stored as a Number even for two Integers: 2 and 3 give the Number 5.
        SetNumber(other.ToNumber(env) + left.ToNumber(env));
        return;
    }
    const unsigned version = env->GetVersion();
    // A String "1" and an Integer 2 give "12". An Undefined operand adds nothing in version 6, but
    // adds the built-in "undefined" text from version 7.
    SetString(left.ToStringForVersion(env, version) + other.ToStringForVersion(env, version));
}

} // namespace Lodestone::Fx::AS2
