#pragma once
// Classes, activations and script globals defined by loaded ABC blocks.
//
// A script class has class traits and instance traits of their own kinds that refer to their file,
// their class index and the script global that defines them. Set-up is lazy and one-way: the
// parent first, then the instance traits from the instance_info, then the static traits. A class
// under set-up is marked, so an inheritance cycle is refused instead of recursing. A script global
// runs its initialiser once, when it is first needed.
//
// Threading: the movie's script thread. Ownership: the traits hold their file counted; the trait
// records their slots point at live as long as the traits.
// Errors: VerifyError 1001 (super class not found or cyclic), 1014 (interface not found), 1107
// (slot id out of range), 1122 (interface member not implemented); calling or constructing a
// script global or an activation raises TypeError 1006 or 1007.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class GlobalObjectScript;

// The records of one ABC trait list; slots keep pointers into it. The records live in the loaded
// file's trait blocks, which stay put until the file dies (script slots hold the file).
class AbcTraitList
{
public:
    // False when the list cannot be held (memory).
    bool Read(VMAbcFile& file, uint32_t count, uint32_t position);
    uint32_t GetSize() const { return Count; }
    const AbcTraitInfo& operator[](uint32_t i) const { return pItems[i]; }

private:
    const AbcTraitInfo* pItems = nullptr;
    uint32_t Count = 0;
};

// Places the slots of a trait list in traits (explicit slot ids first, then the free positions),
// lays the data slots out after baseSize and enters the methods and accessors in the virtual
// table, each with a display name "<traits name>/<member>". False with VerifyError 1107 for a slot
// id out of range, or with the error of a type that does not resolve.
bool AddAbcTraits(VMAbcFile& file, Traits& traits, const AbcTraitList& list, uint32_t baseSize);
// Stores the initial value of every slot and const trait of the list into object, with the
// machine's init-property depth raised (const slots are writable then).
bool SetInitialSlotValues(VMAbcFile& file, Traits& traits, const AbcTraitList& list, Object& object);

class ClassTraits::UserDefined : public ClassTraits
{
public:
    // rootSource: another class traits of the file still without static members (see ClassTraits).
    UserDefined(VMAbcFile& file, uint32_t classIndex, const ClassTraits* rootSource = nullptr);
    ~UserDefined() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    GcObject* GetVMAbcFile() const override { return pFile.GetPtr(); }
    ASString GetName() const override;

    VMAbcFile& GetFile() const { return *pFile; }
    uint32_t GetClassIndex() const { return ClassIndex; }
    bool IsSetUp() const { return State == State_Done; }
    // The name and namespace of the instance_info.
    const ASString& GetClassName() const { return Name; }
    Namespace& GetClassNamespace() const { return *pNs; }

    // Sets the class up (parent first): false with an exception pending, true when set up. Set-ups
    // nest at most MaxSetupDepth deep (Error 1023 beyond), so a long chain in a block cannot
    // exhaust the stack.
    bool Initialize();
    static constexpr uint32_t MaxSetupDepth = 512;
    // The parent named by the super name; true with null for none; VerifyError 1001 when the
    // name does not resolve.
    bool ResolveParent(ClassTraits*& parent);
    // Makes the class object and runs the static initialiser in a frame of its own; false with an
    // exception pending.
    bool MakeClass(Object* global, const Value* scope, uint64_t scopeSize);
    // The script global that defines the class (null until bound).
    AS3::GlobalObjectScript* GetScript() const;
    // The defining script has run its initialiser.
    void EnsureScriptInit();

    const AbcTraitList& GetStaticTraits() const { return StaticTraits; }

private:
    enum : uint8_t
    {
        State_None,
        State_SettingUp,
        State_Done,
    };

    SPtr<VMAbcFile> pFile;
    uint32_t ClassIndex;
    uint8_t State = State_None;
    ASString Name;
    SPtr<Namespace> pNs;
    AbcTraitList StaticTraits;
};

class InstanceTraits::UserDefined : public InstanceTraits
{
public:
    UserDefined(VMAbcFile& file, uint32_t classIndex, const ASString& name, Namespace* ns,
                InstanceTraits* parent, uint8_t instanceFlags);
    ~UserDefined() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    GcObject* GetVMAbcFile() const override { return pFile.GetPtr(); }
    // Reads the instance_info's interface list and binds every interface member; false with
    // VerifyError 1014 or 1122 pending.
    bool AddInterfaces(GcObject* file, Traits& traits) override;

