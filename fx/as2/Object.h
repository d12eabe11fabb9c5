#pragma once
// Script objects of the older engine as values and conversions reach them: the object interface,
// the collector-managed object and function objects. The member operations behind these
// declarations (prototype chains, watch points, the other interface operations) come with the
// object model itself.
#include "fx/RefCountCollector.h"
#include "fx/as2/Value.h"

#include <cstdint>

namespace Lodestone::Fx::AS2
{

class CallRecord;
class NameContext;

// Object type ids (GetObjectType): 2 to 5 stand for characters, 6 to 44 are collector objects.
enum ObjectType : int
{
    ObjectType_None = 0,
    ObjectType_FirstCharacter = 2,
    ObjectType_Sprite = 2,
    ObjectType_TextFieldCharacter = 4,
    ObjectType_LastCharacter = 5,
    ObjectType_Object = 6,
    ObjectType_Array = 7,
    ObjectType_String = 8,
    ObjectType_Number = 9,
    ObjectType_Boolean = 10,
    ObjectType_Function = 23,
    ObjectType_LastObject = 44,
};

inline bool IsCharacterType(int type)
{
    return type >= ObjectType_FirstCharacter && type <= ObjectType_LastCharacter;
}
inline bool IsObjectType(int type)
{
    return type >= ObjectType_Object && type <= ObjectType_LastObject;
}

// The interface every class is used through.
class MemberInterface
{
public:
    // The text a class has of itself without script (wrappers of primitives, arrays), or null.
    virtual const char* GetOwnText(ScriptEnvironment* env) = 0;
    virtual int GetObjectType() const = 0;
    // Own and inherited members, no accessor calls.
    virtual bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) = 0;
    // Empty, except for function objects: themselves, counted, without a frame.
    virtual FunctionBinding ToFunction() = 0;

    // The collector object behind an interface of types 6 to 44, else null.
    Object* GetObject();
    // The display object behind an interface of types 2 to 5, else null.
    DisplayObject* GetCharacter();

protected:
    ~MemberInterface() = default;
};

// A collector-managed script object; the interface follows the collector base.
class Object : public RefCountBaseGC, public MemberInterface
{
public:
    explicit Object(RefCountCollector* collector) : RefCountBaseGC(collector) {}

    MemberInterface* GetInterface() { return this; }
    // The display object an object of types 2 to 5 stands for.
    virtual DisplayObject* GetDisplayObject() { return nullptr; }
};

// Function objects (type 23).
class ScriptFunction : public Object
{
public:
    explicit ScriptFunction(RefCountCollector* collector) : Object(collector) {}

    int GetObjectType() const override { return ObjectType_Function; }
    FunctionBinding ToFunction() override { return FunctionBinding(this, nullptr); }
    // Runs the function for the call record in the given local frame.
    virtual void Invoke(CallRecord& call, FunctionScope* frame, const char* methodName) = 0;
};

// A value in an object's member table; its flags byte holds the property flags, and copies between
// members carry it.
class Member : public Value
{
public:
    enum : uint8_t
    {
        Flag_DontEnum = 1,
        Flag_DontDelete = 2,
        Flag_ReadOnly = 4,
    };

    Member() = default;
    Member(const Value& v, uint8_t flags) : Value(v) { SetMemberFlags(flags); }
    Member(const Member& other) : Value(other) { SetMemberFlags(other.GetMemberFlags()); }
    Member& operator=(const Member& other)
    {
        Value::operator=(other);
        SetMemberFlags(other.GetMemberFlags());
        return *this;
    }
};

inline Object* MemberInterface::GetObject()
{
    return IsObjectType(GetObjectType()) ? static_cast<Object*>(this) : nullptr;
}

inline DisplayObject* MemberInterface::GetCharacter()
{
    return IsCharacterType(GetObjectType()) ? static_cast<Object*>(this)->GetDisplayObject() : nullptr;
}

} // namespace Lodestone::Fx::AS2
