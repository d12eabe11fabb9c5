/*
 * Keeps the dynamic properties of script objects in a chained hash table and runs the property
 * protocol (get, set, delete, call, enumerate) on top of it. A read or call tries the fixed slots
 * of the traits first, then the dynamic table, then the prototypes; a write stops at the object
 * itself. Objects start on one shared empty table, and growth replaces the whole block through the
 * caller's table pointer, so a pointer to a stored value does not survive it. Many operations
 * return false both for a missing property and for a pending exception, and callers tell the two
 * apart with the VM's IsException. The functions at the end apply the same lookup to plain values,
 * scope values and script globals.
 */
#include "fx/as3/vm/Object.h"

#include "fx/Value.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

namespace Lodestone::Fx::AS3
{

// ---- DynAttrHash

// The shared empty table: its key array starts right behind the header, so it has no bitmap words,
// no entries and no buckets.
struct DynAttrHashEmpty
{
    DynAttrHash Table;
    uint64_t After[2];

    DynAttrHashEmpty()
    {
        Table.Keys = reinterpret_cast<DynAttrHash::Key*>(&Table + 1);
        After[0] = After[1] = 0;
    }
};

// Resize puts the bitmap words straight behind this header and derives the offsets of keys, values
// and buckets from its size.
static_assert(sizeof(DynAttrHash) == 56, "the table header is seven words");
static_assert(sizeof(DynAttrHash::Key) == 16, "dynamic keys are 16 bytes");

// Made before any script object exists (objects are made only once the program runs).
static DynAttrHashEmpty EmptyTable;

DynAttrHash* DynAttrHash::GetEmpty()
{
    return &EmptyTable.Table;
}

DynAttrHash::Iterator::Iterator(const DynAttrHash& table)
    : pWords(table.Bitmap()), WordCount(table.GetBitmapWords())
{
    if (WordCount == 0) return;
    Remaining = pWords[0];
    // A position of 64 makes Advance go straight to the next word, since there is no current bit
    // to clear.
    Bit = 64; // not yet on an entry
    if (Remaining)
        Bit = uint64_t(std::countr_zero(Remaining));
    else
        Advance();
}

// Drops the bit of the current entry and moves to the lowest one left in the word. With bits 1 and
// 3 set and Bit at 1, clearing bit 1 leaves only bit 3, so Bit becomes 3.
void DynAttrHash::Iterator::Advance()
{
    if (WordIndex >= WordCount) return;
    // Bit 63 is the last of its word, so nothing can follow it there; 64 means the walk has not
    // reached an entry yet.
    if (Bit >= 63)
    {
        if (!NextWord()) return;
    }
    else
        Remaining &= ~(uint64_t(1) << Bit);
    while (Remaining == 0)
        if (!NextWord()) return;
    Bit = uint64_t(std::countr_zero(Remaining));
}

// Returns the entry index or -1. Names are interned, so comparing node pointers is enough and no
// text is read.
int64_t DynAttrHash::FindEntry(const ASStringNode* name) const
{
    // This test also covers the shared empty table, which has no buckets to index.
    if (Count == 0) return -1;
    const uint64_t home = name->GetHash() & Mask;
    const Bucket& head = Buckets[home];
    // Place always puts a name's chain head in its home bucket, so a free home proves that the
    // name is absent.
    if (head.Entry < 0) return -1;
    if (Keys[head.Entry].pName == name) return head.Entry;
    // The occupant's own home is not read: when it belongs to another chain, the name has no entry
    // (it would have taken its home back), and walking that chain finds none either, without
    // loading a name node that is far away.
    for (int64_t b = head.Next; b >= 0; b = Buckets[b].Next)
        if (Keys[Buckets[b].Entry].pName == name) return Buckets[b].Entry;
    return -1;
}

// The pointer leads into the table block: it is good only until the entry is removed or the table
// is resized.
Value* DynAttrHash::Find(const ASStringNode* name)
{
    const int64_t e = FindEntry(name);
    return e < 0 ? nullptr : &Values[e];
}

// Probes linearly and wraps round through Mask: with 8 buckets, a start at 8 looks at bucket 0.
// The loop has no other end, and relies on the entry capacity being four fifths of the bucket
// count, which leaves a free bucket.
int64_t DynAttrHash::FindFreeBucket(uint64_t from) const
{
    for (uint64_t i = from;; ++i)
        if (Buckets[i & Mask].Entry < 0) return int64_t(i & Mask);
}

// Fills an entry and takes a reference on the name, but links it into no bucket: until Place has
// run on the returned index, FindEntry cannot see it. The caller must have made sure that Count is
// below EntryCapacity.
int64_t DynAttrHash::NewEntry(ASStringNode* name, uint64_t attributes, const Value& value)
{
    const int64_t e = NextFree();
    name->AddRef();
    Keys[e] = Key{attributes, name};
    // The slot holds raw memory or an already destroyed value, so the value is constructed here,
    // not assigned.
    new (&Values[e]) Value(value);
    // One bit per entry, 64 to a word: entry 70 is bit 6 of word 1.
    Bitmap()[e >> 6] |= uint64_t(1) << (e & 63);
    ++Count;
    return e;
}

// Finds the lowest unused entry. No entry below FreeHint is free, so the scan can start at its
// word. Capacity is not checked: in a table of 6 entries, bits 6 to 63 read as free too, so a full
// table would yield an index past its arrays.
int64_t DynAttrHash::NextFree()
{
    for (uint64_t w = FreeHint >> 6;; ++w)
    {
        const uint64_t bits = ~Bitmap()[w];
        if (bits)
        {
            FreeHint = (w << 6) + uint64_t(std::countr_zero(bits));
            return int64_t(FreeHint);
        }
    }
}

// Links an entry into the chain of its hash. The rule kept here is that a chain starts in its home
// bucket and holds only names with that home; FindEntry and Remove depend on it.
void DynAttrHash::Place(int64_t entry, uint64_t hash)
{
    const uint64_t home = hash & Mask;
    Bucket& h = Buckets[home];
    if (h.Entry < 0)
    {
        h = Bucket{entry, -1};
        return;
    }
    const uint64_t occupantHome = Keys[h.Entry].pName->GetHash() & Mask;
    if (occupantHome == home)
    {
        // The home already heads the right chain, so the new entry goes into a free bucket and is
        // linked second, which avoids a walk to the chain's end.
        const int64_t free = FindFreeBucket(home + 1);
        Buckets[free] = Bucket{entry, h.Next};
        h.Next = free;
        return;
    }
    // The occupant overflowed here from another chain: it moves on, the new entry takes its home.
    const int64_t free = FindFreeBucket(home + 1);
    // With 8 buckets, say home 2 has entries in buckets 2 and 3, and a name with home 3 arrives.
    // The occupant of bucket 3 moves to bucket 4, bucket 2 is relinked from 3 to 4, and the new
    // entry starts its own chain in bucket 3.
    Buckets[free] = h;
    int64_t p = int64_t(occupantHome);
    // Looks for the bucket that points at the moved one. It must exist, because an occupant
    // outside its own home is never the head of its chain.
    while (Buckets[p].Next != int64_t(home))
        p = Buckets[p].Next;
    Buckets[p].Next = free;
    h = Bucket{entry, -1};
}

// Overwrites or inserts without growing, so a new name needs a free entry beforehand. SetWithGrow
// sees to that.
bool DynAttrHash::Set(ASStringNode* name, uint64_t attributes, const Value& value)
{
    const int64_t existing = FindEntry(name);
    if (existing >= 0)
    {
        // Only the value changes: an existing entry keeps the attributes it was created with, and
        // the ones passed in are ignored.
        Values[existing].Assign(value);
        return true;
    }
    Place(NewEntry(name, attributes, value), name->GetHash());
    return true;
}

// Moves the entries into a new block of at least the given bucket count; a count of 0 releases
// everything and goes back to the shared table. On failure it returns false and leaves the old
// table in place and intact, because the caller's pointer is switched last.
bool DynAttrHash::Resize(DynAttrHash*& table, uint64_t buckets, MemoryHeap* heap)
{
    DynAttrHash* old = table;
    if (buckets == 0)
    {
        // The shared table is static storage and must not reach Free.
        if (old->IsEmptyShared()) return true;
        for (int64_t e = old->NextUsed(0); e >= 0; e = old->NextUsed(uint64_t(e) + 1))
        {
            old->Keys[e].pName->Release();
            old->Values[e].~Value();
        }
        Memory::Free(old);
        table = GetEmpty();
        return true;
    }
    // The bucket count has to be a power of two, since a home is the hash masked with count minus
    // one. A request for 9 gives 16.
    uint64_t n = 8;
    while (n < buckets)
        n <<= 1;
    if (n > (uint64_t(1) << 31)) return false;
    // Rounded down: 8 buckets hold 6 entries and 16 hold 12.
    const uint64_t capacity = n * 4 / 5;
    if (capacity < old->Count) return false;
    const uint64_t words = (capacity + 63) / 64;
    // One block holds header, bitmap, keys, values and buckets in that order. For 6 entries the
    // header's 56 bytes and one bitmap word put the keys at 64, and their 96 bytes end at 160,
    // which is already a multiple of 32, so the values start there.
    const size_t keysAt = (sizeof(DynAttrHash) + words * 8 + 15) & ~size_t(15);
    const size_t valuesAt = (keysAt + capacity * sizeof(Key) + 31) & ~size_t(31);
    const size_t bucketsAt = valuesAt + capacity * sizeof(Value);
    const size_t bytes = bucketsAt + n * sizeof(Bucket);

    // The heap passed in wins, then the heap of the old table, then the global one. The shared
    // table is left out because it came from no heap.
    if (!heap) heap = old->IsEmptyShared() ? nullptr : old->pHeap;
    if (!heap) heap = Memory::GetGlobalHeap();
    AllocInfo info(Stat_VM_DynAttrHash);
    auto* block = static_cast<uint8_t*>(heap->Alloc(bytes, 32, &info));
    if (!block) return false;
    // Keys and values of free entries are never read: only the header and the bitmap need zeros.
    std::memset(block, 0, keysAt);
    auto* t = new (block) DynAttrHash();
    t->Mask = uint32_t(n - 1);
    t->EntryCapacity = uint32_t(capacity);
    t->pHeap = heap;
    t->Keys = reinterpret_cast<Key*>(block + keysAt);
    t->Values = reinterpret_cast<Value*>(block + valuesAt);
    t->Buckets = reinterpret_cast<Bucket*>(block + bucketsAt);
    // Bytes of 0xFF make both Entry and Next -1, which marks a bucket as free and a chain as
    // ended.
    std::memset(static_cast<void*>(t->Buckets), 0xFF, n * sizeof(Bucket));

    if (!old->IsEmptyShared())
    {
        // Entries move in index order with their references; the new table has no holes, so each
        // takes the next index.
        for (int64_t e = old->NextUsed(0); e >= 0; e = old->NextUsed(uint64_t(e) + 1))
        {
            const int64_t ne = int64_t(t->Count);
            t->Keys[ne] = old->Keys[e];
            // The value moves as raw bytes and takes its references along. That is why the old
            // block is freed below without destroying values or releasing names.
            std::memcpy(static_cast<void*>(&t->Values[ne]), &old->Values[e], sizeof(Value));
            t->Bitmap()[ne >> 6] |= uint64_t(1) << (ne & 63);
            ++t->Count;
            // Chains are rebuilt and not copied, because the larger mask gives names other home
            // buckets.
            t->Place(ne, t->Keys[ne].pName->GetHash());
        }
        // Indexes 0 to Count - 1 are all in use after the move, so the first free one is Count.
        t->FreeHint = t->Count;
        Memory::Free(old);
    }
    table = t;
    return true;
}

// Sets a value and makes room if needed: 8 buckets for the first property, then twice as many each
// time the entries are used up. False means that nothing was stored.
bool DynAttrHash::SetWithGrow(DynAttrHash*& table, ASStringNode* name, uint64_t attributes,
                              const Value& value, MemoryHeap* heap)
{
    if (table->IsEmptyShared())
    {
        if (!Resize(table, 8, heap)) return false;
    }
    else if (table->Count >= table->EntryCapacity && table->FindEntry(name) < 0)
    {
        if (!Resize(table, uint64_t(table->Mask + 1) * 2, heap)) return false;
    }
    return table->Set(name, attributes, value);
}

// For names known to be absent: the search is skipped, so a name already in the table would get a
// second entry. SetProperty calls it only after Find has missed.
bool DynAttrHash::AddWithGrow(DynAttrHash*& table, ASStringNode* name, uint64_t attributes,
                              const Value& value, MemoryHeap* heap)
{
    if (table->IsEmptyShared())
    {
        if (!Resize(table, 8, heap)) return false;
    }
    else if (table->Count >= table->EntryCapacity)
    {
        if (!Resize(table, uint64_t(table->Mask + 1) * 2, heap)) return false;
    }
    table->Place(table->NewEntry(name, attributes, value), name->GetHash());
    return true;
}

// Unlinks and destroys one entry; false means that the name was not there. Other entries keep
// their indexes, as only buckets are moved, and the table does not shrink.
bool DynAttrHash::Remove(DynAttrHash*& table, const ASStringNode* name)
{
    DynAttrHash* t = table;
    if (t->Count == 0) return false;
    const uint64_t home = name->GetHash() & t->Mask;
    // If the home bucket is free or lent to another chain, no name with this home is in the table.
    if (t->Buckets[home].Entry < 0 || (t->Keys[t->Buckets[home].Entry].pName->GetHash() & t->Mask) != home)
        return false;
    int64_t prev = -1;
    for (int64_t b = int64_t(home); b >= 0; prev = b, b = t->Buckets[b].Next)
    {
        const int64_t e = t->Buckets[b].Entry;
        if (t->Keys[e].pName != name) continue;
        t->Keys[e].pName->Release();
        t->Keys[e] = Key{0, nullptr};
        t->Values[e].~Value();
        t->Bitmap()[e >> 6] &= ~(uint64_t(1) << (e & 63));
        // Lowering the hint keeps the rule of NextFree that no free entry lies below it.
        if (uint64_t(e) < t->FreeHint) t->FreeHint = uint64_t(e);
        --t->Count;
        int64_t freed = b;
        if (prev >= 0)
            t->Buckets[prev].Next = t->Buckets[b].Next;
        else if (t->Buckets[b].Next >= 0)
        {
            // The head must stay in its home bucket, so the second link is copied over it and the
            // second link's bucket is the one set free.
            freed = t->Buckets[b].Next;
            t->Buckets[b] = t->Buckets[freed];
        }
        t->Buckets[freed] = Bucket{-1, -1};
        return true;
    }
    return false;
}

void DynAttrHash::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    if (Count == 0) return;
    for (int64_t e = NextUsed(0); e >= 0; e = NextUsed(uint64_t(e) + 1))
        Values[e].ForEachChild_GC(collector, visitor);
}

