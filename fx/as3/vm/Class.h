#pragma once
// Classes of the script machine: class traits (the type of a class object), instance traits (the
// type of its instances), the class object and the instance base.
//
// A native class is built from its descriptor in four steps: class traits, instance traits, the
// pairing of the two, and the class object (BuildNativeClass). Instances live in blocks of the
// instance traits' size; when an instance dies while its class lives on, its block goes on the
// traits' recycled list and serves the next instance. Prototypes and class objects are made on
// first request.
//
// Threading: the movie's script thread. Ownership: class traits hold their instance traits; the
// instance traits hold the class object; the class object holds its traits through its Object part.
// Errors: construction and calls raise script errors and answer false.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class InstanceTraits;
class Class;

class ClassTraits : public Traits
{
public:
    // The class traits of a class defined by a loaded ABC block (ScriptClasses.h).
    class UserDefined;

    // A class built from a native descriptor (root methods when it has no parent).
    ClassTraits(VM& vm, const ClassInfo& info);
    // The class traits of Class itself: no parent, flags exactly class traits.
    explicit ClassTraits(VM& vm);
    // Without a descriptor (script classes): dynamic, Class's class object as constructor, the root
    // methods when there is no parent. slotHint: own slots expected besides those (room is made
    // for all at once). rootSource: traits made the same way still holding only the root methods,
    // whose members are copied instead of added one by one.
    ClassTraits(VM& vm, ClassTraits* parent, uint64_t slotHint = 0, const ClassTraits* rootSource = nullptr);
    ~ClassTraits() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    ASString GetName() const override;
    ASString GetQualifiedName(bool dotted) const override;
    void MakeConstructor() override;

    // Converts or checks value against this class; false when refused (nothing raised).
    [[nodiscard]] virtual bool Coerce(const Value& value, Value& result) const;
    // The instance traits describing a value of this class that is no object (the Function class
    // keeps one per kind of function value).
    virtual InstanceTraits& GetValueInstanceTraits(const Value&) { return *pInstanceTraits; }

    // Takes over the caller's reference.
    void SetInstanceTraits(InstanceTraits* traits);
    InstanceTraits& GetInstanceTraits() const { return *pInstanceTraits; }
    bool HasInstanceTraits() const { return bool(pInstanceTraits); }
    // The class object of the instance traits, made on first request.
    Class* GetClass();

    // The six members every root class answers.
    void AddRootMethods(const ClassTraits* source = nullptr);

private:
    void AddDescriptorMembers(const ClassInfo& info);

    SPtr<InstanceTraits> pInstanceTraits;
};

class InstanceTraits : public Traits
{
public:
    // The instance traits of a script class and of a script's global object (ScriptClasses.h).
    class UserDefined;
    class GlobalObjectScript;

    InstanceTraits(VM& vm, const ClassInfo& info);
    // Named traits without a descriptor (script classes, activations): the namespace reference is
    // the caller's, handed over.
    InstanceTraits(VM& vm, const ASString& name, Namespace* ns, InstanceTraits* parent, bool dynamic,
                   bool final);
    ~InstanceTraits() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    ASString GetName() const override;
    ASString GetQualifiedName(bool dotted) const override;

    // A new instance of these traits into result; null when memory ran out.
    void MakeObject(Value& result) { MakeInstance(result, *this); }
    // Lays out an instance of traits (these or a script-defined descendant's): native traits build
    // their own instance type; named traits hand the call to their parent, else to Object's, so a
    // script class's instance gets its nearest native ancestor's layout with its own traits.
    virtual void MakeInstance(Value& result, InstanceTraits& traits);
    virtual void RunConstructor(Object& instance, unsigned argc, const Value* argv);
    virtual bool CheckNew(Object&) const { return true; }
    // The enumeration of Namespace values, which the Namespace class's instance traits answer:
    // the cursor after cursor (0: the end), and the name and value at a cursor. Others have none.
    virtual uint32_t GetNextNamespaceIndex(Namespace&, uint32_t) { return 0; }
    virtual void GetNamespaceName(Value&, Namespace&, uint32_t) {}
    virtual void GetNamespaceValue(Value&, Namespace&, uint32_t) {}
    // Enters the methods of the implemented interfaces; raises VerifyError 1014 and answers false
    // for one that cannot be resolved.
    virtual bool AddInterfaces(GcObject* file, Traits& traits);

    const ClassInfo* GetClassInfo() const { return pClassInfo; }
    Namespace* GetPackageNamespace() const { return pPackageNs.GetPtr(); }
    uint64_t GetInterfaceCount() const { return Interfaces.GetSize(); }
    const Multiname& GetInterface(uint64_t i) const { return Interfaces[i]; }
    // The implemented interfaces as classes: native classes name theirs, script classes keep the
    // ones they resolved when they were built. Null for a name that resolves to nothing.
    virtual uint64_t GetImplementedCount() const { return Interfaces.GetSize(); }
    virtual ClassTraits* FindImplemented(uint64_t i) const;

