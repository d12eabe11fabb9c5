// Render-entry ranges of tree-cache nodes: what each node hands its parent, the container's build with
// its merges, and how a rebuilt range tells the parent.
#include "render/treecache/NodeEffect.h"
#include "render/treecache/TreeCacheNode.h"

#include <cassert>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

// The rectangles of the children merged into the pending range so far, two per item. 32 items live
// inside; a longer list moves to a block twice the item count.
class OverlapList
{
public:
    static constexpr uint32_t InlineItems = 32;

    OverlapList() = default;
    ~OverlapList()
    {
        if (pItems != Inline) Memory::Free(pItems);
    }
    OverlapList(const OverlapList&) = delete;
    OverlapList& operator=(const OverlapList&) = delete;

    void Clear()
    {
        Count = 0;
        Half = false;
    }
    // False when the list could not grow (nothing stored).
    bool Add(const RectF& r)
    {
        if (Half)
        {
            pItems[Count - 1].R[1] = r;
            Half = false;
            return true;
        }
        if (Count == Capacity && !Grow()) return false;
        pItems[Count++].R[0] = r;
        Half = true;
        return true;
    }
    // Touching edges do not overlap; an empty rectangle overlaps nothing.
    bool Overlaps(const RectF& g) const
    {
        if (!(g.x1 < g.x2 && g.y1 < g.y2)) return false;
        for (uint32_t i = 0; i < Count; ++i)
            for (uint32_t k = 0; k < ((Half && i + 1 == Count) ? 1u : 2u); ++k)
            {
                const RectF& s = pItems[i].R[k];
                if (!(g.x2 <= s.x1 || g.y2 <= s.y1 || s.x2 <= g.x1 || s.y2 <= g.y1)) return true;
            }
        return false;
    }

private:
    struct Item
    {
        RectF R[2];
    };

    bool Grow()
    {
        const uint64_t cap = uint64_t(Capacity) * 2;
        AllocInfo info(Stat_Render_TreeCache);
        auto* block = static_cast<Item*>(Memory::Alloc(size_t(cap * sizeof(Item)), 16, &info));
        if (!block) return false;
        for (uint32_t i = 0; i < Count; ++i)
            block[i] = pItems[i];
        if (pItems != Inline) Memory::Free(pItems);
        pItems = block;
        Capacity = uint32_t(cap);
        return true;
    }

    Item Inline[InlineItems];
    Item* pItems = Inline;
    uint32_t Count = 0;
    uint32_t Capacity = InlineItems;
    bool Half = false; // the last item holds one rectangle
};

bool IsEmptyRect(const RectF& r)
{
    return !(r.x1 < r.x2 && r.y1 < r.y2);
}

RectF Unite(const RectF& a, const RectF& b)
{
    return RectF{std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1), std::fmax(a.x2, b.x2), std::fmax(a.y2, b.y2)};
}

bool SameSingleKey(const RenderEntryRange& p, const RenderEntryRange& e, uint32_t need)
{
    if (p.GetCount() != 1 || e.GetCount() != 1 || !(p.pFirst->Key == e.pFirst->Key)) return false;
    const uint32_t f = p.pFirst->Key.GetFlags();
    return (f & need) == need && !(f & RenderItem_NeverMerge);
}

int LinkDepth(const RenderEntry* x)
{
    return (x->pOwner ? int(x->pOwner->Depth) : 0) - int(x->ChainHeight);
}

#ifndef NDEBUG
// Every link before each end was made at depth or deeper.
bool EndsHold(const RenderEntryRange& r, RenderEntry* const* ends, uint32_t n, uint16_t depth)
{
    RenderEntry* e = r.pFirst;
    for (uint32_t i = 0; i < n; ++i, e = e->pNext)
        for (RenderEntry* x = e; x != ends[i]; x = x->pChain)
            if (!x->pChain || LinkDepth(x) < int(depth)) return false;
    return true;
}
#endif

// The chain ends of a child's range: a single entry without a chain is its own end.
bool ChildChainEnds(const TreeCacheNode* k, const RenderEntryRange& e, RenderEntry** out)
{
    if (e.GetCount() == 1 && !e.pFirst->pChain)
    {
        out[0] = e.pFirst;
        return true;
    }
    return k->IsContainer() && static_cast<const TreeCacheContainer*>(k)->GetChainEnds(e, out);
}

bool ForbidsMerging(const TreeNode::NodeData* d)
{
    return d && DisablesBatching(d->States.GetState(State_UserData));
}

// Children are fetched this far ahead, whole (a leaf spans about four lines), where the container
// keeps them in an array.
constexpr uint32_t ChildFetchAhead = 6;
constexpr unsigned ChildFetchLines = 4;

