// The anti-aliased fringe of the fill tessellator. Every boundary vertex gets inner offset vertices
// (opaque, EdgeAAWidth into each filled sector around it) and outer offset vertices (transparent, as
// far out into each empty sector); the pieces are triangulated on their inner vertices and a fringe
// of triangles joins inner and outer ones, so that the interpolated coverage draws a soft edge about
// two widths wide. Where two styles share an edge a strip between their inner vertices blends them.
//
// Around a vertex the pieces' edges are kept as slots, one per (node, neighbour), sorted by angle: a
// slot whose piece lies after it in angle order starts a filled wedge, the other kind ends one. An
// end followed by a start at another angle leaves an empty sector (a fringe and an outer corner); an
// end and a start along one edge with different styles are a seam.
//
// In stroker mode the outline stays exact: the pieces are triangulated as they are and a fringe of
// twice the width is laid outside each closed boundary loop.
#include "render/tess/FillTessellator.h"
#include "render/tess/PagedSort.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

// Vertex flags of the fringe: coverage code in bits 0-1, second factor code in bits 2-3.
constexpr uint16_t Flags_Outer = 0;      // transparent, second factor 0
constexpr uint16_t Flags_OuterFirst = 8; // transparent, of a mesh's first style
constexpr uint16_t Flags_SeamFirst = 42; // opaque, blended toward the second style
constexpr uint16_t Flags_CornerFull = 0x12;
constexpr uint16_t Flags_CornerHalf = 0x11;
constexpr uint16_t Flags_CornerFullComplex = 0x26;
constexpr uint16_t Flags_CornerHalfComplex = 0x25;

struct Offset
{
    PointF P[2];
    unsigned Count;   // 1, or 2 for a bevel
    bool ConvexBevel; // the two points were bevelled on the convex side
};

bool Finite(PointF p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The corner of the path p0 -> p1 -> p2 offset by width to the side (u.y, -u.x) of each edge. A miter
// beyond its limit is bevelled (with bevel) or cut back to the limit; edges of no length, parallel
// offset lines and anything that overflows leave the corner on p1.
Offset OffsetCorner(PointF p0, PointF p1, PointF p2, float width, float epsilon, bool bevel, bool stroker)
{
    const Offset none{{p1, p1}, 1, false};
    const float d1x = p1.x - p0.x, d1y = p1.y - p0.y, d2x = p2.x - p1.x, d2y = p2.y - p1.y;
    const float len1 = std::sqrt(d1x * d1x + d1y * d1y), len2 = std::sqrt(d2x * d2x + d2y * d2y);
    if (!(len1 > 0) || !(len2 > 0) || !std::isfinite(len1) || !std::isfinite(len2)) return none;
    const float u1x = d1x / len1, u1y = d1y / len1, u2x = d2x / len2, u2y = d2y / len2;
    const float o1x = width * u1y, o1y = -width * u1x, o2x = width * u2y, o2y = -width * u2x;
    // |t| is 0 going straight on and 1 turning back; t < 0 turns toward the offset side's outside.
    const float c = (d2x * d1x + d2y * d1y) / (2 * len1 * len2);
    const float t = d2x * d1y > d2y * d1x ? (1 - c) - 0.5f : c - 0.5f;
    Offset out = none;
    if (std::fabs(t) < 0.125f)
        out.P[0] = len1 > len2 ? PointF{p1.x + o1x, p1.y + o1y} : PointF{p1.x + o2x, p1.y + o2y};
    else
    {
        const float cross = d1x * d2y - d1y * d2x;
        if (std::fabs(cross) < (len1 + len2) * epsilon)
        {
            if (stroker) out = {{{p1.x + o1x, p1.y + o1y}, {p1.x + o2x, p1.y + o2y}}, 2, false};
        }
        else
        {
            const float qx = p1.x + o2x - (p0.x + o1x), qy = p1.y + o2y - (p0.y + o1y);
            const float s = (qx * d2y - qy * d2x) / cross;
            const PointF m{p0.x + o1x + s * d1x, p0.y + o1y + s * d1y};
            const float L = std::sqrt((m.x - p1.x) * (m.x - p1.x) + (m.y - p1.y) * (m.y - p1.y));
            // The stroker passes twice its width: its convex limit and bevel reach are 8 and 4 of its
            // own widths.
            const float limit = t < 0 ? 4 * width : std::min(len1, len2) / std::fabs(t);
            if (L <= limit)
                out.P[0] = m;
            else if (bevel)
            {
                const float g = t < 0 ? 2 * width : 0;
                out = {{{p1.x + o1x + g * u1x, p1.y + o1y + g * u1y},
                        {p1.x + o2x - g * u2x, p1.y + o2y - g * u2y}},
                       2,
                       t < 0};
            }
            else if (std::isfinite(L))
                out.P[0] = {p1.x + (m.x - p1.x) * limit / L, p1.y + (m.y - p1.y) * limit / L};
        }
    }
    for (unsigned i = 0; i < out.Count; ++i)
        if (!Finite(out.P[i])) return none;
    return out;
}

float AngleKey(float dx, float dy)
{
    const float g = 2 * (dx * dx + dy * dy);
    if (g == 0) return 0;
    float f = dx * dx / g;
    if (dx < 0) f = -f;
    return dy > 0 ? (1 - f) - 0.5f : f - 0.5f;
}

inline uint32_t NodeVertex(const MonoVertexNode* n)
{
    return n->Vertex & TessIndexMask;
}

} // namespace

