#pragma once
// Hash sets and tables with chaining inside the table.
//
// A table is one block {entry count, size mask, placed count, entries}; each entry is {next index (-2
// free, -1 end of chain), home index, value}. The capacity is a power of two, at least 8, and doubles
// before an insertion that finds the load above 4/5. Every chain's head sits in its home entry: an
// insertion whose home is taken by another chain moves that occupant to a free entry, and a new key
// becomes the head of its own chain (so a lookup finds the key added last). A lookup that finds a
// free or foreign entry at the home index stops at once. Values are moved by copying their bytes.
// Add does not look for an equal key (a lookup then finds the one added last); Set replaces the
// value of an equal key instead, so the table holds one entry per key.
//
// A free entry is the first one found probing forward from the home index. Until an entry is
// removed, every entry from a chain head up to its successor is in use (the successor was the first
// free entry found when it moved there), so the probe may start behind the successor: adding the
// same key again and again costs the same as adding new keys, instead of walking the whole run of
// equal keys each time. The placed count (insertions since the block was built) tells whether an
// entry has been removed since.
// Heaps: pointer sets and plain tables allocate in the global heap; StringHash in the heap holding
// the table object (next to its owner).
// Errors: a block the heap refuses leaves the table unchanged (Add and SetRawCapacity return
// false) and is logged; debug builds assert.
#include "kernel/Alg.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Lodestone
{

// SDBM over the key's bytes from the last (most significant) to the first. Only for keys whose bytes
// are their value: a key owning memory elsewhere needs a hash of its own.
template <class K>
struct HashSDBM
{
    static_assert(std::is_trivially_copyable_v<K>, "key needs a hash of its contents");
    uint64_t operator()(const K& key) const
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&key);
        uint64_t h = 5381;
        for (size_t i = sizeof(K); i-- > 0;)
            h = h * 65599 + p[i];
        return h;
    }
};

// Strings hash by their text, so equal texts in different buffers meet.
template <>
struct HashSDBM<String>
{
    uint64_t operator()(const String& s) const { return String::BernsteinHash(s.ToCStr(), s.GetSize()); }
};

struct HashPtr
{
    uint64_t operator()(const void* p) const
    {
        uint64_t v = reinterpret_cast<uintptr_t>(p);
        return v ^ (v >> 6);
    }
};

// Case-insensitive hash, exact comparison: keys differing only in case share a chain.
struct HashStringNoCase
{
    uint64_t operator()(const String& s) const
    {
        return String::BernsteinHashNoCase(s.ToCStr(), s.GetSize(), 5381);
    }
};

template <class K, class V>
struct HashNode
{
    K First;
    V Second;
};

namespace Detail
{
template <class T>
struct IdentityKey
{
    static const T& Of(const T& v) { return v; }
};
template <class K, class V>
struct NodeKey
{
    static const K& Of(const HashNode<K, V>& n) { return n.First; }
};
} // namespace Detail

template <class K, class T, class KeyOf, class HashF, class HeapPolicy>
class HashCore
{
public:
    struct Entry
    {
        int64_t Next; // -2 free, -1 end of chain
        // The key's full hash: the home index is HashValue & mask. Keeping all of it spares growth
        // from reading every key again and lets lookups skip keys of other hashes unread.
        uint64_t HashValue;
        T Value;

        bool IsFree() const { return Next == FreeMark; }
        uint64_t Home(uint64_t mask) const { return HashValue & mask; }
    };

    HashCore() = default;
    HashCore(const HashCore&) = delete;
    HashCore& operator=(const HashCore&) = delete;
    ~HashCore() { Clear(); }

    uint64_t GetSize() const { return pTable ? pTable->EntryCount : 0; }
    // Entry places: 0 without a table.
    uint64_t GetCapacity() const { return pTable ? pTable->SizeMask + 1 : 0; }
    // The entry at a place (for iteration and inspection); check IsFree first.
    const Entry& EntryAt(uint64_t i) const { return Entries()[i]; }

    // The stored value whose key equals key, the one added last when several do; null when absent.
    T* FindValue(const K& key) const
    {
        int64_t i = FindIndex(key, nullptr);
        return i < 0 ? nullptr : &Entries()[i].Value;
    }

    bool AddValue(const T& value)
    {
        if (!CheckGrow()) return false;
        pTable->EntryCount++;
        pTable->Placed++;
        Entry* e = PrepareSlot(HashF()(KeyOf::Of(value)));
        new (&e->Value) T(value);
        return true;
    }

    // As AddValue, constructing the value in its entry from args.
    template <class... A>
    bool EmplaceValue(uint64_t hash, A&&... args)
    {
        if (!CheckGrow()) return false;
        pTable->EntryCount++;
        pTable->Placed++;
        Entry* e = PrepareSlot(hash);
        new (&e->Value) T{std::forward<A>(args)...};
        return true;
    }

    bool RemoveKey(const K& key)
    {
        int64_t prev = -1;
        int64_t k = FindIndex(key, &prev);
        if (k < 0) return false;
        RemoveIndex(k, prev);
        return true;
    }