    // Instance memory: a recycled block first, else a new block from the machine's heap.
    void* AllocInstance();
    void InitInstanceSlots(Object& instance) const;
    void ReleaseInstanceSlots(uint8_t* instance) const;
    // The counted references of an instance's slots for the collector's visitors: the slots that
    // hold them are listed once per layout, so a visit does not walk every member of the class.
    void ForEachInstanceSlot_GC(RefCountCollector* collector, GcVisitor visitor, Object& instance) const;

private:
    // A laid-out slot that instances initialise and release.
    struct LaidOutSlot
    {
        int32_t Offset;
        int32_t Kind;
    };
    // The laid-out slots of the whole chain, rebuilt when any level's layout changed.
    const ArrayPOD<LaidOutSlot>& GetLaidOutSlots() const;

    mutable ArrayPOD<LaidOutSlot> LaidOut;
    mutable uint64_t LaidOutKey = ~uint64_t(0);
    // The slots ForEachInstanceSlot_GC reports (Offset is the slot's value index).
    mutable ArrayPOD<LaidOutSlot> Collected;
    mutable uint64_t CollectedKey = ~uint64_t(0);
    SPtr<Namespace> pPackageNs;
    const ClassInfo* pClassInfo = nullptr;
    Array<Multiname> Interfaces;
    ASStringNode* pName = nullptr; // named form, counted
};

class Class : public Object
{
public:
    explicit Class(ClassTraits& traits);
    ~Class() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    ClassTraits& GetClassTraits() const { return static_cast<ClassTraits&>(*pTraits); }
    virtual void InitPrototype(Object& prototype);
    virtual void MakePrototype(Value& result);
    // Every method of the instance traits in a public-kind namespace (own and inherited, in slot
    // order) as a non-enumerable function under its name.
    void AddMethodsToPrototype(Object& prototype);

    Class* GetParentClass() const { return pParentClass.GetPtr(); }
    // Made and initialised on first request.
    Object& GetPrototype();
    bool HasPrototype() const { return bool(pPrototype); }
    // A function object for a virtual-table entry, owned by result.
    void MakePrototypeFunction(const Value& entry, Value& result);

private:
    SPtr<Class> pParentClass;
    SPtr<Object> pPrototype;
};

class Instance : public Object
{
public:
    explicit Instance(InstanceTraits& traits);
    ~Instance() override;

    void Delete() override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    // A plain instance (objects, and the instances of script classes based on Object) holds only its
    // slots and dynamic properties, both in its heap, unless the host bound something to it.
    bool HasOutsideHoldings() const override;

    InstanceTraits& GetInstanceTraits() const { return static_cast<InstanceTraits&>(*pTraits); }
};

// The class traits of ct's base class, or null for Object.
ClassTraits* GetBaseClassTraits(ClassTraits& ct);

// A plain Object whose prototype chain continues with link rather than Object.prototype (an object
// made by new on a function, the prototype of a class whose base is not Object); with
// Object.prototype as link, an ordinary plain Object. Null when memory ran out.
SPtr<Object> MakeLinkedObject(VM& vm, Object& link);

// Kinds and flags a class factory sets on the traits it builds.
struct NativeClassKinds
{
    int32_t ClassKind = -1;    // -1: inherited
    int32_t InstanceKind = -1; // -1: inherited
    bool ArrayLike = false;
};

namespace Detail
{
MemoryHeap* ClassHeap(VM& vm);
bool ClassBuildFailed(VM& vm);
} // namespace Detail

// The native-class pattern: class traits, instance traits, pairing, class object, each of the
// factory's own types. Answers the class traits with one reference, or null when memory ran out or
// an interface could not be resolved (the error is then pending).
template <class CT = ClassTraits, class IT = InstanceTraits, class C = Class>
ClassTraits* BuildNativeClass(VM& vm, const ClassInfo& info, const NativeClassKinds& kinds = {})
{
    MemoryHeap* heap = Detail::ClassHeap(vm);
    CT* ct = new (heap) CT(vm, info);
    if (!ct) return nullptr;
    if (kinds.ClassKind >= 0) ct->SetBuiltinKind(kinds.ClassKind);
    if (Detail::ClassBuildFailed(vm))
    {
        ct->Release();
        return nullptr;
    }
    IT* it = new (heap) IT(vm, info);
    if (!it)
    {
        ct->Release();
        return nullptr;
    }
    if (kinds.InstanceKind >= 0) it->SetBuiltinKind(kinds.InstanceKind);
    if (kinds.ArrayLike) it->SetFlag(Traits::Flag_ArrayLike, true);
    ct->SetInstanceTraits(it);
    if (Detail::ClassBuildFailed(vm))
    {
        ct->Release();
        return nullptr;
    }
    C* c = new (heap) C(*ct);
    if (!c)
    {
        ct->Release();
        return nullptr;
    }
    if (Detail::ClassBuildFailed(vm))
    {
        c->Release();
        ct->Release();
        return nullptr;
    }
    // The instance traits hold the class object from here on.
    c->Release();
    return ct;
}

} // namespace Lodestone::Fx::AS3