FillTessellator::EdgeAAArrays::EdgeAAArrays(LinearHeap* heap)
    : Slots(heap), Sort(heap), Left(heap), Right(heap), Breaks(heap), Seams(heap), Fringes(heap),
      Corners(heap), Edges(heap)
{
}

void FillTessellator::EdgeAAArrays::Reset()
{
    Slots.Reset();
    Sort.Reset();
    Left.Reset();
    Right.Reset();
    Breaks.Reset();
    Seams.Reset();
    Fringes.Reset();
    Corners.Reset();
    Edges.Reset();
}

void FillTessellator::buildEdgeAA()
{
    AA.Reset();
    const uint64_t vertexCount = Vertices.GetSize();
    // While slots are built a vertex's Mesh counts them and its Idx holds the first one.
    Vertices.ForEach([](TessVertex& v) { v.Mesh = 0; });
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
        preparePiece(i);
    uint64_t total = 0;
    Vertices.ForEach(
        [&](TessVertex& v)
        {
            v.Idx = uint32_t(total);
            total += v.Mesh;
            v.Mesh = 0;
        });
    if (HasFailed() || total >= TessNoIndex || !AA.Slots.Resize(total))
    {
        fail();
        return;
    }
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
        if (!fillSlots(Pieces[i])) fail();
    for (uint64_t v = 0; v < vertexCount && !HasFailed(); ++v)
    {
        if (Vertices[v].Mesh)
        {
            sortSlots(uint32_t(v));
            buildOffsets(uint32_t(v));
        }
        Vertices[v].Idx = TessNoIndex;
        Vertices[v].Mesh = TessNoMesh;
    }
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
        triangulatePiece(Pieces[i], true);
    if (HasFailed()) return;
    fixInverted();
    emitPieces();
    if (!HasFailed()) emitSeams();
    if (!HasFailed()) emitFringes();
    if (!HasFailed()) emitCorners();
}

// A piece starts at its first three consecutive nodes of three different vertices and ends before a
// node that repeats the vertex of the one before; what follows such a node, when it still makes a
// polygon, becomes a piece of its own.
void FillTessellator::preparePiece(uint64_t index)
{
    MonoPiece& p = Pieces[index];
    MonoVertexNode* n = p.pFirst;
    auto distinct = [](const MonoVertexNode* a)
    {
        const MonoVertexNode* b = a->pNext;
        const MonoVertexNode* c = b->pNext;
        return NodeVertex(a) != NodeVertex(b) && NodeVertex(b) != NodeVertex(c) &&
               NodeVertex(a) != NodeVertex(c);
    };
    while (n && n->pNext && n->pNext->pNext && !distinct(n))
        n = n->pNext;
    if (!n || !n->pNext || !n->pNext->pNext)
    {
        p.pFirst = p.pLast = nullptr;
        return;
    }
    MonoVertexNode* const last = p.pLast;
    p.pFirst = n;
    for (MonoVertexNode *prev = nullptr, *q = n; q; prev = q, q = q->pNext)
    {
        if (prev && NodeVertex(prev) == NodeVertex(q))
        {
            prev->pNext = nullptr;
            p.pLast = prev;
            if (q->pNext && q->pNext->pNext)
            {
                MonoPiece tail = p;
                tail.pFirst = q;
                tail.pLast = last;
                if (!Pieces.PushBack(tail)) fail();
            }
            return;
        }
        TessVertex& v = Vertices[NodeVertex(q)];
        // A vertex shared by more than 32,000 nodes is beyond any real outline.
        if (v.Mesh > TessNoMesh - 3)
        {
            fail();
            return;
        }
        v.Mesh += 2;
    }
}

