// The triangulation of monotone pieces. A piece's nodes come in sweep order; it is cut into runs at
// every change of side, so that each run is the vertex where the other side was last seen, a stretch
// of one side and the next vertex of the other side. Ears are clipped from both ends of a run, the
// highest of four candidates first; all triangles get one winding.
#include "render/Curves.h"
#include "render/tess/FillTessellator.h"

#include <cmath>

namespace Lodestone::Render
{

namespace
{

// Height of p over the line from a to b, negative on the side a convex ear of a clockwise run lies.
float EarHeight(const TessVertex& a, const TessVertex& b, const TessVertex& p)
{
    return -Math2D::LinePointDistance(a.x, a.y, b.x, b.y, p.x, p.y);
}

} // namespace

void FillTessellator::triangulatePieces()
{
    for (uint64_t i = 0; i < Pieces.GetSize() && !HasFailed(); ++i)
        triangulatePiece(Pieces[i], false);
}

void FillTessellator::triangulatePiece(MonoPiece& piece, bool antiAliased)
{
    CurStyle = piece.Style;
    CurMesh = interiorMesh(CurStyle);
    CurFlags = Meshes[CurMesh].Style1 == CurStyle ? TessFlags_Interior : TessFlags_InteriorOther;
    if (CurFlags == TessFlags_Interior) Meshes[CurMesh].Flags1 |= TessMesh_Triangulated;
    MonoVertexNode* first = piece.pFirst;
    piece.Node[0] = TessNoIndex;
    piece.Node[1] = 0;
    piece.Node[2] = CurMesh;
    if (!first || !first->pNext || !first->pNext->pNext) return;
    auto& list = Triangles[CurMesh];
    const uint64_t firstTriangle = list.Size;
    auto& run = Sweep.Run;
    run.Clear();
    MonoVertexNode* before = first->pNext;
    if (!run.PushBack(first) || !run.PushBack(before))
    {
        fail();
        return;
    }
    for (MonoVertexNode* n = before->pNext; n && !HasFailed(); before = n, n = n->pNext)
    {
        if (!run.PushBack(n))
        {
            fail();
            return;
        }
        if ((n->Vertex ^ before->Vertex) & TessLeftSide)
        {
            triangulateRun(antiAliased);
            run.Clear();
            run.PushBack(before);
            run.PushBack(n);
        }
    }
    triangulateRun(antiAliased);
    const uint64_t made = Triangles[CurMesh].Size - firstTriangle;
    if (made)
    {
        piece.Node[0] = uint32_t(firstTriangle);
        piece.Node[1] = uint32_t(made);
    }
}

void FillTessellator::triangulateRun(bool antiAliased)
{
    auto& R = Sweep.Run;
    const uint64_t k = R.GetSize();
    if (k < 3) return;
    auto at = [&](uint64_t i) -> const TessVertex& { return Vertices[R[i]->Vertex & TessIndexMask]; };
    // The run's orientation from the summed turn of its interior nodes against its ends.
    const TessVertex& f = at(0);
    const TessVertex& e = at(k - 1);
    double sum = 0;
    for (uint64_t i = 1; i + 1 < k; ++i)
    {
        const TessVertex& r = at(i);
        sum += (double(r.x) - e.x) * (double(e.y) - f.y) - (double(r.y) - e.y) * (double(e.x) - f.x);
    }
    const bool clockwise = sum > 0;
    auto convex = [&](float d) { return clockwise ? d < 0 : d > 0; };
    auto better = [&](float d, float best) { return clockwise ? d < best : d > best; };
    auto height = [&](uint64_t j) { return EarHeight(at(j + 1), at(j - 1), at(j)); };
    auto emit = [&](uint64_t j)
    {
        if (clockwise)
            emitTriangle(R[j - 1], R[j], R[j + 1], antiAliased);
        else
            emitTriangle(R[j + 1], R[j], R[j - 1], antiAliased);
    };
    // Live nodes R[i - 1] .. R[e - 1]: the front moves up, the tail shifts down.
    const float width = antiAliased && EdgeAAWidth > 0 ? EdgeAAWidth : 0;
    uint64_t i = 1, end = k;
    while (end - i > 2 && !HasFailed())
    {
        const float d1 = height(i), d2 = height(i + 1), d3 = height(end - 2), d4 = height(end - 3);
        float best = clockwise ? -width : width;
        uint64_t choice = 0;
        bool front = false;
        if (convex(d1) && convex(d2))
        {
            if (better(d1, best)) best = d1, choice = i, front = true;
            if (better(d2, best)) best = d2, choice = i + 1, front = true;
        }
        if (convex(d3) && convex(d4))
        {
            if (better(d3, best)) best = d3, choice = end - 2, front = false;
            if (better(d4, best)) best = d4, choice = end - 3, front = false;
        }
        if (!choice)
        {
            // The best strictly convex ear anywhere; none left means the rest is degenerate.
            best = 0;
            for (uint64_t j = i; j + 1 < end; ++j)
            {
                const float d = height(j);
                if (convex(d) && better(d, best)) best = d, choice = j;
            }
            if (!choice)
            {
                ++EarStops;
                return;
            }
        }
        emit(choice);
        if (front)
        {
            for (uint64_t j = choice; j >= i; --j)
                R[j] = R[j - 1];
            ++i;
        }
        else
        {
            for (uint64_t j = choice; j + 1 < end; ++j)
                R[j] = R[j + 1];
            --end;
        }
    }
    emit(i);
}

void FillTessellator::emitTriangle(MonoVertexNode* a, MonoVertexNode* b, MonoVertexNode* d, bool antiAliased)
{
    // Two corners on one vertex: nothing to draw (pieces whose sides touch).
    if (((a->Vertex ^ b->Vertex) & TessIndexMask) == 0 || ((b->Vertex ^ d->Vertex) & TessIndexMask) == 0 ||
        ((a->Vertex ^ d->Vertex) & TessIndexMask) == 0)
        return;
    if (!antiAliased)
    {
        const uint32_t va = giveVertex(a->Vertex & TessIndexMask, CurMesh, CurStyle, CurFlags);
        const uint32_t vb = giveVertex(b->Vertex & TessIndexMask, CurMesh, CurStyle, CurFlags);
        const uint32_t vd = giveVertex(d->Vertex & TessIndexMask, CurMesh, CurStyle, CurFlags);
        appendTriangle(CurMesh, va, vb, vd);
        return;
    }
    // Each corner's inner vertex must stay on its side of the opposite base line.
    const uint32_t base[3] = {a->Vertex & TessIndexMask, b->Vertex & TessIndexMask,
                              d->Vertex & TessIndexMask};
    const uint32_t inner[3] = {a->Inner & TessIndexMask, b->Inner & TessIndexMask, d->Inner & TessIndexMask};
    for (unsigned c = 0; c < 3; ++c)
    {
        const TessVertex& q1 = Vertices[base[(c + 1) % 3]];
        const TessVertex& q2 = Vertices[base[(c + 2) % 3]];
        const TessVertex& s = Vertices[inner[c]];
        if ((s.x - q2.x) * (q2.y - q1.y) - (s.y - q2.y) * (q2.x - q1.x) >= 0)
            pullBack(inner[c], base[c], base[(c + 1) % 3], base[(c + 2) % 3]);
    }
    TessTriangle t{};
    SetTriangleNodes(&t, a, b, d);
    if (CurMesh >= Triangles.GetCount() || !Triangles.Append(CurMesh, t)) fail();
}

// Moves inner vertex s (of base p) back across the line q1 q2: to 1/8 of the way from the crossing
// of p-s with that line back toward p, or onto p where the crossing is unclear.
void FillTessellator::pullBack(uint32_t inner, uint32_t base, uint32_t q1, uint32_t q2)
{
    TessVertex& s = Vertices[inner];
    const TessVertex& p = Vertices[base];
    const TessVertex& a = Vertices[q1];
    const TessVertex& b = Vertices[q2];
    const float l = (s.x - p.x) * (b.y - a.y) - (b.x - a.x) * (s.y - p.y);
    const float scale =
        std::fabs(p.y - s.y) + std::fabs(p.x - s.x) + std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
    float x = p.x, y = p.y;
    if (scale * IntersectionEpsilon < std::fabs(l)) // strict: zero over zero on subnormal pieces
    {
        const float t = ((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y)) / l;
        if (t > 0 && t < 1)
        {
            const float cx = p.x + t * (s.x - p.x), cy = p.y + t * (s.y - p.y);
            x = cx + (p.x - cx) * 0.125f;
            y = cy + (p.y - cy) * 0.125f;
        }
    }
    s.x = x;
    s.y = y;
}

} // namespace Lodestone::Render
