/*
 * Turns flattened outlines, with a fill style on the left and right of each, into meshes of
 * vertices and triangles. AddVertex, ClosePath and FinalizePath gather the input in Points and
 * Paths; Tessellate consumes it, and the getters then read Vertices, Meshes and Triangles. Sweep
 * input lives on heap 1, which is rewound halfway so that triangle lists can use its pages, while
 * vertices and meshes stay on heap 2. A failure latches Failed, later input calls do nothing, and
 * Tessellate ends with one empty mesh. Fill rule and tolerances are read while paths are
 * finalized, so they have to be set before that.
 */
#include "render/tess/FillTessellator.h"

#include "render/RenderLimits.h"
#include "render/tess/PagedSort.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

FillTessellator::FillTessellator(LinearHeap* heap1, LinearHeap* heap2)
    : pHeap1(heap1), pHeap2(heap2), Points(heap1), Paths(heap1), ComplexStyles(heap2), DenseStyles(heap2),
      StyleMatrix(heap2), Vertices(heap2), Meshes(heap2), Triangles(heap1), Pieces(heap2), Nodes(heap2),
      Sweep(heap1), AA(heap1)
{
}

void FillTessellator::resetArrays()
{
    Points.Reset();
    Paths.Reset();
    ComplexStyles.Reset();
    DenseStyles.Reset();
    StyleMatrix.Reset();
    Vertices.Reset();
    Meshes.Reset();
    Triangles.Reset();
    Pieces.Reset();
    Nodes.Reset();
    Sweep.Reset();
    AA.Reset();
    // With the lists gone, appendMesh must not add to Triangles until Tessellate has set up one
    // list per mesh again.
    ListsReady = false;
}

// Returns to an empty tessellator but keeps the settings: fill rule, tolerances, AA width and
// vertex limits survive. The arrays are reset before the heaps release their pages, so none is
// left pointing into released memory.
void FillTessellator::Clear()
{
    resetArrays();
    pHeap1->ClearAndRelease();
    pHeap2->ClearAndRelease();
    PathStart = 0;
    PathInvalid = false;
    HasComplex = false;
    MaxStyle = 0;
    DenseCount = 0;
    Bounds = TessBounds::Empty();
    Failed = false;
    OutputLimitReached = false;
    Tessellated = false;
    DroppedPieces = 0;
    EarStops = 0;
}

float FillTessellator::GetLastX() const
{
    // The last point may belong to a path already finalized; a dropped path's points are cut, so
    // the answer then falls back to the path before it.
    return Points.IsEmpty() ? 0.0f : Points.Back().x;
}

float FillTessellator::GetLastY() const
{
    return Points.IsEmpty() ? 0.0f : Points.Back().y;
}

void FillTessellator::AddVertex(float x, float y)
{
    if (Failed) return;
    // The limit counts the points of all paths held so far, not just those of the current one.
    if (Points.GetSize() >= TessMaxPoints || !Points.PushBack({x, y}))
    {
        fail();
        return;
    }
    // NaN would break the sweep's order: the whole path goes when it is finalized.
    if (!std::isfinite(x) || !std::isfinite(y)) PathInvalid = true;
}

void FillTessellator::ClosePath()
{
    // Fewer than three points since PathStart enclose nothing, so there is nothing to close.
    if (Failed || Points.GetSize() - PathStart < 3) return;
    const PointF first = Points[PathStart], last = Points.Back();
    // The first point is repeated exactly, which matters because classify compares the two ends
    // for equality without a tolerance.
    if (!(first.x == last.x && first.y == last.y)) AddVertex(first.x, first.y);
}