bool FillTessellator::addSlot(MonoVertexNode* node, MonoVertexNode* neighbour, uint32_t code)
{
    TessVertex& v = Vertices[NodeVertex(node)];
    const uint64_t at = uint64_t(v.Idx) + v.Mesh;
    if (at >= AA.Slots.GetSize()) return false;
    AA.Slots[at] = {node, neighbour, code, 0};
    ++v.Mesh;
    return true;
}

// Each node gets a slot toward its predecessor and one toward its successor along the piece's
// boundary: down the left side, across the bottom, up the right side and across the top.
bool FillTessellator::fillSlots(MonoPiece& piece)
{
    if (!piece.pFirst) return true;
    AA.Left.Clear();
    AA.Right.Clear();
    for (MonoVertexNode* n = piece.pFirst; n; n = n->pNext)
        if (!(n->Vertex & TessLeftSide ? AA.Left : AA.Right).PushBack(n)) return false;
    const uint32_t style = piece.Style & TessSlotStyleMask;
    auto fill = [&](auto& own, auto& other, uint32_t code)
    {
        const uint64_t size = own.GetSize();
        for (uint64_t k = 0; k < size; ++k)
        {
            MonoVertexNode* p = k ? own[k - 1] : other.IsEmpty() ? own[size - 1] : other[0];
            MonoVertexNode* r = k + 1 < size ? own[k + 1] : other.IsEmpty() ? own[0] : other.Back();
            if (!addSlot(own[k], p, code) || !addSlot(own[k], r, code ^ TessSlotSide)) return false;
        }
        return true;
    };
    return fill(AA.Left, AA.Right, style | TessSlotSide) && fill(AA.Right, AA.Left, style);
}

// Sorts the vertex's slots by angle, then style code, and labels each with the run of equal angles it
// belongs to.
void FillTessellator::sortSlots(uint32_t vertex)
{
    const TessVertex& v = Vertices[vertex];
    const uint32_t first = v.Idx, count = v.Mesh;
    auto& sort = AA.Sort;
    sort.Clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        const AASlot& s = AA.Slots[first + i];
        const TessVertex& n = Vertices[NodeVertex(s.pNeighbour)];
        if (!sort.PushBack({s.pNode, s.pNeighbour, AngleKey(n.x - v.x, n.y - v.y), s.Style}))
        {
            fail();
            return;
        }
    }
    PagedSort(sort, 0, count, AASortLess{});
    uint32_t label = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const AASortEntry& e = sort[i];
        if (i && e.Key != sort[i - 1].Key) ++label;
        AA.Slots[first + i] = {e.pNode, e.pNeighbour, e.Style, label};
    }
}

