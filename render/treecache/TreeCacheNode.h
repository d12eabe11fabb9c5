#pragma once
// The render thread's mirror of each displayed render tree.
//
// Every node of a displayed tree gets one cache node holding what only the render thread needs: its
// place in draw order, its depth, flags inherited from its ancestors (mask, scale-9, edge
// anti-aliasing, 3-D), whether it is culled and its bounds. The HAL drives it: change records of a
// snapshot become calls on the changed nodes (DispatchChange), which queue nodes on their root with
// update bits; one update pass per notification (TreeCacheRoot::UpdateTree) then visits the queued
// nodes by depth, pushes world transforms down their subtrees, culls, and rebuilds ranges.
//
// Deep trees: scripts nest thousands of levels and the render thread's stack is small, so no walk
// here recurses along the depth. Subtree builds go through a work list, propagations and detaches
// follow the sibling and parent links, and the transform push-down keeps its frames on the heap.
//
// Threading: the render thread only. Ownership: a tree node owns its cache node; links between cache
// nodes are plain pointers kept consistent by insert, remove and detach. Errors: a node that cannot
// be allocated is left out (null); a node the depth table cannot take waits for the next pass.
#include "kernel/Array.h"
#include "render/DrawGroup.h"
#include "render/MatrixPool.h"
#include "render/Projection3D.h"
#include "render/tree/RenderEntryRange.h"
#include "render/tree/TreeNode.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class MeshBase;
class NodeEffect;
class TreeCacheContainer;
class TreeCacheRoot;

// Effect items a node keeps for the render items that draw it (type 1 blend, 3 filter, 4 mask).
enum TreeCacheItemType : uint32_t
{
    TreeCacheItem_Blend = 1,
    TreeCacheItem_Filter = 3,
    TreeCacheItem_Mask = 4,
};

struct TreeCacheItem
{
    uint32_t Type = 0;
    HMatrix M;
};

enum TreeCacheNodeFlags : uint16_t
{
    CacheFlag_Visible = 0x1,
    CacheFlag_Culled = 0x2,
    CacheFlag_EdgeAAMask = 0xC,
    CacheFlag_HasMask = 0x10,
    CacheFlag_IsMask = 0x20,
    CacheFlag_PartOfMask = 0x40,
    CacheFlag_Scale9 = 0x80,
    CacheFlag_3D = 0x200,
    CacheFlag_BoundsExtended = 0x400,
};

enum TreeCacheUpdateFlags : uint32_t
{
    Update_Matrix = 0x1,
    Update_Cxform = 0x2,
    Update_3D = 0x2000,
    Update_Scale9 = 0x10000,
    Update_BlendEffect = 0x20000,
    Update_MaskEffect = 0x40000,
    Update_ViewEffect = 0x80000,
    Update_ProjectionEffect = 0x100000,
    Update_FilterEffect = 0x200000,
    Update_OptionsEffect = 0x400000,
    Update_AllEffects = 0x7E0000,
    Update_Range = 0x1000000,
    Update_ChildBounds = 0x2000000,
    Update_Queued = 0x80000000,
};

// Bits handed down the transform pass (not a node's update flags).
enum TreeCacheTransformBits : uint32_t
{
    Pass_Matrix = 0x1,
    Pass_Cxform = 0x2,
    Pass_Cull = 0x10,
    Pass_AlphaTest = 0x20,
    Pass_2D = 0x40,
    Pass_3D = 0x80,
    Pass_NoParentCxform = 0x100,
    Pass_EffectAreas = 0x200,
    Pass_LayerBlend = 0x400,
    Pass_MaskAreaChanged = 0x40000,
};

// A node deeper than this is not built; its subtree counts as culled.
inline constexpr uint32_t TreeCacheDepthCap = 0xFFF0;

// A child range of more entries than this is appended whole, never merged.
inline constexpr uint32_t RangeMergeLimit = 8;

// Sibling links; a container's child list ends at its own Children links.
struct TreeCacheLinks
{
    TreeCacheLinks* pPrev = nullptr;
    TreeCacheLinks* pNext = nullptr;
};

class TreeCacheNode : public TreeCacheLinks
{
public:
    // Handed down the transform pass, on the stack (or the push-down's frame list).
    struct UpdateParams
    {
        RectF CullRect;
        Matrix3x4 M3D;
        Projection3D Proj;
        Matrix2x4 M2D;
        Cxform Cx;
    };

