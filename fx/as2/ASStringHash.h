#pragma once
// The keyed tables of the object model: members, watch points, local variables, the class registry,
// external callbacks, the shared-object cache (all keyed by interned strings), prototypes by class
// id, and the set of objects a shared-object write has visited.
//
// Every table is the kernel's in-table chained hash: one block, chains threaded through the slots,
// capacity a power of two of at least 8, doubled when an insertion finds the load above 4/5, a new
// key heading its chain, iteration in slot order. String keys hash by their node's case-folded hash
// (A-Z folded), so every A-Z case form of a name shares one chain: exact lookups compare nodes,
// no-case lookups compare lower-case nodes (made on demand; the first match in chain order wins).
// An object's member table (MemberTable) holds a lone first member without storage and answers as
// the storage would. Entries hold counted references and release them when destroyed, in the order their
// fields are declared backwards (value before key). When an owner is destroyed, references the collector
// traverses (objects, functions, properties in values; watch callbacks) are left to it.
//
// Heaps: storage comes from the heap that holds the table (the owner's), tagged "ASString"; the
// prototype table's is tagged with the default id, the visited set takes the global heap.
// Errors: a block the heap refuses leaves the table as it was; Add, Set and SetRawCapacity answer
// false. Threading: the movie's thread.
#include "fx/ASString.h"
#include "fx/as2/Member.h"
#include "fx/as2/Value.h"
#include "fx/core/DisplayObject.h"
#include "kernel/Hash.h"
#include "kernel/MemoryHeap.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS2
{

class Object;

enum : unsigned
{
    StatId_Default = 2,
    StatId_ActionScript = 323,
    StatId_ASString = 324,
};

// Storage beside the table's owner, tagged with a statistics id.
template <unsigned StatId>
struct OwnerHeap
{
    static void* Alloc(const void* owner, size_t bytes)
    {
        AllocInfo info(StatId);
        return Memory::AllocAutoHeap(owner, bytes, &info);
    }
};

struct GlobalHeapDefault
{
    static void* Alloc(const void*, size_t bytes)
    {
        AllocInfo info(StatId_Default);
        return Memory::Alloc(bytes, &info);
    }
};

// One count held on a collector object (raised with its colour cleared, dropped by the collector's
// rule) or on a character handle.
template <class T>
class CountedRef
{
public:
    CountedRef() = default;
    explicit CountedRef(T* p) : Ptr(p)
    {
        if (Ptr) Ptr->AddRef();
    }
    CountedRef(const CountedRef& other) : CountedRef(other.Ptr) {}
    ~CountedRef()
    {
        if (Ptr) Ptr->Release();
    }
    CountedRef& operator=(const CountedRef& other)
    {
        T* old = Ptr;
        if (other.Ptr) other.Ptr->AddRef();
        Ptr = other.Ptr;
        if (old) old->Release();
        return *this;
    }
    T* Get() const { return Ptr; }

private:
    T* Ptr = nullptr;
};
template <class T>
using CollectorRef = CountedRef<T>;
using HandleRef = CountedRef<CharacterHandle>;

// A watch point: the callback, then the user data passed to it.
struct WatchEntry
{
    FunctionBinding Callback;
    Value UserData;
    // Set while the callback runs: a write of the member from inside it is stored without calling
    // the callback again.
    bool Running = false;
};

// A method registered for the host: the instance, its character, the function.
struct ExternalCallback
{
    CollectorRef<Object> Instance;
    HandleRef Character;
    FunctionBinding Method;
};

// A cached shared object. Teardown runs when the cache's owner goes and leaves the reference to
// the collector.
class ObjectHolder
{
public:
    ObjectHolder() = default;
    explicit ObjectHolder(Object* object) : Held(object) {}
    virtual ~ObjectHolder() = default;
    virtual void Teardown() {}

    CollectorRef<Object> Held;
};

template <class V>
struct StringKeyedEntry
{
    ASString Key;
    V Data;
};

namespace Detail
{
template <class V>
struct StringEntryKey
{
    static const ASString& Of(const StringKeyedEntry<V>& e) { return e.Key; }
};
struct NodeHash
{
    uint64_t operator()(const ASString& s) const { return s.GetHash(); }
};

// What an entry gives up when its table's owner is destroyed: the key, and of values only what the
// collector does not traverse (strings, characters, Unset and above).
inline void ReleaseValueForOwner(Value& v)
{
    const uint8_t kind = v.GetKindByte();
    if (kind == uint8_t(ValueKind::String) || kind == uint8_t(ValueKind::Character) ||
        kind >= uint8_t(ValueKind::Unset))
        v.ReleaseRefs();
}
template <class V>
void ReleaseForOwner(StringKeyedEntry<V>& e)
{
    e.~StringKeyedEntry<V>();
}
template <>
inline void ReleaseForOwner(StringKeyedEntry<Member>& e)
{
    e.Key.~ASString();
    ReleaseValueForOwner(e.Data);
}
template <>
inline void ReleaseForOwner(StringKeyedEntry<Value>& e)
{
    e.Key.~ASString();
    ReleaseValueForOwner(e.Data);
}
template <>
inline void ReleaseForOwner(StringKeyedEntry<WatchEntry>& e)
{
    e.Key.~ASString();
    ReleaseValueForOwner(e.Data.UserData);
}
template <>
inline void ReleaseForOwner(StringKeyedEntry<ObjectHolder>& e)
{
    e.Key.~ASString();
    e.Data.Teardown();
}
} // namespace Detail

template <class V, class HeapPolicy = OwnerHeap<StatId_ASString>>
class ASStringHash
    : public HashCore<ASString, StringKeyedEntry<V>, Detail::StringEntryKey<V>, Detail::NodeHash, HeapPolicy>
{
    using Base =
        HashCore<ASString, StringKeyedEntry<V>, Detail::StringEntryKey<V>, Detail::NodeHash, HeapPolicy>;

public:
    using Entry = StringKeyedEntry<V>;

    ASStringHash() = default;

    // Slot of the entry whose key is key's node, or -1.
    int64_t FindIndex(const ASString& key, uint64_t hash) const
    {
        const ASStringNode* node = key.GetNode();
        return Base::FindIndexIf(hash, [node](const Entry& e) { return e.Key.GetNode() == node; });
    }
    // Slot of the first entry in chain order whose lower-case node is key's, or -1.
    int64_t FindIndexNoCase(const ASString& key, uint64_t hash) const
    {
        const ASStringNode* lower = key.GetLowercaseNode();
        return Base::FindIndexIf(hash, [lower](const Entry& e) { return e.Key.GetLowercaseNode() == lower; });
    }
    int64_t Find(const ASString& key, bool caseSensitive) const
    {
        return caseSensitive ? FindIndex(key, key.GetHash()) : FindIndexNoCase(key, key.GetHash());
    }

    // A new entry, even when an equal key exists.
    bool Add(const ASString& key, const V& value, uint64_t hash)
    {
        return Base::EmplaceValue(hash, key, value);
    }
    bool Add(const ASString& key, const V& value) { return Add(key, value, key.GetHash()); }

    // Exact form: an entry with the key takes the key and the value (a member its flags too).
    bool Set(const ASString& key, const V& value)
    {
        const int64_t i = FindIndex(key, key.GetHash());
        if (i < 0) return Add(key, value);
        Entry& e = At(i);
        e.Key = key;
        e.Data = value;
        return true;
    }
    // Case-flag form: without case below version 7; a found entry keeps its own key.
    bool Set(const ASString& key, const V& value, bool caseSensitive)
    {
        const int64_t i = Find(key, caseSensitive);
        if (i < 0) return Add(key, value);
        At(i).Data = value;
        return true;
    }

    bool Remove(const ASString& key)
    {
        const ASStringNode* node = key.GetNode();
        return RemoveIf(key.GetHash(), [node](const Entry& e) { return e.Key.GetNode() == node; });
    }
    bool RemoveNoCase(const ASString& key)
    {
        const ASStringNode* lower = key.GetLowercaseNode();
        return RemoveIf(key.GetHash(), [lower](const Entry& e) { return e.Key.GetLowercaseNode() == lower; });
    }

    // Moves an entry's bytes in as a new entry (no counts change); false, with the table and the
    // entry as they were, when the heap refuses.
    bool AddMoved(Entry& moved, uint64_t hash)
    {
        if (!Base::CheckGrow()) return false;
        Base::pTable->EntryCount++;
        Base::pTable->Placed++;
        auto* e = Base::PrepareSlot(hash);
        std::memcpy(static_cast<void*>(&e->Value), static_cast<const void*>(&moved), sizeof(Entry));
        return true;
    }

    Entry& At(int64_t i) { return Base::Entries()[i].Value; }
    const Entry& At(int64_t i) const { return Base::Entries()[i].Value; }
    V* Get(const ASString& key, bool caseSensitive)
    {
        const int64_t i = Find(key, caseSensitive);
        return i < 0 ? nullptr : &At(i).Data;
    }

    // Every entry in slot order; the walk ends at the last entry rather than the last slot.
    template <class F>
    void ForEachEntry(F&& f) const
    {
        if (!Base::pTable) return;
        const auto* e = Base::Entries();
        for (uint64_t i = 0, left = Base::pTable->EntryCount; left; ++i)
        {
            if (e[i].IsFree()) continue;
            f(e[i].Value);
            --left;
        }
    }

    // Frees the storage with its owner, leaving to the collector what it traverses.
    void DestroyWithOwner()
    {
        if (!Base::pTable) return;
        auto* e = Base::Entries();
        for (uint64_t i = 0, left = Base::pTable->EntryCount; left; ++i)
        {
            if (e[i].IsFree()) continue;
            Detail::ReleaseForOwner(e[i].Value);
            e[i].Next = Base::FreeMark;
            --left;
        }
        Memory::Free(Base::pTable);
        Base::pTable = nullptr;
    }

private:
    template <class Match>
    bool RemoveIf(uint64_t hash, Match&& match)
    {
        int64_t prev = -1;
        const int64_t i = Base::FindIndexIf(hash, match, &prev);
        if (i < 0) return false;
        Base::RemoveIndex(i, prev);
        return true;
    }
};

using MemberHash = ASStringHash<Member>;

// An object's member table. Most objects hold few members, so the first one lives beside the
// table pointer and storage is allocated only when a second arrives: a collected object is then
// one heap block. Its answers (indices, lookups, order) are those the 8-slot storage would give:
// a lone entry sits at its home slot, and the storage made for the second member receives it there
// before the second is added.
class MemberTable
{
public:
    using Entry = MemberHash::Entry;
    static constexpr uint64_t FirstMask = 7; // size mask of the first storage

    MemberTable() { new (&Table) MemberHash(); }
    // The owner empties the table (DestroyWithOwner); nothing is released here.
    ~MemberTable() {}
    MemberTable(const MemberTable&) = delete;
    MemberTable& operator=(const MemberTable&) = delete;

    uint64_t GetSize() const { return HasSingle ? 1 : Table.GetSize(); }

    int64_t FindIndex(const ASString& key, uint64_t hash) const
    {
        if (!HasSingle) return Table.FindIndex(key, hash);
        return SingleAtHome(hash) && Single.Key.GetNode() == key.GetNode() ? SingleIndex() : -1;
    }
    int64_t FindIndexNoCase(const ASString& key, uint64_t hash) const
    {
        if (!HasSingle) return Table.FindIndexNoCase(key, hash);
        return SingleAtHome(hash) && Single.Key.GetLowercaseNode() == key.GetLowercaseNode() ? SingleIndex()
                                                                                             : -1;
    }
    int64_t Find(const ASString& key, bool caseSensitive) const
    {
        return caseSensitive ? FindIndex(key, key.GetHash()) : FindIndexNoCase(key, key.GetHash());
    }
    Entry& At(int64_t i) { return HasSingle ? Single : Table.At(i); }
    const Entry& At(int64_t i) const { return HasSingle ? Single : Table.At(i); }
    Member* Get(const ASString& key, bool caseSensitive)
    {
        const int64_t i = Find(key, caseSensitive);
        return i < 0 ? nullptr : &At(i).Data;
    }
    // The member record of Find's answer, or null; one test of the form on the lookup path.
    const Member* GetData(const ASString& key, bool caseSensitive) const
    {
        if (!HasSingle)
        {
            const int64_t i = Table.Find(key, caseSensitive);
            return i < 0 ? nullptr : &Table.At(i).Data;
        }
        const int64_t i = caseSensitive ? FindIndex(key, key.GetHash()) : FindIndexNoCase(key, key.GetHash());
        return i < 0 ? nullptr : &Single.Data;
    }

    // A new entry, even when an equal key exists.
    bool Add(const ASString& key, const Member& value)
    {
        const uint64_t hash = key.GetHash();
        if (!HasSingle)
        {
            if (Table.GetCapacity() != 0) return Table.Add(key, value, hash);
            new (&Single) Entry{key, value};
            HasSingle = true;
            return true;
        }
        // The lone entry moves into fresh storage, as its first entry, before the new one joins.
        alignas(Entry) unsigned char moved[sizeof(Entry)];
        std::memcpy(moved, static_cast<const void*>(&Single), sizeof(Entry));
        new (&Table) MemberHash();
        if (!Table.AddMoved(*reinterpret_cast<Entry*>(moved), SingleHash(*reinterpret_cast<Entry*>(moved))))
        {
            std::memcpy(static_cast<void*>(&Single), moved, sizeof(Entry));
            return false;
        }
        HasSingle = false;
        return Table.Add(key, value, hash);
    }

    bool Remove(const ASString& key)
    {
        if (!HasSingle) return Table.Remove(key);
        return FindIndex(key, key.GetHash()) >= 0 && DropSingle();
    }
    bool RemoveNoCase(const ASString& key)
    {
        if (!HasSingle) return Table.RemoveNoCase(key);
        return FindIndexNoCase(key, key.GetHash()) >= 0 && DropSingle();
    }

    // Slots a walk by index covers: the storage's capacity (8 for a lone member).
    uint64_t GetSlotCount() const { return HasSingle ? FirstMask + 1 : Table.GetCapacity(); }
    // The entry in slot i, or null when the slot is free or beyond the current slot count (a walk
    // may change the table).
    const Entry* EntryAtSlot(uint64_t i) const
    {
        if (i >= GetSlotCount()) return nullptr;
        if (HasSingle) return int64_t(i) == SingleIndex() ? &Single : nullptr;
        return Table.EntryAt(i).IsFree() ? nullptr : &Table.At(int64_t(i));
    }

    // Every entry in slot order.
    template <class F>
    void ForEachEntry(F&& f) const
    {
        if (HasSingle)
            f(Single);
        else
            Table.ForEachEntry(f);
    }

    // Frees the storage with its owner, leaving to the collector what it traverses.
    void DestroyWithOwner()
    {
        if (!HasSingle)
        {
            Table.DestroyWithOwner();
            return;
        }
        Detail::ReleaseForOwner(Single);
        HasSingle = false;
        new (&Table) MemberHash();
    }

private:
    static uint64_t SingleHash(const Entry& e) { return e.Key.GetHash(); }
    int64_t SingleIndex() const { return int64_t(SingleHash(Single) & FirstMask); }
    bool SingleAtHome(uint64_t hash) const { return (hash & FirstMask) == (SingleHash(Single) & FirstMask); }
    bool DropSingle()
    {
        Single.~Entry();
        HasSingle = false;
        new (&Table) MemberHash();
        return true;
    }

    union
    {
        MemberHash Table;
        Entry Single;
    };
    bool HasSingle = false;
};

using WatchHash = ASStringHash<WatchEntry>;
using ClassRegistryHash = ASStringHash<FunctionBinding>;
using ExternalCallbackHash = ASStringHash<ExternalCallback>;
using LocalVariableHash = ASStringHash<Value>;
using SharedObjectHash = ASStringHash<ObjectHolder>;

// Prototypes by built-in class id; registering is an Add.
struct PrototypeEntry
{
    uint32_t ClassId;
    CollectorRef<Object> Prototype;
};

namespace Detail
{
struct PrototypeKey
{
    static const uint32_t& Of(const PrototypeEntry& e) { return e.ClassId; }
};
// The address is its own hash.
struct AddressHash
{
    uint64_t operator()(const void* p) const { return reinterpret_cast<uintptr_t>(p); }
};
} // namespace Detail

class PrototypeHash : public HashCore<uint32_t, PrototypeEntry, Detail::PrototypeKey, HashSDBM<uint32_t>,
                                      OwnerHeap<StatId_Default>>
{
public:
    int64_t FindIndex(uint32_t classId) const
    {
        return FindIndexIf(HashSDBM<uint32_t>()(classId),
                           [classId](const PrototypeEntry& e) { return e.ClassId == classId; });
    }
    bool Add(uint32_t classId, Object* prototype)
    {
        return EmplaceValue(HashSDBM<uint32_t>()(classId), classId, CollectorRef<Object>(prototype));
    }
    Object* Get(uint32_t classId) const
    {
        const int64_t i = FindIndex(classId);
        return i < 0 ? nullptr : Entries()[i].Value.Prototype.Get();
    }
};

class VisitedObjectSet : public HashSet<const void*, Detail::AddressHash, GlobalHeapDefault>
{
public:
    bool Contains(const void* p) const { return Get(p) != nullptr; }
};

} // namespace Lodestone::Fx::AS2

// The counted references above reach the object class.
#include "fx/as2/Object.h"
