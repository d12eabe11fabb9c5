/*
 * Stores what the strokers draw and hands it out in the tessellator's formats. Adds normally write
 * through room pointers into the last page; the two slow functions here run when that room is used
 * up, reset or withdrawn after a failure, and fetch the next one. Transform and MapBoundsToRect
 * rewrite the vertices in place and bring the bounds along, so the readers need no further step.
 */
#include "render/tess/StrokeMesh.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

void StrokeMesh::Empty()
{
    // Tested before Generation is renewed below: the pages of a released heap must be forgotten,
    // not reused.
    if (isStale())
    {
        Vertices.Reset();
        Triangles.Reset();
    }
    else
    {
        Vertices.Clear();
        Triangles.Clear();
    }
    Generation = pHeap->GetGeneration();
    Bounds = TessBounds::Empty();
    Bounded = 0;
    Failed = false;
    VertexRoom = VertexRoomEnd = nullptr;
    TriangleRoom = TriangleRoomEnd = nullptr;
}

int32_t StrokeMesh::addVertexToNewRoom(double x, double y, uint16_t style, uint16_t coverage)
{
    const uint64_t n = Vertices.GetSize();
    StrokeMeshVertex* slot = Failed || n >= StrokeMaxMeshVertices ? nullptr : Vertices.Append();
    if (!slot)
    {
        fail();
        return 0;
    }
    *slot = {float(x), float(y), style, coverage};
    // Pages end on multiples of 16, and so does the vertex limit: no room reaches past it.
    Vertices.GetRoom(&VertexRoom, &VertexRoomEnd);
    return int32_t(n);
}

void StrokeMesh::addTriangleToNewRoom(int32_t a, int32_t b, int32_t c)
{
    StrokeMeshTriangle* slot = Failed ? nullptr : Triangles.Append();
    if (!slot)
    {
        fail();
        return;
    }
    *slot = {{a, b, c}};
    Triangles.GetRoom(&TriangleRoom, &TriangleRoomEnd);
}

void StrokeMesh::Transform(const Matrix2x4& m)
{
    Sync();
    Bounds = TessBounds::Empty();
    Vertices.ForEach(
        [&](StrokeMeshVertex& v)
        {
            // Both results are computed before v is written, as y still needs the old v.x.
            const float x = m.M[0][0] * v.x + m.M[0][1] * v.y + m.M[0][3];
            const float y = m.M[1][0] * v.x + m.M[1][1] * v.y + m.M[1][3];
            v.x = x;
            v.y = y;
            include(x, y);
        });
    Bounded = Vertices.GetSize();
}

const Matrix2x4& StrokeMesh::MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2)
{
    out->SetIdentity();
    Sync();
    catchUp();
    if (Bounds.IsDegenerate()) return *out;
    const float sx = (x2 - x1) / (Bounds.MaxX - Bounds.MinX), sy = (y2 - y1) / (Bounds.MaxY - Bounds.MinY);
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx == 0 || sy == 0) return *out;
    const TessBounds b = Bounds;
    Vertices.ForEach(
        [&](StrokeMeshVertex& v)
        {
            v.x = (v.x - b.MinX) * sx + x1;
            v.y = (v.y - b.MinY) * sy + y1;
        });
    Bounds = {x1, y1, x2, y2};
    // The matrix leads from the new coordinates back to the old: with x from 10..30 mapped to
    // 0..100, sx is 5, 20 becomes 50, and 50 / 5 + 10 gives 20 again.
    out->M[0][0] = 1 / sx;
    out->M[0][3] = b.MinX - x1 / sx;
    out->M[1][1] = 1 / sy;
    out->M[1][3] = b.MinY - y1 / sy;
    return *out;
}

void StrokeMesh::GetMesh(TessMesh* out) const
{
    *out = TessMesh{0, 1, 0, 0, 0, 0, GetVertexCount()};
}

unsigned StrokeMesh::GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const
{
    const unsigned total = GetVertexCount();
    if (mesh->StartVertex >= total) return 0;
    const unsigned n = std::min(capacity, total - mesh->StartVertex);
    for (unsigned i = 0; i < n; ++i)
    {
        const StrokeMeshVertex& v = Vertices[mesh->StartVertex + i];
        TessVertex& o = out[i];
        o.x = v.x;
        o.y = v.y;
        o.Idx = 0;
        o.Styles[0] = v.Style;
        o.Styles[1] = 0;
        o.Flags = v.Coverage ? 2 : 0;
    }
    // StartVertex is the caller's cursor: repeated calls return successive batches, then 0.
    mesh->StartVertex += n;
    return n;
}

// Indices are cut to 16 bits, so they survive only in a mesh of at most 65536 vertices.
void StrokeMesh::GetTrianglesI16(uint16_t* out, unsigned first, unsigned count) const
{
    const unsigned total = GetTriangleCount();
    for (unsigned i = first; i < first + count && i < total; ++i)
        for (int k = 0; k < 3; ++k)
            *out++ = uint16_t(Triangles[i].V[k]);
}

} // namespace Lodestone::Render
