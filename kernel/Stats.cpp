/*
 * Expands the statistics table into compile-time checked rows and self-registering descriptors,
 * and sums values by id in bags. During static initialisation each descriptor enters the
 * registry's two-level id lookup and a pending chain; the first query through StatDesc moves that
 * chain into the parent and child tree. A bag gets the StatInterface for an id's kind and lets it
 * clear and sum the raw 64-bit fields in the bag's area. Linking happens once and registration
 * takes no lock, so descriptors must be registered before the first query; later ones are found by
 * id but stay outside the tree.
 */
#include "kernel/Stats.h"

#include "kernel/Atomic.h"
#include "port/sys/Atomic.h"

#include <cstring>

namespace Lodestone
{

namespace
{

// The table's invariants, checked at compile time: ascending unique ids below 4096, every parent
// registered before its children, and a child's kind equal to its parent's unless the parent is a group.
struct StatRow
{
    uint32_t Id;
    uint32_t ParentId;
    StatKind Kind;
};
constexpr StatRow kStatRows[] = {
#define LS_STAT(ident, id, parent, kind, flags, name) {id, parent, StatKind_##kind},
#include "kernel/Stats.def"
#undef LS_STAT
};
constexpr size_t kStatCount = sizeof(kStatRows) / sizeof(kStatRows[0]);
// This check and the next pin the row count and the last id, so adding rows to Stats.def means
// updating the numbers here.
static_assert(kStatCount == 107, "the statistics table lists 107 descriptors");
static_assert(kStatRows[kStatCount - 1].Id == 582, "ids run from 0 to 582");

constexpr bool StatTableIsConsistent()
{
    for (size_t i = 0; i < kStatCount; i++)
    {
        const StatRow& row = kStatRows[i];
        if (row.Id >= StatRegistry::MaxId || (i > 0 && row.Id <= kStatRows[i - 1].Id)) return false;
        // A row that names itself as parent is a root and needs no earlier row.
        if (row.ParentId == row.Id) continue;
        bool parentFound = false;
        for (size_t j = 0; j < i; j++)
        {
            if (kStatRows[j].Id != row.ParentId) continue;
            parentFound = true;
            if (kStatRows[j].Kind != StatKind_Group && kStatRows[j].Kind != row.Kind) return false;
        }
        if (!parentFound) return false;
    }
    return true;
}
static_assert(StatTableIsConsistent(), "statistics table: bad id order, parent or kind");

// Value kinds made of consecutive 64-bit fields.
class FieldStatInterface final : public StatInterface
{
public:
    constexpr FieldStatInterface(StatKind kind, unsigned fieldCount, uint32_t valueType,
                                 const char* const* names)
        : Kind(kind), FieldCount(fieldCount), ValueType(valueType), Names(names)
    {
    }

    unsigned GetType() const override { return Kind; }
    unsigned GetStatCount() const override { return FieldCount; }
    void GetStat(StatValue* out, const void* value, unsigned index) const override
    {
        if (index >= FieldCount) return;
        out->ValueType = ValueType;
        out->Name = Names[index];
        out->Value = Fields(value)[index];
    }
    unsigned GetStatDataSize() const override { return FieldCount * sizeof(uint64_t); }
    void Clear(void* value) const override { memset(value, 0, GetStatDataSize()); }
    void Add(void* into, const void* value) const override
    {
        for (unsigned i = 0; i < FieldCount; i++)
            Fields(into)[i] += Fields(value)[i];
    }
    void SetMin(void* into, const void* other) const override
    {
        // Each field is compared on its own, so the result can mix records: {10, 5, 2} with {8, 6,
        // 2} gives {8, 5, 2}.
        for (unsigned i = 0; i < FieldCount; i++)
            if (Fields(other)[i] < Fields(into)[i]) Fields(into)[i] = Fields(other)[i];
    }
    void SetMax(void* into, const void* other) const override
    {
        for (unsigned i = 0; i < FieldCount; i++)
            if (Fields(other)[i] > Fields(into)[i]) Fields(into)[i] = Fields(other)[i];
    }

private:
    static uint64_t* Fields(void* p) { return static_cast<uint64_t*>(p); }
    static const uint64_t* Fields(const void* p) { return static_cast<const uint64_t*>(p); }

