#pragma once
// Checks of what a tree-cache root draws: merged chains, expanded at their heads, never swap two
// overlapping leaves against the unmerged tree order, and effect begin and end entries nest along the
// range's own links.
#include "render/tree/RenderItemKinds.h"
#include "render/treecache/TreeCacheNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace LsTest
{

// The entries of a drawn range with each chain expanded at its head.
inline std::vector<Lodestone::Render::RenderEntry*> ExpandChains(const Lodestone::Render::RenderEntryRange& r)
{
    std::vector<Lodestone::Render::RenderEntry*> out;
    for (Lodestone::Render::RenderEntry* e = r.pFirst; e; e = e->pNext)
    {
        for (Lodestone::Render::RenderEntry* c = e; c; c = c->pChain)
            out.push_back(c);
        if (e == r.pLast) break;
    }
    return out;
}

// Touching edges do not overlap.
inline bool BoundsOverlap(const Lodestone::Render::RectF& a, const Lodestone::Render::RectF& b)
{
    return !(a.x2 <= b.x1 || a.y2 <= b.y1 || b.x2 <= a.x1 || b.y2 <= a.y1);
}

struct DrawOrderResult
{
    std::string Error;   // empty when the order holds
    size_t Drawn = 0;    // leaf entries drawn
    size_t Expected = 0; // drawable leaves in tree order
    uint64_t Compared = 0, Chained = 0;
};

// Leaves are entries of the given kind. Only leaves whose screen place is their 2-D world bounds take
// part: none on a 3-D path, inside a mask or under a masked node (clipped), or with bounds that are
// not finite.
inline DrawOrderResult CheckDrawOrder(Lodestone::Render::TreeCacheRoot* root, uint32_t leafKind)
{
    using namespace Lodestone::Render;
    DrawOrderResult res;
    // A root that is not drawn keeps its last range.
    if (!root->IsDrawable()) return res;
    auto plain = [](const TreeCacheNode* n)
    {
        if (n->IsOnPath3D()) return false;
        for (const TreeCacheNode* p = n; p; p = p->pParent)
            if (p->Flags & (CacheFlag_IsMask | CacheFlag_HasMask)) return false;
        return true;
    };
    // The reference: drawable leaves in tree order.
    std::vector<RenderEntry*> order;
    std::vector<TreeCacheNode*> work{root};
    while (!work.empty())
    {
        TreeCacheNode* n = work.back();
        work.pop_back();
        if (!n->IsDrawable()) continue;
        if (!n->IsContainer())
        {
            order.push_back(&static_cast<TreeCacheMeshBase*>(n)->Entry);
            continue;
        }
        auto* c = static_cast<TreeCacheContainer*>(n);
        const size_t at = work.size();
        for (TreeCacheNode* k = c->GetFirstChild(); k; k = c->GetNextChild(k))
            work.push_back(k);
        std::reverse(work.begin() + std::ptrdiff_t(at), work.end());
    }
    res.Expected = order.size();
    std::unordered_map<const RenderEntry*, size_t> place;
    for (size_t i = 0; i < order.size(); ++i)
        place[order[i]] = i;

    struct Drawn
    {
        size_t At;
        RectF Bounds;
    };
    std::vector<Drawn> drawn;
    std::unordered_map<const RenderEntry*, int> seen;
    for (RenderEntry* e : ExpandChains(root->Range))
    {
        if (e->Key.GetType() != leafKind || !e->pOwner) continue;
        if (++seen[e] > 1) return res.Error = "an entry is drawn twice", res;
        res.Chained += e->pChain != nullptr;
        const auto it = place.find(e);
        if (it == place.end())
        {
            if (plain(e->pOwner)) return res.Error = "a drawn leaf is not in the tree order", res;
            continue;
        }
        ++res.Drawn;
        if (!plain(e->pOwner)) continue;
        Matrix2x4 w;
        e->pOwner->GetWorldMatrix(&w);
        const RectF b = w.EncloseTransform(e->pOwner->GetNodeData()->Bounds);
        if (!std::isfinite(b.x1) || !std::isfinite(b.y1) || !std::isfinite(b.x2) || !std::isfinite(b.y2))
            continue;
        drawn.push_back({it->second, b});
    }
    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = i + 1; j < drawn.size(); ++j)
            if (BoundsOverlap(drawn[i].Bounds, drawn[j].Bounds))
            {
                ++res.Compared;
                if (drawn[i].At > drawn[j].At)
                    return res.Error = "leaves " + std::to_string(drawn[j].At) + " and " +
                                       std::to_string(drawn[i].At) + " overlap and are drawn swapped",
                           res;
            }
    return res;
}

// Along the range's own links (chain heads only): every begin is closed by its end, a mask's end of
// submission comes between its begin and its pop. Empty when they nest.
inline std::string CheckEffectNesting(const Lodestone::Render::RenderEntryRange& r)
{
    using namespace Lodestone::Render;
    std::vector<uint32_t> open; // begin kinds; a mask past its end of submission as MaskEnd
    for (RenderEntry* e = r.pFirst; e; e = e->pNext)
    {
        const uint32_t k = e->Key.GetType();
        const uintptr_t data = reinterpret_cast<uintptr_t>(e->Key.GetData());
        switch (k)
        {
        case RenderItem_MaskBegin:
        case RenderItem_BlendBegin:
        case RenderItem_FilterBegin:
        case RenderItem_ViewMatrixBegin:
        case RenderItem_ProjectionBegin:
        case RenderItem_UserDataBegin:
            open.push_back(k);
            break;
        case RenderItem_MaskEnd:
            if (data == 1)
            {
                if (open.empty() || open.back() != RenderItem_MaskBegin)
                    return "end of submission outside a mask";
                open.back() = RenderItem_MaskEnd;
            }
            else
            {
                if (open.empty() || open.back() != RenderItem_MaskEnd)
                    return "mask pop without its submission";
                open.pop_back();
            }
            break;
        case RenderItem_BlendEnd:
        case RenderItem_FilterEnd:
        case RenderItem_ViewMatrixEnd:
        case RenderItem_ProjectionEnd:
        case RenderItem_UserDataEnd:
            if (open.empty() || open.back() != k - 1) return "end " + std::to_string(k) + " closes no begin";
            open.pop_back();
            break;
        default:
            break;
        }
        if (e == r.pLast) break;
    }
    return open.empty() ? std::string() : "a begin is never closed";
}

} // namespace LsTest