void Prefetch(const void* p, unsigned lines)
{
    const char* c = static_cast<const char*>(p);
    for (unsigned i = 0; i < lines; ++i)
        __builtin_prefetch(c + 64 * i);
}

// The children in list order: through the container's array (fetching ahead) when it has one,
// else along the links.
class ChildWalk
{
public:
    explicit ChildWalk(TreeCacheContainer* c) : pC(c) { pArray = c->GetChildArray(&Count); }
    TreeCacheNode* First()
    {
        if (!pArray) return pC->GetFirstChild();
        Index = 0;
        for (uint32_t i = 0; i < ChildFetchAhead && i < Count; ++i)
            Prefetch(pArray[i], ChildFetchLines);
        return Count ? pArray[0] : nullptr;
    }
    TreeCacheNode* Next(const TreeCacheNode* k)
    {
        if (!pArray) return pC->GetNextChild(k);
        if (++Index >= Count) return nullptr;
        if (Index + ChildFetchAhead - 1 < Count) Prefetch(pArray[Index + ChildFetchAhead - 1], ChildFetchLines);
        return pArray[Index];
    }

private:
    TreeCacheContainer* pC;
    TreeCacheNode* const* pArray;
    uint32_t Count = 0;
    uint32_t Index = 0;
};

// A container below top, on the build list with the flags its first build gets.
struct NewBuild
{
    TreeCacheContainer* Node;
    uint32_t Flags;
};

} // namespace

// ---- Any node

void TreeCacheNode::ApplyEffectsToRange(HAL* hal, RenderEntryRange* range)
{
    if (!pEffects) return;
    RenderEntryRange mask = RenderEntryRange::Empty();
    if (pMask) pMask->GetRange(hal, &mask, 0);
    NodeEffect::WrapChain(pEffects, range, pMask ? &mask : nullptr);
}

void TreeCacheNode::UpdateEffects(HAL* hal)
{
    uint32_t retry = 0;
    NodeEffect::UpdateChain(&pEffects, hal, this, UpdateFlags & Update_AllEffects, &retry);
    UpdateFlags = (UpdateFlags & ~uint32_t(Update_AllEffects)) | retry;
}

void TreeCacheNode::NotifyParentOfRange(const RenderEntryRange& old, const RenderEntryRange& now)
{
    if (!pParent || !IsDrawable()) return;
    const uint32_t a = old.GetCount(), b = now.GetCount();
    if (a <= RangeMergeLimit || b <= RangeMergeLimit || old.pFirst != now.pFirst || old.pLast != now.pLast)
        pParent->Queue(Update_Range, true);
    else if (a != b && pParent->HasRange() && !(pParent->UpdateFlags & (Update_Range | Update_ChildBounds)))
        pParent->Queue(Update_Range, true);
}

// ---- Leaves

bool TreeCacheMeshBase::GetRange(HAL* hal, RenderEntryRange* out, uint32_t)
{
    if (!IsDrawable())
    {
        *out = RenderEntryRange::Empty();
        return false;
    }
    *out = RenderEntryRange::Single(&Entry);
    Entry.Removed = 0;
    if (!pEffects && !(UpdateFlags & Update_AllEffects))
    {
        if (Entry.pBatch) Entry.pBatch->MarkChanged();
        Entry.pChain = nullptr;
        Entry.ChainHeight = 0;
        return true;
    }
    if (UpdateFlags & Update_AllEffects)
    {
        UpdateEffects(hal);
        ApplyEffectsToRange(hal, out);
    }
    else
        pEffects->GetRange(out);
    out->StripMerges(Depth);
    return true;
}

void TreeCacheMeshBase::UpdateRange(HAL* hal, uint32_t)
{
    if (!pMask || !pEffects) return;
    RenderEntryRange old;
    pEffects->GetRange(&old);
    RenderEntryRange now = RenderEntryRange::Single(&Entry);
    ApplyEffectsToRange(hal, &now);
    // The mask's range changed inside the wrap: a parent that merged the old one merges anew.
    NotifyParentOfRange(old, now);
}

// ---- Containers

