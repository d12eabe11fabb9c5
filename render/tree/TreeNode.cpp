/*
 * Implements the edits on tree nodes, the copying of their data versions, the cloning of whole
 * subtrees and the computation of bounds from the leaves up. An edit asks for writable data with
 * the change bits it stands for, alters it, and in many cases queues the node so that bounds are
 * worked out again. PropagateUp then recomputes them and returns true when they changed on a
 * visible node. Child lists are shared between data versions through counted blocks, and a shared
 * block is copied before a write. Cloning first makes bare nodes and then fills them from a work
 * list.
 */
#include "render/tree/TreeNode.h"
#include "render/treecache/TreeCacheNode.h"
#include "render/treecache/TreeCacheShape.h"

#include "render/Filters.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

using ContextImpl::Context;
using ContextImpl::Entry;
using ContextImpl::EntryData;

namespace
{

template <class D, class... A>
D* NewData(MemoryHeap* heap, A&&... args)
{
    void* block = heap->Alloc(sizeof(D), alignof(D));
    return block ? new (block) D(std::forward<A>(args)...) : nullptr;
}

MemoryHeap* HeapOf(const void* p)
{
    MemoryHeap* heap = Memory::GetAllocHeap(p);
    return heap ? heap : Memory::GetGlobalHeap();
}

// NodeInterface reads the value back as an Entry pointer, so the cast to Entry comes first, and
// NodeOf takes the same way back. Storing the TreeNode address itself would break if that base did
// not sit at offset zero.
uintptr_t NodeValue(TreeNode* node)
{
    return reinterpret_cast<uintptr_t>(static_cast<Entry*>(node));
}

uintptr_t CountedValue(RefCountImpl* object)
{
    return reinterpret_cast<uintptr_t>(object);
}

TreeNode* NodeOf(const State* s)
{
    return s ? static_cast<TreeNode*>(s->GetData<Entry>()) : nullptr;
}

// The mask no longer masks anything: its role bit, flag, owner state and parent go.
void DetachMask(TreeNode* mask)
{
    // The owner's bag still holds its reference during these calls, which keeps the mask alive:
    // both callers, SetMaskNode and ReleaseNodes, detach first and release afterwards.
    if (TreeNode::NodeData* d = mask->GetWritableData(Change_MaskRole))
    {
        d->Flags &= ~NodeFlag_IsMask;
        d->States.RemoveState(State_MaskOwner);
    }
    mask->SetParent(nullptr);
}

// Stores a new counted state block (count moved to the bag), or drops it when refused.
template <class S>
bool SetCounted(TreeNode::NodeData* d, StateType type, S* block)
{
    // Null when the heap refused the block. Otherwise the caller's pointer is used up on either
    // result: the bag has its own count after a successful SetState, and the creation count is
    // dropped here.
    if (!block) return false;
    const bool ok = d->States.SetState(type, CountedValue(block));
    block->Release();
    return ok;
}

} // namespace

// ---- Filter margins

void ExpandBoundsByFilter(const Filter* filter, RectF* r)
{
    if (!filter) return;
    const uint32_t type = filter->Type;
    if (type <= Filter_GradientBevel)
    {
        const auto* f = static_cast<const ParamsFilter*>(filter);
        const FilterParams& p = f->Params;
        const float k = (type == Filter_Bevel || type == Filter_GradientBevel) ? 2.0f : 1.0f;
        // A blur of 20 adds nothing, and less than that pulls the edges inwards before the fixed
        // margin below. With BlurX 100, three passes and k 1, dx is (100 - 20) * 0.5 * 3 = 120 on
        // each side; a bevel doubles it to 240.
        const float dx = (p.BlurX - 20.0f) * 0.5f * k * float(p.Passes);
        const float dy = (p.BlurY - 20.0f) * 0.5f * k * float(p.Passes);
        r->x1 -= dx, r->x2 += dx, r->y1 -= dy, r->y2 += dy;
        if (type == Filter_DropShadow || type >= Filter_Bevel)
        {
            // Only the side the offset points to grows. OffsetX 30 on a bevel gives ceil(30 * 2) =
            // 60 added to x2, while -30 takes 60 from x1; a zero offset falls into the else branch
            // and changes nothing.
            const float ox = std::ceil(std::fabs(p.OffsetX) * k), oy = std::ceil(std::fabs(p.OffsetY) * k);
            if (p.OffsetX > 0)
                r->x2 += ox;
            else
                r->x1 -= ox;
            if (p.OffsetY > 0)
                r->y2 += oy;
            else
                r->y1 -= oy;
        }
        r->x1 = std::floor(r->x1 - 10.0f);
        r->y1 = std::floor(r->y1 - 10.0f);
        r->x2 = std::ceil(r->x2 + 10.0f);
        r->y2 = std::ceil(r->y2 + 10.0f);
    }
    else if (type == Filter_DisplacementMap)
    {
        const auto* f = static_cast<const DisplacementMapFilter*>(filter);
        r->x2 += std::fabs(f->ScaleX * 0.5f) * 20.0f;
        r->y2 += std::fabs(f->ScaleY * 0.5f) * 20.0f;
    }
}

// ---- NodeData

TreeNode::NodeData::NodeData(uint8_t type) : Type(type) {}

TreeNode::NodeData::NodeData(const NodeData& other)
    : EntryData(other), Type(other.Type), Flags(other.Flags), M(other.M), States(other.States), Cx(other.Cx),
      Bounds(other.Bounds), ParentBounds(other.ParentBounds)
{
}

