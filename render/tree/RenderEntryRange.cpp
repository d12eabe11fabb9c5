/*
 * Joins runs of render entries, either end to end or by chaining the entries of one run behind
 * their partners in another. A merge records on each link how far above the entry's owner the
 * merging container sits, and a later strip uses that to find the links to cut. Batches of changed
 * chains are marked so that they notice.
 */
#include "render/tree/RenderEntryRange.h"

#include "render/treecache/TreeCacheNode.h"

namespace Lodestone::Render
{

namespace
{

int OwnerDepth(const RenderEntry* e)
{
    return e->pOwner ? int(e->pOwner->Depth) : 0;
}

bool Mergeable(const RenderKey& key)
{
    const uint32_t f = key.GetFlags();
    return (f & RenderItem_Mergeable) && !(f & RenderItem_NeverMerge);
}

} // namespace

RenderEntry* GetChainTail(RenderEntry* e)
{
    while (e->pChain)
        e = e->pChain;
    return e;
}

void RenderEntryRange::Append(const RenderEntryRange& r)
{
    if (r.IsEmpty()) return;
    if (IsEmpty())
        pFirst = r.pFirst;
    else
        pLast->pNext = r.pFirst;
    pLast = r.pLast;
    // GetCount masks off NotBuilt, so appending a non-empty range also makes this one count as
    // built.
    Count = GetCount() + r.GetCount();
}

bool RenderEntryRange::Merge(const RenderEntryRange& other, const uint16_t* depth, RenderChainEnds* ends,
                             RenderEntry* const* otherTails)
{
    const uint32_t n = GetCount();
    if (n == 0 || n != other.GetCount() || n > MergeSlotCount) return false;
    unsigned markers = 0;
    RenderEntry* a = pFirst;
    RenderEntry* b = other.pFirst;
    // All pairs are checked before the first link is made, so a refused merge changes nothing.
    for (uint32_t i = 0;; ++i)
    {
        if (!(a->Key == b->Key) || !Mergeable(a->Key)) return false;
        if ((a->Key.GetFlags() & RenderItem_GroupMarker) && ++markers > MergeMarkerDepth) return false;
        if (i + 1 == n) break;
        a = a->pNext, b = b->pNext;
    }
    if (!depth) return true;

    const bool known = ends && ends->Count == n;
    a = pFirst, b = other.pFirst;
    for (uint32_t i = 0; i < n; ++i)
    {
        RenderEntry* tail = known ? ends->Slots[i] : GetChainTail(a);
        tail->pChain = b;
        // Example: an owner at depth 7 merged by a container at depth 4 stores 3. StripMerges(5)
        // gets back 7 - 3 = 4, which is less than 5, and cuts the link; StripMerges(4) keeps it.
        const int height = OwnerDepth(tail) - int(*depth);
        tail->ChainHeight = uint16_t(height > 0 ? height : 0);
        if (ends) ends->Slots[i] = otherTails ? otherTails[i] : GetChainTail(b);
        if (a->pBatch) a->pBatch->MarkChanged();
        a = a->pNext, b = b->pNext;
    }
    if (ends) ends->Count = n;
    return true;
}

void RenderEntryRange::StripMerges(uint16_t depth)
{
    const uint32_t n = GetCount();
    RenderEntry* e = pFirst;
    for (uint32_t i = 0; i < n && e; ++i, e = e->pNext)
        for (RenderEntry* x = e; x->pChain; x = x->pChain)
            if (OwnerDepth(x) - int(x->ChainHeight) < int(depth))
            {
                x->pChain = nullptr;
                x->ChainHeight = 0;
                if (e->pBatch) e->pBatch->MarkChanged();
                break;
            }
}

} // namespace Lodestone::Render
