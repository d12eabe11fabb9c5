#pragma once
// Script objects of the older engine: the object interface every class is used through, the
// collector-managed object with its members, prototype, "__resolve" handler, watch points and user
// data, and the function objects.
//
// Names match by interned node from SWF 7 and by lower-case node below; HasMember always matches
// exactly, and "onEnterFrame" and "_listeners" always by exact node. Every walk along a prototype
// chain stops after MaxPrototypeLinks links as at the chain's end: "__proto__" can close a cycle.
//
// Two deaths share one release routine per class. The collector releases an object's children
// (ForEachChild, operation 0), then Finalize runs the routine in finaliser mode (children already
// dropped are forgotten, what the collector does not traverse is released) and then the destructor,
// which finds nothing left. Deleting an object directly runs only the destructor, whose routine in
// destructor mode releases in its fixed order. No field releases anything from its own destructor.
//
// Errors: operations answer false (read-only, undeletable, absent, refused memory); nothing throws.
// Threading: the thread that runs the movie; nothing locks.
#include "fx/RefCountCollector.h"
#include "fx/as2/ASStringHash.h"
#include "fx/as2/BuiltinNames.h"
#include "fx/as2/Member.h"
#include "fx/as2/Value.h"

#include <array>
#include <cstdint>
#include <new>