// For clones into a new node: the state bag stays empty and CopyContents fills it afterwards. The
// two mask bits are cleared because SetMaskNode sets them again once the clone has its own mask or
// owner. The other flags stay, since the states they announce are copied as they are.
TreeNode::NodeData::NodeData(const NodeData& other, BaseFieldsTag)
    : EntryData(other), Type(other.Type),
      Flags(uint16_t(other.Flags & ~(NodeFlag_HasMask | NodeFlag_IsMask))), M(other.M), Cx(other.Cx),
      Bounds(other.Bounds), ParentBounds(other.ParentBounds)
{
}

TreeNode::NodeData::~NodeData() = default;

template <class D>
EntryData* TreeNode::NodeData::CloneAs(const D& self, MemoryHeap* heap)
{
    D* copy = NewData<D>(heap, self);
    // The bag's copy constructor cannot report a refused array and comes back empty, say 0 states
    // against 3. Such a copy is destroyed, which gives back what it had taken, and the clone
    // counts as failed rather than losing states.
    if (copy && copy->States.GetCount() != self.States.GetCount())
    {
        ContextImpl::DestroyData(copy);
        return nullptr;
    }
    return copy;
}

EntryData* TreeNode::NodeData::Clone(MemoryHeap* heap) const
{
    return CloneAs(*this, heap);
}

void TreeNode::NodeData::ReleaseNodes() const
{
    if (Flags & NodeFlag_HasMask)
        if (TreeNode* mask = NodeOf(States.GetState(State_MaskNode))) DetachMask(mask);
    States.ReleaseNodes();
}

TreeCacheNode* TreeNode::NodeData::CreateCacheNode(HAL*, TreeCacheNode*, TreeCacheNode*, TreeNode*,
                                                   uint16_t) const
{
    return nullptr;
}

TreeNode* TreeNode::NodeData::CloneNode(Context&) const
{
    return nullptr;
}

void TreeNode::NodeData::CopyContents(TreeNode* newNode, Context& context, CloneList& pending) const
{
    NodeData* d = newNode->GetWritableData(Change_AllStates);
    if (!d) return;
    for (uint32_t i = 0, n = States.GetCount(); i < n; ++i)
    {
        const State* s = States.GetStateAt(i);
        const StateType type = s->GetType();
        // This state names the source's owner. The clone's owner is written by SetMaskNode when
        // the contents of that owner are copied.
        if (type == State_MaskOwner) continue;
        if (type == State_MaskNode)
        {
            if (TreeNode* mask = CloneShell(NodeOf(s), context, pending))
            {
                newNode->SetMaskNode(mask);
                // SetMaskNode reports no failure, so the state is read back. A mask it did not
                // take loses its last reference in the Release below, and its entry has to leave
                // the list first or CloneTree would fill a dead node.
                if (NodeOf(newNode->GetState(State_MaskNode)) != mask) UnlistClone(mask, pending);
                mask->Release();
            }
            continue;
        }
        // The remaining states are shared, not duplicated: original and clone hold the same
        // counted block until either one sets its own.
        d->States.SetState(s->GetIface(), s->Data);
    }
}

void TreeNode::NodeData::CopyRenderProperties(TreeNode* target, const TreeNode* source) const
{
    target->CopyRenderProperties(source);
}

void TreeNode::NodeData::ExpandByFilterBounds(RectF* r, bool skip) const
{
    if (skip) return;
    const State* s = States.GetState(State_Filters);
    if (!s) return;
    const auto* set = s->GetData<FilterSet>();
    for (uint32_t i = 0, n = set->GetFilterCount(); i < n; ++i)
        ExpandBoundsByFilter(set->GetFilter(i), r);
}

void TreeNode::NodeData::SetUnfilteredBounds(const RectF& unfiltered)
{
    // Call this after Bounds has been written. Without filters both are equal and no state is
    // stored, which TreeShape's PropagateUp relies on: with neither provider nor state it takes
    // Bounds as the unfiltered ones.
    if (unfiltered == Bounds)
        States.RemoveState(State_UnfilteredBounds);
    else
        SetCounted(this, State_UnfilteredBounds, new (HeapOf(this)) UnfilteredBoundsState(unfiltered));
}

// ---- TreeNode operations

void TreeNode::SetMatrix3D(const Matrix3x4& m)
{
    // Read before the write below sets the flag. Only the step from 2-D to 3-D carries Change_3D
    // and walks the ancestors.
    const bool was2D = !GetReadOnlyData()->Is3D();
    NodeData* d = GetWritableData(was2D ? Change_3D | Change_Matrix : Change_Matrix);
    if (!d) return;
    d->M = m;
    d->Flags |= NodeFlag_3D;
    QueuePropagate();
    if (!was2D) return;
    // Ancestors learn that a descendant went 3-D, up to the first that already knows or is 3-D itself.
    for (TreeNode* a = GetParent(); a; a = a->GetParent())
    {
        if (a->GetReadOnlyData()->Flags & (NodeFlag_3D | NodeFlag_3DDescendant)) break;
        NodeData* ad = a->GetWritableData(Change_3D | Change_Matrix);
        if (!ad) break;
        ad->Flags |= NodeFlag_3DDescendant;
        a->QueuePropagate();
    }
}

