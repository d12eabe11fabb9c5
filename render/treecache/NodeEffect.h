#pragma once
// Node effects: render states of a tree node that wrap everything the node draws between entries of
// their own (a blend mode drawn through a layer, filters or cache-as-bitmap, a mask, a 3-D view
// matrix, a 3-D projection, renderer options). Each becomes one object in the node's effect chain, in
// a fixed order (first = outermost):
//
//   state             update flag  effect                begin key          other entries
//   1 blend mode      0x20000      NodeBlendEffect       6 (0x9000/0x3000)  end 7, data 21 layered / 20
//   3 filter set      0x200000     NodeFilterEffect      8, the set         end 9
//   4 mask node       0x40000      NodeMaskEffect        4, 0 / 0x80        end of submission 5/1, pop 5/2
//   5 view matrix     0x80000      NodeViewEffect        10, the state      end 11
//   6 projection      0x100000     NodeProjectionEffect  12, the state      end 13
//   7 renderer opts   0x400000     NodeOptionsEffect     14, the state      end 15
//
// Blend and filter effects draw through a cached layer and keep a matrix handle saying where the layer
// lands; a move the filters accept reuses the layer.
//
// Threading: the render thread only. Ownership: a tree-cache node owns its chain; effects live in the
// heap that holds their node. Errors: a factory that finds no memory makes nothing and the node keeps
// the effect's update flag, so a later update tries again.
#include "render/Matrix2x4.h"
#include "render/MatrixPool.h"
#include "render/tree/RenderEntryRange.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class State;
class TreeCacheNode;

class NodeEffect
{
public:
    virtual ~NodeEffect() = default;
    NodeEffect(const NodeEffect&) = delete;
    NodeEffect& operator=(const NodeEffect&) = delete;

    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, MemoryHeap*) noexcept;

    // The state type the effect stands for (1, 3, 4, 5, 6 or 7).
    virtual uint32_t GetType() const = 0;
    // The node that owns the effect and its entries.
    virtual TreeCacheNode* GetOwner() const = 0;
    // Refreshed from the node's state; true when its entries changed.
    virtual bool Update(HAL* hal, const State* state) = 0;
    // Puts the effect's entries around r (and the mask's range for a mask effect).
    virtual void WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange) = 0;
    // The range it wrapped last, with its own entries.
    virtual void GetRange(RenderEntryRange* out) const = 0;

    // Creates, refreshes or destroys the effects of node for the effect bits of updateFlags, in table
    // order; true when an existing effect changed. Bits whose factory found no memory are returned in
    // *retry.
    static bool UpdateChain(NodeEffect** head, HAL* hal, TreeCacheNode* node, uint32_t updateFlags,
                            uint32_t* retry = nullptr);
    // The last effect wraps first, so the first ends up outermost.
    static void WrapChain(NodeEffect* effect, RenderEntryRange* r, const RenderEntryRange* maskRange);
    // Deletes every effect of the chain, first to last.
    static void DestroyChain(NodeEffect* head);
    static NodeEffect* Find(NodeEffect* head, uint32_t type)
    {
        for (; head; head = head->pNext)
            if (head->GetType() == type) return head;
        return nullptr;
    }

    NodeEffect* pNext = nullptr;
    // Entries of the range it returned last, its own included.
    uint32_t RangeCount = 0;

protected:
    NodeEffect() = default;
    // Replaces an entry's key: out of its batch first, the new key held before the old is let go.
    static void SetKey(RenderEntry* e, const RenderKey& key);
    // begin, r, end.
    void WrapBetween(RenderEntry* begin, RenderEntry* end, RenderEntryRange* r);
};