// Turns the points since PathStart into a path whose End is inclusive, or cuts them away, in which
// case the next path starts at the same PathStart.
void FillTessellator::FinalizePath(unsigned left, unsigned right, bool leftComplex, bool rightComplex)
{
    if (Failed) return;
    const uint64_t count = Points.GetSize();
    // Equal styles on both sides mean that crossing the outline changes nothing, so it is no
    // boundary.
    bool drop = count - PathStart < 2 || left == right || PathInvalid;
    if (!drop && StrokerMode)
    {
        // Stroker outlines fill on exactly one side, always as style 1.
        drop = (left == 0) == (right == 0);
        left = left ? 1 : 0;
        right = right ? 1 : 0;
        leftComplex = rightComplex = false;
    }
    // Cleared once its value is in drop, so that a bad point costs its own path and not the next
    // one.
    PathInvalid = false;
    if (drop)
    {
        Points.Cut(PathStart);
        return;
    }
    if (!registerStyle(left, leftComplex) || !registerStyle(right, rightComplex)) return;
    const uint32_t end = uint32_t(count - 1);
    // The fast path runs only when there is exactly one path, so a path after the first is not
    // worth classifying.
    const uint32_t kind = Paths.IsEmpty() ? classify(PathStart, end) : TessFast_None;
    if (!Paths.PushBack({PathStart, end, left, right, kind}))
    {
        fail();
        return;
    }
    PathStart = uint32_t(count);
}

// Makes room for the style in the bit set and records it if complex. Style 0 means no fill and is
// never registered.
bool FillTessellator::registerStyle(uint32_t style, bool complex)
{
    if (!style) return true;
    if (style > TessMaxStyle)
    {
        fail();
        return false;
    }
    // The set grows for plain styles too, so that every registered style has a word to look up.
    // Style 300 sits in word 9, bit 12, and so needs 10 words: the size goes from 8 to 16.
    const uint64_t words = (style >> 5) + 1;
    if (ComplexStyles.GetSize() < words)
    {
        uint64_t n = ComplexStyles.GetSize() ? ComplexStyles.GetSize() : 8;
        while (n < words)
            n *= 2;
        if (!ComplexStyles.Resize(n))
        {
            fail();
            return false;
        }
    }
    if (complex)
    {
        ComplexStyles[style >> 5] |= 1u << (style & 31);
        HasComplex = true;
    }
    MaxStyle = std::max(MaxStyle, style);
    return true;
}

// Recognizes a closed outline that can skip the sweep: a triangle with area, or a strictly convex
// quad. The closing point counts, so a triangle spans 3 in end - start and a quad 4.
uint32_t FillTessellator::classify(uint32_t start, uint32_t end) const
{
    const PointF p0 = Points[start], pn = Points[end];
    if (!(pn.x == p0.x && pn.y == p0.y)) return TessFast_None;
    // The turn at a corner between edges e1 and e2, and what counts as no turn at all.
    auto turn = [](PointF a, PointF b, PointF c, float* tolerance)
    {
        const float e1x = b.x - a.x, e1y = b.y - a.y, e2x = c.x - b.x, e2y = c.y - b.y;
        *tolerance =
            0.001f * std::max(std::fabs(e2x), std::fabs(e2y)) * std::max(std::fabs(e1x), std::fabs(e1y));
        return e1y * e2x - e2y * e1x;
    };
    float tolerance;
    if (end - start == 3)
    {
        // One corner is enough: the cross product is twice the triangle's area whichever corner it
        // is taken at.
        const float cross = turn(p0, Points[start + 1], Points[start + 2], &tolerance);
        return std::fabs(cross) > tolerance ? TessFast_Triangle : TessFast_None;
    }
    if (end - start != 4) return TessFast_None;
    const PointF p[4] = {p0, Points[start + 1], Points[start + 2], Points[start + 3]};
    unsigned below = 0, above = 0;
    // The masks wrap around the outline, so c = 4 tests the corner at p[0], between the edges from
    // p[3] and to p[1].
    for (unsigned c = 1; c <= 4; ++c)
    {
        const float cross = turn(p[c - 1], p[c & 3], p[(c + 1) & 3], &tolerance);
        below += cross < -tolerance;
        above += cross > tolerance;
    }
    // All four corners must turn the same way. A bow-tie turns twice each way and a dent turns
    // once against the rest, so both go to the sweep.
    if (below != 4 && above != 4) return TessFast_None;
    for (unsigned e = 0; e < 4; ++e)
    {
        const float dx = std::fabs(p[(e + 1) & 3].x - p[e].x), dy = std::fabs(p[(e + 1) & 3].y - p[e].y);
        // A side counts as too short when both its x and y extents are below Epsilon.
        if (Epsilon > std::max(dx, dy)) return TessFast_None;
    }
    return TessFast_Quad;
}

