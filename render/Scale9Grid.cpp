// The scale-9 grid transform and image mesh, and the scale-and-rotation key of mesh matrices.
#include "render/Scale9Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace Lodestone::Render
{

namespace
{
constexpr VertexElement ShapeVertexElements[] = {{0, 0x132}, {4, 0x251}, {8, 0x1211}, {9, 0x2211}, {0, 0}};
constexpr VertexElement ImageVertexElements[] = {{0, 0x162}, {8, 0x362}, {0, 0}};

// Cell of each outside code: (x > x2) | (y > y2) << 1 | (x < x1) << 2 | (y < y1) << 3.
constexpr uint8_t CellOfCode[16] = {4, 5, 7, 8, 3, 0, 6, 0, 1, 2, 0, 0, 0, 0, 0, 0};

float Length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

// Looks at the linear part only; the keys ignore the translation, so moving an object leaves its
// key unchanged.
bool AllFinite(const Matrix2x4& m)
{
    return std::isfinite(m.M[0][0]) && std::isfinite(m.M[0][1]) && std::isfinite(m.M[1][0]) &&
           std::isfinite(m.M[1][1]);
}
} // namespace

const VertexFormat ShapeVertexFormat{sizeof(ShapeVertex), ShapeVertexElements, nullptr};
const VertexFormat ImageVertexFormat{sizeof(ImageVertex), ImageVertexElements, nullptr};

// ---- Scale and rotation keys

bool Matrix2x4::GetScaleRotationKey(const Matrix2x4& m, float key[4], Matrix2x4* residual)
{
    // A non-finite matrix has no key: NaN values never match, so each frame would add a key and mesh.
    if (!AllFinite(m)) return false;
    const float a = m.M[0][0], b = m.M[0][1], c = m.M[1][0], d = m.M[1][1];
    // These are the lengths of the transformed x and y axes, the columns (a, c) and (b, d). The
    // dot product and determinant below are sx * sy times the cosine and sine of the angle between
    // them.
    const float sx = std::sqrt(a * a + c * c), sy = std::sqrt(b * b + d * d);
    const float det = a * d - b * c, dot = a * b + c * d;
    // Finite elements can still overflow when squared, hence the second check; the negated
    // comparisons also refuse NaN.
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(det) || !std::isfinite(sx) || !std::isfinite(sy))
        return false;
    // Height of the transformed unit square above its x side. The absolute value drops mirroring,
    // so a matrix and its mirror image share a key.
    const float h = std::fabs(det) / sx;
    if (residual ? !(h >= 1e-8f) : det == 0.0f) return false;
    // t is the cotangent of the angle between the axes. key[2] folds it into a positive number: 90
    // degrees gives 1, 45 degrees (t = 1) gives 2 and 135 degrees (t = -1) gives 1/2. key[3] is
    // not written.
    const float t = dot / std::fabs(det);
    key[0] = sx;
    key[1] = sy;
    key[2] = dot >= 0 ? 1 + t : 1 / (1 - t);
    if (!residual) return true;

    // The unit square's image without the rotation, then turned so its longest direction points up.
    Matrix2x4 r(sx, 0, dot / sx, h, 0, 0);
    // Four directions cover the half circle, as opposite ones have equal lengths. The 1.05 favours
    // the y axis: under uniform scale it wins, its angle is already 90 degrees and the residual
    // gets no turn. With scales 3 and 2 the x axis wins (9 against 4.41) and is turned by 90
    // degrees.
    static constexpr PointF dirs[4] = {{1, 0}, {0.7071f, 0.7071f}, {0, 1.05f}, {-0.7071f, 0.7071f}};
    PointF best = r.Transform(dirs[0]);
    float bestLen = best.x * best.x + best.y * best.y;
    for (unsigned i = 1; i < 4; ++i)
    {
        const PointF p = r.Transform(dirs[i]);
        const float len = p.x * p.x + p.y * p.y;
        if (len > bestLen) best = p, bestLen = len;
    }
    r.AppendRotation(float(M_PI / 2) - std::atan2(best.y, best.x));
    *residual = r;
    return true;
}