void TreeNode::ResetMatrix()
{
    const bool was3D = GetReadOnlyData()->Is3D();
    NodeData* d = GetWritableData(was3D ? Change_3D | Change_Matrix : Change_Matrix);
    if (!d) return;
    d->M = Matrix3x4::Identity;
    d->Flags &= ~NodeFlag_3D;
}

void TreeNode::SetVisible(bool visible)
{
    if (GetReadOnlyData()->IsVisible() == visible) return;
    NodeData* d = GetWritableData(Change_Visible);
    if (!d) return;
    if (visible)
        d->Flags |= NodeFlag_Visible;
    else
        d->Flags &= ~NodeFlag_Visible;
    // The parent's union skips invisible children, so it is the parent's bounds that change; this
    // node's own stay as they are.
    if (TreeNode* parent = GetParent()) parent->QueuePropagate();
}

void TreeNode::SetEdgeAAMode(uint16_t mode)
{
    mode &= NodeFlag_EdgeAAMask;
    if ((GetReadOnlyData()->Flags & NodeFlag_EdgeAAMask) == mode) return;
    NodeData* d = GetWritableData(Change_EdgeAA);
    if (!d) return;
    d->Flags = uint16_t((d->Flags & ~NodeFlag_EdgeAAMask) | mode);
}

void TreeNode::SetBlendMode(uint32_t mode)
{
    NodeData* d = GetWritableData(Change_BlendMode);
    if (!d) return;
    if (mode)
        d->States.SetState(State_BlendMode, mode);
    else
        d->States.RemoveState(State_BlendMode);
    QueuePropagate();
}

void TreeNode::SetScale9Grid(const RectF& r)
{
    NodeData* d = GetWritableData(Change_Scale9OrFormerParent);
    if (!d) return;
    if (r.IsEmpty())
        d->States.RemoveState(State_Scale9);
    else
        SetCounted(d, State_Scale9, new (HeapOf(this)) Scale9GridState(r));
}

void TreeNode::SetFilters(const FilterSet* filters)
{
    if (filters && filters->GetFilterCount() > 0)
    {
        FilterSet* copy = filters->Clone(true);
        if (!copy) return;
        NodeData* d = GetWritableData(Change_Filters | Change_Cxform);
        // SetCounted uses up the clone's creation reference whether it succeeds or not. Only
        // without d is it not called, which is why the next line releases the clone just for that
        // case. The flag follows the state: a refused store leaves both as they were.
        if (d && SetCounted(d, State_Filters, copy)) d->Flags |= NodeFlag_HasFilters;
        if (!d) copy->Release();
        QueuePropagate();
    }
    else if (GetReadOnlyData()->Flags & NodeFlag_HasFilters)
    {
        NodeData* d = GetWritableData(Change_Filters | Change_Cxform);
        if (!d) return;
        d->States.RemoveState(State_Filters);
        d->Flags &= ~NodeFlag_HasFilters;
        QueuePropagate();
    }
}

void TreeNode::SetMaskNode(TreeNode* mask)
{
    TreeNode* old = NodeOf(GetState(State_MaskNode));
    if (old == mask) return;
    NodeData* d = GetWritableData(Change_MaskNode);
    if (!d) return;
    // A replaced mask stops being one before the bag lets go of it.
    if (old) DetachMask(old);
    if (mask)
    {
        if (NodeData* md = mask->GetWritableData(Change_MaskRole))
        {
            md->Flags |= NodeFlag_IsMask;
            md->States.SetState(State_MaskOwner, NodeValue(this));
        }
        // The mask has this node as its parent but is not put into a child list, so the bounds
        // union in TreeContainer's PropagateUp does not take it in.
        mask->SetParent(this);
        d->States.SetState(State_MaskNode, NodeValue(mask));
        d->Flags |= NodeFlag_HasMask;
    }
    else
    {
        d->States.RemoveState(State_MaskNode);
        d->Flags &= ~NodeFlag_HasMask;
    }
    QueuePropagate();
}

void TreeNode::SetInvertedMask(bool inverted)
{
    NodeData* d = GetWritableData(Change_MaskNode);
    if (!d) return;
    if (inverted)
        d->Flags |= NodeFlag_InvertedMask;
    else
        d->Flags &= ~NodeFlag_InvertedMask;
    QueuePropagate();
}

void TreeNode::SetViewMatrix3D(const Matrix3x4& m)
{
    NodeData* d = GetWritableData(Change_ViewMatrix);
    // The block is created only once d is known, since && evaluates left to right; nothing is left
    // to free when the write is refused. The flag is set only with a stored state, and a refused
    // store keeps the earlier matrix.
    if (d && SetCounted(d, State_ViewMatrix3D, new (HeapOf(this)) ViewMatrix3DState(m)))
        d->Flags |= NodeFlag_HasViewMatrix;
}

void TreeNode::SetProjectionMatrix3D(const Matrix4x4& m)
{
    NodeData* d = GetWritableData(Change_Projection);
    if (d && SetCounted(d, State_ProjectionMatrix3D, new (HeapOf(this)) ProjectionMatrix3DState(m)))
        d->Flags |= NodeFlag_HasProjection;
}

void TreeNode::ClearViewMatrix3D()
{
    NodeData* d = GetWritableData(Change_ViewMatrix);
    if (!d) return;
    d->States.RemoveState(State_ViewMatrix3D);
    d->Flags &= ~NodeFlag_HasViewMatrix;
}

