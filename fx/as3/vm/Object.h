#pragma once
// Script objects and their dynamic properties.
//
// An Object joins a collector head, a counted reference to its traits, a dynamic-property table and
// an optional host binding. Its virtual operations are the property protocol: set, get, test and
// delete by multiname, enumerate and add dynamic properties.
//
// DynAttrHash is one heap block per object with dynamic properties: a header, the occupancy bitmap,
// the keys, the values and the buckets. Buckets chain in the table itself with displacement: a
// bucket taken by another chain's overflow is handed back to its home chain's head. New entries
// take the lowest free entry index, so enumeration follows insertion order until a property is
// deleted. Objects without dynamic properties share one static empty table.
//
// Threading: the movie's script thread. Ownership: keys hold their name counted; values hold their
// references. Errors: protocol operations answer false; only SetProperty raises (1056; 1000 when
// the dynamic table cannot grow).
#include "fx/as3/vm/GcObject.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/Value.h"

#include <bit>
#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx
{
class ASUserData;
}

namespace Lodestone::Fx::AS3
{

class VM;
class Multiname;
struct PreparedCall;

// A name that is a String other than the String-typed null; the text test comes first because the
// null node has none, which spares the load of the manager on the common path.
inline bool IsNamedByString(const Value& name)
{
    return name.IsString() && (name.GetStringNode()->ByteSize != 0 || !name.IsNull());
}

enum FindPropKind : int
{
    FindGet = 0,
    FindSet = 1,
    FindCall = 2,
};

class DynAttrHash
{
public:
    struct Key
    {
        uint64_t Attributes; // bit 0: not enumerable
        ASStringNode* pName;
    };
    struct Bucket
    {
        int64_t Entry;
        int64_t Next;
    };
    static constexpr uint64_t Attr_DontEnum = 1;
    static constexpr unsigned AttrCode_DontEnum = 4;

    // Walks the occupied entries in entry order; the shared empty table has no occupancy words, so
    // its walk ends at once.
    class Iterator
    {
    public:
        explicit Iterator(const DynAttrHash& table);
        bool IsEnd() const { return WordIndex >= WordCount; }
        uint64_t GetEntry() const { return WordIndex * 64 + Bit; }
        void Advance();

    private:
        // Takes the next word as the remaining bits; false at the end.
        bool NextWord()
        {
            if (++WordIndex >= WordCount) return false;
            Remaining = pWords[WordIndex];
            return true;
        }

        const uint64_t* pWords;
        uint64_t WordCount;
        uint64_t WordIndex = 0;
        uint64_t Bit = 0;
        uint64_t Remaining = 0;
    };

    static DynAttrHash* GetEmpty();
    bool IsEmptyShared() const { return this == GetEmpty(); }

    uint32_t GetMask() const { return Mask; }
    uint32_t GetBucketCount() const { return Keys ? Mask + 1 : 0; }
    uint32_t GetEntryCapacity() const { return EntryCapacity; }
    uint64_t GetCount() const { return Count; }
    uint64_t GetBitmapWords() const { return uint64_t(reinterpret_cast<const uint64_t*>(Keys) - Bitmap()); }
    bool IsUsed(uint64_t entry) const
    {
        return entry < EntryCapacity && (Bitmap()[entry >> 6] >> (entry & 63) & 1) != 0;
    }
    const Key& GetKey(uint64_t entry) const { return Keys[entry]; }
    void SetEnumerable(uint64_t entry, bool on)
    {
        Keys[entry].Attributes =
            on ? Keys[entry].Attributes & ~Attr_DontEnum : Keys[entry].Attributes | Attr_DontEnum;
    }
    Value& GetValue(uint64_t entry) { return Values[entry]; }
    // The next used entry at or after from, or -1. Inline: enumeration calls it once per step.
    int64_t NextUsed(uint64_t from) const
    {
        const uint64_t* bitmap = Bitmap();
        const uint64_t words = GetBitmapWords();
        uint64_t w = from >> 6;
        if (w >= words) return -1;
        uint64_t bits = bitmap[w] & (~uint64_t(0) << (from & 63));
        while (bits == 0)
        {
            if (++w >= words) return -1;
            bits = bitmap[w];
        }
        const uint64_t entry = (w << 6) + uint64_t(std::countr_zero(bits));
        return entry < EntryCapacity ? int64_t(entry) : -1;
    }
    // The enumeration cursor after cursor: one past the next enumerable entry at or after it, 0 at
    // the end.
    uint64_t NextEnumerable(uint64_t cursor) const
    {
        for (int64_t e = NextUsed(cursor); e >= 0; e = NextUsed(uint64_t(e) + 1))
            if (!(Keys[e].Attributes & Attr_DontEnum)) return uint64_t(e) + 1;
        return 0;
    }