    TreeCacheNode(TreeNode* node, uint16_t flags);
    virtual ~TreeCacheNode();
    TreeCacheNode(const TreeCacheNode&) = delete;
    TreeCacheNode& operator=(const TreeCacheNode&) = delete;

    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept;
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, MemoryHeap*) noexcept;

    virtual void HandleChanges(HAL* hal, uint32_t changeBits) = 0;
    virtual void UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth);
    virtual void DetachFromRoot();
    virtual void UpdateTransform(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                                 uint32_t bits) = 0;
    virtual void PropagateMaskFlag(HAL* hal, uint16_t flag);
    virtual void PropagateScale9Flag(HAL* hal, uint16_t flag);
    virtual void PropagateEdgeAAMode(HAL* hal, uint16_t mode);
    virtual void Propagate3DFlag(HAL* hal, uint16_t flag);
    virtual void UpdateRange(HAL* hal, uint32_t flags) { (void)hal, (void)flags; }
    // The node's range for its parent; false and an empty range when it draws nothing. flags bit 0x1
    // forbids merging in a container range built for the first time.
    virtual bool GetRange(HAL* hal, RenderEntryRange* out, uint32_t flags);
    virtual bool HasRange() const { return true; }
    virtual void ForceUpdateContent(HAL* hal) { (void)hal; }
    // The mesh a mesh node draws, with a reference for the caller; null for other nodes.
    virtual MeshBase* GetMesh(HAL* hal)
    {
        (void)hal;
        return nullptr;
    }

    void UpdateInsertIntoParent(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                const TreeNode::NodeData* data, uint16_t depth);
    void RemoveFromParent(HAL* hal);
    void UpdateMaskCache(HAL* hal, const TreeNode::NodeData* data, uint16_t depth, bool forced);
    // The node's bits for its descendants; culls the node (flag 0x2) and may narrow cull.
    uint32_t UpdateTransformAndCulling(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                                       RectF* cull, uint32_t bits);

    // The screen area of the node's layer (blend, filter): 0 nothing to draw (detached, off the
    // grown clip, non-finite), 1 cut to the clip, 2 whole. area maps the unit square onto rect.
    int CalcEffectArea(RectF* rect, Matrix2x4* area, const Matrix3x4& world, const Matrix4x4& viewProj,
                       const RectF* cull) const;
    // The area the node's mask is drawn over: 0 none (detached, no mask, non-finite), 1 the mask
    // misses the node, 2 area computed. maskBounds is the mask in the node's space (2-D).
    int CalcMaskArea(RectF* maskBounds, Matrix2x4* area, const Matrix3x4& world, const Matrix4x4& viewProj,
                     bool inverted) const;
    // Whether the node or an ancestor carries a 3-D matrix.
    bool IsOnPath3D() const;

    // The effect chain wraps range, the mask's range given to the mask effect.
    void ApplyEffectsToRange(HAL* hal, RenderEntryRange* range);
    // The effects for the pending effect bits, which are cleared (but for factories short of memory).
    void UpdateEffects(HAL* hal);
    // Queues the parent for a rebuild after this node's range went from old to now.
    void NotifyParentOfRange(const RenderEntryRange& old, const RenderEntryRange& now);

    void GetComputedCxform(Cxform* out) const;
    void GetWorldMatrix(Matrix2x4* out) const;
    void GetWorldMatrix3D(Matrix3x4* out, Matrix4x4* viewProj) const;
    void GetViewProjection(Matrix4x4* out) const;

    const TreeNode::NodeData* GetNodeData() const { return pNodeData; }
    bool IsDrawable() const { return (Flags & 0x3) == CacheFlag_Visible || (Flags & CacheFlag_PartOfMask); }
    bool IsAttached() const { return pRoot != nullptr; }
    bool IsInChildList() const { return pNext != nullptr; }
    bool IsContainer() const { return ContainerNode; }
    // A shape's group of layer nodes: a container whose children have no tree nodes of their own.
    bool IsShapeGroup() const { return ShapeGroupNode; }
    TreeCacheContainer* GetParentContainer() const;
    // Queues this node on its root (nothing while detached).
    void Queue(uint32_t bits, bool sorted);

    TreeCacheRoot* pRoot = nullptr;
    TreeNode* pNode;
    // pNode's display data, taken again from every change record and placement: the update pass
    // reads it here rather than through the context's snapshot tables.
    const TreeNode::NodeData* pNodeData;
    TreeCacheNode* pParent = nullptr;
    NodeEffect* pEffects = nullptr;
    TreeCacheNode* pMask = nullptr;
    uint16_t Depth = 0;
    uint16_t Flags;
    uint32_t UpdateFlags = Update_AllEffects;

protected:
    // Beside the fields the update pass reads for every node.
    bool ContainerNode = false;
    bool ShapeGroupNode = false;