void TreeNode::ClearProjectionMatrix3D()
{
    NodeData* d = GetWritableData(Change_Projection);
    if (!d) return;
    d->States.RemoveState(State_ProjectionMatrix3D);
    d->Flags &= ~NodeFlag_HasProjection;
}

void TreeNode::SetFormerParent(TreeNode* node)
{
    NodeData* d = GetWritableData(Change_Scale9OrFormerParent);
    if (!d) return;
    if (node)
    {
        if (d->States.SetState(State_FormerParent, NodeValue(node))) d->Flags |= NodeFlag_HasFormerParent;
    }
    else
    {
        d->States.RemoveState(State_FormerParent);
        d->Flags &= ~NodeFlag_HasFormerParent;
    }
    QueuePropagate();
}

// Older data versions share the current block and the render thread may read them: a change is a
// new block.
template <class F>
void TreeNode::ChangeUserData(F&& change)
{
    NodeData* d = GetWritableData(Change_UserData);
    if (!d) return;
    auto* block = new (HeapOf(this)) UserDataState;
    if (!block) return;
    // The other fields are carried over, since the new block replaces the old one as a whole.
    // Flags gather in the same way: a string (1) followed by a float (2) leaves 3.
    if (const State* s = d->States.GetState(State_UserData))
    {
        const auto* old = s->GetData<UserDataState>();
        block->RendererString = old->RendererString;
        block->RendererFloat = old->RendererFloat;
        block->BatchingDisabled = old->BatchingDisabled;
        block->Flags = old->Flags;
    }
    // Runs before the block is stored, so the render thread cannot meet a half-filled one.
    change(*block);
    SetCounted(d, State_UserData, block);
}

void TreeNode::SetRendererString(const String& s)
{
    ChangeUserData(
        [&](UserDataState& u)
        {
            u.RendererString = s;
            u.Flags |= UserDataState::Data_String;
        });
}

void TreeNode::SetRendererFloat(float f)
{
    ChangeUserData(
        [&](UserDataState& u)
        {
            u.RendererFloat = f;
            u.Flags |= UserDataState::Data_Float;
        });
}

// Turning batching back on also sets Data_Batching: the bit says that a value was given,
// BatchingDisabled says which.
void TreeNode::DisableBatching(bool disabled)
{
    ChangeUserData(
        [&](UserDataState& u)
        {
            u.BatchingDisabled = disabled;
            u.Flags |= UserDataState::Data_Batching;
        });
}

String TreeNode::GetRendererString() const
{
    const State* s = GetState(State_UserData);
    return s ? s->GetData<UserDataState>()->RendererString : String();
}

float TreeNode::GetRendererFloat() const
{
    const State* s = GetState(State_UserData);
    return s ? s->GetData<UserDataState>()->RendererFloat : 0.0f;
}

bool TreeNode::IsBatchingDisabled() const
{
    const State* s = GetState(State_UserData);
    return s && s->GetData<UserDataState>()->BatchingDisabled;
}

void TreeNode::CopyRenderProperties(const TreeNode* source)
{
    if (source == this || !source) return;
    const NodeData* s = source->GetReadOnlyData();
    if (s->IsVisible() != GetReadOnlyData()->IsVisible()) SetVisible(s->IsVisible());
    // This pointer is used to the end, across setters that ask for writable data again; the method
    // relies on the node keeping the same data block meanwhile.
    NodeData* d = GetWritableData(Change_Matrix | Change_Cxform);
    if (!d) return;
    if (s->Is3D())
    {
        d->M = s->M;
        d->Flags |= NodeFlag_3D;
        if (const State* p = s->States.GetState(State_ProjectionMatrix3D))
            SetProjectionMatrix3D(Matrix4x4(p->GetData<ProjectionMatrix3DState>()->M));
        if (const State* v = s->States.GetState(State_ViewMatrix3D))
            SetViewMatrix3D(Matrix3x4(v->GetData<ViewMatrix3DState>()->M));
    }
    else
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                d->M.M[i][j] = s->M.M[i][j];
    d->Cx = s->Cx;
    // Called for the change bit alone; the blend state is written through d.
    GetWritableData(Change_BlendMode);
    if (const State* b = s->States.GetState(State_BlendMode))
        d->States.SetState(State_BlendMode, b->Data);
    else
        d->States.RemoveState(State_BlendMode);
    QueuePropagate();
    if (const State* g = s->States.GetState(State_Scale9))
        if (!g->GetData<Scale9GridState>()->Rect.IsEmpty())
            SetScale9Grid(g->GetData<Scale9GridState>()->Rect);
}

TreeNode* TreeNode::CloneShell(const TreeNode* source, Context& context, CloneList& pending)
{
    // The list makes room first: a clone it could not take would be a node left unfilled.
    if (!pending.PushBack({source, nullptr})) return nullptr;
    // CloneNode makes a node without its states and children, and CloneTree fills it later from
    // the list. As nothing recurses into the subtree, the depth of a tree costs list entries and
    // no stack.
    TreeNode* copy = source->GetReadOnlyData()->CloneNode(context);
    if (copy)
        pending.Back().Copy = copy;
    else
        pending.Resize(pending.GetSize() - 1);
    return copy;
}

