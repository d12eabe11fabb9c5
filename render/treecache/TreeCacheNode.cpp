/*
 * Mirrors the tree of display nodes as cache nodes and brings them up to date before drawing.
 * Changes arrive in EntryChanges, which gives the nodes their new data, dispatches each record and
 * queues work on the root as update flags. UpdateTree then takes the queued nodes sorted by depth:
 * first downwards, pushing matrices, colour transforms and culling into the subtrees, then
 * upwards, rebuilding entry ranges, and finally prepares the entries that Draw submits. Child
 * lists, masks and roots are linked by plain pointers, so a node must leave its old place before
 * it enters a new one.
 */
#include "render/treecache/TreeCacheNode.h"
#include "render/Filters.h"
#include "render/HAL.h"
#include "render/treecache/NodeEffect.h"
#include "render/treecache/TreeCacheShape.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{

using NodeData = TreeNode::NodeData;

constexpr uint32_t CacheStat = Stat_Render_TreeCache;
// A mask of a mask of a mask ... is transformed through nested calls; deeper mask chains are culled.
constexpr unsigned MaskNestCap = 32;
// A container child list synchronisation restarts at most this often per child before it rebuilds.
constexpr unsigned SyncRestartsPerChild = 1;

TreeNode* StateNode(const NodeData* d, StateType type)
{
    const State* s = d->States.GetState(type);
    return s ? static_cast<TreeNode*>(s->GetData<ContextImpl::Entry>()) : nullptr;
}

// The field may hold a marker value instead of a pointer. The marker counts as no cache node here
// and must not be dereferenced, so lookups go through this function.
TreeCacheNode* CacheOf(const TreeNode* node)
{
    void* c = node->GetRenderCache();
    return c && reinterpret_cast<uintptr_t>(c) != ContextImpl::RenderCacheDestroyed
               ? static_cast<TreeCacheNode*>(c)
               : nullptr;
}

bool HasCachedFilter(const NodeData* d)
{
    if (!(d->Flags & NodeFlag_HasFilters)) return false;
    const State* s = d->States.GetState(State_Filters);
    const FilterSet* f = s ? s->GetData<FilterSet>() : nullptr;
    return f && f->GetCacheAsBitmap();
}

uint32_t BlendOf(const NodeData* d)
{
    const State* s = d->States.GetState(State_BlendMode);
    return s ? uint32_t(s->Data) : 0;
}

bool HasScale9(const NodeData* d)
{
    return d && d->States.GetState(State_Scale9) != nullptr;
}

// Rectangles that merely touch count as meeting: x from 0 to 10 meets x from 10 to 20. A NaN edge
// makes the test false.
bool Intersects(const RectF& a, const RectF& r)
{
    return a.x2 >= r.x1 && r.x2 >= a.x1 && a.y2 >= r.y1 && r.y2 >= a.y1;
}

bool Finite(const RectF& r)
{
    // x - x is 0 for a finite x and NaN otherwise: one test for the four.
    return (r.x1 - r.x1) + (r.y1 - r.y1) + (r.x2 - r.x2) + (r.y2 - r.y2) == 0.0f;
}

const Matrix3x4* ViewState(const NodeData* d)
{
    if (!(d->Flags & NodeFlag_HasViewMatrix)) return nullptr;
    const State* s = d->States.GetState(State_ViewMatrix3D);
    return s ? &s->GetData<ViewMatrix3DState>()->M : nullptr;
}

const Matrix4x4* ProjectionState(const NodeData* d)
{
    if (!(d->Flags & NodeFlag_HasProjection)) return nullptr;
    const State* s = d->States.GetState(State_ProjectionMatrix3D);
    return s ? &s->GetData<ProjectionMatrix3DState>()->M : nullptr;
}

// A root without a mode of its own gets 4. Below it, a parent whose mode bits are all set
// overrides the node; otherwise the node's own mode counts, and the parent's when it has none.
uint16_t EffectiveAAMode(const TreeCacheNode* n, const NodeData* d)
{
    const uint16_t own = d ? uint16_t(d->Flags & NodeFlag_EdgeAAMask) : 0;
    if (!n->pParent) return own ? own : 4;
    const uint16_t parent = n->pParent->Flags & CacheFlag_EdgeAAMask;
    return parent == CacheFlag_EdgeAAMask ? uint16_t(CacheFlag_EdgeAAMask) : own ? own : parent;
}

// Subtree builds: while one runs, containers defer building their children onto this list, so the
// depth of a tree never becomes the depth of the stack.
struct PendingBuild
{
    TreeCacheContainer* Node;
    const TreeContainer::NodeData* Data;
    uint16_t Depth;
};
// Null except while an outermost UpdateChildSubtree builds; nested calls see the list and append
// to it instead of recursing.
thread_local ArrayLH<PendingBuild>* tBuildList = nullptr;
thread_local unsigned tMaskNest = 0;

// Creates the children in order, each after the one before. Passing the container itself as prev
// means the head of the list. A child that cannot be made leaves prev alone, so the next one still
// lands behind the last that was made.
void BuildChildren(HAL* hal, TreeCacheContainer* c, const TreeContainer::NodeData* d, uint16_t childDepth)
{
    TreeCacheNode* prev = c;
    const uint32_t n = d->GetChildCount();
    for (uint32_t i = 0; i < n; ++i)
    {
        TreeNode* child = d->GetAt(i);
        const NodeData* cd = child ? child->GetDisplayData() : nullptr;
        if (!cd) continue;
        if (TreeCacheNode* made = cd->CreateCacheNode(hal, c, prev, child, childDepth)) prev = made;
    }
}

// Pre-order over a container's subtree along the links; visit answers whether to enter a container.
template <class F>
void WalkSubtree(TreeCacheContainer* top, F&& visit)
{
    // Walks without recursion or a stack. A list ends at the container's own link head; from there
    // the walk climbs to pParent and goes on with the sibling after cur. The visitor must leave
    // the visited node linked, as its pNext is read afterwards. Masks hang on pMask, which is not
    // followed, so visitors have to handle them themselves.
    TreeCacheContainer* cur = top;
    TreeCacheLinks* l = top->Children.pNext;
    while (true)
    {
        if (l == &cur->Children)
        {
            if (cur == top) return;
            l = cur->pNext;
            cur = static_cast<TreeCacheContainer*>(cur->pParent);
            continue;
        }
        TreeCacheNode* n = TreeCacheContainer::NodeAt(l);
        if (visit(n) && n->IsContainer())
        {
            auto* c = static_cast<TreeCacheContainer*>(n);
            if (c->Children.pNext != &c->Children)
            {
                cur = c;
                l = c->Children.pNext;
                continue;
            }
        }
        l = l->pNext;
    }
}

} // namespace

// ---- Node

TreeCacheNode::TreeCacheNode(TreeNode* node, uint16_t flags)
    : pNode(node), pNodeData(node ? node->GetDisplayData() : nullptr), Flags(flags)
{
}

void* TreeCacheNode::operator new(std::size_t size, MemoryHeap* heap) noexcept
{
    AllocInfo info(CacheStat);
    return heap->Alloc(size, &info);
}

void* TreeCacheNode::operator new(std::size_t size) noexcept
{
    AllocInfo info(CacheStat);
    return Memory::Alloc(size, &info);
}

void TreeCacheNode::operator delete(void* p) noexcept
{
    Memory::Free(p);
}

void TreeCacheNode::operator delete(void* p, MemoryHeap*) noexcept
{
    Memory::Free(p);
}

// Takes the node out of wherever it hangs: the parent's child list, whose array then needs
// rebuilding, or the parent's mask slot. Its own mask is released, not deleted, as that is the
// cache node of another tree node.
TreeCacheNode::~TreeCacheNode()
{
    if (IsInChildList())
    {
        if (pParent) static_cast<TreeCacheContainer*>(pParent)->ChildListChanged();
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
        pPrev = pNext = nullptr;
    }
    else if (pParent && pParent->pMask == this)
    {
        pParent->pMask = nullptr;
        pParent->Flags &= uint16_t(~CacheFlag_HasMask);
    }
    if (pMask) pMask->RemoveFromParent(nullptr);
    NodeEffect::DestroyChain(pEffects);
    if (pNode && pNode->GetRenderCache() == this) pNode->SetRenderCache(nullptr);
}

TreeCacheContainer* TreeCacheNode::GetParentContainer() const
{
    return static_cast<TreeCacheContainer*>(pParent);
}

// A node outside a root has nobody to update it, so its bits are dropped. Sorted requests are for
// work raised inside UpdateTree, where the buckets are in use.
void TreeCacheNode::Queue(uint32_t bits, bool sorted)
{
    if (!pRoot) return;
    if (sorted)
        pRoot->AddToUpdateSorted(this, bits);
    else
        pRoot->AddToUpdate(this, bits);
}

// Recomputes the flags a node inherits before anything below it is made, because new children copy
// them from here. Being a mask makes the node part of one; the parent adds its own mask and
// scale-9 state.
void TreeCacheNode::UpdateChildSubtree(HAL* hal, const NodeData* data, uint16_t childDepth)
{
    Flags =
        uint16_t((Flags & ~CacheFlag_PartOfMask) | ((Flags & CacheFlag_IsMask) ? CacheFlag_PartOfMask : 0));
    if (HasScale9(data)) Flags |= CacheFlag_Scale9;
    if (pParent) Flags |= pParent->Flags & (CacheFlag_PartOfMask | CacheFlag_Scale9);
    if (data) Flags |= data->Flags & NodeFlag_3D;
    if (data) UpdateMaskCache(hal, data, childDepth, false);
}

// The mask is not reached by a walk along the child links, so it is detached from here.
void TreeCacheNode::DetachFromRoot()
{
    pRoot = nullptr;
    if (pMask) pMask->DetachFromRoot();
}

void TreeCacheNode::PropagateMaskFlag(HAL*, uint16_t flag)
{
    Flags = uint16_t((Flags & ~CacheFlag_PartOfMask) | flag);
}

