#pragma once
// Traits: the fixed properties of script objects.
//
// A traits owns a slot container (one SlotInfo per fixed property, found by interned name and
// namespace), a lazily made virtual table of method values, its parent, flags, a builtin kind and
// the instance size. Slot indices are absolute along the parent chain: an index below a container's
// first index belongs to a base container. All slots of one name are chained from the newest back
// to the oldest, so the name table holds only the head and a subclass's slot shadows its base's.
//
// A slot's binding kind says where its value lives (inside the instance at the value index as a
// byte offset, or in the virtual table at the value index) and how it is read and written.
//
// Threading: the movie's script thread. Ownership: slot names and namespaces are counted; traits
// hold their parent and constructor counted. Errors: reads and writes that may run script code
// answer false with an exception pending; searches never raise.
#include "fx/as3/vm/GcObject.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <typeinfo>

namespace Lodestone::Fx::AS3
{

class VM;
class Traits;
class ClassTraits;
class InstanceTraits;
class Object;
class Class;
class VMAppDomain;
struct MemberInfo;
struct ClassInfo;
struct ThunkInfo;
struct AbcTraitInfo;
struct AbcMultiname;
class VMAbcFile;

class SlotInfo
{
public:
    enum BindingKind : int
    {
        BT_Unknown = 0,
        BT_ValueArray = 1,
        BT_Value = 2,
        BT_ObjectAS = 3,
        BT_ObjectCpp = 4,
        BT_Boolean = 5,
        BT_Int = 6,
        BT_UInt = 7,
        BT_Number = 8,
        BT_String = 9,
        BT_ConstChar = 10,
        BT_Code = 11,
        BT_Get = 12,
        BT_Set = 13,
        BT_GetSet = 14,
    };
    static constexpr uint32_t Attr_ReadOnly = 0x01;
    static constexpr uint32_t Attr_ReadOnly2 = 0x02;
    static constexpr uint32_t Attr_Made = 0x04;
    static constexpr uint32_t Attr_NotLaidOut = 0x10;
    static constexpr uint32_t Attr_Unbound = 0x20;
    static constexpr uint32_t BindingShift = 6;
    static constexpr uint32_t BindingMask = 0x1Fu << BindingShift;

    SlotInfo() = default;
    SlotInfo(Namespace* ns, ASStringNode* name, uint32_t attributes, int32_t valueIndex = -1);
    SlotInfo(const SlotInfo& other);
    SlotInfo& operator=(const SlotInfo& other);
    ~SlotInfo();

    uint32_t GetAttributes() const { return Attributes; }
    void SetAttributes(uint32_t a) { Attributes = a; }
    // A signed 5-bit field.
    BindingKind GetBindingType() const { return BindingKind(int32_t(Attributes << 21) >> 27); }
    void SetBindingType(BindingKind k)
    {
        Attributes = (Attributes & ~BindingMask) | ((uint32_t(k) & 0x1F) << BindingShift);
    }
    bool IsReadOnly() const { return (Attributes & (Attr_ReadOnly | Attr_ReadOnly2)) != 0; }
    bool IsLaidOut() const { return (Attributes & (Attr_NotLaidOut | Attr_Unbound)) == 0; }
    bool IsCode() const { return GetBindingType() >= BT_Code; }
    int32_t GetValueInd() const { return ValueInd; }
    void SetValueInd(int32_t i) { ValueInd = i; }
    Namespace* GetNamespace() const { return pNs.GetPtr(); }
    ASStringNode* GetName() const { return pName; }
    const AbcTraitInfo* GetAbcTrait() const { return pAbcTrait; }
    GcObject* GetFile() const { return pFile.GetPtr(); }
    void SetAbcSource(GcObject* file, const AbcTraitInfo* trait)
    {
        pFile = file;
        pAbcTrait = trait;
    }
    void SetDataType(ClassTraits* type);
    // The descriptor's own references: defining file, namespace, cached declared type.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);
    // The reference this slot holds in object, by binding kind (kinds 1-4; others hold none).
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const;

