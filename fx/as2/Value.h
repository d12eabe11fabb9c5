#pragma once
// The script value of the older engine: every variable, member, argument, stack slot and result.
//
// A value is a kind byte, a member-flags byte and a payload. Kinds from String on hold one counted
// reference: a string node's count, an object's collector count (raised with its colour cleared,
// dropped only while the 26-bit count is not zero), a character handle's count, or a function
// binding's counts as its flags say. Copies never copy the member-flags byte; member tables move it
// themselves.
//
// Conversions never fail: every case has a defined result. Those that call script (toString,
// valueOf) nest at most 255 levels on the environment's counter.
// Threading: the thread that runs the movie; nothing locks.
#include "fx/ASString.h"

#include <cstdint>

namespace Lodestone::Fx
{
class CharacterHandle;
class DisplayObject;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class FunctionScope;
class MemberInterface;
class Object;
class PropertyAccessor;
class ScriptEnvironment;
class ScriptFunction;

enum class ValueKind : uint8_t
{
    Undefined = 0,
    Null = 1,
    Boolean = 2,
    Number = 3,
    Integer = 4,
    String = 5,
    Object = 6,
    Character = 7,
    Function = 8,
    Property = 9,
    Unset = 10,
    FunctionName = 11,
    ResolveHandler = 12,
};

// Deepest nesting of conversions that call script.
inline constexpr uint16_t MaxConversionNesting = 255;

// A function object and the scope it was created in. Bit 0 of the flags: the frame is held
// without a count; bit 1: the function is. Clear bits mean a collector count is held.
class FunctionBinding
{
public:
    enum : uint8_t
    {
        Flag_FrameNotOwned = 1,
        Flag_FunctionNotOwned = 2,
    };

    FunctionBinding() = default;
    // Counts what flags say is owned.
    FunctionBinding(ScriptFunction* function, FunctionScope* frame, uint8_t flags = 0);
    // Owns the function; the frame as other's bit 0 says.
    FunctionBinding(const FunctionBinding& other);
    ~FunctionBinding() { ReleaseRefs(); }
    // Keeps this binding's own bit 1; the frame follows other's bit 0.
    FunctionBinding& operator=(const FunctionBinding& other);

    void SetFunctionScope(FunctionScope* frame, bool notOwned);
    void ReleaseRefs();

    bool IsNull() const { return pFunction == nullptr; }
    ScriptFunction* GetFunction() const { return pFunction; }
    FunctionScope* GetLocalFrame() const { return pLocalFrame; }
    uint8_t GetFlags() const { return Flags; }

private:
    friend class Value;
    ScriptFunction* pFunction = nullptr;
    FunctionScope* pLocalFrame = nullptr;
    uint8_t Flags = 0;
};

// The empty binding: the this function of the calls the engine makes itself.
inline constinit const FunctionBinding NoFunctionBinding;

class Value
{
public:
    using Kind = ValueKind;

    Value() : KindByte(uint8_t(Kind::Undefined)), MemberFlags(0), Bits(0) {}
    // Plain values copy inline; counted ones go through CopyFrom and AssignCounted.
    Value(const Value& other) : KindByte(uint8_t(Kind::Undefined)), MemberFlags(0), Bits(0)
    {
        if (other.KindByte < uint8_t(Kind::String))
        {
            KindByte = other.KindByte;
            Bits = other.Bits;
        }
        else
            CopyFrom(other);
    }
    ~Value()
    {
        if (KindByte >= uint8_t(Kind::String)) ReleaseRefs();
    }
    Value& operator=(const Value& other)
    {
        if (KindByte < uint8_t(Kind::String) && other.KindByte < uint8_t(Kind::String))
        {
            KindByte = other.KindByte;
            Bits = other.Bits;
            return *this;
        }
        return AssignCounted(other);
    }

    // Plain values.
    explicit Value(double number) : KindByte(uint8_t(Kind::Number)), MemberFlags(0), Number(number) {}
    explicit Value(int32_t integer) : KindByte(uint8_t(Kind::Integer)), MemberFlags(0), Bits(0)
    {
        Integer = integer;
    }
    explicit Value(bool b) : KindByte(uint8_t(Kind::Boolean)), MemberFlags(0), Bits(0) { Boolean = b; }
    explicit Value(const ASString& s) : Value() { SetString(s); }
    static Value MakeNull()
    {
        Value v;
        v.KindByte = uint8_t(Kind::Null);
        return v;
    }

    // The process-wide Unset value.
    static const Value& GetUnset();

    Kind GetKind() const { return Kind(KindByte); }
    uint8_t GetKindByte() const { return KindByte; }
    bool IsUndefined() const { return KindByte == uint8_t(Kind::Undefined); }
    bool IsFunction() const { return KindByte == uint8_t(Kind::Function); }
    bool HoldsReference() const { return KindByte >= uint8_t(Kind::String); }

    // Payload readers; the caller knows the kind.
    bool GetBoolean() const { return Boolean; }
    double GetNumber() const { return Number; }
    int32_t GetInteger() const { return Integer; }
    ASStringNode* GetStringNode() const { return StringNode; }
    Object* GetObjectPtr() const { return ObjectPtr; }
    CharacterHandle* GetCharacterHandle() const { return Handle; }
    PropertyAccessor* GetPropertyAccessor() const { return Accessor; }
    const FunctionBinding& GetFunctionBinding() const { return Binding; }

    uint8_t GetMemberFlags() const { return MemberFlags; }
    void SetMemberFlags(uint8_t flags) { MemberFlags = flags; }

