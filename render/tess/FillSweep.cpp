// The scan-beam decomposition of the fill tessellator: the finalized paths are swept from the smallest
// y to the largest, the fill rule resolves which style fills each region between the chains, and
// every filled region is cut into y-monotone pieces whose nodes are output vertices flagged with the
// side of the piece they lie on.
//
// Stages per scan line: new chains join the active list (kept in x order), the chains whose edge ends
// on the line step to their next edge, an insertion sort on their x at the bottom of the beam finds
// the crossings, and the line (and each crossing level inside the beam) is emitted: the boundary
// chains become spans, each span owning the piece of the region to its right. A line that only
// changes a few chains, and whose beam has no crossing (a heap of order checks between neighbours
// tells), is emitted around those chains alone: the results are those of the whole walk. A piece
// goes on while its region keeps its style: a boundary starting inside it splits it with diagonals
// from its last vertex above, a boundary ending inside it merges the region beside into it until its
// next vertex below, which takes the diagonals. Pieces end only where their region closes or changes style; a
// check after the sweep drops any piece that rounding left non-monotone.
#include "render/RenderLimits.h"
#include "render/tess/FillTessellator.h"
#include "render/tess/PagedSort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

namespace Lodestone::Render
{

static_assert(TessMaxOutputVertices - 1 <= TessIndexMask, "node values keep 28 bits of vertex index");

namespace
{

constexpr unsigned Beam_NewChains = 1;
constexpr unsigned Beam_Ended = 2;
constexpr float NoX = -std::numeric_limits<float>::infinity();
constexpr uint64_t NoSpan = ~uint64_t(0);

// Order of the beam's crossings: by y, ties in the order the sort found them.
struct CrossingOrder
{
    const ArrayPagedLH<ChainIntersection, PagedGeometry::Intersections>* pCrossings;
    bool operator()(uint32_t a, uint32_t b) const
    {
        const float ya = (*pCrossings)[a].y, yb = (*pCrossings)[b].y;
        if (ya != yb) return ya < yb;
        return a < b;
    }
};

// The first of a line's spans (in list order) whose chain lies at position pos or after it.
template <class Spans>
uint64_t FirstSpanFrom(const Spans& spans, uint64_t pos)
{
    uint64_t a = 0, b = spans.GetSize();
    while (a < b)
    {
        const uint64_t m = (a + b) / 2;
        if (spans[m].pChain->ActivePos < pos)
            a = m + 1;
        else
            b = m;
    }
    return a;
}

// New chains of a beam by x at its top, then at its bottom.
bool ChainBefore(const MonoChain* a, const MonoChain* b)
{
    if (a->XTop != b->XTop) return a->XTop < b->XTop;
    return a->XBottom < b->XBottom;
}

} // namespace

FillTessellator::SweepArrays::SweepArrays(LinearHeap* heap)
    : ScanLines(heap), Edges(heap), Chains(heap), Sorted(heap), Active{ChainList(heap), ChainList(heap)},
      Snapshot(heap), PositionMap(heap), Order(heap), Waiting(heap), Crossings(heap), Counters(heap),
      StyleBits(heap), Spans{SpanList(heap), SpanList(heap)}, WindowSpans{SpanList(heap), SpanList(heap)},
      WindowChains(heap), Merges(heap), Entries(heap), RegionPieces(heap), MergeRegions(heap), Run(heap),
      LineOf(heap), SortKeys{ArrayPlainLH<uint64_t>(heap), ArrayPlainLH<uint64_t>(heap)}, ChainKeys(heap),
      PathEnds(heap), OpenSets(heap), Ends(heap), Touched(heap), EndedLefts(heap), Rechecks(heap), Moved(heap), Checks(heap),
      Windows(heap)
{
}

void FillTessellator::SweepArrays::Reset()
{
    ScanLines.Reset();
    Edges.Reset();
    Chains.Reset();
    Sorted.Reset();
    Active[0].Reset();
    Active[1].Reset();
    Snapshot.Reset();
    PositionMap.Reset();
    Order.Reset();
    Waiting.Reset();
    Crossings.Reset();
    Counters.Reset();
    StyleBits.Reset();
    StyleTop = StyleWords = 0;
    StyleHigh = 0;
    Spans[0].Reset();
    Spans[1].Reset();
    WindowSpans[0].Reset();
    WindowSpans[1].Reset();
    WindowChains.Reset();
    WindowLo = WindowHi = TessNoIndex;
    MinStyle = 0;
    Merges.Reset();
    Entries.Reset();
    RegionPieces.Reset();
    MergeRegions.Reset();
    Group = {};
    Run.Reset();
    LineOf.Reset();
    SortKeys[0].Reset();
    SortKeys[1].Reset();
    SortedKeys = nullptr;
    ChainKeys.Reset();
    PathEnds.Reset();
    OpenSets.Reset();
    Ends.Reset();
    Touched.Reset();
    EndedLefts.Reset();
    Rechecks.Reset();
    Moved.Reset();
    Checks.Reset();
    Windows.Reset();
    Line = 0;
    YTop = YBottom = 0;
    WalkNext = Walking = false;
    Calm = LastCrossing = 0;
    ActiveIndex = PrevSpans = 0;
    Crossed = Steps = 0;
}

// The points' indices by y, in the low halves of SortedKeys: (y, index) keys sorted in flat buffers
// (a comparison sort through the paged arrays misses the cache on every y it reads). Points of equal
// y may come in any order (only their y is used).
bool FillTessellator::sortByY(uint64_t points)
{
    // Below this a comparison sort beats the radix passes' fixed cost (most fills are small).
    constexpr uint64_t RadixFrom = 512;
    SweepArrays& s = Sweep;
    const bool radix = points >= RadixFrom;
    if (!s.SortKeys[0].ResizeForOverwrite(points) || (radix && !s.SortKeys[1].ResizeForOverwrite(points)))
        return false;
    uint64_t* keys = s.SortKeys[0].GetData();
    // The y bits mapped so that unsigned order is float order (-0 taken as +0).
    uint64_t i = 0;
    Points.ForRange(0, points,
                    [&](const PointF& p)
                    {
                        uint32_t bits = std::bit_cast<uint32_t>(p.y + 0.0f);
                        bits ^= (bits >> 31) ? 0xFFFFFFFFu : 0x80000000u;
                        keys[i] = uint64_t(bits) << 32 | i;
                        ++i;
                    });
    s.SortedKeys = keys;
    if (!radix)
    {
        std::sort(keys, keys + points);
        return true;
    }
    // Three digits of the y bits.
    constexpr unsigned Digits = 3, DigitBits[Digits] = {11, 11, 10}, Low[Digits] = {32, 43, 54};
    uint32_t counts[Digits][2048] = {};
    // All three digits per key in one step (a loop over the digits here was not unrolled).
    static_assert(Digits == 3);
    for (uint64_t k = 0; k < points; ++k)
    {
        const uint64_t key = keys[k];
        ++counts[0][(key >> Low[0]) & ((1u << DigitBits[0]) - 1)];
        ++counts[1][(key >> Low[1]) & ((1u << DigitBits[1]) - 1)];
        ++counts[2][(key >> Low[2]) & ((1u << DigitBits[2]) - 1)];
    }
    uint64_t* other = s.SortKeys[1].GetData();
    for (unsigned d = 0; d < Digits; ++d)
    {
        const uint32_t mask = (1u << DigitBits[d]) - 1;
        // A digit every key shares moves nothing.
        if (counts[d][(keys[0] >> Low[d]) & mask] == points) continue;
        uint32_t sum = 0;
        for (uint32_t b = 0; b <= mask; ++b)
        {
            const uint32_t c = counts[d][b];
            counts[d][b] = sum;
            sum += c;
        }
        for (uint64_t k = 0; k < points; ++k)
            other[counts[d][(keys[k] >> Low[d]) & mask]++] = keys[k];
        std::swap(keys, other);
    }
    s.SortedKeys = keys;
    return true;
}

// A fill is usually cut into paths (a style changes along its outline, two fills share an edge) whose
// ends meet: where, at each point, the ends of the open paths cancel for every style, every region is
// closed. Where they do not, a region would lack a boundary on one side and its fill run on past the
// outline: the open paths connected to such a point (through shared ends) are each closed back to
// their start by a line of their own styles. Paths whose ends meet in balance are left alone, since
// closing the pieces of a cut fill would draw chords across it.
void FillTessellator::closeOpenPaths()
{
    SweepArrays& s = Sweep;
    auto isOpen = [&](const TessPath& path)
    {
        const PointF a = Points[path.Start], b = Points[path.End];
        return !(a.x == b.x && a.y == b.y);
    };
    const uint64_t paths = Paths.GetSize();
    uint64_t open = 0;
    for (uint64_t p = 0; p < paths; ++p)
        open += isOpen(Paths[p]);
    if (!open) return;
    if (!s.PathEnds.ResizeForOverwrite(open * 4) || !s.OpenSets.ResizeForOverwrite(open))
    {
        fail();
        return;
    }
    PathEnd* ends = s.PathEnds.GetData();
    uint32_t* set = s.OpenSets.GetData(); // union-find parents; bit 31 on a root: unbalanced
    uint64_t n = 0;
    for (uint32_t p = 0, k = 0; p < paths; ++p)
    {
        const TessPath& path = Paths[p];
        if (!isOpen(path)) continue;
        set[k] = k;
        for (const auto& [at, sign] : {std::pair(Points[path.End], 1), std::pair(Points[path.Start], -1)})
        {
            if (path.LeftStyle) ends[n++] = {at.x, at.y, path.LeftStyle, sign, k};
            if (path.RightStyle) ends[n++] = {at.x, at.y, path.RightStyle, -sign, k};
        }
        ++k;
    }
    constexpr uint32_t Unbalanced = 0x80000000u;
    auto root = [&](uint32_t k)
    {
        while ((set[k] & ~Unbalanced) != k)
            k = set[k] = set[set[k] & ~Unbalanced] & ~Unbalanced;
        return k;
    };
    std::sort(ends, ends + n,
              [](const PathEnd& a, const PathEnd& b)
              { return std::tuple(a.x, a.y, a.Style) < std::tuple(b.x, b.y, b.Style); });
    bool any = false;
    for (uint64_t i = 0; i < n;)
    {
        uint64_t k = i;
        for (; k < n && ends[k].x == ends[i].x && ends[k].y == ends[i].y; ++k)
        {
            const uint32_t a = root(ends[i].Set), b = root(ends[k].Set);
            if (a != b) set[b] = a;
        }
        i = k;
    }
    for (uint64_t i = 0; i < n;)
    {
        int64_t sum = 0;
        uint64_t k = i;
        for (; k < n && ends[k].x == ends[i].x && ends[k].y == ends[i].y && ends[k].Style == ends[i].Style;
             ++k)
            sum += ends[k].Sign;
        if (sum) set[root(ends[i].Set)] |= Unbalanced, any = true;
        i = k;
    }
    if (!any) return;
    for (uint64_t p = 0, k = 0; p < paths && !HasFailed(); ++p)
    {
        const TessPath path = Paths[p];
        if (!isOpen(path)) continue;
        if (set[root(uint32_t(k++))] & Unbalanced)
        {
            const uint32_t start = PathStart;
            AddVertex(Points[path.End].x, Points[path.End].y);
            AddVertex(Points[path.Start].x, Points[path.Start].y);
            if (HasFailed()) return;
            if (!Paths.PushBack({start, start + 1, path.LeftStyle, path.RightStyle, TessFast_None}))
            {
                fail();
                return;
            }
            PathStart = start + 2;
        }
    }
}

// The chains into Sorted in ChainLess order. The sort runs on copies of the keys in one flat array (the
// same sort on the same keys in the same start order, so ties end where they did) instead of
// reading every compared chain through its pointer.
bool FillTessellator::sortChains()
{
    SweepArrays& s = Sweep;
    const uint64_t chains = s.Chains.GetSize();
    if (!s.ChainKeys.ResizeForOverwrite(chains)) return false;
    ChainSortKey* keys = s.ChainKeys.GetData();
    uint32_t c = 0;
    s.Chains.ForRange(0, chains,
                      [&](const MonoChain& m)
                      {
                          keys[c] = {m.YTop, m.XTop, m.XBottom, c};
                          ++c;
                      });
    PagedSort(s.ChainKeys, 0, chains,
              [](const ChainSortKey& a, const ChainSortKey& b)
              {
                  if (a.YTop != b.YTop) return a.YTop < b.YTop;
                  if (a.XTop != b.XTop) return a.XTop < b.XTop;
                  return a.XBottom < b.XBottom;
              });
    for (uint64_t k = 0; k < chains; ++k)
        if (!s.Sorted.PushBack(&s.Chains[keys[k].Chain])) return false;
    return true;
}

void FillTessellator::decompose()
{
    SweepArrays& s = Sweep;
    // Points after the last finalized path belong to no path.
    if (!PathStart || Paths.IsEmpty()) return;
    Points.Cut(PathStart);
    closeOpenPaths();
    if (HasFailed()) return;
    const uint64_t points = PathStart;
    s.StyleWords = (uint64_t(MaxStyle) >> 6) + 1;
    if (!s.Counters.Resize(uint64_t(MaxStyle) + 1) ||
        !s.StyleBits.Resize(s.StyleWords + (s.StyleWords >> 6) + 1))
    {
        fail();
        return;
    }

    // One scan line per distinct y; points within the relative epsilon of the line above move onto it.
    if (!sortByY(points))
    {
        fail();
        return;
    }
    if (!s.LineOf.ResizeForOverwrite(points))
    {
        fail();
        return;
    }
    uint64_t lines = 0;
    float prev = NoX;
    for (uint64_t r = 0; r < points; ++r)
    {
        // y comes from the key (the point itself is read only for a new line's exact y): the points
        // are visited at random.
        const uint64_t key = s.SortedKeys[r];
        const uint32_t i = uint32_t(key), bits = uint32_t(key >> 32);
        const float y = std::bit_cast<float>(bits ^ ((bits >> 31) ? 0x80000000u : 0xFFFFFFFFu));
        if (y - prev > std::fabs(y) * Epsilon)
        {
            if (!s.ScanLines.PushBack(i))
            {
                fail();
                return;
            }
            ++lines;
            prev = Points[i].y;
        }
        else
            Points[i].y = prev;
        s.LineOf[i] = uint32_t(lines - 1);
    }
    if (!s.Ends.Resize(lines))
    {
        fail();
        return;
    }

    s.MinStyle = MaxStyle;
    for (uint64_t p = 0; p < Paths.GetSize() && !HasFailed(); ++p)
    {
        const TessPath& path = Paths[p];
        for (uint32_t style : {path.LeftStyle, path.RightStyle})
            if (style) s.MinStyle = std::min(s.MinStyle, style);
        buildChains(path);
    }
    if (HasFailed() || !sortChains())
    {
        fail();
        return;
    }

    const uint64_t chains = s.Sorted.GetSize();
    uint64_t next = 0;
    for (uint64_t line = 0; line < lines && !HasFailed(); ++line)
    {
        const float yTop = Points[s.ScanLines[line]].y;
        const float yBottom = line + 1 < lines ? Points[s.ScanLines[line + 1]].y : yTop;
        const uint64_t first = next;
        while (next < chains && s.Sorted[next]->YTop <= yTop)
            ++next;
        sweepLine(uint32_t(line), yTop, yBottom, first, next);
    }
    if (!HasFailed()) validatePieces();
}

// One scan line and the beam below it. Most lines change a few chains among many: those step, start
// or end through per-line lists, a heap of order checks tells whether any two neighbours can swap in
// the beam, and only the stretches of the line around the changes get styles, vertices and pieces.
// A beam with crossings, or changes whose styles reach too far, walks the whole active list; where
// crossings come line after line every line is walked (the checks would cost more than they save)
// until the beams are calm again.
void FillTessellator::sweepLine(uint32_t line, float yTop, float yBottom, uint64_t firstNew, uint64_t endNew)
{
    constexpr uint32_t CrowdedLines = 4, CalmLines = 8;
    SweepArrays& s = Sweep;
    s.Line = line;
    s.YTop = yTop;
    s.YBottom = yBottom;
    const bool walking = WalkEveryLine || s.Walking;
    const unsigned changes = stepChains(firstNew, endNew, !walking);
    if (HasFailed()) return;
    ChainList& active = s.Active[s.ActiveIndex];
    if (walking || orderChanges())
    {
        if (!spend(active.GetSize())) return;
        for (uint64_t i = 0; i < active.GetSize(); ++i)
            atLine(*active[i]);
        findCrossings(yTop, yBottom);
        if (HasFailed()) return;
        s.WalkNext = false;
        if (!s.Crossings.IsEmpty())
        {
            beamWithCrossings(yTop, yBottom, changes);
            // A beam ending on a crossing level leaves styles and crossing marks for the next line.
            for (uint64_t i = 0; i < active.GetSize() && !s.WalkNext; ++i)
            {
                const MonoChain& c = *active[i];
                s.WalkNext = (c.ChainFlags & (Chain_Crossed | Chain_HasCrossX)) ||
                             c.StyleLeft != c.PrevStyleLeft || c.StyleRight != c.PrevStyleRight;
            }
        }
        else
        {
            if (changes) resolveStyles(active);
            emitScanLine(active, yTop);
        }
        // The chains the crossings moved, and the one left of them, get new order checks.
        ChainList& moved = s.Moved;
        moved.Clear();
        const bool crossed = s.SwapLo <= s.SwapHi;
        if (!walking && crossed)
        {
            // Positions here are the list's (the crossing levels numbered the chains by the snapshot).
            uint64_t left = s.SwapLo;
            while (left > 0 && (active[left - 1]->ChainFlags & Chain_Ended))
                --left;
            bool ok = !left || moved.PushBack(active[left - 1]);
            for (uint64_t i = s.SwapLo; i <= s.SwapHi && ok; ++i)
                if (!(active[i]->ChainFlags & Chain_Ended)) ok = moved.PushBack(active[i]);
            if (!ok) fail();
        }
        removeEnded(changes, true);
        for (uint64_t i = 0; i < moved.GetSize() && !HasFailed(); ++i)
        {
            moved[i]->PairLine = 0;
            scheduleCheck(moved[i]);
        }
        if (WalkEveryLine) return;
        if (crossed)
        {
            s.Calm = 0;
            if (s.LastCrossing && line + 1 - s.LastCrossing < CrowdedLines) s.Walking = true;
            s.LastCrossing = line + 1;
        }
        else if (s.Walking && ++s.Calm >= CalmLines)
        {
            s.Walking = false;
            rebuildChecks();
        }
        return;
    }
    if (HasFailed()) return;
    if (s.WalkNext || !emitLocally())
    {
        if (HasFailed()) return;
        s.WalkNext = false;
        if (changes) resolveStyles(active);
        emitScanLine(active, yTop);
    }
    removeEnded(changes, false);
}

// XTop and XBottom at the current beam, computed when first asked for on a line: a chain going on
// along its edge has the x its edge gives, which is where the beam above left it.
MonoChain& FillTessellator::atLine(MonoChain& c)
{
    SweepArrays& s = Sweep;
    if (c.XLine == s.Line) return c;
    const TessEdge& e = s.Edges[c.CurEdge];
    // Computed on the line above along the same edge: its bottom is this line's top.
    c.XTop = c.XLine != TessNoIndex && c.XLine + 1 == s.Line ? c.XBottom : edgeX(e, c.Dir, s.YTop);
    c.XLine = s.Line;
    c.XBottom = c.ChainFlags & Chain_Ended ? c.XTop : edgeX(e, c.Dir, s.YBottom);
    return c;
}

void FillTessellator::scheduleEnd(MonoChain& c)
{
    SweepArrays& s = Sweep;
    const uint32_t line = s.LineOf[s.Edges[c.CurEdge].Point + c.Dir];
    c.pNextEvent = s.Ends[line];
    s.Ends[line] = &c;
}

// The nearest chain on side dir (-1 left, 1 right) that did not end on this line; null at the end.
MonoChain* FillTessellator::neighbour(const MonoChain& c, int dir)
{
    ChainList& active = Sweep.Active[Sweep.ActiveIndex];
    for (uint64_t i = c.ActivePos;;)
    {
        if (dir < 0 ? i == 0 : i + 1 >= active.GetSize()) return nullptr;
        i += dir;
        if (!(active[i]->ChainFlags & Chain_Ended)) return active[i];
    }
}

// Chains whose edge ends on this line step to their next edge or end; new chains join the list where
// merging them by XTop, then XBottom, would put them (a new chain first on ties).
unsigned FillTessellator::stepChains(uint64_t firstNew, uint64_t endNew, bool check)
{
    SweepArrays& s = Sweep;
    for (uint64_t i = 0; i < s.Touched.GetSize(); ++i)
        s.Touched[i]->ChainFlags &= ~(Chain_Changed | Chain_New);
    s.Touched.Clear();
    unsigned changes = 0;
    MonoChain* c = s.Ends[s.Line];
    s.Ends[s.Line] = nullptr;
    uint64_t visits = endNew - firstNew;
    for (; c; ++visits)
    {
        MonoChain* next = c->pNextEvent;
        c->pNextEvent = nullptr;
        c->XLine = TessNoIndex;
        if (c->CurEdge < c->LastEdge)
        {
            ++c->CurEdge;
            c->ChainFlags |= Chain_Changed;
            scheduleEnd(*c);
        }
        else
        {
            c->ChainFlags |= Chain_Ended | Chain_Changed;
            changes |= Beam_Ended;
        }
        if (!s.Touched.PushBack(c))
        {
            fail();
            return changes;
        }
        c = next;
    }
    if (!spend(visits)) return changes;
    if (endNew > firstNew)
    {
        changes |= Beam_NewChains;
        if (!insertChains(firstNew, endNew)) return changes;
    }
    // The order checks of every pair a change touched. Many chains ending on one line would each walk
    // left across all the others: their left neighbours are found once, in position order.
    if (!check) return changes;
    uint64_t ended = 0;
    for (uint64_t i = 0; i < s.Touched.GetSize(); ++i)
        ended += (s.Touched[i]->ChainFlags & Chain_Ended) != 0;
    const bool table = ended >= 16;
    if (table && !findEndedLefts(ended))
    {
        fail();
        return changes;
    }
    for (uint64_t i = 0; i < s.Touched.GetSize(); ++i)
    {
        MonoChain* t = s.Touched[i];
        scheduleCheck(leftNeighbour(*t, table));
        if (!(t->ChainFlags & Chain_Ended)) scheduleCheck(t);
    }
    return changes;
}

bool FillTessellator::findEndedLefts(uint64_t n)
{
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    if (!s.EndedLefts.ResizeForOverwrite(n)) return false;
    SweepArrays::EndedLeft* e = s.EndedLefts.GetData();
    for (uint64_t i = 0, k = 0; i < s.Touched.GetSize(); ++i)
        if (s.Touched[i]->ChainFlags & Chain_Ended) e[k++] = {s.Touched[i]->ActivePos, nullptr};
    std::sort(e, e + n, [](const auto& a, const auto& b) { return a.Pos < b.Pos; });
    for (uint64_t k = 0; k < n; ++k)
    {
        const uint64_t p = e[k].Pos;
        if (p == 0) continue;
        MonoChain* l = active[p - 1];
        // An ended chain just left of this one is the previous entry: its neighbour is this one's.
        if (!(l->ChainFlags & Chain_Ended))
            e[k].Left = l;
        else if (k > 0 && e[k - 1].Pos == p - 1)
            e[k].Left = e[k - 1].Left;
        else
            e[k].Left = neighbour(*active[p], -1);
    }
    return true;
}

MonoChain* FillTessellator::leftNeighbour(const MonoChain& c, bool table)
{
    SweepArrays& s = Sweep;
    const uint64_t p = c.ActivePos;
    if (!table || p == 0) return neighbour(c, -1);
    ChainList& active = s.Active[s.ActiveIndex];
    MonoChain* l = active[p - 1];
    if (!(l->ChainFlags & Chain_Ended)) return l;
    const SweepArrays::EndedLeft* e = s.EndedLefts.GetData();
    const uint64_t n = s.EndedLefts.GetSize();
    const auto* at = std::lower_bound(e, e + n, p - 1, [](const auto& a, uint64_t pos) { return a.Pos < pos; });
    if (at != e + n && at->Pos == p - 1) return at->Left;
    return neighbour(c, -1);
}

bool FillTessellator::insertChains(uint64_t firstNew, uint64_t endNew)
{
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    for (uint64_t k = firstNew; k < endNew; ++k)
    {
        MonoChain& c = *s.Sorted[k];
        const TessEdge& e = s.Edges[c.CurEdge];
        c.XTop = Points[e.Point].x;
        c.ChainFlags = Chain_Changed | Chain_New;
        c.XBottom = edgeX(e, c.Dir, s.YBottom);
        c.XLine = s.Line;
        scheduleEnd(c);
        if (!s.Touched.PushBack(&c))
        {
            fail();
            return false;
        }
    }
    PagedInsertionSort(s.Sorted, firstNew, endNew, ChainBefore);
    // The list is in XTop order: a binary search finds where the merge would stop, the ties after it
    // are walked as the merge walks them.
    const uint64_t n = active.GetSize(), m = endNew - firstNew;
    s.Order.Clear();
    uint64_t at = 0;
    for (uint64_t k = firstNew; k < endNew; ++k)
    {
        const MonoChain* c = s.Sorted[k];
        uint64_t a = at, b = n;
        while (a < b)
        {
            const uint64_t mid = (a + b) / 2;
            if (atLine(*active[mid]).XTop < c->XTop)
                a = mid + 1;
            else
                b = mid;
        }
        while (a < n && ChainBefore(&atLine(*active[a]), c))
            ++a;
        at = a;
        if (!s.Order.PushBack(uint32_t(at)))
        {
            fail();
            return false;
        }
    }
    for (uint64_t k = 0; k < m; ++k)
        if (!active.PushBack(nullptr))
        {
            fail();
            return false;
        }
    uint64_t src = n, dst = n + m;
    for (uint64_t k = m; k > 0; --k)
    {
        for (const uint64_t stop = s.Order[k - 1]; src > stop;)
        {
            active[--dst] = active[--src];
            active[dst]->ActivePos = uint32_t(dst);
        }
        active[--dst] = s.Sorted[firstNew + k - 1];
        active[dst]->ActivePos = uint32_t(dst);
    }
    return spend(n - s.Order[0] + m);
}

// The order check of chain c with its right neighbour: from which beam bottom on their x can be out
// of order. Below that y the two edges are farther apart than the rounding of either x could bridge;
// a pair closer than that is checked at every beam until one of them changes.
void FillTessellator::scheduleCheck(MonoChain* c)
{
    SweepArrays& s = Sweep;
    if (!c || c->PairLine == s.Line + 1) return;
    c->PairLine = s.Line + 1;
    ++c->PairVersion;
    const MonoChain* r = neighbour(*c, 1);
    if (!r) return;
    const PointF ua = Points[s.Edges[c->CurEdge].Point], la = Points[s.Edges[c->CurEdge].Point + c->Dir];
    const PointF ub = Points[s.Edges[r->CurEdge].Point], lb = Points[s.Edges[r->CurEdge].Point + r->Dir];
    auto x = [](PointF u, PointF l, double y)
    { return u.x + (y - u.y) * (double(l.x) - u.x) / (double(l.y) - u.y); };
    // From the bottom of the current beam on: the first y a check can be due at.
    const double y0 = s.YBottom, y1 = std::min(la.y, lb.y);
    const double d0 = x(ub, lb, y0) - x(ua, la, y0);
    const double size =
        std::max(std::max(std::fabs(ua.x), std::fabs(la.x)), std::max(std::fabs(ub.x), std::fabs(lb.x)));
    const double tolerance = size * 0x1p-18 + 1e-30;
    double y = y0;
    if (d0 > tolerance)
    {
        // Only a pair apart at the beam's bottom needs the gap at the edges' end.
        const double d1 = x(ub, lb, y1) - x(ua, la, y1);
        if (d1 > tolerance) return; // apart until one of them steps
        y = y0 + (d0 - tolerance) / (d0 - d1) * (y1 - y0);
        y -= std::fabs(y) * 0x1p-20 + 1e-30;
        if (!(y >= y0)) y = y0;
    }
    pushCheck({float(y), c->PairVersion, c});
}

void FillTessellator::pushCheck(const PairCheck& check)
{
    auto& h = Sweep.Checks;
    if (!h.PushBack(check))
    {
        fail();
        return;
    }
    for (uint64_t i = h.GetSize() - 1; i > 0;)
    {
        const uint64_t parent = (i - 1) / 2;
        if (!(h[i].y < h[parent].y)) break;
        std::swap(h[i], h[parent]);
        i = parent;
    }
}

// Every pair checked afresh, when stale checks pile up.
void FillTessellator::rebuildChecks()
{
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    s.Checks.Clear();
    if (!spend(active.GetSize())) return;
    for (uint64_t i = 0; i < active.GetSize() && !HasFailed(); ++i)
    {
        MonoChain* c = active[i];
        c->PairLine = 0;
        if (!(c->ChainFlags & Chain_Ended)) scheduleCheck(c);
    }
}

// Whether neighbours are out of order at the beam's bottom: the checks due by then compare their x.
bool FillTessellator::orderChanges()
{
    SweepArrays& s = Sweep;
    auto& h = s.Checks;
    s.Rechecks.Clear();
    bool swapped = false;
    uint64_t visits = 0;
    while (!h.IsEmpty() && h[0].y <= s.YBottom && !swapped)
    {
        const PairCheck top = h[0];
        h[0] = h.Back();
        h.PopBack();
        for (uint64_t i = 0;;)
        {
            const uint64_t l = 2 * i + 1, r = l + 1;
            uint64_t least = i;
            if (l < h.GetSize() && h[l].y < h[least].y) least = l;
            if (r < h.GetSize() && h[r].y < h[least].y) least = r;
            if (least == i) break;
            std::swap(h[i], h[least]);
            i = least;
        }
        ++visits;
        MonoChain* c = top.pChain;
        if (top.Version != c->PairVersion || c->ActivePos == TessNoIndex || (c->ChainFlags & Chain_Ended))
            continue;
        MonoChain* r = neighbour(*c, 1);
        if (!r) continue;
        if (atLine(*r).XBottom < atLine(*c).XBottom)
            swapped = true;
        else if (!s.Rechecks.PushBack(c))
            fail();
    }
    for (uint64_t i = 0; i < s.Rechecks.GetSize(); ++i)
        pushCheck({s.YBottom, s.Rechecks[i]->PairVersion, s.Rechecks[i]});
    if (!spend(visits)) return false;
    if (h.GetSize() > 4 * s.Active[s.ActiveIndex].GetSize() + 256) rebuildChecks();
    return swapped;
}

// The line emitted in windows around its changes (chains that start or end, boundaries that step to
// their next edge); chains between windows keep their styles, spans and pieces. A window goes on past
// a change until the styles the changes started or ended balance out, so that the counters beyond it
// stay as they were, and windows closer than one untouched boundary apart are one. False, nothing
// emitted, where the whole line is to be walked.
bool FillTessellator::emitLocally()
{
    constexpr unsigned MaxStyles = 16;
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    const uint64_t n = active.GetSize();
    auto& at = s.Order;
    at.Clear();
    for (uint64_t i = 0; i < s.Touched.GetSize(); ++i)
    {
        const MonoChain& c = *s.Touched[i];
        if ((c.ChainFlags & (Chain_New | Chain_Ended | Chain_Boundary)) && !at.PushBack(c.ActivePos))
        {
            fail();
            return false;
        }
    }
    if (at.IsEmpty()) return true;
    PagedSort(at, 0, at.GetSize(), std::less<uint32_t>());
    const SpanList& prev = s.Spans[s.PrevSpans];
    // Whether a boundary of the line above lies strictly between positions a and b.
    auto apart = [&](uint32_t a, uint32_t b)
    {
        const uint64_t j = FirstSpanFrom(prev, uint64_t(a) + 1);
        return j < prev.GetSize() && prev[j].pChain->ActivePos < b;
    };
    struct Net
    {
        uint32_t Style;
        int32_t N;
    } nets[MaxStyles];
    unsigned used = 0;
    const bool evenOdd = FillRuleValue != FillRule_NonZero;
    auto add = [&](uint32_t style, int32_t delta)
    {
        if (!style) return true;
        unsigned k = 0;
        while (k < used && nets[k].Style != style)
            ++k;
        if (k == used)
        {
            if (used == MaxStyles) return false;
            nets[used++] = {style, 0};
        }
        nets[k].N = evenOdd ? nets[k].N ^ 1 : nets[k].N + delta;
        return true;
    };
    auto balanced = [&]
    {
        for (unsigned k = 0; k < used; ++k)
            if (nets[k].N) return false;
        return true;
    };
    auto& w = s.Windows;
    w.Clear();
    uint32_t lo = at[0], hi = at[0];
    uint64_t covered = 0;
    bool ok = true, restyled = false;
    for (uint64_t k = 0; k < at.GetSize() && ok; ++k)
    {
        const uint32_t pos = at[k];
        if (k && balanced() && apart(hi, pos))
        {
            ok = w.PushBack(lo) && w.PushBack(hi | (restyled ? TessLeftSide : 0));
            covered += hi - lo + 1;
            used = 0;
            lo = pos;
            restyled = false;
        }
        hi = pos;
        const MonoChain& c = *active[pos];
        if (c.ChainFlags & (Chain_New | Chain_Ended))
        {
            const int32_t d = c.ChainFlags & Chain_New ? c.Dir : -c.Dir;
            restyled = true;
            if (!add(c.PathLeft, d) || !add(c.PathRight, -d)) return false;
        }
    }
    if (!balanced()) hi = uint32_t(n - 1);
    covered += hi - lo + 1;
    ok = ok && w.PushBack(lo) && w.PushBack(hi | (restyled ? TessLeftSide : 0));
    if (!ok)
    {
        fail();
        return false;
    }
    // Windows covering most of the list cost more than one walk of it.
    if (2 * covered > n) return false;
    for (uint64_t k = 0; k < w.GetSize(); k += 2)
        if ((w[k + 1] & TessLeftSide) && !resolveWindow(active, w[k], w[k + 1] & ~TessLeftSide, 256))
            return false;
    Tracker = NoX;
    for (uint64_t k = 0; k < w.GetSize() && !HasFailed(); k += 2)
        emitRange(active, w[k], w[k + 1] & ~TessLeftSide, s.YTop);
    return true;
}

// Ended chains leave the list; after a beam walked whole, every position is renewed.
void FillTessellator::removeEnded(unsigned changes, bool fullLine)
{
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    if (changes & Beam_Ended)
    {
        uint64_t from = active.GetSize();
        for (uint64_t i = 0; i < s.Touched.GetSize(); ++i)
            if (s.Touched[i]->ChainFlags & Chain_Ended)
                from = std::min<uint64_t>(from, s.Touched[i]->ActivePos);
        if (fullLine) from = 0;
        uint64_t kept = from;
        for (uint64_t i = from; i < active.GetSize(); ++i)
        {
            MonoChain* c = active[i];
            if (c->ChainFlags & Chain_Ended)
            {
                c->ActivePos = TessNoIndex;
                ++c->PairVersion;
                continue;
            }
            c->ActivePos = uint32_t(kept);
            active[kept++] = c;
        }
        spend(active.GetSize() - from);
        active.Cut(kept);
    }
    if (fullLine)
        for (uint64_t i = 0; i < active.GetSize(); ++i)
            active[i]->ActivePos = uint32_t(i);
}

void FillTessellator::buildChains(const TessPath& path)
{
    const uint32_t start = path.Start, end = path.End;
    auto y = [&](uint32_t i) { return Points[i].y; };
    // Runs in the path's order start at a local top; runs against it at a local top seen from the end.
    for (uint32_t a = start; a < end;)
    {
        if (y(a) < y(a + 1) && (a == start || y(a) <= y(a - 1)))
        {
            uint32_t b = a;
            while (b < end && y(b) < y(b + 1))
                ++b;
            if (!addChain(a, 1, b - a, path)) return;
            a = b;
        }
        else
            ++a;
    }
    for (uint32_t e = end; e > start;)
    {
        if (y(e) < y(e - 1) && (e == end || y(e) <= y(e + 1)))
        {
            uint32_t b = e;
            while (b > start && y(b) < y(b - 1))
                --b;
            if (!addChain(e, -1, e - b, path)) return;
            e = b;
        }
        else
            --e;
    }
}

bool FillTessellator::addChain(uint32_t point, int dir, uint32_t edges, const TessPath& path)
{
    SweepArrays& s = Sweep;
    const uint32_t first = uint32_t(s.Edges.GetSize());
    float firstSlope = 0;
    for (uint32_t k = 0; k < edges; ++k, point += dir)
    {
        const PointF a = Points[point], b = Points[point + dir];
        const float slope = float((double(b.x) - a.x) / (double(b.y) - a.y));
        if (!k) firstSlope = slope;
        if (!s.Edges.PushBack({point, slope}))
        {
            fail();
            return false;
        }
    }
    const PointF top = Points[s.Edges[first].Point];
    const MonoChain c{first,
                      first + edges - 1,
                      top.y,
                      top.x,
                      firstSlope,
                      int16_t(dir),
                      0,
                      uint16_t(path.LeftStyle),
                      uint16_t(path.RightStyle),
                      0,
                      0,
                      0,
                      0,
                      TessNoIndex,
                      0,
                      TessNoIndex,
                      TessNoIndex,
                      0,
                      0,
                      0,
                      nullptr,
                      TessNoIndex,
                      0,
                      0};
    if (!s.Chains.PushBack(c))
    {
        fail();
        return false;
    }
    return true;
}

// x of an edge at y, between its ends even where the slope overflows.
float FillTessellator::edgeX(const TessEdge& edge, int dir, float y) const
{
    const PointF u = Points[edge.Point], l = Points[edge.Point + dir];
    if (l.y == y) return l.x;
    if (u.y == y) return u.x;
    const double x = u.x + (double(y) - u.y) * (double(l.x) - u.x) / (double(l.y) - u.y);
    return float(std::clamp(x, double(std::min(u.x, l.x)), double(std::max(u.x, l.x))));
}

bool FillTessellator::spend(uint64_t steps)
{
    Sweep.Steps += steps;
    if (Sweep.Steps <= TessMaxSweepSteps) return true;
    fail();
    return false;
}

void FillTessellator::findCrossings(float yTop, float yBottom)
{
    SweepArrays& s = Sweep;
    ChainList& active = s.Active[s.ActiveIndex];
    s.Crossings.Clear();
    s.Order.Clear();
    s.SwapLo = ~uint64_t(0);
    s.SwapHi = 0;
    for (uint64_t i = 0; i < active.GetSize(); ++i)
        if (!(active[i]->ChainFlags & Chain_Ended) && !s.Order.PushBack(uint32_t(i)))
        {
            fail();
            return;
        }
    // Insertion sort on x at the bottom of the beam: one exchange per crossing.
    bool snapshot = false;
    const uint64_t n = s.Order.GetSize();
    for (uint64_t t = 1; t < n; ++t)
        for (uint64_t u = t; u > 0; --u)
        {
            MonoChain*& left = active[s.Order[u - 1]];
            MonoChain*& right = active[s.Order[u]];
            if (!(right->XBottom < left->XBottom)) break;
            if (!snapshot)
            {
                snapshot = true;
                s.Snapshot.Clear();
                s.PositionMap.Clear();
                for (uint32_t i = 0; i < active.GetSize(); ++i)
                {
                    active[i]->SnapshotPos = i;
                    if (!s.Snapshot.PushBack(active[i]) || !s.PositionMap.PushBack(i))
                    {
                        fail();
                        return;
                    }
                }
            }
            const MonoChain& a = *left;
            const MonoChain& b = *right;
            const double l = (double(b.XBottom) - b.XTop) - (double(a.XBottom) - a.XTop);
            double y = l != 0 ? yTop + (double(a.XTop) - b.XTop) * (double(yBottom) - yTop) / l : yTop;
            if (!(y >= yTop)) y = yTop;
            if (y > yBottom) y = yBottom;
            if (++s.Crossed > TessMaxOutputVertices ||
                !s.Crossings.PushBack({a.SnapshotPos, b.SnapshotPos, float(y)}))
            {
                fail();
                return;
            }
            std::swap(left, right);
            s.SwapLo = std::min<uint64_t>(s.SwapLo, s.Order[u - 1]);
            s.SwapHi = std::max<uint64_t>(s.SwapHi, s.Order[u]);
        }
    const uint64_t k = s.Crossings.GetSize();
    if (k < 2) return;
    s.Order.Clear();
    for (uint32_t i = 0; i < k; ++i)
        if (!s.Order.PushBack(i))
        {
            fail();
            return;
        }
    // Crossing levels keep their own y, however close: moving a crossing onto the level above shifts
    // a nearly horizontal chain's x there by its slope times the move, which reorders the chains it
    // crosses and leaves pieces bounded by the wrong chain (filled where the winding is zero).
    PagedSort(s.Order, 0, k, CrossingOrder{&s.Crossings});
}

// A crossing exchanges its chains in the snapshot only while they are neighbours in their order
// at the top of the beam: crossings whose rounded levels disagree with the order the chains meet in
// wait until the exchanges before them are done. A chain holds one crossing point per emitted line:
// a second crossing at the same level waits for the line to be emitted (Crossing_Busy).
FillTessellator::CrossingResult FillTessellator::applyCrossing(uint32_t index, float level)
{
    SweepArrays& s = Sweep;
    const ChainIntersection& c = s.Crossings[index];
    const uint32_t a = s.PositionMap[c.PosA], b = s.PositionMap[c.PosB];
    // Chains that ended at the top of the beam keep their places and do not separate neighbours.
    if (b <= a) return Crossing_Waits;
    for (uint32_t i = a + 1; i < b; ++i)
        if (!(s.Snapshot[i]->ChainFlags & Chain_Ended)) return Crossing_Waits;
    // Both get one crossing point, taken on the steeper edge, where x depends least on the rounding
    // of the level: a near-horizontal edge would miss the other by its slope times that rounding.
    MonoChain& l = *s.Snapshot[a];
    MonoChain& r = *s.Snapshot[b];
    const TessEdge& el = s.Edges[l.CurEdge];
    const TessEdge& er = s.Edges[r.CurEdge];
    const float x =
        std::fabs(el.Slope) <= std::fabs(er.Slope) ? edgeX(el, l.Dir, level) : edgeX(er, r.Dir, level);
    // Crossings through one point share it; elsewhere each needs its own line.
    auto elsewhere = [&](const MonoChain& m) { return (m.ChainFlags & Chain_HasCrossX) && m.CrossX != x; };
    if (elsewhere(l) || elsewhere(r)) return Crossing_Busy;
    std::swap(s.Snapshot[a], s.Snapshot[b]);
    std::swap(s.PositionMap[c.PosA], s.PositionMap[c.PosB]);
    s.WindowLo = std::min(s.WindowLo, a);
    s.WindowHi = s.WindowHi == TessNoIndex ? b : std::max(s.WindowHi, b);
    l.CrossX = r.CrossX = x;
    l.ChainFlags |= Chain_Crossed | Chain_HasCrossX;
    r.ChainFlags |= Chain_Crossed | Chain_HasCrossX;
    return Crossing_Applied;
}

// The crossings at one level (or, first, every one not below the top), then the waiting ones that
// became possible.
void FillTessellator::applyLevel(uint64_t* t, float y, bool atTop)
{
    SweepArrays& s = Sweep;
    const uint64_t k = s.Crossings.GetSize();
    // The line so far at this level, so that a chain crossing again gets a point of its own: rounding
    // put two of its crossings on one level, and one point for both would twist the region between.
    auto apply = [&](uint32_t index)
    {
        CrossingResult r = applyCrossing(index, y);
        if (r == Crossing_Busy)
        {
            resolveStyles(s.Snapshot);
            emitScanLine(s.Snapshot, y);
            r = applyCrossing(index, y);
        }
        return r == Crossing_Applied;
    };
    for (; *t < k && !HasFailed(); ++*t)
    {
        const uint32_t index = k < 2 ? uint32_t(*t) : s.Order[*t];
        const float cy = s.Crossings[index].y;
        if (atTop ? cy > y : cy != y) break;
        if (!apply(index) && !s.Waiting.PushBack(index))
        {
            fail();
            return;
        }
    }
    for (bool progress = true; progress && !s.Waiting.IsEmpty();)
    {
        if (!spend(s.Waiting.GetSize())) return;
        progress = false;
        uint64_t kept = 0;
        for (uint64_t w = 0; w < s.Waiting.GetSize(); ++w)
        {
            const uint32_t index = s.Waiting[w];
            if (apply(index))
                progress = true;
            else
                s.Waiting[kept++] = index;
        }
        s.Waiting.Cut(kept);
    }
}

// The beam's crossings level by level: those not below the top line first, then at each level the
// line above is emitted in the order the chains had there and the level's exchanges follow.
void FillTessellator::beamWithCrossings(float yTop, float yBottom, unsigned changes)
{
    SweepArrays& s = Sweep;
    const uint64_t k = s.Crossings.GetSize();
    auto levelAt = [&](uint64_t t) { return s.Crossings[k < 2 ? uint32_t(t) : s.Order[t]].y; };
    s.Waiting.Clear();
    uint64_t t = 0;
    applyLevel(&t, yTop, true);
    if (t || changes) resolveStyles(s.Snapshot);
    float level = yTop;
    for (bool top = true; t < k && !HasFailed(); top = false)
    {
        const float y = levelAt(t);
        // Below the top line only the chains between the level's exchanges change.
        if (top || !emitWindow(level))
        {
            resolveStyles(s.Snapshot);
            emitScanLine(s.Snapshot, level);
        }
        applyLevel(&t, y, false);
        level = y;
    }
    ChainList& active = s.Active[s.ActiveIndex];
    // Every crossing got its turn, so the snapshot is in the active list's order; should rounding
    // ever leave one waiting, the chains out of place get vertices at the last level.
    for (uint64_t i = 0; i < active.GetSize(); ++i)
        if (active[i] != s.Snapshot[i])
        {
            active[i]->ChainFlags |= Chain_Crossed;
            s.Snapshot[i]->ChainFlags |= Chain_Crossed;
        }
    resolveStyles(active);
    if (yBottom > level) emitScanLine(active, level);
}

void FillTessellator::countStyle(uint32_t style, int32_t delta, bool toggle)
{
    if (!style) return;
    SweepArrays& s = Sweep;
    int32_t& n = s.Counters[style];
    const bool was = n != 0;
    n = toggle ? n ^ 1 : n + delta;
    if (was == (n != 0)) return;
    uint64_t& word = s.StyleBits[style >> 6];
    word ^= uint64_t(1) << (style & 63);
    // The highest non-zero style follows the counters: a new one above it takes over, and only the
    // highest itself going to zero needs the bits searched.
    if (n != 0 && style > s.StyleHigh) s.StyleHigh = style;
    const uint64_t w = style >> 6;
    uint64_t& summary = s.StyleBits[s.StyleWords + (w >> 6)];
    if (n != 0 && word == (uint64_t(1) << (style & 63)))
    {
        summary |= uint64_t(1) << (w & 63);
        s.StyleTop |= uint64_t(1) << (w >> 6);
    }
    else if (n == 0 && !word)
    {
        summary &= ~(uint64_t(1) << (w & 63));
        if (!summary) s.StyleTop &= ~(uint64_t(1) << (w >> 6));
    }
    if (n == 0 && style == s.StyleHigh) s.StyleHigh = highestStyle();
}

uint32_t FillTessellator::highestStyle() const
{
    const SweepArrays& s = Sweep;
    if (!s.StyleTop) return 0;
    const uint64_t top = 63 - __builtin_clzll(s.StyleTop);
    const uint64_t summary = s.StyleBits[s.StyleWords + top];
    const uint64_t w = top * 64 + (63 - __builtin_clzll(summary));
    return uint32_t(w * 64 + (63 - __builtin_clzll(s.StyleBits[w])));
}

void FillTessellator::resolveStyles(ChainList& list)
{
    if (!spend(list.GetSize())) return;
    const bool evenOdd = FillRuleValue != FillRule_NonZero;
    SweepArrays& s = Sweep;
    uint32_t style = 0;
    s.StyleHigh = 0;
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        MonoChain& c = *list[i];
        c.ChainFlags &= ~Chain_Boundary;
        if (c.ChainFlags & Chain_Ended) continue;
        countStyle(c.PathLeft, c.Dir, evenOdd);
        countStyle(c.PathRight, -c.Dir, evenOdd);
        c.CountLeft = s.Counters[c.PathLeft];
        c.CountRight = s.Counters[c.PathRight];
        c.StyleLeft = uint16_t(style);
        style = s.StyleHigh;
        c.StyleRight = uint16_t(style);
        if (c.StyleLeft != c.StyleRight) c.ChainFlags |= Chain_Boundary;
    }
    // Counters left non-zero by paths that are not closed go back to zero.
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        const MonoChain& c = *list[i];
        if (c.ChainFlags & Chain_Ended) continue;
        s.Counters[c.PathLeft] = 0;
        s.Counters[c.PathRight] = 0;
        s.StyleBits[c.PathLeft >> 6] = 0;
        s.StyleBits[c.PathRight >> 6] = 0;
    }
    if (s.StyleTop)
    {
        for (uint64_t w = s.StyleWords; w < s.StyleBits.GetSize(); ++w)
            s.StyleBits[w] = 0;
        s.StyleTop = 0;
    }
}

