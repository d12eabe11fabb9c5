#pragma once
// The one mesh of the anti-aliased and hairline strokers: vertices with a style and a coverage (1
// opaque, 0 transparent), triangles of three vertex indices, and the bounds. The strokers answer the
// mesh slots of the tessellator interface through it.
//
// Memory: paged arrays over the toolkit's stroker heap. Released under the mesh by another tool, the
// mesh reads as empty and starts over on its next input. Errors: a heap refusal or more than
// StrokeMaxMeshVertices vertices set a sticky failure; the mesh then reads as empty until Empty.
#include "render/TessellatorInterface.h"
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/FillTessellator.h"

#include <cstdint>

namespace Lodestone::Render
{

// Far beyond what 16-bit readers take (the shape code checks counts first), far below the 32-bit
// index space.
inline constexpr uint32_t StrokeMaxMeshVertices = 1u << 24;
static_assert(StrokeMaxMeshVertices % PagedGeometry::Vertices.PerPage == 0, "vertex rooms end at the limit");

struct StrokeMeshVertex
{
    float x, y;
    uint16_t Style;
    uint16_t Coverage;
};

// Indices are signed: a closed path starts its rails at placeholders -4..-1.
struct StrokeMeshTriangle
{
    int32_t V[3];
};

class StrokeMesh
{
public:
    explicit StrokeMesh(LinearHeap* heap)
        : Vertices(heap), Triangles(heap), pHeap(heap), Generation(heap->GetGeneration())
    {
    }

    // Empty; the pages stay for reuse unless the heap was released.
    void Empty();

    // The new vertex's index; 0 after a failure. Inline: the strokers call these for every vertex and
    // triangle they make; they write into the room left in the last page and count, the page
    // lookup and the failure checks out of line once a page.
    [[gnu::always_inline]] int32_t AddVertex(double x, double y, uint16_t style, uint16_t coverage)
    {
        if (VertexRoom == VertexRoomEnd) [[unlikely]]
            return addVertexToNewRoom(x, y, style, coverage);
        *VertexRoom++ = {float(x), float(y), style, coverage};
        return int32_t(Vertices.AppendCounted());
    }
    [[gnu::always_inline]] void AddTriangle(int32_t a, int32_t b, int32_t c)
    {
        if (TriangleRoom == TriangleRoomEnd) [[unlikely]]
            return addTriangleToNewRoom(a, b, c);
        *TriangleRoom++ = {{a, b, c}};
        Triangles.AppendCounted();
    }
    // Drops the triangles from n on.
    void CutTriangles(uint64_t n)
    {
        Triangles.Cut(n);
        TriangleRoom = TriangleRoomEnd = nullptr;
    }

    void Transform(const Matrix2x4& m);
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2);
    unsigned GetVertexCount() const { return Failed || isStale() ? 0 : unsigned(Vertices.GetSize()); }
    unsigned GetMeshCount() const { return GetTriangleCount() ? 1 : 0; }
    unsigned GetTriangleCount() const { return Failed || isStale() ? 0 : unsigned(Triangles.GetSize()); }
    void GetMesh(TessMesh* out) const;
    unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const;
    void GetTrianglesI16(uint16_t* out, unsigned first, unsigned count) const;

    bool HasFailed() const { return Failed; }
    const TessBounds& GetBounds() const
    {
        catchUp();
        return Bounds;
    }

    ArrayPagedLH<StrokeMeshVertex, PagedGeometry::Vertices> Vertices;
    ArrayPagedLH<StrokeMeshTriangle, PagedGeometry::Triangles> Triangles;

    // Starts over when the heap was released since the last look.
    void Sync()
    {
        if (isStale()) Empty();
    }

private:
    bool isStale() const { return Generation != pHeap->GetGeneration(); }
    int32_t addVertexToNewRoom(double x, double y, uint16_t style, uint16_t coverage);
    void addTriangleToNewRoom(int32_t a, int32_t b, int32_t c);
    void fail()
    {
        Failed = true;
        VertexRoom = VertexRoomEnd = nullptr;
        TriangleRoom = TriangleRoomEnd = nullptr;
    }
    // The bounds take in the vertices added since the last look: a pass over them when asked is
    // cheaper than four comparisons in every add.
    void catchUp() const
    {
        const uint64_t n = Vertices.GetSize();
        if (Bounded >= n || isStale()) return;
        Vertices.ForRange(Bounded, n - Bounded, [this](const StrokeMeshVertex& v) { include(v.x, v.y); });
        Bounded = n;
    }
    void include(float x, float y) const
    {
        Bounds.MinX = x < Bounds.MinX ? x : Bounds.MinX;
        Bounds.MinY = y < Bounds.MinY ? y : Bounds.MinY;
        Bounds.MaxX = x > Bounds.MaxX ? x : Bounds.MaxX;
        Bounds.MaxY = y > Bounds.MaxY ? y : Bounds.MaxY;
    }

    LinearHeap* pHeap;
    uint64_t Generation;
    mutable TessBounds Bounds = TessBounds::Empty();
    mutable uint64_t Bounded = 0; // vertices the bounds take in
    bool Failed = false;
    // Free slots of the last vertex and triangle pages; empty after a failure, so that every add
    // then takes the checked way.
    StrokeMeshVertex* VertexRoom = nullptr;
    StrokeMeshVertex* VertexRoomEnd = nullptr;
    StrokeMeshTriangle* TriangleRoom = nullptr;
    StrokeMeshTriangle* TriangleRoomEnd = nullptr;
};

} // namespace Lodestone::Render