void FillTessellator::buildOffsets(uint32_t vertex)
{
    const uint32_t first = Vertices[vertex].Idx, n = Vertices[vertex].Mesh;
    AASlot* S = &AA.Slots[first];
    auto neighbour = [&](uint32_t j) { return NodeVertex(S[j].pNeighbour); };
    auto style = [&](uint32_t j) { return uint16_t(S[j].Style & TessSlotStyleMask); };
    auto& breaks = AA.Breaks;
    breaks.Clear();
    for (uint32_t j = 0; j < n; ++j)
    {
        const uint32_t prev = j ? j - 1 : n - 1;
        const bool cut = neighbour(prev) != neighbour(j)
                             ? S[prev].Label != S[j].Label && !(S[prev].Style & TessSlotSide) &&
                                   (S[j].Style & TessSlotSide)
                             : style(prev) != style(j);
        if (cut && !breaks.PushBack({j, prev}))
        {
            fail();
            return;
        }
    }
    const PointF at{Vertices[vertex].x, Vertices[vertex].y};
    auto position = [&](uint32_t v) { return PointF{Vertices[v].x, Vertices[v].y}; };
    if (breaks.IsEmpty())
    {
        const uint32_t inner = newVertex(at.x, at.y, style(0), style(0), TessFlags_InteriorOther, TessNoMesh);
        if (inner == TessNoIndex) return;
        for (uint32_t j = 0; j < n; ++j)
            S[j].pNode->Inner = inner;
        return;
    }
    const uint64_t cornersBefore = AA.Corners.GetSize();
    const uint64_t count = breaks.GetSize();
    for (uint64_t k = 0; k < count; ++k)
    {
        const uint32_t d = breaks[k].Start, e = breaks[k].End;
        const uint32_t last = breaks[k + 1 < count ? k + 1 : 0].End;
        // Inner vertex of the region from d to last.
        PointF p = at;
        if (neighbour(d) != vertex && neighbour(last) != vertex)
            p = OffsetCorner(position(neighbour(d)), at, position(neighbour(last)), EdgeAAWidth,
                             IntersectionEpsilon, false, false)
                    .P[0];
        const uint32_t inner = newVertex(p.x, p.y, style(d), style(d), TessFlags_InteriorOther, TessNoMesh);
        if (inner == TessNoIndex) return;
        for (uint32_t j = d;; j = j + 1 < n ? j + 1 : 0)
        {
            S[j].pNode->Inner = inner;
            if (j == last) break;
        }
        // The outer corner of the empty sector before the region, or the seam along its first edge.
        if (neighbour(e) != neighbour(d))
        {
            Offset o{{at, at}, 1, false};
            if (neighbour(e) != vertex && neighbour(d) != vertex)
                o = OffsetCorner(position(neighbour(e)), at, position(neighbour(d)), EdgeAAWidth,
                                 IntersectionEpsilon, true, false);
            const uint32_t outer1 =
                newVertex(o.P[0].x, o.P[0].y, style(e), style(e), Flags_Outer, TessNoMesh);
            const uint32_t outer2 =
                o.Count == 2 ? newVertex(o.P[1].x, o.P[1].y, style(d), style(d), Flags_Outer, TessNoMesh)
                             : outer1;
            if (outer1 == TessNoIndex || outer2 == TessNoIndex) return;
            if (style(e) != style(d)) pairMesh(style(e), style(d));
            if (!AA.Fringes.PushBack({&S[d], outer2, 0}) ||
                !AA.Fringes.PushBack({&S[e], outer1 | TessMarkBit, 0}) ||
                !AA.Corners.PushBack({vertex, outer1}) ||
                (o.Count == 2 && !AA.Corners.PushBack({vertex, outer2})))
            {
                fail();
                return;
            }
        }
        else if (!(S[e].pNeighbour->Inner & TessMarkBit))
        {
            if (!AA.Seams.PushBack({&S[d], &S[e]}))
            {
                fail();
                return;
            }
            S[d].pNode->Inner |= TessMarkBit;
        }
        if (!AA.Corners.PushBack({vertex, inner}))
        {
            fail();
            return;
        }
    }
    if (AA.Corners.GetSize() - cornersBefore < 3) AA.Corners.Cut(cornersBefore);
}