bool TreeCacheContainer::GetRange(HAL* hal, RenderEntryRange* out, uint32_t flags)
{
    if (!IsDrawable())
    {
        *out = RenderEntryRange::Empty();
        return false;
    }
    if (!HasRange())
    {
        BuildNew(hal, flags);
        if (Range.IsEmpty())
            *out = Range;
        else if (pEffects)
            pEffects->GetRange(out);
        else
            *out = Range;
    }
    else if (!(UpdateFlags & Update_AllEffects))
    {
        if (Range.IsEmpty())
            *out = RenderEntryRange::Empty();
        else if (pEffects)
            pEffects->GetRange(out);
        else
            *out = Range;
        StripHandedRange(out);
    }
    else
    {
        StripHandedRange(&Range);
        *out = Range;
        UpdateEffects(hal);
        if (!Range.IsEmpty()) ApplyEffectsToRange(hal, out);
    }
    return !out->IsEmpty();
}

bool TreeCacheContainer::GetChainEnds(const RenderEntryRange& r, RenderEntry** out) const
{
    if (!TailsAreEnds || !HasTailsFor(r)) return false;
    for (uint32_t i = 0; i < TailCount; ++i)
        out[i] = Tails[i];
    return true;
}

void TreeCacheContainer::StripHandedRange(RenderEntryRange* r)
{
    if (!HasTailsFor(*r))
    {
        r->StripMerges(Depth);
        return;
    }
    // As StripMerges, but the links before each end are known to stay.
    assert(EndsHold(*r, Tails, TailCount, Depth));
    bool ends = true;
    RenderEntry* e = r->pFirst;
    for (uint32_t i = 0; i < TailCount; ++i, e = e->pNext)
    {
        RenderEntry* x = Tails[i];
        for (; x->pChain; x = x->pChain)
            if (LinkDepth(x) < int(Depth))
            {
                x->pChain = nullptr;
                x->ChainHeight = 0;
                if (e->pBatch) e->pBatch->MarkChanged();
                break;
            }
        ends = ends && x == Tails[i];
    }
    TailsAreEnds = ends;
}

void TreeCacheContainer::BuildOwn(HAL* hal, uint32_t flags)
{
    BuildRange(hal, &Range, flags);
    RenderEntryRange wrapped = Range;
    UpdateEffects(hal);
    if (!Range.IsEmpty()) ApplyEffectsToRange(hal, &wrapped);
}

void TreeCacheContainer::BuildNew(HAL* hal, uint32_t flags)
{
    // Deep trees: the containers below that were never built are built first, deepest first, so the
    // builds below never recurse into another first build.
    auto want = [](TreeCacheNode* n) { return n && n->IsContainer() && n->IsDrawable() && !n->HasRange(); };
    // Mostly nothing below waits: one pass over the children (fetching them for the build that
    // follows) tells, without the work list.
    bool waiting = want(pMask);
    ChildWalk walk(this);
    for (TreeCacheNode* k = walk.First(); k && !waiting; k = walk.Next(k))
        waiting = k->IsDrawable() && (want(k) || (!k->IsContainer() && want(k->pMask)));
    if (!waiting)
    {
        BuildOwn(hal, flags);
        return;
    }
    ArrayLH<NewBuild> list;
    bool listed = list.PushBack(NewBuild{this, flags});
    for (uint64_t i = 0; listed && i < list.GetSize(); ++i)
    {
        const NewBuild b = list[i];
        const uint32_t childFlags = b.Flags | (ForbidsMerging(b.Node->GetNodeData()) ? 1u : 0u);
        if (want(b.Node->pMask))
            listed = list.PushBack(NewBuild{static_cast<TreeCacheContainer*>(b.Node->pMask), 0});
        for (TreeCacheNode* k = b.Node->GetFirstChild(); k && listed; k = b.Node->GetNextChild(k))
        {
            if (!k->IsDrawable()) continue;
            if (want(k))
                listed = list.PushBack(NewBuild{static_cast<TreeCacheContainer*>(k), childFlags});
            else if (!k->IsContainer() && want(k->pMask))
                listed = list.PushBack(NewBuild{static_cast<TreeCacheContainer*>(k->pMask), 0});
        }
    }
    // Short of memory the builds below simply nest.
    for (uint64_t i = list.GetSize(); i-- > 1;)
        if (!list[i].Node->HasRange()) list[i].Node->BuildOwn(hal, list[i].Flags);
    BuildOwn(hal, flags);
}

void TreeCacheContainer::UpdateRange(HAL* hal, uint32_t flags)
{
    if (!HasRange()) return;
    RenderEntryRange r;
    BuildRange(hal, &r, flags);
    if (pEffects && !r.IsEmpty())
    {
        RenderEntryRange wrapped = r;
        ApplyEffectsToRange(hal, &wrapped);
    }
    NotifyParentOfRange(Range, r);
    Range = r;
}