    Value* Find(const ASStringNode* name);
    int64_t FindEntry(const ASStringNode* name) const;

    // Operations that may replace the table: the object's pointer is passed in and updated.
    static bool Resize(DynAttrHash*& table, uint64_t buckets, MemoryHeap* heap);
    static bool SetWithGrow(DynAttrHash*& table, ASStringNode* name, uint64_t attributes, const Value& value,
                            MemoryHeap* heap);
    // SetWithGrow for a name the caller has just failed to find: no second lookup.
    static bool AddWithGrow(DynAttrHash*& table, ASStringNode* name, uint64_t attributes, const Value& value,
                            MemoryHeap* heap);
    static bool Remove(DynAttrHash*& table, const ASStringNode* name);
    static void Destroy(DynAttrHash*& table) { Resize(table, 0, nullptr); }

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);

private:
    friend struct DynAttrHashEmpty;
    DynAttrHash() = default;
    uint64_t* Bitmap() const { return reinterpret_cast<uint64_t*>(const_cast<DynAttrHash*>(this) + 1); }
    // Makes a new entry: lowest free index.
    int64_t NewEntry(ASStringNode* name, uint64_t attributes, const Value& value);
    int64_t FindFreeBucket(uint64_t from) const;
    // The lowest clear bit of the bitmap (there is one: the table never fills), searched from the
    // hint; every entry below the hint is in use.
    int64_t NextFree();
    // Places entry e (hash h) in the buckets; for Set the chain is searched first.
    void Place(int64_t entry, uint64_t hash);
    bool Set(ASStringNode* name, uint64_t attributes, const Value& value);

    uint32_t Mask = 0;
    uint32_t EntryCapacity = 0;
    uint64_t Count = 0;
    MemoryHeap* pHeap = nullptr;
    Key* Keys = nullptr;
    Value* Values = nullptr;
    Bucket* Buckets = nullptr;
    // No free entry below this index: spares inserts a scan of the whole bitmap.
    uint64_t FreeHint = 0;
};

class Object : public GcObject
{
public:
    struct HostBinding
    {
        void* pHandle;
        ASUserData* pUserData; // counted
    };

