#pragma once
// Render entries and the draw groups they belong to.
//
// Every drawn or state-changing element of the render thread's tree cache is a RenderEntry holding a
// key {kind, data}. Entries lie in two lists: the range of their subtree (pNext, in draw order) and a
// merge chain (pChain) of entries that share one drawing resource (a fill, a blend mode, a filter
// set ...). The kind gives a chain's head a DrawGroup (also called the render batch) that keeps the
// chain's entries in drawing order in an array. The chain changes often; the group follows it lazily:
// only when it has been told (MarkChanged) does Synchronise make the array equal the chain again.
// Each entry caches its position in the array (16 bits, a hint: past 65,535 it wraps and FindEntry
// searches).
//
// Threading: the render thread only; group counts are plain.
// Ownership: an entry holds a reference to its group and one to its key's data; a group holds its
// entries by pointer and is freed with the last entry that leaves it.
// Errors: an entry the group cannot take (memory short) is left out of it and the group stays marked,
// so the next Synchronise tries again.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/tree/RenderQueueItem.h"

#include <cstdint>

namespace Lodestone::Render
{

class DrawGroup;
class HAL;
class RenderEntry;
class RenderKey;
class TreeCacheNode;

// Kind flags, read by the tree cache when it merges ranges of entries.
enum RenderItemFlags : uint32_t
{
    RenderItem_GroupMarker = 0x1000,  // opens or closes a group of entries
    RenderItem_Mergeable = 0x2000,    // entries with equal keys may merge
    RenderItem_MergeOverlap = 0x4000, // ... even when their bounds overlap
    RenderItem_NeverMerge = 0x8000,
};

// What an entry is: shared static objects, one per kind, with the operations on the entry's data.
class RenderItemKind
{
public:
    RenderItemKind(uint32_t type, uint32_t flags) : Type(type), Flags(flags) {}
    virtual ~RenderItemKind() = default;
    RenderItemKind(const RenderItemKind&) = delete;
    RenderItemKind& operator=(const RenderItemKind&) = delete;

    // How the data is held: not at all, or by its own count.
    virtual void AddRef(void* data) const { (void)data; }
    virtual void Release(void* data) const { (void)data; }
    // 2: a begin directly followed by its own end (or a mask end by another); 1: a mask begin followed
    // by a mask end; else 0.
    virtual int CheckNext(void* data, const RenderKey& next) const;
    // Gives the entry its group when it has none; whether it has one.
    virtual bool UpdateGroup(HAL* hal, void* data, RenderEntry* entry, TreeCacheNode* owner) const;
    // Queues the entry's group item on the HAL.
    virtual void Draw(HAL* hal, void* data, RenderEntry* entry) const;

    const uint32_t Type;
    const uint32_t Flags;
};

// {kind, data}; holds a reference to the data as its kind counts it.
class RenderKey
{
public:
    RenderKey() = default;
    RenderKey(const RenderItemKind* kind, void* data) : pKind(kind), pData(data)
    {
        if (pKind) pKind->AddRef(pData);
    }
    RenderKey(const RenderKey& o) : RenderKey(o.pKind, o.pData) {}
    RenderKey(RenderKey&& o) noexcept : pKind(o.pKind), pData(o.pData)
    {
        o.pKind = nullptr, o.pData = nullptr;
    }
    RenderKey& operator=(const RenderKey& o)
    {
        RenderKey copy(o);
        Swap(copy);
        return *this;
    }
    RenderKey& operator=(RenderKey&& o) noexcept
    {
        RenderKey moved(static_cast<RenderKey&&>(o));
        Swap(moved);
        return *this;
    }
    ~RenderKey()
    {
        if (pKind) pKind->Release(pData);
    }

    const RenderItemKind* GetKind() const { return pKind; }
    void* GetData() const { return pData; }
    uint32_t GetType() const { return pKind ? pKind->Type : 0; }
    uint32_t GetFlags() const { return pKind ? pKind->Flags : 0; }
    bool operator==(const RenderKey& o) const { return pKind == o.pKind && pData == o.pData; }

private:
    void Swap(RenderKey& o)
    {
        const RenderItemKind* k = pKind;
        void* d = pData;
        pKind = o.pKind, pData = o.pData;
        o.pKind = k, o.pData = d;
    }