void FillTessellator::lineVertex(float x, float y)
{
    Tracker = x;
    LastVertex = newVertex(x, y, 0xFFFF, 0xFFFF, TessFlags_InteriorOther, 0);
}

uint32_t FillTessellator::pointVertex(uint32_t point)
{
    const PointF p = Points[point];
    if (p.x > Tracker) lineVertex(p.x, p.y);
    return LastVertex;
}

uint32_t FillTessellator::vertexAt(MonoChain& c, float y, bool force)
{
    const TessEdge& e = Sweep.Edges[c.CurEdge];
    const float topY = Points[e.Point].y;
    if (!force && !(c.ChainFlags & Chain_Crossed) && c.StyleLeft == c.PrevStyleLeft &&
        c.StyleRight == c.PrevStyleRight)
        return (c.ChainFlags & Chain_Changed) && topY == y ? pointVertex(e.Point) : TessNoIndex;
    float x;
    if (c.ChainFlags & Chain_HasCrossX)
        x = c.CrossX;
    else
    {
        if (topY == y) return pointVertex(e.Point);
        const uint32_t lower = e.Point + c.Dir;
        if ((c.ChainFlags & Chain_Ended) && Points[lower].y == y) return pointVertex(lower);
        x = edgeX(e, c.Dir, y);
    }
    if (x - Tracker > std::fabs(y) * Epsilon) lineVertex(x, y);
    return LastVertex;
}

