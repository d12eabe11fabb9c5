/*
 * Collects paths of lines and curves, chains those that meet end to start, flattens them and cuts
 * them into dashes. Points arrive in InPoints and InPaths; JoinPaths writes the chains to
 * OutPoints and OutPaths; ApplyDashes flattens these back into the input arrays, which it
 * overwrites, and writes the dashes to the output again. JoinPaths therefore has to come before
 * ApplyDashes, and the steps that transform, snap or shift work on whatever output is there at the
 * time. A refused allocation or too many points set Failed, which stops the collecting, joining
 * and dashing until Clear.
 */
#include "render/tess/StrokePathCollectorImpl.h"

#include "render/Curves.h"
#include "render/RenderLimits.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"
#include "render/tess/PagedSort.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{

// Segments and points closer than this are one point to the dash iterator.
constexpr double DashMinLength = 1e-10;

// Sorting keys: NaN after everything, so the order stays strict.
float SortKey(float v)
{
    return v == v ? v : INFINITY;
}

// The start table's slot for a point (-0 and +0 are one point).
uint64_t StartHash(float x, float y, unsigned bits)
{
    const uint64_t k = uint64_t(std::bit_cast<uint32_t>(x + 0.0f)) << 32 | std::bit_cast<uint32_t>(y + 0.0f);
    // The top bits of the product are the slot. bits must not be 0, as a shift by 64 is undefined;
    // buildStartTable begins at 4.
    return (k * 0x9E3779B97F4A7C15ull) >> (64 - bits);
}

bool StartLess(float ax, float ay, float bx, float by)
{
    return ax != bx ? ax < bx : ay < by;
}

// Half away from zero.
float RoundToPixel(float v)
{
    // 2.5 gives 3 and -2.5 gives -3, where floor(v + 0.5) alone would turn -2.5 into -2.
    return v >= 0 ? std::floor(v + 0.5f) : -std::floor(-v + 0.5f);
}

// Walks a measured polyline through a dash pattern. Points: the kept points with their segment
// lengths (the last one's is the closing segment of a closed path).
class StrokeDashIterator
{
public:
    enum Code : unsigned
    {
        DashStart = 0,
        DashContinue = 1,
        Finished = 4,
    };

    // Keeps the pointers without copying, so lengths and points must outlive the iterator. The
    // loop spends the phase on the pattern: with lengths 4, 2 and phase 5, the first entry takes 4
    // and the walk begins in entry 1 with Used at 1.
    StrokeDashIterator(const float* lengths, uint32_t count, float phase, const StrokePoint* points,
                       uint32_t pointCount, bool closed)
        : pLengths(lengths), Count(count), pPoints(points), PointCount(pointCount), IsClosed(closed)
    {
        // The caller reduced the phase below the pattern's total, so this ends within two rounds.
        double left = phase;
        while (left > 0)
        {
            if (left <= pLengths[Entry])
            {
                Used = left;
                break;
            }
            left -= pLengths[Entry];
            Entry = (Entry + 1) % Count;
        }
    }