// Computes the same three values as GetScaleRotationKey from SSE estimates, so results of the two
// differ slightly and must not be compared for equality. On false, key may already be partly
// written.
bool Matrix2x4::GetScaleRotationKeyFast(const Matrix2x4& m, float key[3])
{
    if (!AllFinite(m)) return false;
    const float a = m.M[0][0], b = m.M[0][1], c = m.M[1][0], d = m.M[1][1];
    const float lx = a * a + c * c, ly = b * b + d * d;
    const float det = a * d - b * c, dot = a * b + c * d;
    // Zero lengths must leave here: the reciprocal root of 0 is infinite, and 0 times infinity is
    // NaN.
    if (lx == 0.0f || ly == 0.0f || det == 0.0f || !std::isfinite(lx) || !std::isfinite(ly) ||
        !std::isfinite(det))
        return false;
    // sqrt(v) = v · rsqrt(v); the approximations are well inside the ratio bands keys compare with.
    const __m128 l = _mm_set_ps(1, 1, ly, lx);
    const __m128 s = _mm_mul_ps(l, _mm_rsqrt_ps(l));
    const float inv = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(std::fabs(det))));
    const float t = dot * inv;
    float out[4];
    _mm_storeu_ps(out, s);
    key[0] = out[0];
    key[1] = out[1];
    key[2] = dot >= 0 ? 1 + t : _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(1 - t)));
    // A tiny determinant can have an infinite reciprocal estimate, which can make key[2] infinite
    // or NaN.
    return std::isfinite(key[2]);
}

// Layout: 0-7 grid and bounds, 8-10 view key, 11 morph ratio, 12-14 shape matrix key, 15-16 zero.
// The zeros leave no float of the key undefined.
void Scale9GridInfo::GetMeshKey(const Matrix2x4& view, float morphRatio, float out[17]) const
{
    const float described[8] = {Grid.x1,   Grid.y1,   Grid.x2,   Grid.y2,
                                Bounds.x1, Bounds.y1, Bounds.x2, Bounds.y2};
    std::memcpy(out, described, sizeof(described));
    // A matrix without a key (degenerate) keys by zeros: it still has one mesh, made once.
    if (!Matrix2x4::GetScaleRotationKeyFast(view, out + 8)) out[8] = out[9] = out[10] = 0;
    out[11] = morphRatio;
    if (!Matrix2x4::GetScaleRotationKeyFast(ShapeMatrix, out + 12)) out[12] = out[13] = out[14] = 0;
    out[15] = 0;
    out[16] = 0;
}

// ---- The transform

Scale9GridTransform::Scale9GridTransform(const RectF& grid, const Matrix2x4& a, const Matrix2x4& b,
                                         const RectF& bounds)
    : Grid(grid), A(a), B(b), Bounds(bounds)
{
    buildCells();
    // Cells map from the space after B into the space after A, so undoing A and then B brings a
    // point back to the shape's own coordinates with only the distortion left.
    Back.SetToAppend(A.GetInverse(), B.GetInverse());
}

Scale9GridTransform::Scale9GridTransform(const Scale9GridInfo& info, const Matrix2x4& view,
                                         const Matrix2x4& extra)
    : Grid(info.Grid), A(view), B(info.ShapeMatrix), Bounds(info.Bounds)
{
    buildCells();
    // As above, with the view as A and the shape matrix as B; extra is applied after both are
    // undone.
    Back.SetToAppend3(A.GetInverse(), B.GetInverse(), extra);
}

