#pragma once
// The net effect of a range of frames on a display list, for a goto: every display-list tag of the
// range records its effect per depth, cancelling or merging with earlier effects at that depth; the
// snapshot then applies only what is left, oldest entry first, decoding each tag once per entry.
//
// Forward mode (a goto ahead) keeps removals of objects placed before the range; backward mode
// (rebuilding from frame 0 on a display list that was reset) never records removals.
//
// Memory: entries come from pool blocks of 50, recycled through a free list. When a block cannot be
// allocated the tag that needed it records nothing at all and the build goes on.
// Threading: main thread only; a snapshot belongs to one goto.
#include "fx/load/MovieData.h"
#include "fx/load/PlaceInfo.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx
{

class TimelineContainer;
class SpriteDef;

class TimelineSnapshot
{
public:
    enum : uint32_t
    {
        Direction_Forward = 0,
        Direction_Backward = 1,
        PoolBlockEntries = 50,
    };
    // The sources an entry keeps: the placing tag, then the tag that last set each property, in the
    // order of the placement flag bits (the source of bit b is b + 1).
    enum Source : uint32_t
    {
        Source_Main = 0,
        Source_Depth,
        Source_CharacterId,
        Source_Matrix,
        Source_Cxform,
        Source_Ratio,
        Source_Filters,
        Source_ClipDepth,
        Source_BlendMode,
        Source_ClassName,
        Source_Visible,
        SourceCount,
    };
    enum : uint8_t
    {
        Type_Add = 0,
        Type_Move = 1,
        Type_Replace = 2,
        Type_Remove = 3,
        Type_New = 255,
        Flag_RemoveEntry = 0x2,
    };

    struct SnapshotElement
    {
        SnapshotElement* pNext; // older
        SnapshotElement* pPrev; // newer
        int32_t CreateFrame;
        int32_t Depth;
        // Next to the depth, so a merge reads and writes one cache line.
        uint8_t PlaceType;
        uint8_t Flags;
        const TimelineTag* Sources[SourceCount];
    };

    // Pool blocks come from heap (the global heap when null).
    TimelineSnapshot(TimelineContainer* container, uint32_t direction, MemoryHeap* heap = nullptr);
    ~TimelineSnapshot();
    TimelineSnapshot(const TimelineSnapshot&) = delete;
    TimelineSnapshot& operator=(const TimelineSnapshot&) = delete;

    // Records every tag of frames first to last (inclusive) of the definition.
    void Build(const SpriteDef* def, uint32_t first, uint32_t last);
    void Build(const TimelineDef* def, uint32_t first, uint32_t last);
    // Applies the entries, oldest first.
    void Execute(TimelineContainer* container);

    bool IsForward() const { return Direction == Direction_Forward; }
    uint32_t GetDirection() const { return Direction; }
    TimelineContainer* GetContainer() const { return pContainer; }

    // For the tags' AddToSnapshot.
    // The newest entry at the depth, or null.
    SnapshotElement* FindDepth(int32_t depth) const;
    // A new newest entry at the depth with every source tag; null (nothing recorded) without memory.
    SnapshotElement* AddEntry(int32_t depth, uint8_t type, const TimelineTag* tag, uint32_t frame);
    void RemoveEntry(SnapshotElement* entry);
    // Replaces the sources the property flags name; the main source stays.
    static void MergeProperties(SnapshotElement* entry, const TimelineTag* tag, uint32_t propertyFlags);
    static void SetAllSources(SnapshotElement* entry, const TimelineTag* tag);
    // The remove tags: the depth's entry cancelled, and in forward mode a remove entry left.
    void RecordRemove(int32_t depth, uint32_t frame, const TimelineTag* tag);
    // PlaceObject and the decoded placement: the depth's live entry re-placed, or a new add.
    void RecordReplaceAll(int32_t depth, uint32_t frame, const TimelineTag* tag);
    // PlaceObject2 and 3 by their place type.
    void RecordPlace(int32_t depth, uint32_t placeType, uint32_t frame, const TimelineTag* tag)
    {
        RecordPlace(depth, placeType, frame, tag, tag->GetPropertyFlags());
    }
    void RecordPlace(int32_t depth, uint32_t placeType, uint32_t frame, const TimelineTag* tag,
                     uint32_t propertyFlags);

    // Inspection.
    uint32_t GetEntryCount() const { return uint32_t(ByDepth.GetSize()); }
    const SnapshotElement* GetEntry(uint32_t index) const { return ByDepth[index].Entry; }
    uint32_t GetPoolBlockCount() const { return PoolBlockCount; }
    // The placement an entry applies (defaults, main source, then the other sources' properties).
    void BuildPlacement(const SnapshotElement* entry, CharPosInfo* pos) const;

private:
    struct PoolBlock;
    void RecordFrame(const FrameTagList& tags, uint32_t frame);
    SnapshotElement* TakeElement();
    void GiveBack(SnapshotElement* entry);
    // Links a taken element as the newest and into the by-depth order; false (element given back)
    // when the order cannot grow.
    bool Link(SnapshotElement* entry);
    void Unlink(SnapshotElement* entry);
    uint64_t UpperBound(int32_t depth) const;
    // RecordPlace the long way; marked cold so the inline case is laid out straight.
    [[gnu::cold]] void RecordPlaceSlow(int32_t depth, uint32_t placeType, uint32_t frame,
                                       const TimelineTag* tag, uint32_t propertyFlags);

    PoolBlock* pPoolBlocks = nullptr;
    PoolBlock* pCurrentBlock = nullptr;
    uint32_t UsedInBlock = PoolBlockEntries;
    SnapshotElement* pFreeList = nullptr;
    MemoryHeap* pHeap;
    // The by-depth order keeps each entry's depth beside it, so searches read one array.
    struct DepthSlot
    {
        int32_t Depth;
        SnapshotElement* Entry;
    };
    ArrayNoShrink<DepthSlot> ByDepth;
    mutable uint64_t LookupHint = 0;
    SnapshotElement* pFirst = nullptr; // newest
    SnapshotElement* pLast = nullptr;  // oldest
    TimelineContainer* pContainer;
    uint32_t Direction;
    uint32_t PoolBlockCount = 0;
};

// Recording runs once per tag of every frame of a goto: these stay inline.

inline uint64_t TimelineSnapshot::UpperBound(int32_t depth) const
{
    // Branch-free halving: the comparison picks the half without a jump to mispredict.
    const DepthSlot* slots = ByDepth.GetDataPtr();
    uint64_t n = ByDepth.GetSize();
    if (n == 0) return 0;
    uint64_t base = 0;
    while (n > 1)
    {
        const uint64_t half = n / 2;
        base = slots[base + half].Depth <= depth ? base + half : base;
        n -= half;
    }
    return base + (slots[base].Depth <= depth ? 1 : 0);
}

inline void TimelineSnapshot::MergeProperties(SnapshotElement* entry, const TimelineTag* tag, uint32_t flags)
{
    // The source of flag bit b is b + 1: no table between the bit and its source.
    static_assert(Source_Depth == 1 && Source_Visible == 10);
    const TimelineTag** bySource = entry->Sources + 1;
    for (uint32_t bits = flags & 0x3FF; bits; bits &= bits - 1)
        bySource[__builtin_ctz(bits)] = tag;
}

inline void TimelineSnapshot::RecordPlace(int32_t depth, uint32_t placeType, uint32_t frame,
                                          const TimelineTag* tag, uint32_t propertyFlags)
{
    // Most records of a long range move an object already recorded, at the depth the hint names with
    // one or two entries there: that case is settled here, the rest goes the long way. The hint only
    // moves on with the merge, so the long way starts from where this one did.
    const uint64_t at = LookupHint, n = ByDepth.GetSize();
    if (placeType == CharPosInfo::Place_Move && at < n) [[likely]]
    {
        const DepthSlot* slot = ByDepth.GetDataPtr() + at;
        if (slot[0].Depth == depth) [[likely]]
        {
            // One entry at the depth, or two (a removal and what was placed after it); more go the
            // long way.
            uint64_t step = 1;
            if (at + 1 < n) [[likely]]
            {
                if (slot[1].Depth == depth) step = (at + 2 < n && slot[2].Depth == depth) ? 0 : 2;
            }
            if (step) [[likely]]
            {
                SnapshotElement* entry = slot[step - 1].Entry;
                if (!(entry->Flags & Flag_RemoveEntry)) [[likely]]
                {
                    LookupHint = at + step;
                    MergeProperties(entry, tag, propertyFlags);
                    return;
                }
            }
        }
    }
    RecordPlaceSlow(depth, placeType, frame, tag, propertyFlags);
}

} // namespace Lodestone::Fx
