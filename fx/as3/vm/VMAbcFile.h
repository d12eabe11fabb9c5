#pragma once
// A parsed ABC block bound to one machine and one application domain.
//
// The loaded file turns pool entries into interned strings, namespaces and namespace sets on first
// use, registers the block's classes in its domain, makes one global object per script, and keeps
// one record per method body for the frames, the tracer and the interpreter. Script classes,
// functions and activations refer back to it.
//
// Ownership: counted (collector-managed). It holds the `AbcFile`, its domain, the classes it made
// and its script globals; the machine lists it while it is loaded. When the last reference goes
// the finalize step unloads it (leaves the machine's list, takes its classes out of the domain).
// Errors: resolution failures raise ReferenceError or VerifyError 1014 and answer false.
// Threading: the movie's script thread.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/GcObject.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

class VM;
class CallFrame;
class ClassTraits;
class InstanceTraits;
class Traits;
class GlobalObjectScript;
struct MethodBodyInfo;

// A counted string slot that may be empty (interned strings by pool index, alias names).
class StringSlot
{
public:
    StringSlot() = default;
    explicit StringSlot(const ASString& s) : pNode(s.GetNode()) { pNode->AddRef(); }
    StringSlot(const StringSlot& other) : pNode(other.pNode)
    {
        if (pNode) pNode->AddRef();
    }
    StringSlot& operator=(const StringSlot& other)
    {
        if (other.pNode) other.pNode->AddRef();
        if (pNode) pNode->Release();
        pNode = other.pNode;
        return *this;
    }
    ~StringSlot()
    {
        if (pNode) pNode->Release();
    }
    ASStringNode* GetNode() const { return pNode; }

private:
    ASStringNode* pNode = nullptr;
};

// One method body of the block. The frame reads the low 16 bits of the three depths.
struct MethodBodyInfo
{
    uint32_t ActivationTraitCount = 0;
    uint32_t ActivationTraitsPos = 0; // position of the first activation trait in the block
    uint32_t MaxStack = 0;            // set by the tracer
    uint32_t LocalCount = 0;
    uint32_t MaxScopeDepth = 0;
    uint32_t ParamCount = 0;
    uint32_t FirstHandler = 0;
    uint32_t HandlerCount = 0;
    uint32_t FirstExceptionType = 0;
    uint8_t MethodFlags = 0;  // AbcMethod_ bits of the method_info
    uint16_t ActiveCalls = 0; // frames of this body on the stack; recursion reaches the 1,024-frame limit
    uint8_t NeedsTracing = 1;
    uint32_t MethodIndex = 0;
    uint32_t BodyIndex = 0; // its own place in the file's records
    WordCodeArray Code;
    // The method_info and its parameters' types (null: untyped), read at the first call that
    // resolves them all and reused by later calls. The classes stay alive in the file's domain or
    // its parents for as long as the file.
    AbcMethodInfo Signature;
    ArrayPOD<ClassTraits*> ParamTypes;
    bool SignatureResolved = false;
    bool ParamsUntyped = false; // every parameter untyped (a function may let extra arguments go)
    // The code never writes register 0: a caller may lend it this uncounted (set by the tracer).
    bool KeepsThis = false;
};

// A caught type and variable of a traced handler; the catch-scope traits are made on first request.
struct ExceptionTypeRecord
{
    uint32_t TypeIndex = 0;    // multiname; 0 catches everything
    uint32_t VarNameIndex = 0; // multiname; 0: no variable name
    SPtr<ClassTraits> Resolved;
    SPtr<InstanceTraits> CatchScopeTraits;
};

struct ExceptionHandlerRecord
{
    uint32_t From = 0;
    uint32_t To = 0;
    int32_t Target = 0;
    uint32_t TypeRecord = 0; // index into the file's exception-type records
};

// One entry of a site's type profile: the hits of one traits (not counted: only compared).
struct TypeProfileEntry
{
    uint32_t Count = 0;
    Traits* pTraits = nullptr;
    TypeProfileEntry* pNext = nullptr;
};