namespace Lodestone::Fx
{
class ASUserData;
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class CallRecord;
class NameContext;
class Object;

// Object type ids (GetObjectType): 2 to 5 stand for characters, 6 to 44 are collector objects.
#define LS_AS2_OBJECT_TYPES(X)                                                                               \
    X(None, 0)                                                                                               \
    X(Sprite, 2)                                                                                             \
    X(TextFieldCharacter, 4)                                                                                 \
    X(Object, 6)                                                                                             \
    X(Array, 7)                                                                                              \
    X(String, 8)                                                                                             \
    X(Number, 9)                                                                                             \
    X(Boolean, 10)                                                                                           \
    X(TextFieldObject, 13)                                                                                   \
    X(Matrix, 15)                                                                                            \
    X(Point, 16)                                                                                             \
    X(Rectangle, 17)                                                                                         \
    X(ColorTransform, 18)                                                                                    \
    X(Color, 21)                                                                                             \
    X(Function, 23)                                                                                          \
    X(MovieClipLoader, 25)                                                                                   \
    X(BitmapData, 26)                                                                                        \
    X(LoadVars, 27)                                                                                          \
    X(XML, 28)                                                                                               \
    X(XMLNode, 29)                                                                                           \
    X(TextFormat, 30)                                                                                        \
    X(StyleSheet, 31)                                                                                        \
    X(Sound, 32)                                                                                             \
    X(Date, 35)                                                                                              \
    X(DropShadowFilter, 38)                                                                                  \
    X(GlowFilter, 39)                                                                                        \
    X(BlurFilter, 40)                                                                                        \
    X(BevelFilter, 41)                                                                                       \
    X(ColorMatrixFilter, 42)                                                                                 \
    X(TextSnapshot, 43)                                                                                      \
    X(SharedObject, 44)

enum ObjectType : int
{
#define LS_AS2_TYPE_ENUM(name, id) ObjectType_##name = id,
    LS_AS2_OBJECT_TYPES(LS_AS2_TYPE_ENUM)
#undef LS_AS2_TYPE_ENUM
        ObjectType_FirstCharacter = 2,
    ObjectType_LastCharacter = 5,
    ObjectType_FirstObject = 6,
    ObjectType_LastObject = 44,
};

struct ObjectTypeInfo
{
    ObjectType Id;
    const char* Name;
};

// Every id with its class name, in id order.
inline constexpr std::array ObjectTypeTable = {
#define LS_AS2_TYPE_INFO(name, id) ObjectTypeInfo{ObjectType_##name, #name},
    LS_AS2_OBJECT_TYPES(LS_AS2_TYPE_INFO)
#undef LS_AS2_TYPE_INFO
};
static_assert(ObjectTypeTable.size() == 31);
static_assert(
    []
    {
        for (size_t i = 1; i < ObjectTypeTable.size(); ++i)
            if (ObjectTypeTable[i - 1].Id >= ObjectTypeTable[i].Id) return false;
        return ObjectTypeTable.back().Id == ObjectType_LastObject;
    }(),
    "type ids ascend and end with the last collector object");

// The class name of a type id, or null for an id no class has.
constexpr const char* GetObjectTypeName(int type)
{
    for (const ObjectTypeInfo& info : ObjectTypeTable)
        if (info.Id == type) return info.Name;
    return nullptr;
}

inline bool IsCharacterType(int type)
{
    return type >= ObjectType_FirstCharacter && type <= ObjectType_LastCharacter;
}
inline bool IsObjectType(int type)
{
    return type >= ObjectType_FirstObject && type <= ObjectType_LastObject;
}

// True when name is the built-in name by the version's rule; never without globals.
bool IsBuiltinName(const NameContext& names, const ASString& name, BuiltinName builtin);

// Links followed from an object before a prototype walk stops as at the chain's end.
inline constexpr unsigned MaxPrototypeLinks = 256;

// Receives the members of a VisitMembers walk.
class MemberVisitor
{
public:
    virtual ~MemberVisitor() = default;
    virtual void Visit(const ASString& name, const Value& value, uint8_t flags) = 0;
};

enum VisitFlag : unsigned
{
    Visit_Prototypes = 1, // continue along the prototype chain
    Visit_Hidden = 4,     // include DontEnum members
    Visit_NoFetch = 8,    // Unset members read as Undefined instead of being fetched
};

// The interface every class is used through. Its virtual destructor is the entry through which an
// object is deleted from its interface part.
class MemberInterface
{
public:
    virtual ~MemberInterface() = default;
    // The text a class has of itself without script (wrappers of primitives, arrays), or null.
    virtual const char* GetOwnText(ScriptEnvironment* env) = 0;
    virtual int GetObjectType() const = 0;
    // flags: the flags byte a new member receives.
    virtual bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value,
                           uint8_t flags) = 0;
    virtual bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) = 0;
    // Own table only; out receives the value and the flags byte.
    virtual bool FindMember(const NameContext& names, const ASString& name, Member* out) = 0;
    virtual bool DeleteMember(const NameContext& names, const ASString& name) = 0;
    virtual bool SetMemberFlags(const NameContext& names, const ASString& name, uint8_t flags) = 0;
    // flags: VisitFlag bits. Unset members are fetched from thisOverride (this object when null).
    virtual void VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                              MemberInterface* thisOverride) = 0;
    virtual bool HasMember(const NameContext& names, const ASString& name, bool searchPrototypes) = 0;
    virtual bool SetMemberDirect(const NameContext& names, const ASString& name, const Value& value,
                                 uint8_t flags) = 0;
    // Own and inherited members, no accessor calls. False at the chain's end, out then holding the
    // nearest "__resolve" handler met as a ResolveHandler value (or what it held before).
    virtual bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) = 0;
    // Empty, except for function objects: themselves, counted, without a frame.
    virtual FunctionBinding ToFunction() = 0;
    virtual void SetPrototype(const NameContext& names, Object* prototype) = 0;
    virtual FunctionBinding GetConstructor(const NameContext& names) = 0;
    virtual bool IsSuper() const = 0;
    virtual bool IsClassPrototype() const = 0;
    virtual void AddInterface(const NameContext& names, int index, const FunctionBinding& constructor) = 0;
    virtual bool IsInstanceOf(const NameContext& names, Object* prototype, bool useClassTest) = 0;
    virtual bool Watch(const NameContext& names, const ASString& name, const FunctionBinding& callback,
                       const Value& userData) = 0;
    virtual bool Unwatch(const NameContext& names, const ASString& name) = 0;

    // The collector object behind an interface of types 6 to 44, else null.
    Object* GetObject();
    // The display object behind an interface of types 2 to 5, else null.
    DisplayObject* GetCharacter();

    // What the calling sequence asks of this and of the callee on every call, without a virtual call.
    enum CallTrait : uint8_t
    {
        CallTrait_Super = 1,        // IsSuper answers true
        CallTrait_DirectNative = 2, // a native function whose Invoke is NativeFunction's own
    };
    bool HasCallTrait(CallTrait trait) const { return (CallTraits & trait) != 0; }

protected:
    // Set by the constructors of the classes concerned; the classes that follow keep their first
    // fields in the padding after it.
    uint8_t CallTraits = 0;
};

// A field whose destructor does nothing: the owner's release routine empties it instead.
template <class T>
class Unmanaged
{
public:
    Unmanaged() { new (&Held) T(); }
    ~Unmanaged() {}
    Unmanaged(const Unmanaged&) = delete;
    Unmanaged& operator=(const Unmanaged&) = delete;
    T& operator*() { return Held; }
    const T& operator*() const { return Held; }
    T* operator->() { return &Held; }
    const T* operator->() const { return &Held; }
    // Drops the content without releasing it (the collector already has).
    void Forget() { new (&Held) T(); }

private:
    union
    {
        T Held;
    };
};

// A collector-managed script object.
class Object : public RefCountBaseGC, public MemberInterface
{
public:
    explicit Object(RefCountCollector* collector) : RefCountBaseGC(collector) {}
    ~Object() override;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    MemberInterface* GetInterface() { return this; }
    // The display object an object of types 2 to 5 stands for.
    virtual DisplayObject* GetDisplayObject() { return nullptr; }