// An effect drawn through a cached layer (blend and filter). Its handle holds: main matrix, the matrix
// the layer is drawn with; texture matrix 0 (A), the last area matrix; texture matrix 1 (B), the node's
// world matrix when the layer was made (all zero before); the user block's first 32 bytes, the area
// matrix when the layer was made; the colour transform applied to the layer.
class NodeCachedEffect : public NodeEffect
{
public:
    ~NodeCachedEffect() override = default;
    // Whether a layer made before a change of translation, rotation and scale can be drawn again.
    virtual bool CanReuseCache(bool translation, bool rotation, bool scale) const = 0;

    const Cxform& GetCxform() const { return M.GetCxform(); }
    void SetCxform(const Cxform& cx) { M.SetCxform(cx); }
    // The layer's area (unit square to pixels) N and the node's world matrix P; true when the layer
    // must be drawn anew, false when the layer moves with the node.
    bool UpdateLayerMatrix(const Matrix2x4& area, const Matrix2x4& world, bool force);

    HMatrix M;

protected:
    explicit NodeCachedEffect(const HMatrix& m);
};

class NodeBlendEffect final : public NodeCachedEffect
{
public:
    NodeBlendEffect(TreeCacheNode* owner, uint32_t mode, const HMatrix& m);
    uint32_t GetType() const override { return 1; }
    TreeCacheNode* GetOwner() const override { return Begin.pOwner; }
    bool Update(HAL* hal, const State* state) override;
    void WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange) override;
    void GetRange(RenderEntryRange* out) const override;
    bool CanReuseCache(bool, bool, bool) const override { return true; }

    RenderEntry Begin, End;
};

class FilterSet;

class NodeFilterEffect final : public NodeCachedEffect
{
public:
    NodeFilterEffect(TreeCacheNode* owner, FilterSet* filters, const HMatrix& m);
    uint32_t GetType() const override { return 3; }
    TreeCacheNode* GetOwner() const override { return Begin.pOwner; }
    bool Update(HAL* hal, const State* state) override;
    void WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange) override;
    void GetRange(RenderEntryRange* out) const override;
    bool CanReuseCache(bool translation, bool rotation, bool scale) const override;

    uint8_t Active = 0; // the set asks for a cached layer
    RenderEntry Begin, End;
};

class NodeMaskEffect final : public NodeEffect
{
public:
    NodeMaskEffect(TreeCacheNode* owner, bool inverted, int32_t areaResult, const HMatrix& maskMatrix);
    ~NodeMaskEffect() override = default;
    uint32_t GetType() const override { return 4; }
    TreeCacheNode* GetOwner() const override { return Begin.pOwner; }
    bool Update(HAL* hal, const State* state) override;
    void WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange) override;
    void GetRange(RenderEntryRange* out) const override;

    // Stores the mask matrix; true when the area result differs from the stored one (which stays).
    bool SetMaskMatrix(int32_t areaResult, const Matrix2x4& m);

    uint8_t Inverted = 0;
    RenderEntry Begin, EndSubmit, Pop;
    // 0 detached, 1 mask and node do not meet, 2 area computed.
    int32_t AreaResult = 0;
    // Maps the unit square onto the mask area.
    HMatrix MaskMatrix;
};

// View matrix (5), projection (6) and renderer options (7): a begin keyed by the state's record and
// an end.
class NodeStateEffect final : public NodeEffect
{
public:
    NodeStateEffect(TreeCacheNode* owner, uint32_t type, const State* state);
    uint32_t GetType() const override { return Type; }
    TreeCacheNode* GetOwner() const override { return Begin.pOwner; }
    bool Update(HAL* hal, const State* state) override;
    void WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange) override;
    void GetRange(RenderEntryRange* out) const override;

    // The begin key of a state of this effect's type.
    RenderKey BeginKey(const State* state) const;

    const uint32_t Type;
    RenderEntry Begin, End;
};
using NodeViewEffect = NodeStateEffect;
using NodeProjectionEffect = NodeStateEffect;
using NodeOptionsEffect = NodeStateEffect;

// Whether renderer options ask for no batching (their batching option given and set).
bool DisablesBatching(const State* options);

} // namespace Lodestone::Render
