/*
 * Turns collected paths into anti-aliased hairlines. Points are gathered path by path;
 * GenerateHairlines then sweeps them towards growing y and cuts the segments where they cross,
 * meet or touch a horizontal one, which leaves a graph of opaque mesh vertices joined by directed
 * edges. With the edges sorted by angle round each vertex, WalkFace follows the boundary of one
 * face, and EmitFringe lays a strip of triangles from that boundary to transparent vertices beside
 * it. The arrays live on a heap that others can release, so collecting and generating first
 * compare its generation. A failure sticks until Clear.
 */
#include "render/tess/StrokerAuxImpl.h"

#include "render/RenderLimits.h"
#include "render/tess/PagedSort.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

// Maps a direction to a number in -1..1 that grows with its angle, without trigonometry: (-1, 0)
// gives -1, (0, -1) gives -0.5, (1, 0) gives 0 and (0, 1) gives 0.5. Equal steps of the key are
// not equal angles, so it serves for ordering only. A zero vector gives 0.
float EdgeKey(float dx, float dy)
{
    const float l = 2 * (dx * dx + dy * dy);
    if (l == 0) return 0;
    // Half the squared cosine, with the sign that squaring lost put back. For (1, 1) l is 4 and c
    // is 0.25, so the key is 0.25; for (-1, 1) c is -0.25 and the key 0.75.
    const float c = std::copysign(dx * dx / l, dx);
    return dy > 0 ? (1 - c) - 0.5f : c - 0.5f;
}

StrokerAuxImpl::StrokerAuxImpl(LinearHeap* heap)
    : pHeap(heap), Generation(heap->GetGeneration()), Points(heap), Paths(heap), Scanlines(heap), Edges(heap),
      Chains(heap), ChainOrder(heap),
      Horizontals(heap), Active{ArrayPagedLH<uint32_t, PagedGeometry::References>(heap),
                                ArrayPagedLH<uint32_t, PagedGeometry::References>(heap)},
      Snapshot(heap), Work(heap), Crossings(heap), Directed(heap), Walk(heap), Mesh(heap)
{
}

// Forgets the collected input and the sweep's working data, but keeps the mesh and the failure
// flag. PathStart indexes Points and has to go back to 0 with it; taking over the heap's
// generation makes the arrays count as current again.
void StrokerAuxImpl::resetArrays()
{
    Points.Reset();
    Paths.Reset();
    Scanlines.Reset();
    Edges.Reset();
    Chains.Reset();
    ChainOrder.Reset();
    Horizontals.Reset();
    Active[0].Reset();
    Active[1].Reset();
    Snapshot.Reset();
    Work.Reset();
    Crossings.Reset();
    Directed.Reset();
    Walk.Reset();
    PathStart = 0;
    Generation = pHeap->GetGeneration();
}

void StrokerAuxImpl::Clear()
{
    resetArrays();
    pHeap->ClearAndRelease();
    // Read again after the release, so that our own release is not mistaken for one by another
    // tool.
    Generation = pHeap->GetGeneration();
    Mesh.Empty();
    GraphVertices = GraphEdges = Faces = 0;
    Failed = false;
}

// Epsilon is the relative tolerance for merging scan lines and near vertices; IntersectionEpsilon
// is scaled by segment lengths when EmitFringe intersects offset lines.
void StrokerAuxImpl::SetToleranceParams(const ToleranceParams& params)
{
    Epsilon = params.MinDet3D;
    IntersectionEpsilon = params.IntersectionEpsilon;
}

// The generation is compared before Back() because the points may lie in memory that has been
// released; a stale or empty list reads as 0.
float StrokerAuxImpl::GetLastX() const
{
    return Points.IsEmpty() || Generation != pHeap->GetGeneration() ? 0.0f : Points.Back().x;
}

float StrokerAuxImpl::GetLastY() const
{
    return Points.IsEmpty() || Generation != pHeap->GetGeneration() ? 0.0f : Points.Back().y;
}

void StrokerAuxImpl::AddVertex(float x, float y)
{
    // Released under us by another tool of the toolkit: what was collected is gone.
    if (Generation != pHeap->GetGeneration()) resetArrays();
    // A point that is not finite is dropped without failing the stroke, since a NaN would break
    // the ordering by y that the sweep rests on. Running past the point limit does fail it.
    if (Failed || !std::isfinite(x) || !std::isfinite(y)) return;
    if (Points.GetSize() >= TessMaxPoints || !Points.PushBack({x, y})) fail();
}

