#pragma once
// Statistics registry: every statistic the runtime can report has a small id (below 4096) and a
// static descriptor naming its kind, its parent group and its display name. The descriptors of
// kernel/Stats.def register themselves during static initialisation; the first interface query links
// them into a tree, which is read-only afterwards. The ids double as memory-group tags.
//
// A StatBag is a compact snapshot mapping ids to values over memory its creator supplies; it belongs
// to the thread that fills it. Lookups of unregistered ids answer null; a full bag refuses with false.
#include <cstddef>
#include <cstdint>

namespace Lodestone
{

enum StatId : uint32_t
{
#define LS_STAT(ident, id, parent, kind, flags, name) ident = id,
#include "kernel/Stats.def"
#undef LS_STAT
};

enum StatKind : uint8_t
{
    StatKind_Group = 0, // no value
    StatKind_Memory = 1,
    StatKind_Timer = 2,
    StatKind_Counter = 3,
};

// Value records of the kinds, as added to a bag.
struct MemoryStat
{
    uint64_t Allocated;
    uint64_t Used;
    uint64_t AllocCount;
};
struct TimerStat
{
    uint64_t Ticks;
};
struct CounterStat
{
    uint64_t Count;
};

// One field of a value, described for display.
struct StatValue
{
    enum Type : uint32_t
    {
        Type_Number = 1,
        Type_Ticks = 2,
    };
    uint32_t ValueType;
    const char* Name;
    uint64_t Value;
};

// The operations of one value kind; values are opaque records of GetStatDataSize bytes.
class StatInterface
{
public:
    virtual ~StatInterface() = default;
    virtual unsigned GetType() const = 0; // the StatKind code
    virtual unsigned GetStatCount() const = 0;
    // Leaves *out untouched when index is not below GetStatCount.
    virtual void GetStat(StatValue* out, const void* value, unsigned index) const = 0;
    virtual unsigned GetStatDataSize() const = 0;
    virtual void Clear(void* value) const = 0;
    virtual void Add(void* into, const void* value) const = 0;
    virtual void SetMin(void* into, const void* other) const = 0;
    virtual void SetMax(void* into, const void* other) const = 0;
};

struct StatDesc
{
    uint8_t Kind;
    uint8_t Flags; // carried for the tree's users, not interpreted here
    uint32_t Id;
    uint32_t ParentId; // equal to Id for a root
    const char* Name;
    StatDesc* FirstChild; // filled when linking
    StatDesc* Next;       // pending chain until linking, then the next sibling

    // Stores the descriptor in the process-wide registry and queues it for linking.
    static void Register(StatDesc* desc);
    static void LinkPending();
    // Null for an id that is not registered or names a group.
    static const StatInterface* GetInterface(uint32_t id);
    // The linked descriptor of an id, null when not registered.
    static const StatDesc* GetDesc(uint32_t id);
};

// Descriptor places are handed out in blocks of 8 consecutive ids; the process-wide instance is
// constant-initialised so that registration works from any static initializer.
class StatRegistry
{
public:
    static constexpr uint32_t MaxId = 4096;
    static constexpr uint32_t MaxPlaces = 1024;

    constexpr StatRegistry() = default;
    StatRegistry(const StatRegistry&) = delete;
    StatRegistry& operator=(const StatRegistry&) = delete;

    static StatRegistry& Global();

    // Silently drops the descriptor when its id is out of range or no block of places is left.
    void Put(StatDesc* desc);
    StatDesc* Get(uint32_t id) const;
    // Put, then append to the pending chain.
    void Register(StatDesc* desc);
    // Links the pending chain into the tree once; safe to call from several threads.
    void LinkPending();
    uint32_t GetPlaceCount() const { return PlaceCount; }

private:
    uint32_t PlaceCount = 0;
    uint16_t Blocks[MaxId / 8] = {}; // 1 + first place of the block, 0 = none
    StatDesc* Places[MaxPlaces] = {};
    StatDesc* PendingHead = nullptr;
    StatDesc* PendingTail = nullptr;
    volatile int32_t LinkingStarted = 0;
    int32_t Linked = 0;
};

// Values by id over a caller-supplied area (8-byte aligned). Blocks of 16 value offsets and the
// values themselves are carved from the area in the order they are needed; offsets count 8-byte units.
class StatBag
{
public:
    static constexpr uint16_t NoOffset = 0xFFFF;

    StatBag(void* memory, size_t capacity);

    // Sums into the id's value when present, else stores a copy; false when the id is not
    // registered or the bag is full. value points at the record of the id's kind.
    bool Add(uint32_t id, const void* value);
    // Reserves size bytes (rounded up to 8) for the id's value; null when it does not fit.
    void* AllocSlot(uint32_t id, size_t size);
    // The id's value, null when the bag holds none.
    const void* GetSlot(uint32_t id) const;

    size_t GetCapacity() const { return Capacity; }
    size_t GetUsed() const { return Used; }

private:
    uint8_t* pMemory;
    size_t Capacity;
    size_t Used;
    uint16_t Blocks[StatRegistry::MaxId / 16];
};

} // namespace Lodestone