// A piece triangle whose inner corners turned over (the offsets crossed) moves the corner opposite
// its longest side back toward its base position, just past that side; what cannot be mended that way
// sits on the base positions, aliased but never inverted.
void FillTessellator::fixInverted()
{
    auto inverted = [](const TessVertex& a, const TessVertex& b, const TessVertex& d)
    { return (d.x - b.x) * (b.y - a.y) - (b.x - a.x) * (d.y - b.y) >= 0; };
    for (unsigned pass = 0; pass < 8; ++pass)
    {
        bool found = false;
        for (uint64_t m = 0; m < Triangles.GetCount(); ++m)
        {
            auto& list = Triangles[m];
            for (uint64_t i = 0; i < list.Size; ++i)
            {
                MonoVertexNode* node[3] = {GetTriangleNode(list[i], 0), GetTriangleNode(list[i], 1),
                                           GetTriangleNode(list[i], 2)};
                TessVertex* in[3];
                const TessVertex* base[3];
                for (unsigned c = 0; c < 3; ++c)
                {
                    in[c] = &Vertices[node[c]->Inner & TessIndexMask];
                    base[c] = &Vertices[NodeVertex(node[c])];
                }
                if (!inverted(*in[0], *in[1], *in[2])) continue;
                found = true;
                // Sides A'B', B'D', D'A' and the corner opposite each.
                auto side2 = [&](unsigned a, unsigned b)
                {
                    const float dx = in[b]->x - in[a]->x, dy = in[b]->y - in[a]->y;
                    return dx * dx + dy * dy;
                };
                const float ab = side2(0, 1), bd = side2(1, 2), da = side2(2, 0);
                unsigned corner = 1, q1 = 2, q2 = 0; // D'A' on ties
                if (bd > da && bd >= ab)
                    corner = 0, q1 = 1, q2 = 2;
                else if (ab > da && ab > bd)
                    corner = 2, q1 = 0, q2 = 1;
                TessVertex& s = *in[corner];
                const TessVertex& p = *base[corner];
                const float ex = p.x - s.x, ey = p.y - s.y;
                const float fx = in[q2]->x - in[q1]->x, fy = in[q2]->y - in[q1]->y;
                const float cross = ex * fy - ey * fx;
                bool moved = false;
                if (std::fabs(cross) > std::sqrt(ab + bd + da) * IntersectionEpsilon) // strict: never 0 / 0
                {
                    // s + u e crosses the side's line where (s + u e - q1) x f = 0.
                    const float u = ((in[q1]->x - s.x) * fy - (in[q1]->y - s.y) * fx) / cross;
                    if (u > 0 && u < 1)
                    {
                        const float cx = s.x + u * ex, cy = s.y + u * ey;
                        s.x = cx + (p.x - cx) * 0.125f;
                        s.y = cy + (p.y - cy) * 0.125f;
                        moved = true;
                    }
                }
                if (!moved) s.x = p.x, s.y = p.y;
                if (inverted(*in[0], *in[1], *in[2]))
                    for (unsigned c = 0; c < 3; ++c)
                        in[c]->x = base[c]->x, in[c]->y = base[c]->y;
            }
        }
        if (!found) break;
    }
}

// The piece triangles take their inner vertices in the piece's mesh; from here on a node's inner
// value is that mesh's vertex.
void FillTessellator::emitPieces()
{
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
    {
        const MonoPiece& piece = Pieces[i];
        if (!piece.Node[1]) continue;
        const uint32_t s = piece.Style, m = piece.Node[2];
        const uint16_t f = Meshes[m].Style1 == s ? TessFlags_Interior : TessFlags_InteriorOther;
        auto& list = Triangles[m];
        for (uint64_t t = piece.Node[0]; t < uint64_t(piece.Node[0]) + piece.Node[1]; ++t)
        {
            TessTriangle& tri = list[t];
            MonoVertexNode* node[3] = {GetTriangleNode(tri, 0), GetTriangleNode(tri, 1),
                                       GetTriangleNode(tri, 2)};
            TessTriangle out{};
            for (unsigned c = 0; c < 3; ++c)
            {
                out.V[c] = giveVertex(node[c]->Inner & TessIndexMask, m, s, f);
                node[c]->Inner = out.V[c];
            }
            tri = out;
        }
    }
}