// Closes by repeating the open path's first point, so the closing segment is an ordinary one to
// the sweep. With no open path, or after a foreign release, there is nothing to repeat.
void StrokerAuxImpl::ClosePath()
{
    if (Generation != pHeap->GetGeneration()) resetArrays();
    if (PathStart < Points.GetSize())
    {
        const PointF p = Points[PathStart];
        AddVertex(p.x, p.y);
    }
}

// Records the open path as an inclusive index range: with PathStart 0 and three points it stores
// {0, 2} and the next path starts at 3. A lone point has no segment and is cut off again. The
// arguments are not used.
void StrokerAuxImpl::FinalizePath(unsigned, unsigned, bool, bool)
{
    if (Generation != pHeap->GetGeneration()) resetArrays();
    if (Failed) return;
    const uint32_t count = uint32_t(Points.GetSize());
    if (count >= PathStart + 2)
    {
        if (!Paths.PushBack({PathStart, count - 1})) return fail();
        PathStart = count;
    }
    else if (PathStart < count)
        Points.Cut(PathStart);
}

// The x of an edge at height y. The lower end returns its stored x instead of an interpolated one,
// so chains that meet in a point get exactly equal values there.
float StrokerAuxImpl::edgeX(const Edge& e, float y) const
{
    const PointF& to = Points[e.To];
    if (y == to.y) return to.x;
    const PointF& from = Points[e.From];
    return from.x + (y - from.y) * e.Slope;
}

uint32_t StrokerAuxImpl::newVertex(double x, double y, bool opaque)
{
    const int32_t v = Mesh.AddVertex(x, y, 1, opaque ? 1 : 0);
    if (Mesh.HasFailed()) fail();
    return uint32_t(v);
}

// Reuses the latest graph vertex when the coordinates are identical. The sweep visits chains from
// left to right, so those meeting in one point tend to ask for it in succession and share an
// index, which is what connects them in the graph.
uint32_t StrokerAuxImpl::AddGraphVertex(float x, float y)
{
    if (LastIndex != None && x == LastX && y == LastY) return LastIndex;
    LastIndex = newVertex(x, y, true);
    LastX = x;
    LastY = y;
    return LastIndex;
}

// Stores the edge in both directions, because the faces on its two sides are walked separately. An
// edge from a vertex to itself is dropped.
void StrokerAuxImpl::AddGraphEdge(uint32_t a, uint32_t b)
{
    if (a == b || Failed) return;
    const StrokeMeshVertex &va = Mesh.Vertices[a], &vb = Mesh.Vertices[b];
    const float key = EdgeKey(vb.x - va.x, vb.y - va.y);
    // The opposite direction lies half the key range away, wrapped into -1..1: key 0.5 gives -0.5,
    // and key -0.5 gives -1.5, then 0.5.
    float back = key - 1;
    if (back < -1) back += 2;
    if (!Directed.PushBack({a, b, key}) || !Directed.PushBack({b, a, back})) fail();
}

// Links the segments between two point indexes into one chain; step -1 follows the path backwards.
// The caller passes runs whose y strictly grows, so the slope's divisor is above zero and the run
// holds at least one edge.
void StrokerAuxImpl::AddChain(uint32_t from, uint32_t to, int step)
{
    const uint32_t first = uint32_t(Edges.GetSize());
    for (uint32_t i = from; i != to; i += step)
    {
        const PointF &a = Points[i], &b = Points[i + step];
        const uint32_t next = i + step == to ? None : uint32_t(Edges.GetSize() + 1);
        if (!Edges.PushBack({i, i + step, (b.x - a.x) / (b.y - a.y), next})) return fail();
    }
    const PointF& start = Points[from];
    // Until the chain enters the beam, BottomX holds the first edge's slope, which BuildGraph uses
    // to order chains that start in the same point.
    if (!Chains.PushBack({first, start.y, start.x, Edges[first].Slope, 0, None})) fail();
}