public:
    TreeCacheNode* pNextUpdate = nullptr;
    RectF Bounds;

    // The matrix handle of a mesh node, and effect items of nodes without effects (test fakes).
    HMatrix M;
    ArrayLH<TreeCacheItem> Items;

    // The handle the render items of an effect read: the layer of a blend or filter effect, the mask
    // area of a mask effect.
    HMatrix GetItemMatrix(uint32_t type) const;

private:
    uint32_t CullWithEffects(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                             RectF* cull, uint32_t bits);
    // Sets or clears the culled flag from a cull result; the bits without Pass_Cull when culled.
    uint32_t SetCulled(int result, const TreeNode::NodeData* data, uint32_t out);
    void UpdateFilterEffect(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                            uint32_t bits, const RectF& cull, const Matrix3x4& world, bool path3D);
    void UpdateBlendEffect(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                           uint32_t bits, const RectF& cull, const Matrix3x4& world, bool path3D);
};

class TreeCacheContainer : public TreeCacheNode
{
public:
    TreeCacheContainer(TreeNode* node, uint16_t flags);
    ~TreeCacheContainer() override;

    void HandleChanges(HAL* hal, uint32_t changeBits) override;
    void UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth) override;
    void DetachFromRoot() override;
    void UpdateTransform(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                         uint32_t bits) override;
    void PropagateMaskFlag(HAL* hal, uint16_t flag) override;
    void PropagateScale9Flag(HAL* hal, uint16_t flag) override;
    void PropagateEdgeAAMode(HAL* hal, uint16_t mode) override;
    void Propagate3DFlag(HAL* hal, uint16_t flag) override;
    bool GetRange(HAL* hal, RenderEntryRange* out, uint32_t flags) override;
    void UpdateRange(HAL* hal, uint32_t flags) override;
    bool HasRange() const override { return Range.Count != RenderEntryRange::NotBuilt; }
    void ForceUpdateContent(HAL* hal) override;
    // The children's ranges in order into out, consecutive compatible ones merged; flags bit 0x1
    // forbids merging.
    void BuildRange(HAL* hal, RenderEntryRange* out, uint32_t flags);

    TreeCacheNode* GetFirstChild() const
    {
        return Children.pNext == &Children ? nullptr : NodeAt(Children.pNext);
    }
    TreeCacheNode* GetNextChild(const TreeCacheNode* n) const
    {
        return n->pNext == &Children ? nullptr : NodeAt(n->pNext);
    }
    void InsertChildAfter(TreeCacheLinks* after, TreeCacheNode* child);
    bool IsEnd(const TreeCacheLinks* l) const { return l == &Children; }
    // The mask of a child in the container's space (2-D), or the root's viewport in pixels on a 3-D
    // path; false when the child has no mask or its bounds are empty.
    bool CalcMaskBounds(const TreeCacheNode* child, RectF* out) const;

    static TreeCacheNode* NodeAt(TreeCacheLinks* l) { return static_cast<TreeCacheNode*>(l); }

    TreeCacheLinks Children;
    RenderEntryRange Range;

    // The children in list order for the transform push-down, which walks an array so it can fetch
    // nodes ahead instead of chasing the links one by one. Built on demand for lists of at least
    // ChildArrayMin children; every insertion or removal makes it stale.
    static constexpr uint32_t ChildArrayMin = 8;
    void ChildListChanged() { ChildArrayStale = true; }
    // The array of the current list with its size in *count; null for a short list or when the heap
    // refused (the links are walked then).
    TreeCacheNode* const* GetChildArray(uint32_t* count);

protected:
    // Builds the range in place and lets the effects wrap it: first the containers below that were
    // never built (deepest first, on a work list), then this one.
    void BuildNew(HAL* hal, uint32_t flags);
    void BuildOwn(HAL* hal, uint32_t flags);
    // Detaches and unlinks in place (no recursion); keeps the container's own links.
    void DetachSubtree();
    // The child walk of HandleChanges; false when it had to give up restarting.
    bool SyncChildren(HAL* hal, const TreeContainer::NodeData* data, bool* changed);

private:
    // Chain ends of a built range of at most MergeSlotCount entries. Every link before an end was
    // made by this container or below it, and any rebuild below reaches this container (its ranges
    // are short enough to notify), so cutting the ancestors' links starts at the ends instead of
    // walking whole chains, and a parent merging the range links there directly.
    RenderEntry* Tails[MergeSlotCount] = {};
    const RenderEntry* pTailsFirst = nullptr; // the range the ends belong to, with TailCount entries
    uint32_t TailCount = 0;
    bool TailsAreEnds = false; // no chain goes on past its end (the range as last handed out)

    bool HasTailsFor(const RenderEntryRange& r) const
    {
        return pTailsFirst && pTailsFirst == r.pFirst && TailCount == r.GetCount();
    }
    // StripMerges at this container's depth, from the ends when they belong to r.
    void StripHandedRange(RenderEntryRange* r);