    // Storage for the first entry, or twice the places when the load is above 4/5; run before an
    // insertion raises the count. False, with the table unchanged, when the heap refuses.
    bool CheckGrow()
    {
        if (!pTable) return SetRawCapacity(8);
        if ((pTable->SizeMask + 1) * 4 < pTable->EntryCount * 5) return SetRawCapacity((pTable->SizeMask + 1) * 2);
        return true;
    }

    // The index of the first entry in the chain of hash's home (in chain order) whose value match
    // accepts, or -1; *prevOut gets its predecessor in the chain (-1 for the head). Unlike the key
    // lookups it does not compare full hashes, so a match may relate keys of different hashes that
    // share a chain (keys equal without case, for instance).
    template <class Match>
    int64_t FindIndexIf(uint64_t hash, Match&& match, int64_t* prevOut = nullptr) const
    {
        if (!pTable) return -1;
        const uint64_t mask = pTable->SizeMask;
        const uint64_t home = hash & mask;
        const Entry* e = Entries();
        if (e[home].IsFree() || e[home].Home(mask) != home) return -1;
        int64_t prev = -1;
        for (int64_t i = int64_t(home); i >= 0; prev = i, i = e[i].Next)
        {
            if (match(e[i].Value))
            {
                if (prevOut) *prevOut = prev;
                return i;
            }
        }
        return -1;
    }

protected:
    // Removes the entry at k, whose chain predecessor is prev (-1 for a chain head).
    void RemoveIndex(int64_t k, int64_t prev)
    {
        Entry* e = Entries();
        uint64_t home = e[k].Home(pTable->SizeMask);
        if (uint64_t(k) != home)
        {
            e[prev].Next = e[k].Next;
            SetFree(e[k]);
        }
        else if (e[k].Next >= 0)
        {
            // The head goes: its successor moves into the home entry.
            int64_t s = e[k].Next;
            e[k].Value.~T();
            std::memcpy(static_cast<void*>(&e[k]), static_cast<const void*>(&e[s]), sizeof(Entry));
            e[s].Next = FreeMark;
        }
        else
            SetFree(e[k]);
        pTable->EntryCount--;
    }

public:
    // 0 frees the table; otherwise max(8, the next power of two not below n) places (never fewer
    // than the live entries need), every live entry re-inserted in index order by its hash.
    bool SetRawCapacity(uint64_t n)
    {
        if (n == 0)
        {
            Clear();
            return true;
        }
        uint64_t count = GetSize();
        if (n <= count) n = count + 1;
        uint64_t capacity = n <= 8 ? 8 : uint64_t(1) << (Alg::UpperBit(n - 1) + 1);
        Table* table = nullptr;
        size_t bytes = 0;
        if (capacity <= (SIZE_MAX / 2 - sizeof(Table)) / sizeof(Entry))
        {
            bytes = sizeof(Table) + size_t(capacity) * sizeof(Entry);
            table = static_cast<Table*>(HeapPolicy::Alloc(this, bytes));
        }
        if (!table)
        {
            Detail::ReportRefusedBlock("Hash", bytes ? bytes : SIZE_MAX);
            return false;
        }
        table->EntryCount = count;
        table->SizeMask = capacity - 1;
        table->Placed = count;
        Entry* fresh = reinterpret_cast<Entry*>(table + 1);
        for (uint64_t i = 0; i < capacity; ++i)
            fresh[i].Next = FreeMark;
        Table* old = pTable;
        pTable = table;
        if (old)
        {
            Entry* e = reinterpret_cast<Entry*>(old + 1);
            for (uint64_t i = 0; i <= old->SizeMask; ++i)
            {
                if (e[i].IsFree()) continue;
                // Byte moves: the old entry is dropped without running its destructor.
                Entry* to = PrepareSlot(e[i].HashValue);
                std::memcpy(static_cast<void*>(&to->Value), static_cast<const void*>(&e[i].Value), sizeof(T));
            }
            Memory::Free(old);
        }
        return true;
    }

    void Clear()
    {
        if (!pTable) return;
        Entry* e = Entries();
        for (uint64_t i = 0; i <= pTable->SizeMask; ++i)
            if (!e[i].IsFree()) SetFree(e[i]);
        Memory::Free(pTable);
        pTable = nullptr;
    }

    class ConstIterator
    {
    public:
        ConstIterator(const HashCore* h, uint64_t i) : pHash(h), Index(i) { Skip(); }
        const T& operator*() const { return pHash->EntryAt(Index).Value; }
        const T* operator->() const { return &pHash->EntryAt(Index).Value; }
        ConstIterator& operator++()
        {
            ++Index;
            Skip();
            return *this;
        }
        bool operator!=(const ConstIterator& o) const { return Index != o.Index; }

    private:
        void Skip()
        {
            while (Index < pHash->GetCapacity() && pHash->EntryAt(Index).IsFree())
                ++Index;
        }
        const HashCore* pHash;
        uint64_t Index;
    };
    ConstIterator begin() const { return ConstIterator(this, 0); }
    ConstIterator end() const { return ConstIterator(this, GetCapacity()); }

protected:
    static constexpr int64_t FreeMark = -2;

