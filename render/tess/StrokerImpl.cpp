/*
 * Walks a stored centre line and sends the points of its offset outline to a sink. One side rule
 * drives it: the offset lies to one fixed side of the direction of travel, so the far side is
 * reached by walking the same points backwards. Corners and caps work from that rule, and the sink
 * must be set before either runs. Generating empties the path, so the points must be added again
 * for another outline.
 */
#include "render/tess/StrokerImpl.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{
constexpr double Pi = 3.14159265358979323846;
}

StrokerImpl::StrokerImpl(LinearHeap* heap) : pHeap(heap), Points(heap) {}

void StrokerImpl::Clear()
{
    Points.Empty();
    Closed = false;
    pHeap->ClearAndRelease();
}

void StrokerImpl::ClosePath()
{
    Points.Close();
    Closed = true;
}

const Matrix2x4& StrokerImpl::MapBoundsToRect(Matrix2x4* out, float, float, float, float)
{
    out->SetIdentity();
    return *out;
}

void StrokerImpl::SetToleranceParams(const ToleranceParams& params)
{
    CurveTolerance = params.CurveTolerance;
    IntersectionEpsilon = params.IntersectionEpsilon;
}

// A point's len belongs to the segment leaving it, so the earlier neighbour is the one to read:
// with n = 4, both (3, 0) and (0, 3) read Points[3].len.
double StrokerImpl::segmentLength(uint32_t i, uint32_t j) const
{
    const uint32_t n = Points.GetSize();
    return j == (i + 1) % n ? Points[i].len : Points[j].len;
}

// Normal of a to b scaled to the half width. From (0, 0) to (10, 0) with width 2 it is (0, -2);
// swapping a and b flips the side.
StrokeVec StrokerImpl::offset(StrokeVec a, StrokeVec b, double len) const
{
    return StrokeVec{b.y - a.y, a.x - b.x} * (StrokeWidthInRange(HalfWidth) / len);
}

void StrokerImpl::emit(StrokeVec p)
{
    pSink->AddVertex(float(p.x), float(p.y));
}

void StrokerImpl::finishContour()
{
    pSink->ClosePath();
    pSink->FinalizePath(0, 1, false, false);
}

void StrokerImpl::emptyPath()
{
    Points.Empty();
    Closed = false;
}

// With fewer than two points the sink receives nothing, not even a ClosePath.
void StrokerImpl::GenerateStroke(TessellatorInterface* sink)
{
    if (!Closed) Closed = Points.Close();
    const uint32_t n = Points.GetSize();
    pSink = sink;
    if (n > 1)
    {
        if (Closed)
        {
            for (uint32_t i = 0; i < n; ++i)
                corner((i + n - 1) % n, i, (i + 1) % n);
            finishContour();
            for (uint32_t i = n; i-- > 0;)
                corner((i + 1) % n, i, (i + n - 1) % n);
            finishContour();
        }
        else
        {
            cap(0, 1, StartCap);
            for (uint32_t i = 1; i + 1 < n; ++i)
                corner(i - 1, i, i + 1);
            cap(n - 1, n - 2, EndCap);
            // Stops at 1 because the start cap has already emitted both sides of point 0; with n =
            // 2 the loop does not run.
            for (uint32_t i = n - 2; i >= 1; --i)
                corner(i + 1, i, i - 1);
            finishContour();
        }
    }
    emptyPath();
}

// An open path, or one with fewer than three points, emits nothing. Reversing the walk moves the
// contour to the other side of the line.
void StrokerImpl::GenerateOffsetContour(TessellatorInterface* sink, bool reverse)
{
    if (!Closed) Closed = Points.Close();
    const uint32_t n = Points.GetSize();
    pSink = sink;
    if (Closed && n > 2)
    {
        if (!reverse)
            for (uint32_t i = 0; i < n; ++i)
                corner((i + n - 1) % n, i, (i + 1) % n);
        else
            for (uint32_t i = n; i-- > 0;)
                corner((i + 1) % n, i, (i + n - 1) % n);
        finishContour();
    }
    emptyPath();
}

