#pragma once
// Scale-9 grids. Scale9GridInfo is what a display object hands to the renderer: the grid of its
// nearest grid owner, the owner's matrix, the shape-to-owner matrix and the owner's bounds.
// Scale9GridTransform moves points, in an object's space, to where the grid puts them: the corner
// cells keep their size as measured after the view matrix while the edges and the centre stretch. It
// holds nine cell matrices, each mapping one cell of the grid-space bounds onto its part of the
// transformed bounds; BuildImageMesh cuts an image rectangle into the convex pieces of each cell.
//
// Threading: immutable after construction. Errors: degenerate input gives finite (identity) cells.
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/ShapeBounds.h"
#include "render/VertexOutput.h"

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

    // The long mesh key (17 values) of a mesh built under view at morphRatio; out[16] is the caller's.
    void GetMeshKey(const Matrix2x4& view, float morphRatio, float out[17]) const;

    RectF Grid;            // in the owner's space
    Matrix2x4 GridMatrix;  // the owner's matrix
    Matrix2x4 ShapeMatrix; // shape space to owner space
    RectF Bounds;          // the owner's bounds in its own space
};

// What a mesh made under a scale-9 grid keeps: the grid node's grid, bounds and matrix, the matrices
// from the mesh's node up to the grid node (ShapeMatrix) and the view the mesh was made for.
class Scale9MeshInfo final : public Scale9GridInfo
{
public:
    Scale9MeshInfo(const RectF& grid, const Matrix2x4& gridMatrix, const Matrix2x4& innerMatrix,
                   const RectF& bounds, const Matrix2x4& view)
        : Scale9GridInfo(grid, gridMatrix, innerMatrix, bounds), ViewMatrix(view)
    {
    }

    Matrix2x4 ViewMatrix;
};

// An image rectangle cut along a grid: positions and texture coordinates (ImageVertex) and a
// triangle list. Room for the largest cut inside; indices beyond 72 move to the heap.
struct Scale9ImageMesh
{
    static constexpr unsigned MaxVertices = 24, InlineIndices = 72;

    Scale9ImageMesh() = default;
    ~Scale9ImageMesh();
    Scale9ImageMesh(const Scale9ImageMesh&) = delete;
    Scale9ImageMesh& operator=(const Scale9ImageMesh&) = delete;

    const uint16_t* GetIndices() const { return pIndices ? pIndices : Indices; }
    // False when the heap refused.
    [[nodiscard]] bool PushIndex(MemoryHeap* heap, uint16_t index);

    ImageVertex Vertices[MaxVertices] = {};
    unsigned VertexCount = 0;
    uint16_t Indices[InlineIndices] = {};
    uint16_t* pIndices = nullptr; // heap copy once the inline room is full
    unsigned IndexCount = 0;
    unsigned IndexCapacity = InlineIndices;
};

class Scale9GridTransform final : public PointTransformer
{
public:
    // grid and bounds in grid space; a maps grid space to where sizes are measured; b maps the
    // object's space to grid space.
    Scale9GridTransform(const RectF& grid, const Matrix2x4& a, const Matrix2x4& b, const RectF& bounds);
    // A shape mesh's: the info's grid and bounds, a = view (owner space to the target), b = the info's
    // shape matrix; results are further mapped by extra.
    Scale9GridTransform(const Scale9GridInfo& info, const Matrix2x4& view, const Matrix2x4& extra);

    // A point in the object's space.
    PointF TransformPoint(float x, float y) const { return TransformGridPoint(B.Transform(PointF{x, y})); }
    PointF TransformGridPoint(PointF p) const;
    // The bounds of the four transformed corners.
    RectF TransformRect(const RectF& r) const;
    // The cell (0-8, row-major) of a grid-space point; points on a grid line belong to the inner cell.
    static unsigned GetCell(const RectF& grid, float x, float y);

    void Transform(float* x, float* y) const override
    {
        const PointF p = TransformPoint(*x, *y);
        *x = p.x, *y = p.y;
    }
    // The average length of the image of the unit diagonal over the cells.
    float GetScale() const override { return DiagonalScale; }
    float GetXScale() const override { return XScale; }
    float GetYScale() const override { return YScale; }

    const Matrix2x4& GetCellMatrix(unsigned cell) const { return Cells[cell]; }
    const RectF& GetBounds() const { return Bounds; }
    const Matrix2x4& GetGridMatrix() const { return B; }
    const Matrix2x4& GetBackMatrix() const { return Back; }

    // Cuts rect (object space) into the convex pieces of each cell, texture coordinates from the
    // position in rect through imageMatrix after fill's mirroring, then moves every vertex. False when
    // the heap refused room for indices.
    [[nodiscard]] static bool BuildImageMesh(Scale9ImageMesh* mesh, MemoryHeap* heap,
                                             const Scale9GridTransform& grid, const RectF& rect,
                                             const Matrix2x4& imageMatrix, const Matrix2x4& fill);

private:
    void buildCells();

    RectF Grid;
    Matrix2x4 A;
    Matrix2x4 B;
    RectF Bounds;
    RectF UsedGrid;
    Matrix2x4 Back;
    Matrix2x4 Cells[9];
    float DiagonalScale = 1, XScale = 1, YScale = 1;
};

} // namespace Lodestone::Render