// Moves the output vertices and rebuilds Bounds from the results. The third matrix column is left
// out because the vertices have no z.
void FillTessellator::Transform(const Matrix2x4& m)
{
    Bounds = TessBounds::Empty();
    Vertices.ForEach(
        [&](TessVertex& v)
        {
            // Both results are computed before either is stored, since y still needs the old v.x.
            const float x = m.M[0][0] * v.x + m.M[0][1] * v.y + m.M[0][3];
            const float y = m.M[1][0] * v.x + m.M[1][1] * v.y + m.M[1][3];
            v.x = x;
            v.y = y;
            Bounds.MinX = std::min(Bounds.MinX, x);
            Bounds.MinY = std::min(Bounds.MinY, y);
            Bounds.MaxX = std::max(Bounds.MaxX, x);
            Bounds.MaxY = std::max(Bounds.MaxY, y);
        });
}

// Scales the output vertices into the given rectangle and returns the matrix that undoes it. If no
// usable scale exists, the vertices stay put and the identity is returned, which is still the
// correct way back.
const Matrix2x4& FillTessellator::MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2)
{
    out->SetIdentity();
    if (Bounds.IsDegenerate())
    {
        // fastPath leaves Bounds empty, so the extents are gathered from the vertices here.
        Bounds = TessBounds::Empty();
        Vertices.ForEach(
            [&](const TessVertex& v)
            {
                Bounds.MinX = std::min(Bounds.MinX, v.x);
                Bounds.MinY = std::min(Bounds.MinY, v.y);
                Bounds.MaxX = std::max(Bounds.MaxX, v.x);
                Bounds.MaxY = std::max(Bounds.MaxY, v.y);
            });
        if (Bounds.IsDegenerate()) return *out;
    }
    // The bounds rectangle onto the target: a scale and an offset per axis. Applied relative to the
    // bounds' corner, so that vertices land inside the target even when the bounds are small
    // against their distance from the origin.
    const float sx = (x2 - x1) / (Bounds.MaxX - Bounds.MinX), sy = (y2 - y1) / (Bounds.MaxY - Bounds.MinY);
    // A target of zero width or height gives a scale of 0, which has no inverse for the returned
    // matrix.
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx == 0 || sy == 0) return *out;
    const TessBounds b = Bounds;
    Vertices.ForEach(
        [&](TessVertex& v)
        {
            v.x = (v.x - b.MinX) * sx + x1;
            v.y = (v.y - b.MinY) * sy + y1;
        });
    // What the caller gets is the way back.
    out->M[0][0] = 1 / sx;
    out->M[0][3] = b.MinX - x1 / sx;
    out->M[1][1] = 1 / sy;
    out->M[1][3] = b.MinY - y1 / sy;
    return *out;
}

// Counts input points until Tessellate has run and output vertices afterwards.
unsigned FillTessellator::GetVertexCount() const
{
    return unsigned(Tessellated ? Vertices.GetSize() : Points.GetSize());
}

unsigned FillTessellator::GetMeshCount() const
{
    return unsigned(Meshes.GetSize());
}

unsigned FillTessellator::GetMeshVertexCount(unsigned mesh) const
{
    return mesh < Meshes.GetSize() ? Meshes[mesh].VertexCount : 0;
}

unsigned FillTessellator::GetMeshTriangleCount(unsigned mesh) const
{
    return mesh < Triangles.GetCount() ? unsigned(Triangles[mesh].Size) : 0;
}

void FillTessellator::GetMesh(unsigned mesh, TessMesh* out) const
{
    *out = mesh < Meshes.GetSize() ? Meshes[mesh] : TessMesh{};
    // StartVertex is the read cursor of GetVertices, so a fresh copy of the mesh starts at the
    // beginning.
    out->StartVertex = 0;
}