void TreeCacheNode::PropagateScale9Flag(HAL*, uint16_t flag)
{
    if (HasScale9(GetNodeData())) flag = CacheFlag_Scale9;
    Flags = uint16_t((Flags & ~CacheFlag_Scale9) | flag);
}

void TreeCacheNode::PropagateEdgeAAMode(HAL*, uint16_t mode)
{
    const NodeData* d = GetNodeData();
    if (mode != CacheFlag_EdgeAAMask && d && (d->Flags & NodeFlag_EdgeAAMask))
        mode = d->Flags & NodeFlag_EdgeAAMask;
    Flags = uint16_t((Flags & ~CacheFlag_EdgeAAMask) | mode);
}

void TreeCacheNode::Propagate3DFlag(HAL*, uint16_t) {}

bool TreeCacheNode::GetRange(HAL*, RenderEntryRange* out, uint32_t)
{
    *out = RenderEntryRange::Empty();
    return false;
}

// Effects are asked first, then the node's own items. The type decides which class to cast to, so
// a type that has an effect must be mask, filter or blend when asked for here. A null handle means
// that nothing of the type is there.
HMatrix TreeCacheNode::GetItemMatrix(uint32_t type) const
{
    if (NodeEffect* e = NodeEffect::Find(pEffects, type))
        return type == TreeCacheItem_Mask ? static_cast<NodeMaskEffect*>(e)->MaskMatrix
                                          : static_cast<NodeCachedEffect*>(e)->M;
    for (const TreeCacheItem& item : Items)
        if (item.Type == type) return item.M;
    return HMatrix();
}

// Puts the node, with whatever hangs below it, into its place under parent. With insertAfter it
// becomes a child behind that node, or the first child when insertAfter is the parent; without it
// the node is meant as the parent's mask. A node already in the right role keeps its links, and
// its flags, depth and subtree are refreshed.
void TreeCacheNode::UpdateInsertIntoParent(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                           const NodeData* data, uint16_t depth)
{
    // The new parent may still sit in this node's cached subtree when its own move comes later in
    // the notification: that branch leaves first, or the parent links would close a loop. Its new
    // place takes it back in.
    if ((IsContainer() && static_cast<TreeCacheContainer*>(this)->GetFirstChild()) || pMask)
        for (TreeCacheNode* a = parent; a; a = a->pParent)
            if (a->pParent == this)
            {
                a->RemoveFromParent(hal);
                break;
            }
    const bool isParentsMask = pParent == parent && parent->pMask == this;
    const bool stays =
        pParent == parent && ((insertAfter && !isParentsMask) || (!insertAfter && isParentsMask));
    if (!stays)
    {
        if (TreeCacheNode* old = pParent)
        {
            RemoveFromParent(hal);
            if (old->IsAttached() && old->HasRange()) old->Queue(Update_Range, false);
        }
        if (insertAfter)
            static_cast<TreeCacheContainer*>(parent)->InsertChildAfter(
                insertAfter == parent ? &static_cast<TreeCacheContainer*>(parent)->Children : insertAfter,
                this);
    }
    if (data)
    {
        if (data->Flags & NodeFlag_IsMask)
        {
            // A node has room for one mask: the previous one leaves before the slot is taken, or
            // it would keep pointing at a parent that no longer knows it.
            if (parent->pMask && parent->pMask != this) parent->pMask->RemoveFromParent(hal);
            parent->Flags |= CacheFlag_HasMask;
            parent->pMask = this;
            Flags |= CacheFlag_IsMask;
            PropagateMaskFlag(hal, CacheFlag_PartOfMask);
        }
        PropagateScale9Flag(hal, HasScale9(data) ? uint16_t(CacheFlag_Scale9)
                                                 : uint16_t(parent->Flags & CacheFlag_Scale9));
        PropagateEdgeAAMode(hal, parent->Flags & CacheFlag_EdgeAAMask);
        pParent = parent;
    }
    if (data) pNodeData = data;
    Depth = depth;
    // The root is set before the subtree is built, since the nodes made below copy it from their
    // parent.
    pRoot = parent->pRoot;
    UpdateChildSubtree(hal, data, uint16_t(depth + 1));
}

// Undoes the links and then the inherited state: the mask and scale-9 flags are cleared down the
// subtree, and the root pointers last. It does not queue the old parent; a caller that needs that
// one rebuilt must remember it and queue it.
void TreeCacheNode::RemoveFromParent(HAL* hal)
{
    if (IsInChildList())
    {
        if (pParent) static_cast<TreeCacheContainer*>(pParent)->ChildListChanged();
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
    }
    else if (pParent && pParent->pMask == this)
    {
        pParent->pMask = nullptr;
        pParent->Flags &= uint16_t(~CacheFlag_HasMask);
        Flags &= uint16_t(~CacheFlag_IsMask);
    }
    pPrev = pNext = nullptr;
    pParent = nullptr;
    Depth = 0;
    if (Flags & CacheFlag_PartOfMask) PropagateMaskFlag(hal, 0);
    if (Flags & CacheFlag_Scale9) PropagateScale9Flag(hal, 0);
    DetachFromRoot();
}

// Brings the node's mask in line with its state: takes in a new one, releases one that is gone,
// and queues the range when something changed. A forced call takes the mask in again and leaves
// without queueing.
void TreeCacheNode::UpdateMaskCache(HAL* hal, const NodeData* data, uint16_t depth, bool forced)
{
    bool changed = false;
    if (data->Flags & NodeFlag_HasMask)
    {
        TreeNode* maskNode = StateNode(data, State_MaskNode);
        // A mask that is this node or one of its ancestors would close a cycle: it is ignored.
        for (const TreeCacheNode* a = this; a && maskNode; a = a->pParent)
            if (a->pNode == maskNode) maskNode = nullptr;
        const NodeData* md = maskNode ? maskNode->GetDisplayData() : nullptr;
        // A mask left detached when its owner moved is taken back in as well.
        if (md && (forced || !pMask || pMask != CacheOf(maskNode) || (IsAttached() && !pMask->IsAttached())))
        {
            // Null for insertAfter marks the new node as a mask rather than a child.
            md->CreateCacheNode(hal, this, nullptr, maskNode, depth);
            if (forced) return;
            changed = true;
        }
        else if (!md && pMask)
        {
            pMask->RemoveFromParent(hal);
            changed = true;
        }
    }
    else if (pMask)
    {
        pMask->RemoveFromParent(hal);
        changed = true;
    }
    if (changed && IsAttached() && HasRange()) Queue(Update_Range, false);
}

// ---- Transforms and culling

namespace
{

const Viewport* RootViewport(const TreeCacheRoot* root)
{
    const TreeNode::NodeData* d = root ? root->GetNodeData() : nullptr;
    return d ? &static_cast<const TreeRoot::NodeData*>(d)->VP : nullptr;
}

bool QuarterTurn(const Viewport& vp)
{
    const uint32_t o = vp.Flags & 0x30;
    return o == 0x10 || o == 0x30;
}

RectF ViewportPixels(const Viewport& vp)
{
    return RectF{0, 0, float(vp.Width), float(vp.Height)};
}

// Local bounds through world then viewProj into the viewport's pixels (top from y2, bottom from y1).
// A corner on or behind the eye plane covers the whole viewport.
RectF ProjectToPixels(const RectF& b, const Matrix3x4& world, const Matrix4x4& viewProj, const Viewport& vp)
{
    Matrix4x4 m;
    m.SetToMultiply(viewProj, world);
    const float xs[4] = {b.x1, b.x2, b.x2, b.x1}, ys[4] = {b.y1, b.y1, b.y2, b.y2};
    RectF r{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i)
    {
        float c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = m.M[k][0] * xs[i] + m.M[k][1] * ys[i] + m.M[k][3];
        if (!(c[3] > 0.0f)) return ViewportPixels(vp);
        // Projected coordinates from -1 to 1 become 0 to the width, and y is turned over. On a
        // viewport 800 wide, 0.5 lands at 600.
        const float x = (c[0] / c[3] + 1.0f) * float(vp.Width) * 0.5f;
        const float y = (1.0f - c[1] / c[3]) * float(vp.Height) * 0.5f;
        r = RectF{std::fmin(r.x1, x), std::fmin(r.y1, y), std::fmax(r.x2, x), std::fmax(r.y2, y)};
    }
    return r;
}

RectF Union(const RectF& a, const RectF& b)
{
    return RectF{std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1), std::fmax(a.x2, b.x2), std::fmax(a.y2, b.y2)};
}

RectF GrowOut(const RectF& r, float by)
{
    return RectF{std::floor(r.x1 - by), std::floor(r.y1 - by), std::ceil(r.x2 + by), std::ceil(r.y2 + by)};
}

Matrix2x4 UnitSquareOnto(const RectF& r)
{
    return Matrix2x4(r.x2 - r.x1, 0, 0, r.y2 - r.y1, r.x1, r.y1);
}

Matrix2x4 Part2D(const Matrix3x4& m)
{
    return Matrix2x4(m.M[0], m.M[1]);
}

} // namespace

bool TreeCacheNode::IsOnPath3D() const
{
    for (const TreeCacheNode* a = this; a; a = a->pParent)
        if (const NodeData* ad = a->GetNodeData(); ad && ad->Is3D()) return true;
    return false;
}