// ---- Object

namespace
{

// Keeps an object at count zero (inside a finalize step) alive while a protocol operation runs. A
// counted object needs nothing more here: every step that may run script code holds the object in
// a receiver value for the duration of the call.
class KeepAlive
{
public:
    explicit KeepAlive(GcObject* object) : pObject(object->GetRefCount() == 0 ? object : nullptr)
    {
        if (pObject) pObject->IncrementCountRaw();
    }
    ~KeepAlive()
    {
        if (pObject) pObject->DecrementCountRaw();
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    // Null when the object was already counted on entry, so the destructor takes back only an
    // increment made by this guard.
    GcObject* pObject;
};

// The multiname's name as an interned node; null when the conversion failed (an error is pending).
// holder keeps a converted name alive.
ASStringNode* NameNode(VM& vm, const Value& name, std::optional<ASString>& holder)
{
    // A string name is used as it is, so holder stays empty and the node lives only as long as the
    // multiname's own value.
    if (IsNamedByString(name)) return name.GetStringNode();
    holder.emplace(vm.GetStringManager().CreateEmptyString());
    if (!name.ToString(*holder)) return nullptr;
    return holder->GetNode();
}

} // namespace

static void SearchPrototypes(PropRef& result, Traits* traits, const Multiname& mn, FindPropKind kind,
                             const Object* self);

// SetProperty calls this only when it adds a name, not when it overwrites one; deletion calls it
// only after an entry is really gone.
void Object::NoteDynamicNameChange(VM& vm) const
{
    const unsigned kind = pTraits->GetBuiltinKind();
    if (kind == Traits::Kind_Global || kind == Traits::Kind_Object) vm.NoteGlobalsChanged();
}

// Starting on the shared table means that an object without dynamic properties allocates none.
Object::Object(Traits& traits)
    : GcObject(traits.GetVM().GetCollector()), pTraits(&traits), pDynAttrs(DynAttrHash::GetEmpty())
{
}

Object::~Object()
{
    if (pBinding)
    {
        // No reference is held on the user data: its owner may be gone once it has heard this.
        if (ASUserData* data = pBinding->pUserData)
            data->OnDestroy(static_cast<Movie*>(pBinding->pHandle), this);
        Memory::Free(pBinding);
        pBinding = nullptr;
    }
    DynAttrHash::Destroy(pDynAttrs);
}

// Reports the references held through dynamic values, fixed slots and the traits. A new member
// that holds a collected reference has to be visited here as well.
void Object::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    pDynAttrs->ForEachChild_GC(collector, visitor);
    pTraits->ForEachSlot_GC(collector, visitor, *this);
    pTraits.Visit(collector, visitor);
}