    // Drops the held reference (kinds String and above) and nulls its pointers; the kind byte stays
    // (the caller writes the new kind right after).
    void ReleaseRefs();

    void SetUndefined() { SetPlain(Kind::Undefined); }
    void SetNull() { SetPlain(Kind::Null); }
    void SetUnset() { SetPlain(Kind::Unset); }
    void SetBool(bool b)
    {
        SetPlain(Kind::Boolean);
        Boolean = b;
    }
    void SetInt(int32_t i)
    {
        SetPlain(Kind::Integer);
        Integer = i;
    }
    void SetNumber(double d)
    {
        SetPlain(Kind::Number);
        Number = d;
    }
    void SetString(const ASString& s);
    // A FunctionName value: the name of a built-in class whose constructor is made on first use.
    void SetFunctionName(const ASString& s);
    // Kind Function; nothing when this already holds the same function.
    void SetFunction(const FunctionBinding& binding);
    // A function object (type 23) becomes a Function value; another object, or null, an Object
    // value. Nothing when this already holds the object.
    void SetObject(Object* object);
    // An interface standing for a character (types 2 to 5) becomes a Character value of its handle
    // (made on demand); others are stored through SetObject with their object (types 6 to 44) or
    // with null.
    void SetMemberInterface(MemberInterface* iface);
    void SetCharacterHandle(CharacterHandle* handle);
    void SetProperty(PropertyAccessor* accessor);
    // A ResolveHandler value (made only by member lookup).
    void SetResolveHandler(const FunctionBinding& binding);

    // Conversions. env may be null for the number, boolean, integer, object and function ones: the
    // version-dependent rules then take the SWF 6 side. The text conversions need it (its globals
    // hold the names and the string manager), except for String values.
    double ToNumber(ScriptEnvironment* env) const;
    // precision -1 is "%.14g"; 1 to 14 significant digits otherwise. skipToString does not call the
    // object's "toString".
    ASString ToString(ScriptEnvironment* env, int precision = -1, bool skipToString = false) const;
    // Undefined and Unset read as "" up to version 6.
    ASString ToStringForVersion(ScriptEnvironment* env, unsigned version) const;
    bool ToBoolean(ScriptEnvironment* env) const;
    int32_t ToInt32(ScriptEnvironment* env) const;
    uint32_t ToUInt32(ScriptEnvironment* env) const;
    // No count is added to the results.
    Object* ToObject(ScriptEnvironment* env) const;
    MemberInterface* ToMemberInterface(ScriptEnvironment* env) const;
    DisplayObject* ToCharacter(ScriptEnvironment* env) const;
    FunctionBinding ToFunction(ScriptEnvironment* env) const;
    Value ToPrimitive(ScriptEnvironment* env) const;
    // The "+" rule: this (the left operand) becomes the sum. Texts concatenate when either primitive
    // is a String (by the environment's version), else the numbers add.
    void Add(ScriptEnvironment* env, const Value& right);
    ASString GetCharacterPathText(ScriptEnvironment* env) const;
    // Calls the function this value converts to with argCount arguments from the environment's
    // stack index firstArg; false (result Undefined) when it converts to none.
    bool Invoke(Value* result, MemberInterface* thisObject, ScriptEnvironment* env, unsigned argCount,
                int firstArg, const char* methodName) const;

    // The text reading of the older engine: "0x" hexadecimal and sign-prefixed octal integers as a
    // 32-bit unsigned long, else decimal (ReadDecimal); true when the whole text was read.
    static bool StringToNumber(const char* text, double* result);
    // The one decimal reading of number text in this engine (conversions, parseFloat, numeric sorts,
    // stored and style values): after white space, an optional sign and digits with an optional '.'
    // fraction (or '.' and digits), then an optional exponent; '.' is the point whatever the locale.
    // Nothing else is a number: no hexadecimal ("-0x10" reads as -0 and stops at the 'x'), no
    // "Infinity", "inf" or "nan" (the host's strtod takes all of these). The longest such number;
    // *end (when given) where it ended, text itself (and the result 0) when there is none.
    static double ReadDecimal(const char* text, char** end);

protected:
    // Kind byte written raw: for tests of the "<bad type>" path and for tables moving records.
    void SetKindByteRaw(uint8_t kind) { KindByte = kind; }

private:
    void SetPlain(Kind kind)
    {
        if (KindByte >= uint8_t(Kind::String)) ReleaseRefs();
        KindByte = uint8_t(kind);
        Bits = 0;
    }
    // Steps 2 to 7 of an assignment into a value that holds nothing.
    void CopyFrom(const Value& other);
    Value& AssignCounted(const Value& other);
    void StoreObject(Object* object);
    // Counts p (when not null) before the old content goes, then holds it in field as kind.
    template <class T>
    void HoldCounted(Kind kind, T* p, T* Value::*field);
    // The "valueOf"/"toString" call of the conversions: false when iface has no such member or the
    // nesting limit stopped it (*limited then true).
    static bool CallConversion(ScriptEnvironment* env, MemberInterface* iface, const ASString& name,
                               Value* result, bool* limited);
    ASString ObjectText(ScriptEnvironment* env, bool skipToString) const;

    uint8_t KindByte;
    uint8_t MemberFlags;
    union
    {
        uint64_t Bits;
        bool Boolean;
        double Number;
        int32_t Integer;
        ASStringNode* StringNode;
        Object* ObjectPtr;
        CharacterHandle* Handle;
        PropertyAccessor* Accessor;
        FunctionBinding Binding;
    };
};

} // namespace Lodestone::Fx::AS2