void TreeNode::UnlistClone(TreeNode* copy, CloneList& pending)
{
    // Looking at the last entry is enough because the callers come here right after CloneShell,
    // before anything else is listed.
    if (pending.GetSize() && pending.Back().Copy == copy) pending.Resize(pending.GetSize() - 1);
}

TreeNode* TreeNode::CloneTree(Context& context) const
{
    const NodeData* d = GetReadOnlyData();
    TreeNode* node = d->CloneNode(context);
    if (!node) return nullptr;
    // Every listed copy is held by the tree under node until its contents are in.
    CloneList pending;
    d->CopyContents(node, context, pending);
    while (pending.GetSize())
    {
        // Copied out before the entry is dropped, as CopyContents adds new ones to the same list.
        // For a root with children A and B the list is A, B: B is filled first, then whatever it
        // listed, then A. The order of children does not suffer, as each parent adds all of its
        // own in one go.
        const PendingClone next = pending.Back();
        pending.Resize(pending.GetSize() - 1);
        next.Source->GetReadOnlyData()->CopyContents(next.Copy, context, pending);
    }
    return node;
}

// ---- Containers

TreeContainer::NodeData::NodeData(const NodeData& other)
    : TreeNode::NodeData(other), Head(other.Head), Tail(other.Tail)
{
    // Head and Tail are two inline children or, in block form, the block and its capacity. A
    // capacity of 0 marks the block as shared for this version: it reads the same children until a
    // write makes it copy the list.
    if (IsBlock())
    {
        GetBlock()->RefCount.fetch_add(1);
        Tail = 0;
    }
}

TreeContainer::NodeData::~NodeData()
{
    // Gives up the list only. The children's references belong to the node, not to a data version,
    // and go in ReleaseNodes, Remove or Replace.
    if (IsBlock()) ReleaseBlock(GetBlock());
}

EntryData* TreeContainer::NodeData::Clone(MemoryHeap* heap) const
{
    return CloneAs(*this, heap);
}

TreeContainer::NodeData::ChildBlock* TreeContainer::NodeData::AllocBlock(uint64_t capacity) const
{
    void* p = HeapOf(this)->Alloc(sizeof(ChildBlock) + sizeof(TreeNode*) * capacity);
    if (!p) return nullptr;
    auto* b = static_cast<ChildBlock*>(p);
    new (&b->RefCount) std::atomic<int32_t>(1);
    b->Reserved = 0;
    b->Count = 0;
    return b;
}

void TreeContainer::NodeData::ReleaseBlock(ChildBlock* block)
{
    if (block->RefCount.fetch_sub(1) == 1) Memory::Free(block);
}

uint32_t TreeContainer::NodeData::GetChildCount() const
{
    if (IsBlock()) return uint32_t(GetBlock()->Count);
    // Tail is used only once Head is, a rule that RemoveChildren keeps by moving Tail into Head
    // when the first child goes.
    return Head ? (Tail ? 2u : 1u) : 0u;
}

TreeNode* TreeContainer::NodeData::GetAt(uint32_t index) const
{
    if (IsBlock()) return index < GetBlock()->Count ? GetBlock()->Children()[index] : nullptr;
    if (index == 0) return reinterpret_cast<TreeNode*>(Head);
    return index == 1 ? reinterpret_cast<TreeNode*>(Tail) : nullptr;
}

namespace
{
uint64_t GrownCapacity(uint64_t n)
{
    // About one and a half times n, ending in binary 10: 6 gives (6 + 3 + 1) & ~3 = 8, then 10; 10
    // gives 18. For the two or more children that a block holds, there is always room for one
    // more.
    return ((n + n / 2 + 1) & ~uint64_t(3)) | 2;
}
} // namespace

// The index may be at most the current count, which Insert checks. No reference is taken: on true
// the caller adds it, on false the list is unchanged.
bool TreeContainer::NodeData::InsertChild(uint32_t index, TreeNode* child)
{
    const uint64_t childValue = reinterpret_cast<uint64_t>(child);
    if (!IsBlock())
    {
        if (!Head)
        {
            Head = childValue;
            return true;
        }
        if (!Tail)
        {
            if (index == 0)
                Tail = Head, Head = childValue;
            else
                Tail = childValue;
            return true;
        }
        ChildBlock* b = AllocBlock(6);
        if (!b) return false;
        TreeNode* old[2] = {reinterpret_cast<TreeNode*>(Head), reinterpret_cast<TreeNode*>(Tail)};
        // The index j moves only when an old child is taken: for old A, B and index 1 the result
        // is A, child, B.
        for (uint32_t i = 0, j = 0; i < 3; ++i)
            b->Children()[i] = i == index ? child : old[j++];
        b->Count = 3;
        SetBlock(b, 6);
        return true;
    }
    ChildBlock* b = GetBlock();
    const uint64_t count = b->Count;
    TreeNode** c = b->Children();
    // One test for two cases: a full block, and a shared one, whose Tail of 0 is below any count.
    // Both get a new block; with 6 of 6 used, 7 > 6 leads to a capacity of 10.
    if (count + 1 > Tail)
    {
        const uint64_t capacity = GrownCapacity(count);
        ChildBlock* nb = AllocBlock(capacity);
        if (!nb) return false;
        TreeNode** nc = nb->Children();
        std::memcpy(nc, c, index * sizeof(TreeNode*));
        nc[index] = child;
        std::memcpy(nc + index + 1, c + index, (count - index) * sizeof(TreeNode*));
        nb->Count = count + 1;
        // Comes after the copy, since this may be the last holder and free the memory that c
        // points to.
        ReleaseBlock(b);
        SetBlock(nb, capacity);
        return true;
    }
    std::memmove(c + index + 1, c + index, (count - index) * sizeof(TreeNode*));
    c[index] = child;
    b->Count = count + 1;
    return true;
}