    struct Table
    {
        uint64_t EntryCount;
        uint64_t SizeMask;
        // Insertions since the block was built; differs from EntryCount once an entry was removed.
        uint64_t Placed;
        uint64_t Reserved;
    };
    static_assert(sizeof(Table) == 32 && alignof(Entry) <= 16, "entries follow a 32-byte header");

    Entry* Entries() const { return reinterpret_cast<Entry*>(pTable + 1); }

    static void SetFree(Entry& e)
    {
        e.Value.~T();
        e.Next = FreeMark;
    }

    int64_t FindIndex(const K& key, int64_t* prevOut) const
    {
        if (!pTable) return -1;
        const uint64_t hash = HashF()(key);
        const uint64_t mask = pTable->SizeMask;
        const uint64_t home = hash & mask;
        const Entry* e = Entries();
        if (e[home].IsFree() || e[home].Home(mask) != home) return -1;
        int64_t prev = -1;
        for (int64_t i = int64_t(home); i >= 0; prev = i, i = e[i].Next)
        {
            if (e[i].HashValue == hash && KeyOf::Of(e[i].Value) == key)
            {
                if (prevOut) *prevOut = prev;
                return i;
            }
        }
        return -1;
    }

    // A hash functor with a static OnProbe() hears of every taken entry an insertion steps over (tests
    // count the work of hostile keys); for any other it costs nothing.
    static void Probed()
    {
        if constexpr (requires { HashF::OnProbe(); }) HashF::OnProbe();
    }

    // Makes the home entry of hash ready for a new chain head and returns it (value unset).
    Entry* PrepareSlot(uint64_t hash)
    {
        const uint64_t mask = pTable->SizeMask;
        Entry* e = Entries();
        uint64_t i = hash & mask;
        if (e[i].IsFree())
        {
            e[i].Next = -1;
            e[i].HashValue = hash;
            return &e[i];
        }
        // Without removals, the entries from this chain's head up to its successor are all in use.
        const bool sameChain = e[i].Home(mask) == i;
        uint64_t f = i + 1;
        if (sameChain && e[i].Next >= 0 && pTable->Placed == pTable->EntryCount) f = uint64_t(e[i].Next) + 1;
        f &= mask;
        while (!e[f].IsFree())
        {
            Probed();
            f = (f + 1) & mask;
        }
        std::memcpy(static_cast<void*>(&e[f]), static_cast<const void*>(&e[i]), sizeof(Entry));
        if (sameChain)
            e[i].Next = int64_t(f); // the old head follows the new one
        else
        {
            // A foreign chain passes through i: relink its predecessor of i to f.
            int64_t j = int64_t(e[f].Home(mask));
            while (e[j].Next != int64_t(i))
            {
                Probed();
                j = e[j].Next;
            }
            e[j].Next = int64_t(f);
            e[i].Next = -1;
        }
        e[i].HashValue = hash;
        return &e[i];
    }

    Table* pTable = nullptr;
};

// A set of values; the value is its own key.
template <class T, class HashF = HashSDBM<T>, class HeapPolicy = ArrayHeapGlobal>
class HashSet : public HashCore<T, T, Detail::IdentityKey<T>, HashF, HeapPolicy>
{
    using Base = HashCore<T, T, Detail::IdentityKey<T>, HashF, HeapPolicy>;

public:
    bool Add(const T& value) { return Base::AddValue(value); }
    T* Get(const T& key) const { return Base::FindValue(key); }
    bool Remove(const T& key) { return Base::RemoveKey(key); }
};

// A table from keys to values.
template <class K, class V, class HashF = HashSDBM<K>, class HeapPolicy = ArrayHeapGlobal>
class Hash : public HashCore<K, HashNode<K, V>, Detail::NodeKey<K, V>, HashF, HeapPolicy>
{
    using Base = HashCore<K, HashNode<K, V>, Detail::NodeKey<K, V>, HashF, HeapPolicy>;

public:
    bool Add(const K& key, const V& value) { return Base::EmplaceValue(HashF()(key), key, value); }
    // Replaces the value of an equal key (the one added last), else adds the pair.
    bool Set(const K& key, const V& value)
    {
        if (V* found = Get(key))
        {
            *found = value;
            return true;
        }
        return Add(key, value);
    }
    V* Get(const K& key) const
    {
        HashNode<K, V>* n = Base::FindValue(key);
        return n ? &n->Second : nullptr;
    }
    bool Remove(const K& key) { return Base::RemoveKey(key); }
};

// Pointer sets (the running-thread set and others).
template <class T>
using PtrHashSet = HashSet<T*, HashPtr>;

// String keys, hashed without case and compared exactly; the table lives next to its owner.
template <class V>
using StringHash = Hash<String, V, HashStringNoCase, ArrayHeapLocal>;

} // namespace Lodestone