// Writes to the object itself and never to a prototype. False always comes with a failed slot
// write or a pending exception.
bool Object::SetProperty(const Multiname& mn, const Value& value)
{
    KeepAlive keep(this);
    VM& vm = GetVM();
    // The object itself only: a fixed slot, else a dynamic property of the public namespace.
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(*pTraits, mn, index, this))
        return slot->SetSlotValue(vm, value, this);
    // A failed lookup must not go on to create a dynamic property under that name.
    if (vm.IsException()) return false;
    if (pTraits->IsDynamic() && mn.ContainsNamespace(vm.GetPublicNamespace()))
    {
        std::optional<ASString> holder;
        ASStringNode* name = NameNode(vm, mn.GetName(), holder);
        if (!name) return false;
        if (Value* stored = pDynAttrs->Find(name))
            stored->Assign(value);
        else
        {
            NoteDynamicNameChange(vm);
            if (!DynAttrHash::AddWithGrow(pDynAttrs, name, 0, value, Memory::GetAllocHeap(this)))
            {
                // The table cannot grow: the property would silently be missing.
                vm.ThrowError(FormatErrorText(1000, vm));
                return false;
            }
        }
        return true;
    }
    // Reached by an object that is not dynamic, and by a dynamic one when the multiname leaves out
    // the public namespace.
    vm.ThrowReferenceError(FormatErrorText(1056, vm));
    return false;
}