// Styles of the chains between positions lo and hi after exchanges among them, or after chains
// started or ended there in balance: the regions outside keep their counters, so the window's are
// those left of it plus the window's own counts. False, with nothing changed, where the counters left
// of the window are not at hand: a counted style not met within maxWalk chains, or another style
// under the highest one there.
bool FillTessellator::resolveWindow(ChainList& list, uint32_t lo, uint32_t hi, uint32_t maxWalk)
{
    constexpr unsigned MaxStyles = 16;
    SweepArrays& s = Sweep;
    if (!spend(hi - lo + 1)) return false;
    const MonoChain* left = nullptr;
    for (uint32_t i = lo, walked = 0; i > 0 && !left; ++walked)
    {
        if (walked == maxWalk) return false;
        if (!(list[--i]->ChainFlags & Chain_Ended)) left = list[i];
    }
    uint64_t walks = 0;
    struct Count
    {
        uint32_t Style;
        int32_t N;
    };
    Count counts[MaxStyles];
    unsigned used = 0;
    auto find = [&](uint32_t style) -> Count*
    {
        for (unsigned k = 0; k < used; ++k)
            if (counts[k].Style == style) return &counts[k];
        return nullptr;
    };
    // The counter of a style left of the window: kept by the nearest chain counting it.
    auto counterLeft = [&](uint32_t style, int32_t* n)
    {
        *n = 0;
        for (uint32_t i = lo, walked = 0; i > 0; ++walked)
        {
            if (walked == maxWalk) return false;
            ++walks;
            const MonoChain& m = *list[--i];
            if (m.ChainFlags & Chain_Ended) continue;
            if (m.PathLeft == style) return *n = m.CountLeft, true;
            if (m.PathRight == style) return *n = m.CountRight, true;
        }
        return true;
    };
    for (uint32_t i = lo; i <= hi; ++i)
    {
        const MonoChain& c = *list[i];
        if (c.ChainFlags & Chain_Ended) continue;
        for (uint32_t style : {uint32_t(c.PathLeft), uint32_t(c.PathRight)})
        {
            if (!style || find(style)) continue;
            if (used == MaxStyles) return false;
            counts[used] = {style, 0};
            if (!counterLeft(style, &counts[used].N)) return false;
            ++used;
        }
    }
    if (!spend(walks)) return false;
    // The highest style among those the window does not count.
    const uint32_t outer = left ? left->StyleRight : 0;
    uint32_t untouched = outer;
    if (outer && find(outer))
    {
        if (outer != s.MinStyle) return false;
        untouched = 0;
    }
    const bool evenOdd = FillRuleValue != FillRule_NonZero;
    uint32_t style = outer;
    for (uint32_t i = lo; i <= hi; ++i)
    {
        MonoChain& c = *list[i];
        c.ChainFlags &= ~Chain_Boundary;
        if (c.ChainFlags & Chain_Ended) continue;
        auto count = [&](uint32_t st, int32_t delta)
        {
            if (!st) return 0;
            Count* k = find(st);
            k->N = evenOdd ? k->N ^ 1 : k->N + delta;
            return k->N;
        };
        c.CountLeft = count(c.PathLeft, c.Dir);
        c.CountRight = count(c.PathRight, -c.Dir);
        uint32_t high = untouched;
        for (unsigned k = 0; k < used; ++k)
            if (counts[k].N && counts[k].Style > high) high = counts[k].Style;
        c.StyleLeft = uint16_t(style);
        c.StyleRight = uint16_t(high);
        style = high;
        if (c.StyleLeft != c.StyleRight) c.ChainFlags |= Chain_Boundary;
    }
    return true;
}