    // Reads by binding kind from an object's memory; false for kinds outside 1-14.
    [[nodiscard]] bool GetSlotValue(Value& result, Object* object) const;
    // The general read: methods bound to object receivers unless unbound is set; getters called
    // through the machine. vt null: the receiver's own virtual table.
    [[nodiscard]] bool GetValue(Value& result, VM& vm, const Value& receiver, const class VTable* vt,
                                bool unbound) const;
    [[nodiscard]] bool SetSlotValue(VM& vm, const Value& receiver, const Value& value,
                                    const class VTable* vt) const;
    [[nodiscard]] bool SetSlotValue(VM& vm, const Value& value, Object* object) const;
    // Copies one laid-out data slot between instances of the same traits.
    void CopySlotValue(const uint8_t* source, uint8_t* destination) const;
    // Releases the stored value of a laid-out slot by binding kind.
    void ReleaseSlotValue(uint8_t* instance) const;

    bool IsConst() const;
    // Written by the AMF3 writer as a sealed member: a data kind (0-9) or a getter-setter pair,
    // neither read-only bit, and not a Const trait of an ABC file.
    bool IsSerializable() const;
    bool IsClass() const;
    bool IsClassType() const;
    // The declared type, cached after the first call; null when it cannot be resolved.
    ClassTraits* GetDataType(VM& vm) const;

private:
    friend class SlotContainer;
    // Makes name (counted) the slot's name.
    void SetName(ASStringNode* name)
    {
        if (name == pName) return;
        if (name) name->AddRef();
        if (pName) pName->Release();
        pName = name;
    }
    bool Store(VM& vm, const Value& receiver, Object* object, const Value& value, const VTable* vt,
               bool receiverForm) const;

    uint32_t Attributes = 0;
    int32_t ValueInd = -1;
    SPtr<Namespace> pNs;
    mutable SPtr<GcObject> pDataType; // ClassTraits
    SPtr<GcObject> pFile;             // the loaded ABC file
    const AbcTraitInfo* pAbcTrait = nullptr;
    ASStringNode* pName = nullptr; // counted
};

// Interned name -> index of the newest slot of that name. Open addressing over 16-byte pairs with
// linear probing (load at most 3/4), so the tables of ordinary classes stay small heap blocks.
// Keys are not counted: in a slot container every key is the name of the slot it leads to (here or
// in a base container, which outlives this one), and that slot holds the name.
class SlotNameTable
{
public:
    SlotNameTable() = default;
    ~SlotNameTable();
    SlotNameTable(const SlotNameTable&) = delete;
    SlotNameTable& operator=(const SlotNameTable&) = delete;

    // The value stored for name, or null.
    int64_t* Find(const ASStringNode* name) const
    {
        if (!pPairs) return nullptr;
        for (uint64_t i = name->GetHash() & Mask;; i = (i + 1) & Mask)
        {
            Pair& p = pPairs[i];
            if (p.pName == name) return &p.Value;
            if (!p.pName) return nullptr;
        }
    }
    // Adds name or overwrites its value; false when memory ran out (the table is unchanged).
    bool Set(ASStringNode* name, int64_t value);
    // Set for values of at least 0 in one probe: the value replaced, -1 when name was new, -2 when
    // memory ran out.
    int64_t Exchange(ASStringNode* name, int64_t value);
    void Remove(const ASStringNode* name);
    // Room for count names in all without growing; false when memory ran out.
    bool Reserve(uint64_t count);
    // Becomes a copy of other, pair for pair; false when memory ran out (the table is left empty).
    bool CopyFrom(const SlotNameTable& other);
    uint64_t GetSize() const { return Count; }

private:
    struct Pair
    {
        ASStringNode* pName;
        int64_t Value;
    };
    void Clear();
    bool Rehash(uint64_t capacity);