    VMAbcFile& GetFile() const { return *pFile; }
    uint32_t GetClassIndex() const { return ClassIndex; }
    // Reads the instance_info's traits into these traits.
    bool AddMembers();
    const AbcTraitList& GetMembers() const { return Members; }
    // Copies the template's data slots (all but method and constant slots) into a new instance;
    // the template is made and given its initial values the first time. Every instance takes the
    // copy, and the constructor runs the initialiser after it: no count of instances that would run
    // the initialiser in place of the copy is kept, as nothing in this machine makes such instances
    // (the count would stay zero), and a second path would let an instance miss its defaults.
    bool InitInstance(Object& instance);
    uint64_t GetInterfaceListCount() const { return InterfaceCount; }
    ClassTraits& GetImplementedInterface(uint64_t i) const
    {
        return i == 0 ? *pFirstInterface : *MoreInterfaces[i - 1];
    }
    // Only the interfaces resolved so far: a build that failed part-way keeps fewer than it lists.
    uint64_t GetImplementedCount() const override
    {
        return pFirstInterface ? 1 + MoreInterfaces.GetSize() : 0;
    }
    ClassTraits* FindImplemented(uint64_t i) const override { return &GetImplementedInterface(i); }

    AS3::GlobalObjectScript* GetScript() const { return pScript; }
    void SetScript(AS3::GlobalObjectScript* script) { pScript = script; }
    // The body index of the instance initialiser, or -1.
    int32_t GetInitBody() const;
    // constructsuper on a script base: pushes the frame of the base's initialiser on the instance;
    // the interpreter enters it after the instruction.
    void RunConstructor(Object& instance, unsigned argc, const Value* argv) override;

private:
    SPtr<VMAbcFile> pFile;
    uint32_t ClassIndex;
    uint64_t InterfaceCount = 0;
    // Most classes implement at most one interface: the first needs no block of its own.
    SPtr<ClassTraits> pFirstInterface;
    Array<SPtr<ClassTraits>> MoreInterfaces;
    AbcTraitList Members;
    SPtr<Object> pTemplate;
    AS3::GlobalObjectScript* pScript = nullptr; // the script global outlives its classes' use of it
};

// The traits of one script's global object.
class InstanceTraits::GlobalObjectScript : public InstanceTraits
{
public:
    GlobalObjectScript(VMAbcFile& file, uint32_t scriptIndex, uint32_t initMethod);
    ~GlobalObjectScript() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    GcObject* GetVMAbcFile() const override { return pFile.GetPtr(); }

    VMAbcFile& GetFile() const { return *pFile; }
    uint32_t GetScriptIndex() const { return ScriptIndex; }
    uint32_t GetInitMethod() const { return InitMethod; }
    AbcTraitList& GetTraitList() { return Members; }
    // A new script global of these traits (null when memory ran out).
    Lodestone::Fx::AS3::GlobalObjectScript* MakeInstance();

private:
    SPtr<VMAbcFile> pFile;
    uint32_t ScriptIndex;
    uint32_t InitMethod;
    AbcTraitList Members;
};

// The traits of a method body's activation object: "activation@", kind 20, dynamic and final.
class ActivationTraits : public InstanceTraits
{
public:
    ActivationTraits(VMAbcFile& file, uint32_t bodyIndex);
    ~ActivationTraits() override;

    GcObject* GetVMAbcFile() const override { return pFile; }
    uint32_t GetBodyIndex() const { return BodyIndex; }
    bool AddMembers();

private:
    VMAbcFile* pFile; // the file's activation table owns these traits
    uint32_t BodyIndex;
    AbcTraitList Members;
};

namespace class_
{
// The class object of a script class.
class UserDefined : public Class
{
public:
    explicit UserDefined(ClassTraits::UserDefined& traits);
    ~UserDefined() override;

    ClassTraits::UserDefined& GetUserTraits() const
    {
        return static_cast<ClassTraits::UserDefined&>(*pTraits);
    }
    // A new instance with the template's slot values; the instance initialiser runs in a frame.
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    // The prototype names its class only: a script class's methods are members of its instances,
    // not properties of the prototype ('m' in C.prototype is false, C.prototype.m undefined).
    void InitPrototype(Object& prototype) override { AddConstructorProperty(prototype, *this); }
};
} // namespace class_

class GlobalObjectScript : public Instance
{
public:
    explicit GlobalObjectScript(InstanceTraits::GlobalObjectScript& traits);
    ~GlobalObjectScript() override;

    InstanceTraits::GlobalObjectScript& GetScriptTraits() const
    {
        return static_cast<InstanceTraits::GlobalObjectScript&>(*pTraits);
    }
    bool IsInitialized() const { return Initialized != 0; }
    bool IsInitializing() const { return Initializing != 0; }

    // TypeError 1006 and 1007.
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    // A binding found on the script global runs its initialiser first.
    SlotInfo* OnFixedLookup(SlotInfo* found, const ASStringNode* name, const Namespace& ns,
                            int64_t& index) override;

    // Pushes the initialiser's frame once; the script counts as initialised once it is pushed.
    void RunInit();
    // RunInit, then the interpreter runs until that frame returns (unless an exception is pending).
    void EnsureInit();
    // The classes of this file named by the script's class traits record this script.
    void BindClasses();
    // Stores the initial values of the script's slots.
    bool SetupSlots();

private:
    uint8_t Initialized = 0;
    uint8_t Initializing = 0;
    Value InitResult; // the initialiser frame's result slot
};

} // namespace Lodestone::Fx::AS3