// A level below the beam's top line: only the chains between the exchanges since the last line (and
// the boundaries on either side of them, whose regions reach in) get vertices and pieces; the other
// spans carry on. False when the window's styles need the whole list resolved.
bool FillTessellator::emitWindow(float y)
{
    SweepArrays& s = Sweep;
    if (s.WindowLo == TessNoIndex) return true; // nothing changed since the last line
    const uint32_t lo = s.WindowLo, hi = s.WindowHi;
    if (!resolveWindow(s.Snapshot, lo, hi, 32)) return false;
    Tracker = NoX;
    emitRange(s.Snapshot, lo, hi, y);
    s.WindowLo = s.WindowHi = TessNoIndex;
    return true;
}

// The chains list[lo .. hi] and the boundaries on either side get vertices and pieces at y; the other
// spans carry on. Vertices continue the line's x tracker, so windows go left to right.
void FillTessellator::emitRange(ChainList& list, uint32_t lo, uint32_t hi, float y)
{
    SweepArrays& s = Sweep;
    SpanList& prev = s.Spans[s.PrevSpans];
    // The previous spans in the window: from the first at or after lo to the first after hi.
    const uint64_t inLo = FirstSpanFrom(prev, lo), inHi = FirstSpanFrom(prev, uint64_t(hi) + 1);
    const uint64_t from = inLo ? inLo - 1 : 0, to = std::min<uint64_t>(inHi + 1, prev.GetSize());
    // The chains that take part: the window's, and the boundaries on either side (outside the
    // window the other chains keep their places, styles and spans).
    ChainList& chains = s.WindowChains;
    chains.Clear();
    bool ok = from == inLo || chains.PushBack(prev[from].pChain);
    for (uint32_t i = lo; i <= hi && ok; ++i)
    {
        list[i]->ActivePos = i;
        ok = chains.PushBack(list[i]);
    }
    if (ok && to > inHi) ok = chains.PushBack(prev[inHi].pChain);
    if (!ok)
    {
        fail();
        return;
    }
    if (!spend(chains.GetSize() + (to - from))) return;
    SpanList& wPrev = s.WindowSpans[0];
    SpanList& wCur = s.WindowSpans[1];
    wPrev.Clear();
    wCur.Clear();
    for (uint64_t j = from; j < to && ok; ++j)
        ok = wPrev.PushBack(prev[j]);
    for (uint64_t i = 0; i < chains.GetSize() && ok; ++i)
        if (chains[i]->ChainFlags & Chain_Boundary) ok = wCur.PushBack({chains[i], TessNoIndex, TessNoIndex});
    if (!ok)
    {
        fail();
        return;
    }
    assignVertices(chains, 0, chains.GetSize(), wPrev, wCur, y);
    if (HasFailed()) return;
    buildPieces(wPrev, wCur, y);
    for (uint64_t j = 0; j < wPrev.GetSize(); ++j)
        wPrev[j].pChain->PrevSpan = TessNoIndex;
    for (uint64_t j = 0; j < wCur.GetSize(); ++j)
        wCur[j].pChain->CurSpan = TessNoIndex;
    // The window's spans replace the previous ones there: in place when as many, else spliced.
    if (wCur.GetSize() == to - from)
        for (uint64_t j = 0; j < wCur.GetSize(); ++j)
            prev[from + j] = wCur[j];
    else
    {
        SpanList& cur = s.Spans[s.PrevSpans ^ 1];
        cur.Clear();
        for (uint64_t j = 0; j < from && ok; ++j)
            ok = cur.PushBack(prev[j]);
        for (uint64_t j = 0; j < wCur.GetSize() && ok; ++j)
            ok = cur.PushBack(wCur[j]);
        for (uint64_t j = to; j < prev.GetSize() && ok; ++j)
            ok = cur.PushBack(prev[j]);
        if (!ok)
        {
            fail();
            return;
        }
        s.PrevSpans ^= 1;
    }
    for (uint64_t i = 0; i < chains.GetSize(); ++i)
    {
        MonoChain& c = *chains[i];
        c.ChainFlags &= ~(Chain_Crossed | Chain_HasCrossX);
        c.PrevStyleLeft = c.StyleLeft;
        c.PrevStyleRight = c.StyleRight;
    }
}

