// The renderer's meshes of one text layout. A build walks the layout's records once, decides for every
// glyph whether it is drawn from the raster glyph cache or tessellated from its outline, sorts what it
// collected into layers (backgrounds, highlights, shadow and face glyph quads, inline images, vector
// glyphs, underlines, the cursor, the clip mask) and makes one mesh per layer. The mesh cache then asks
// for each layer's vertices through GetData.
//
// Ownership: one provider per text cache node; AddRef and Release do nothing. Entries hold a reference
// on their fill, image and font; layers on their mesh, fill, glyph shape and mesh-key use.
// Threading: render thread only.
// Errors: a build never fails; glyphs the glyph cache cannot make are left out or drawn as vectors or a
// placeholder box; a mesh the heap refuses leaves its layer without mesh.
#pragma once

#include "kernel/Array.h"
#include "render/MatrixPool.h"
#include "render/Mesh.h"
#include "render/ShapeData.h"
#include "render/glyph/GlyphCache.h"
#include "render/text/TextLayout.h"
#include "render/text/TextMeshData.h"
#include "render/treecache/MeshKey.h"

#include <cstdint>

namespace Lodestone::Render
{
class TextBatch;
}

namespace Lodestone::Render::Text
{

// One glyph outline drawn as a vector shape: white vertices in outline units (the layer's colour
// transform gives the glyph colour); its meshes are keyed by scale so that equal glyphs at close
// scales share one mesh.
class TextGlyphShape final : public MeshProvider
{
public:
    explicit TextGlyphShape(ShapeDataInterface* outline) : pOutline(outline) {}
    // The last release hands the mesh keys back first.
    void Release() override;

    bool GetData(HAL* hal, const MeshRequest& request, VertexOutput* output,
                 unsigned meshFlags) const override;
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(FillData* out, unsigned layer, unsigned fillIndex, unsigned meshFlags) const override;
    RectF GetIdentityBounds() const override { return Bounds; }
    RectF GetBounds(const Matrix2x4&, float) const override { return Bounds; }
    DeferredReleaseHandle* GetKeyHandle() override { return &KeyHandle; }
    const ShapeDataInterface* GetOutline() const { return pOutline.GetPtr(); }

    RectF Bounds;

private:
    DeferredReleaseHandle KeyHandle;
    Ptr<ShapeDataInterface> pOutline;
};

struct TextEntry
{
    uint16_t Type = 0;
    uint16_t TextureIndex = 0;
    uint32_t Color = 0;
    PrimitiveFill* pFill = nullptr; // one reference
    uint32_t Sequence = 0;
    RectF Quad;    // rectangles, quads and the clip rectangle
    RectF TexRect; // image glyphs: the glyph's rectangle in its picture (normalised)
    uint32_t BorderColor = 0;
    const GlyphNode* pGlyph = nullptr;
    Image* pImage = nullptr; // one reference
    Font* pFont = nullptr;   // one reference (vector glyphs)
    uint16_t GlyphIndex = 0;
    uint16_t GlyphFlags = 0;
    uint32_t Style = 0;
    float Size = 0, X = 0, Y = 0, Length = 0;
};

struct TextLayer
{
    uint32_t Type = 0;
    uint32_t First = 0;
    uint32_t Count = 0;
    Ptr<MeshBase> pMesh;
    MeshKey* pKey = nullptr; // one use (vector glyph layers)
    Ptr<TextGlyphShape> pShape;
    HMatrix Matrix; // the node's, or the glyph's own for vector glyph layers
    Ptr<PrimitiveFill> pFill;
    float Scale = 1.0f;
};

class TextMeshProvider final : public MeshProvider, public GlyphCacheUser
{
public:
    enum Flags : uint32_t
    {
        Flag_Clipped = 0x8,
        Flag_Building = 0x10,
        Flag_Built = 0x20,
        Flag_HasVectorGlyphs = 0x40,
        Flag_HasUnderlines = 0x80,
        Flag_Masked = 0x100,
        Flag_AlphaImageGlyphs = 0x200,
    };
    enum GenFlags : unsigned
    {
        Gen_ModeMask = 0x3,
        Gen_EdgeAA = 0x1,
        Gen_AllVector = 0x2,
        Gen_Scale9 = 0x8,
    };
    static constexpr uint32_t MaxLayerEntries = 16382;

    explicit TextMeshProvider(GlyphCache* cache = nullptr) : pCache(cache) {}
    ~TextMeshProvider() override;
    TextMeshProvider(const TextMeshProvider&) = delete;
    TextMeshProvider& operator=(const TextMeshProvider&) = delete;

    // Owned by its node.
    void AddRef() override {}
    void Release() override {}