// A strip between the inner vertices of two differently styled pieces along their shared edge.
void FillTessellator::emitSeams()
{
    for (uint64_t i = 0; i < AA.Seams.GetSize() && !HasFailed(); ++i)
    {
        const AASlot* R = AA.Seams[i].pStart;
        const AASlot* T = AA.Seams[i].pEnd;
        uint32_t r = R->Style & TessSlotStyleMask, t = T->Style & TessSlotStyleMask;
        const uint32_t m = pairMesh(r, t);
        if (Meshes[m].Style1 && Meshes[m].Style1 != r)
        {
            std::swap(R, T);
            std::swap(r, t);
        }
        const bool oneComplex =
            !(Meshes[m].Flags1 & TessMesh_Complex) != !(Meshes[m].Flags2 & TessMesh_Complex);
        const uint32_t second = oneComplex ? t : r;
        const uint16_t flags = oneComplex ? Flags_SeamFirst : uint16_t(TessFlags_Interior);
        const uint32_t rn = giveVertex(R->pNode->Inner & TessIndexMask, m, r, second, flags, false);
        const uint32_t rb = giveVertex(R->pNeighbour->Inner & TessIndexMask, m, r, second, flags, false);
        const uint32_t tn =
            giveVertex(T->pNode->Inner & TessIndexMask, m, t, t, TessFlags_InteriorOther, false);
        const uint32_t tb =
            giveVertex(T->pNeighbour->Inner & TessIndexMask, m, t, t, TessFlags_InteriorOther, false);
        appendTriangle(m, rn, rb, tn);
        appendTriangle(m, tb, tn, rb);
    }
}

// Each boundary edge has a record at either end: the one at the start of its region (unused) finds
// the one at the end of the region at the other vertex, and the quad between their inner and outer
// vertices is the edge's fringe.
void FillTessellator::emitFringes()
{
    auto& records = AA.Fringes;
    const uint64_t size = records.GetSize();
    PagedSort(records, 0, size, FringeEdgeLess{});
    for (uint64_t i = 0; i < size && !HasFailed(); ++i)
    {
        FringeEdge& x = records[i];
        if (x.Outer & TessMarkBit) continue;
        x.Outer |= TessMarkBit;
        MonoVertexNode* n1 = x.pSlot->pNode;
        MonoVertexNode* n2 = x.pSlot->pNeighbour;
        uint64_t a = 0, b = size;
        while (a < b)
        {
            const uint64_t mid = (a + b) / 2;
            const AASlot* s = records[mid].pSlot;
            if (FringeEdgeLess::Less(s->pNode, s->pNeighbour, n2, n1))
                a = mid + 1;
            else
                b = mid;
        }
        // Without its partner (the edge's other end was not a region border) the edge gets no fringe.
        if (a == size || records[a].pSlot->pNode != n2 || records[a].pSlot->pNeighbour != n1) continue;
        FringeEdge& y = records[a];
        y.Outer |= TessMarkBit;
        const uint32_t s = x.pSlot->Style & TessSlotStyleMask;
        const uint32_t m = interiorMesh(s);
        const uint16_t f = Meshes[m].Style1 == s ? TessFlags_Interior : TessFlags_InteriorOther;
        const uint16_t outer = f == TessFlags_Interior ? Flags_OuterFirst : Flags_Outer;
        const uint32_t i1 = giveVertex(n1->Inner & TessIndexMask, m, s, f);
        const uint32_t i2 = giveVertex(n2->Inner & TessIndexMask, m, s, f);
        const uint32_t ox = giveVertex(x.Outer & TessIndexMask, m, s, outer);
        const uint32_t oy = giveVertex(y.Outer & TessIndexMask, m, s, outer);
        appendTriangle(m, i1, i2, ox);
        appendTriangle(m, ox, oy, i2);
    }
}

void FillTessellator::emitCorners()
{
    const uint64_t size = AA.Corners.GetSize();
    for (uint64_t i = 0; i < size && !HasFailed();)
    {
        const uint32_t v = AA.Corners[i].Vertex;
        uint64_t end = i + 1;
        while (end < size && AA.Corners[end].Vertex == v)
            ++end;
        emitCornerGroup(v, i, end - i);
        i = end;
    }
}