// Splits a path into horizontals and runs of strictly growing y. For the y values 0, 2, 1, 3 the
// forward pass gives the chains 0-1 and 2-3 and the backward pass gives 2-1, so each sloping
// segment lands in one chain. The exact comparisons need the y values already snapped to scan
// lines.
void StrokerAuxImpl::BuildChains(const Path& path)
{
    auto y = [&](uint32_t i) { return Points[i].y; };
    for (uint32_t i = path.First; i < path.Last && !Failed; ++i)
    {
        const PointF &a = Points[i], &b = Points[i + 1];
        if (a.y == b.y && a.x != b.x &&
            !Horizontals.PushBack({std::min(a.x, b.x), std::max(a.x, b.x), a.y, None, None}))
            fail();
    }
    // Runs going down the screen in path order, then those going down against it.
    for (uint32_t d = path.First; d < path.Last && !Failed; ++d)
    {
        // A run starts only at a local top; a point in the middle of a run fails the first test,
        // as the point before it lies higher up.
        if (!(d == path.First || y(d) <= y(d - 1)) || !(y(d + 1) > y(d))) continue;
        uint32_t e = d + 1;
        while (e < path.Last && y(e + 1) > y(e))
            ++e;
        AddChain(d, e, 1);
    }
    for (uint32_t d = path.Last; d > path.First && !Failed; --d)
    {
        if (!(d == path.Last || y(d + 1) >= y(d)) || !(y(d - 1) > y(d))) continue;
        uint32_t e = d - 1;
        while (e > path.First && y(e - 1) > y(e))
            --e;
        AddChain(d, e, -1);
    }
}

// Moves the active chains to the beam between scan lines d and h, merges in those starting at d,
// and sorts by the x at h. Returns true when chains changed places: Snapshot then holds the order
// at d and Crossings the exchanges.
bool StrokerAuxImpl::AdvanceBeam(float d, float h, uint32_t newFrom, uint32_t newTo)
{
    auto& active = Active[ActiveIndex];
    Work.Clear();
    for (uint32_t i = 0; i < active.GetSize(); ++i)
    {
        Chain& c = Chains[active[i]];
        c.Flags &= ~Chain_Moved;
        const Edge& e = Edges[c.CurEdge];
        // Exact equality works because each point's y was snapped to a scan line; otherwise the
        // sweep could run past the end of an edge.
        if (Points[e.To].y != d)
        {
            c.TopX = c.BottomX;
            c.BottomX = edgeX(e, h);
        }
        else if (e.Next != None)
        {
            c.CurEdge = e.Next;
            c.TopX = Points[Edges[e.Next].From].x;
            c.BottomX = edgeX(Edges[e.Next], h);
            c.Flags |= Chain_Moved;
        }
        else
        {
            // An ended chain stays in the list for this line, so that EmitScanline can still give
            // it its last vertex, but stays out of Work and hence out of the crossing sort.
            c.Flags |= Chain_Ended | Chain_Moved;
            c.TopX = c.BottomX;
            continue;
        }
        if (!Work.PushBack(i)) fail();
    }
    if (newFrom < newTo)
    {
        // The new chains by (top x, bottom x), then merged in, a new chain before an equal active one.
        auto less = [&](uint32_t a, uint32_t b)
        {
            const Chain &ca = Chains[a], &cb = Chains[b];
            return ca.TopX != cb.TopX ? ca.TopX < cb.TopX : ca.BottomX < cb.BottomX;
        };
        // Snapshot serves as scratch space for the new chains here; its real content is written
        // below, before the first exchange.
        Snapshot.Clear();
        for (uint32_t k = newFrom; k < newTo; ++k)
        {
            Chain& c = Chains[ChainOrder[k]];
            c.Flags = Chain_Moved;
            c.BottomX = edgeX(Edges[c.CurEdge], h);
            if (!Snapshot.PushBack(ChainOrder[k])) return fail(), false;
        }
        PagedInsertionSort(Snapshot, 0, Snapshot.GetSize(), less);
        auto& merged = Active[ActiveIndex ^ 1];
        merged.Clear();
        uint64_t i = 0, j = 0;
        while (i < active.GetSize() || j < Snapshot.GetSize())
        {
            const bool takeNew =
                j < Snapshot.GetSize() && (i == active.GetSize() || !less(active[i], Snapshot[j]));
            if (!merged.PushBack(takeNew ? Snapshot[j++] : active[i++])) return fail(), false;
        }
        ActiveIndex ^= 1;
        Work.Clear();
        // The merge shifted positions in the list, so Work, which holds positions and not chain
        // indexes, is built anew.
        for (uint32_t k = 0; k < Active[ActiveIndex].GetSize(); ++k)
            if (!(Chains[Active[ActiveIndex][k]].Flags & Chain_Ended) && !Work.PushBack(k)) fail();
    }
    // Neighbours exchanged by sorting on the beam's bottom x cross inside the beam.
    auto& list = Active[ActiveIndex];
    Crossings.Clear();
    bool snapshot = false;
    for (uint64_t i = 1; i < Work.GetSize() && !Failed; ++i)
        for (uint64_t j = i; j > 0; --j)
        {
            uint32_t& left = list[Work[j - 1]];
            uint32_t& right = list[Work[j]];
            const Chain &l = Chains[left], &r = Chains[right];
            // Strict, so chains that merely meet at h keep their order. If they part in exchanged
            // order below, the next beam finds the crossing, with y equal to its own d.
            if (!(r.BottomX < l.BottomX)) break;
            if (!snapshot)
            {
                // The order at the top of the beam has to be saved before the first swap, because
                // the vertices on scan line d are emitted in it.
                Snapshot.Clear();
                for (uint64_t k = 0; k < list.GetSize(); ++k)
                    if (!Snapshot.PushBack(list[k])) return fail(), false;
                snapshot = true;
            }
            // The height where the two x values agree. With d = 0, h = 10, a left chain going from
            // 0 to 10 and a right one from 4 to 6, u is -8 and y is -4 * 10 / -8 = 5, where both
            // stand at x = 5.
            const float u = (r.BottomX - r.TopX) - (l.BottomX - l.TopX);
            float y = u == 0 ? d : d + (l.TopX - r.TopX) * (h - d) / u;
            // Written as negated comparisons so that a NaN becomes d as well; rounding must not
            // put a crossing outside the beam.
            if (!(y >= d)) y = d;
            if (!(y <= h)) y = h;
            // The count runs over the whole sweep, not one beam, which bounds the work and memory
            // that dense input can take.
            if (++CrossingsSeen > StrokeAuxMaxCrossings || !Crossings.PushBack({left, right, y}))
                return fail(), false;
            std::swap(left, right);
        }
    return snapshot;
}