void FillTessellator::assignVertices(ChainList& list, uint64_t from, uint64_t to, SpanList& prev,
                                     SpanList& cur, float y)
{
    for (uint64_t j = 0; j < prev.GetSize(); ++j)
        prev[j].pChain->PrevSpan = uint32_t(j);
    for (uint64_t j = 0; j < cur.GetSize(); ++j)
        cur[j].pChain->CurSpan = uint32_t(j);
    // A previous span whose chain left the list (never expected) passes without a vertex.
    for (uint64_t j = 0; j < prev.GetSize(); ++j)
        prev[j].Vertex = TessNoIndex;
    // In list order, so that the vertices of a line come in x order and shared ones are found. A
    // boundary that goes on gets a vertex only where it turns, crosses or changes its styles; one that
    // starts or ends always does.
    for (uint64_t i = from; i < to; ++i)
    {
        MonoChain& c = *list[i];
        const uint32_t p = c.PrevSpan, q = c.CurSpan;
        if (p != TessNoIndex && q != TessNoIndex)
            prev[p].Vertex = cur[q].Vertex = vertexAt(c, y, false);
        else if (p != TessNoIndex)
            prev[p].Vertex = vertexAt(c, y, true);
        else if (q != TessNoIndex)
            cur[q].Vertex = vertexAt(c, y, true);
    }
}