// Finds the pixels an effect layer has to cover. It answers 2 when the node's box lies wholly
// within the clip, 1 when the box had to be cut, and 0 when there is nothing to cover, in which
// case rect and area are left untouched. With a clip of 0 to 800 and no filter growth the margin
// makes it -32 to 832, so a box from 700 to 900 is cut to 700 to 832 and gives 1.
int TreeCacheNode::CalcEffectArea(RectF* rect, Matrix2x4* area, const Matrix3x4& world,
                                  const Matrix4x4& viewProj, const RectF* cull) const
{
    const NodeData* d = GetNodeData();
    const Viewport* vp = RootViewport(pRoot);
    if (!IsAttached() || !d || !vp) return 0;
    RectF r = IsOnPath3D() ? ProjectToPixels(d->Bounds, world, viewProj, *vp)
                           : Part2D(world).EncloseTransform(d->Bounds);
    if (!Finite(r)) return 0;
    RectF clip;
    if (cull && !QuarterTurn(*vp))
        clip = *cull;
    else if (int32_t c[4]; GetClippedRect(*vp, c, false))
        clip = RectF{float(c[0] - vp->Left), float(c[1] - vp->Top), float(c[2] - vp->Left),
                     float(c[3] - vp->Top)};
    // A blur or shadow reaches beyond the node, so content just outside the clip can still show
    // inside it.
    d->ExpandByFilterBounds(&clip);
    clip = RectF{clip.x1 - 32, clip.y1 - 32, clip.x2 + 32, clip.y2 + 32};
    int result = 2;
    if (r.x1 >= clip.x1 && r.y1 >= clip.y1 && r.x2 <= clip.x2 && r.y2 <= clip.y2)
        result = 2;
    else if (Intersects(r, clip))
    {
        r = RectF{std::fmax(r.x1, clip.x1), std::fmax(r.y1, clip.y1), std::fmin(r.x2, clip.x2),
                  std::fmin(r.y2, clip.y2)};
        result = 1;
    }
    else
        return 0;
    *rect = GrowOut(r, 0);
    *area = UnitSquareOnto(*rect);
    return result;
}

// Answers 2 with an area, 1 when mask and node do not meet, and 0 when it cannot tell. In 2-D the
// mask's box is brought into the node's own space through the mask's matrix and compared there
// with the node's bounds; the area is then mapped by the world matrix. In 3-D the boxes are
// projected to pixels and nothing is tested for meeting. So maskBounds is in the node's space in
// the first case and in pixels in the second.
int TreeCacheNode::CalcMaskArea(RectF* maskBounds, Matrix2x4* area, const Matrix3x4& world,
                                const Matrix4x4& viewProj, bool inverted) const
{
    const NodeData* d = GetNodeData();
    const NodeData* md = pMask ? pMask->GetNodeData() : nullptr;
    const Viewport* vp = RootViewport(pRoot);
    if (!IsAttached() || !d || !md || !vp) return 0;
    if (!md->Is3D() && !IsOnPath3D())
    {
        const RectF mb = md->GetMatrix2D().EncloseTransform(md->Bounds);
        if (!Finite(mb) || !Finite(d->Bounds)) return 0;
        *maskBounds = mb;
        if (!Intersects(mb, d->Bounds)) return 1;
        // The padded union keeps a soft mask's edge inside the area; an inverted mask draws over
        // the node alone.
        const RectF a = inverted ? d->Bounds : GrowOut(Union(d->Bounds, mb), 160);
        Matrix2x4 m = UnitSquareOnto(a);
        m.Append(Part2D(world));
        *area = m;
        return 2;
    }
    RectF r = ProjectToPixels(d->Bounds, world, viewProj, *vp);
    if (inverted)
    {
        Matrix3x4 mw;
        Matrix4x4 mvp;
        pMask->GetWorldMatrix3D(&mw, &mvp);
        r = GrowOut(Union(r, ProjectToPixels(md->Bounds, mw, mvp, *vp)), 8);
    }
    if (!Finite(r)) return 0;
    *maskBounds = r;
    *area = UnitSquareOnto(r);
    return 2;
}

// Carries the new colour transform and area to the filter layer. A redraw is forced on a 3-D path,
// and when the area was cut: such a layer lacks what lay outside, so shifting it would bring
// missing pixels into view.
void TreeCacheNode::UpdateFilterEffect(HAL* hal, const NodeData* d, const UpdateParams& p, uint32_t bits,
                                       const RectF& cull, const Matrix3x4& world, bool path3D)
{
    if (!(d->Flags & NodeFlag_HasFilters) || !(bits & (Pass_Matrix | Pass_Cxform | Pass_EffectAreas))) return;
    auto* e = static_cast<NodeCachedEffect*>(NodeEffect::Find(pEffects, TreeCacheItem_Filter));
    if (!e) return;
    RectF r;
    Matrix2x4 area;
    Projection3D proj = p.Proj;
    const int result = CalcEffectArea(&r, &area, world, proj.GetViewProjMatrix(), &cull);
    if (result == 0 && !path3D) return;
    e->SetCxform(p.Cx);
    const bool redraw = (bits & Pass_Matrix) && e->UpdateLayerMatrix(area, p.M2D, path3D || result == 1);
    if (redraw || (bits & Pass_EffectAreas)) e->Update(hal, d->States.GetState(State_Filters));
}

void TreeCacheNode::UpdateBlendEffect(HAL* hal, const NodeData* d, const UpdateParams& p, uint32_t bits,
                                      const RectF& cull, const Matrix3x4& world, bool path3D)
{
    const State* blend = d->States.GetState(State_BlendMode);
    if (!blend || !(bits & (Pass_Matrix | Pass_Cxform | Pass_EffectAreas))) return;
    auto* e = static_cast<NodeCachedEffect*>(NodeEffect::Find(pEffects, TreeCacheItem_Blend));
    if (!e) return;
    RectF r;
    Matrix2x4 area;
    Projection3D proj = p.Proj;
    const int result = CalcEffectArea(&r, &area, world, proj.GetViewProjMatrix(), &cull);
    if (result == 0) return;
    // Unlike a filter, a blend layer is also re-keyed when just the colour changed: without a
    // matrix bit this comparison decides alone.
    const bool stored = !(e->GetCxform() == p.Cx);
    if (stored) e->SetCxform(p.Cx);
    const bool redraw =
        (bits & Pass_Matrix) ? e->UpdateLayerMatrix(area, p.M2D, path3D || result == 1) : stored;
    if (redraw || (bits & Pass_EffectAreas)) e->Update(hal, blend);
}

namespace
{
enum CullResult
{
    NotCulled,
    MaskedOut,
    Transparent,
    Outside,
    Broken
};

// Alpha below what shows: the multiply under 0.001 and the add under 1/255.
bool Invisible(const Cxform& cx)
{
    return std::fabs(cx.M[0][3]) < 0.001f && std::fabs(cx.M[1][3]) < 0.003921569f;
}
} // namespace

// Stores the verdict and returns the bits for whatever lies below. A culled node loses Pass_Cull,
// so the nodes below it are not tested in this pass. When the flag flips the parent is queued,
// because its range gains or loses this node's entries.
inline uint32_t TreeCacheNode::SetCulled(int result, const NodeData* d, uint32_t out)
{
    bool culled = result != NotCulled;
    // The root, a turned viewport and a 3-D descendant's ancestor stay drawn, unless broken.
    if (culled && result != Broken &&
        (pRoot == this || (pRoot && pRoot->Turned) ||
         (result == Outside && (d->Flags & NodeFlag_3DDescendant))))
        culled = false;
    if (culled) out &= ~uint32_t(Pass_Cull);
    // Stored only when it changes: the push-down leaves the lines of unchanged nodes clean.
    if (culled != ((Flags & CacheFlag_Culled) != 0))
    {
        Flags ^= CacheFlag_Culled;
        if (pParent) pParent->Queue(Update_Range, true);
    }
    return out;
}

// Splits off nodes without mask, effects or 3-D, whose test needs neither a combined world matrix
// nor an effect area. Broken is tested first because bounds that are not finite would make the
// comparison with the clip worthless.
uint32_t TreeCacheNode::UpdateTransformAndCulling(HAL* hal, const NodeData* d, const UpdateParams& p,
                                                  RectF* cull, uint32_t bits)
{
    if (pMask || pEffects || (bits & Pass_3D)) return CullWithEffects(hal, d, p, cull, bits);
    // A plain 2-D node, the common case: bounds, alpha and the clip.
    int result = NotCulled;
    if (bits & Pass_Cull)
    {
        const RectF worldBounds = p.M2D.EncloseTransform(d->Bounds);
        if (!Finite(worldBounds))
            result = Broken;
        else if ((bits & Pass_AlphaTest) && !(Flags & CacheFlag_PartOfMask) && Invisible(p.Cx))
            result = Transparent;
        else if (IsAttached() && !Intersects(worldBounds, *cull))
            result = Outside;
    }
    return SetCulled(result, d, bits);
}