    Pair* pPairs = nullptr;
    uint64_t Mask = 0;
    uint64_t Count = 0;
};

class SlotContainer
{
public:
    // The slot's own name is the entry's name (a placeholder's is the empty string): a table of
    // up to nine entries stays a small heap block.
    struct Entry
    {
        int64_t PrevIndex;
        SlotInfo Info;
    };
    using NameTable = SlotNameTable;

    SlotContainer() = default;
    ~SlotContainer();
    SlotContainer(const SlotContainer&) = delete;
    SlotContainer& operator=(const SlotContainer&) = delete;

    // Starts after base's slots with a copy of its name table.
    bool InitFromBase(SlotContainer* base);

    // Room for count own slots in all (never shrinks); false when memory ran out.
    bool Reserve(uint64_t count);
    // Appends a slot; its absolute index, or -1 when memory ran out.
    int64_t Add(ASStringNode* name, const SlotInfo& info);
    // Appends a slot made in place, named name in ns; its absolute index, or -1.
    int64_t Emplace(ASStringNode* name, Namespace* ns, uint32_t attributes, int32_t valueIndex);
    // Appends an unnamed unbound placeholder (name: the empty string node given).
    bool AddPlaceholder(ASStringNode* emptyName);
    // Overwrites the own entry at absolute index, relinking the name chain when the name changes.
    void Replace(int64_t index, ASStringNode* name, const SlotInfo& info);

    // Changes whenever any slot table changes or goes away: a fact about a table's names remembered
    // with it holds while it is unchanged.
    static uint64_t GetEpoch() { return Epoch.load(std::memory_order_relaxed); }

    uint64_t GetFirstIndex() const { return FirstIndex; }
    uint64_t GetOwnCount() const { return Count; }
    uint64_t GetTotalCount() const { return FirstIndex + Count; }
    SlotContainer* GetBase() const { return pBase; }

    SlotInfo& GetSlotInfo(int64_t index) const { return EntryAt(index).Info; }
    int64_t GetNextSlotIndex(int64_t index) const { return EntryAt(index).PrevIndex; }
    ASStringNode* GetSlotName(int64_t index) const { return EntryAt(index).Info.GetName(); }
    ASString GetSlotNameAddRef(int64_t index) const { return ASString(EntryAt(index).Info.GetName()); }
    // The head of the name's chain, or null.
    const int64_t* FindNameIndex(const ASStringNode* name) const { return Names.Find(name); }
    int64_t FindSlotIndex(const ASStringNode* name, const Namespace& ns) const;
    int64_t FindSlotIndexFrom(int64_t head, const Namespace& ns) const;
    // A slot found earlier for name in the namespace object ns (Remember), while no slot table has
    // changed since; null otherwise. Spares the name table and the chain on repeated look-ups.
    SlotInfo* FindRemembered(const ASStringNode* name, const Namespace& ns, int64_t& index) const
    {
        const Remembered& r = Recent[(reinterpret_cast<uintptr_t>(name) >> 4) % RecentCount];
        if (r.Name != name || r.Ns != &ns || r.Epoch != Epoch.load(std::memory_order_relaxed)) return nullptr;
        SlotInfo& info = EntryAt(r.Index).Info;
        // The entry holds its name and namespace: equal pointers are the same live objects.
        if (info.GetName() != name || info.GetNamespace() != &ns) return nullptr;
        index = r.Index;
        return &info;
    }
    // Remembers the first slot of name's chain matching ns; only a slot of that very namespace
    // object is kept.
    void Remember(const ASStringNode* name, const Namespace& ns, int64_t index) const
    {
        if (EntryAt(index).Info.GetNamespace() != &ns) return;
        Recent[(reinterpret_cast<uintptr_t>(name) >> 4) % RecentCount] =
            Remembered{name, &ns, index, Epoch.load(std::memory_order_relaxed)};
    }