// The gaps between the fringes and strips around one vertex: a bevel's triangle, or a fan around
// the vertex itself, whose coverage is full where both neighbours are inner vertices and half
// otherwise.
void FillTessellator::emitCornerGroup(uint32_t vertex, uint64_t first, uint64_t count)
{
    auto offset = [&](uint64_t k) { return AA.Corners[first + k].Offset; };
    auto style = [&](uint32_t v) -> uint32_t { return Vertices[v].Styles[0]; };
    auto oneComplex = [&](uint32_t m)
    { return !(Meshes[m].Flags1 & TessMesh_Complex) != !(Meshes[m].Flags2 & TessMesh_Complex); };
    if (count == 3)
    {
        const uint32_t x[3] = {offset(0), offset(1), offset(2)};
        const uint32_t s[3] = {style(x[0]), style(x[1]), style(x[2])};
        const uint32_t ab = pairMesh(s[0], s[1]), bc = pairMesh(s[1], s[2]), ca = pairMesh(s[2], s[0]);
        uint32_t m = TessNoIndex;
        if (ab == bc)
            m = ab;
        else if (ca == ab || ca == bc)
            m = ca;
        if (m != TessNoIndex)
        {
            uint32_t out[3];
            const bool one = oneComplex(m);
            for (unsigned c = 0; c < 3; ++c)
            {
                const uint16_t flags = Vertices[x[c]].Flags;
                if (one && isComplex(s[c]))
                {
                    const uint32_t next = s[(c + 1) % 3], after = s[(c + 2) % 3];
                    out[c] = giveVertex(x[c], m, s[c], isComplex(next) ? after : next,
                                        uint16_t(flags | TessVertex_SecondStyle), false);
                }
                else
                    out[c] = giveVertex(x[c], m, s[c], flags);
            }
            appendTriangle(m, out[0], out[1], out[2]);
            return;
        }
    }
    for (uint64_t k = 0; k < count && !HasFailed(); ++k)
    {
        uint32_t X = offset(k), Y = offset(k ? k - 1 : count - 1);
        uint32_t x = style(X), y = style(Y);
        const uint32_t m = pairMesh(x, y);
        if (!Meshes[m].Style1 || Meshes[m].Style1 == y)
        {
            std::swap(X, Y);
            std::swap(x, y);
        }
        const uint16_t bx = Vertices[X].Flags & 2, by = Vertices[Y].Flags & 2;
        const bool any = ((Meshes[m].Flags1 | Meshes[m].Flags2) & TessMesh_Complex) != 0;
        const bool one = oneComplex(m);
        const uint32_t second = one ? y : x;
        const uint16_t xf = uint16_t(bx | (one ? 0x28 : 8));
        const bool full = bx && by;
        const uint16_t vf = any ? (full ? Flags_CornerFullComplex : Flags_CornerHalfComplex)
                                : (full ? Flags_CornerFull : Flags_CornerHalf);
        const uint32_t gx = giveVertex(X, m, x, second, xf, false);
        const uint32_t gy = giveVertex(Y, m, y, by);
        const uint32_t gv = giveVertex(vertex, m, x, any ? second : y, vf, true);
        appendTriangle(m, gx, gy, gv);
    }
}