    // ---- the collector-base operations
    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;
    virtual void OnCollectorEvent() {}
    // A text of the object for diagnostics: empty here.
    virtual char* GetDebugText(char* buffer, size_t size);
    // True when other is this object (class prototypes also consult their interfaces).
    virtual bool MatchesOrImplements(const NameContext& names, Object* other);
    virtual DisplayObject* QueryCharacter() { return nullptr; }
    // The display object this object stands for, without a count: null for every class here.
    virtual DisplayObject* GetCharacterDirect() { return nullptr; }
    virtual void OnCollectorReserved() {}

    // ---- the object interface
    const char* GetOwnText(ScriptEnvironment*) override { return nullptr; }
    int GetObjectType() const override { return ObjectType_Object; }
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    bool FindMember(const NameContext& names, const ASString& name, Member* out) override;
    bool DeleteMember(const NameContext& names, const ASString& name) override;
    bool SetMemberFlags(const NameContext& names, const ASString& name, uint8_t flags) override;
    void VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                      MemberInterface* thisOverride) override;
    bool HasMember(const NameContext& names, const ASString& name, bool searchPrototypes) override;
    bool SetMemberDirect(const NameContext& names, const ASString& name, const Value& value,
                         uint8_t flags) override;
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override;
    FunctionBinding ToFunction() override { return FunctionBinding(); }
    void SetPrototype(const NameContext& names, Object* prototype) override;
    FunctionBinding GetConstructor(const NameContext& names) override;
    bool IsSuper() const final { return HasCallTrait(CallTrait_Super); }
    bool IsClassPrototype() const override { return false; }
    void AddInterface(const NameContext&, int, const FunctionBinding&) override {}
    bool IsInstanceOf(const NameContext& names, Object* prototype, bool useClassTest) override;
    bool Watch(const NameContext& names, const ASString& name, const FunctionBinding& callback,
               const Value& userData) override;
    bool Unwatch(const NameContext& names, const ASString& name) override;

    // The watch point of a name, or null.
    WatchEntry* FindWatchEntry(const NameContext& names, const ASString& name);
    // The member record itself (for updates in place), or null.
    Member* FindMemberRecord(const NameContext& names, const ASString& name);

    Object* GetPrototype() const { return pPrototype; }
    const FunctionBinding& GetResolveHandler() const { return *ResolveHandler; }
    const MemberTable& GetMembers() const { return *Members; }
    bool HasWatchTable() const { return pWatch != nullptr; }
    bool HasPropertyMembers() const { return PropertyMembers != 0; }
    bool HasListenersArray() const { return ListenersArray != 0; }

    // The children of one member value: an object, a function and its frame (whatever the binding's
    // ownership bits say), a property's accessor.
    static void ForEachValueChild(RefCountCollector* collector, Operation op, const Value& value);
    static void ForEachBindingChild(RefCountCollector* collector, Operation op,
                                    const FunctionBinding& binding);

    // Binds user data to this object; it is told once when the object dies.
    bool AttachUserData(MovieImpl* movie, ASUserData* userData);
    ASUserData* GetUserData() const;

protected:
    enum class ReleaseMode
    {
        Finalize, // the collector already dropped the children: forget them
        Destroy,  // deleted directly: release in the fixed order
    };
    // The plain children, in traversal order.
    void ForEachPlainChild(RefCountCollector* collector, Operation op);
    // Sets the prototype field alone (counted), without the "__proto__" member.
    void StorePrototype(Object* prototype);

private:
    struct UserDataBlock
    {
        MovieImpl* pMovie;
        ASUserData* pUserData;
    };

    void ReleaseObjectParts(ReleaseMode mode);
    // The chain's prototypes whose has-property-members flag is set are searched for an inherited
    // Property; null when none (or another member first) answers.
    Member* FindInheritedProperty(const NameContext& names, const ASString& name);

    // First: they share the interface's padding with its call traits.
    uint8_t PropertyMembers = 0;
    uint8_t ListenersArray = 0;
    UserDataBlock* pUserData = nullptr;
    Object* pPrototype = nullptr;
    Unmanaged<MemberTable> Members;
    Unmanaged<FunctionBinding> ResolveHandler;
    WatchHash* pWatch = nullptr;
};

using NativeRoutine = void (*)(CallRecord& call);
using InstanceFactory = Object* (*)(ScriptEnvironment* env);

// Function objects (type 23): the collector and object operations, then eight of their own.
class ScriptFunction : public Object
{
public:
    explicit ScriptFunction(RefCountCollector* collector) : Object(collector) {}

    int GetObjectType() const override { return ObjectType_Function; }
    FunctionBinding ToFunction() override { return FunctionBinding(this, nullptr); }