    // Visits every slot from index 0 upwards, base containers first; false when the visitor stopped.
    template <class F>
    bool ForEachSlot(F&& visit) const
    {
        if (pBase && !pBase->ForEachSlot(visit)) return false;
        for (uint64_t i = 0; i < Count; ++i)
            if (!visit(int64_t(FirstIndex + i), pEntries[i].Info)) return false;
        return true;
    }

    Entry& EntryAt(int64_t index) const
    {
        const SlotContainer* c = this;
        while (uint64_t(index) < c->FirstIndex)
            c = c->pBase;
        return c->pEntries[uint64_t(index) - c->FirstIndex];
    }

private:
    bool Grow();
    // Links name to the entry about to be appended; its chain's previous head, or -2 (no memory).
    int64_t LinkName(ASStringNode* name, int64_t index);

    // Any slot table changed: a derived table walks its base's entries, so every remembered
    // look-up of every table ends.
    static void Changed() { Epoch.fetch_add(1, std::memory_order_relaxed); }

    uint64_t FirstIndex = 0;
    SlotContainer* pBase = nullptr;
    Entry* pEntries = nullptr;
    uint64_t Count = 0;
    uint64_t Capacity = 0;
    NameTable Names;
    struct Remembered
    {
        const ASStringNode* Name = nullptr;
        const Namespace* Ns = nullptr;
        int64_t Index = -1;
        uint64_t Epoch = 0;
    };
    static constexpr unsigned RecentCount = 4;
    mutable Remembered Recent[RecentCount];
    // Starts at 1: an empty record (epoch 0) never matches.
    static std::atomic<uint64_t> Epoch;
};

// Matches a slot's namespace against a wanted one: equal kinds and, for protected any URI, for
// private the identical object, otherwise the identical URI string.
inline bool SlotNamespaceMatches(const Namespace* slotNs, const Namespace& wanted)
{
    if (slotNs == &wanted) return true;
    if (!slotNs || slotNs->GetKind() != wanted.GetKind()) return false;
    switch (slotNs->GetKind())
    {
    case NS_Protected:
        return true;
    case NS_Private:
        return slotNs == &wanted;
    default:
        return slotNs->GetUri() == wanted.GetUri();
    }
}

class VTable
{
public:
    // Copies the parent's entries, with room for extra more.
    explicit VTable(Traits& traits, uint64_t extra = 0);
    ~VTable();

    Traits& GetTraits() const { return *pTraits; }
    uint64_t GetSize() const { return Methods.GetSize(); }
    uint64_t GetCapacity() const { return Methods.GetCapacity(); }
    const Value& GetRaw(int32_t index) const { return Methods[uint64_t(index)]; }
    // A method-index entry comes back as a virtual-table-index value.
    void GetMethod(Value& result, int32_t index) const;
    // Room for count entries in all (never shrinks); false when memory ran out.
    bool Reserve(uint64_t count);
    // Appends one entry (two for accessors); the first new index, or -1 when memory ran out.
    int32_t AddMethod(const Value& method, SlotInfo::BindingKind kind);
    // Appends other's entries; false when memory ran out.
    bool Append(const VTable& other);
    // Replaces an entry (the second of an accessor pair for a setter); false when the table has none there.
    bool SetMethod(int32_t index, const Value& method, SlotInfo::BindingKind kind);
    // The entry bound to object: a thunk closure, or a virtual-table closure (base-bound for super).
    void GetMethodClosure(Value& result, int32_t index, GcObject* object, bool super) const;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);

private:
    void Store(uint64_t index, const Value& entry);

    Traits* pTraits;
    ValueArray Methods;
    bool Counted = false; // an entry holds a reference (most tables hold only thunks and indices)
};