    // Returns one point per call: a pattern boundary inside the segment or the segment's end,
    // whichever comes first. An open line from 0 to 10 with lengths 4, 2 gives 0 (start), 4
    // (continue), 6 (start), 10 (continue), then Finished.
    unsigned Next(float* x, float* y)
    {
        if (State == 0)
        {
            // A pattern needs a dash and a gap, and a path needs two points; otherwise nothing is
            // drawn.
            if (Count < 2 || PointCount < 2) return State = 2, Finished;
            Start = 0;
            End = 1;
            Remaining = pPoints[0].len;
            State = 1;
            *x = pPoints[0].x;
            *y = pPoints[0].y;
            return DashStart;
        }
        if (State == 2) return Finished;
        // Even entries are dashes, odd ones gaps. A point reached in a gap is reported as a start,
        // so a corner inside a gap begins a path that the next start leaves with a single point.
        const unsigned code = Entry % 2 == 0 ? DashContinue : DashStart;
        const double rest = pLengths[Entry] - Used;
        const StrokePoint& s = pPoints[Start];
        const StrokePoint& e = pPoints[End];
        // When both are equal the segment's end is returned first; if another segment follows, the
        // next call finds rest at 0 and returns the same point as the pattern boundary.
        if (Remaining > rest)
        {
            Used = 0;
            Entry = (Entry + 1) % Count;
            Remaining -= rest;
            // The share of the segment still ahead, so the point is measured back from e: with 6
            // of 10 left, f is 0.6 and the point lies at 4.
            const double f = Remaining / s.len;
            *x = float(e.x - (double(e.x) - s.x) * f);
            *y = float(e.y - (double(e.y) - s.y) * f);
            return code;
        }
        Used += Remaining;
        *x = e.x;
        *y = e.y;
        // End is 0 only on the closing segment of a closed path; an open path stops at its last
        // point.
        if (End == 0 || (!IsClosed && End + 1 == PointCount))
            State = 2;
        else
        {
            Start = End;
            End = End + 1 == PointCount ? 0 : End + 1;
            Remaining = pPoints[Start].len;
        }
        return code;
    }

private:
    const float* pLengths;
    uint32_t Count;
    // Index of the current dash or gap in pLengths.
    uint32_t Entry = 0;
    // The part of that entry already walked; it carries over from one segment to the next, so
    // dashes bend around corners.
    double Used = 0;
    // What is left of the segment from Start to End.
    double Remaining = 0;
    const StrokePoint* pPoints;
    uint32_t PointCount;
    bool IsClosed;
    uint32_t Start = 0, End = 0;
    // 0 before the first point, 1 while walking, 2 when finished.
    unsigned State = 0;
};

} // namespace

StrokePathCollectorImpl::StrokePathCollectorImpl(LinearHeap* heap)
    : pHeap(heap), InPoints(heap), InPaths(heap), Starts(heap), Skip(heap), StartTable(heap),
      OutPoints(heap), OutPaths(heap)
{
}

// The arrays let go of their memory before the heap that holds it is released.
void StrokePathCollectorImpl::Clear()
{
    InPoints.Reset();
    InPaths.Reset();
    Starts.Reset();
    Skip.Reset();
    StartTable.Reset();
    OutPoints.Reset();
    OutCount = 0;
    OutPaths.Reset();
    PathStart = 0;
    Failed = false;
    pHeap->ClearAndRelease();
}

void StrokePathCollectorImpl::fail()
{
    Failed = true;
}

// The last point taken in, even if its path is already finalized; 0 when there is none.
float StrokePathCollectorImpl::GetLastX() const
{
    return InPoints.IsEmpty() ? 0.0f : InPoints.Back().x;
}

float StrokePathCollectorImpl::GetLastY() const
{
    return InPoints.IsEmpty() ? 0.0f : InPoints.Back().y;
}

// The points stay as they are, whatever the rectangle, so the identity is the matching answer.
const Matrix2x4& StrokePathCollectorImpl::MapBoundsToRect(Matrix2x4* out, float, float, float, float)
{
    out->SetIdentity();
    return *out;
}

void StrokePathCollectorImpl::push(float x, float y, uint8_t kind)
{
    if (Failed) return;
    if (InPoints.GetSize() >= TessMaxPoints || !InPoints.PushBack({x, y, 0.0f, kind})) fail();
}

void StrokePathCollectorImpl::AddPoint(float x, float y, uint8_t kind)
{
    if (Failed) return;
    // A path starting where the previous one ended continues it. Only a start point (kind 1) can:
    // a curve's control point belongs with the points that follow it.
    if (kind == 1 && PathStart == InPoints.GetSize() && !InPaths.IsEmpty())
    {
        const StrokePoint& last = InPoints.Back();
        if (last.x == x && last.y == y)
        {
            // The previous path is reopened: its entry goes, its closed flag with it, and the next
            // FinalizePath writes one entry covering the old and new points. The repeated point
            // itself is not stored.
            PathStart = InPaths.Back().start;
            InPaths.PopBack();
            return;
        }
    }
    push(x, y, kind);
}

// Control point and end point both carry kind 2: ApplyDashes takes two points when it meets the
// first, so they have to stay together and in this order. Cubics work the same way with three
// points of kind 3.
void StrokePathCollectorImpl::AddQuad(float cx, float cy, float x, float y)
{
    AddPoint(cx, cy, 2);
    AddPoint(x, y, 2);
}

void StrokePathCollectorImpl::AddCubic(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    AddPoint(c1x, c1y, 3);
    AddPoint(c2x, c2y, 3);
    AddPoint(x, y, 3);
}