// Stroker mode: the boundary loops of the pieces, without the edges two pieces share, get an outer
// fringe of twice the width; the outline itself stays where the stroker put it.
void FillTessellator::buildStrokerFringe()
{
    AA.Reset();
    auto& edges = AA.Edges;
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
    {
        const MonoPiece& piece = Pieces[i];
        if (!piece.pFirst || !piece.pFirst->pNext) continue;
        AA.Left.Clear();
        AA.Right.Clear();
        for (MonoVertexNode* n = piece.pFirst; n; n = n->pNext)
            if (!(n->Vertex & TessLeftSide ? AA.Left : AA.Right).PushBack(n)) fail();
        if (HasFailed()) return;
        // Down the right side, then up the left one: a closed loop around the piece, outside on the
        // offset side of every edge.
        const uint64_t nr = AA.Right.GetSize(), nl = AA.Left.GetSize(), loop = nr + nl;
        auto at = [&](uint64_t k) { return NodeVertex(k < nr ? AA.Right[k] : AA.Left[nl - 1 - (k - nr)]); };
        for (uint64_t k = 0; k < loop; ++k)
        {
            const uint32_t from = at(k), to = at(k + 1 < loop ? k + 1 : 0);
            if (from != to && !edges.PushBack({from, to}))
            {
                fail();
                return;
            }
        }
    }
    const uint64_t size = edges.GetSize();
    if (size < 2) return;
    PagedSort(edges, 0, size, StrokerEdgeLess{});
    // The first edge from vertex v at or after (v, to).
    auto lowerBound = [&](uint32_t from, uint32_t to)
    {
        uint64_t a = 0, b = size;
        while (a < b)
        {
            const uint64_t mid = (a + b) / 2;
            if (StrokerEdgeLess{}(edges[mid], StrokerEdge{from, to}))
                a = mid + 1;
            else
                b = mid;
        }
        return a;
    };
    for (uint64_t i = 0; i < size; ++i)
    {
        const uint32_t from = edges[i].From & TessIndexMask, to = edges[i].To & TessIndexMask;
        const uint64_t r = lowerBound(to, from);
        if (r < size && (edges[r].From & TessIndexMask) == to && (edges[r].To & TessIndexMask) == from)
        {
            edges[i].From |= TessMarkBit;
            edges[r].From |= TessMarkBit;
        }
    }
    for (uint64_t e = 0; e < size && !HasFailed(); ++e)
    {
        if (edges[e].From & TessMarkBit) continue;
        uint64_t g = e;
        uint32_t firstOuter = TessNoIndex, lastOuter = TessNoIndex;
        bool started = false;
        while (!HasFailed())
        {
            const uint32_t to = edges[g].To & TessIndexMask;
            uint64_t next = lowerBound(to, 0);
            while (next < size && (edges[next].From & TessIndexMask) == to &&
                   (edges[next].From & TessMarkBit))
                ++next;
            if (next == size || (edges[next].From & TessIndexMask) != to) break; // the loop stays open
            uint32_t jointFirst, jointLast;
            strokerJoint(edges[g].From & TessIndexMask, to, edges[next].To & TessIndexMask, &jointFirst,
                         &jointLast);
            if (HasFailed()) return;
            if (!started)
                firstOuter = jointFirst, started = true;
            else
            {
                strokerFringe(edges[g].From & TessIndexMask, lastOuter, to, jointFirst);
                edges[g].From |= TessMarkBit;
            }
            lastOuter = jointLast;
            if (next == e)
            {
                strokerFringe(edges[e].From & TessIndexMask, lastOuter, edges[e].To & TessIndexMask,
                              firstOuter);
                edges[e].From |= TessMarkBit;
                break;
            }
            g = next;
        }
    }
}

// The outer points of the outline's corner from -> at -> to, two widths out; a sharp convex corner is
// bevelled four widths along its edges and the bevel's gap filled.
void FillTessellator::strokerJoint(uint32_t from, uint32_t at, uint32_t to, uint32_t* first, uint32_t* last)
{
    auto position = [&](uint32_t v) { return PointF{Vertices[v].x, Vertices[v].y}; };
    const Offset o = OffsetCorner(position(from), position(at), position(to), 2 * EdgeAAWidth,
                                  IntersectionEpsilon, true, true);
    *first = newVertex(o.P[0].x, o.P[0].y, 1, 1, Flags_Outer, 0);
    *last = o.Count == 2 ? newVertex(o.P[1].x, o.P[1].y, 1, 1, Flags_Outer, 0) : *first;
    if (*first == TessNoIndex || *last == TessNoIndex) return;
    if (o.ConvexBevel) appendTriangle(0, strokerVertex(at), *first, *last);
}

uint32_t FillTessellator::strokerVertex(uint32_t v)
{
    // Vertices the triangulation left out of every triangle still need their place in the mesh.
    return giveVertex(v, 0, 1, Meshes[0].Style1 == 1 ? TessFlags_Interior : TessFlags_InteriorOther);
}

void FillTessellator::strokerFringe(uint32_t a, uint32_t outerA, uint32_t b, uint32_t outerB)
{
    const uint32_t A = strokerVertex(a), B = strokerVertex(b);
    appendTriangle(0, A, outerA, outerB);
    appendTriangle(0, B, A, outerB);
}

} // namespace Lodestone::Render