class VMAbcFile : public GcObject
{
public:
    // Registers itself in the machine's loaded-file list unless the machine is unloading all files.
    VMAbcFile(VM& vm, AbcFile& file, VMAppDomain& domain);
    ~VMAbcFile() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // Unloads the file (see Unload).
    void Finalize_GC() override;

    VM& GetVM() const { return *pVM; }
    AbcFile& GetAbcFile() const { return *pFile; }
    VMAppDomain& GetAppDomain() const { return *pDomain; }

    // ---- pool entries (interned once per index)
    ASString GetInternedString(uint32_t index);
    Namespace& GetInternedNamespace(uint32_t index);
    // For a multiname naming one namespace; a type name joins the URIs with "$".
    Namespace& GetMultinameNamespace(const AbcMultiname& record);
    NamespaceSet& GetInternedNamespaceSet(uint32_t index);
    // The cached sets: the array grows to the highest index asked for; entries fill on first use.
    uint64_t GetNamespaceSetTableSize() const { return NamespaceSets.GetSize(); }
    bool HasNamespaceSet(uint32_t index) const
    {
        return index < NamespaceSets.GetSize() && NamespaceSets[index];
    }
    const AbcMultiname& GetMultiname(uint32_t index) const { return pFile->ConstPool.Multinames[index]; }
    // The run-time multiname of a record without run-time parts, built on first use: it depends on
    // nothing but the pool. Public: it includes the public namespace (dynamic properties live there).
    struct ConstantName
    {
        Multiname Mn;
        bool Built = false;
        bool Public = false;
        // The dynamic entry this name last found: a hint, checked against the table before use.
        mutable const void* pLastTable = nullptr;
        mutable uint64_t LastEntry = 0;
        // The traits last found to be a plain dynamic object's with no slot of this name, under the
        // slot epoch of that look-up.
        mutable const void* pPlainTraits = nullptr;
        mutable uint64_t PlainEpoch = 0;
        // A call of this name last found its function in the receiver's class prototype, in this
        // table entry, for objects of these traits, under the slot epoch of that look-up.
        // pCallee is the function object or native method the entry held then; pNative, when set, is
        // the native body a call of that callee runs with the receiver as given.
        struct PrototypeCall
        {
            const void* pTraits = nullptr;
            const void* pTable = nullptr;
            uint64_t Entry = 0;
            uint64_t SlotEpoch = 0;
            const void* pCallee = nullptr;
            const ThunkInfo* pNative = nullptr;
        };
        mutable PrototypeCall Call;
        // A call of this name last found a native method among the fixed properties of these traits,
        // under the slot epoch of that look-up.
        struct FixedCall
        {
            const void* pTraits = nullptr;
            uint64_t SlotEpoch = 0;
            const ThunkInfo* pNative = nullptr;
        };
        mutable FixedCall Fixed;
    };
    // Null for a record with run-time parts or when the table cannot grow.
    const ConstantName* GetConstantName(uint32_t index)
    {
        if (const ConstantName* built = PeekConstantName(index)) return built;
        return BuildConstantName(index);
    }
    // The name when already built, else null: for the interpreter's inline paths.
    const ConstantName* PeekConstantName(uint32_t index) const
    {
        return index < ConstantNames.GetSize() && ConstantNames[index].Built ? &ConstantNames[index]
                                                                             : nullptr;
    }
    // Uncached forms.
    ASString MakeString(uint32_t index);
    SPtr<Namespace> MakeNamespace(uint32_t index);
    SPtr<Namespace> MakeJoinedNamespace(uint32_t nsIndex, int32_t multinameIndex);
    SPtr<NamespaceSet> MakeNamespaceSet(uint32_t index);