void StrokePathCollectorImpl::FinalizePath(unsigned closed, unsigned, bool, bool)
{
    if (Failed) return;
    const uint32_t count = uint32_t(InPoints.GetSize());
    // A path needs two points. A lone one is cut off again, so that it cannot become the start of
    // the next path.
    if (count - PathStart >= 2)
    {
        // The count field carries the closed flag as well; GetCount and IsClosed take them apart.
        if (!InPaths.PushBack({PathStart, (count - PathStart) | (closed ? StrokePath::Closed : 0)}))
            return fail();
        PathStart = count;
    }
    else if (PathStart < count)
        InPoints.Cut(PathStart);
}

bool StrokePathCollectorImpl::pushOut(const StrokePoint& p)
{
    // The size of OutPoints is its capacity and OutCount the part in use. Room doubles when it
    // runs out, and the limit is checked only then.
    if (OutCount == OutPoints.GetSize())
    {
        const uint64_t capacity = OutCount ? uint64_t(OutCount) * 2 : 64;
        if (OutCount >= TessMaxPoints || !OutPoints.ResizeForOverwrite(capacity))
        {
            fail();
            return false;
        }
    }
    OutPoints[OutCount++] = p;
    return true;
}

bool StrokePathCollectorImpl::pushOutPath(const StrokePath& p)
{
    if (OutPaths.PushBack(p)) return true;
    fail();
    return false;
}

// Returns the first unused path at or after entry, or the number of paths if none is left. Skip[i]
// == i marks an unused path; a used one points further on. With Skip 1, 2, 2, a search from 0 ends
// at 2 and leaves Skip[0] at 2, so the next search takes one step.
uint32_t StrokePathCollectorImpl::firstFree(uint32_t entry)
{
    // Path halving keeps repeated searches over a run of chained entries short.
    const uint32_t n = uint32_t(Skip.GetSize());
    while (entry < n && Skip[entry] != entry)
    {
        const uint32_t next = Skip[entry];
        if (next < n) Skip[entry] = Skip[next];
        entry = next;
    }
    return entry;
}

bool StrokePathCollectorImpl::buildStartTable(uint32_t paths)
{
    unsigned bits = 4;
    // At least two slots per path: 20 paths get 64. The table is thus at most half full, and a
    // probe must reach an empty slot, which is what ends the loops here and in findPathStartingAt.
    while ((uint64_t(1) << bits) < uint64_t(paths) * 2)
        ++bits;
    const uint64_t size = uint64_t(1) << bits;
    if (!StartTable.ResizeForOverwrite(size)) return false;
    StartTableBits = bits;
    uint32_t* table = StartTable.GetData();
    std::memset(table, 0, size * sizeof(uint32_t));
    for (uint32_t i = 0; i < paths; ++i)
    {
        const PathStartEntry& e = Starts[i];
        // Equal starts are neighbours after sorting, so only the first of a run is entered;
        // firstFree leads from it to the others.
        if (i && Starts[i - 1].x == e.x && Starts[i - 1].y == e.y) continue;
        uint64_t h = StartHash(e.x, e.y, bits);
        while (table[h])
            h = (h + 1) & (size - 1);
        // Stored plus one, because 0 marks an empty slot.
        table[h] = i + 1;
    }
    return true;
}

// Returns the index in Starts of an unused path beginning exactly at the point, or the number of
// paths if there is none. Needs Starts sorted, the table built from it and Skip filled.
uint32_t StrokePathCollectorImpl::findPathStartingAt(float x, float y)
{
    const uint32_t n = uint32_t(Starts.GetSize());
    // NaN equals no start, so such an end never continues.
    if (x != x || y != y) return n;
    const uint32_t* table = StartTable.GetData();
    const uint64_t mask = (uint64_t(1) << StartTableBits) - 1;
    for (uint64_t h = StartHash(x, y, StartTableBits); table[h]; h = (h + 1) & mask)
    {
        const PathStartEntry& s = Starts[table[h] - 1];
        if (s.x != x || s.y != y) continue;
        const uint32_t e = firstFree(table[h] - 1);
        // firstFree may run past the last path with this start, so the coordinates are compared
        // again.
        return e < n && Starts[e].x == x && Starts[e].y == y ? e : n;
    }
    return n;
}