    StatKind Kind;
    unsigned FieldCount;
    uint32_t ValueType;
    const char* const* Names;
};

constexpr const char* kMemoryNames[] = {"Allocated", "Used", "AllocCount"};
constexpr const char* kTimerNames[] = {"Ticks"};
constexpr const char* kCounterNames[] = {"Count"};
// FieldStatInterface reads a record as a plain uint64_t array, so the sizes must match the field
// counts below: three fields are 24 bytes, one is 8.
static_assert(sizeof(MemoryStat) == 24 && sizeof(TimerStat) == 8 && sizeof(CounterStat) == 8);

constinit const FieldStatInterface kMemoryInterface(StatKind_Memory, 3, StatValue::Type_Number, kMemoryNames);
constinit const FieldStatInterface kTimerInterface(StatKind_Timer, 1, StatValue::Type_Ticks, kTimerNames);
constinit const FieldStatInterface kCounterInterface(StatKind_Counter, 1, StatValue::Type_Number,
                                                     kCounterNames);

// Groups get null here, which is what makes GetInterface answer null and StatBag::Add refuse their
// ids.
const StatInterface* InterfaceOfKind(uint8_t kind)
{
    switch (kind)
    {
    case StatKind_Memory:
        return &kMemoryInterface;
    case StatKind_Timer:
        return &kTimerInterface;
    case StatKind_Counter:
        return &kCounterInterface;
    default:
        return nullptr;
    }
}

// Constant initialisation makes the registry ready before any descriptor initializer runs,
// whatever the order of translation units.
constinit StatRegistry gStatRegistry;

// One descriptor and one registering initializer per line of the table, in table order.
struct StatDescInit
{
    explicit StatDescInit(StatDesc* desc) { StatDesc::Register(desc); }
};
#define LS_STAT(ident, id, parent, kind, flags, name)                                                        \
    StatDesc gDesc_##ident = {StatKind_##kind, flags, id, parent, name, nullptr, nullptr};                   \
    const StatDescInit gDescInit_##ident(&gDesc_##ident);
#include "kernel/Stats.def"
#undef LS_STAT

} // namespace

// Registry

StatRegistry& StatRegistry::Global()
{
    return gStatRegistry;
}

// The high part of the id picks a block, the low three bits a place in it. Id 582 is block 72,
// position 6; if 16 places are already taken, the entry becomes 17 and the descriptor lands in
// place 22.
void StatRegistry::Put(StatDesc* desc)
{
    if (desc->Id >= MaxId) return;
    uint16_t& entry = Blocks[desc->Id / 8];
    if (entry == 0)
    {
        if (PlaceCount + 8 > MaxPlaces) return;
        for (uint32_t i = 0; i < 8; i++)
            Places[PlaceCount + i] = nullptr;
        // Stored one too high so that 0, the initial content of Blocks, can mean no block.
        entry = uint16_t(PlaceCount + 1);
        PlaceCount += 8;
    }
    Places[(entry - 1) + (desc->Id & 7)] = desc;
}

StatDesc* StatRegistry::Get(uint32_t id) const
{
    if (id >= MaxId || Blocks[id / 8] == 0) return nullptr;
    return Places[(Blocks[id / 8] - 1) + (id & 7)];
}

// The chain is appended to even when Put dropped the descriptor, so such a descriptor can still
// join the tree under a stored parent although Get does not find it.
void StatRegistry::Register(StatDesc* desc)
{
    Put(desc);
    desc->Next = nullptr;
    if (PendingTail)
        PendingTail->Next = desc;
    else
        PendingHead = desc;
    PendingTail = desc;
}

void StatRegistry::LinkPending()
{
    if (port::sys::load32(&Linked)) return;
    for (;;)
    {
        int32_t started = port::sys::load32(&LinkingStarted);
        if (started == 1)
        {
            while (!port::sys::load32(&Linked))
            {
            }
            return;
        }
        // Only the thread that changes 0 to 1 goes on to link; the others loop back and spin until
        // Linked is set.
        if (AtomicOps::CompareAndSet(&LinkingStarted, started, 1)) break;
    }

    for (StatDesc* desc = PendingHead; desc;)
    {
        // Next is about to change from the pending link to the sibling link, so the rest of the
        // chain must be saved first.
        StatDesc* next = desc->Next;
        desc->Next = nullptr;
        StatDesc* parent = Get(desc->ParentId);
        // A parent that was never stored (registry full) leaves the descriptor outside the tree.
        if (parent && parent != desc)
        {
            // Walking the address of each link treats an empty child list like any other and
            // appends at the end, which keeps siblings in registration order.
            StatDesc** link = &parent->FirstChild;
            while (*link)
                link = &(*link)->Next;
            *link = desc;
        }
        desc = next;
    }
    PendingHead = nullptr;
    PendingTail = nullptr;
    // Set last and with release order, because other threads take Linked as the sign that the tree
    // is complete.
    __atomic_store_n(&Linked, 1, __ATOMIC_RELEASE);
}

// Descriptors

void StatDesc::Register(StatDesc* desc)
{
    gStatRegistry.Register(desc);
}

void StatDesc::LinkPending()
{
    gStatRegistry.LinkPending();
}

const StatInterface* StatDesc::GetInterface(uint32_t id)
{
    gStatRegistry.LinkPending();
    const StatDesc* desc = gStatRegistry.Get(id);
    return desc ? InterfaceOfKind(desc->Kind) : nullptr;
}

const StatDesc* StatDesc::GetDesc(uint32_t id)
{
    gStatRegistry.LinkPending();
    return gStatRegistry.Get(id);
}

// Bag

StatBag::StatBag(void* memory, size_t capacity)
    : pMemory(static_cast<uint8_t*>(memory)), Capacity(capacity), Used(0)
{
    // Filling with 0xFF bytes makes every 16-bit entry equal NoOffset.
    memset(Blocks, 0xFF, sizeof(Blocks));
}

bool StatBag::Add(uint32_t id, const void* value)
{
    const StatInterface* iface = StatDesc::GetInterface(id);
    if (!iface) return false;
    if (id < StatRegistry::MaxId)
    {
        if (void* held = const_cast<void*>(GetSlot(id)))
        {
            iface->Add(held, value);
            return true;
        }
    }
    void* slot = AllocSlot(id, iface->GetStatDataSize());
    if (!slot) return false;
    // The slot holds whatever the caller's memory contained; clearing it first turns the sum into
    // a copy.
    iface->Clear(slot);
    iface->Add(slot, value);
    return true;
}

// Carves a 32-byte offset table the first time a block of 16 ids is used, then the value. In an
// empty 64-byte bag, 24 bytes for id 35 put the table at 0 and the value at 32, stored as offset
// 4; 8 bytes for id 36 then share the table and fill the bag. A second call for the same id would
// redirect it to a new slot, so Add looks for a held value first.
void* StatBag::AllocSlot(uint32_t id, size_t size)
{
    if (id >= StatRegistry::MaxId) return nullptr;
    // Offsets are 16-bit counts of 8-byte units, 0xFFFF meaning none: nothing may start beyond that.
    constexpr size_t maxOffsetBytes = size_t(NoOffset) * 8;
    uint16_t& blockOffset = Blocks[id / 16];
    if (blockOffset == NoOffset)
    {
        // Used grows only in multiples of 8, so the division below is exact, and staying under the
        // limit keeps a real offset from equalling NoOffset.
        if (Capacity < Used + 32 || Used >= maxOffsetBytes) return nullptr;
        blockOffset = uint16_t(Used / 8);
        memset(pMemory + Used, 0xFF, 32);
        Used += 32;
    }
    size = (size + 7) & ~size_t(7);
    // On refusal here a table carved above stays in place, and a later, smaller value of the same
    // block can still use it.
    if (Capacity < Used + size || Used >= maxOffsetBytes) return nullptr;
    uint16_t* valueOffsets = reinterpret_cast<uint16_t*>(pMemory + size_t(blockOffset) * 8);
    valueOffsets[id & 15] = uint16_t(Used / 8);
    void* value = pMemory + Used;
    Used += size;
    return value;
}

const void* StatBag::GetSlot(uint32_t id) const
{
    if (id >= StatRegistry::MaxId || Blocks[id / 16] == NoOffset) return nullptr;
    const uint16_t* valueOffsets = reinterpret_cast<const uint16_t*>(pMemory + size_t(Blocks[id / 16]) * 8);
    // The table exists once any of its 16 ids has been reserved, so this id's own entry may still
    // be NoOffset.
    uint16_t offset = valueOffsets[id & 15];
    return offset == NoOffset ? nullptr : pMemory + size_t(offset) * 8;
}

} // namespace Lodestone