void FillTessellator::emitScanLine(ChainList& list, float y)
{
    SweepArrays& s = Sweep;
    s.WindowLo = s.WindowHi = TessNoIndex;
    if (!spend(list.GetSize())) return;
    Tracker = NoX;
    SpanList& prev = s.Spans[s.PrevSpans];
    SpanList& cur = s.Spans[s.PrevSpans ^ 1];
    cur.Clear();
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        MonoChain& c = *list[i];
        c.ActivePos = uint32_t(i);
        if ((c.ChainFlags & Chain_Boundary) && !cur.PushBack({&c, TessNoIndex, TessNoIndex}))
        {
            fail();
            return;
        }
    }
    assignVertices(list, 0, list.GetSize(), prev, cur, y);
    if (HasFailed()) return;
    buildPieces(prev, cur, y);
    for (uint64_t j = 0; j < prev.GetSize(); ++j)
        prev[j].pChain->PrevSpan = TessNoIndex;
    for (uint64_t j = 0; j < cur.GetSize(); ++j)
        cur[j].pChain->CurSpan = TessNoIndex;
    s.PrevSpans ^= 1;
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        MonoChain& c = *list[i];
        c.ChainFlags &= ~(Chain_Crossed | Chain_HasCrossX);
        c.PrevStyleLeft = c.StyleLeft;
        c.PrevStyleRight = c.StyleRight;
    }
}

// The pieces across the line: the previous spans (the boundaries above, each owning the piece of
// the region to its right) and the current ones are walked together in x order. Spans with one
// vertex pair up (a boundary going on, or boundaries meeting in a corner); a previous span alone is
// a boundary gone at its vertex (its region merges into the region to its left, which waits for its
// next vertex below); a current span alone is a boundary starting, either outside any piece (a new
// piece) or inside one (a split group, cut from the piece's last vertex above).
void FillTessellator::buildPieces(SpanList& prev, SpanList& cur, float y)
{
    SweepArrays::SplitGroup& g = Sweep.Group;
    g.Open = false;
    const uint64_t np = prev.GetSize(), nc = cur.GetSize();
    uint64_t i = 0, j = 0, L = NoSpan, K = NoSpan, owner = NoSpan;
    while ((i < np || j < nc) && !HasFailed())
    {
        if (i < np && j < nc && prev[i].Vertex == cur[j].Vertex)
        {
            if (prev[i].Vertex == TessNoIndex)
            {
                // The boundary passes without a corner.
                resolveGroup(cur, y);
                cur[j].Piece = prev[i].Piece;
                L = i++;
                K = j++;
            }
            else
                cornerEvent(prev, cur, &i, &j, &L, &K, y);
            owner = K;
            continue;
        }
        if (j >= nc || (i < np && prev[i].pChain->ActivePos < cur[j].pChain->ActivePos))
        {
            // A boundary gone at its vertex: the region left of it ends there on its right side,
            // the region right of it on its left side, and the latter merges into K's region.
            ChainSpan& P = prev[i];
            if (L != NoSpan) appendToSpan(prev[L], P.Vertex, y);
            appendToSpan(P, P.Vertex | TessLeftSide, y);
            resolveGroup(cur, y);
            if (K != NoSpan) recordMerge(P, cur[K], y);
            L = i++;
            owner = NoSpan;
            continue;
        }
        ChainSpan& Q = cur[j];
        const uint32_t around = L != NoSpan ? prev[L].Piece : TessNoIndex;
        if (around == TessNoIndex || !Pieces[around].Style)
        {
            if (K != NoSpan) appendToSpan(cur[K], Q.Vertex, y);
            Q.Piece = startPiece(Q.pChain->StyleRight, Q.Vertex);
        }
        else
        {
            if (g.Open)
                ++g.Count;
            else
                g = {true, around, Q.pChain->StyleLeft, j, 1, owner};
            const uint32_t kp = K != NoSpan ? cur[K].Piece : TessNoIndex;
            if (kp != TessNoIndex && Pieces[kp].Merge != TessNoIndex)
            {
                PendingMerge& m = Sweep.Merges[Pieces[kp].Merge];
                if (m.y == y) m.Right = Q.Vertex;
            }
        }
        K = j++;
    }
    resolveGroup(cur, y);
}