void StrokePathCollectorImpl::JoinPaths()
{
    OutPaths.Clear();
    OutCount = 0;
    if (Failed) return;
    const uint32_t paths = uint32_t(InPaths.GetSize());
    // Chains hold at most every input point once, so the output never grows while chaining.
    const uint64_t inPoints = InPoints.GetSize();
    // The chaining loop writes through a raw pointer without checking for room, so OutPoints must
    // hold every input point beforehand.
    if (!Starts.ResizeForOverwrite(paths) || !Skip.ResizeForOverwrite(paths) ||
        (OutPoints.GetSize() < inPoints && !OutPoints.ResizeForOverwrite(inPoints)))
        return fail();
    for (uint32_t i = 0; i < paths; ++i)
    {
        StrokePath& path = InPaths[i];
        // Removes the mark left by an earlier JoinPaths.
        path.count &= ~Chained;
        const StrokePoint& p = InPoints[path.start];
        Starts[i] = {SortKey(p.x), SortKey(p.y), path.start, path.GetCount()};
    }
    PagedSort(Starts, 0, paths,
              [](const PathStartEntry& a, const PathStartEntry& b) { return StartLess(a.x, a.y, b.x, b.y); });
    if (!buildStartTable(paths)) return fail();
    for (uint32_t i = 0; i < paths; ++i)
        Skip[i] = i;

    // Chains begin in the sorted order of their starts and grow only at their end. A path from
    // (5,5) to (0,0) is not put in front of one that starts at (0,0): the latter sorts first, is
    // used first, and the two stay separate.
    for (uint32_t i = 0; i < paths; ++i)
    {
        if (Skip[i] != i) continue;
        const uint32_t chainStart = OutCount;
        uint32_t entry = i;
        for (;;)
        {
            const PathStartEntry& path = Starts[entry];
            Skip[entry] = entry + 1;
            // A continuing path begins with the point the chain ends on, so that point is left
            // out: (0,0)-(5,0) and (5,0)-(5,5) give three points, not four.
            const uint32_t skip = OutCount == chainStart ? 0 : 1;
            StrokePoint* out = OutPoints.GetData() + OutCount;
            InPoints.ForRange(path.Start + skip, path.Count - skip,
                              [&](const StrokePoint& p) { *out++ = p; });
            OutCount += path.Count - skip;
            const StrokePoint& first = OutPoints[chainStart];
            const StrokePoint& last = OutPoints[OutCount - 1];
            // Back at its own start the chain is closed, and nothing more is added even if another
            // path begins there.
            if (first.x == last.x && first.y == last.y) break;
            entry = findPathStartingAt(last.x, last.y);
            if (entry == paths) break;
        }
        const StrokePoint& first = OutPoints[chainStart];
        const StrokePoint& last = OutPoints[OutCount - 1];
        // Closure is judged by the coordinates alone. The closing point stays in the output as a
        // repeat of the first; dashPath drops it.
        const bool closed = first.x == last.x && first.y == last.y;
        if (!pushOutPath({chainStart, (OutCount - chainStart) | (closed ? StrokePath::Closed : 0)})) return;
    }
    InPaths.ForEach([](StrokePath& p) { p.count |= Chained; });
}