public:
    // r's chain ends into out when known (r as this container last handed it out).
    bool GetChainEnds(const RenderEntryRange& r, RenderEntry** out) const;

private:
    TreeCacheNode** pChildArray = nullptr;
    uint32_t ChildArraySize = 0;
    uint32_t ChildArrayCapacity = 0;
    bool ChildArrayStale = true;
};

class TreeCacheRoot final : public TreeCacheContainer
{
public:
    TreeCacheRoot(uint16_t flags, TreeNode* node);
    ~TreeCacheRoot() override;

    void HandleChanges(HAL* hal, uint32_t changeBits) override;

    void AddToUpdate(TreeCacheNode* node, uint32_t bits);
    void AddToUpdateSorted(TreeCacheNode* node, uint32_t bits);
    void SortUpdatesByDepth();
    void UpdateTree(HAL* hal);
    void Draw(HAL* hal);
    // From the root's viewport; false when the visible part is empty (rectangle left as it was).
    bool RecalcClipRect();

    uint32_t GetBucketCapacity() const { return BucketCapacity; }

    RectF ClipRect;
    TreeCacheNode* pUpdateList = nullptr;
    uint8_t ViewportVisible = 0;
    uint8_t DisplayFlag = 0;
    uint8_t Bucketed = 0;
    TreeCacheNode** pBuckets;
    uint32_t BucketSize = 0;
    uint32_t BucketCapacity = 32;
    MemoryHeap* pHeap;
    TreeCacheNode* EmptyBucket = nullptr;
    TreeCacheNode* InsideBuckets[32] = {};
    // A list of roots the HAL keeps, linked through the sibling links.
    TreeCacheLinks* pRootList = nullptr;
    // The viewport's orientation bits are set (culling is off), as of the last clip rectangle.
    uint8_t Turned = 0;
    // The last preparation of the range left nothing to do again: a pass that changes no range and
    // no key skips it.
    uint8_t PrepareSettled = 0;

private:
    bool PushToBucket(TreeCacheNode* node);
    bool GrowBuckets(uint32_t index);
    void BuildParams(const TreeCacheNode* q, uint32_t c, UpdateParams* p, uint32_t* bits);
};

// A node drawing one render entry: shape layers and text.
class TreeCacheMeshBase : public TreeCacheNode
{
public:
    TreeCacheMeshBase(TreeNode* node, const RenderKey& key, uint16_t flags);
    ~TreeCacheMeshBase() override;

    void HandleChanges(HAL*, uint32_t) override {}
    void DetachFromRoot() override;
    bool GetRange(HAL* hal, RenderEntryRange* out, uint32_t flags) override;
    void UpdateRange(HAL* hal, uint32_t flags) override;
    void UpdateMatrixHandle(const UpdateParams& params, MatrixPool* pool, uint32_t bits);
    MeshBase* GetMesh(HAL* hal) override = 0;
    virtual void ReleaseMesh() = 0;

    RenderEntry Entry;
};

// The viewport clipped to its buffer (and scissor when asked and flagged); false when empty.
bool GetClippedRect(const Viewport& vp, int32_t out[4], bool useScissor);

// The container's cache node made when missing, linked through UpdateInsertIntoParent; null when the
// heap refused.
TreeCacheNode* CreateContainerCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                        TreeNode* node, uint16_t depth);

// The HAL's side of the tree cache: its displayed roots and the change listener.
class TreeCacheRoots
{
public:
    TreeCacheRoots() { List.pPrev = List.pNext = &List; }
    ~TreeCacheRoots();
    TreeCacheRoots(const TreeCacheRoots&) = delete;
    TreeCacheRoots& operator=(const TreeCacheRoots&) = delete;

    // Creates the root on first use and updates it; draws it when its viewport is visible.
    void Display(HAL* hal, TreeRoot* root);
    // One change record on its node's cache node (parent and node queueing included).
    static void DispatchChange(HAL* hal, TreeNode* node, uint32_t changeBits);
    // Every record, then per root: ForceUpdateContent when forced, sort and pass.
    void EntryChanges(HAL* hal, ContextImpl::EntryChangeChunk* first, bool force);
    static void EntryDestroy(ContextImpl::Entry* entry);

    TreeCacheLinks List;
};

} // namespace Lodestone::Render