// The full version: it narrows cull to the mask, refreshes the layers and then hands the transform
// on to the mask. The mask gets a copy of p, so the rectangle narrowed through cull applies to the
// node and its children and not to the mask itself.
uint32_t TreeCacheNode::CullWithEffects(HAL* hal, const NodeData* d, const UpdateParams& p, RectF* cull,
                                        uint32_t bits)
{
    int result = NotCulled;
    const bool turned = pRoot && pRoot->Turned;
    const bool path3D = (bits & Pass_3D) != 0;
    uint32_t out = bits;
    if (bits & Pass_Cull)
    {
        // Non-finite script matrices make every later test meaningless: the node is not drawn.
        RectF worldBounds;
        if (!path3D)
        {
            worldBounds = p.M2D.EncloseTransform(d->Bounds);
            if (!Finite(worldBounds)) result = Broken;
        }

        Matrix3x4 world;
        // The combined world matrix is worked out just for masks and effects; on a 3-D path the
        // 2-D factor is folded in only when the bits say that one is pending.
        if (pMask || pEffects)
        {
            if (!path3D)
                world = Matrix3x4(p.M2D);
            else if (bits & Pass_2D)
                world.SetToMultiply2D(p.M3D, p.M2D);
            else
                world = p.M3D;
        }
        if (pMask)
        {
            auto* effect = static_cast<NodeMaskEffect*>(NodeEffect::Find(pEffects, TreeCacheItem_Mask));
            // The effect's own flag wins, as its entries are keyed by it; the node's flag serves
            // until an effect exists.
            const bool inverted = effect ? effect->Inverted != 0 : (d->Flags & NodeFlag_InvertedMask) != 0;
            RectF maskBounds;
            Matrix2x4 area;
            Projection3D proj = p.Proj;
            const int a = CalcMaskArea(&maskBounds, &area, world, proj.GetViewProjMatrix(), inverted);
            if (effect && effect->SetMaskMatrix(a, area))
            {
                out |= Pass_MaskAreaChanged;
                if (pParent) pParent->Queue(Update_Range, true);
            }
            // The mask narrows the clip only where its bounds can be compared with it: in 2-D,
            // attached, in an unturned viewport and with an area at hand.
            if (result == NotCulled && !path3D && IsAttached() && !turned && a != 0)
            {
                const RectF w = a == 2 ? p.M2D.EncloseTransform(maskBounds) : RectF{};
                if (a == 1 || !Finite(w) || !Intersects(w, *cull))
                    result = MaskedOut;
                else
                    *cull = RectF{std::fmax(cull->x1, w.x1), std::fmax(cull->y1, w.y1),
                                  std::fmin(cull->x2, w.x2), std::fmin(cull->y2, w.y2)};
            }
        }
        if (pEffects)
        {
            UpdateFilterEffect(hal, d, p, bits, *cull, world, path3D);
            UpdateBlendEffect(hal, d, p, bits, *cull, world, path3D);
        }
        // Mask shapes are exempt from the alpha test: a fully transparent one still has to mask.
        if (result == NotCulled && (bits & Pass_AlphaTest) && !(Flags & CacheFlag_PartOfMask) &&
            Invisible(p.Cx))
            result = Transparent;
        if (result == NotCulled && IsAttached() && !path3D && !Intersects(worldBounds, *cull))
            result = Outside;
    }
    out = SetCulled(result, d, out);

    // A mask is no child, so the push-down along the links would miss it; it is moved here, even
    // when the node itself is culled.
    if (pMask)
    {
        if (tMaskNest >= MaskNestCap) return out;
        if (const NodeData* md = pMask->GetNodeData())
        {
            UpdateParams mp = p;
            if (path3D)
            {
                Matrix3x4 w;
                if (bits & Pass_2D)
                    w.SetToMultiply2D(p.M3D, p.M2D);
                else
                    w = p.M3D;
                // World, with any pending 2-D part, goes into the 3-D matrix. The 2-D matrix
                // becomes the identity, so a Pass_2D still set in bits multiplies by nothing.
                mp.M3D.SetToMultiply(w, md->M);
                mp.M2D.SetIdentity();
            }
            else
                mp.M2D.Prepend(md->GetMatrix2D());
            ++tMaskNest;
            pMask->UpdateTransform(hal, md, mp, bits & ~uint32_t(Pass_AlphaTest));
            --tMaskNest;
        }
    }
    return out;
}

// Multiplies colour transforms upwards until an ancestor with filters or without data, and leaves
// that ancestor's own out, along with those above it.
void TreeCacheNode::GetComputedCxform(Cxform* out) const
{
    const NodeData* d = GetNodeData();
    *out = d ? d->Cx : Cxform::Identity;
    for (const TreeCacheNode* a = pParent; a; a = a->pParent)
    {
        const NodeData* ad = a->GetNodeData();
        if (!ad || (ad->Flags & NodeFlag_HasFilters)) break;
        out->Append(ad->Cx);
    }
}

void TreeCacheNode::GetWorldMatrix(Matrix2x4* out) const
{
    out->SetIdentity();
    for (const TreeCacheNode* a = this; a; a = a->pParent)
        if (const NodeData* ad = a->GetNodeData()) out->Append(ad->GetMatrix2D());
}

// Climbs to the top, multiplying each ancestor's matrix in front of the product. The first view
// and the first projection met on the way are kept, so the nearest one wins, as in the push-down,
// where a child's replaces its parent's.
void TreeCacheNode::GetWorldMatrix3D(Matrix3x4* out, Matrix4x4* viewProj) const
{
    out->SetIdentity();
    Projection3D proj;
    for (const TreeCacheNode* a = this; a; a = a->pParent)
    {
        const NodeData* ad = a->GetNodeData();
        if (!ad) continue;
        Matrix3x4 t;
        t.SetToMultiply(ad->M, *out);
        *out = t;
        if (!proj.pView && ViewState(ad)) proj.SetView(ViewState(ad));
        if (!proj.pProjection && ProjectionState(ad)) proj.SetProjection(ProjectionState(ad));
    }
    proj.Dirty = true;
    if (viewProj) *viewProj = proj.GetViewProjMatrix();
}

void TreeCacheNode::GetViewProjection(Matrix4x4* out) const
{
    Projection3D proj;
    for (const TreeCacheNode* a = this; a; a = a->pParent)
        if (const NodeData* ad = a->GetNodeData())
        {
            if (!proj.pView && ViewState(ad)) proj.SetView(ViewState(ad));
            if (!proj.pProjection && ProjectionState(ad)) proj.SetProjection(ProjectionState(ad));
        }
    proj.Dirty = true;
    *out = proj.GetViewProjMatrix();
}

// ---- Container

TreeCacheContainer::TreeCacheContainer(TreeNode* node, uint16_t flags) : TreeCacheNode(node, flags)
{
    ContainerNode = true;
    // The list is a ring through the container's own Children links: an empty one points to
    // itself, and reaching it again means the end.
    Children.pPrev = Children.pNext = &Children;
}

// Children are let go, not deleted. Each loses its links and parent, since its own destructor
// would otherwise reach into freed memory.
TreeCacheContainer::~TreeCacheContainer()
{
    TreeCacheLinks* l = Children.pNext;
    while (l != &Children)
    {
        TreeCacheLinks* next = l->pNext;
        TreeCacheNode* n = NodeAt(l);
        n->pPrev = n->pNext = nullptr;
        n->pParent = nullptr;
        l = next;
    }
    Children.pPrev = Children.pNext = &Children;
    Memory::Free(pChildArray);
}

// Passing the link head inserts at the front. The child must already be out of its old list, as
// its former neighbours are not mended here.
void TreeCacheContainer::InsertChildAfter(TreeCacheLinks* after, TreeCacheNode* child)
{
    ChildArrayStale = true;
    child->pPrev = after;
    child->pNext = after->pNext;
    after->pNext->pPrev = child;
    after->pNext = child;
}

// Gives the children as an array for the push-down, or null with a count of 0 when there are fewer
// than ChildArrayMin or memory ran short; the caller then follows the links. The array is rebuilt
// only after it was marked stale.
TreeCacheNode* const* TreeCacheContainer::GetChildArray(uint32_t* count)
{
    if (ChildArrayStale)
    {
        uint32_t n = 0;
        for (TreeCacheLinks* l = Children.pNext; l != &Children && n < ChildArrayMin; l = l->pNext)
            ++n;
        ChildArraySize = 0;
        if (n == ChildArrayMin)
        {
            for (TreeCacheLinks* l = Children.pNext; l != &Children; l = l->pNext)
            {
                if (ChildArraySize == ChildArrayCapacity)
                {
                    const uint64_t cap = ChildArrayCapacity ? uint64_t(ChildArrayCapacity) * 2 : 16;
                    AllocInfo info(CacheStat);
                    void* grown = cap <= 0xFFFFFFFFu
                                      ? Memory::Alloc(size_t(cap) * sizeof(TreeCacheNode*), &info)
                                      : nullptr;
                    if (!grown)
                    {
                        // A partial array would hide children, so it is given up as a whole; the
                        // old storage stays for a later try.
                        ChildArraySize = 0;
                        break;
                    }
                    if (ChildArraySize)
                        std::memcpy(grown, pChildArray, ChildArraySize * sizeof(TreeCacheNode*));
                    Memory::Free(pChildArray);
                    pChildArray = static_cast<TreeCacheNode**>(grown);
                    ChildArrayCapacity = uint32_t(cap);
                }
                pChildArray[ChildArraySize++] = NodeAt(l);
            }
        }
        // A refused growth leaves it stale, so the next walk tries again.
        ChildArrayStale = n == ChildArrayMin && ChildArraySize == 0;
    }
    *count = ChildArraySize;
    return ChildArraySize ? pChildArray : nullptr;
}

// The outermost call owns the list and works it off; containers made meanwhile call in here, find
// the list and just append themselves. If an append fails the children are built at once, by
// recursion. Past TreeCacheDepthCap no children are made.
void TreeCacheContainer::UpdateChildSubtree(HAL* hal, const NodeData* data, uint16_t childDepth)
{
    // Flags and mask first: the children read the container's flags when they are inserted.
    TreeCacheNode::UpdateChildSubtree(hal, data, childDepth);
    if (!data || childDepth > TreeCacheDepthCap) return;
    auto* cd = static_cast<const TreeContainer::NodeData*>(data);
    if (tBuildList)
    {
        if (!tBuildList->PushBack(PendingBuild{this, cd, childDepth}))
            BuildChildren(hal, this, cd, childDepth);
        return;
    }
    ArrayLH<PendingBuild> list;
    tBuildList = &list;
    BuildChildren(hal, this, cd, childDepth);
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        // A copy, as the list can move its storage while the children are built.
        const PendingBuild b = list[i];
        BuildChildren(hal, b.Node, b.Data, b.Depth);
    }
    tBuildList = nullptr;
}

// Clears roots and ranges below the container; its own pRoot is left to the caller. Containers are
// handled right in the walk, since their virtual DetachFromRoot would start another walk at each
// level.
void TreeCacheContainer::DetachSubtree()
{
    Range = RenderEntryRange{};
    WalkSubtree(this,
                [](TreeCacheNode* n)
                {
                    if (n->IsContainer())
                    {
                        n->pRoot = nullptr;
                        static_cast<TreeCacheContainer*>(n)->Range = RenderEntryRange{};
                        if (n->pMask) n->pMask->DetachFromRoot();
                        return true;
                    }
                    n->DetachFromRoot();
                    return false;
                });
}

void TreeCacheContainer::DetachFromRoot()
{
    TreeCacheNode::DetachFromRoot();
    DetachSubtree();
}

// Stops at nodes that are masks: they stay part of a mask whatever happens above them. The base
// version is called by name for containers, as the virtual one would walk the subtree again.
void TreeCacheContainer::PropagateMaskFlag(HAL* hal, uint16_t flag)
{
    TreeCacheNode::PropagateMaskFlag(hal, flag);
    WalkSubtree(this,
                [&](TreeCacheNode* n)
                {
                    if (n->Flags & CacheFlag_IsMask) return false;
                    if (n->IsContainer())
                    {
                        n->TreeCacheNode::PropagateMaskFlag(hal, flag);
                        return true;
                    }
                    n->PropagateMaskFlag(hal, flag);
                    return false;
                });
}