// Flattens the curves of the output paths into the input arrays, then writes them back dashed, or
// as plain polylines if the pattern is unusable. The collected input is lost.
void StrokePathCollectorImpl::ApplyDashes(const StrokeDashPattern& pattern, const ToleranceParams& params,
                                          float scale)
{
    if (Failed) return;
    InPoints.Clear();
    InPaths.Clear();
    PathStart = 0;

    // Dashes are cut in shape coordinates; the tolerance is meant for the target.
    ToleranceParams tol = params;
    const float s = std::fabs(scale);
    if (std::isfinite(s) && s > 1e-6f)
    {
        // At scale 4, a tolerance of 1 in the target is 0.25 in shape units. A scale near zero or
        // not finite leaves the tolerances as they are.
        tol.CurveTolerance /= s;
        tol.CollinearityTolerance /= s;
    }
    const uint32_t outPaths = uint32_t(OutPaths.GetSize());
    for (uint32_t i = 0; i < outPaths && !Failed; ++i)
    {
        const StrokePath path = OutPaths[i];
        const uint32_t n = path.GetCount();
        // Indices past the end wrap to the path's beginning, so a curve that lacks its last points
        // takes them from there instead of reading beyond the path.
        auto at = [&](uint32_t k) -> const StrokePoint&
        { return OutPoints[path.start + (k < n ? k : k - n)]; };
        for (uint32_t k = 0; k < n && !Failed;)
        {
            const StrokePoint& p = at(k);
            // A curve starts from the point before it, so the first point is taken as a plain
            // vertex whatever its kind.
            if (p.kind == 2 && k > 0)
            {
                const StrokePoint& e = at(k + 1);
                TessellateQuadCurve(this, tol, p.x, p.y, e.x, e.y);
                k += 2;
            }
            else if (p.kind == 3 && k > 0)
            {
                const StrokePoint &c2 = at(k + 1), &e = at(k + 2);
                TessellateCubicCurve(this, tol, p.x, p.y, c2.x, c2.y, e.x, e.y);
                k += 3;
            }
            else
            {
                AddVertex(p.x, p.y);
                ++k;
            }
        }
        FinalizePath(path.IsClosed() ? 1 : 0, 0, false, false);
    }
    // Emptied only now, since the loop above was still reading these paths.
    OutPaths.Clear();
    OutCount = 0;
    if (Failed) return;

    // Lengths that are negative or not finite count 0; more than 16 are not read; an odd count runs
    // twice so that dashes and gaps alternate through the repeat.
    float lengths[32];
    const uint32_t given = pattern.Count < 16 ? pattern.Count : 16;
    double total = 0;
    for (uint32_t k = 0; k < given; ++k)
    {
        const float v = pattern.Lengths[k];
        lengths[k] = std::isfinite(v) && v > 0 ? v : 0.0f;
        total += lengths[k];
    }
    uint32_t count = given;
    if (count % 2)
    {
        // Lengths 4, 2, 1 become 4, 2, 1, 4, 2, 1, and the total goes from 7 to 14.
        for (uint32_t k = 0; k < count; ++k)
            lengths[count + k] = lengths[k];
        count *= 2;
        total *= 2;
    }
    // A pattern without a positive finite total would never advance.
    const bool dashed = total > 0 && std::isfinite(total);
    // Whole rounds of the pattern change nothing: with a total of 6, a phase of 17 becomes 5.
    // Negative phases and ones that are not finite count as 0.
    float phase = 0;
    if (dashed && std::isfinite(pattern.Phase) && pattern.Phase > 0)
        phase = float(std::fmod(double(pattern.Phase), total));

    const uint32_t inPaths = uint32_t(InPaths.GetSize());
    for (uint32_t i = 0; i < inPaths && !Failed; ++i)
    {
        if (dashed)
            dashPath(InPaths[i], lengths, count, phase, total);
        else
            copyUndashed(InPaths[i]);
    }
}

void StrokePathCollectorImpl::copyUndashed(const StrokePath& path)
{
    const uint32_t start = OutCount;
    for (uint32_t k = 0; k < path.GetCount(); ++k)
    {
        const StrokePoint& p = InPoints[path.start + k];
        if (!pushOut({p.x, p.y, 0.0f, 1})) return;
    }
    // path.count is passed on whole, so the closed flag survives.
    pushOutPath({start, path.count});
}

