#pragma once
// The machine's keyed tables: key kinds with their hash and equality, over the kernel's in-table
// chained hash (kernel/Hash.h).
//
// Counted keys and values (interned strings, SPtr, Ptr) take their reference when an entry is made
// and give it back when the entry is emptied or the table destroyed; a tagged SPtr only loses its
// tag. Interned names are never rehashed from their text: the node's stored hash and its identity
// serve, so a string-keyed lookup is one masked load and pointer compares.
//
// Every table keeps chain heads in their home entries: removing a head moves its successor home.
// Threading: the movie's script thread. Errors: a missing key gives -1 or null; a table the heap
// cannot grow leaves Add answering false.
#include "fx/ASString.h"
#include "fx/as3/vm/GcObject.h"
#include "kernel/Hash.h"

#include <cstdint>
#include <cstring>

namespace Lodestone::Fx::AS3
{

class Namespace;
class Traits;

// SDBM over the bytes, last (most significant) first.
inline uint64_t HashBytesSDBM(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 5381;
    for (size_t i = size; i-- > 0;)
        h = h * 65599 + p[i];
    return h;
}

inline uint64_t HashPointer(const void* p)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return HashBytesSDBM(&v, sizeof(v));
}

inline uint64_t HashInt32(int32_t v)
{
    return HashBytesSDBM(&v, sizeof(v));
}

struct PairKey
{
    int64_t First;
    int64_t Second;
    bool operator==(const PairKey& other) const { return First == other.First && Second == other.Second; }
};
struct PairKeyHash
{
    uint64_t operator()(const PairKey& key) const { return HashBytesSDBM(&key, sizeof(key)); }
};

// The qualified-name hash: name hash ^ (URI hash << 2) ^ kind, each hash its low 24 bits.
uint64_t QNameHashValue(const ASStringNode* name, const Namespace* ns);
// Same name string, same URI string, equal kind.
bool QNameEqual(const ASStringNode* nameA, const Namespace* nsA, const ASStringNode* nameB,
                const Namespace* nsB);

namespace Detail
{

template <class K, class T, class KeyOf, class HashF>
class VMHashCore : public HashCore<K, T, KeyOf, HashF, ArrayHeapGlobal>
{
    using Base = HashCore<K, T, KeyOf, HashF, ArrayHeapGlobal>;

public:
    using typename Base::Entry;

    // Index of the newest entry in hash's chain for which match(entry value) holds, or -1.
    template <class Match>
    int64_t FindIndexWith(uint64_t hash, Match match, int64_t* prevOut = nullptr) const
    {
        return this->FindIndexIf(hash, match, prevOut);
    }

    // Removes the entry found by FindIndexWith: a chain head with a successor takes that successor's
    // item (with its references) into the home entry.
    template <class Match>
    bool RemoveWith(uint64_t hash, Match match)
    {
        int64_t prev = -1;
        const int64_t k = FindIndexWith(hash, match, &prev);
        if (k < 0) return false;
        RemoveAtIndex(k, prev);
        return true;
    }

    // Makes this table an entry-for-entry copy of other (same capacity, same places); false when
    // the heap refused the block (the table is left empty).
    bool CopyFrom(const VMHashCore& other)
    {
        this->Clear();
        if (!other.pTable) return true;
        const uint64_t capacity = other.pTable->SizeMask + 1;
        const size_t bytes = sizeof(typename Base::Table) + size_t(capacity) * sizeof(Entry);
        auto* table = static_cast<typename Base::Table*>(ArrayHeapGlobal::Alloc(this, bytes));
        if (!table)
        {
            Lodestone::Detail::ReportRefusedBlock("Hash", bytes);
            return false;
        }
        *table = *other.pTable;
        Entry* to = reinterpret_cast<Entry*>(table + 1);
        const Entry* from = other.Entries();
        for (uint64_t i = 0; i < capacity; ++i)
        {
            to[i].Next = from[i].Next;
            if (from[i].IsFree()) continue;
            to[i].HashValue = from[i].HashValue;
            new (&to[i].Value) T(from[i].Value);
        }
        this->pTable = table;
        return true;
    }