// Spans meeting in vertex v: the first previous and current ones pair up; further current ones
// there start wedges below it, further previous ones close wedges above it, and the region right of
// the last pair goes on (in one piece when its style stays).
void FillTessellator::cornerEvent(SpanList& prev, SpanList& cur, uint64_t* i, uint64_t* j, uint64_t* L,
                                  uint64_t* K, float y)
{
    const uint64_t np = prev.GetSize(), nc = cur.GetSize();
    uint64_t p = *i, q = *j;
    const uint32_t v = prev[p].Vertex;
    if (*L != NoSpan) appendToSpan(prev[*L], v, y);
    if (*K != NoSpan) appendToSpan(cur[*K], v, y);
    resolveGroup(cur, y);
    auto nextAt = [&](const SpanList& list, uint64_t k, uint64_t n)
    { return k + 1 < n && list[k + 1].Vertex == v; };
    while (nextAt(cur, q, nc) && !nextAt(prev, p, np))
    {
        cur[q].Piece = startPiece(cur[q].pChain->StyleRight, v);
        ++q;
    }
    while (nextAt(prev, p, np) && !nextAt(cur, q, nc))
    {
        appendToSpan(prev[p], v | TessLeftSide, y, true);
        appendToSpan(prev[p], v, y, true);
        ++p;
    }
    // With more spans at v on both sides, the regions right of this pair are wedges that close and
    // open at v: separate pieces rather than one pinched at v.
    const bool wedges = nextAt(prev, p, np) && nextAt(cur, q, nc);
    appendToSpan(prev[p], v | TessLeftSide, y, wedges);
    const uint32_t style = cur[q].pChain->StyleRight;
    const uint32_t piece = prev[p].Piece;
    if (!wedges && piece != TessNoIndex && style && prev[p].pChain->PrevStyleRight == style &&
        Pieces[piece].Style == style)
        cur[q].Piece = piece;
    else
        cur[q].Piece = startPiece(style, v);
    *L = p;
    *K = q;
    *i = p + 1;
    *j = q + 1;
}

uint32_t FillTessellator::newPiece(uint32_t style)
{
    const uint64_t index = Pieces.GetSize();
    if (index >= TessNoIndex ||
        !Pieces.PushBack({nullptr, nullptr, {TessNoIndex, TessNoIndex, TessNoIndex}, style, TessNoIndex}))
    {
        fail();
        return TessNoIndex;
    }
    return uint32_t(index);
}

uint32_t FillTessellator::startPiece(uint32_t style, uint32_t vertex)
{
    if (!style) return TessNoIndex;
    const uint32_t piece = newPiece(style);
    if (piece != TessNoIndex) appendNode(piece, vertex | TessLeftSide);
    return piece;
}

void FillTessellator::appendNode(uint32_t piece, uint32_t value, bool tip)
{
    if ((value & TessIndexMask) == (TessNoIndex & TessIndexMask) || piece == TessNoIndex) return;
    MonoPiece& p = Pieces[piece];
    if (p.pLast)
    {
        const uint32_t last = p.pLast->Vertex;
        if (last == value) return;
        // A vertex the piece ends with on the other side is not repeated at its top or where it closes.
        if ((tip || p.pLast == p.pFirst) && ((last ^ value) & TessIndexMask) == 0) return;
    }
    const uint64_t index = Nodes.GetSize();
    MonoVertexNode* node = index < TessNoIndex ? Nodes.Append() : nullptr;
    if (!node)
    {
        fail();
        return;
    }
    *node = {value, value, nullptr};
    if (p.pLast)
        p.pLast->pNext = node;
    else
        p.pFirst = node;
    p.pLast = node;
    p.Node[2] = p.Node[1];
    p.Node[1] = p.Node[0];
    p.Node[0] = uint32_t(index);
}

void FillTessellator::appendOnce(uint32_t piece, uint32_t value)
{
    if (piece == TessNoIndex) return;
    const MonoPiece& p = Pieces[piece];
    if (p.Node[1] != TessNoIndex && p.pLast == &Nodes[p.Node[0]] && Nodes[p.Node[1]].Vertex == value) return;
    appendNode(piece, value);
}

void FillTessellator::closePiece(uint32_t piece, uint32_t vertex)
{
    appendNode(piece, vertex | TessLeftSide, true);
    appendNode(piece, vertex, true);
}

void FillTessellator::takeBack(uint32_t piece)
{
    MonoPiece& p = Pieces[piece];
    if (!p.pLast) return;
    MonoVertexNode* last = p.pLast;
    if (p.Node[0] != TessNoIndex && p.Node[0] + uint64_t(1) == Nodes.GetSize() && &Nodes[p.Node[0]] == last)
        Nodes.PopBack();
    MonoVertexNode* before = nullptr;
    if (p.pFirst != last)
    {
        if (p.Node[1] != TessNoIndex)
            before = &Nodes[p.Node[1]];
        else
            for (before = p.pFirst; before->pNext != last;)
                before = before->pNext;
    }
    p.Node[0] = p.Node[1];
    p.Node[1] = p.Node[2];
    p.Node[2] = TessNoIndex;
    p.pLast = before;
    if (before)
        before->pNext = nullptr;
    else
        p.pFirst = nullptr;
}

void FillTessellator::restyle(uint32_t piece, uint32_t style)
{
    MonoPiece& p = Pieces[piece];
    if (p.Style == style) return;
    if (p.pFirst)
    {
        const uint32_t moved = newPiece(p.Style);
        if (moved == TessNoIndex) return;
        MonoPiece& n = Pieces[moved];
        MonoPiece& q = Pieces[piece];
        n.pFirst = q.pFirst;
        n.pLast = q.pLast;
        q.pFirst = q.pLast = nullptr;
        q.Node[0] = q.Node[1] = q.Node[2] = TessNoIndex;
    }
    Pieces[piece].Style = style;
}

void FillTessellator::appendToSpan(ChainSpan& span, uint32_t value, float y, bool tip)
{
    if (span.Piece == TessNoIndex || (value & TessIndexMask) == (TessNoIndex & TessIndexMask)) return;
    const uint32_t merge = Pieces[span.Piece].Merge;
    if (merge == TessNoIndex)
    {
        appendNode(span.Piece, value, tip);
        return;
    }
    PendingMerge& m = Sweep.Merges[merge];
    if (Vertices[value & TessIndexMask].y == m.y && y == m.y)
        m.Right = value & TessIndexMask;
    else
        resolveMerge(span, value);
}

// The region right of an ended boundary joins the region of span into (when that has a piece).
void FillTessellator::recordMerge(const ChainSpan& ended, ChainSpan& into, float y)
{
    SweepArrays& s = Sweep;
    const uint32_t piece = into.Piece;
    if (piece == TessNoIndex || !Pieces[piece].Style || ended.Vertex == TessNoIndex) return;
    // A merge from a line above still waiting: its diagonal goes to this vertex first.
    if (Pieces[piece].Merge != TessNoIndex && s.Merges[Pieces[piece].Merge].y != y)
        resolveMerge(into, ended.Vertex);
    const uint32_t target = into.Piece;
    if (target == TessNoIndex) return;
    uint32_t index = Pieces[target].Merge;
    if (index == TessNoIndex)
    {
        index = uint32_t(s.Merges.GetSize());
        if (!s.Merges.PushBack(
                {y, ended.pChain->PrevStyleLeft, into.Vertex, TessNoIndex, uint32_t(s.Entries.GetSize()), 0}))
        {
            fail();
            return;
        }
        Pieces[target].Merge = index;
    }
    PendingMerge& m = s.Merges[index];
    // A merge's entries stay together at the end of their array.
    if (uint64_t(m.FirstEntry) + m.EntryCount != s.Entries.GetSize())
    {
        const uint32_t first = uint32_t(s.Entries.GetSize());
        for (uint32_t k = 0; k < m.EntryCount; ++k)
            if (!s.Entries.PushBack(s.Entries[m.FirstEntry + k]))
            {
                fail();
                return;
            }
        m.FirstEntry = first;
    }
    if (!s.Entries.PushBack({ended.Vertex, ended.Piece}))
    {
        fail();
        return;
    }
    ++m.EntryCount;
}

// Merges and their entries are stacks: the last merge's space is taken back once it is resolved.
void FillTessellator::dropMerge(uint32_t index)
{
    SweepArrays& s = Sweep;
    const PendingMerge& m = s.Merges[index];
    if (uint64_t(m.FirstEntry) + m.EntryCount == s.Entries.GetSize()) s.Entries.Cut(m.FirstEntry);
    if (index + uint64_t(1) == s.Merges.GetSize()) s.Merges.PopBack();
}

// The merged regions get their diagonals to vertex value, the next vertex of span's piece below the
// merge: on the right side the merging piece goes on and every merged region closes at it; on the
// left side the merging piece closes and the last merged region goes on as the span's piece.
void FillTessellator::resolveMerge(ChainSpan& span, uint32_t value)
{
    SweepArrays& s = Sweep;
    const uint32_t M = span.Piece;
    const uint32_t index = Pieces[M].Merge;
    const PendingMerge m = s.Merges[index];
    Pieces[M].Merge = TessNoIndex;
    const uint32_t style = Pieces[M].Style;
    const uint32_t a = value & TessIndexMask;
    const bool left = value & TessLeftSide;
    const uint32_t n = m.EntryCount;
    auto entry = [&](uint32_t k) { return s.Entries[m.FirstEntry + k]; };
    auto nextVertex = [&](uint32_t k) { return k + 1 < n ? entry(k + 1).Vertex : m.Right; };
    // The merged region right of entry k in a piece of the merge's style, from the merge line on.
    auto regionPiece = [&](uint32_t k)
    {
        uint32_t piece = entry(k).Piece;
        if (piece == TessNoIndex || Pieces[piece].Style != style || !Pieces[piece].pFirst)
        {
            piece = newPiece(style);
            appendNode(piece, entry(k).Vertex | TessLeftSide);
            appendNode(piece, nextVertex(k));
        }
        return piece;
    };
    if (n) appendOnce(M, entry(0).Vertex);
    if (!left)
    {
        appendNode(M, a);
        for (uint32_t k = 0; k < n && !HasFailed(); ++k)
            if (entry(k).Vertex != nextVertex(k)) closePiece(regionPiece(k), a);
    }
    else
    {
        closePiece(M, a);
        for (uint32_t k = 0; k < n && !HasFailed(); ++k)
        {
            // Regions closed to a point on the merge line are done; the last one goes on regardless.
            if (k + 1 < n && entry(k).Vertex == nextVertex(k)) continue;
            const uint32_t piece = regionPiece(k);
            if (k + 1 < n)
                closePiece(piece, a);
            else
            {
                appendNode(piece, value);
                span.Piece = piece;
            }
        }
    }
    dropMerge(index);
}