void Scale9GridTransform::buildCells()
{
    const float x1 = Grid.x1, y1 = Grid.y1, x2 = Grid.x2, y2 = Grid.y2;
    // The bounds enclose the grid by a margin on every side.
    if (Bounds.x1 >= x1) Bounds.x1 = x1 - 0.9f;
    // Without a margin an outer row or column would have no extent, and MapParallelogram would get
    // a collapsed source.
    if (Bounds.y1 >= y1) Bounds.y1 = y1 - 0.9f;
    if (x2 >= Bounds.x2) Bounds.x2 = x2 + 0.9f;
    if (y2 >= Bounds.y2) Bounds.y2 = y2 + 0.9f;
    const float X1 = Bounds.x1, Y1 = Bounds.y1, X2 = Bounds.x2, Y2 = Bounds.y2;

    const PointF p00 = A.Transform(PointF{X1, Y1}), p10 = A.Transform(PointF{X2, Y1});
    const PointF p11 = A.Transform(PointF{X2, Y2});
    float w = Length(p10.x - p00.x, p10.y - p00.y), h = Length(p11.x - p10.x, p11.y - p10.y);
    // Keeps the divisions below finite when the view flattens the bounds.
    if (w == 0) w = 0.001f;
    if (h == 0) h = 0.001f;
    // Corner cells keep their grid-space size in transformed units, unless the object is too small.
    float left = (x1 - X1) / w, right = (X2 - x2) / w, top = (y1 - Y1) / h, bottom = (Y2 - y2) / h;
    // With bounds 0..100, grid 20..80 and a view scaling x by 3, w is 300 and left and right are
    // 20/300: the corners stay 20 wide and the middle takes 260. At w = 30 they would be 0.667
    // each, overlapping.
    if (left + right > 1)
    {
        // The extra 0.05 leaves the middle column some width: 0.667 each is divided by 1.383 to
        // 0.482, leaving about 0.036.
        const float s = left + right + 0.05f;
        left /= s, right /= s;
    }
    if (top + bottom > 1)
    {
        const float s = top + bottom + 0.05f;
        top /= s, bottom /= s;
    }
    const PointF ex{p10.x - p00.x, p10.y - p00.y}, ey{p11.x - p10.x, p11.y - p10.y};
    // fx and fy are the cell borders as fractions of the transformed bounds, gx and gy the same
    // borders in grid space; the two must stay in step.
    const float fx[4] = {0, left, 1 - right, 1}, fy[4] = {0, top, 1 - bottom, 1};
    const float gx[4] = {X1, x1, x2, X2}, gy[4] = {Y1, y1, y2, Y2};
    auto at = [&](float u, float v) {
        return PointF{p00.x + u * ex.x + v * ey.x, p00.y + u * ex.y + v * ey.y};
    };
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c)
        {
            // Three corners fix each cell's affine map. Neighbours use the same border points, so
            // they agree along the shared line and the mesh does not tear there.
            const float src[6] = {gx[c], gy[r], gx[c + 1], gy[r], gx[c + 1], gy[r + 1]};
            const PointF q0 = at(fx[c], fy[r]), q1 = at(fx[c + 1], fy[r]), q2 = at(fx[c + 1], fy[r + 1]);
            const float dst[6] = {q0.x, q0.y, q1.x, q1.y, q2.x, q2.y};
            Matrix2x4::MapParallelogram(&Cells[r * 3 + c], src, dst);
        }
    UsedGrid = Grid;

    float diagonal = 0, xs = 0, ys = 0;
    for (const Matrix2x4& m : Cells)
        diagonal += Length((m.M[0][0] + m.M[0][1]) * 0.7071068f, (m.M[1][0] + m.M[1][1]) * 0.7071068f);
    // The x scale is the same down a column and the y scale along a row, so the first row and the
    // first column suffice. In the example above the x scales 1, 4.33 and 1 average to 2.11.
    for (unsigned i = 0; i < 3; ++i)
    {
        xs += Length(Cells[i].M[0][0], Cells[i].M[1][0]);
        ys += Length(Cells[i * 3].M[0][1], Cells[i * 3].M[1][1]);
    }
    DiagonalScale = diagonal / 9;
    XScale = xs / 3;
    YScale = ys / 3;
}

unsigned Scale9GridTransform::GetCell(const RectF& g, float x, float y)
{
    // The comparisons are strict, so a point on a grid line falls in the middle row or column.
    // Right of x2 and above y1 gives code 1 | 8 = 9, which is cell 2. NaN compares false and gives
    // cell 4.
    const unsigned code =
        unsigned(x > g.x2) | unsigned(y > g.y2) << 1 | unsigned(x < g.x1) << 2 | unsigned(y < g.y1) << 3;
    return CellOfCode[code];
}

// p must already have been through B, as the quad in BuildImageMesh has.
PointF Scale9GridTransform::TransformGridPoint(PointF p) const
{
    const PointF q = Cells[GetCell(UsedGrid, p.x, p.y)].Transform(p);
    return Back.Transform(q);
}

RectF Scale9GridTransform::TransformRect(const RectF& r) const
{
    const PointF c[4] = {TransformPoint(r.x1, r.y1), TransformPoint(r.x2, r.y1), TransformPoint(r.x2, r.y2),
                         TransformPoint(r.x1, r.y2)};
    // Starting from a corner and taking minima and maxima keeps x1 <= x2 and y1 <= y2 even when
    // the transform mirrors or rotates.
    RectF out{c[0].x, c[0].y, c[0].x, c[0].y};
    for (const PointF& p : c)
    {
        out.x1 = std::min(out.x1, p.x), out.y1 = std::min(out.y1, p.y);
        out.x2 = std::max(out.x2, p.x), out.y2 = std::max(out.y2, p.y);
    }
    return out;
}