namespace
{
// Room for n children when a block is copied or shrunk (never below n).
uint64_t FittedCapacity(uint64_t n)
{
    // For example, 2 gives 2, both 3 and 6 give 6, and 7 gives 10.
    return ((n + 1) & ~uint64_t(3)) | 2;
}
} // namespace

// Shortens the list and leaves references and parents to its caller Remove, which has also checked
// that the range lies within the list.
void TreeContainer::NodeData::RemoveChildren(uint32_t index, uint32_t count)
{
    if (!IsBlock())
    {
        if (count >= GetChildCount())
            Head = Tail = 0;
        else if (index == 0)
            Head = Tail, Tail = 0;
        else
            Tail = 0;
        return;
    }
    ChildBlock* b = GetBlock();
    const uint64_t total = b->Count, remaining = total - count;
    TreeNode** c = b->Children();
    if (remaining <= 1)
    {
        // Read before the block may be freed. One child is left either behind a removed range that
        // starts at 0 (4 children, 3 removed: c[3]) or in front of it, which can only be c[0].
        const uint64_t survivor = remaining ? reinterpret_cast<uint64_t>(c[index == 0 ? count : 0]) : 0;
        ReleaseBlock(b);
        Head = survivor;
        Tail = 0;
        return;
    }
    const uint64_t end = uint64_t(index) + count;
    // A shared block must be copied. An own block shrinks once at most half of it is used, unless
    // it is small: capacity 18 with 9 left goes to 10, while capacity 10 stays.
    if (Tail == 0 || (remaining <= Tail / 2 && Tail > 10))
    {
        const uint64_t capacity = FittedCapacity(remaining);
        ChildBlock* nb = AllocBlock(capacity);
        if (nb)
        {
            TreeNode** nc = nb->Children();
            std::memcpy(nc, c, index * sizeof(TreeNode*));
            std::memcpy(nc + index, c + end, (total - end) * sizeof(TreeNode*));
            nb->Count = remaining;
            ReleaseBlock(b);
            SetBlock(nb, capacity);
            return;
        }
        // A refused copy of a shared block cannot change it in place: the old list stays.
        if (Tail == 0) return;
    }
    // Also reached when shrinking an own block was refused; keeping the larger block costs only
    // memory.
    std::memmove(c + index, c + end, (total - end) * sizeof(TreeNode*));
    b->Count = remaining;
}

bool TreeContainer::NodeData::Unshare()
{
    // Inline children are part of this data version, so only a block with Tail 0 needs a copy.
    if (!IsBlock() || Tail != 0) return true;
    ChildBlock* b = GetBlock();
    const uint64_t count = b->Count;
    const uint64_t capacity = FittedCapacity(count);
    ChildBlock* nb = AllocBlock(capacity);
    if (!nb) return false;
    std::memcpy(nb->Children(), b->Children(), count * sizeof(TreeNode*));
    nb->Count = count;
    ReleaseBlock(b);
    SetBlock(nb, capacity);
    return true;
}

void TreeContainer::NodeData::SetChild(uint32_t index, TreeNode* child)
{
    // Writes in place without touching counts, so a shared block has to be unshared before;
    // Replace and Swap do so.
    if (IsBlock())
        GetBlock()->Children()[index] = child;
    else
        (index == 0 ? Head : Tail) = reinterpret_cast<uint64_t>(child);
}

void TreeContainer::NodeData::SwapChildren(uint32_t i, uint32_t j)
{
    TreeNode* a = GetAt(i);
    SetChild(i, GetAt(j));
    SetChild(j, a);
}

void TreeContainer::NodeData::ReleaseNodes() const
{
    for (uint32_t i = 0, n = GetChildCount(); i < n; ++i)
    {
        TreeNode* child = GetAt(i);
        // The parent is cleared while the list's reference still keeps the child alive.
        child->SetParent(nullptr);
        child->Release();
    }
    TreeNode::NodeData::ReleaseNodes();
}

bool TreeContainer::NodeData::PropagateUp(Entry* entry) const
{
    auto* node = static_cast<TreeContainer*>(entry);
    RectF u;
    bool any = false;
    for (uint32_t i = 0, n = GetChildCount(); i < n; ++i)
    {
        const TreeNode::NodeData* c = GetAt(i)->GetReadOnlyData();
        if (!c->IsVisible() || c->ParentBounds.IsEmpty()) continue;
        const RectF& p = c->ParentBounds;
        // The first child seeds the union, as merging with the unset u could draw in a point that
        // belongs to no child. Bounds (0, 0, 10, 10) and (5, -5, 20, 8) give (0, -5, 20, 10).
        if (!any)
            u = p;
        else
            u = {std::min(u.x1, p.x1), std::min(u.y1, p.y1), std::max(u.x2, p.x2), std::max(u.y2, p.y2)};
        any = true;
    }
    RectF b, p;
    if (any)
    {
        b = u;
        ExpandByFilterBounds(&b);
        p = Is3D() ? Matrix2x4::EncloseTransform(M, b) : GetMatrix2D().EncloseTransform(b);
    }
    const bool pending = node->HasPendingChange();
    if (b == Bounds && p == ParentBounds)
    {
        // The bounds are the same but the node was changed in this snapshot, perhaps in its child
        // list. Its block still has to be marked as shared before the next version copies it;
        // asking with 0 adds no change bit.
        if (pending) node->GetWritableData(0)->MarkShared();
        return false;
    }
    // The object running this method may be a version that must not be written, so the results go
    // into d.
    NodeData* d = node->GetWritableData(Change_Bounds | Change_Matrix);
    if (!d) return false;
    d->Bounds = b;
    d->ParentBounds = p;
    d->SetUnfilteredBounds(u);
    // Changed in this snapshot: the block may be shared by the next version's copy.
    d->MarkShared();
    // False for a hidden container: its parent leaves it out of the union, and SetVisible queues
    // the parent when it shows again.
    return d->IsVisible();
}