    // ---- method bodies
    uint32_t GetMethodBodyCount() const { return BodyCount; }
    MethodBodyInfo& GetMethodBodyInfo(uint32_t bodyIndex)
    {
        if (!IsBodyRead(bodyIndex)) FillBody(bodyIndex);
        return pBodies[bodyIndex];
    }
    // The body of a frame about to run, traced first when it still needs it and no call of it is in
    // progress (the tracer does not run while an exception is pending).
    MethodBodyInfo& GetMethodBodyInfo(CallFrame& frame, uint32_t bodyIndex);
    // The body index of a method, or -1 when the method has no body.
    int32_t GetBodyIndexOfMethod(uint32_t methodIndex) const;
    // The read record of a method's body, or null when it has none. Calls come here every time:
    // the record's address is kept by method index after the first look-up.
    MethodBodyInfo* FindBodyOfMethod(uint32_t methodIndex)
    {
        if (methodIndex < MethodSlotCount)
            if (MethodBodyInfo* body = pBodyOfMethod[methodIndex]) return body;
        return FindBodyOfMethodSlow(methodIndex);
    }
    // One activation traits object per body.
    InstanceTraits* GetActivationTraits(uint32_t bodyIndex);

    // ---- types and constants
    // Reads a u30 multiname index: multiname 0 gives null and true; an unknown class raises
    // ReferenceError 1014 and answers false.
    bool ResolveTypeFromCode(AbcFileReader& cursor, ClassTraits*& result);
    bool ResolveTypeByIndex(uint32_t methodIndex, ClassTraits*& result);
    bool ResolveMultiname(uint32_t multinameIndex, ClassTraits*& result);
    // The constant an option detail or a slot initialiser names.
    bool GetOptionValue(Value& result, const AbcOptionDetail& detail);

    // ---- records the tracer fills
    uint32_t GetExceptionTypeCount() const { return uint32_t(ExceptionTypes.GetSize()); }
    ExceptionTypeRecord& GetExceptionType(uint32_t index) { return ExceptionTypes[index]; }
    bool AddExceptionType(uint32_t typeIndex, uint32_t varNameIndex);
    // A failed translation drops the records it appended.
    void TruncateExceptionTypes(uint32_t count)
    {
        if (count < ExceptionTypes.GetSize()) ExceptionTypes.Resize(count);
    }
    uint32_t GetExceptionHandlerCount() const { return uint32_t(Handlers.GetSize()); }
    ExceptionHandlerRecord& GetExceptionHandler(uint32_t index) { return Handlers[index]; }
    bool AddExceptionHandler(const ExceptionHandlerRecord& record);
    // Strings and objects that word code points to live as long as the file.
    void KeepCodeString(ASStringNode* node)
    {
        if (CodeStrings.FindIndex(node) < 0) (void)CodeStrings.Add(ASString(node));
    }
    void KeepCodeObject(GcObject* object) { CodeObjects.FindOrAdd(SPtr<GcObject>(object)); }
    bool IsCodeObjectKept(const GcObject* object) const { return CodeObjects.FindIndex(object) >= 0; }
    bool IsCodeStringKept(const ASStringNode* node) const { return CodeStrings.FindIndex(node) >= 0; }

    // ---- loading (VM::LoadFile)
    // Registers the block's classes in the domain, then completes the new ones; false (everything
    // this file registered undone) when a class cannot be completed or all classes existed already.
    bool RegisterClasses();
    // True after RegisterClasses failed on a class whose error went to the output sink.
    bool IsRefusalReported() const { return RefusalReported; }
    // Makes the script globals; with runInit the last script's initialiser runs.
    bool LoadScripts(bool runInit);
    // Takes the file out of the machine's list and releases its tables; false when it was not
    // listed (or the machine is unloading all files).
    bool Unload();
    void UnregisterClasses();