    // The environment a call runs in.
    virtual ScriptEnvironment* GetEnvironment(const CallRecord& call) = 0;
    // Runs the function for the call record in the given local frame.
    virtual void Invoke(CallRecord& call, FunctionScope* frame, const char* methodName) = 0;
    virtual bool IsNull() const = 0;
    virtual bool IsEqual(ScriptFunction* other) const = 0;
    virtual bool IsNative() const { return false; }
    virtual bool IsScriptDefined() const { return false; }
    virtual const void* GetDefinition() const { return nullptr; }
    // Declared parameters, -1 when the function does not say.
    virtual int GetParameterCount() const = 0;
    // The raw instance "new" makes through this function (no prototype yet), or null.
    virtual Object* CreateNewObject(ScriptEnvironment* env);

    // A native function whose Invoke is NativeFunction's own: the calling sequence may run its
    // routine without the virtual Invoke.
    bool IsDirectNative() const { return HasCallTrait(CallTrait_DirectNative); }
};

// A function object running a native routine.
class NativeFunction : public ScriptFunction
{
public:
    // factory: the instances of "new" through this function; null makes plain objects.
    NativeFunction(RefCountCollector* collector, NativeRoutine routine, InstanceFactory factory = nullptr)
        : ScriptFunction(collector), Routine(routine), Factory(factory)
    {
        CallTraits |= CallTrait_DirectNative;
    }

    ScriptEnvironment* GetEnvironment(const CallRecord& call) override;
    void Invoke(CallRecord& call, FunctionScope* frame, const char* methodName) override;
    bool IsNull() const override { return Routine == nullptr; }
    bool IsEqual(ScriptFunction* other) const override;
    bool IsNative() const override { return true; }
    int GetParameterCount() const override { return -1; }
    NativeRoutine GetRoutine() const { return Routine; }
    Object* CreateNewObject(ScriptEnvironment* env) override;

protected:
    // A subclass that overrides Invoke calls this from its constructor, so that every call reaches
    // its Invoke.
    void RequireInvoke() { CallTraits &= uint8_t(~CallTrait_DirectNative); }

private:
    NativeRoutine Routine;
    InstanceFactory Factory;
};

// The "super" of a method: stands for a prototype (its own prototype too) on behalf of the real
// this, and passes the member operations to it.
class SuperProxy : public Object
{
public:
    SuperProxy(RefCountCollector* collector, Object* prototype, MemberInterface* realThis,
               const FunctionBinding& constructor);
    ~SuperProxy() override;

    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;

    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    bool FindMember(const NameContext& names, const ASString& name, Member* out) override;
    bool DeleteMember(const NameContext& names, const ASString& name) override;
    bool SetMemberFlags(const NameContext& names, const ASString& name, uint8_t flags) override;
    void VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                      MemberInterface* thisOverride) override;
    bool HasMember(const NameContext& names, const ASString& name, bool searchPrototypes) override;
    bool SetMemberDirect(const NameContext& names, const ASString& name, const Value& value,
                         uint8_t flags) override;
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override;
    FunctionBinding GetConstructor(const NameContext&) override { return *Constructor; }

    Object* GetCurrentPrototype() const { return pCurrent; }
    Object* GetSavedPrototype() const { return pSaved; }
    MemberInterface* GetRealThis() const { return pRealThis; }
    void SetSavedPrototype(Object* next);
    // After a call through the super object: the saved prototype, when there is one, becomes the
    // current and own prototype.
    void StepToSavedPrototype();

private:
    void ReleaseSuperParts(ReleaseMode mode);

    Object* pCurrent;
    Object* pSaved = nullptr;
    MemberInterface* pRealThis;
    Unmanaged<FunctionBinding> Constructor;
};

// A class's prototype object: it keeps the class constructor and the "__constructor__" reference,
// which answer for "constructor" and "__constructor__" while those members hold Unset.
class ClassPrototype : public Object
{
public:
    explicit ClassPrototype(RefCountCollector* collector) : Object(collector) {}
    ~ClassPrototype() override;

    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override;
    bool IsClassPrototype() const override { return true; }

    // The prototype keeps the constructor, its "constructor" member reads it (Unset, hidden and
    // fixed), and the constructor's "prototype" member becomes the prototype (hidden and fixed).
    static void InitConstructor(ClassPrototype* prototype, const NameContext& names,
                                const FunctionBinding& constructor);
    void SetKeptConstructor(const FunctionBinding& constructor) { *Constructor = constructor; }
    void SetKeptInternalConstructor(const FunctionBinding& constructor)
    {
        *InternalConstructor = constructor;
    }
    const FunctionBinding& GetKeptConstructor() const { return *Constructor; }

private:
    void ReleaseClassParts(ReleaseMode mode);

    Unmanaged<FunctionBinding> Constructor;
    Unmanaged<FunctionBinding> InternalConstructor;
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