    // viewProj, width and height serve only a 3-D node matrix. Always true.
    bool CreateMeshData(HAL* hal, const TextLayout* layout, const HMatrix& nodeMatrix,
                        const Matrix4x4& viewProj, int32_t width, int32_t height, unsigned genFlags);
    void Clear();
    bool IsScaleOutOfRange(const HMatrix& nodeMatrix, const Matrix4x4& viewProj, int32_t width,
                           int32_t height, uint16_t glyphFlags) const;
    // The text scale the matrices give, as a build would take it.
    static float ComputeTextScale(const HMatrix& nodeMatrix, const Matrix4x4& viewProj, int32_t width,
                                  int32_t height);
    // A vector glyph layer's matrix (node x glyph placement) and colour transform (the entry colour, then
    // the node's); answers the mesh-key flags and fills key.
    unsigned SetVectorGlyphMatrix(HAL* hal, TextLayer& layer, const TextEntry& entry,
                                  const Matrix2x4& keyMatrix, float glyphScale, const HMatrix& nodeMatrix,
                                  unsigned genFlags, float key[4]);
    // Every vector glyph layer's matrix and colour transform again for a new node matrix; a layer whose
    // mesh key no longer matches gets the mesh of a matching key. True when a layer's mesh changed.
    bool RefreshVectorGlyphMatrices(HAL* hal, const HMatrix& nodeMatrix, unsigned genFlags);
    // The mask matrix (node x the content bounds) with a reference.
    HMatrix GetMaskMatrix(HAL* hal, const HMatrix& nodeMatrix);
    HMatrix GetMatrixHandle() const { return MaskMatrix; }
    // Keeps the glyph slots pinned for this frame's draw.
    void JoinGlyphCacheList();

    // MeshProvider.
    bool GetData(HAL* hal, const MeshRequest& request, VertexOutput* output,
                 unsigned meshFlags) const override;
    unsigned GetLayerCount() const override { return unsigned(Layers.GetSize()); }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(FillData* out, unsigned layer, unsigned fillIndex, unsigned meshFlags) const override;

    // GlyphCacheUser.
    void OnGlyphsLost() override;
    Fence* GetDrawFence() const override;
    // 5 while in a batch; else over the leading layers of type at most 4, the highest state of the
    // meshes of types 2 to 4.
    int GetMeshUseState() const override;

    // Its raster glyphs are no longer pinned (the cache let them go while the text was not drawn):
    // their slots may hold other glyphs now, so the meshes must be built again.
    bool HasUnpinnedGlyphs() const { return RasterEntryCount != 0 && Pins.GetSize() == 0; }
    uint32_t GetFlags() const { return ProviderFlags; }
    bool IsBuilt() const { return (ProviderFlags & Flag_Built) != 0; }
    float GetTextScale() const { return TextScale; }
    const RectF& GetContentBounds() const { return ContentBounds; }
    const RectF& GetClipRect() const { return ClipRect; }
    const RectF& GetLayoutBounds() const { return LayoutBounds; }
    unsigned GetEntryCount() const { return unsigned(Entries.GetSize()); }
    const TextEntry& GetEntry(unsigned i) const { return Entries[i]; }
    const TextLayer& GetLayer(unsigned i) const { return Layers[i]; }
    TextLayer& GetLayer(unsigned i) { return Layers[i]; }
    GlyphCache* GetGlyphCache() const { return pCache; }

    // Batching (the text batch keeps these).
    uint32_t BatchRefCount = 0;
    TextBatch* pBatchOwner = nullptr;
    const void* pBatchKey = nullptr;

private:
    struct BuildState;

    void addGlyph(BuildState& s, unsigned glyph, bool bold, bool italic);
    void addRasterGlyphEntry(BuildState& s, uint16_t type, uint32_t color, const GlyphNode* g, float e,
                             float stretch);
    void addImageEntry(BuildState& s, Image* image, float scaleX, float scaleY, float baseline);
    void addImageGlyphEntry(BuildState& s, const FontImageGlyph& glyph);
    TextEntry* addEntry(BuildState& s, uint16_t type, uint32_t color, PrimitiveFill* fill);
    void clipPass(BuildState& s);
    void buildLayers(BuildState& s);
    void buildVectorGlyphLayer(HAL* hal, unsigned layer, const HMatrix& nodeMatrix, unsigned genFlags);
    void releaseEntries();
    void releaseLayers();
    TextGlyphShape* glyphShape(ShapeDataInterface* outline, const RectF& bounds);

    bool quadData(const TextLayer& l, VertexOutput* out) const;
    bool imageGlyphData(const TextLayer& l, VertexOutput* out) const;
    bool backgroundData(HAL* hal, VertexOutput* out, const Matrix2x4& s, const RectF& r, uint32_t fill,
                        uint32_t border, unsigned meshFlags) const;
    bool highlightData(HAL* hal, VertexOutput* out, const TextLayer& l, const Matrix2x4& s,
                       unsigned meshFlags) const;
    bool underlineData(HAL* hal, VertexOutput* out, const TextLayer& l, const Matrix2x4& s,
                       unsigned meshFlags) const;

    GlyphCache* pCache;
    uint32_t ProviderFlags = 0;
    ArrayPOD<TextEntry> Entries;
    Array<TextLayer> Layers;
    // Outline shapes of this provider's vector glyphs, kept so that their mesh keys are shared.
    Array<Ptr<TextGlyphShape>> Shapes;
    float TextScale = 1.0f;
    uint32_t RasterEntryCount = 0;
    RectF ClipRect;
    RectF ContentBounds;
    RectF LayoutBounds;
    HMatrix MaskMatrix;
};

} // namespace Lodestone::Render::Text
