#pragma once
// Scale-9 grids of shapes. Scale9GridInfo is what a display object hands to the renderer: the grid
// of its nearest grid owner, the owner's matrix, the shape-to-owner matrix and the owner's bounds.
// Scale9GridTransformer maps shape points so that the outer cells keep their size on screen while
// the centre cell stretches; the image-mesh builder cuts an image rectangle along the grid lines.
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/ShapeBounds.h"
#include "render/VertexOutput.h"

#include <cmath>
#include <cstdint>

namespace Lodestone::Render
{

class Scale9GridInfo : public RefCountBase<Scale9GridInfo, Stat_Mem_General>
{
public:
    Scale9GridInfo(const RectF& grid, const Matrix2x4& gridMatrix, const Matrix2x4& shapeMatrix,
                   const RectF& bounds)
        : Grid(grid), GridMatrix(gridMatrix), ShapeMatrix(shapeMatrix), Bounds(bounds)
    {
    }

    RectF Grid;            // in the owner's space
    Matrix2x4 GridMatrix;  // the owner's matrix
    Matrix2x4 ShapeMatrix; // shape space to owner space
    RectF Bounds;          // the owner's bounds in its own space
};

class Scale9GridTransformer final : public PointTransformer
{
public:
    // viewMatrix maps the owner's space to the target.
    Scale9GridTransformer(const Scale9GridInfo& info, const Matrix2x4& viewMatrix);
    PointF Transform(PointF p) const;
    void Transform(float* x, float* y) const override
    {
        const PointF p = Transform(PointF{*x, *y});
        *x = p.x, *y = p.y;
    }
    float GetScale() const override { return std::sqrt((XScale * XScale + YScale * YScale) * 0.5f); }
    float GetXScale() const override { return XScale; }
    float GetYScale() const override { return YScale; }

private:
    float mapAxis(float v, float b1, float g1, float g2, float b2, float scale) const;

    Scale9GridInfo Info;
    Matrix2x4 View;
    float XScale = 1, YScale = 1;
};

// Vertices and indices of an image rectangle cut into up to nine cells along the grid; the texture
// coordinates are the untransformed positions. Returns the index count (0: nothing to draw).
// vertices: room for 16; indices: room for 54.
unsigned BuildScale9ImageMesh(const Scale9GridTransformer& transformer, const RectF& grid,
                              const RectF& bounds, ImageVertex* vertices, unsigned* vertexCount,
                              uint16_t* indices);

} // namespace Lodestone::Render