// False without a pending exception means that the property does not exist. The slot paths read
// into a local value first, so result stays as it was on failure.
bool Object::GetProperty(const Multiname& mn, Value& result)
{
    KeepAlive keep(this);
    VM& vm = GetVM();
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(*pTraits, mn, index, this))
    {
        Value v;
        // Binding types below BT_Code are read directly from this object; the others go through
        // GetValue, which gets the object as receiver.
        const bool ok = slot->GetBindingType() < SlotInfo::BT_Code
                            ? slot->GetSlotValue(v, this)
                            : slot->GetValue(v, vm, Value::ConstructObject(this), nullptr, false);
        if (!ok) return false;
        result.Swap(v);
        return true;
    }
    PropRef ref;
    if (pTraits->IsDynamic())
    {
        std::optional<ASString> holder;
        const ASStringNode* name = NameNode(vm, mn.GetName(), holder);
        if (!name) return false;
        if (Value* stored = pDynAttrs->Find(name))
        {
            result.Assign(*stored);
            return true;
        }
    }
    SearchPrototypes(ref, pTraits.GetPtr(), mn, FindGet, this);
    if (!ref.IsFound()) return false;
    Value v;
    if (!ref.GetSlotValue(v, vm, false)) return false;
    result.Swap(v);
    return true;
}