// The result of a property search: a tagged word (0 a fixed slot, 1 a dynamic value, 2 an object,
// 3 a property without storage), the absolute slot index of a fixed slot, and the holder.
class PropRef
{
public:
    enum : uintptr_t
    {
        Tag_Slot = 0,
        Tag_Value = 1,
        Tag_Object = 2,
        Tag_NoStorage = 3,
        TagMask = 3,
    };

    PropRef() = default;

    void SetSlot(SlotInfo* slot, int64_t index, const Value& holder)
    {
        Target = reinterpret_cast<uintptr_t>(slot);
        SlotIndex = index;
        Holder.Assign(holder);
    }
    void SetDynamic(Value* value, const Value& holder)
    {
        Target = reinterpret_cast<uintptr_t>(value) | Tag_Value;
        SlotIndex = -1;
        Holder.Assign(holder);
    }
    // An element of an indexed holder, read and written through the holder by index.
    void SetElement(uint32_t index, const Value& holder)
    {
        Target = Tag_NoStorage;
        SlotIndex = int64_t(index);
        Holder.Assign(holder);
    }
    void SetThroughHolder(const Value& holder)
    {
        Target = 0;
        SlotIndex = 0;
        Holder.Assign(holder);
    }
    void Reset()
    {
        Target = 0;
        SlotIndex = -1;
        Holder.Assign(Value::GetUndefined());
    }

    bool IsFound() const { return !Holder.IsUndefined() && Target != Tag_Value && Target != Tag_Object; }
    uintptr_t GetTag() const { return Target & TagMask; }
    SlotInfo* GetSlotInfo() const
    {
        return GetTag() == Tag_Slot ? reinterpret_cast<SlotInfo*>(Target) : nullptr;
    }
    Value* GetValuePtr() const
    {
        return GetTag() == Tag_Value ? reinterpret_cast<Value*>(Target & ~TagMask) : nullptr;
    }
    int64_t GetSlotIndex() const { return SlotIndex; }
    const Value& GetHolder() const { return Holder; }

    [[nodiscard]] bool GetSlotValue(Value& result, VM& vm, bool unbound = false) const;
    [[nodiscard]] bool SetSlotValue(VM& vm, const Value& value) const;

private:
    uintptr_t Target = Tag_Value;
    int64_t SlotIndex = -1;
    Value Holder;
};

class Traits : public GcObject
{
public:
    static constexpr uint64_t Flag_ArrayLike = 0x01;
    static constexpr uint64_t Flag_Dynamic = 0x02;
    static constexpr uint64_t Flag_Interface = 0x04;
    static constexpr uint64_t Flag_AbcDefined = 0x10;
    static constexpr uint64_t Flag_ClassTraits = 0x20;
    static constexpr uint64_t Flag_Final = 0x40;
    static constexpr uint64_t Flag_Mark = 0x80;
    // The instance traits of XML and XMLList.
    static constexpr uint64_t Flag_XMLFamily = 0x100;
    enum BuiltinKind : int32_t
    {
        Kind_Object = 0,
        Kind_Boolean = 1,
        Kind_int = 2,
        Kind_uint = 3,
        Kind_Number = 4,
        Kind_String = 5,
        Kind_Namespace = 6,
        Kind_Array = 7,
        Kind_ByteArray = 8,
        Kind_Date = 9,
        Kind_Function = 10,
        Kind_Dictionary = 11,
        Kind_VectorInt = 12,
        Kind_VectorUInt = 13,
        Kind_VectorDouble = 14,
        Kind_VectorString = 15,
        Kind_Vector = 16,
        Kind_QName = 17,
        Kind_XML = 18,
        Kind_XMLList = 19,
        Kind_Activation = 20,
        Kind_Catch = 21,
        Kind_Proxy = 22,
        Kind_Global = 23,
    };

    Traits(VM& vm, Traits* parent, bool dynamic, bool final);
    ~Traits() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // The references object holds in its laid-out fixed slots, own and inherited, in index order.
    void ForEachSlot_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const;
    // The same by a walk of every member.
    void WalkSlots_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const;