    // Classes made from this block, in creation order.
    uint64_t GetClassCount() const { return Classes.GetSize(); }
    ClassTraits& GetClass(uint64_t i) const { return *Classes[i]; }
    uint64_t GetScriptCount() const { return Scripts.GetSize(); }
    GlobalObjectScript& GetScript(uint64_t i) const { return *Scripts[i]; }
    // Other loaded files whose classes this block uses.
    uint64_t GetDependencyCount() const { return Dependencies.GetSize(); }
    VMAbcFile& GetDependency(uint64_t i) const { return *Dependencies[i]; }
    // The class this file made from a class index, or null (not made here, or unregistered).
    ClassTraits* FindClassOfIndex(uint32_t classIndex) const;
    // Class set-ups in progress, nested (parents and interfaces are set up first).
    uint32_t& GetSetupDepth() { return SetupDepth; }
    // Alias names registered for this file's classes; dropped from the machine's alias tables
    // when the file dies.
    bool AddAliasName(const ASString& name);
    // "<traits name>/<member>" of a method entered in a virtual table (made when asked); false when
    // it has none.
    bool GetMethodDisplayName(uint32_t methodIndex, ASString& result);
    bool SetMethodDisplayName(uint32_t methodIndex, const ASString& traitsName, const ASString& memberName);
    // Room for count trait records that stays put until the file dies; null when memory ran out.
    AbcTraitInfo* AllocTraitRecords(uint32_t count);
    // A zeroed profile entry owned by the file; null when memory ran out.
    TypeProfileEntry* NewProfileEntry();
    // The class the multiname at index names (VM::GetClassTraits). While the file's classes are set
    // up, found classes are remembered by index: nothing registered goes away meanwhile.
    ClassTraits* GetClassTraitsOfMultiname(uint32_t index);

private:
    const ConstantName* BuildConstantName(uint32_t index);
    void AddDependency(VMAbcFile& file);
    bool CompleteClasses();
    void RollBackClasses();
    void FreeBodies();
    void ReleaseTables();
    bool IsBodyRead(uint32_t bodyIndex) const { return (pBodyRead[bodyIndex >> 6] >> (bodyIndex & 63)) & 1; }
    // Reads the body's record from the block.
    void FillBody(uint32_t bodyIndex);
    MethodBodyInfo* FindBodyOfMethodSlow(uint32_t methodIndex);

    VM* pVM;
    SPtr<VMAppDomain> pDomain;
    // Pool namespaces by index (filled on first use); joined type-name namespaces by index pair.
    ArrayLH<SPtr<Namespace>> PoolNamespaces;
    Hash<PairKey, SPtr<Namespace>, PairKeyHash> Namespaces;
    ArrayLH<StringSlot> Strings;
    ArrayLH<SPtr<NamespaceSet>> NamespaceSets;
    Array<ConstantName> ConstantNames;
    ArrayLH<SPtr<ClassTraits>> Classes;
    ArrayLH<ClassTraits*> ClassByIndex; // the entry of Classes made from each class index, or null
    ArrayLH<SPtr<GlobalObjectScript>> Scripts;
    HashIntKey<SPtr<InstanceTraits>> ActivationTable;
    HashIntKey<SPtr<Traits>> FunctionTraits;
    ASStringHashSet CodeStrings;
    PtrHashSet<SPtr<GcObject>> CodeObjects;
    PtrHashSet<SPtr<GcObject>> LoadingObjects;
    ArrayLH<StringSlot> AliasNames;
    ArrayLH<StringSlot> DisplayOwners;  // by method index: the traits' name
    ArrayLH<StringSlot> DisplayMembers; // and the member's
    Ptr<AbcFile> pFile;
    ArrayLH<SPtr<VMAbcFile>> Dependencies;
    Array<ExceptionTypeRecord> ExceptionTypes;
    Array<ExceptionHandlerRecord> Handlers;
    // Where the file's small blocks (trait records, profile entries) come from: the machine's heap,
    // counted under the "Bubble" statistics.
    struct BubbleAlloc
    {
        MemoryHeap* pHeap = nullptr;
        uint32_t StatId = 0;
        void* Alloc(size_t bytes) const;
    } Bubble;
    Array<void*> TraitBlocks; // trait records of the trait lists
    Array<void*> ProfileBlocks;
    TypeProfileEntry* pProfileRoom = nullptr;
    uint32_t ProfileRoom = 0;
    AbcTraitInfo* pTraitRoom = nullptr;
    ClassTraits** pSetupTypes = nullptr; // by multiname index, only while CompleteClasses runs
    uint32_t TraitRoom = 0;
    MethodBodyInfo* pBodies = nullptr;
    uint64_t* pBodyRead = nullptr;            // a bit per body: its record was read
    MethodBodyInfo** pBodyOfMethod = nullptr; // by method index: its read body, null until looked up
    uint32_t BodyCount = 0;
    uint32_t MethodSlotCount = 0;
    uint32_t SetupDepth = 0;
    bool RefusalReported = false;
};

} // namespace Lodestone::Fx::AS3