// ---- Image meshes

Scale9ImageMesh::~Scale9ImageMesh()
{
    Memory::Free(pIndices);
}

bool Scale9ImageMesh::PushIndex(MemoryHeap* heap, uint16_t index)
{
    // Indices live in the inline array until it is full; pIndices is null until then. A failed
    // allocation returns before anything changes, so the indices so far stay valid.
    if (IndexCount == IndexCapacity)
    {
        const unsigned capacity = IndexCapacity * 2;
        auto* grown = static_cast<uint16_t*>(heap->Alloc(capacity * sizeof(uint16_t)));
        if (!grown) return false;
        std::memcpy(grown, GetIndices(), IndexCount * sizeof(uint16_t));
        Memory::Free(pIndices);
        pIndices = grown;
        IndexCapacity = capacity;
    }
    (pIndices ? pIndices : Indices)[IndexCount++] = index;
    return true;
}

// Clips the image's quad against the grid lines, triangulates the piece in each cell, then
// distorts the vertices. On false the index list is incomplete and the positions are still
// undistorted, so the mesh must not be drawn.
bool Scale9GridTransform::BuildImageMesh(Scale9ImageMesh* mesh, MemoryHeap* heap,
                                         const Scale9GridTransform& grid, const RectF& rect,
                                         const Matrix2x4& imageMatrix, const Matrix2x4& fill)
{
    if (!heap) heap = Memory::GetGlobalHeap();
    // Only the counts are reset, so a mesh built again keeps its grown index buffer.
    mesh->VertexCount = 0;
    mesh->IndexCount = 0;
    const RectF& g = grid.UsedGrid;
    const PointF q[4] = {
        grid.B.Transform(PointF{rect.x1, rect.y1}), grid.B.Transform(PointF{rect.x2, rect.y1}),
        grid.B.Transform(PointF{rect.x2, rect.y2}), grid.B.Transform(PointF{rect.x1, rect.y2})};

    // Texture coordinates: the position within the quad, mirrored as the fill is, through the image
    // matrix; taken before any distortion.
    Matrix2x4 uv;
    const float src[6] = {q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y};
    const float unit[6] = {0, 0, 1, 0, 1, 1};
    Matrix2x4::MapParallelogram(&uv, src, unit);
    // Reduces the fill to its mirroring and quarter turns, keeping near-zero elements as they are.
    auto sign = [](float v) { return std::fabs(v) <= 1e-5f ? v : (v < 0 ? -1.0f : 1.0f); };
    const Matrix2x4 mirror(sign(fill.M[0][0]), sign(fill.M[1][0]), sign(fill.M[0][1]), sign(fill.M[1][1]), 0,
                           0);
    // Mirrors about the centre of the unit square so that coordinates stay within it: with a
    // negative x scale, 0.25 becomes -0.25, then 0.25, then 0.75.
    uv.Append(Matrix2x4::Translation(-0.5f, -0.5f));
    uv.Append(mirror);
    uv.Append(Matrix2x4::Translation(0.5f, 0.5f));
    uv.Append(imageMatrix);

    struct Record
    {
        uint8_t Cell, Vertex;
    };
    // At most 4 records come from corners, 32 from crossings (4 sides, 4 lines, 2 cells) and 16
    // from inner corners, 52 in all. One vertex may have several records, one for each cell it
    // borders.
    Record records[72];
    unsigned recordCount = 0;
    auto addVertex = [&](PointF p)
    {
        const PointF t = uv.Transform(p);
        mesh->Vertices[mesh->VertexCount] = ImageVertex{p.x, p.y, t.x, t.y};
        return uint8_t(mesh->VertexCount++);
    };
    auto record = [&](uint8_t vertex, float x, float y) {
        records[recordCount++] = Record{uint8_t(GetCell(g, x, y)), vertex};
    };

    for (const PointF& p : q)
        record(addVertex(p), p.x, p.y);
    // Crossings of each side with the grid lines belong to the cells on both sides of the line.
    const float hw = (g.x2 - g.x1) * 0.5f, hh = (g.y2 - g.y1) * 0.5f;
    for (unsigned i = 0; i < 4; ++i)
    {
        const PointF a = q[i], b = q[(i + 1) & 3];
        for (float x : {g.x1, g.x2})
        {
            const float d = b.x - a.x;
            // A side almost parallel to the line has no usable crossing, and the division would
            // blow up.
            if (!(std::fabs(d) >= 0.001f)) continue;
            const float t = (x - a.x) / d;
            // The slack keeps a crossing at a quad corner from being lost to rounding; at worst it
            // adds a coincident vertex.
            if (!(t >= -1e-5f && t <= 1.00001f)) continue;
            const PointF p{x, a.y + t * (b.y - a.y)};
            const uint8_t v = addVertex(p);
            // Probes half a grid width to either side to find the two cells. For a grid of 20..80,
            // the line at 20 probes -10 (left) and 50 (middle), the line at 80 probes 50 and 110.
            record(v, x - hw, p.y);
            record(v, x + hw, p.y);
        }
        for (float y : {g.y1, g.y2})
        {
            const float d = b.y - a.y;
            if (!(std::fabs(d) >= 0.001f)) continue;
            const float t = (y - a.y) / d;
            if (!(t >= -1e-5f && t <= 1.00001f)) continue;
            const PointF p{a.x + t * (b.x - a.x), y};
            const uint8_t v = addVertex(p);
            record(v, p.x, y - hh);
            record(v, p.x, y + hh);
        }
    }
    // Inner grid corners inside the quad belong to the four cells around them.
    auto inside = [&](PointF p)
    {
        // The point is inside when it lies on the same side of the four edges, whichever way the
        // quad winds. Edges it lies on are skipped; a quad collapsed to a line gives no side and
        // returns false.
        int side = 0;
        for (unsigned i = 0; i < 4; ++i)
        {
            const PointF a = q[i], b = q[(i + 1) & 3];
            const float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
            if (s == 0) continue;
            if (side == 0) side = s;
            if (s != side) return false;
        }
        return side != 0;
    };
    for (float y : {g.y1, g.y2})
        for (float x : {g.x1, g.x2})
        {
            const PointF p{x, y};
            if (!inside(p)) continue;
            const uint8_t v = addVertex(p);
            record(v, x - hw, y - hh);
            record(v, x + hw, y - hh);
            record(v, x - hw, y + hh);
            record(v, x + hw, y + hh);
        }

    // Each cell's vertices form a convex piece: a fan around their centroid, in angle order.
    std::stable_sort(records, records + recordCount,
                     [](const Record& l, const Record& r) { return l.Cell < r.Cell; });
    for (unsigned first = 0; first < recordCount;)
    {
        unsigned end = first;
        while (end < recordCount && records[end].Cell == records[first].Cell)
            ++end;
        const unsigned n = end - first;
        // A cell the quad merely touches has one or two records and no area.
        if (n >= 3)
        {
            float cx = 0, cy = 0;
            for (unsigned i = first; i < end; ++i)
                cx += mesh->Vertices[records[i].Vertex].x, cy += mesh->Vertices[records[i].Vertex].y;
            cx /= float(n), cy /= float(n);
            float angle[Scale9ImageMesh::MaxVertices];
            for (unsigned i = first; i < end; ++i)
            {
                const ImageVertex& v = mesh->Vertices[records[i].Vertex];
                angle[records[i].Vertex] = std::atan2(v.y - cy, v.x - cx);
            }
            std::sort(records + first, records + end,
                      [&](const Record& l, const Record& r) { return angle[l.Vertex] < angle[r.Vertex]; });
            // The centroid only orders the points and is no vertex itself; the fan starts at the
            // first point. Five points give (0,1,2), (0,2,3) and (0,3,4).
            for (unsigned i = first + 2; i < end; ++i)
                if (!mesh->PushIndex(heap, records[first].Vertex) ||
                    !mesh->PushIndex(heap, records[i - 1].Vertex) ||
                    !mesh->PushIndex(heap, records[i].Vertex))
                    return false;
        }
        first = end;
    }
    // This must come last: texture coordinates, cell choice and angles all need undistorted
    // positions. One moved position serves the cells sharing a vertex, since their maps agree on
    // the grid lines.
    for (unsigned i = 0; i < mesh->VertexCount; ++i)
    {
        ImageVertex& v = mesh->Vertices[i];
        const PointF p = grid.TransformGridPoint(PointF{v.x, v.y});
        v.x = p.x, v.y = p.y;
    }
    return true;
}

} // namespace Lodestone::Render
