#pragma once
// What the tree cache's transform pass asks of a node's effects (blend, filter, mask): where their
// layers land on screen and whether a cached layer must be drawn anew. The effects themselves, their
// render entries and the chain's building live with the render-entry ranges.
//
// Threading: the render thread only. Ownership: a tree-cache node owns its chain (first = outermost).
#include "render/Matrix2x4.h"
#include "render/MatrixPool.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class State;

class NodeEffect
{
public:
    virtual ~NodeEffect() = default;
    // The state type the effect stands for (1 blend, 3 filters, 4 mask, ...).
    virtual uint32_t GetType() const = 0;
    // Refreshed from the node's state; true when its entries changed.
    virtual bool Update(HAL* hal, const State* state) = 0;

    // Deletes every effect of the chain, first to last.
    static void DestroyChain(NodeEffect* head)
    {
        while (head)
        {
            NodeEffect* next = head->pNext;
            delete head;
            head = next;
        }
    }
    static NodeEffect* Find(NodeEffect* head, uint32_t type)
    {
        for (; head; head = head->pNext)
            if (head->GetType() == type) return head;
        return nullptr;
    }

    NodeEffect* pNext = nullptr;
    uint32_t RangeCount = 0;
};

// An effect drawn through a cached layer (blend and filter).
class NodeCachedEffect : public NodeEffect
{
public:
    virtual const Cxform& GetCxform() const = 0;
    virtual void SetCxform(const Cxform& cx) = 0;
    // The layer's area (unit square to pixels) and the node's world matrix; true when the layer must
    // be drawn anew.
    virtual bool UpdateLayerMatrix(const Matrix2x4& area, const Matrix2x4& world, bool force) = 0;
};

class NodeMaskEffect : public NodeEffect
{
public:
    // Stores the mask matrix; true when the area result differs from the stored one.
    virtual bool SetMaskMatrix(int32_t areaResult, const Matrix2x4& m) = 0;

    uint8_t Inverted = 0;
};

} // namespace Lodestone::Render