void TreeCacheContainer::BuildRange(HAL* hal, RenderEntryRange* out, uint32_t flags)
{
    RenderEntryRange o = RenderEntryRange::Empty();
    RenderEntryRange p = RenderEntryRange::Empty();
    // p's chain ends while ends.Count equals its count; o's in oEnds while oKnown.
    RenderChainEnds ends;
    RenderEntry* oEnds[MergeSlotCount];
    bool oKnown = true;
    RenderEntry* eEnds[MergeSlotCount];
    bool eKnown = false;
    auto appendPending = [&]
    {
        const uint32_t n = o.GetCount(), m = p.GetCount();
        if (oKnown && m && (n + m > MergeSlotCount || ends.Count != m)) oKnown = false;
        if (oKnown)
            for (uint32_t i = 0; i < m; ++i)
                oEnds[n + i] = ends.Slots[i];
        o.Append(p);
    };
    auto takePending = [&](const RenderEntryRange& e)
    {
        p = e;
        ends.Reset();
        if (eKnown)
        {
            for (uint32_t i = 0; i < p.GetCount(); ++i)
                ends.Slots[i] = eEnds[i];
            ends.Count = p.GetCount();
        }
    };
    OverlapList overlaps;
    // Once the list cannot grow every later child counts as overlapping.
    bool listFull = false;
    RectF u;
    bool hasU = false;
    auto enter = [&](const RectF& r)
    {
        u = hasU ? Unite(u, r) : r;
        hasU = true;
    };
    const TreeNode::NodeData* d = GetNodeData();
    const bool noMerge = (flags & 0x1) || ForbidsMerging(d);
    const uint32_t childFlags = flags | (noMerge ? 1u : 0u);

    ChildWalk walk(this);
    for (TreeCacheNode* k = walk.First(); k; k = walk.Next(k))
    {
        RenderEntryRange e = RenderEntryRange::Empty();
        if (!k->GetRange(hal, &e, childFlags)) continue;
        if (e.GetCount() > RangeMergeLimit)
        {
            appendPending();
            o.Append(e);
            oKnown = false;
            p = RenderEntryRange::Empty();
            overlaps.Clear();
            continue;
        }
        RectF g = k->pNode ? k->Bounds : RectF{};
        if (k->Flags & (CacheFlag_HasMask | CacheFlag_BoundsExtended))
        {
            RectF m;
            if (k->pMask && CalcMaskBounds(k, &m))
            {
                g = IsEmptyRect(g) ? m : Unite(g, m);
                enter(m);
            }
            enter(g);
        }
        eKnown = ChildChainEnds(k, e, eEnds);
        assert(!eKnown || (EndsHold(e, eEnds, e.GetCount(), k->Depth) && !eEnds[e.GetCount() - 1]->pChain));
        RenderEntry* const* eTails = eKnown ? eEnds : nullptr;
        if (!p.IsEmpty())
        {
            bool merged = false;
            if (!noMerge && !(k->Flags & CacheFlag_3D))
            {
                // Equal single keys that merge over overlaps merge either way: no overlap test.
                if (SameSingleKey(p, e, RenderItem_Mergeable | RenderItem_MergeOverlap))
                    merged = p.Merge(e, &Depth, &ends, eTails);
                else if (listFull || overlaps.Overlaps(g))
                    merged =
                        SameSingleKey(p, e, RenderItem_MergeOverlap) && p.Merge(e, &Depth, &ends, eTails);
                else
                    merged = p.Merge(e, &Depth, &ends, eTails);
            }
            if (!merged)
            {
                appendPending();
                takePending(e);
                overlaps.Clear();
            }
        }
        else
        {
            takePending(e);
            overlaps.Clear();
        }
        if (!IsEmptyRect(g) && !listFull && !overlaps.Add(g))
        {
            appendPending();
            p = RenderEntryRange::Empty();
            listFull = true;
        }
    }
    appendPending();
    o.Word = out->Word;
    *out = o;
    // A longer range is never merged by a parent: its ends are not kept.
    const uint32_t n = o.GetCount();
    pTailsFirst = oKnown && n && n <= MergeSlotCount ? o.pFirst : nullptr;
    TailCount = pTailsFirst ? n : 0;
    for (uint32_t i = 0; i < TailCount; ++i)
        Tails[i] = oEnds[i];
    TailsAreEnds = pTailsFirst != nullptr;

    if (hasU && d)
    {
        if (!IsEmptyRect(d->Bounds)) u = Unite(u, d->Bounds);
        const RectF b = d->GetMatrix2D().EncloseTransform(u);
        if (!(b == Bounds))
        {
            Bounds = b;
            Flags |= CacheFlag_BoundsExtended;
        }
    }
}

} // namespace Lodestone::Render