// The entry is a zero-based table index and must be in use, which GetNextPropertyValue checks
// before the call.
bool Object::GetDynamicValue(uint64_t entry, Value& result)
{
    result.Assign(pDynAttrs->GetValue(entry));
    return true;
}

bool Object::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    KeepAlive keep(this);
    PropRef ref;
    // FindSet ends the search at the object itself, so it serves as the test for own properties.
    FindProperty(ref, mn, checkPrototypes ? FindGet : FindSet);
    return ref.IsFound();
}

// On a dynamic object, deleting a stored or unknown name gives true and deleting a declared one
// gives false. On any other object the answer is false.
bool Object::DeleteProperty(const Multiname& mn)
{
    KeepAlive keep(this);
    if (!pTraits->IsDynamic()) return false;
    if (DeleteDynamicValue(mn)) return true;
    // DeleteDynamicValue returns false both for an absent name and for a failed name conversion;
    // only the first may go on.
    if (GetVM().IsException()) return false;
    // A dynamic object: deleting a name it does not hold succeeds; a fixed property stays and fails.
    int64_t index = -1;
    return !GetVM().FindFixedProperty(*pTraits, mn, index, this) && !GetVM().IsException();
}

bool Object::DeleteDynamicValue(const Multiname& mn)
{
    // Namespaces are not looked at: dynamic properties all live in the public one.
    std::optional<ASString> holder;
    VM& vm = GetVM();
    const ASStringNode* name = NameNode(vm, mn.GetName(), holder);
    if (!name || !DynAttrHash::Remove(pDynAttrs, name)) return false;
    NoteDynamicNameChange(vm);
    return true;
}

void Object::Call(const Value&, Value& result, unsigned, const Value*)
{
    result.Assign(Value::GetUndefined());
}

// Calls a property with this object as receiver, by a short path for declared methods and a
// general one for the rest. True means that the call ran and left no exception pending.
bool Object::ExecuteProperty(const Multiname& mn, Value& result, unsigned argc, const Value* argv)
{
    KeepAlive keep(this);
    VM& vm = GetVM();
    // A method the class declares is called from its method-table entry with this object as this:
    // what FindProperty and the unbound slot value reach, without the reference and the copies.
    int64_t index = -1;
    // A negative index has no method-table entry, so such a slot takes the general path.
    if (SlotInfo* slot = vm.FindFixedProperty(*pTraits, mn, index, this);
        slot && slot->GetBindingType() == SlotInfo::BT_Code && slot->GetValueInd() >= 0 && !vm.IsException())
    {
        const VTable& vt = pTraits->GetVTable();
        const Value& entry = vt.GetRaw(slot->GetValueInd());
        if (entry.GetKind() == Value::kThunk)
            return vm.ExecuteValue(entry, Value::ConstructObject(this), result, argc, argv, false, true) &&
                   !vm.IsException();
        Value func;
        vt.GetMethod(func, slot->GetValueInd());
        // An entry that yields no function is not an error yet: control falls through to the
        // general lookup, which picks the error.
        if (!func.IsUndefined() && !func.IsNull())
            return vm.ExecuteValue(func, Value::ConstructObject(this), result, argc, argv, false, true) &&
                   !vm.IsException();
    }
    PropRef ref;
    FindProperty(ref, mn, FindCall);
    if (vm.IsException()) return false;
    if (!ref.IsFound())
    {
        // A missing name gives error 1006 on a dynamic object and 1069 on any other. A property
        // that exists but holds undefined or null gives 1006 on both.
        if (GetTraits().IsDynamic())
            vm.ThrowTypeError(FormatErrorText(1006, vm));
        else
            vm.ThrowReferenceError(FormatErrorText(1069, vm));
        return false;
    }
    Value func;
    if (!ref.GetSlotValue(func, vm, true)) return false;
    if (func.IsUndefined() || func.IsNull())
    {
        vm.ThrowTypeError(FormatErrorText(1006, vm));
        return false;
    }
    return vm.ExecuteValue(func, Value::ConstructObject(this), result, argc, argv, false, true) &&
           !vm.IsException();
}