// Scans the shared vertex array for this mesh's vertices and leaves the resume position in
// StartVertex, so large meshes can be read in batches. With vertices of meshes 0, 1, 0, 0 and a
// capacity of 2, the first call for mesh 0 returns entries 0 and 2 and stops at 3; the second
// returns entry 3. The array order is also the order of Idx, so the indices from GetTrianglesI16
// match the vertices as delivered.
unsigned FillTessellator::GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const
{
    const uint64_t size = Vertices.GetSize();
    uint64_t i = mesh->StartVertex;
    unsigned n = 0;
    while (n < capacity && i < size)
    {
        const TessVertex& v = Vertices[i++];
        if (v.Mesh == mesh->MeshIdx) out[n++] = v;
    }
    mesh->StartVertex = uint32_t(i);
    return n;
}

void FillTessellator::GetTrianglesI16(unsigned mesh, uint16_t* out, unsigned first, unsigned count) const
{
    if (mesh >= Triangles.GetCount()) return;
    const auto& list = Triangles[mesh];
    // The sum is formed in 64 bits so that a large first plus count cannot wrap, and is then
    // clipped to the list.
    const uint64_t end = std::min<uint64_t>(uint64_t(first) + count, list.Size);
    for (uint64_t t = first; t < end; ++t)
        for (unsigned c = 0; c < 3; ++c)
            *out++ = uint16_t(Vertices[list[t].V[c]].Idx);
}

void FillTessellator::SetEdgeAAWidth(float width)
{
    EdgeAAWidth = width;
    // Zero, negative and NaN widths all turn edge AA off, as the comparison is false for each.
    EdgeAAOn = width > 0;
}

void FillTessellator::SetFillRule(unsigned rule)
{
    // Stroker output is non-zero winding plus a mode flag that also changes how FinalizePath
    // treats styles.
    StrokerMode = rule == FillRule_StrokerOutput;
    FillRuleValue = StrokerMode ? FillRule_NonZero : rule;
}

void FillTessellator::SetToleranceParams(const ToleranceParams& params)
{
    Epsilon = params.MinDet3D;
    IntersectionEpsilon = params.IntersectionEpsilon;
}

// Takes the fast path for one simple shape; otherwise sweeps, assigns meshes, triangulates and
// numbers the vertices. The sweep route discards the input paths on its way, so they cannot be
// tessellated a second time.
void FillTessellator::Tessellate(bool autoSplitMeshes)
{
    Tessellated = true;
    OutputLimitReached = false;
    Bounds = TessBounds::Empty();
    DroppedPieces = 0;
    EarStops = 0;
    if (HasFailed())
    {
        emptyOutput();
        return;
    }
    if (!EdgeAAOn && !StrokerMode && Paths.GetSize() == 1)
    {
        const TessPath& p = Paths[0];
        // Exactly one side must be filled, because fastPath emits a single style.
        if (p.FastKind && (p.LeftStyle == 0) != (p.RightStyle == 0) &&
            (p.End - p.Start == 3 || p.End - p.Start == 4))
        {
            fastPath(p);
            if (HasFailed()) emptyOutput();
            return;
        }
    }
    decompose();
    // Mesh 0 has to come first: interiorMesh and pairMesh return 0 for plain styles.
    appendMesh(0, 0, 0, 0);
    if (HasComplex && !HasFailed() && buildStyleMatrix())
    {
        // Pairs go before interiors because pairMesh also fills in a style's interior entry, which
        // interiorMesh then reuses instead of adding a mesh. Both need Paths, which is reset
        // below.
        for (uint64_t i = 0; i < Paths.GetSize(); ++i)
            if (Paths[i].LeftStyle && Paths[i].RightStyle) pairMesh(Paths[i].LeftStyle, Paths[i].RightStyle);
        for (uint64_t i = 0; i < Paths.GetSize(); ++i)
        {
            if (Paths[i].LeftStyle) interiorMesh(Paths[i].LeftStyle);
            if (Paths[i].RightStyle) interiorMesh(Paths[i].RightStyle);
        }
    }
    // The sweep's data is done with: triangulation reuses heap 1's pages.
    Points.Reset();
    Paths.Reset();
    Sweep.Reset();
    pHeap1->Rewind();
    // The lists are on heap 1 and so can be created only after the rewind. From here on ListsReady
    // makes appendMesh add a list with each new mesh.
    for (uint64_t m = 0; m < Meshes.GetSize(); ++m)
        if (!Triangles.AppendList()) fail();
    ListsReady = true;
    if (!HasFailed())
    {
        if (!EdgeAAOn)
            triangulatePieces();
        else if (StrokerMode)
        {
            interiorMesh(1);
            triangulatePieces();
            buildStrokerFringe();
        }
        else
            buildEdgeAA();
    }
    // Numbering overwrites the chains that giveCopy keeps in Idx, so it must wait until no more
    // copies are handed out.
    numberVertices();
    // If the vertices of all meshes together fit the limit, no single mesh can exceed it.
    if (autoSplitMeshes && MaxMeshVertices > 0 && MaxMeshVertices < Vertices.GetSize() && !HasFailed())
        splitMeshes();
    if (HasFailed()) emptyOutput();
}