    virtual ASString GetName() const;
    virtual ASString GetQualifiedName(bool dotted) const;
    virtual uint32_t GetInstanceSize() const { return InstanceSize; }
    virtual GcObject* GetVMAbcFile() const { return nullptr; }
    virtual bool Check() const { return true; }
    virtual int Query() const { return 0; }
    virtual void MakeConstructor() {}

    VM& GetVM() const { return *pVM; }
    Traits* GetParent() const { return pParent.GetPtr(); }
    // Native types that objects of these traits were found to be. One traits makes all its objects
    // through one factory, so what a checked cast found for one object holds for every other.
    bool IsKnownCast(const std::type_info& type) const
    {
        return CastHits[0] == &type || CastHits[1] == &type;
    }
    void NoteCast(const std::type_info& type) const
    {
        CastHits[1] = CastHits[0];
        CastHits[0] = &type;
    }
    // Gives parentless traits without slots of their own a parent, inheriting its slots (the Class
    // class traits are made before Object exists).
    void AdoptParent(Traits& parent);
    bool HidesInheritedStatic(int64_t index) const;
    uint64_t GetFlags() const { return Flags; }
    bool IsDynamic() const { return (Flags & Flag_Dynamic) != 0; }
    bool IsInterface() const { return (Flags & Flag_Interface) != 0; }
    bool IsClassTraits() const { return (Flags & Flag_ClassTraits) != 0; }
    bool IsInstanceTraits() const { return !IsClassTraits(); }
    void SetFlag(uint64_t f, bool on) { Flags = on ? Flags | f : Flags & ~f; }
    int32_t GetBuiltinKind() const { return Kind; }
    void SetBuiltinKind(int32_t k) { Kind = k; }
    void SetInstanceSize(uint32_t s) { InstanceSize = s; }
    uint64_t GetSlotCountAtConstruction() const { return SlotCountAtConstruction; }
    // Class traits inherit their parent's slots, base classes' static members among them, which are
    // no members of this class object; only the root class's (those every class object has) are.
    bool HidesInheritedSlot(int64_t index) const
    {
        return IsClassTraits() && uint64_t(index) < SlotCountAtConstruction && HidesInheritedStatic(index);
    }
    void RaiseSlotCountAtConstruction(uint64_t n) { SlotCountAtConstruction += n; }

    SlotContainer& GetSlots() { return Slots; }
    const SlotContainer& GetSlots() const { return Slots; }
    uint64_t GetSlotCount() const { return Slots.GetTotalCount(); }
    // Every change of data slots or their layout raises the machine's layout epoch.
    void TouchLayout();
    SlotInfo& GetSlotInfo(int64_t index) const { return Slots.GetSlotInfo(index); }
    VTable& GetVTable();
    // Room for extra more virtual table entries (the table is made with it when there is none yet);
    // false when memory ran out.
    bool ReserveVTable(uint64_t extra);
    bool HasVTable() const { return pVTable != nullptr; }
    // The table once made (HasVTable); it lives in the traits, so the call path reads it without
    // waiting for the pointer.
    const VTable& GetMadeVTable() const
    {
        return *std::launder(reinterpret_cast<const VTable*>(VTableStorage));
    }
    // GetVMAbcFile, remembered once found: a script traits object keeps its file for life.
    GcObject* GetCodeFile() const
    {
        if (__builtin_expect(pCodeFile != nullptr, 1)) return pCodeFile;
        return pCodeFile = GetVMAbcFile();
    }

    // The class object, made on first request (null for traits that make none).
    Class* GetConstructor();
    Class* PeekConstructor() const;
    void SetConstructor(Class* c);
    VMAppDomain& GetAppDomain() const;

    // Scope chain methods of these traits start from.
    bool StoreScopeStack(const Value* first, uint64_t count, uint64_t extra);
    bool AddStoredScopeValue(const Value& v);
    uint64_t GetStoredScopeSize() const { return StoredScopeSize; }
    const Value* GetStoredScope() const { return pStoredScope; }

