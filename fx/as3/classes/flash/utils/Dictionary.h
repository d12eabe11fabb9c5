#pragma once
// flash.utils.Dictionary: a dynamic object whose properties are keyed by any value, compared
// strictly, optionally holding object keys weakly.
//
// Keys are normalised before every lookup: int and uint become Number, -0 becomes +0, every NaN is
// one key, and a String of decimal digits (leading zeros allowed, optionally a point and zeros
// only) becomes its Number, so 1, "1", "01" and "1.00" name one entry while -1 and "-1" name two.
// The table is made at the first insertion. A weak key whose object has died is dead: it is never
// found nor enumerated, and its entry goes when a lookup meets it or when the collector visits.
//
// Enumeration cursors are 1-based table positions: bounds-checked, they never hand out an empty or
// dead entry, so a table that grows during a for-in over it is safe (entries may then be seen
// twice or missed, as with any rehash).
//
// A sealed script subclass keeps only object and closure keys in the table: other names are its
// ordinary properties there (ReferenceError 1056 for a write, 1069 for a read of a missing one).
//
// Threading: the movie's script thread.
// Ownership: keys (unless weak) and values are counted and visited by the collector; values of
// entries purged while a collection runs are released after it.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Dictionary : public Instance
{
public:
    struct Item
    {
        Value Key;
        Value Val;
    };
    struct ItemKey
    {
        static const Value& Of(const Item& item) { return item.Key; }
    };
    // The script value hash with its bits spread: home places are its low bits, and an object's
    // hash is its address, whose low bits barely vary.
    struct KeyHash
    {
        uint64_t operator()(const Value& key) const;
    };
    class Table : public AS3::Detail::VMHashCore<Value, Item, ItemKey, KeyHash>
    {
    public:
        // Removes entry k, whose chain predecessor is prev (-1 for a chain head).
        void RemoveEntry(int64_t k, int64_t prev) { RemoveAtIndex(k, prev); }
        // The chain predecessor of entry k, -1 when k heads its chain.
        int64_t PredecessorOf(int64_t k) const;
    };

    explicit Dictionary(InstanceTraits& traits);
    // An object or closure: a key looked up by identity alone.
    static bool IsIdentityKey(const Value& name);
    ~Dictionary() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // Dictionary(weakKeys = false).
    void AS3Constructor(unsigned argc, const Value* argv) override;

    bool SetProperty(const Multiname& mn, const Value& value) override;
    bool GetProperty(const Multiname& mn, Value& result) override;
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override;
    bool DeleteProperty(const Multiname& mn) override;
    PropRef FindDynamicSlot(const Multiname& mn) override;
    bool GetIndexedValue(Value& result, uint32_t index) override;
    uint64_t GetNextDynPropIndex(uint64_t index) override;
    void GetNextPropertyName(Value& result, uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;

    // ---- the native operations (the key as a script value, normalised here)
    // False with MemoryError 1000 raised when the table cannot grow.
    [[nodiscard]] bool Set(const Value& key, const Value& value);
    // The live entry's value, or null.
    Value* Find(const Value& key);
    bool Remove(const Value& key);
    // Live entries (a dead key still in the table is not counted).
    uint64_t CountLive() const;

    bool HasWeakKeys() const { return WeakKeys; }
    void SetWeakKeys(bool weak) { WeakKeys = weak; }
    // Entries in the table, dead ones included (for tests and the benchmark).
    uint64_t GetTableSize() const { return Items.GetSize(); }

    // The key a value names in a dictionary.
    static void NormaliseKey(const Value& in, Value& out);
    // The same, answering in itself when it is already normal (else scratch, normalised).
    static const Value& KeyOf(const Value& in, Value& scratch);

private:
    // Whether the table keys name: always for a dynamic class; a sealed subclass keeps only object
    // and closure keys there, other names being its ordinary (sealed) properties.
    bool InTable(const Value& name) const;
    // The index of key's live entry, or -1; a dead entry met on the way is removed.
    int64_t FindIndex(const Value& normalised) { return FindIndex(normalised, KeyHash()(normalised)); }
    // The same with the key's hash already made.
    int64_t FindIndex(const Value& normalised, uint64_t hash);
    // Removes entry i; its value is released after the running collection, if one runs.
    void RemoveAt(int64_t i);
    // Removes every dead entry.
    void PurgeDead();

    Table Items;
    bool WeakKeys = false;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo DictionaryType;
extern const ClassInfo DictionaryInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
