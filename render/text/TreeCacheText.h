// The render-thread mirror of a text node. It keeps the node's matrix handle (pixel-snapped for text
// that asks for it), the text mesh provider that turns the node's layout into meshes, and one render
// entry with a text key; text batches build and draw its meshes. The meshes are dropped when the
// content, the edge anti-aliasing mode or the 3-D state changes or the text scale strays too far; the
// next preparation of the batch builds them again.
//
// Threading: the render thread only. Ownership: the text node owns its cache node.
#pragma once

#include "render/text/TextBatch.h"
#include "render/text/TextMeshProvider.h"
#include "render/text/TreeText.h"
#include "render/treecache/TreeCacheNode.h"

#include <cstdint>

namespace Lodestone::Render
{

class TreeCacheText final : public TreeCacheMeshBase
{
public:
    TreeCacheText(TreeNode* node, GlyphCache* glyphCache, uint16_t flags);
    ~TreeCacheText() override;

    void HandleChanges(HAL* hal, uint32_t changeBits) override;
    void UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth) override;
    void UpdateTransform(HAL* hal, const TreeNode::NodeData* data, const UpdateParams& params,
                         uint32_t bits) override;
    // The meshes stay; later builds draw for the mask.
    void PropagateMaskFlag(HAL* hal, uint16_t flag) override;
    void PropagateEdgeAAMode(HAL* hal, uint16_t mode) override;
    void Propagate3DFlag(HAL* hal, uint16_t flag) override;
    void ForceUpdateContent(HAL* hal) override { HandleChanges(hal, Change_Content); }
    // Text meshes reach the HAL only through text batches.
    MeshBase* GetMesh(HAL*) override { return nullptr; }
    void ReleaseMesh() override {}

    // With glyph-parameter flag 0x1, axis-aligned 2-D text gets whole-pixel translations.
    void UpdateTextMatrixHandle(const UpdateParams& params, MatrixPool* pool, uint32_t bits);
    // The provider when built, else null.
    Text::TextMeshProvider* GetBuiltProvider() { return Provider.IsBuilt() ? &Provider : nullptr; }
    // Builds when the node has a layout and is attached; the provider when built afterwards.
    Text::TextMeshProvider* BuildMeshes(HAL* hal);
    // The 16-float shadow block of image glyphs that need one, in the handle's user element.
    void StoreShadowParams();
    // Takes the meshes out of the batch and clears the provider.
    void DropMeshes(HAL* hal);
    unsigned GetMeshGenFlags() const;
    const TreeText::NodeData* GetTextData() const
    {
        return static_cast<const TreeText::NodeData*>(pNodeData);
    }
    Text::TextMeshProvider& GetProvider() { return Provider; }

    TreeCacheText* pNextPending = nullptr;

private:
    // The 4x4 matrix and viewport of the scale test and of builds: identity and 1 x 1 unless 3-D.
    void scaleSpace(Matrix4x4* m, int32_t* width, int32_t* height) const;

    Text::TextMeshProvider Provider;
};

} // namespace Lodestone::Render