void StrokePathCollectorImpl::dashPath(const StrokePath& path, const float* lengths, uint32_t count,
                                       float phase, double total)
{
    // Measure in place (the input arrays are scratch here): points closer than DashMinLength to the
    // next one go, the last point always stays.
    const uint32_t n = path.GetCount();
    uint32_t kept = 0;
    double length = 0;
    for (uint32_t k = 0; k + 1 < n; ++k)
    {
        const StrokePoint p = InPoints[path.start + k], q = InPoints[path.start + k + 1];
        const double d = std::hypot(double(q.x) - p.x, double(q.y) - p.y);
        // Written so that a NaN distance drops the point too. Of several coinciding points the
        // last one stays.
        if (!(d > DashMinLength)) continue;
        // kept never exceeds k, so this overwrites only points already read.
        InPoints[path.start + kept] = {p.x, p.y, float(d), 1};
        length += d;
        ++kept;
    }
    {
        const StrokePoint last = InPoints[path.start + n - 1];
        // The length is a placeholder: a closed path replaces it below, and the iterator does not
        // walk on from the last point of an open one.
        InPoints[path.start + kept++] = {last.x, last.y, 1e10f, 1};
    }
    const bool closed = path.IsClosed() && kept > 2;
    if (closed)
    {
        StrokePoint& first = InPoints[path.start];
        StrokePoint* last = &InPoints[path.start + kept - 1];
        double d = std::hypot(double(first.x) - last->x, double(first.y) - last->y);
        // The last point repeats the first, as in closed chains from JoinPaths. It goes, and the
        // point before it gets the closing length: a square stored as five points is walked as
        // four.
        if (!(d > DashMinLength))
        {
            --kept;
            last = &InPoints[path.start + kept - 1];
            d = std::hypot(double(first.x) - last->x, double(first.y) - last->y);
        }
        last->len = float(d);
        length += d;
    }
    // Points of a path are contiguous only within a page run; copy them out when they straddle pages.
    StrokePoint* points;
    constexpr unsigned shift = decltype(InPoints)::Shift;
    if ((path.start >> shift) == ((path.start + kept - 1) >> shift))
        points = &InPoints[path.start];
    else
    {
        // The iterator needs one contiguous run. The copy is not freed here and stays in the heap.
        points = static_cast<StrokePoint*>(pHeap->Alloc(uint64_t(kept) * sizeof(StrokePoint)));
        if (!points) return fail();
        for (uint32_t k = 0; k < kept; ++k)
            points[k] = InPoints[path.start + k];
    }
    // For the undashed fallback: the thinned points with the path's own closed flag. The test
    // below estimates the pattern entries needed: length 600 with lengths 4, 2 makes 600 / 6 * 2 =
    // 200.
    const StrokePath measured{path.start, kept | (path.count & StrokePath::Closed)};
    // Too many dashes for one path, or a length that is not finite: drawn undashed.
    if (!std::isfinite(length) || length / total * count > double(StrokeMaxDashEntriesPerPath))
        return copyUndashed(measured);

    StrokeDashIterator it(lengths, count, phase, points, kept, closed);
    float x, y;
    for (;;)
    {
        const unsigned code = it.Next(&x, &y);
        if (code == StrokeDashIterator::Finished) break;
        // The new path starts at OutCount, so it has to be added before its first point. Its count
        // begins at 0 without the closed flag: dashes are open, even on a closed path.
        if (code == StrokeDashIterator::DashStart && !pushOutPath({OutCount, 0})) return;
        if (!pushOut({x, y, 0.0f, 1})) return;
        ++OutPaths.Back().count;
    }
}

void StrokePathCollectorImpl::TransformPoints(const PointTransformer& transformer)
{
    // Runs to OutCount, because entries beyond it are spare room.
    for (uint32_t i = 0; i < OutCount; ++i)
        transformer.Transform(&OutPoints[i].x, &OutPoints[i].y);
}

// One exactly vertical segment is enough to round x for the whole path, and a horizontal one does
// the same for y; a path of slanted lines stays put. With dx 0.5, x 2.3 becomes 2.5.
void StrokePathCollectorImpl::SnapToPixels(float dx, float dy)
{
    const uint32_t paths = uint32_t(OutPaths.GetSize());
    for (uint32_t i = 0; i < paths; ++i)
    {
        const StrokePath& path = OutPaths[i];
        StrokePoint* p = &OutPoints[path.start];
        const uint32_t n = path.GetCount();
        bool vertical = false, horizontal = false;
        // A closed path also has the segment from its last point to its first. With a single point
        // neither flag is set, so it is not moved.
        const uint32_t segments = path.IsClosed() ? n : n - 1;
        for (uint32_t k = 0; k < segments && n > 1; ++k)
        {
            const StrokePoint& a = p[k];
            const StrokePoint& b = p[k + 1 < n ? k + 1 : 0];
            vertical |= a.x == b.x && a.y != b.y;
            horizontal |= a.y == b.y && a.x != b.x;
        }
        for (uint32_t k = 0; k < n; ++k)
        {
            if (vertical) p[k].x = RoundToPixel(p[k].x) + dx;
            if (horizontal) p[k].y = RoundToPixel(p[k].y) + dy;
        }
    }
}

// Called after SnapToPixels, a shift by part of a pixel takes the lines off the positions they
// were given there.
void StrokePathCollectorImpl::Translate(float dx, float dy)
{
    for (uint32_t i = 0; i < OutCount; ++i)
    {
        OutPoints[i].x += dx;
        OutPoints[i].y += dy;
    }
}

} // namespace Lodestone::Render