float StrokerAuxImpl::chainX(const Chain& chain, float y) const
{
    const Edge& e = Edges[chain.CurEdge];
    const PointF &from = Points[e.From], &to = Points[e.To];
    if ((chain.Flags & Chain_Ended) && to.y == y) return to.x;
    return from.y == y ? from.x : edgeX(e, y);
}

// The y must match exactly, while x may differ by Epsilon, taken relative to |x| once that exceeds
// 1.
bool StrokerAuxImpl::isNear(uint32_t v, float x, float y) const
{
    const StrokeMeshVertex& p = Mesh.Vertices[v];
    return p.y == y && std::fabs(p.x - x) <= Epsilon * std::max(1.0f, std::fabs(x));
}

// Gives the vertex a chain has at height y, or None when it needs none there. Ended chains use
// their edge's lower end and other end points their stored coordinates, so interpolation is left
// to crossings inside an edge.
uint32_t StrokerAuxImpl::ChainVertexAt(Chain& chain, float y, bool atCrossing)
{
    const Edge& e = Edges[chain.CurEdge];
    const PointF &from = Points[e.From], &to = Points[e.To];
    if (!atCrossing && !(chain.Flags & Chain_Ended))
    {
        // A chain that stays on its edge passes the line without a vertex, so a long segment
        // remains one graph edge until something meets it.
        if (!(chain.Flags & Chain_Moved)) return None;
        return from.y == y ? AddGraphVertex(from.x, from.y) : None;
    }
    if ((chain.Flags & Chain_Ended) && to.y == y) return AddGraphVertex(to.x, to.y);
    if (from.y == y) return AddGraphVertex(from.x, from.y);
    const float x = edgeX(e, y);
    // Two chains at their crossing meet in one vertex.
    if (LastIndex != None && isNear(LastIndex, x, y)) return LastIndex;
    return AddGraphVertex(x, y);
}

// Cuts the current line's horizontals where this chain touches them. First and Last are the first
// and latest vertices put on a horizontal, and each new one is joined to Last, which relies on the
// chains arriving from left to right. A chain merely passing through gets a vertex made here; it
// is returned so that the caller breaks the chain there too.
uint32_t StrokerAuxImpl::SplitHorizontals(Chain& chain, uint32_t v, float y)
{
    bool computed = false;
    float cx = 0;
    for (uint32_t k = HorizontalFirst; k < HorizontalFirst + HorizontalCount; ++k)
    {
        Horizontal& s = Horizontals[k];
        if (v != None && s.Last == None && Mesh.Vertices[v].x == s.x1)
        {
            s.First = s.Last = v;
            continue;
        }
        if (!(v != None && Mesh.Vertices[v].x == s.x2))
        {
            if (!computed)
            {
                const Edge& e = Edges[chain.CurEdge];
                const PointF &from = Points[e.From], &to = Points[e.To];
                cx = from.y == y ? from.x : to.y == y ? to.x : edgeX(e, y);
                computed = true;
            }
            if (cx == s.x1)
            {
                if (v == None) v = AddGraphVertex(cx, y);
                s.Last = v;
                if (s.First == None) s.First = v;
                continue;
            }
            if (!(cx >= s.x1 && cx <= s.x2)) continue;
            if (v == None) v = AddGraphVertex(cx, y);
        }
        if (s.Last != None && s.Last != v) AddGraphEdge(s.Last, v);
        s.Last = v;
        if (s.First == None) s.First = v;
    }
    return v;
}