// Passes the flag down and stops wherever a container already has the right value, which relies on
// the subtree below it having been consistent before. Parents are visited before their children,
// so the flags read from pParent are already the new ones.
void TreeCacheContainer::PropagateScale9Flag(HAL* hal, uint16_t flag)
{
    auto apply = [&](TreeCacheNode* n, uint16_t value)
    {
        if (HasScale9(n->GetNodeData())) value = CacheFlag_Scale9;
        if ((n->Flags & CacheFlag_Scale9) == value) return false;
        n->Flags = uint16_t((n->Flags & ~CacheFlag_Scale9) | value);
        return true;
    };
    if (!apply(this, flag)) return;
    WalkSubtree(this,
                [&](TreeCacheNode* n)
                {
                    if (!n->IsContainer())
                    {
                        n->PropagateScale9Flag(hal, n->pParent->Flags & CacheFlag_Scale9);
                        return false;
                    }
                    return apply(n, n->pParent->Flags & CacheFlag_Scale9);
                });
}

// Works like the scale-9 flag, but a node's own mode replaces the inherited one unless all the
// mode bits come down.
void TreeCacheContainer::PropagateEdgeAAMode(HAL* hal, uint16_t mode)
{
    auto apply = [&](TreeCacheNode* n, uint16_t value)
    {
        const NodeData* d = n->GetNodeData();
        if (value != CacheFlag_EdgeAAMask && d && (d->Flags & NodeFlag_EdgeAAMask))
            value = d->Flags & NodeFlag_EdgeAAMask;
        if ((n->Flags & CacheFlag_EdgeAAMask) == value) return false;
        n->Flags = uint16_t((n->Flags & ~CacheFlag_EdgeAAMask) | value);
        return true;
    };
    if (!apply(this, mode)) return;
    WalkSubtree(this,
                [&](TreeCacheNode* n)
                {
                    if (!n->IsContainer())
                    {
                        n->PropagateEdgeAAMode(hal, n->pParent->Flags & CacheFlag_EdgeAAMask);
                        return false;
                    }
                    return apply(n, n->pParent->Flags & CacheFlag_EdgeAAMask);
                });
}

void TreeCacheContainer::Propagate3DFlag(HAL* hal, uint16_t flag)
{
    if (flag == CacheFlag_3D && (Flags & CacheFlag_3D)) return;
    WalkSubtree(this,
                [&](TreeCacheNode* n)
                {
                    if (!n->IsContainer())
                    {
                        const TreeCacheNode* p = n->pParent;
                        n->Propagate3DFlag(hal, p == this ? flag | (Flags & CacheFlag_3D) : CacheFlag_3D);
                        return false;
                    }
                    return !(n->Flags & CacheFlag_3D);
                });
}

// Gives the mask's box in the space of this container. A mask attached to the child has a matrix
// relative to it, so the child's own is appended; on a 3-D path the whole viewport stands in. On
// false, out is untouched.
bool TreeCacheContainer::CalcMaskBounds(const TreeCacheNode* child, RectF* out) const
{
    const NodeData* md = child->pMask ? child->pMask->GetNodeData() : nullptr;
    const NodeData* nd = child->GetNodeData();
    if (!md || !nd || md->Bounds.IsEmpty()) return false;
    if (md->Is3D() || IsOnPath3D())
    {
        const Viewport* vp = RootViewport(pRoot);
        if (!vp) return false;
        *out = QuarterTurn(*vp) ? RectF{0, 0, float(vp->Height), float(vp->Width)} : ViewportPixels(*vp);
        return true;
    }
    Matrix2x4 m = md->GetMatrix2D();
    if (child->pMask->pParent == child) m.Append(nd->GetMatrix2D());
    *out = m.EncloseTransform(md->Bounds);
    return true;
}

void TreeCacheContainer::ForceUpdateContent(HAL* hal)
{
    WalkSubtree(this,
                [&](TreeCacheNode* n)
                {
                    if (!n->IsContainer()) n->ForceUpdateContent(hal);
                    return true;
                });
}

// Walks the data's list with s as a cursor in the cached one. A match advances both; a node found
// further on drops what lies between; anything else is created or moved in before s. From cached A
// B C and new A C D: A matches, C is further on so B leaves, and D is inserted at the end. False
// tells the caller to rebuild the list.
bool TreeCacheContainer::SyncChildren(HAL* hal, const TreeContainer::NodeData* d, bool* changed)
{
    const uint32_t count = d->GetChildCount();
    uint64_t restarts = 0;
    const uint64_t restartLimit = uint64_t(count) * SyncRestartsPerChild;
    TreeCacheLinks* s = Children.pNext;
    for (uint32_t i = 0; i < count; ++i)
    {
        TreeNode* child = d->GetAt(i);
        const NodeData* cd = child ? child->GetDisplayData() : nullptr;
        if (!cd) continue;
        TreeCacheNode* n = CacheOf(child);
        if (n && s != &Children && NodeAt(s) == n)
        {
            s = s->pNext;
            continue;
        }
        bool further = false;
        if (n && n->pParent == this && n->IsInChildList())
            for (TreeCacheLinks* l = s; l != &Children && !further; l = l->pNext)
                further = NodeAt(l) == n;
        if (further)
        {
            // Further down: what lies between was removed or moved.
            while (s != &Children && NodeAt(s) != n)
            {
                TreeCacheLinks* next = s->pNext;
                NodeAt(s)->RemoveFromParent(hal);
                s = next;
            }
            s = s->pNext;
            *changed = true;
            continue;
        }
        if (n && n->pParent)
        {
            TreeCacheNode* old = n->pParent;
            n->RemoveFromParent(hal);
            if (old->IsAttached()) old->Queue(Update_Range, false);
        }
        TreeCacheLinks* before = s->pPrev;
        TreeCacheNode* made = cd->CreateCacheNode(hal, this, before == &Children ? this : NodeAt(before),
                                                  child, uint16_t(Depth + 1));
        *changed = true;
        if (made && made->IsAttached()) made->Queue(Update_Matrix | Update_Cxform, false);
        // Making a child can pull other nodes into its subtree, the one under the cursor among
        // them. The cursor would then lead into another list, so the walk starts over.
        if (s != &Children && !(s->pPrev && NodeAt(s)->pParent == this))
        {
            if (++restarts > restartLimit) return false;
            s = Children.pNext;
            // The loop's increment wraps this to 0.
            i = uint32_t(-1);
        }
    }
    while (s != &Children)
    {
        TreeCacheLinks* next = s->pNext;
        NodeAt(s)->RemoveFromParent(hal);
        s = next;
        *changed = true;
    }
    return true;
}

void TreeCacheContainer::HandleChanges(HAL* hal, uint32_t bits)
{
    const NodeData* d = GetNodeData();
    if (!d) return;
    if (bits & Change_EdgeAA) PropagateEdgeAAMode(hal, EffectiveAAMode(this, d));
    if (!(bits & (Change_ChildInsert | Change_ChildRemove))) return;
    auto* cd = static_cast<const TreeContainer::NodeData*>(d);
    bool changed = false;
    if (!SyncChildren(hal, cd, &changed))
    {
        // Too many restarts: drop the list and recreate the cache children in order.
        while (Children.pNext != &Children)
            NodeAt(Children.pNext)->RemoveFromParent(hal);
        TreeCacheNode* prev = this;
        for (uint32_t i = 0; i < cd->GetChildCount(); ++i)
        {
            TreeNode* child = cd->GetAt(i);
            const NodeData* chd = child ? child->GetDisplayData() : nullptr;
            if (!chd) continue;
            if (TreeCacheNode* made = chd->CreateCacheNode(hal, this, prev, child, uint16_t(Depth + 1)))
            {
                prev = made;
                if (made->IsAttached()) made->Queue(Update_Matrix | Update_Cxform, false);
            }
        }
        changed = true;
    }
    if (changed && HasRange()) Queue(Update_Range, false);
}