// Emits the lone triangle or convex quad directly, bypassing the sweep and numberVertices. A
// complex style gets mesh 1, leaving mesh 0 empty for plain fills as on the normal route.
void FillTessellator::fastPath(const TessPath& path)
{
    const uint32_t s = path.LeftStyle ? path.LeftStyle : path.RightStyle;
    uint16_t mesh = 0;
    if (!HasComplex)
        pushMesh({0, s, s, TessMesh_Triangulated, 0, 0, 0});
    else
    {
        pushMesh({0, 0, 0, TessMesh_Triangulated, 0, 0, 0});
        pushMesh({1, s, s, TessMesh_Complex | TessMesh_Triangulated, TessMesh_Complex, 0, 0});
        mesh = 1;
    }
    for (uint64_t m = 0; m < Meshes.GetSize(); ++m)
        if (!Triangles.AppendList()) fail();
    ListsReady = true;
    if (HasFailed()) return;

    const uint32_t n = path.End - path.Start;
    const PointF p0 = Points[path.Start], p1 = Points[path.Start + 1], p2 = Points[path.Start + 2];
    const float cross = (p1.y - p0.y) * (p2.x - p1.x) - (p1.x - p0.x) * (p2.y - p1.y);
    // Outlines that turn this way are read in reverse, so the output winding is the same for both
    // input directions. Points (0,0), (0,10), (10,10) give 100 and are reversed.
    const bool backwards = cross > 1e-5f;
    for (uint32_t k = 0; k < n; ++k)
    {
        const PointF p = Points[path.Start + (backwards ? n - 1 - k : k)];
        newVertex(p.x, p.y, uint16_t(s), uint16_t(s), TessFlags_Interior, mesh);
    }
    if (HasFailed()) return;
    // Set by hand since numberVertices is not run; giveVertex makes each Idx equal to k, which is
    // already right within the mesh.
    Meshes[mesh].VertexCount = n;
    for (uint32_t k = 0; k < n; ++k)
        giveVertex(k, mesh, s, TessFlags_Interior);
    if (n == 3)
        appendTriangle(mesh, 0, 1, 2);
    else
    {
        // Both halves share the diagonal from 0 to 2 and keep the same winding. Any diagonal works
        // because classify admits only convex quads.
        appendTriangle(mesh, 1, 2, 0);
        appendTriangle(mesh, 0, 2, 3);
    }
}

// Appends a vertex whose Idx is TessNoIndex, the mark by which giveCopy knows that it has not been
// claimed yet.
uint32_t FillTessellator::newVertex(float x, float y, uint16_t style0, uint16_t style1, uint16_t flags,
                                    uint16_t mesh)
{
    const uint64_t index = Vertices.GetSize();
    if (index >= OutputVertexLimit)
    {
        // Tells the vertex limit apart from other failures; emptyOutput leaves this flag set.
        OutputLimitReached = true;
        fail();
        return TessNoIndex;
    }
    if (!Vertices.PushBack({x, y, TessNoIndex, {style0, style1}, flags, mesh}))
    {
        fail();
        return TessNoIndex;
    }
    return uint32_t(index);
}

void FillTessellator::SetOutputVertexLimit(uint32_t limit)
{
    // Zero selects the maximum, and larger limits are reduced to it.
    OutputVertexLimit = limit && limit < TessMaxOutputVertices ? limit : TessMaxOutputVertices;
}

// Matches an existing copy by mesh and first style alone; the other overload also compares the
// second style and, on request, the flags.
uint32_t FillTessellator::giveVertex(uint32_t v, uint32_t mesh, uint32_t style, uint16_t flags)
{
    return giveCopy(v, mesh, style, style, flags, false, false);
}