    T& ValueAt(int64_t i) { return this->Entries()[i].Value; }
    const T& ValueAt(int64_t i) const { return this->Entries()[i].Value; }
    bool IsUsed(uint64_t i) const { return i < this->GetCapacity() && !this->Entries()[i].IsFree(); }

protected:
    void RemoveAtIndex(int64_t k, int64_t prev)
    {
        Entry* e = this->Entries();
        const uint64_t home = e[k].Home(this->pTable->SizeMask);
        if (uint64_t(k) != home)
        {
            e[prev].Next = e[k].Next;
            this->SetFree(e[k]);
        }
        else if (e[k].Next >= 0)
        {
            const int64_t s = e[k].Next;
            e[k].Value.~T();
            std::memcpy(static_cast<void*>(&e[k]), static_cast<const void*>(&e[s]), sizeof(Entry));
            e[s].Next = Base::FreeMark;
        }
        else
            this->SetFree(e[k]);
        this->pTable->EntryCount--;
    }
};

} // namespace Detail

// ---- qualified names

struct QNameKey
{
    ASString Name;
    SPtr<Namespace> Ns;
};
template <class V>
struct QNameItem
{
    QNameKey Key;
    V Value;
};
template <class V>
struct QNameItemKey
{
    static const QNameKey& Of(const QNameItem<V>& item) { return item.Key; }
};
struct QNameKeyHash
{
    uint64_t operator()(const QNameKey& key) const;
};

// Qualified name -> V (V is not released when an entry goes: the class list that owns the traits
// does that).
template <class V>
class QNameHash : public Detail::VMHashCore<QNameKey, QNameItem<V>, QNameItemKey<V>, QNameKeyHash>
{
public:
    using Item = QNameItem<V>;

    // The stored item, null when absent or when the table was never made.
    Item* Find(ASStringNode* name, const Namespace* ns)
    {
        const int64_t i = FindIndex(name, ns);
        return i < 0 ? nullptr : &this->ValueAt(i);
    }
    int64_t FindIndex(ASStringNode* name, const Namespace* ns) const
    {
        return this->FindIndexWith(
            QNameHashValue(name, ns), [&](const Item& item)
            { return QNameEqual(item.Key.Name.GetNode(), item.Key.Ns.GetPtr(), name, ns); });
    }
    bool Add(const ASString& name, Namespace* ns, const V& value)
    {
        return this->EmplaceValue(QNameHashValue(name.GetNode(), ns), QNameKey{name, SPtr<Namespace>(ns)},
                                  value);
    }
    // Replaces the value of an existing key, else adds.
    bool Set(const ASString& name, Namespace* ns, const V& value)
    {
        if (Item* item = Find(name.GetNode(), ns))
        {
            item->Value = value;
            return true;
        }
        return Add(name, ns, value);
    }
    bool Remove(ASStringNode* name, const Namespace* ns)
    {
        return this->RemoveWith(
            QNameHashValue(name, ns), [&](const Item& item)
            { return QNameEqual(item.Key.Name.GetNode(), item.Key.Ns.GetPtr(), name, ns); });
    }
    // Removes the first entry in index order whose value is value.
    void RemoveByValue(const V& value)
    {
        for (uint64_t i = 0; i < this->GetCapacity(); ++i)
        {
            if (!this->IsUsed(i) || !(this->ValueAt(int64_t(i)).Value == value)) continue;
            const QNameKey& key = this->ValueAt(int64_t(i)).Key;
            ASString name(key.Name);
            SPtr<Namespace> ns(key.Ns.GetPtr());
            Remove(name.GetNode(), ns.GetPtr());
            return;
        }
    }
};

// ---- interned strings

struct ASStringKeyHash
{
    uint64_t operator()(const ASString& s) const { return s.GetHash(); }
};