TreeNode* TreeContainer::NodeData::CloneNode(Context& context) const
{
    NodeData* d = NewData<NodeData>(context.GetHeap(), *this, BaseFieldsTag{});
    return d ? static_cast<TreeNode*>(context.CreateEntry(d)) : nullptr;
}

void TreeContainer::NodeData::CopyContents(TreeNode* newNode, Context& context, CloneList& pending) const
{
    TreeNode::NodeData::CopyContents(newNode, context, pending);
    auto* container = static_cast<TreeContainer*>(newNode);
    for (uint32_t i = 0, n = GetChildCount(); i < n; ++i)
        if (TreeNode* child = CloneShell(GetAt(i), context, pending))
        {
            // A child that was added is held by the container's own reference, so the one from
            // CloneShell is dropped in either case. A child that cannot be cloned or added is left
            // out, and the later ones move up.
            if (!container->Add(child)) UnlistClone(child, pending);
            child->Release();
        }
}

namespace
{

// Debug check of an insert: the child is not the container or one of its nearest ancestors. Only the
// nearest: a full walk per insert makes building a deep chain quadratic.
void AssertNotAncestor([[maybe_unused]] const TreeNode* container, [[maybe_unused]] const TreeNode* child)
{
#ifndef NDEBUG
    int steps = 64;
    for (const TreeNode* a = container; a && steps-- > 0; a = a->GetParent())
        assert(a != child && "a node inserted into its own subtree");
#endif
}

} // namespace

bool TreeContainer::Insert(uint32_t index, TreeNode* child)
{
    if (!child || index > GetChildCount()) return false;
    AssertNotAncestor(this, child);
    NodeData* d = GetWritableData(Change_ChildInsert);
    // The list takes the child first: if that is refused, the child keeps its count and parent. An
    // index equal to the count appends.
    if (!d || !d->InsertChild(index, child)) return false;
    // One reference for the node's list, however many data versions repeat the pointer.
    child->AddRef();
    child->SetParent(this);
    QueuePropagate();
    return true;
}

void TreeContainer::Remove(uint32_t index, uint32_t count)
{
    const uint32_t n = GetChildCount();
    // Compared with n - index because index + count could wrap: index 2 with count 0xFFFFFFFF
    // would add up to 1.
    if (count == 0 || index >= n || count > n - index) return;
    // With none or one left the list goes back to Head and needs no allocation, so Unshare is
    // asked for only above that. After it RemoveChildren cannot fail, as it can always shorten an
    // own block in place.
    NodeData* d = GetWritableData(Change_ChildRemove);
    // The children are released below: a list that could not be shortened would still name them.
    if (!d || (n - count > 1 && !d->Unshare())) return;
    for (uint32_t i = index; i < index + count; ++i)
    {
        TreeNode* child = d->GetAt(i);
        child->SetParent(nullptr);
        child->Release(); // the entry stays addressable until its snapshot is freed
    }
    d->RemoveChildren(index, count);
    QueuePropagate();
}

bool TreeContainer::Replace(uint32_t index, TreeNode* child)
{
    if (!child || index >= GetChildCount()) return false;
    AssertNotAncestor(this, child);
    NodeData* d = GetWritableData(Change_ChildInsert | Change_ChildRemove);
    if (!d || !d->Unshare()) return false;
    TreeNode* old = d->GetAt(index);
    d->SetChild(index, child);
    // The new child first: it may be the old one.
    child->AddRef();
    // In this order a child that replaces itself ends up with this container as its parent.
    old->SetParent(nullptr);
    child->SetParent(this);
    old->Release();
    QueuePropagate();
    return true;
}

bool TreeContainer::Swap(uint32_t i, uint32_t j)
{
    const uint32_t n = GetChildCount();
    if (i >= n || j >= n) return false;
    if (i == j) return true;
    NodeData* d = GetWritableData(Change_ChildInsert | Change_ChildRemove);
    // Swapping in a shared block would also reorder the children that older versions show. Counts
    // and parents stay as they are.
    if (!d || !d->Unshare()) return false;
    d->SwapChildren(i, j);
    QueuePropagate();
    return true;
}

TreeCacheNode* TreeContainer::NodeData::CreateCacheNode(HAL* hal, TreeCacheNode* parent,
                                                        TreeCacheNode* insertAfter, TreeNode* node,
                                                        uint16_t depth) const
{
    return CreateContainerCacheNode(hal, parent, insertAfter, node, depth);
}

