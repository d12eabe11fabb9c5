#pragma once
// A run of render entries in draw order, and the merging of compatible runs into batches.
//
// A range is {first, last, count} over the entries' range links (pNext). Merging a range behind a
// pending one pairs their entries one by one: each later entry joins the merge chain (pChain) of its
// partner, so one batch draws both at the partner's place. A link remembers which container made it
// (as a height relative to the linked entry's owner), so that handing a range to a parent can cut the
// links its ancestors made before they merge anew.
//
// Threading: the render thread only. Ownership: ranges hold entries by pointer; the owners (tree-cache
// nodes and their effects) own the entries.
#include "render/DrawGroup.h"

#include <cstdint>

namespace Lodestone::Render
{

// At most this many entries pair up in one merge (the pending range's chain-end slots).
inline constexpr unsigned MergeSlotCount = 8;
// Group markers nest at most this deep in a merged range.
inline constexpr unsigned MergeMarkerDepth = 6;

// The ends of the chains a pending range is extending, so that each merge links in constant time.
struct RenderChainEnds
{
    uint32_t Count = 0; // slots in use; 0 when the ends must be found by walking the chains
    RenderEntry* Slots[MergeSlotCount] = {};
    void Reset() { Count = 0; }
};

struct RenderEntryRange
{
    // In Count: the range has not been built.
    static constexpr uint32_t NotBuilt = 0x80000000u;

    RenderEntry* pFirst = nullptr;
    RenderEntry* pLast = nullptr;
    uint32_t Count = NotBuilt;
    uint32_t Word = 0; // carried with the range, not read here

    static RenderEntryRange Empty() { return RenderEntryRange{nullptr, nullptr, 0, 0}; }
    static RenderEntryRange Single(RenderEntry* e) { return RenderEntryRange{e, e, 1, 0}; }
    uint32_t GetCount() const { return Count & ~NotBuilt; }
    bool IsEmpty() const { return GetCount() == 0; }

    // Links r behind this range's last entry.
    void Append(const RenderEntryRange& r);
    // With depth null: whether other can merge behind this range (equal mergeable keys entry by entry,
    // at most MergeSlotCount entries and MergeMarkerDepth group markers). Otherwise also merges, the
    // links made by the container at *depth; this range keeps its ends and count. ends, when given,
    // holds this range's chain ends between merges; otherTails, when given, other's.
    bool Merge(const RenderEntryRange& other, const uint16_t* depth, RenderChainEnds* ends = nullptr,
               RenderEntry* const* otherTails = nullptr);
    // Cuts every chain of the range at its first link made by a container shallower than depth and
    // marks the batches of the cut chains dirty.
    void StripMerges(uint16_t depth);
};

// The last entry of e's merge chain.
RenderEntry* GetChainTail(RenderEntry* e);

} // namespace Lodestone::Render