template <class V>
class ASStringHash : public Detail::VMHashCore<ASString, HashNode<ASString, V>,
                                               Lodestone::Detail::NodeKey<ASString, V>, ASStringKeyHash>
{
public:
    using Item = HashNode<ASString, V>;

    int64_t FindIndex(const ASStringNode* key) const
    {
        return this->FindIndexWith(key->GetHash(),
                                   [key](const Item& item) { return item.First.GetNode() == key; });
    }
    V* Get(const ASStringNode* key)
    {
        const int64_t i = FindIndex(key);
        return i < 0 ? nullptr : &this->ValueAt(i).Second;
    }
    bool Add(const ASString& key, const V& value) { return this->EmplaceValue(key.GetHash(), key, value); }
    // An existing key keeps its entry: the stored key is replaced and the value overwritten.
    bool Set(const ASString& key, const V& value)
    {
        const int64_t i = FindIndex(key.GetNode());
        if (i < 0) return Add(key, value);
        Item& item = this->ValueAt(i);
        item.First = key;
        item.Second = value;
        return true;
    }
    bool Remove(const ASStringNode* key)
    {
        return this->RemoveWith(key->GetHash(),
                                [key](const Item& item) { return item.First.GetNode() == key; });
    }
};

class ASStringHashSet
    : public Detail::VMHashCore<ASString, ASString, Lodestone::Detail::IdentityKey<ASString>, ASStringKeyHash>
{
public:
    int64_t FindIndex(const ASStringNode* key) const
    {
        return FindIndexWith(key->GetHash(), [key](const ASString& s) { return s.GetNode() == key; });
    }
    bool Add(const ASString& key) { return EmplaceValue(key.GetHash(), key); }
    bool Remove(const ASStringNode* key)
    {
        return RemoveWith(key->GetHash(), [key](const ASString& s) { return s.GetNode() == key; });
    }
};

// ---- integers, pointers, identities

struct Int32KeyHash
{
    uint64_t operator()(int32_t key) const { return HashInt32(key); }
};

template <class V>
class HashIntKey : public Detail::VMHashCore<int32_t, HashNode<int32_t, V>,
                                             Lodestone::Detail::NodeKey<int32_t, V>, Int32KeyHash>
{
public:
    int64_t FindIndex(int32_t key) const
    {
        return this->FindIndexWith(HashInt32(key), [key](const auto& item) { return item.First == key; });
    }
    V* Get(int32_t key)
    {
        const int64_t i = FindIndex(key);
        return i < 0 ? nullptr : &this->ValueAt(i).Second;
    }
    bool Add(int32_t key, const V& value) { return this->EmplaceValue(HashInt32(key), key, value); }
    bool Remove(int32_t key)
    {
        return this->RemoveWith(HashInt32(key), [key](const auto& item) { return item.First == key; });
    }
};

// The raw pointer of a key that is a plain pointer, an SPtr or a kernel Ptr.
template <class P>
inline const void* KeyPointer(const P& key)
{
    if constexpr (std::is_pointer_v<P>)
        return key;
    else
        return key.GetPtr();
}

template <class P>
struct PtrKeyHash
{
    uint64_t operator()(const P& key) const { return HashPointer(KeyPointer(key)); }
};

// Pointer (plain or counted) -> V.
template <class P, class V>
class PtrHash : public Detail::VMHashCore<P, HashNode<P, V>, Lodestone::Detail::NodeKey<P, V>, PtrKeyHash<P>>
{
public:
    int64_t FindIndex(const void* key) const
    {
        return this->FindIndexWith(HashPointer(key),
                                   [key](const auto& item) { return KeyPointer(item.First) == key; });
    }
    V* Get(const void* key)
    {
        const int64_t i = FindIndex(key);
        return i < 0 ? nullptr : &this->ValueAt(i).Second;
    }
    bool Add(const P& key, const V& value)
    {
        return this->EmplaceValue(HashPointer(KeyPointer(key)), key, value);
    }
    bool Remove(const void* key)
    {
        return this->RemoveWith(HashPointer(key),
                                [key](const auto& item) { return KeyPointer(item.First) == key; });
    }
};