    explicit Object(Traits& traits);
    ~Object() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // ---- the property protocol, in slot order
    [[nodiscard]] virtual bool SetProperty(const Multiname& mn, const Value& value);
    [[nodiscard]] virtual bool GetProperty(const Multiname& mn, Value& result);
    virtual bool GetDynamicValue(uint64_t entry, Value& result);
    virtual bool HasProperty(const Multiname& mn, bool checkPrototypes);
    virtual void Reserved() {}
    virtual bool DeleteProperty(const Multiname& mn);
    // Removes the dynamic property of mn's name (converted to a string); false when there was none
    // or the conversion raised.
    bool DeleteDynamicValue(const Multiname& mn);
    virtual void Call(const Value& self, Value& result, unsigned argc, const Value* argv);
    // The same over arguments the callee may convert in place or move from (the caller still
    // releases them), so it need not copy them first.
    virtual void CallConsuming(const Value& self, Value& result, unsigned argc, Value* argv)
    {
        Call(self, result, argc, argv);
    }
    // Calls the property mn names with the object as this; false with an exception pending.
    [[nodiscard]] virtual bool ExecuteProperty(const Multiname& mn, Value& result, unsigned argc,
                                               const Value* argv);
    // The primitive form for a conversion: toString and valueOf in the order the hint asks (hint 0:
    // String for dates, else Number); false with an exception pending. The result may still be an
    // object: the caller decides what that means.
    [[nodiscard]] bool DefaultValue(Value& result, Value::Hint hint);
    virtual void AS3Constructor(unsigned argc, const Value* argv);
    virtual void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall);
    virtual void InitInstance(bool externalCall);
    virtual ASString GetName() const;
    virtual ASString GetQualifiedName(bool dotted) const;
    virtual void AddDynamicSlotValuePair(const Value& name, const Value& value, unsigned attributeCode);
    virtual void GetNextPropertyName(Value& result, uint64_t index);
    virtual uint64_t GetNextDynPropIndex(uint64_t index);
    virtual void GetNextPropertyValue(Value& result, uint64_t index);
    virtual PropRef FindDynamicSlot(const Multiname& mn);
    virtual SlotInfo* OnFixedLookup(SlotInfo* found, const ASStringNode* name, const Namespace& ns,
                                    int64_t& index);
    virtual Object* GetTopObject(Object* self) { return self; }
    // The element at index into result; the base reads the property named by the index's digits
    // (undefined when there is none). False with an exception pending.
    [[nodiscard]] virtual bool GetIndexedValue(Value& result, uint32_t index);
    // Appends the descendants mn names to list; the base has none.
    [[nodiscard]] virtual bool GetDescendants(Object& list, const Multiname& mn);
    // The scope chain a function object captured; false for objects that are not functions.
    virtual bool GetCapturedScope(const Value*& first, uint64_t& count) const;
    // A script function object fills call's file, body index, saved scope and origin traits, and
    // its this for self (undefined or null: its saved receiver); false for any other object.
    virtual bool GetCallTarget(PreparedCall&, const Value&) const { return false; }
    // A native-method function object whose call with self runs its native body with self as this
    // and the arguments as given (no check of its own that could fail, no bound receiver): that
    // body; null for every other object and receiver.
    virtual const ThunkInfo* GetNativeBody(const Value&) const { return nullptr; }
    // An object made by new on a function object continues its prototype chain with the
    // function's prototype instead of its class prototypes; null for every other object.
    virtual Object* GetPrototypeLink() const { return nullptr; }

    // Fixed slot, then dynamic, then (unless kind is FindSet) the prototypes.
    void FindProperty(PropRef& result, const Multiname& mn, FindPropKind kind);

    void AddDynamicValue(const ASString& name, const Value& value, unsigned attributeCode);
    static void AddConstructorProperty(Object& prototype, Class& classObject);
    // A non-enumerable native-method value (kind 5) named after the method.
    static void AddDynamicFunction(Object& prototype, const ThunkInfo& function);

    Traits& GetTraits() const { return *pTraits; }
    VM& GetVM() const { return pTraits->GetVM(); }
    DynAttrHash& GetDynamicTable() const { return *pDynAttrs; }
    // For callers that grow the table by a rule of their own (DynAttrHash's static operations).
    DynAttrHash*& GetDynamicTableSlot() { return pDynAttrs; }
    uint8_t* GetMemory() { return reinterpret_cast<uint8_t*>(this); }
    // The external value array of binding kind 1 (none in the base).
    virtual Value* GetValueArray() { return nullptr; }

    // Binds host user data (counted; null leaves an empty record); the previous data, if any, is
    // told and released.
    void SetHostBinding(void* handle, ASUserData* userData);
    const HostBinding* GetHostBinding() const { return pBinding; }

    // The offset of the traits word (recycled instance blocks link through it).
    static constexpr size_t TraitsWordOffset() { return sizeof(GcObject); }

protected:
    // A dynamic name added or deleted here may change what a global look-up finds: global objects
    // and plain objects (the prototypes that look-up reaches are plain) tell the machine.
    void NoteDynamicNameChange(VM& vm) const;

    SPtr<Traits> pTraits;
    DynAttrHash* pDynAttrs;
    HostBinding* pBinding = nullptr;
};

// The object as native type T, or null: a checked cast whose answer is remembered in the object's
// traits, so the hot receiver checks of the class library pay for it once per traits.
template <class T>
T* ObjectCast(Object* object)
{
    if (!object) return nullptr;
    const Traits& traits = object->GetTraits();
    if (traits.IsKnownCast(typeid(T))) return static_cast<T*>(object);
    T* found = dynamic_cast<T*>(object);
    if (found) traits.NoteCast(typeid(T));
    return found;
}

// Whether wanted is on v's prototype chain: the links of objects made by functions, then the
// class prototypes along the traits of the last object reached (an object is not its own).
bool IsOnPrototypeChain(VM& vm, const Value& v, const Object& wanted);

// Value searches: fixed property of the value's traits, then (public names only) the dynamic
// properties and prototypes.
void FindValueProperty(PropRef& result, VM& vm, const Value& v, const Multiname& mn, FindPropKind kind);
void FindValueDynamicProperty(PropRef& result, VM& vm, Object* object, Traits& traits, const Multiname& mn,
                              FindPropKind kind);
// One entry of a scope chain: its fixed properties; the global object and with-scopes also their
// dynamic properties, their prototypes (found through the entry itself, without a slot) and, for a
// function, its captured chain.
void FindScopeValueProperty(PropRef& result, VM& vm, const Value& scope, const Multiname& mn,
                            FindPropKind kind);
// The entries [first, first + count) from the innermost (last) outwards; the first hit wins.
void FindInScopeValues(PropRef& result, VM& vm, const Value* first, uint64_t count, const Multiname& mn);
// The global objects of loaded scripts in list order; with a hint only those of the file that
// defines it.
void FindScriptProperty(PropRef& result, VM& vm, Object* const* globals, uint64_t count, const Multiname& mn,
                        ClassTraits* hint);

} // namespace Lodestone::Fx::AS3