uint32_t FillTessellator::giveVertex(uint32_t v, uint32_t mesh, uint32_t style1, uint32_t style2,
                                     uint16_t flags, bool matchFlags)
{
    return giveCopy(v, mesh, style1, style2, flags, true, matchFlags);
}

// Returns the copy of point v that fits the mesh and styles, creating it if needed. Say vertex 5
// is claimed for mesh 0 and then asked for by mesh 2: copy 9 is made, 5 links to 9 and 9 to
// itself. The next matching request from mesh 2 walks from 5 to 9 and gets 9 back.
uint32_t FillTessellator::giveCopy(uint32_t v, uint32_t mesh, uint32_t style1, uint32_t style2,
                                   uint16_t flags, bool matchSecond, bool matchFlags)
{
    if (v >= Vertices.GetSize())
    {
        fail();
        return v;
    }
    TessVertex& first = Vertices[v];
    if (first.Idx == TessNoIndex)
    {
        first.Idx = v;
        first.Styles[0] = uint16_t(style1);
        first.Styles[1] = uint16_t(style2);
        first.Flags = flags;
        first.Mesh = uint16_t(mesh);
        return v;
    }
    // The copies of a point form a chain through Idx; the last one links to itself.
    uint32_t at = v;
    for (;;)
    {
        const TessVertex& c = Vertices[at];
        if (c.Mesh == mesh && c.Styles[0] == style1 && (!matchSecond || c.Styles[1] == style2) &&
            (!matchFlags || c.Flags == flags))
            return at;
        if (c.Idx == at) break;
        at = c.Idx;
    }
    const uint32_t copy =
        newVertex(first.x, first.y, uint16_t(style1), uint16_t(style2), flags, uint16_t(mesh));
    // The original index keeps the caller's triangle indices in range; the failure itself is
    // already latched by newVertex.
    if (copy == TessNoIndex) return v;
    Vertices[copy].Idx = copy;
    Vertices[at].Idx = copy;
    return copy;
}

bool FillTessellator::pushMesh(const TessMesh& m)
{
    if (Meshes.GetSize() >= TessMaxMeshes || !Meshes.PushBack(m))
    {
        fail();
        return false;
    }
    return true;
}

// Adds a mesh and, once lists exist, its triangle list, since both are addressed by the same
// index. A failure returns 0, which is also a real mesh, so callers must look at the failure state
// and not the result.
uint32_t FillTessellator::appendMesh(uint32_t style1, uint32_t style2, uint32_t flags1, uint32_t flags2)
{
    const uint32_t index = uint32_t(Meshes.GetSize());
    if (!pushMesh({index, style1, style2, flags1, flags2, 0, 0})) return 0;
    if (ListsReady && !Triangles.AppendList())
    {
        // A mesh without its list would misalign every later one.
        Meshes.PopBack();
        fail();
        return 0;
    }
    return index;
}

bool FillTessellator::appendTriangle(uint32_t mesh, uint32_t a, uint32_t b, uint32_t c)
{
    if (mesh >= Triangles.GetCount() || !Triangles.Append(mesh, {{a, b, c}, {0, 0, 0}}))
    {
        fail();
        return false;
    }
    return true;
}

// Prepares the table that maps a pair of styles to a mesh. Dense numbers start at 1, with 0 for a
// style no path uses: if styles 7 and 40 are met in that order they become 1 and 2, and the matrix
// is 2 by 2.
bool FillTessellator::buildStyleMatrix()
{
    // Dense indices in registration order keep the matrix as small as the styles actually used.
    if (!DenseStyles.Resize(uint64_t(MaxStyle) + 1))
    {
        fail();
        return false;
    }
    DenseCount = 0;
    auto enter = [&](uint32_t s)
    {
        if (s && !DenseStyles[s]) DenseStyles[s] = uint16_t(++DenseCount);
        return DenseCount <= TessMaxMatrixStyles;
    };
    for (uint64_t i = 0; i < Paths.GetSize(); ++i)
        if (!enter(Paths[i].LeftStyle) || !enter(Paths[i].RightStyle))
        {
            fail();
            return false;
        }
    const uint64_t entries = uint64_t(DenseCount) * DenseCount;
    if (!StyleMatrix.Resize(entries))
    {
        fail();
        return false;
    }
    // 0xFFFF marks a pair not decided yet; 0 would not do, as it names mesh 0.
    std::fill_n(StyleMatrix.GetData(), entries, uint16_t(0xFFFF));
    return true;
}

