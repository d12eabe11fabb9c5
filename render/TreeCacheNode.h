#pragma once
// The render thread's mirror of a tree node, as far as render items read it: the node's flags, the
// matrix handle of a node that owns meshes, the node's effect items (type 1 blend, 3 filter, 4 mask),
// each with its own matrix handle, and the mesh of a mesh node. The tree cache builds and updates
// these nodes.
//
// Threading: the render thread only.
#include "kernel/Array.h"
#include "render/MatrixPool.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class MeshBase;
class TreeNode;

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

class TreeCacheNode
{
public:
    TreeCacheNode(TreeNode* entry, uint16_t flags) : pEntry(entry), Flags(flags) {}
    virtual ~TreeCacheNode() = default;
    TreeCacheNode(const TreeCacheNode&) = delete;
    TreeCacheNode& operator=(const TreeCacheNode&) = delete;

    // A counted copy of the handle of the first item of that type; the null handle when none.
    HMatrix GetItemMatrix(uint32_t type) const
    {
        for (const TreeCacheItem& item : Items)
            if (item.Type == type) return item.M;
        return HMatrix();
    }
    // The mesh a mesh node draws, with a reference for the caller; null for other nodes and while
    // the node has none.
    virtual MeshBase* GetMesh(HAL* hal)
    {
        (void)hal;
        return nullptr;
    }

    TreeNode* pEntry;
    uint16_t Flags;
    HMatrix M;
    ArrayLH<TreeCacheItem> Items;
};

} // namespace Lodestone::Render