// The open split group: new boundaries g1 .. gn at the line inside the region of piece P. The
// regions between them, (vl, g1), (g1, g2) .. (gn, vr) with vl and vr P's vertices on the line, are
// cut from P's last vertex above (the anchor): P goes on in the region on the anchor's side, the
// others start at the anchor. Regions of another style close what was cut for them and start their
// own pieces at their corners.
void FillTessellator::resolveGroup(SpanList& cur, float y)
{
    SweepArrays& s = Sweep;
    SweepArrays::SplitGroup& g = s.Group;
    if (!g.Open) return;
    g.Open = false;
    const uint32_t P = g.Piece;
    uint32_t vl = TessNoIndex, vr = TessNoIndex;
    for (int k = 0; k < 2 && Pieces[P].pLast; ++k)
    {
        const uint32_t last = Pieces[P].pLast->Vertex;
        if (Vertices[last & TessIndexMask].y != y) break;
        uint32_t& corner = last & TessLeftSide ? vl : vr;
        if (corner != TessNoIndex) break;
        corner = last & TessIndexMask;
        takeBack(P);
    }
    if (Pieces[P].Merge != TessNoIndex)
    {
        resolveGroupWithMerge(cur, vl, vr);
        return;
    }
    uint32_t anchor = TessNoIndex;
    if (!Pieces[P].pFirst)
    {
        uint32_t& corner = vr != TessNoIndex ? vr : vl;
        anchor = corner;
        corner = TessNoIndex;
        appendNode(P, anchor);
    }
    else
        anchor = Pieces[P].pLast->Vertex;

    const uint64_t n = g.Count;
    const uint32_t style = Pieces[P].Style;
    auto leftCorner = [&](uint64_t k) { return k == 0 ? vl : cur[g.First + k - 1].Vertex; };
    auto rightCorner = [&](uint64_t k) { return k == n ? vr : cur[g.First + k].Vertex; };
    auto corners = [&](uint32_t piece, uint64_t k)
    {
        if (leftCorner(k) != TessNoIndex) appendNode(piece, leftCorner(k) | TessLeftSide);
        appendNode(piece, rightCorner(k));
    };
    auto& rp = s.RegionPieces;
    rp.Clear();
    for (uint64_t k = 0; k <= n; ++k)
        if (!rp.PushBack(TessNoIndex))
        {
            fail();
            return;
        }
    if (anchor != TessNoIndex)
    {
        if (!(anchor & TessLeftSide))
        {
            rp[0] = P;
            corners(P, 0);
        }
        else
        {
            // P's nodes go on in the last region; its record is kept for the first.
            const uint32_t moved = newPiece(style);
            if (moved == TessNoIndex) return;
            MonoPiece& q = Pieces[P];
            Pieces[moved].pFirst = q.pFirst;
            Pieces[moved].pLast = q.pLast;
            q.pFirst = q.pLast = nullptr;
            q.Node[0] = q.Node[1] = q.Node[2] = TessNoIndex;
            rp[n] = moved;
            corners(moved, n);
        }
        for (uint64_t k = 0; k <= n && !HasFailed(); ++k)
        {
            if (rp[k] != TessNoIndex || leftCorner(k) == rightCorner(k)) continue;
            const uint32_t piece = k == 0 ? P : newPiece(style);
            appendNode(piece, (anchor & TessIndexMask) | TessLeftSide);
            corners(piece, k);
            rp[k] = piece;
        }
    }
    for (uint64_t k = 0; k <= n && !HasFailed(); ++k)
    {
        const uint32_t own = k == 0 ? g.StyleLeft : cur[g.First + k - 1].pChain->StyleRight;
        if (rp[k] != TessNoIndex && own == style) continue;
        uint32_t piece;
        if (k == 0)
        {
            restyle(P, own);
            piece = P;
        }
        else
            piece = own ? newPiece(own) : TessNoIndex;
        if (own && piece != TessNoIndex)
        {
            appendNode(piece, leftCorner(k) | TessLeftSide);
            appendNode(piece, rightCorner(k));
        }
        rp[k] = own ? piece : TessNoIndex;
    }
    if (g.Owner != NoSpan) cur[g.Owner].Piece = rp[0];
    for (uint64_t k = 1; k <= n; ++k)
        cur[g.First + k - 1].Piece = rp[k];
}

// A split inside a region still waiting for its merge: the merged regions (c, m1), (m1, m2) ..
// (mk, right) and the split's regions pair up from the left, each pair one piece from the merge line
// to the split's line. Extra merged regions close at the split's last corners; extra split regions
// start at the last merge vertex.
void FillTessellator::resolveGroupWithMerge(SpanList& cur, uint32_t vl, uint32_t vr)
{
    SweepArrays& s = Sweep;
    SweepArrays::SplitGroup& g = s.Group;
    const uint32_t P = g.Piece;
    const uint32_t index = Pieces[P].Merge;
    const PendingMerge m = s.Merges[index];
    Pieces[P].Merge = TessNoIndex;
    const uint32_t style = Pieces[P].Style;
    const uint64_t n = g.Count;
    auto leftCorner = [&](uint64_t k) { return k == 0 ? vl : cur[g.First + k - 1].Vertex; };
    auto rightCorner = [&](uint64_t k) { return k == n ? vr : cur[g.First + k].Vertex; };
    auto corners = [&](uint32_t piece, uint64_t k)
    {
        if (leftCorner(k) != TessNoIndex) appendNode(piece, leftCorner(k) | TessLeftSide);
        appendNode(piece, rightCorner(k));
    };
    // The merged regions of non-zero width: 0 is P's own, k >= 1 the one right of entry k - 1.
    auto& mr = s.MergeRegions;
    mr.Clear();
    auto entry = [&](uint32_t k) { return s.Entries[m.FirstEntry + k]; };
    auto leftOf = [&](uint32_t r) { return r == 0 ? m.Left : entry(r - 1).Vertex; };
    auto rightOf = [&](uint32_t r) { return r < m.EntryCount ? entry(r).Vertex : m.Right; };
    for (uint32_t r = 0; r <= m.EntryCount; ++r)
        if ((r == 0 || leftOf(r) != rightOf(r)) && !mr.PushBack(r))
        {
            fail();
            return;
        }
    auto mergedPiece = [&](uint32_t r)
    {
        uint32_t piece = r == 0 ? P : entry(r - 1).Piece;
        if (piece == TessNoIndex)
            piece = newPiece(style);
        else
            restyle(piece, style);
        if (piece == TessNoIndex) return piece;
        if (leftOf(r) != TessNoIndex) appendOnce(piece, leftOf(r) | TessLeftSide);
        appendOnce(piece, rightOf(r));
        return piece;
    };
    auto& rp = s.RegionPieces;
    rp.Clear();
    for (uint64_t k = 0; k <= n; ++k)
        if (!rp.PushBack(TessNoIndex))
        {
            fail();
            return;
        }
    const uint64_t nm = mr.GetSize(), ns = n + 1;
    if (nm <= ns)
    {
        for (uint64_t t = 0; t + 1 < nm && !HasFailed(); ++t)
        {
            rp[t] = mergedPiece(mr[t]);
            corners(rp[t], t);
        }
        const uint32_t lastRegion = mr[nm - 1];
        uint32_t anchor = leftOf(lastRegion);
        const uint32_t last = mergedPiece(lastRegion);
        if (anchor == TessNoIndex && last != TessNoIndex && Pieces[last].pLast)
            anchor = Pieces[last].pLast->Vertex & TessIndexMask;
        for (uint64_t t = nm - 1; t < n && !HasFailed(); ++t)
        {
            if (anchor == TessNoIndex) break;
            rp[t] = newPiece(style);
            appendNode(rp[t], anchor | TessLeftSide);
            corners(rp[t], t);
        }
        rp[n] = last;
        corners(last, n);
    }
    else
    {
        for (uint64_t t = 0; t < n && !HasFailed(); ++t)
        {
            rp[t] = mergedPiece(mr[t]);
            corners(rp[t], t);
        }
        for (uint64_t r = n; r < nm && !HasFailed(); ++r)
        {
            const uint32_t piece = mergedPiece(mr[r]);
            if (r + 1 < nm)
            {
                // Closed at the split's last left corner.
                if (leftCorner(n) != TessNoIndex) appendNode(piece, leftCorner(n) | TessLeftSide, true);
            }
            else
            {
                corners(piece, n);
                rp[n] = piece;
            }
        }
    }
    for (uint64_t k = 0; k <= n && !HasFailed(); ++k)
    {
        const uint32_t own = k == 0 ? g.StyleLeft : cur[g.First + k - 1].pChain->StyleRight;
        if (rp[k] != TessNoIndex && own == style) continue;
        uint32_t piece;
        if (k == 0 && rp[0] == P)
        {
            restyle(P, own);
            piece = P;
        }
        else
            piece = own ? newPiece(own) : TessNoIndex;
        if (own && piece != TessNoIndex)
        {
            appendNode(piece, leftCorner(k) | TessLeftSide);
            appendNode(piece, rightCorner(k));
        }
        rp[k] = own ? piece : TessNoIndex;
    }
    if (g.Owner != NoSpan) cur[g.Owner].Piece = rp[0];
    for (uint64_t k = 1; k <= n; ++k)
        cur[g.First + k - 1].Piece = rp[k];
    dropMerge(index);
}

// Every piece must be y-monotone: its first node on top and y never decreasing down either side.
// Rounding in crossings could break that; such a piece is dropped rather than drawn crossed. A piece
// that ends with one vertex on both sides (two boundaries closing it there) keeps one node for it.
void FillTessellator::validatePieces()
{
    for (uint64_t i = 0; i < Pieces.GetSize(); ++i)
    {
        MonoPiece& p = Pieces[i];
        if (!p.pFirst) continue;
        const float top = Vertices[p.pFirst->Vertex & TessIndexMask].y;
        float lastLeft = top, lastRight = top;
        bool monotone = true;
        MonoVertexNode* before = nullptr;
        MonoVertexNode* n = p.pFirst;
        for (; monotone; before = n, n = n->pNext)
        {
            const float y = Vertices[n->Vertex & TessIndexMask].y;
            float& last = n->Vertex & TessLeftSide ? lastLeft : lastRight;
            monotone = y >= last;
            last = y;
            if (!n->pNext) break;
        }
        if (monotone)
        {
            if (before && ((before->Vertex ^ n->Vertex) & TessIndexMask) == 0) before->pNext = nullptr;
            continue;
        }
        p.pFirst = nullptr;
        p.Node[0] = p.Node[1] = p.Node[2] = TessNoIndex;
        ++DroppedPieces;
    }
}

} // namespace Lodestone::Render