// Emits the vertices on one scan line and joins each chain to its previous vertex. It needs the
// flags AdvanceBeam has just set, and the order at the top of the beam, which is Snapshot when
// chains were exchanged.
void StrokerAuxImpl::EmitScanline(bool snapshot, float y)
{
    auto& list = snapshot ? Snapshot : Active[ActiveIndex];
    for (uint64_t i = 0; i < list.GetSize() && !Failed; ++i)
    {
        Chain& c = Chains[list[i]];
        uint32_t v = ChainVertexAt(c, y, false);
        if (HorizontalCount) v = SplitHorizontals(c, v, y);
        if (v == None) continue;
        if (c.LastVertex != None && c.LastVertex != v) AddGraphEdge(c.LastVertex, v);
        c.LastVertex = v;
    }
    for (uint32_t k = HorizontalFirst; k < HorizontalFirst + HorizontalCount && !Failed; ++k)
    {
        Horizontal& s = Horizontals[k];
        // No chain touched this horizontal, so it becomes a separate edge.
        if (s.First == None)
        {
            const uint32_t a = AddGraphVertex(s.x2, y), b = AddGraphVertex(s.x1, y);
            AddGraphEdge(a, b);
            continue;
        }
        // Adds the stretches beyond the outermost touching chains. For a horizontal from 0 to 10
        // met at 3 and 7, SplitHorizontals made the edge 3-7, and these two lines add 3-0 and
        // 7-10.
        if (Mesh.Vertices[s.First].x != s.x1) AddGraphEdge(s.First, AddGraphVertex(s.x1, y));
        if (Mesh.Vertices[s.Last].x != s.x2) AddGraphEdge(s.Last, AddGraphVertex(s.x2, y));
    }
}