uint16_t TreeContainer::GetCacheNodeFlags(uint16_t nodeFlags, const uint16_t* parentFlags)
{
    // A parent with all edge bits set imposes them on the node; otherwise the node's own mode
    // wins, and without one the parent's is inherited. A node without parent flags and without a
    // mode gets 4. Visibility and 3-D come from the node alone.
    const uint16_t own = nodeFlags & NodeFlag_EdgeAAMask;
    uint16_t aa;
    if (parentFlags)
    {
        const uint16_t parent = *parentFlags & NodeFlag_EdgeAAMask;
        aa = parent == NodeFlag_EdgeAAMask ? uint16_t(NodeFlag_EdgeAAMask) : own ? own : parent;
    }
    else
        aa = own ? own : 4;
    uint16_t flags = uint16_t(aa | (nodeFlags & NodeFlag_Visible) | (nodeFlags & NodeFlag_3D));
    if (nodeFlags & NodeFlag_IsMask) flags |= 0x60;
    return flags;
}

// ---- Roots and shapes

TreeRoot::NodeData::NodeData() : TreeContainer::NodeData(NodeType_Root)
{
    VP.Width = VP.Height = 1;
}

EntryData* TreeRoot::NodeData::Clone(MemoryHeap* heap) const
{
    return CloneAs(*this, heap);
}

TreeNode* TreeRoot::NodeData::CloneNode(Context& context) const
{
    NodeData* d = NewData<NodeData>(context.GetHeap());
    if (!d) return nullptr;
    // The new data starts with an empty bag and child list, which CopyContents fills; the mask
    // bits go because SetMaskNode sets them again for a cloned mask.
    d->Flags = uint16_t(Flags & ~(NodeFlag_HasMask | NodeFlag_IsMask));
    d->M = M;
    d->Cx = Cx;
    d->Bounds = Bounds;
    d->ParentBounds = ParentBounds;
    d->VP = VP;
    d->BackgroundColor = BackgroundColor;
    return static_cast<TreeNode*>(context.CreateEntry(d));
}

void TreeRoot::SetViewport(const Viewport& vp)
{
    if (GetReadOnlyData()->VP == vp) return;
    if (NodeData* d = GetWritableData(Change_Viewport)) d->VP = vp;
}

EntryData* TreeShape::NodeData::Clone(MemoryHeap* heap) const
{
    return CloneAs(*this, heap);
}

bool TreeShape::NodeData::PropagateUp(Entry* entry) const
{
    // Always from the provider (or the owner's unfiltered bounds): starting from the stored bounds,
    // which hold the filters' margins, would grow a filtered shape on every pass.
    RectF unfiltered;
    if (pProvider)
        unfiltered = pProvider->GetIdentityBounds();
    else if (const State* s = States.GetState(State_UnfilteredBounds))
        unfiltered = s->GetData<UnfilteredBoundsState>()->Bounds;
    else
        unfiltered = Bounds;
    RectF b = unfiltered, p;
    // A shape without extent stays empty; the filter margins would otherwise give it a size.
    if (!b.IsEmpty())
    {
        ExpandByFilterBounds(&b);
        p = Is3D() ? Matrix2x4::EncloseTransform(M, b) : GetMatrix2D().EncloseTransform(b);
    }
    if (b == Bounds && p == ParentBounds) return false;
    NodeData* d = static_cast<TreeShape*>(entry)->GetWritableData(Change_Bounds);
    if (!d) return false;
    d->Bounds = b;
    d->ParentBounds = p;
    d->SetUnfilteredBounds(unfiltered);
    return d->IsVisible();
}

TreeCacheNode* TreeShape::NodeData::CreateCacheNode(HAL* hal, TreeCacheNode* parent,
                                                    TreeCacheNode* insertAfter, TreeNode* node,
                                                    uint16_t depth) const
{
    return CreateShapeCacheNode(hal, parent, insertAfter, node, depth);
}

TreeNode* TreeShape::NodeData::CloneNode(Context& context) const
{
    NodeData* d = NewData<NodeData>(context.GetHeap(), *this, BaseFieldsTag{});
    return d ? static_cast<TreeNode*>(context.CreateEntry(d)) : nullptr;
}

void TreeShape::SetShape(MeshProvider* provider)
{
    NodeData* d = GetWritableData(Change_Content);
    if (!d) return;
    // The data holds a counted reference to the provider. With null, PropagateUp falls back on the
    // stored bounds, so the node keeps the extent it last had.
    d->pProvider = Ptr<MeshProvider>(provider);
    QueuePropagate();
}

} // namespace Lodestone::Render

namespace Lodestone::Render::ContextImpl
{

TreeRoot* Context::CreateTreeRoot()
{
    // The data comes from the context's heap, and only data that was granted gets an entry; a
    // refusal returns null. The other two creators work in the same way.
    auto* d = NewData<TreeRoot::NodeData>(pHeap);
    return d ? static_cast<TreeRoot*>(CreateEntry(d)) : nullptr;
}

TreeContainer* Context::CreateTreeContainer()
{
    auto* d = NewData<TreeContainer::NodeData>(pHeap);
    return d ? static_cast<TreeContainer*>(CreateEntry(d)) : nullptr;
}

TreeShape* Context::CreateTreeShape()
{
    auto* d = NewData<TreeShape::NodeData>(pHeap);
    return d ? static_cast<TreeShape*>(CreateEntry(d)) : nullptr;
}

} // namespace Lodestone::Render::ContextImpl