namespace
{
// One container of the transform push-down: its bits for the children and the parameters they
// start from.
struct PushFrame
{
    TreeCacheContainer* Node;
    const NodeData* Data;
    TreeCacheNode::UpdateParams Params;
    uint32_t Bits;
    TreeCacheLinks* pNext;           // the next child along the links, when there is no array
    TreeCacheNode* const* pChildren; // the container's child array, or null
    uint32_t Index;                  // the next child in the array
    uint32_t Count;
    uint32_t ChildBits; // what the container's filters and blend mode add to every child's bits
    bool OwnCx;         // children start from their own colour transform
    uint64_t Serial;    // tells the children's parameters which frame they were copied from
};

// The container's own step: culling, bounds; the frame its children start from.
void BeginContainer(HAL* hal, TreeCacheContainer* c, const NodeData* d, const TreeCacheNode::UpdateParams& p,
                    uint32_t bits, PushFrame* f)
{
    f->Node = c;
    f->Data = d;
    f->Params = p;
    // The frame's own copy of the cull rectangle is handed in, so a mask on the container narrows
    // it for the children and leaves p as it was.
    f->Bits = c->UpdateTransformAndCulling(hal, d, p, &f->Params.CullRect, bits & ~uint32_t(Pass_AlphaTest));
    c->Bounds = d->ParentBounds;
    c->Flags &= uint16_t(~CacheFlag_BoundsExtended);
    f->pNext = c->Children.pNext;
    f->pChildren = c->GetChildArray(&f->Count);
    f->Index = 0;
    f->ChildBits = 0;
    f->OwnCx = false;
    if (d->Flags & NodeFlag_HasFilters)
    {
        f->ChildBits |= Pass_NoParentCxform;
        f->OwnCx = HasCachedFilter(d);
    }
    const uint32_t blend = BlendOf(d);
    // A blend mode with a layer applies the colour when the layer is drawn; the children must not
    // carry it as well, or it would count twice.
    if (blend && GetBlendModeFlags(blend))
    {
        f->ChildBits |= Pass_NoParentCxform | (blend == Blend_Layer ? uint32_t(Pass_LayerBlend) : 0u);
        f->OwnCx = true;
    }
    else if (blend > Blend_Normal && !(f->Bits & Pass_LayerBlend) && c->pRoot && !c->IsEnd(c->Children.pNext))
        c->pRoot->DisplayFlag = (hal->GetConfigFlags() & HALConfig_DisplayFlagOff) ? 0 : 1;
}

bool FrameDone(const PushFrame& f)
{
    return f.pChildren ? f.Index == f.Count : f.Node->IsEnd(f.pNext);
}

void Prefetch(const void* p, unsigned lines)
{
    const char* c = static_cast<const char*>(p);
    for (unsigned i = 0; i < lines; ++i)
        __builtin_prefetch(c + 64 * i);
}

// How far ahead the array walk fetches: nodes first, then the display data their fetched lines name.
constexpr uint32_t NodeFetchAhead = 6;
constexpr uint32_t DataFetchAhead = 3;

// The frame's next child; fetches ahead of it.
TreeCacheNode* NextChild(PushFrame& f)
{
    if (f.pChildren)
    {
        TreeCacheNode* k = f.pChildren[f.Index++];
        // Counted from the child just taken: handing out child 0 fetches node 6 and the data of
        // node 3. The data address is read from the node itself, which an earlier step fetched.
        const uint32_t n = f.Index + NodeFetchAhead - 1, d = f.Index + DataFetchAhead - 1;
        if (n < f.Count)
        {
            // The fields the pass reads end at the matrix handle; nodes are not line aligned.
            Prefetch(f.pChildren[n], 2);
            __builtin_prefetch(reinterpret_cast<const char*>(&f.pChildren[n]->M) + sizeof(HMatrix) - 1);
        }
        if (d < f.Count) Prefetch(f.pChildren[d]->pNodeData, 3);
        return k;
    }
    TreeCacheNode* k = TreeCacheContainer::NodeAt(f.pNext);
    f.pNext = f.pNext->pNext;
    // Along the links only the next sibling can be fetched ahead: its data and the node after it.
    if (!f.Node->IsEnd(f.pNext))
    {
        const TreeCacheNode* n1 = TreeCacheContainer::NodeAt(f.pNext);
        Prefetch(n1->pNodeData, 3);
        Prefetch(n1->pNext, 2);
    }
    return k;
}

// The parameters and bits of child K under the frame's container. cp holds the frame's parameters
// but for the 2-D matrix and colour transform of an earlier sibling, which are set here; a child
// that also sets the 3-D matrix or the projection makes stale true (the next one copies again).
uint32_t ChildParams(const PushFrame& f, TreeCacheNode* k, const NodeData* e, TreeCacheNode::UpdateParams* cp,
                     bool* stale)
{
    const uint32_t b = f.Bits;
    uint32_t bits = b;
    // The child's own pending matrix and colour bits are served by this pass, so they are cleared;
    // UpdateTree, going from shallow to deep, then does not find them when it reaches the child.
    if (const uint32_t own = k->UpdateFlags & 0x3)
    {
        bits |= own;
        k->UpdateFlags &= ~uint32_t(0x3);
    }
    if (e->Is3D())
    {
        cp->M2D = f.Params.M2D;
        // Pass_2D says that the frame has a 2-D matrix not yet folded into the 3-D one. A 3-D
        // child folds it in together with its own matrix and clears the bit, or its descendants
        // would apply it twice.
        if (b & Pass_2D)
        {
            Matrix3x4 base;
            if (b & Pass_3D)
                base.SetToMultiply2D(f.Params.M3D, f.Params.M2D);
            else
                base = Matrix3x4(f.Params.M2D);
            cp->M3D.SetToMultiply(base, e->M);
            bits &= ~uint32_t(Pass_2D);
        }
        else
            cp->M3D.SetToMultiply(f.Params.M3D, e->M);
        bits |= Pass_3D;
        *stale = true;
    }
    else
    {
        // Without the bit the frame's product is wholly 3-D and the child starts a new 2-D part,
        // to be applied before it.
        if (b & Pass_2D)
            cp->M2D.SetToAppend(e->GetMatrix2D(), f.Params.M2D);
        else
            cp->M2D = e->GetMatrix2D();
        bits |= Pass_2D;
    }
    if (e->Flags & (NodeFlag_HasViewMatrix | NodeFlag_HasProjection))
    {
        if (const Matrix3x4* v = ViewState(e)) cp->Proj.SetView(v);
        if (const Matrix4x4* pr = ProjectionState(e)) cp->Proj.SetProjection(pr);
        *stale = true;
    }
    bits |= f.ChildBits;
    if (f.OwnCx)
        cp->Cx = e->Cx;
    else
        cp->Cx.SetToAppend(e->Cx, f.Params.Cx);
    return bits;
}
} // namespace

// Pushes the transform down with frames of its own instead of recursion. Each round takes one
// child of the top frame: a container without a mask opens a frame unless it is a shape group,
// other nodes get a direct call. A finished frame is dropped.
void TreeCacheContainer::UpdateTransform(HAL* hal, const NodeData* data, const UpdateParams& params,
                                         uint32_t bits)
{
    ArrayLH<PushFrame> frames;
    PushFrame first;
    BeginContainer(hal, this, data, params, bits, &first);
    uint64_t serial = 0;
    first.Serial = ++serial;
    if (!frames.PushBack(first)) return;
    // The children's parameters, copied from their frame only when the frame changed or a sibling
    // left more than its own 2-D matrix and colour transform in them.
    UpdateParams cp;
    uint64_t cpSerial = 0;
    bool stale = true;
    while (frames.GetSize())
    {
        // A reference into the array: nothing may use it once PushBack has run, as the frames may
        // have moved.
        PushFrame& f = frames[frames.GetSize() - 1];
        if (FrameDone(f))
        {
            frames.Resize(frames.GetSize() - 1);
            continue;
        }
        TreeCacheNode* k = NextChild(f);
        const NodeData* e = k->GetNodeData();
        if (!e) continue;
        if (stale || cpSerial != f.Serial)
        {
            cp = f.Params;
            cpSerial = f.Serial;
            stale = false;
        }
        const uint32_t kb = ChildParams(f, k, e, &cp, &stale);
        // A shape group hands its own transform to its layers.
        if (k->IsContainer() && k->pMask == nullptr && !k->IsShapeGroup())
        {
            PushFrame next;
            BeginContainer(hal, static_cast<TreeCacheContainer*>(k), e, cp, kb, &next);
            // Frames are overwritten in place, so neither address nor index would tell an old one
            // from a new one; the serial does.
            next.Serial = ++serial;
            // A container's last child takes its frame: a chain keeps one frame however deep.
            if (FrameDone(f))
                f = next;
            else if (!frames.PushBack(next))
                k->Flags |= CacheFlag_Culled;
        }
        else
            k->UpdateTransform(hal, e, cp, kb);
    }
}

// ---- Root

TreeCacheRoot::TreeCacheRoot(uint16_t flags, TreeNode* node)
    : TreeCacheContainer(node, flags), pBuckets(InsideBuckets), pHeap(Memory::GetGlobalHeap())
{
    Range = RenderEntryRange::Empty();
    // A root is its own root, which is what lets nodes made below it inherit the pointer.
    pRoot = this;
    if (node) node->SetRenderCache(this);
}

TreeCacheRoot::~TreeCacheRoot()
{
    // Roots hang in the list of TreeCacheRoots by the same links that children use. Unlinking here
    // keeps the base destructor from treating the root as somebody's child.
    if (pPrev)
    {
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
        pPrev = pNext = nullptr;
    }
    if (pBuckets != InsideBuckets) Memory::Free(pBuckets);
    // Children of a dying root are detached, not destroyed.
    DetachSubtree();
}

// The viewport part is dealt with here and its bit removed; the rest is a container's ordinary
// change. Queueing the root's matrix pushes the new clip through the whole tree.
void TreeCacheRoot::HandleChanges(HAL* hal, uint32_t bits)
{
    if (bits & Change_Viewport)
    {
        // Size, scissor or orientation: every culling decision of the tree may change.
        ViewportVisible = RecalcClipRect() ? 1 : 0;
        AddToUpdate(this, Update_Matrix);
    }
    TreeCacheContainer::HandleChanges(hal, bits & ~uint32_t(Change_Viewport));
}

// Keeps the visible rectangle relative to the viewport's corner: a viewport at 100 clipped to 100
// through 500 gives 0 to 400. When nothing is visible it returns false and leaves the old
// ClipRect.
bool TreeCacheRoot::RecalcClipRect()
{
    const auto* d = static_cast<const TreeRoot::NodeData*>(GetNodeData());
    if (!d) return false;
    Turned = (d->VP.Flags & 0x30) != 0;
    int32_t r[4];
    if (!GetClippedRect(d->VP, r, true)) return false;
    ClipRect = RectF{float(r[0] - d->VP.Left), float(r[1] - d->VP.Top), float(r[2] - d->VP.Left),
                     float(r[3] - d->VP.Top)};
    return true;
}

// The list is linked through the nodes themselves, so Update_Queued guards against linking one
// twice, which would cut or loop the list. A node already queued just collects further bits.
void TreeCacheRoot::AddToUpdate(TreeCacheNode* node, uint32_t bits)
{
    if (!(node->UpdateFlags & Update_Queued))
    {
        node->pNextUpdate = pUpdateList;
        pUpdateList = node;
        node->UpdateFlags |= Update_Queued;
    }
    node->UpdateFlags |= bits;
}

// Between SortUpdatesByDepth and the end of UpdateTree the node goes straight into the bucket of
// its depth, where the running pass can still reach it; at other times it joins the plain list.
void TreeCacheRoot::AddToUpdateSorted(TreeCacheNode* node, uint32_t bits)
{
    if (!Bucketed)
    {
        AddToUpdate(node, bits);
        return;
    }
    if (!(node->UpdateFlags & Update_Queued))
    {
        // Without a bucket the node waits on the update list for the next pass.
        if (!PushToBucket(node))
        {
            node->pNextUpdate = pUpdateList;
            pUpdateList = node;
        }
        node->UpdateFlags |= Update_Queued;
    }
    node->UpdateFlags |= bits;
}