    // ---- adding members
    // A native data member; false when memory ran out.
    bool AddMember(const MemberInfo& member);
    // A native method, getter or setter; raises VerifyError 1053 over a data slot and answers false.
    bool AddThunk(const ClassInfo* info, const ThunkInfo& thunk);
    // As above with the thunk's name already interned.
    bool AddThunk(const ClassInfo* info, const ThunkInfo& thunk, ASStringNode* name);
    // false only on a conflict with a data slot (or when memory ran out).
    bool AddMethod(ASStringNode* name, Namespace& ns, const Value& method, SlotInfo::BindingKind kind);
    int64_t AddSlot(ASStringNode* name, Namespace* ns, SlotInfo::BindingKind kind, int32_t offset,
                    bool readOnly);
    int64_t AddSlotOfType(ASStringNode* name, Namespace* ns, ClassTraits* type, SlotInfo::BindingKind kind,
                          int32_t offset, bool readOnly);
    // Places a slot of a script-defined traits by its 1-based slot number. bound is the number of
    // own slot positions the caller may fill (slots placed plus slots being placed); a number beyond
    // it is refused (null) without appending anything.
    SlotInfo* AddSlotAtIndex(uint64_t slotNumber, uint64_t bound, ASStringNode* name, Namespace* ns,
                             GcObject* file, const AbcTraitInfo* trait, bool readOnly);
    // Offsets for the own laid-out data slots after baseSize; the end becomes the instance size.
    void LayoutSlots(uint32_t baseSize);
    // Copies the slots and the virtual table (entries of them, thunks only) of parentless source
    // traits into these parentless traits without members; false (nothing copied) when either is
    // not such, or when memory ran out part way.
    bool CopyThunkMembers(const Traits& source, uint64_t entries);

    // ---- lookups
    SlotInfo* FindSlotInfo(const ASStringNode* name, const Namespace& ns, int64_t& index, Object* hook) const;
    // The slot at an ABC slot id (1-based), or null past the end.
    SlotInfo* GetSlotInfoByAbcId(uint64_t id) const;
    // The slot a multiname record of file names (its single namespace), or null.
    SlotInfo* FindSlotInfoByAbcName(VMAbcFile& file, const AbcMultiname& record) const;
    [[nodiscard]] bool SetSlotValue(int64_t index, const Value& value, Object* object);
    static int GetBindingType(VM& vm, ClassTraits* type);

    // ---- type relations
    static bool IsParentTypeOf(const Traits& t, const Traits& x);
    static bool ImplementsInterface(const Traits& x, const Traits& iface);
    static void MarkTypes(Traits& x, bool mark);
    static Traits* FindMarkedType(Traits& y);

    // Recycled instance blocks (linked through the word where an instance keeps its traits).
    void PushRecycledBlock(void* block);
    void* PopRecycledBlock();
    void FreeRecycledBlocks();

protected:
    friend class VTable;

    SlotContainer Slots;
    uint64_t SlotCountAtConstruction = 0;
    uint64_t Reserved = 0;
    uint32_t InstanceSize = 0;
    uint64_t Flags = 0;
    int32_t Kind = 0;
    VM* pVM;
    void* pRecycled = nullptr;
    SPtr<GcObject> pConstructor; // Class
    SPtr<Traits> pParent;
    VTable* pVTable = nullptr; // made in VTableStorage on first request
    alignas(VTable) unsigned char VTableStorage[sizeof(VTable)];
    uint8_t FlagByte = 1;
    Value* pStoredScope = nullptr;
    uint64_t StoredScopeSize = 0;
    uint64_t StoredScopeCapacity = 0;
    mutable GcObject* pCodeFile = nullptr;
    mutable const std::type_info* CastHits[2] = {};
};

} // namespace Lodestone::Fx::AS3