    const RenderItemKind* pKind = nullptr;
    void* pData = nullptr;
};

class RenderEntry
{
public:
    RenderEntry() = default;
    RenderEntry(const RenderKey& key, TreeCacheNode* owner) : Key(key), pOwner(owner) {}
    // Leaves its group; the key's data reference goes with the key.
    ~RenderEntry();
    RenderEntry(const RenderEntry&) = delete;
    RenderEntry& operator=(const RenderEntry&) = delete;

    // Leaves another group first (null: no group); stores group and index.
    void SetGroup(DrawGroup* group, unsigned index);
    DrawGroup* GetGroup() const { return pBatch.GetPtr(); }
    // Out of its group's array, the reference released; used before the key changes.
    void LeaveBatch();
    // The kind gives the entry its group; a group told of a chain change then follows the chain from
    // this entry. An entry heading a chain of its own leaves a dirty group another head gathered.
    // settled, when given: whether preparing again would change nothing (the kind had what it asks
    // for and the group is gathered), false when a group could not be made or filled.
    bool Prepare(HAL* hal, bool* settled = nullptr);
    // Queues the entry's drawing on the HAL.
    void Draw(HAL* hal) { Key.GetKind()->Draw(hal, Key.GetData(), this); }

    RenderEntry* pNext = nullptr;  // the range it belongs to (meaningful up to the range's last)
    RenderEntry* pChain = nullptr; // the next entry merged behind this one
    // For a link: the depth of this entry's owner minus that of the container that merged.
    uint16_t ChainHeight = 0;
    uint16_t BatchIndex = 0; // position in the group's array when last seen: a hint
    RenderKey Key;
    Ptr<DrawGroup> pBatch;
    // The owner is detached from its root; cleared when the owner hands its range out again.
    uint8_t Removed = 0;
    TreeCacheNode* pOwner = nullptr;
};

class DrawGroup : public RefCountBaseNTS<DrawGroup, Stat_Render_TreeCache>
{
public:
    DrawGroup() = default;

    // The array grows by one at index; false, nothing changed, when it cannot.
    virtual bool InsertEntry(HAL* hal, unsigned index, RenderEntry* entry);
    // Each removed entry leaves the group (its reference released, group and index cleared). Callers
    // keep a reference to the group while it runs.
    virtual void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore);
    // The entry's value changed (a new mesh): value groups take it.
    virtual void UpdateValue(HAL* hal, RenderEntry* entry) { (void)hal, (void)entry; }
    // What the HAL queues to draw the group.
    virtual RenderQueueItem GetQueueItem() { return {}; }
    // False when the group could not make what it draws.
    virtual bool IsValid() const { return true; }

    // By the cached index when it still names the entry, else by a search that refreshes it.
    bool FindEntry(RenderEntry* entry, unsigned* index) const;
    void RemoveEntry(RenderEntry* entry);
    // Makes the array equal the chain from head on (the batch's gathering).
    void Synchronise(HAL* hal, RenderEntry* head);

    void MarkChanged() { Changed = true; }
    bool IsChanged() const { return Changed; }
    unsigned GetEntryCount() const { return unsigned(Entries.GetSize()); }
    RenderEntry* GetEntry(unsigned i) const { return Entries[i]; }
    const RenderEntry* GetLastHead() const { return pLastHead; }
    void ForgetHead(const RenderEntry* head)
    {
        if (pLastHead == head) pLastHead = nullptr;
    }

protected:
    ArrayLH<RenderEntry*> Entries;
    RenderEntry* pLastHead = nullptr;
    // Set when the group is made, so that its first Synchronise fills it.
    bool Changed = true;
};

// The object that draws a merge chain.
using RenderBatch = DrawGroup;

} // namespace Lodestone::Render