// A set of pointers (plain or counted).
template <class P>
class PtrHashSet : public Detail::VMHashCore<P, P, Lodestone::Detail::IdentityKey<P>, PtrKeyHash<P>>
{
public:
    int64_t FindIndex(const void* key) const
    {
        return this->FindIndexWith(HashPointer(key), [key](const P& p) { return KeyPointer(p) == key; });
    }
    bool Add(const P& key) { return this->EmplaceValue(HashPointer(KeyPointer(key)), key); }
    void FindOrAdd(const P& key)
    {
        if (FindIndex(KeyPointer(key)) < 0) Add(key);
    }
    bool Remove(const void* key)
    {
        return this->RemoveWith(HashPointer(key), [key](const P& p) { return KeyPointer(p) == key; });
    }
    // Removes the key only when the iteration stands on its entry (*index). When a successor moved
    // into that place, *index steps back by one so that the moved entry is visited next.
    bool RemoveCurrent(const void* key, int64_t* index)
    {
        int64_t prev = -1;
        const int64_t k = this->FindIndexWith(
            HashPointer(key), [key](const P& p) { return KeyPointer(p) == key; }, &prev);
        if (k < 0 || k != *index) return false;
        const bool successorMoves = uint64_t(k) == this->EntryAt(uint64_t(k)).Home(this->GetCapacity() - 1) &&
                                    this->EntryAt(uint64_t(k)).Next >= 0;
        this->RemoveAtIndex(k, prev);
        if (successorMoves) --*index;
        return true;
    }
};

struct IdentityKeyHash
{
    uint64_t operator()(uint64_t key) const { return key; }
};

// Integer or pointer keys hashed by their own value.
template <class V>
class IdentityHash : public Detail::VMHashCore<uint64_t, HashNode<uint64_t, V>,
                                               Lodestone::Detail::NodeKey<uint64_t, V>, IdentityKeyHash>
{
public:
    int64_t FindIndex(uint64_t key) const
    {
        return this->FindIndexWith(key, [key](const auto& item) { return item.First == key; });
    }
    V* Get(uint64_t key)
    {
        const int64_t i = FindIndex(key);
        return i < 0 ? nullptr : &this->ValueAt(i).Second;
    }
    bool Add(uint64_t key, const V& value) { return this->EmplaceValue(key, key, value); }
    bool Remove(uint64_t key)
    {
        return this->RemoveWith(key, [key](const auto& item) { return item.First == key; });
    }
};

// ---- tracer type entries

// The part of a tracer type entry that identifies it: flag word (bits 3-6 kind, 0-2 further flags),
// traits, and an 8-byte constant. Padding is zero so that the hash sees only these fields.
struct TracerTypeKey
{
    uint32_t Flags = 0;
    uint32_t Padding = 0;
    const Traits* pTraits = nullptr;
    union
    {
        bool BValue;
        double NValue;
        int32_t IValue;
        const void* pConst;
        uint64_t Bits = 0;
    } Const;

    unsigned GetKind() const { return (Flags >> 3) & 0xF; }
};
static_assert(sizeof(TracerTypeKey) == 24, "tracer type keys hash over 24 bytes");

uint64_t TracerTypeHash(const TracerTypeKey& entry);
bool TracerTypeEqual(const TracerTypeKey& a, const TracerTypeKey& b);

struct TracerTypeKeyHash
{
    uint64_t operator()(const TracerTypeKey* entry) const { return TracerTypeHash(*entry); }
};

// Interned type entries: one per distinct content.
class TracerTypeSet
    : public Detail::VMHashCore<const TracerTypeKey*, const TracerTypeKey*,
                                Lodestone::Detail::IdentityKey<const TracerTypeKey*>, TracerTypeKeyHash>
{
public:
    int64_t FindIndex(const TracerTypeKey* entry) const
    {
        return FindIndexWith(TracerTypeHash(*entry),
                             [entry](const TracerTypeKey* e) { return TracerTypeEqual(*e, *entry); });
    }
    bool Add(const TracerTypeKey* entry) { return EmplaceValue(TracerTypeHash(*entry), entry); }
    const TracerTypeKey* Get(int64_t index) const { return ValueAt(index); }
};

} // namespace Lodestone::Fx::AS3