void Object::AS3Constructor(unsigned, const Value*) {}

void Object::Construct(Value&, unsigned, const Value*, bool) {}

void Object::InitInstance(bool) {}

ASString Object::GetName() const
{
    return pTraits->GetName();
}

ASString Object::GetQualifiedName(bool dotted) const
{
    return pTraits->GetQualifiedName(dotted);
}

// Only the DontEnum code sets an attribute; any other code stores 0. If the name cannot be
// converted, nothing is added.
void Object::AddDynamicSlotValuePair(const Value& nameValue, const Value& value, unsigned attributeCode)
{
    std::optional<ASString> holder;
    VM& vm = GetVM();
    ASStringNode* name = NameNode(vm, nameValue, holder);
    if (!name) return;
    NoteDynamicNameChange(vm);
    DynAttrHash::SetWithGrow(pDynAttrs, name,
                             attributeCode == DynAttrHash::AttrCode_DontEnum ? DynAttrHash::Attr_DontEnum : 0,
                             value, Memory::GetAllocHeap(this));
}

void Object::AddDynamicValue(const ASString& name, const Value& value, unsigned attributeCode)
{
    NoteDynamicNameChange(GetVM());
    DynAttrHash::SetWithGrow(pDynAttrs, name.GetNode(),
                             attributeCode == DynAttrHash::AttrCode_DontEnum ? DynAttrHash::Attr_DontEnum : 0,
                             value, Memory::GetAllocHeap(this));
}

// Marked DontEnum so that enumerating the prototype's properties does not list it.
void Object::AddConstructorProperty(Object& prototype, Class& classObject)
{
    const ASString name = prototype.GetVM().GetStringManager().CreateConstString("constructor");
    prototype.AddDynamicValue(name, Value::ConstructObject(&classObject), DynAttrHash::AttrCode_DontEnum);
}

// The value stores the address of the ThunkInfo and not a copy, so function must outlive the
// prototype's property.
void Object::AddDynamicFunction(Object& prototype, const ThunkInfo& function)
{
    Value method;
    method.SetFlags(Value::kThunk);
    method.GetPayload().W0.pThunk = &function;
    prototype.AddDynamicValue(prototype.GetVM().GetStringManager().CreateConstString(function.Name), method,
                              DynAttrHash::AttrCode_DontEnum);
}

// The index is one-based, with 0 meaning no property: index 1 names entry 0. For 0 or an unused
// entry result is left alone.
void Object::GetNextPropertyName(Value& result, uint64_t index)
{
    if (index == 0 || !pDynAttrs->IsUsed(index - 1)) return;
    result.SetStringNode(pDynAttrs->GetKey(index - 1).pName);
}

uint64_t Object::GetNextDynPropIndex(uint64_t index)
{
    return pDynAttrs->NextEnumerable(index);
}

void Object::GetNextPropertyValue(Value& result, uint64_t index)
{
    if (index == 0 || !pDynAttrs->IsUsed(index - 1)) return;
    GetDynamicValue(index - 1, result);
}

// When the name cannot be converted, the empty reference comes back with an exception pending, so
// not found alone does not mean absent.
PropRef Object::FindDynamicSlot(const Multiname& mn)
{
    PropRef ref;
    std::optional<ASString> holder;
    const ASStringNode* name = NameNode(GetVM(), mn.GetName(), holder);
    if (!name) return ref;
    ref.SetDynamic(pDynAttrs->Find(name), Value::ConstructObject(this));
    return ref;
}

SlotInfo* Object::OnFixedLookup(SlotInfo* found, const ASStringNode*, const Namespace&, int64_t&)
{
    return found;
}

// Looks the index up as a public property named by its decimal text, so 7 reads the property "7".
// The largest index has 10 digits and fits the buffer.
bool Object::GetIndexedValue(Value& result, uint32_t index)
{
    VM& vm = GetVM();
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%u", index);
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateStringN(digits, size_t(n))));
    if (GetProperty(mn, result)) return true;
    // A missing property counts as success and leaves result unchanged; only an exception gives
    // false.
    return !vm.IsException();
}

