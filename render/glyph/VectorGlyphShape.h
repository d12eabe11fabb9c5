#pragma once
// A glyph outline the glyph cache prepared for vector drawing: faux bold or italic, an outline
// (hollow) style, or a font's hinted outline or bitmap for one pixel size. Shapes are kept in the
// cache's hash and least-recently-used list, bounded by VectorShapeLimit; shapes still drawn (their
// mesh keys hold meshes) survive the bound.
//
// Threading: the render thread. Counted: the cache's hash holds one reference, callers their own.
#include "render/Matrix2x4.h"
#include "render/ShapeData.h"
#include "render/glyph/CompactGlyphShape.h"
#include "render/glyph/GlyphCache.h"

#include <cstdint>

namespace Lodestone::Render
{

class VectorGlyphShape final : public ShapeMeshProvider
{
public:
    enum Style : uint16_t
    {
        Style_Italic = 0x1,
        Style_Bold = 0x2,
    };

    explicit VectorGlyphShape(GlyphCache* cache);
    ~VectorGlyphShape() override;

    RectF GetIdentityBounds() const override { return Bounds; }
    RectF GetBounds(const Matrix2x4&, float) const override { return Bounds; }
    RectF GetCorrectBounds(const Matrix2x4&, float, MeshGenerator*, const ToleranceParams*) const override
    {
        return Bounds;
    }
    // Whether the render thread still holds meshes made from it.
    bool HasMeshes() const;
    bool IsLinked() const { return pLruNext != Unlinked(); }
    uint64_t Hash() const;
    static VectorGlyphShape* Unlinked() { return reinterpret_cast<VectorGlyphShape*>(~uintptr_t(0)); }

    VectorGlyphShape* pLruPrev = Unlinked();
    VectorGlyphShape* pLruNext = Unlinked();
    VectorGlyphShape* pHashNext = nullptr;
    const GlyphFontHandle* pFont = nullptr;
    uint16_t Glyph = 0;
    uint8_t HintedSize = 0;
    uint8_t BitmapSize = 0;
    uint16_t StyleBits = 0;
    uint16_t Outline = 0;
    Ptr<CompactGlyphShape> pOutline;
    Ptr<GlyphRasterImage> pBitmap;
    RectF Bounds;
    GlyphCache* pCache;
};

// The bounds of every point of a glyph path, curves by their extremes; (1e30, 1e30, -1e30, -1e30)
// when it has none.
RectF GlyphPathBounds(const ShapeDataInterface& shape);

} // namespace Lodestone::Render