// Runs the sweep that fills the mesh with graph vertices and Directed with edges. The y values are
// snapped first, since chain building, edge ends and horizontals all compare them for equality.
void StrokerAuxImpl::BuildGraph()
{
    const uint32_t n = uint32_t(Points.GetSize());
    if (!n) return;
    for (uint32_t i = 0; i < n; ++i)
        if (!Scanlines.PushBack(i)) return fail();
    PagedSort(Scanlines, 0, n, [&](uint32_t a, uint32_t b) { return Points[a].y < Points[b].y; });
    // One scan line per distinct y; points within the relative tolerance take the line's y.
    float ref = -1e30f;
    uint64_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t p = Scanlines[i];
        const float y = Points[p].y;
        // The line's reference stays at its first point, so a row of close points cannot drag it
        // along. If Epsilon were 0.001, y values 100, 100.05 and 100.12 would give two lines: the
        // second joins 100, the third starts its own.
        if (y > ref + std::fabs(y) * Epsilon)
        {
            Scanlines[kept++] = p;
            ref = y;
        }
        else
            Points[p].y = ref;
    }
    Scanlines.Cut(kept);

    for (uint64_t i = 0; i < Paths.GetSize() && !Failed; ++i)
        BuildChains(Paths[i]);
    const uint32_t chains = uint32_t(Chains.GetSize());
    for (uint32_t i = 0; i < chains && !Failed; ++i)
        if (!ChainOrder.PushBack(i)) fail();
    if (Failed) return;
    PagedSort(ChainOrder, 0, chains,
              [&](uint32_t a, uint32_t b)
              {
                  const Chain &ca = Chains[a], &cb = Chains[b];
                  if (ca.StartY != cb.StartY) return ca.StartY < cb.StartY;
                  if (ca.TopX != cb.TopX) return ca.TopX < cb.TopX;
                  return ca.BottomX < cb.BottomX;
              });
    PagedSort(Horizontals, 0, Horizontals.GetSize(),
              [](const Horizontal& a, const Horizontal& b) { return a.y != b.y ? a.y < b.y : a.x1 < b.x1; });
    // Horizontals that overlap on one line become their union: apart, each would draw its own line
    // over the other's. A chain ending inside the union still splits it there.
    uint64_t merged = 0;
    for (uint64_t i = 0; i < Horizontals.GetSize(); ++i)
    {
        const Horizontal s = Horizontals[i];
        if (merged && Horizontals[merged - 1].y == s.y && s.x1 <= Horizontals[merged - 1].x2)
            Horizontals[merged - 1].x2 = std::max(Horizontals[merged - 1].x2, s.x2);
        else
            Horizontals[merged++] = s;
    }
    Horizontals.Cut(merged);

    uint32_t nextChain = 0;
    uint64_t nextHorizontal = 0;
    const uint64_t lines = Scanlines.GetSize();
    for (uint64_t k = 0; k < lines && !Failed; ++k)
    {
        const float d = Points[Scanlines[k]].y;
        // On the last line the beam has no height; the chains still active end there.
        const float h = k + 1 < lines ? Points[Scanlines[k + 1]].y : d;
        const uint32_t newFrom = nextChain;
        while (nextChain < chains && Chains[ChainOrder[nextChain]].StartY <= d)
            ++nextChain;
        HorizontalFirst = uint32_t(nextHorizontal);
        while (nextHorizontal < Horizontals.GetSize() && Horizontals[nextHorizontal].y <= d)
            ++nextHorizontal;
        HorizontalCount = uint32_t(nextHorizontal - HorizontalFirst);

        // The vertices on line d come before the crossings below it, because each step joins a
        // chain to its LastVertex and so has to follow the chain downwards.
        if (AdvanceBeam(d, h, newFrom, nextChain))
        {
            EmitScanline(true, d);
            // A chain crossing several others in one beam meets them in y order, whatever order the
            // sort found them in.
            PagedInsertionSort(Crossings, 0, Crossings.GetSize(),
                               [](const Crossing& a, const Crossing& b) { return a.y < b.y; });
            // Both chains of a crossing take one vertex, also when they cross right on the scan line
            // (the sweep would otherwise never split them there).
            for (uint64_t i = 0; i < Crossings.GetSize() && !Failed; ++i)
            {
                const Crossing x = Crossings[i];
                uint32_t shared = None;
                for (uint32_t id : {x.A, x.B})
                {
                    Chain& c = Chains[id];
                    const float cx = chainX(c, x.y);
                    uint32_t v;
                    if (shared != None && isNear(shared, cx, x.y))
                        v = shared;
                    else if (c.LastVertex != None && isNear(c.LastVertex, cx, x.y))
                        v = c.LastVertex;
                    else
                        v = ChainVertexAt(c, x.y, true);
                    if (c.LastVertex != None && c.LastVertex != v) AddGraphEdge(c.LastVertex, v);
                    c.LastVertex = shared = v;
                }
            }
        }
        else
            EmitScanline(false, d);
        // Ended chains leave.
        auto& active = Active[ActiveIndex];
        uint64_t keep = 0;
        // Compacts in place and keeps the exchanged order, which is the left-to-right order the
        // next beam starts from.
        for (uint64_t i = 0; i < active.GetSize(); ++i)
            if (!(Chains[active[i]].Flags & Chain_Ended)) active[keep++] = active[i];
        active.Cut(keep);
    }
}

// Binary search for the range of edges leaving v, in Directed sorted by From; the range is empty
// if there are none. The Walked bit is masked out, as marks set during a walk would otherwise
// upset the sorted order.
void StrokerAuxImpl::edgesFrom(uint32_t v, uint32_t* first, uint32_t* end) const
{
    auto from = [&](uint64_t i) { return Directed[i].From & ~Walked; };
    uint64_t lo = 0, hi = Directed.GetSize();
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (from(mid) < v)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint64_t e = lo;
    while (e < Directed.GetSize() && from(e) == v)
        ++e;
    *first = uint32_t(lo);
    *end = uint32_t(e);
}

