#pragma once
// The cache nodes of shape nodes. TreeCacheShapeMesh draws one layer of a shape's mesh provider as one
// render entry; TreeCacheShapeGroup holds one mesh node per layer when the provider has more than one
// (or none: it then stays empty).
//
// A mesh node's key is what it is drawn with: a primitive fill made from the layer's one fill (kind 1),
// or, for a layer of several fills, the provider itself drawn as complex meshes (kind 2); each in a 2-D
// and a 3-D family. Its mesh comes through a mesh key of the provider's key set: the scale and rotation
// of the matrix it is drawn under, the morph ratio and, under a scale-9 grid, the grid. Translation
// alone never asks for a new mesh; the first mesh is made when the node is first drawn (GetMesh), and
// transform updates re-key only nodes that already have one.
//
// Threading: the render thread only. Ownership: the tree node owns its cache node; a group owns its
// mesh nodes. Errors: a node that cannot be allocated is left out (null); a mesh that cannot be keyed
// or made is not drawn (GetMesh gives null) and is asked for again at the next request.
#include "render/image/Image.h"
#include "render/treecache/TreeCacheNode.h"

#include <cstdint>

namespace Lodestone::Render
{

class MeshKey;
class Scale9MeshInfo;

// Mesh key flags of a shape layer.
enum ShapeMeshKeyFlags : unsigned
{
    ShapeKey_Fill = 0x0001, // on a stroke layer: the stroke is hinted
    ShapeKey_Stroke = 0x0002,
    ShapeKey_Scale9 = 0x0010,
    ShapeKey_ScaledStroke = 0x0020, // the stroke's width follows the scale both ways
    ShapeKey_EdgeAA = 0x0040,
    ShapeKey_Mask = 0x0080,
    ShapeKey_MorphGradients = 0x0100,
    ShapeKey_Degenerate = 0x8000,
};

// Mesh generation flags of a cache node's flag word: 2 part of a mask, else 1 when anti-aliased (mode
// exactly 4); plus 8 under a scale-9 grid.
unsigned GetShapeMeshGenFlags(uint16_t cacheFlags);

class TreeCacheShapeMesh final : public TreeCacheMeshBase
{
public:
    // Null when the heap refused. node is null for a group's child.
    static TreeCacheShapeMesh* Create(HAL* hal, TreeCacheNode* parent, MeshProvider* provider, unsigned layer,
                                      uint16_t flags, TreeNode* node, float morphRatio);
    ~TreeCacheShapeMesh() override;

    void HandleChanges(HAL* hal, uint32_t changeBits) override;
    // A mesh node has no children: its flags follow its parent and data.
    void UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth) override;
    void UpdateTransform(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                         uint32_t bits) override;
    void PropagateMaskFlag(HAL* hal, uint16_t flag) override;
    void PropagateScale9Flag(HAL* hal, uint16_t flag) override;
    void PropagateEdgeAAMode(HAL* hal, uint16_t mode) override;
    void Propagate3DFlag(HAL* hal, uint16_t flag) override;
    // Fresh images: the key is built again.
    void ForceUpdateContent(HAL* hal) override { RefreshBatchKey(hal); }
    // Made on demand while attached; with a reference for the caller.
    MeshBase* GetMesh(HAL* hal) override;
    // Drops the mesh key (ReleaseMeshKey).
    void ReleaseMesh() override;

    // The key of a layer drawn from start (its flags and ancestors tell 3-D); the fill's picture goes to
    // fillImage. Without a HAL the key is a primitive key over no fill.
    static void BuildBatchKey(RenderKey* out, HAL* hal, const TreeCacheNode* start, MeshProvider* provider,
                              unsigned layer, uint16_t flags, Ptr<Image>* fillImage, float morphRatio);
    // A new key; the mesh key goes and the parent rebuilds its range.
    void RebuildBatchKey(HAL* hal);
    // As RebuildBatchKey when the key differs; an equal key only refreshes the fill matrix.
    void RefreshBatchKey(HAL* hal);
    // The key values (4, or 17 under a scale-9 grid) and flags of layer under matrix k; info receives
    // the grid record of a scale-9 key.
    unsigned ComputeMeshKey(MeshProvider* provider, const Matrix2x4& k, unsigned layer, float* keyData,
                            Ptr<Scale9MeshInfo>* info, float morphRatio) const;
    // True when the node now holds another mesh key (made with its mesh when new).
    bool UpdateMesh(HAL* hal, MeshProvider* provider, float morphRatio, const Matrix2x4& k, unsigned genFlags,
                    unsigned* outFlags);
    // The 2-D matrix a 3-D drawn mesh is keyed by: the provider's bounds as projected into the root's
    // viewport, a uniform scale when nearly flat or for a stroke layer.
    void GetKeyMatrix3D(HAL* hal, Matrix2x4* out, const Matrix4x4& viewProj) const;
    // Texture matrix 0 of the handle from the provider, for a primitive-fill node in a valid batch.
    void UpdateFillMatrix(HAL* hal);
    MeshProvider* GetShapeProvider() const;
    float GetMorphRatio() const;
    unsigned GetMeshGenFlags() const { return GetShapeMeshGenFlags(Flags); }

    MeshKey* GetMeshKey() const { return pMeshKey; }
    Image* GetFillImage() const { return pFillImage.GetPtr(); }
    bool IsComplex() const { return Complex; }
    unsigned GetLayer() const { return Layer; }

private:
    TreeCacheShapeMesh(TreeNode* node, const RenderKey& key, uint16_t flags, unsigned layer);
    void AdoptKey(RenderKey&& key);
    void SetFlags(HAL* hal, uint16_t flags);

    MeshKey* pMeshKey = nullptr;
    Ptr<Image> pFillImage;
    bool Complex = false;
    unsigned Layer;
};

class TreeCacheShapeGroup final : public TreeCacheContainer
{
public:
    TreeCacheShapeGroup(TreeNode* node, uint16_t flags);
    // Its mesh nodes go with it.
    ~TreeCacheShapeGroup() override;

    void HandleChanges(HAL* hal, uint32_t changeBits) override;
    // The mesh nodes, one per layer, on the first call; later ones hand down depth and root.
    void UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth) override;
    // The group's transform once, handed to every mesh node.
    void UpdateTransform(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                         uint32_t bits) override;

private:
    void MakeChildren(HAL* hal, uint16_t childDepth);
    void DestroyChildren();
};

// The shape node's cache node, made when missing and linked through UpdateInsertIntoParent; null when
// the heap refused.
TreeCacheNode* CreateShapeCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                    TreeNode* node, uint16_t depth);

// After a provider change: a mesh node whose provider no longer has one layer, or a group whose provider
// has one, is replaced by the right kind of node at its place; the node to go on with (null when none
// could be made). A node already queued in the pass is kept (it draws the new provider's layer 0, or
// a group of one).
TreeCacheNode* ReplaceShapeCacheNode(HAL* hal, TreeCacheNode* n, TreeNode* node);

} // namespace Lodestone::Render