// Rounds up to a multiple of 32: index 40 asks for 64 buckets. On failure the old table stays in
// use. The first table is part of the object and must not be freed.
bool TreeCacheRoot::GrowBuckets(uint32_t index)
{
    if (index < BucketCapacity) return true;
    const uint64_t cap = (uint64_t(index) + 1 + 31) / 32 * 32;
    AllocInfo info(Stat_Render_TreeCache);
    auto* table = static_cast<TreeCacheNode**>(pHeap->Alloc(size_t(cap) * sizeof(TreeCacheNode*), &info));
    if (!table) return false;
    for (uint64_t i = 0; i < cap; ++i)
        table[i] = i < BucketCapacity ? pBuckets[i] : EmptyBucket;
    if (pBuckets != InsideBuckets) Memory::Free(pBuckets);
    pBuckets = table;
    BucketCapacity = uint32_t(cap);
    return true;
}

bool TreeCacheRoot::PushToBucket(TreeCacheNode* node)
{
    if (!GrowBuckets(node->Depth)) return false;
    node->pNextUpdate = pBuckets[node->Depth];
    pBuckets[node->Depth] = node;
    if (node->Depth + 1u > BucketSize) BucketSize = node->Depth + 1u;
    return true;
}

// The list is taken off first, because a node that gets no bucket goes back on it and waits for
// the next pass.
void TreeCacheRoot::SortUpdatesByDepth()
{
    TreeCacheNode* list = pUpdateList;
    pUpdateList = nullptr;
    while (list)
    {
        TreeCacheNode* next = list->pNextUpdate;
        if (!PushToBucket(list))
        {
            list->pNextUpdate = pUpdateList;
            pUpdateList = list;
        }
        list = next;
    }
    Bucketed = 1;
}

// Rebuilds, for a node queued by itself, the parameters the push-down would have brought to it, by
// climbing to the root and folding each ancestor in. p must come in freshly constructed, as a view
// or projection already set would be kept.
void TreeCacheRoot::BuildParams(const TreeCacheNode* q, uint32_t c, UpdateParams* p, uint32_t* bits)
{
    const NodeData* d = q->GetNodeData();
    p->CullRect = ClipRect;
    const bool q3D = d->Is3D();
    if (q3D)
    {
        p->M3D = d->M;
        p->M2D.SetIdentity();
    }
    else
    {
        p->M3D.SetIdentity();
        p->M2D = d->GetMatrix2D();
    }
    p->Cx = d->Cx;
    if (const Matrix3x4* v = ViewState(d)) p->Proj.SetView(v);
    if (const Matrix4x4* pr = ProjectionState(d)) p->Proj.SetProjection(pr);
    uint32_t b =
        c | (ViewportVisible ? uint32_t(Pass_Cull) : 0u) | (q3D ? uint32_t(Pass_3D) : uint32_t(Pass_2D));
    for (TreeCacheNode* h = q->pParent; h; h = h->pParent)
    {
        const NodeData* hd = h->GetNodeData();
        if (!hd) break;
        // Below a culled ancestor nothing is tested, as in the push-down (un-culling it pushes down
        // again). A hidden one does not stop the test: showing it pushes nothing down, so its
        // subtree's flags must already hold.
        if (h->Flags & CacheFlag_Culled) b &= ~uint32_t(Pass_Cull);
        // Once the product is 3-D it stays 3-D: the matrix of a 2-D ancestor is then multiplied in
        // as 3-D too.
        if (b & Pass_3D)
        {
            Matrix3x4 t;
            t.SetToMultiply(hd->M, p->M3D);
            p->M3D = t;
        }
        else if (hd->Is3D())
        {
            Matrix3x4 t;
            // The 2-D product so far becomes the first factor, and from here on Pass_3D replaces
            // Pass_2D.
            t.SetToMultiply(hd->M, Matrix3x4(p->M2D));
            p->M3D = t;
            p->M2D.SetIdentity();
            b = (b & ~uint32_t(Pass_2D)) | Pass_3D;
        }
        else
            p->M2D.Append(hd->GetMatrix2D());
        if (HasCachedFilter(hd))
        {
            // A change below a cached layer makes the layer out of date. The ancestor is flagged
            // directly, without being queued itself, and its parent is queued to rebuild the range
            // that holds it.
            h->UpdateFlags |= Update_FilterEffect | Update_Range;
            if (h->pParent) h->pParent->Queue(Update_Range, true);
            b |= Pass_NoParentCxform;
        }
        const uint32_t blend = BlendOf(hd);
        if (blend && GetBlendModeFlags(blend))
        {
            h->UpdateFlags |= Update_BlendEffect | Update_Range;
            if (h->pParent) h->pParent->Queue(Update_Range, true);
            // Set before the colour is appended below, so neither this ancestor nor the ones above
            // it contribute theirs.
            b |= Pass_NoParentCxform | (blend == Blend_Layer ? uint32_t(Pass_LayerBlend) : 0u);
        }
        if (!(b & Pass_NoParentCxform)) p->Cx.Append(hd->Cx);
        if (!p->Proj.pView && ViewState(hd)) p->Proj.SetView(ViewState(hd));
        if (!p->Proj.pProjection && ProjectionState(hd)) p->Proj.SetProjection(ProjectionState(hd));
        if (h == this) break;
    }
    *bits = b;
}

// Works in three steps. Downwards by depth it pushes transforms, so that a parent's pass has
// already covered its queued descendants; upwards it rebuilds ranges, so that children are done
// before their parents; last it prepares the root's entries, unless they were all settled before
// and nothing changed since. SortUpdatesByDepth has to run first.
void TreeCacheRoot::UpdateTree(HAL* hal)
{
    const uint32_t n = BucketSize;
    for (uint32_t depth = 0; depth < n; ++depth)
        for (TreeCacheNode* q = pBuckets[depth]; q; q = q->pNextUpdate)
        {
            const NodeData* d = q->GetNodeData();
            if (!d || !q->IsAttached()) continue;
            uint32_t c = q->UpdateFlags & 0x3;
            if (q->UpdateFlags & Update_Scale9)
            {
                q->PropagateScale9Flag(hal, q->pParent ? q->pParent->Flags & CacheFlag_Scale9 : 0);
                q->UpdateFlags &= ~uint32_t(Update_Scale9);
                c |= Pass_Matrix;
            }
            if (q->UpdateFlags & Update_3D)
            {
                q->Flags = uint16_t((q->Flags & ~CacheFlag_3D) | (d->Flags & NodeFlag_3D));
                q->Propagate3DFlag(hal, 0);
                q->UpdateFlags &= ~uint32_t(Update_3D);
                c |= Pass_Matrix;
            }
            if (q->UpdateFlags & Update_MaskEffect) c |= Pass_Matrix;
            for (const TreeCacheNode* a = q; a; a = a->pParent)
            {
                const NodeData* ad = a->GetNodeData();
                const uint32_t blend = ad ? BlendOf(ad) : 0;
                if (ad && (HasCachedFilter(ad) || (blend && GetBlendModeFlags(blend)))) c |= Pass_EffectAreas;
            }
            if (!c) continue;
            UpdateParams p;
            uint32_t bits = 0;
            BuildParams(q, c, &p, &bits);
            q->UpdateTransform(hal, d, p, bits);
            q->UpdateFlags &= ~uint32_t(0x3);
        }
    // Deepest first. Work raised here can queue the parent, whose bucket is still ahead.
    for (uint32_t depth = BucketSize; depth-- > 0;)
    {
        TreeCacheNode* q = pBuckets[depth];
        pBuckets[depth] = EmptyBucket;
        while (q)
        {
            TreeCacheNode* next = q->pNextUpdate;
            q->pNextUpdate = nullptr;
            if (q->UpdateFlags & (Update_Range | Update_ChildBounds))
            {
                PrepareSettled = 0;
                q->UpdateRange(hal, 0);
                q->UpdateFlags &= ~uint32_t(Update_Range | Update_ChildBounds);
            }
            // Cleared after the range work, so that nothing can queue the node a second time while
            // it is being handled.
            q->UpdateFlags &= ~uint32_t(Update_Queued);
            q = next;
            // Parents queued meanwhile land in shallower buckets, still to come.
        }
    }
    BucketSize = 0;
    Bucketed = 0;
    // A root draws no effects of its own: pending effect bits would only push its transforms down
    // again at every pass that queues it.
    UpdateFlags &= ~uint32_t(Update_AllEffects);
#ifndef NDEBUG
    if (PrepareSettled)
        for (RenderEntry* e = Range.pFirst; e; e = e->pNext)
        {
            assert(!(e->pBatch && e->pBatch->IsChanged()));
            if (e == Range.pLast) break;
        }
#endif
    if (PrepareSettled) return;
    bool settled = true;
    for (RenderEntry* e = Range.pFirst; e; e = e->pNext)
    {
        bool s = true;
        // An entry that is not finished says so through s; PrepareSettled then stays 0 and the
        // next pass prepares the whole range again.
        e->Prepare(hal, &s);
        settled = settled && s;
        if (e == Range.pLast) break;
    }
    PrepareSettled = settled ? 1 : 0;
}

// Entries are submitted even without a buffer size; just the display's begin and end are left out
// then. The view matrix goes to the HAL with all its elements, translation included, multiplied by
// 20.
void TreeCacheRoot::Draw(HAL* hal)
{
    if (!IsDrawable()) return;
    const auto* d = static_cast<const TreeRoot::NodeData*>(GetNodeData());
    if (!d) return;
    const bool display = d->VP.BufferWidth != 0 && d->VP.BufferHeight != 0;
    if (display)
    {
        Matrix2x4 view = d->GetMatrix2D();
        for (auto& row : view.M)
            for (float& v : row)
                v *= 20.0f;
        hal->BeginDisplay(d->BackgroundColor, d->VP, DisplayFlag != 0, view);
    }
    hal->DrawRenderItems(Range.pFirst, Range.pLast);
    if (display) hal->EndDisplay();
}