// Follows one face from an edge not yet walked, marks the edges it uses and collects their start
// vertices in Walk. A single segment a-b gives the walk a, b: out along one side and back along
// the other.
void StrokerAuxImpl::WalkFace(uint32_t start)
{
    Walk.Clear();
    auto same = [&](uint32_t a, uint32_t b)
    {
        const StrokeMeshVertex &va = Mesh.Vertices[a], &vb = Mesh.Vertices[b];
        return va.x == vb.x && va.y == vb.y;
    };
    auto walked = [&](uint32_t i) { return (Directed[i].From & Walked) != 0; };
    uint32_t r = start;
    for (;;)
    {
        DirectedEdge& edge = Directed[r];
        if (edge.From & Walked) break;
        const uint32_t from = edge.From;
        // Neighbours with equal coordinates but different indexes are taken as one, as a segment
        // of no length has no direction to offset.
        if ((Walk.IsEmpty() || !same(Walk.Back(), from)) && !Walk.PushBack(from)) return fail();
        edge.From |= Walked;
        uint32_t f, e;
        edgesFrom(edge.To, &f, &e);
        const uint32_t count = e - f;
        uint32_t next;
        if (count == 0) break;
        if (count == 1)
            next = f;
        else if (count == 2)
        {
            // With two edges the walk goes on along the one that does not lead back, unless both
            // lead to the same vertex; then it takes one not yet walked.
            if (Directed[f].To == Directed[f + 1].To)
                next = walked(f) ? f + 1 : f;
            else
                next = Directed[f].To == from ? f + 1 : f;
        }
        else
        {
            // The edge after the way back, turning the same way at every vertex.
            uint32_t back = f;
            while (back < e && Directed[back].To != from)
                ++back;
            next = back == e ? f : back;
            for (uint32_t tries = 0; tries < count; ++tries)
            {
                // Steps cyclically through the range in key order, past edges already used.
                // Meeting the start edge is accepted, as that closes the face.
                next = next + 1 == e ? f : next + 1;
                if (!walked(next) || next == start) break;
            }
        }
        if (next == start) break;
        r = next;
    }
    // Corners are read modulo the walk's size, so a last vertex on top of the first would repeat a
    // point at the seam.
    if (Walk.GetSize() >= 2 && same(Walk.Back(), Walk[0])) Walk.PopBack();
}

// Surrounds the walk with a strip: each walk vertex gets one or two transparent vertices at
// distance FringeWidth or, at corners, somewhat further. The graph vertices are shared between
// faces, while the fringe vertices belong to this walk.
void StrokerAuxImpl::EmitFringe()
{
    const uint32_t n = uint32_t(Walk.GetSize());
    if (n < 2) return;
    const double D = StrokeWidthInRange(FringeWidth);
    auto at = [&](uint32_t k)
    {
        const StrokeMeshVertex& v = Mesh.Vertices[Walk[k % n]];
        return StrokeVec{v.x, v.y};
    };
    // EmitFringeCorner: the fringe vertices of walk corner k, first and last.
    auto corner = [&](uint32_t k, uint32_t* first, uint32_t* last)
    {
        const StrokeVec q = at(k), r = at(k + n - 1), nx = at(k + 1);
        const double l1 = (q - r).Length(), l2 = (nx - q).Length();
        const uint32_t qi = Walk[k];
        if (!(l1 > 0 && l2 > 0))
        {
            *first = *last = newVertex(q.x, q.y, false);
            return;
        }
        // The segment's normal scaled to D. For a segment along +x it points to negative y, so the
        // way back along the same segment offsets to the other side.
        const StrokeVec oIn = StrokeVec{q.y - r.y, r.x - q.x} * (D / l1);
        const StrokeVec oOut = StrokeVec{nx.y - q.y, q.x - nx.x} * (D / l2);
        const StrokeVec F = q + oIn, G = q + oOut;
        const StrokeVec dirIn = (q - r) * (1 / l1), dirOut = (nx - q) * (1 / l2);
        // TurnMeasure: 0 straight on, towards +-1 for a reversal, positive when the fringe is inside.
        const double x = Dot(nx - q, q - r) / (2 * l1 * l2);
        const bool left = (nx.x - q.x) * (q.y - r.y) > (nx.y - q.y) * (q.x - r.x);
        const double measure = left ? 1 - x - 0.5 : x - 0.5;
        auto two = [&](StrokeVec a, StrokeVec b, bool withTriangle)
        {
            *first = newVertex(a.x, a.y, false);
            *last = newVertex(b.x, b.y, false);
            if (withTriangle) Mesh.AddTriangle(int32_t(qi), int32_t(*first), int32_t(*last));
        };
        // The turn is below about 41 degrees (cosine above 0.75), where one vertex is enough; it
        // is taken from the longer segment's offset.
        if (std::fabs(measure) < 0.125)
        {
            const StrokeVec p = l1 > l2 ? F : G;
            *first = *last = newVertex(p.x, p.y, false);
            return;
        }
        StrokeVec X;
        // Without an intersection, as at the end of a lone line, the corner is closed squarely.
        // With D = 1, a line from (0, 0) to (10, 0) gets (-1, 1) and (-1, -1) at its start, and
        // the extra triangle fills the end.
        if (!IntersectStrokeLines(r + oIn, q - r, G, nx - q, (l1 + l2) * IntersectionEpsilon, &X))
            return two(F + dirIn * D, G - dirOut * D, true);
        // Inside a turn the intersection may run past a short segment, so its distance is limited:
        // at a right angle measure is 0.5, and lengths 10 and 4 allow 8. Outside, a miter up to 4
        // * D is kept, and a sharper corner is cut between points moved out by 2 * D.
        const double reach = (X - q).Length();
        if (measure > 0)
        {
            if (reach <= std::min(l1, l2) / measure)
                *first = *last = newVertex(X.x, X.y, false);
            else
                two(F, G, false);
        }
        else if (reach <= 4 * D)
            *first = *last = newVertex(X.x, X.y, false);
        else
            two(F + dirIn * (2 * D), G - dirOut * (2 * D), true);
    };
    uint32_t first0, last0;
    // Corner 0 is made once and kept, so that the last segment closes onto the same vertices.
    corner(0, &first0, &last0);
    uint32_t prevLast = last0;
    for (uint32_t k = 1; k <= n && !Failed; ++k)
    {
        uint32_t f = first0, l = last0;
        if (k < n) corner(k, &f, &l);
        const int32_t q0 = int32_t(Walk[k - 1]), q1 = int32_t(Walk[k % n]);
        // Two triangles per segment, from the previous corner's last fringe vertex to this
        // corner's first. Where those two differ at a corner, its own triangle fills the gap
        // between them.
        Mesh.AddTriangle(q0, int32_t(prevLast), int32_t(f));
        Mesh.AddTriangle(q0, int32_t(f), q1);
        prevLast = l;
    }
}