// Both styles need a nonzero dense number, which the callers check, because 1 is subtracted to get
// row and column.
uint16_t& FillTessellator::matrixEntry(uint32_t a, uint32_t b)
{
    return StyleMatrix[uint64_t(DenseStyles[a] - 1) * DenseCount + (DenseStyles[b] - 1)];
}

uint32_t FillTessellator::interiorMesh(uint32_t a)
{
    // The size test also covers a table that was never built.
    if (!HasComplex || a >= DenseStyles.GetSize() || !DenseStyles[a]) return 0;
    uint16_t& e = matrixEntry(a, a);
    if (e == 0xFFFF) e = isComplex(a) ? uint16_t(appendMesh(a, a, TessMesh_Complex, TessMesh_Complex)) : 0;
    return e;
}

// Finds or creates the mesh for triangles that blend styles a and b. Results are stored in both
// orders, so the pair (b, a) finds the same mesh.
uint32_t FillTessellator::pairMesh(uint32_t a, uint32_t b)
{
    if (!HasComplex || a >= DenseStyles.GetSize() || b >= DenseStyles.GetSize() || !DenseStyles[a] ||
        !DenseStyles[b])
        return 0;
    uint16_t& e = matrixEntry(a, b);
    if (e != 0xFFFF) return e;
    const bool ca = isComplex(a), cb = isComplex(b);
    if (!ca && !cb)
    {
        matrixEntry(a, a) = matrixEntry(b, b) = 0;
        matrixEntry(a, b) = matrixEntry(b, a) = 0;
        return 0;
    }
    // Puts the complex style first. ca and cb still describe the old order, but below they are
    // only tested together.
    if (!ca) std::swap(a, b);
    uint32_t mesh;
    if (ca && cb)
        mesh = appendMesh(a, b, TessMesh_Complex, TessMesh_Complex);
    else
    {
        const uint16_t own = matrixEntry(a, a);
        // One mesh serves a complex style beside several plain ones, as its second side is not
        // complex. For complex 3 next to plain 1 and 2, the first pair adds a mesh and the second
        // finds it through the entry (3, 3).
        if (own != 0xFFFF && own < Meshes.GetSize() && !(Meshes[own].Flags2 & TessMesh_Complex))
            mesh = own;
        else
            mesh = appendMesh(a, 0, TessMesh_Complex, 0);
    }
    matrixEntry(a, b) = matrixEntry(b, a) = uint16_t(mesh);
    if (matrixEntry(a, a) == 0xFFFF) matrixEntry(a, a) = uint16_t(mesh);
    if (matrixEntry(b, b) == 0xFFFF) matrixEntry(b, b) = uint16_t(mesh);
    return mesh;
}

// Numbers vertices within their mesh in array order. VertexCount doubles as the counter, so it
// must be zero beforehand.
void FillTessellator::numberVertices()
{
    const uint64_t meshes = Meshes.GetSize();
    Vertices.ForEach(
        [&](TessVertex& v)
        {
            if (v.Mesh != TessNoMesh && v.Mesh < meshes) v.Idx = Meshes[v.Mesh].VertexCount++;
        });
}