void StrokerImpl::corner(uint32_t prev, uint32_t at, uint32_t next)
{
    const StrokeVec a = point(prev), p = point(at), b = point(next);
    const double w = StrokeWidthInRange(HalfWidth);
    // Leaves before the inside branch divides by w.
    if (w == 0)
    {
        emit(p);
        return;
    }
    const double l1 = segmentLength(prev, at), l2 = segmentLength(at, next);
    const StrokeVec o1 = offset(a, p, l1), o2 = offset(p, b, l2);
    const double eps = (l1 + l2) * IntersectionEpsilon;
    // Positive when the path turns towards the offset side. From (0, 0) via (10, 0) to (10, 10) it
    // is -100, the outside; to (10, -10) it is 100, the inside.
    const double t = (b.x - p.x) * (p.y - a.y) - (p.x - a.x) * (b.y - p.y);
    if (t > 0)
    {
        // The inside of the turn: the intersection, as far as the shorter segment reaches.
        miter(a, p, b, o1, o2, Join_Miter, std::min(l1, l2) / w, eps, 0);
        return;
    }
    const double h = ((o1 + o2) * 0.5).Length();
    // w - h is how far an arc would rise above the chord between the offset points. A right angle
    // with w = 2 gives about 0.59; below the tolerance one point replaces the join.
    if ((LineJoin == Join_Round || LineJoin == Join_Bevel) && CurveTolerance * 0.125 > w - h)
    {
        StrokeVec x;
        emit(IntersectStrokeLines(a + o1, p - a, p + o2, b - p, eps, &x) ? x : p + o1);
        return;
    }
    switch (LineJoin)
    {
    case Join_MiterCut:
    case Join_Miter:
        miter(a, p, b, o1, o2, LineJoin, MiterLimit, eps, h);
        break;
    case Join_Round:
        roundJoin(p, o1, o2);
        break;
    default:
        emit(p + o1);
        emit(p + o2);
        break;
    }
}

void StrokerImpl::miter(const StrokeVec& a, const StrokeVec& p, const StrokeVec& b, const StrokeVec& o1,
                        const StrokeVec& o2, unsigned kind, double limit, double eps, double mid)
{
    const double w = StrokeWidthInRange(HalfWidth);
    const double longest = limit * w;
    bool reversed = false;
    StrokeVec x{};
    double k = 0;
    if (!IntersectStrokeLines(p + o1, p - a, p + o2, b - p, eps, &x))
    {
        // Parallel: a straight continuation when a and b lie on opposite sides of the normal at p.
        const StrokeVec q = p + o1;
        // Opposite signs mean the path goes straight on; otherwise it doubles back on itself and
        // has no miter point.
        const double sa = Cross(o1, a - q), sb = Cross(o1, b - q);
        if ((sa < 0 && sb > 0) || (sa > 0 && sb < 0))
        {
            emit(q);
            return;
        }
        reversed = true;
    }
    else
    {
        k = (x - p).Length();
        if (k <= longest)
        {
            emit(x);
            return;
        }
    }
    if (kind == Join_Miter)
    {
        emit(p + o1);
        emit(p + o2);
    }
    else if (reversed)
    {
        // A square tip pushed forward by the limit.
        emit(p + o1 + StrokeVec{-o1.y, o1.x} * limit);
        emit(p + o2 + StrokeVec{o2.y, -o2.x} * limit);
    }
    else
    {
        // Cuts the tip at distance longest from p, between the chord at mid and the miter point at
        // k. With a limit of at least 1, mid <= longest < k, so s stays within 0 and 1.
        const double s = (longest - mid) / (k - mid);
        const StrokeVec q1 = p + o1, q2 = p + o2;
        emit(q1 + (x - q1) * s);
        emit(q2 + (x - q2) * s);
    }
}

void StrokerImpl::roundJoin(const StrokeVec& p, const StrokeVec& o1, const StrokeVec& o2)
{
    const double r = StrokeWidthInRange(HalfWidth);
    const double alpha = std::atan2(o1.y, o1.x);
    double beta = std::atan2(o2.y, o2.x);
    // Keeps the sweep running towards larger angles: from 3.0 to -3.0 it becomes about 0.28, not
    // -6.
    if (alpha > beta) beta += 2 * Pi;
    const double sweep = beta - alpha;
    const uint32_t k = StrokeArcDivisions(sweep, StrokeArcStep(r, CurveTolerance));
    const double inc = sweep / (k + 1);
    emit(p + o1);
    for (uint32_t i = 1; i <= k; ++i)
        emit(p + StrokeVec{std::cos(alpha + i * inc), std::sin(alpha + i * inc)} * r);
    emit(p + o2);
}

void StrokerImpl::cap(uint32_t at, uint32_t towards, unsigned kind)
{
    const StrokeVec p = point(at), q = point(towards);
    const double w = StrokeWidthInRange(HalfWidth);
    if (w == 0)
    {
        emit(p);
        return;
    }
    const double l = segmentLength(at, towards);
    const StrokeVec m = offset(p, q, l);
    const StrokeVec d = (q - p) * (w / l);
    if (kind == Cap_Square)
    {
        emit(p - m - d);
        emit(p + m - d);
    }
    else if (kind == Cap_Round)
    {
        const uint32_t k = StrokeArcDivisions(Pi, StrokeArcStep(w, CurveTolerance));
        // Starts at p - m and turns half a circle through the point away from q, ending at p + m.
        // That order leads from the returning side to the outgoing one.
        const double start = std::atan2(-m.y, -m.x), inc = Pi / (k + 1);
        emit(p - m);
        for (uint32_t i = 1; i <= k; ++i)
            emit(p + StrokeVec{std::cos(start + i * inc), std::sin(start + i * inc)} * w);
        emit(p + m);
    }
    else
    {
        emit(p - m);
        emit(p + m);
    }
}

} // namespace Lodestone::Render