// ---- Mesh base

TreeCacheMeshBase::TreeCacheMeshBase(TreeNode* node, const RenderKey& key, uint16_t flags)
    : TreeCacheNode(node, flags), Entry(key, this)
{
}

TreeCacheMeshBase::~TreeCacheMeshBase() = default;

void TreeCacheMeshBase::DetachFromRoot()
{
    TreeCacheNode::DetachFromRoot();
    Entry.Removed = 1;
}

// The first call creates the handle with just the parts the transform needs; later ones write into
// it. If the pool has none to give, M stays null and the next call tries again.
void TreeCacheMeshBase::UpdateMatrixHandle(const UpdateParams& p, MatrixPool* pool, uint32_t bits)
{
    const bool is3D = (bits & Pass_3D) != 0;
    auto world = [&]
    {
        if (!(bits & Pass_2D)) return p.M3D;
        Matrix3x4 w;
        w.SetToMultiply2D(p.M3D, p.M2D);
        return w;
    };
    if (M.IsNull())
    {
        const unsigned format =
            (p.Cx.IsIdentity() ? 0u : unsigned(HMatrix_Cxform)) | (is3D ? unsigned(HMatrix_Has3D) : 0u);
        M = pool->CreateMatrix(p.M2D, p.Cx, format);
        if (is3D && !M.IsNull()) M.SetMatrix3D(world());
        return;
    }
    if (is3D)
        M.SetMatrix3D(world());
    else
        M.SetMatrix2D(p.M2D);
    // An identity colour transform on a handle without one changes nothing (the common case; the
    // bytes are compared first, the values only when they differ).
    if ((bits & Pass_Cxform) &&
        ((M.GetFormat() & HMatrix_Cxform) ||
         (std::memcmp(&p.Cx.M, &Cxform::Identity.M, sizeof p.Cx.M) != 0 && !p.Cx.IsIdentity())))
        M.SetCxform(p.Cx);
}

// ---- Creation, HAL side

bool GetClippedRect(const Viewport& vp, int32_t out[4], bool useScissor)
{
    // Sums are made in 64 bits, so a viewport near the end of the 32-bit range cannot wrap. Left
    // -50 and width 200 on a wide enough buffer give 0 to 150. An empty result returns false with
    // out untouched.
    int64_t x1 = std::max<int64_t>(vp.Left, 0), y1 = std::max<int64_t>(vp.Top, 0);
    int64_t x2 = std::min<int64_t>(int64_t(vp.Left) + vp.Width, vp.BufferWidth);
    int64_t y2 = std::min<int64_t>(int64_t(vp.Top) + vp.Height, vp.BufferHeight);
    if (useScissor && (vp.Flags & 0x4))
    {
        x1 = std::max<int64_t>(x1, vp.ScissorLeft);
        y1 = std::max<int64_t>(y1, vp.ScissorTop);
        x2 = std::min<int64_t>(x2, int64_t(vp.ScissorLeft) + vp.ScissorWidth);
        y2 = std::min<int64_t>(y2, int64_t(vp.ScissorTop) + vp.ScissorHeight);
    }
    if (x2 <= x1 || y2 <= y1) return false;
    out[0] = int32_t(x1), out[1] = int32_t(y1), out[2] = int32_t(x2), out[3] = int32_t(y2);
    return true;
}

// Finds or makes the cache node of a container and puts it under parent. An existing one is
// reused, which is how a moved node keeps its subtree.
TreeCacheNode* CreateContainerCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                        TreeNode* node, uint16_t depth)
{
    const NodeData* d = node->GetDisplayData();
    if (!d) return nullptr;
    TreeCacheNode* n = CacheOf(node);
    if (!n)
    {
        const uint16_t parentFlags = parent ? parent->Flags : 0;
        n = new (Memory::GetGlobalHeap()) TreeCacheContainer(
            node, TreeContainer::GetCacheNodeFlags(d->Flags, parent ? &parentFlags : nullptr));
        if (!n) return nullptr;
        // Registered before it is inserted, because inserting builds the subtree, and lookups made
        // there go through the tree node.
        node->SetRenderCache(n);
    }
    if (parent) n->UpdateInsertIntoParent(hal, parent, insertAfter, d, depth);
    return n;
}

// The roots are unlinked, not deleted. With null links a root that dies later skips its own
// unlinking.
TreeCacheRoots::~TreeCacheRoots()
{
    while (List.pNext != &List)
    {
        TreeCacheLinks* l = List.pNext;
        l->pPrev->pNext = l->pNext;
        l->pNext->pPrev = l->pPrev;
        l->pPrev = l->pNext = nullptr;
    }
}

// The first display of a tree builds its cache and runs a full update. Later ones look just for a
// changed clip rectangle or visibility; other changes come through EntryChanges.
void TreeCacheRoots::Display(HAL* hal, TreeRoot* root)
{
    const auto* d = root->GetDisplayData();
    if (!d) return;
    auto* r = static_cast<TreeCacheRoot*>(CacheOf(root));
    if (!r)
    {
        const uint16_t mode =
            (d->Flags & NodeFlag_EdgeAAMask) ? uint16_t(d->Flags & NodeFlag_EdgeAAMask) : uint16_t(4);
        r = new (Memory::GetGlobalHeap()) TreeCacheRoot(uint16_t((d->Flags & NodeFlag_Visible) | mode), root);
        if (!r) return;
        r->pPrev = List.pPrev;
        r->pNext = &List;
        List.pPrev->pNext = r;
        List.pPrev = r;
        r->ViewportVisible = r->RecalcClipRect() ? 1 : 0;
        r->UpdateChildSubtree(hal, d, 1);
        r->AddToUpdate(r, Update_Range | Update_Matrix | Update_Cxform);
        r->SortUpdatesByDepth();
        r->UpdateTree(hal);
    }
    else
    {
        r->pNodeData = d;
        const RectF oldRect = r->ClipRect;
        const uint8_t visible = r->RecalcClipRect() ? 1 : 0;
        if (visible != r->ViewportVisible || !(oldRect == r->ClipRect))
        {
            r->ViewportVisible = visible;
            r->AddToUpdate(r, Update_Matrix);
            r->SortUpdatesByDepth();
            r->UpdateTree(hal);
        }
    }
    if (r->ViewportVisible) r->Draw(hal);
}

// Turns one change record into queued work. What alters the node's place in its parent's range
// goes to the parent, its own matrix and colour bits go to the node, and effect bits are stored on
// the node while the parent is queued to wrap it again.
void TreeCacheRoots::DispatchChange(HAL* hal, TreeNode* node, uint32_t bits)
{
    TreeCacheNode* n = CacheOf(node);
    const NodeData* d = node->GetDisplayData();
    if (!n || !d) return;
    n->pNodeData = d;
    // Another shape may need another kind of cache node.
    if ((bits & Change_Content) && d->Type == NodeType_Shape && !(n = ReplaceShapeCacheNode(hal, n, node)))
        return;
    if (bits & 0x3730) n->HandleChanges(hal, bits);
    uint32_t parentBits = 0;
    if (bits & Change_Visible)
    {
        n->Flags = uint16_t((n->Flags & ~CacheFlag_Visible) | (d->Flags & NodeFlag_Visible));
        parentBits |= Update_Range;
    }
    if (bits & Change_MaskNode) n->UpdateMaskCache(hal, d, uint16_t(n->Depth + 1), false);
    if (bits & Change_Bounds) parentBits |= Update_ChildBounds;
    if (bits & Update_AllEffects)
    {
        n->UpdateFlags |= bits & Update_AllEffects;
        parentBits |= Update_Range;
    }
    // A container's blend mode decides whether its children inherit its colour transform, and so
    // their alpha culling: the subtree's colour transforms are pushed down again.
    if ((bits & Change_BlendMode) && n->IsContainer()) bits |= Change_Cxform;
    if (bits & Change_3D) parentBits |= Update_Range;
    if (parentBits && n->pParent) n->pParent->Queue(parentBits, false);
    if (const uint32_t own = bits & 0x12003)
    {
        n->Queue(own, false);
        // A mask that moves changes the area of the node it masks, which here is its parent.
        if ((own & Change_Matrix) && (n->Flags & CacheFlag_IsMask) && n->pParent)
            n->pParent->Queue(Update_ChildBounds | Update_Matrix, false);
    }
}

// Runs in three rounds: new data to all changed nodes, then the records in order, then one update
// for each root. A record without an entry is skipped.
void TreeCacheRoots::EntryChanges(HAL* hal, ContextImpl::EntryChangeChunk* first, bool force)
{
    // Every changed node sees its new data first: handling one record reads other nodes' data.
    for (auto* c = first; c; c = c->pNext)
        for (uint32_t i = 0; i < c->Count; ++i)
            if (ContextImpl::Entry* e = c->Changes[i].pEntry)
                if (TreeCacheNode* n = CacheOf(static_cast<TreeNode*>(e)))
                    n->pNodeData = static_cast<const NodeData*>(e->GetDisplayData());
    for (auto* c = first; c; c = c->pNext)
        for (uint32_t i = 0; i < c->Count; ++i)
            if (c->Changes[i].pEntry)
                DispatchChange(hal, static_cast<TreeNode*>(c->Changes[i].pEntry), c->Changes[i].ChangeBits);
    for (TreeCacheLinks* l = List.pNext; l != &List; l = l->pNext)
    {
        auto* r = static_cast<TreeCacheRoot*>(TreeCacheContainer::NodeAt(l));
        if (force) r->ForceUpdateContent(hal);
        r->SortUpdatesByDepth();
        r->UpdateTree(hal);
    }
}

// The entry is going away, so the links both ways are cut before the delete; the node's destructor
// then has no tree node to write to.
void TreeCacheRoots::EntryDestroy(ContextImpl::Entry* entry)
{
    if (TreeCacheNode* n = CacheOf(static_cast<TreeNode*>(entry)))
    {
        entry->SetRenderCache(nullptr);
        n->pNode = nullptr;
        n->pNodeData = nullptr;
        delete n;
    }
}

} // namespace Lodestone::Render