bool Object::GetDescendants(Object&, const Multiname&)
{
    return true;
}

bool Object::GetCapturedScope(const Value*&, uint64_t&) const
{
    return false;
}

// Step 4 of the searches: the prototype of each class along the traits chain, recursively.
static void SearchPrototypes(PropRef& result, Traits* traits, const Multiname& mn, FindPropKind kind,
                             const Object* self)
{
    // An object with a prototype link follows that link instead of the prototypes of its classes.
    if (self)
        if (Object* link = self->GetPrototypeLink())
        {
            // The link's own search goes on along its chain.
            link->FindProperty(result, mn, kind);
            return;
        }
    for (Traits* level = traits; level; level = level->GetParent())
    {
        Class* c = level->GetConstructor();
        if (!c) continue;
        Object& prototype = c->GetPrototype();
        // A prototype can be an instance of the very class it serves. Searching it again from its
        // own search would recurse without end, so the walk stops here.
        if (&prototype == self) return;
        prototype.FindProperty(result, mn, kind);
        // A linked prototype has searched its base classes' prototypes already.
        if (result.IsFound() || prototype.GetPrototypeLink()) return;
    }
}

// Follows the explicit links first, then the class prototypes of the last object reached.
bool IsOnPrototypeChain(VM& vm, const Value& v, const Object& wanted)
{
    Object* object = v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
    // Links always reach older objects, so the walk ends.
    while (Object* link = object ? object->GetPrototypeLink() : nullptr)
    {
        if (link == &wanted) return true;
        object = link;
    }
    // A primitive number of any kind has Number's chain: 3 is a Number, and int.prototype is not on it.
    const Value::Kind kind = v.GetKind();
    ClassTraits* first = !object && (kind == Value::kInt || kind == Value::kUInt)
                             ? vm.GetClassTraits(VM::Core_Number)
                             : &vm.GetClassTraitsOfValue(object ? Value::ConstructObject(object) : v);
    // The object itself is excluded, because a prototype is not on its own chain.
    for (ClassTraits* ct = first; ct; ct = GetBaseClassTraits(*ct))
        if (Class* c = ct->GetClass(); c && &c->GetPrototype() == &wanted && &wanted != object) return true;
    return false;
}

// Fills result with the first hit among fixed slot, dynamic property and prototypes. FindSet
// leaves the prototypes out, and a FindCall on an XML instance leaves out its dynamic properties.
void Object::FindProperty(PropRef& result, const Multiname& mn, FindPropKind kind)
{
    VM& vm = GetVM();
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(*pTraits, mn, index, this))
    {
        result.SetSlot(slot, index, Value::ConstructObject(this));
        return;
    }
    if (pTraits->IsDynamic() &&
        !(kind == FindCall && pTraits->GetBuiltinKind() == Traits::Kind_XML && !pTraits->IsClassTraits()))
        result = FindDynamicSlot(mn);
    if (result.IsFound() || kind == FindSet) return;
    SearchPrototypes(result, pTraits.GetPtr(), mn, kind, this);
}

// The record is allocated on first use and freed by the destructor. When it is replaced, the
// former user data gets OnDestroy although the object lives on, since it will not be told again
// later.
void Object::SetHostBinding(void* handle, ASUserData* userData)
{
    if (!pBinding)
    {
        pBinding = static_cast<HostBinding*>(Memory::Alloc(sizeof(HostBinding)));
        if (!pBinding) return;
    }
    else if (ASUserData* old = pBinding->pUserData)
        old->OnDestroy(static_cast<Movie*>(pBinding->pHandle), this);
    *pBinding = HostBinding{handle, userData};
}

// Works for primitives too: they have no object, so the VM supplies the traits and the value
// itself becomes the receiver in the reference.
void FindValueProperty(PropRef& result, VM& vm, const Value& v, const Multiname& mn, FindPropKind kind)
{
    Object* object = v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
    Traits& traits = object ? object->GetTraits() : static_cast<Traits&>(vm.GetInstanceTraitsOfValue(v));
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(traits, mn, index, object))
    {
        result.SetSlot(slot, index, v);
        return;
    }
    FindValueDynamicProperty(result, vm, object, traits, mn, kind);
}

void FindValueDynamicProperty(PropRef& result, VM& vm, Object* object, Traits& traits, const Multiname& mn,
                              FindPropKind kind)
{
    // Dynamic properties and prototypes are searched only for names that may be public.
    if (!mn.ContainsNamespace(vm.GetPublicNamespace())) return;
    if (object && traits.IsDynamic() && !(kind == FindCall && traits.GetBuiltinKind() == Traits::Kind_XML))
        result = object->FindDynamicSlot(mn);
    if (result.IsFound() || kind == FindSet) return;
    if (Object* link = object ? object->GetPrototypeLink() : nullptr)
        link->FindProperty(result, mn, kind);
    else
        SearchPrototypes(result, &traits, mn, kind, nullptr);
    // A function object has one more place to look: the scope it captured, tried last and only
    // when everything before it missed.
    if (result.IsFound() || !object || traits.GetBuiltinKind() != Traits::Kind_Function ||
        traits.IsClassTraits())
        return;
    const Value* first = nullptr;
    uint64_t count = 0;
    if (object->GetCapturedScope(first, count)) FindInScopeValues(result, vm, first, count, mn);
}