// Cuts meshes above MaxMeshVertices into parts, copying vertices shared across a cut, and repeats
// while some mesh is still too large and can be cut.
void FillTessellator::splitMeshes()
{
    const uint32_t limit = MaxMeshVertices;
    // Aiming at three quarters of the limit leaves room for the copies along the cuts. With a
    // limit of 1000, part is 750 and a mesh of 2000 vertices is cut into 3.
    const uint32_t part = limit - limit / 4;
    for (;;)
    {
        bool cut = false;
        const uint64_t meshes = Meshes.GetSize();
        for (uint64_t k = 0; k < meshes && !HasFailed(); ++k)
        {
            const uint32_t vertices = Meshes[k].VertexCount;
            if (vertices == TessNoIndex || vertices <= limit) continue;
            const uint64_t parts = (uint64_t(vertices) + part - 1) / part;
            // Cuts fall on whole pages, so the last part takes the remainder. With pages of 100
            // triangles, 1400 triangles in 3 parts give 466, rounded down to 400: the parts get
            // 400, 400 and 600.
            const uint64_t size = Triangles[k].Size / parts;
            const uint64_t at =
                size / TriangleLists<TessTriangle>::PerPage * TriangleLists<TessTriangle>::PerPage;
            // Too few triangles for whole pages: left to the caller's vertex limit.
            if (at == 0 || at >= Triangles[k].Size) continue;
            PagedSort(Triangles[k], 0, Triangles[k].Size, SplitTriangleLess{&Vertices});
            auto& list = Triangles[k];
            for (uint64_t t = 0; t < list.Size; ++t)
                for (unsigned c = 0; c < 3; ++c)
                    Vertices[list[t].V[c]].Mesh = TessNoMesh;
            // Marks the mesh as being cut; the parts copied from it inherit the mark and are
            // picked out by it below.
            Meshes[k].VertexCount = TessNoIndex;
            uint64_t current = k;
            for (uint64_t p = 1; p < parts; ++p)
            {
                if (at >= Triangles[current].Size) break;
                TessMesh copy = Meshes[k];
                copy.MeshIdx = uint32_t(Meshes.GetSize());
                // The mesh is added before its list is cut off, and taken back if the cut fails,
                // so that mesh and list indices stay aligned.
                if (!pushMesh(copy)) break;
                if (!Triangles.Cut(current, at))
                {
                    Meshes.PopBack();
                    fail();
                    break;
                }
                current = Triangles.GetCount() - 1;
                cut = true;
            }
        }
        // A pass without a cut would repeat unchanged forever, so an oversized mesh with too few
        // triangles ends the loop here.
        if (!cut || HasFailed()) break;
        // Each mesh cut takes the vertices of its triangles; one another part holds is copied.
        for (uint64_t k = 0; k < Meshes.GetSize() && !HasFailed(); ++k)
        {
            if (Meshes[k].VertexCount != TessNoIndex) continue;
            auto& list = Triangles[k];
            for (uint64_t t = 0; t < list.Size; ++t)
                for (unsigned c = 0; c < 3; ++c)
                {
                    const uint32_t v = list[t].V[c];
                    TessVertex& vertex = Vertices[v];
                    if (vertex.Mesh == TessNoMesh)
                        vertex.Mesh = uint16_t(k);
                    else if (vertex.Mesh != k)
                    {
                        // Taken by value because newVertex appends to the array that the reference
                        // points into.
                        const TessVertex source = vertex;
                        const uint32_t copy = newVertex(source.x, source.y, source.Styles[0],
                                                        source.Styles[1], source.Flags, uint16_t(k));
                        if (copy == TessNoIndex) break;
                        Vertices[copy].Idx = source.Idx;
                        list[t].V[c] = copy;
                    }
                }
        }
        // Uncut meshes are zeroed as well, since numberVertices counts every mesh again.
        for (uint64_t k = 0; k < Meshes.GetSize(); ++k)
            Meshes[k].VertexCount = 0;
        numberVertices();
        bool oversized = false;
        for (uint64_t k = 0; k < Meshes.GetSize(); ++k)
            oversized |= Meshes[k].VertexCount > limit;
        // Copied vertices can push a part back over the limit, which calls for another pass.
        if (!oversized) break;
    }
}

// Replaces partial results with a single mesh without vertices or triangles, so the getters stay
// consistent after a failure. Failed is set again here because the failure may have been noticed
// only through HasFailed.
void FillTessellator::emptyOutput()
{
    resetArrays();
    pHeap1->ClearAndRelease();
    pHeap2->ClearAndRelease();
    Failed = true;
    Bounds = TessBounds::Empty();
    // Mesh and list are kept as a pair; if either cannot be added, no mesh is reported.
    if (!Meshes.PushBack({0, 0, 0, 0, 0, 0, 0}) || !Triangles.AppendList()) Meshes.Reset();
}

} // namespace Lodestone::Render