// Builds the mesh anew from the collected points and paths, which it keeps, so it can run again
// after a tolerance or width change. An earlier failure leaves the mesh empty.
void StrokerAuxImpl::GenerateHairlines()
{
    if (Generation != pHeap->GetGeneration()) resetArrays();
    Scanlines.Clear();
    Edges.Clear();
    Chains.Clear();
    ChainOrder.Clear();
    Horizontals.Clear();
    Active[0].Clear();
    Active[1].Clear();
    Snapshot.Clear();
    Work.Clear();
    Crossings.Clear();
    Directed.Clear();
    Walk.Clear();
    Mesh.Empty();
    CrossingsSeen = 0;
    LastX = LastY = -1e30f;
    // The mesh was just emptied, so a remembered vertex index would point at nothing.
    LastIndex = None;
    GraphVertices = GraphEdges = Faces = 0;
    if (Failed) return;

    BuildGraph();
    if (Failed) return;
    // Taken before the fringe adds vertices, so it counts the graph's own.
    GraphVertices = Mesh.GetVertexCount();
    const uint64_t total = Directed.GetSize();
    if (total < 2) return;
    PagedSort(Directed, 0, total,
              [](const DirectedEdge& a, const DirectedEdge& b)
              {
                  if (a.From != b.From) return a.From < b.From;
                  if (a.Key != b.Key) return a.Key < b.Key;
                  return a.To < b.To;
              });
    // Overlapping segments can yield the same edge more than once. Sorting has put such copies
    // side by side, and dropping them keeps WalkFace from tracing a face between two copies of one
    // line.
    uint64_t kept = 1;
    for (uint64_t i = 1; i < total; ++i)
        if (Directed[i].From != Directed[kept - 1].From || Directed[i].To != Directed[kept - 1].To)
            Directed[kept++] = Directed[i];
    Directed.Cut(kept);
    GraphEdges = uint32_t(kept / 2);
    for (uint64_t i = 0; i < kept && !Failed; ++i)
    {
        // Each walk marks its edges, so an edge already covered by an earlier face starts no
        // second one.
        if (Directed[i].From & Walked) continue;
        WalkFace(uint32_t(i));
        EmitFringe();
        ++Faces;
    }
    // Checked once more at the end, so that a refused allocation not noticed on the way still
    // fails the stroke.
    if (pHeap->HasRefused() || Mesh.HasFailed()) fail();
}

} // namespace Lodestone::Render