namespace
{
// Prototypes one walk has searched without a hit: the globals of a walk share their chains, and a
// lookup changes nothing, so a prototype that missed for one global misses for the next.
struct MissedPrototypes
{
    // Once the list is full, further misses are not noted. Those prototypes are just searched
    // again, so the limit costs time and does not change the result.
    static constexpr unsigned Capacity = 8;
    Object* Items[Capacity];
    unsigned Count = 0;
    bool Has(const Object* p) const
    {
        for (unsigned i = 0; i < Count; ++i)
            if (Items[i] == p) return true;
        return false;
    }
    void Add(Object* p)
    {
        if (Count < Capacity) Items[Count++] = p;
    }
};

void FindScopeValuePropertyIn(PropRef& result, VM& vm, const Value& scope, const Multiname& mn,
                              FindPropKind kind, MissedPrototypes* missed);
} // namespace

void FindScopeValueProperty(PropRef& result, VM& vm, const Value& scope, const Multiname& mn,
                            FindPropKind kind)
{
    // With no list, nothing is remembered from one call to the next.
    FindScopeValuePropertyIn(result, vm, scope, mn, kind, nullptr);
}

namespace
{
void FindScopeValuePropertyIn(PropRef& result, VM& vm, const Value& scope, const Multiname& mn,
                              FindPropKind kind, MissedPrototypes* missed)
{
    Object* object = scope.IsObject() ? static_cast<Object*>(scope.GetObject()) : nullptr;
    Traits& traits = object ? object->GetTraits() : static_cast<Traits&>(vm.GetInstanceTraitsOfValue(scope));
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(traits, mn, index, object))
    {
        result.SetSlot(slot, index, scope);
        return;
    }
    // Activation, class, instance and catch scopes show their fixed properties only.
    if (traits.GetBuiltinKind() != Traits::Kind_Global && !scope.IsWithScope()) return;
    if (object && traits.IsDynamic() && !(kind == FindCall && traits.GetBuiltinKind() == Traits::Kind_XML))
        result = object->FindDynamicSlot(mn);
    if (result.IsFound() || kind == FindSet) return;
    for (Traits* level = &traits; level; level = level->GetParent())
    {
        Class* c = level->GetConstructor();
        if (!c) continue;
        Object& prototype = c->GetPrototype();
        if (missed && missed->Has(&prototype)) continue;
        PropRef scratch;
        prototype.FindProperty(scratch, mn, kind);
        if (scratch.IsFound())
        {
            // Reached through the scope object: the prototype's slot belongs to another holder.
            result.SetThroughHolder(scope);
            return;
        }
        if (missed) missed->Add(&prototype);
        // A linked prototype has already searched onward along its own chain, so the parent levels
        // would add nothing.
        if (prototype.GetPrototypeLink()) break;
    }
    if (!object || traits.GetBuiltinKind() != Traits::Kind_Function || traits.IsClassTraits()) return;
    const Value* first = nullptr;
    uint64_t count = 0;
    if (object->GetCapturedScope(first, count)) FindInScopeValues(result, vm, first, count, mn);
}
} // namespace

// Goes from the last value to the first, so the last scope that has the name wins: a count of 3
// tries 2, 1, 0. A count of 0 finds nothing.
void FindInScopeValues(PropRef& result, VM& vm, const Value* first, uint64_t count, const Multiname& mn)
{
    for (uint64_t i = count; i-- > 0;)
    {
        FindScopeValueProperty(result, vm, first[i], mn, FindGet);
        if (result.IsFound()) return;
    }
}

// Tries the globals in array order and stops at the first hit. A hint limits the search to globals
// from the same ABC file as the hinted class; without one all of them are candidates.
void FindScriptProperty(PropRef& result, VM& vm, Object* const* globals, uint64_t count, const Multiname& mn,
                        ClassTraits* hint)
{
    GcObject* file = hint ? hint->GetVMAbcFile() : nullptr;
    MissedPrototypes missed;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (hint && globals[i]->GetTraits().GetVMAbcFile() != file) continue;
        FindScopeValuePropertyIn(result, vm, Value::ConstructObject(globals[i]), mn, FindGet, &missed);
        if (result.IsFound()) return;
    }
}

} // namespace Lodestone::Fx::AS3
