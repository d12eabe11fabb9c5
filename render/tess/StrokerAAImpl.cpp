/*
 * Turns a centre line into triangles: a solid body with a fringe along each side that has one.
 * FinalizePath derives the widths, then strokeClosed or strokeOpen walks the points, computing
 * each corner into a two-slot record and emitting the one before it, because a corner's inner side
 * depends on both neighbouring segments. The rails R hold the vertex indices of the last
 * cross-section, and each new section is stitched to them. Widths, styles and tolerances are read
 * in FinalizePath, so they must be set before it.
 */
#include "render/tess/StrokerAAImpl.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace Lodestone::Render
{

namespace
{

constexpr double Pi = 3.14159265358979323846;

// The unit normal of a-b, given its length, which must not be 0. Side 1 lies at minus this normal
// and side 2 at plus: from (0, 0) to (10, 0) it is (0, -1), so side 2 has the smaller y.
[[gnu::always_inline]] inline StrokeVec Normal(StrokeVec a, StrokeVec b, double len)
{
    return StrokeVec{b.y - a.y, a.x - b.x} * (1 / len);
}

// Whether segment a1-a2 meets segment b1-b2, or runs parallel to it within tol.
[[gnu::always_inline]] inline bool SegmentsCross(StrokeVec a1, StrokeVec a2, StrokeVec b1, StrokeVec b2,
                                                 double tol)
{
    const StrokeVec da = a2 - a1, db = b2 - b1;
    const double c = Cross(da, db);
    // Both parameters in [0, 1], compared without dividing by c; both signs are evaluated, as the
    // sign of c follows the path's turns.
    const StrokeVec d = b1 - a1;
    const double sc = Cross(d, db), rc = Cross(d, da);
    const bool pos = (sc >= 0) & (sc <= c) & (rc >= 0) & (rc <= c);
    const bool neg = (sc <= 0) & (sc >= c) & (rc <= 0) & (rc >= c);
    // The negated test also counts a NaN cross product as crossing, which sends the corner to the
    // plain offsets instead of a miter point.
    return !(std::fabs(c) >= tol) | (c > 0 ? pos : neg);
}

} // namespace

StrokerAAImpl::StrokerAAImpl(LinearHeap* heap) : Points(heap), Mesh(heap) {}

void StrokerAAImpl::Clear()
{
    // The heap is the outline stroker's to release.
    Points.Empty();
    Mesh.Empty();
    Closed = false;
}

void StrokerAAImpl::ClosePath()
{
    Points.Close();
    // Set whatever Close returned: an explicit close holds even when the last point does not
    // repeat the first, and Close has then stored the closing segment's length, which strokeClosed
    // reads.
    Closed = true;
}

void StrokerAAImpl::SetToleranceParams(const ToleranceParams& params)
{
    CurveTolerance = params.CurveTolerance;
    IntersectionEpsilon = params.IntersectionEpsilon;
}

void StrokerAAImpl::computeWidths()
{
    Widths& w = W;
    const double f1 = StrokeWidthInRange(FringeWidth1), f2 = StrokeWidthInRange(FringeWidth2);
    w.w1 = StrokeWidthInRange(HalfWidth1);
    w.w2 = StrokeWidthInRange(HalfWidth2);
    w.t1 = w.w1 + f1;
    w.t2 = w.w2 + f2;
    w.MeanSolid = (w.w1 + w.w2) / 2;
    w.MeanTotal = (w.t1 + w.t2) / 2;
    const double hi = std::max(w.t1, w.t2);
    w.Ratio = hi > 0 ? std::min(w.t1, w.t2) / hi : 1;
    // The solid share of the total width. A miter point is found for the total width and scaled
    // towards the corner by this: solid 2 and fringe 1 give 2/3.
    w.f1 = w.t1 > 0 ? w.w1 / w.t1 : 1;
    w.f2 = w.t2 > 0 ? w.w2 / w.t2 : 1;
    w.SolidLimit1 = w.w1 * MiterLimit;
    w.SolidLimit2 = w.w2 * MiterLimit;
    w.TotalLimit1 = w.t1 * MiterLimit;
    w.TotalLimit2 = w.t2 * MiterLimit;
    w.Solid1 = w.w1 > 0;
    w.Solid2 = w.w2 > 0;
    w.Fringe1 = f1 > 0;
    w.Fringe2 = f2 > 0;
    // With no solid width and equal styles both solid edges fall on the centre line, so one vertex
    // serves as S1 and S2. Code that moves one rail must then move the other too.
    w.TwoRails = w.Solid1 || w.Solid2 || SideStyle1 != SideStyle2;
    w.Side2Wider = w.t1 < w.t2;

    w.SideW[0] = w.w1;
    w.SideW[1] = w.w2;
    w.SideT[0] = w.t1;
    w.SideT[1] = w.t2;
    w.SideF[0] = w.f1;
    w.SideF[1] = w.f2;
    w.SignedT[0] = -w.t1;
    w.SignedT[1] = w.t2;
    w.TotalLimit[0] = w.TotalLimit1;
    w.TotalLimit[1] = w.TotalLimit2;
    w.ArcStep[0] = StrokeArcStep(w.t1, CurveTolerance);
    w.ArcStep[1] = StrokeArcStep(w.t2, CurveTolerance);
    w.CapArcStep = StrokeArcStep(w.MeanTotal, CurveTolerance);
    // Comparisons with NaN are false, so a bound left unsure sends straight() to the exact test.
    const double unsure = std::numeric_limits<double>::quiet_NaN();
    for (int s = 0; s < 2; ++s)
    {
        // The narrower side's distance is the wider one's times the ratio: exact only at ratio 1.
        // Squares of L shrunk by 2^-20 stay below L * L whatever the rounding, so their roots stay
        // at or below L.
        const double L = w.TotalLimit[s], l2 = L * L;
        const bool exact = s == (w.Side2Wider ? 1 : 0) || w.Ratio == 1;
        // -1 turns the shortcut off, as no squared distance is below it.
        w.SafeKSq[s] = exact && L > 0 && l2 >= DBL_MIN ? l2 * (1 - 0x1p-20) : -1;
        // The straightness test rises with |m| through every rounding, so one passing probe above
        // the crossing (or failing below it) decides every |m| beyond it.
        w.StraightSq[s] = w.BentSq[s] = unsure;
        const double A = 2 * w.SideW[s], B = w.SideT[s], C = CurveTolerance * 0.125;
        if (!(std::isfinite(A) && std::isfinite(B) && std::isfinite(C) && B > 0)) continue;
        // The |m| at which the straightness test is expected to flip. Solid 1, total 2 and a curve
        // tolerance of 0.8 give (2 - 0.1) / 2 = 0.95; the probes sit just above and just below it,
        // and a bound is stored only when its probe agrees.
        const double mc = (A - C) / B;
        const double hi = mc > 0 ? mc * (1 + 0x1p-30) : 0, lo = mc * (1 - 0x1p-30);
        if (std::isfinite(hi) && nearlyStraight(std::sqrt(hi * hi), s)) w.StraightSq[s] = hi * hi;
        if (lo > 0 && std::isfinite(lo) && !nearlyStraight(std::sqrt(lo * lo), s)) w.BentSq[s] = lo * lo;
    }
}

void StrokerAAImpl::FinalizePath(unsigned, unsigned, bool, bool)
{
    if (!Closed) Closed = Points.Close();
    Mesh.Sync();
    R = {-4, -3, -2, -1};
    for (Corner& c : Record)
        c = Corner{};
    Chained = false;
    computeWidths();
    const uint32_t n = Points.GetSize();
    if (Closed && n > 2)
        strokeClosed(n);
    else if (!Closed && n > 1)
        strokeOpen(n);
    Points.Empty();
    Closed = false;
}

void StrokerAAImpl::strokeClosed(uint32_t n)
{
    auto at = [&](uint32_t i) { return StrokeVec{Points[i].x, Points[i].y}; };
    auto len = [&](uint32_t i) { return double(Points[i].len); };
    // Two corners are computed before the loop because corner 0 needs its predecessor to know
    // whether the closing segment crosses. With n = 4 these are 3 and 0; the loop then computes 1,
    // 2, 3, 0 and emits 0, 1, 2, 3.
    computeCorner(at(n - 2), at(n - 1), at(0), len(n - 2), len(n - 1));
    computeCorner(at(n - 1), at(0), at(1), len(n - 1), len(0));
    const uint64_t first = Mesh.Triangles.GetSize();
    for (uint32_t i = 1; i <= n; ++i)
    {
        const uint32_t j = i % n;
        computeCorner(at(i - 1), at(j), at((j + 1) % n), len(i - 1), len(j));
        emitCorner();
    }
    if (Mesh.HasFailed()) return;
    // The rails the path started with are the ones it ended with.
    const int32_t finals[4] = {R.S1, R.S2, R.F1, R.F2};
    const uint64_t end = Mesh.Triangles.GetSize();
    for (uint64_t t = first; t < end && t < first + 6; ++t)
        for (int32_t& v : Mesh.Triangles[t].V)
            if (v < 0) v = finals[v + 4];
    // Only the first quads can hold placeholders; a triangle that still does is dropped.
    uint64_t kept = first;
    for (uint64_t t = first; t < end; ++t)
    {
        const StrokeMeshTriangle tri = Mesh.Triangles[t];
        const bool placeholder = tri.V[0] < 0 || tri.V[1] < 0 || tri.V[2] < 0;
        assert(!placeholder);
        if (!placeholder) Mesh.Triangles[kept++] = tri;
    }
    Mesh.CutTriangles(kept);
}

void StrokerAAImpl::strokeOpen(uint32_t n)
{
    StrokeVec first{Points[0].x, Points[0].y}, last{Points[n - 1].x, Points[n - 1].y};
    double firstLen = Points[0].len, lastLen = Points[n - 2].len;
    const double push = (W.w1 + W.w2) / 2;
    if (StartCap == Cap_Square)
    {
        const StrokeVec next{Points[1].x, Points[1].y};
        // A square cap is a butt cap on a lengthened end segment. With half-widths of 2, a segment
        // from (0, 0) to (10, 0) gets its start at (-2, 0) and length 12; the end then moves to
        // (12, 0) and the length becomes 14.
        first = first + (first - next) * (push / firstLen);
        firstLen += push;
        // A two-point path has a single segment, held in both firstLen and lastLen, so the two
        // must stay equal.
        if (n == 2) lastLen = firstLen;
    }
    if (EndCap == Cap_Square)
    {
        const StrokeVec prev = n == 2 ? first : StrokeVec{Points[n - 2].x, Points[n - 2].y};
        last = last + (last - prev) * (push / lastLen);
        lastLen += push;
        if (n == 2) firstLen = lastLen;
    }
    auto at = [&](uint32_t i) {
        return i == 0 ? first : i == n - 1 ? last : StrokeVec{Points[i].x, Points[i].y};
    };
    auto len = [&](uint32_t i) { return i == 0 ? firstLen : i == n - 2 ? lastLen : double(Points[i].len); };

    if (StartCap == Cap_Round)
        roundCap(first, at(1), true);
    else
        buttCap(first, at(1), true);
    if (n > 2)
    {
        // Corner 1 needs a predecessor for its crossing test; this square cross-section at the
        // start is only that and is never emitted as a corner.
        straightCorner(first, Normal(first, at(1), len(0)));
        computeCorner(at(0), at(1), at(2), len(0), len(1));
        // The corner at p[i + 1] between p[i] and p[i + 2], each point read once; only the last
        // one can reach a moved end.
        StrokeVec a = at(1), p = at(2);
        double lenIn = len(1);
        for (uint32_t i = 1; i + 3 <= n; ++i)
        {
            const bool end = i + 3 == n;
            const StrokeVec b = end ? last : StrokeVec{Points[i + 2].x, Points[i + 2].y};
            const double lenOut = end ? lastLen : double(Points[i + 1].len);
            computeCorner(a, p, b, lenIn, lenOut);
            emitCorner();
            a = p;
            p = b;
            lenIn = lenOut;
        }
        // The next point is the previous one mirrored through the end, so this corner runs
        // straight on. It exists to give corner n - 2 its outgoing crossing test and to push that
        // corner out; the end itself is drawn by the quads below.
        computeCorner(at(n - 2), at(n - 1), at(n - 1) * 2 - at(n - 2), len(n - 2), len(n - 2));
        emitCorner();
    }
    const StrokeVec u = Normal(at(n - 2), last, len(n - 2));
    quads(last - u * W.w1, last - u * W.t1, last + u * W.w2, last + u * W.t2);
    if (EndCap == Cap_Round)
        roundCap(last, at(n - 2), false);
    else
        buttCap(last, at(n - 2), false);
}

StrokerAAImpl::Corner& StrokerAAImpl::stepRecord()
{
    // The two slots alternate: the new corner overwrites the one before the previous, which has
    // been emitted or was only a seed.
    Newest ^= 1;
    Corner& c = Record[Newest];
    // Every other field is written by the caller.
    c.Turn = c.Rev[0] = c.Rev[1] = c.CrossIn = c.KLazy = false;
    return c;
}

void StrokerAAImpl::straightCorner(StrokeVec p, StrokeVec u)
{
    Corner& c = stepRecord();
    c.p = p;
    c.uIn = c.uOut = u;
    Chained = true;
    c.M[0] = p - u * W.t1;
    c.M[1] = p + u * W.t2;
    c.K[0] = W.t1;
    c.K[1] = W.t2;
}

void StrokerAAImpl::computeCorner(StrokeVec a, StrokeVec p, StrokeVec b, double lenIn, double lenOut)
{
    // Must be taken before stepRecord flips Newest, or it would name the slot about to be
    // overwritten.
    const Corner& q = Record[Newest];
    // Consecutive corners share a segment: its normal is the previous corner's outgoing one.
    const StrokeVec uIn = Chained ? q.uOut : Normal(a, p, lenIn);
    Chained = true;
    Corner& c = stepRecord();
    c.p = p;
    c.uIn = uIn;
    c.uOut = Normal(p, b, lenOut);
    // True when side 1 is the outer side. (0, 0), (10, 0), (10, 10) gives 0 * 0 - 10 * 10 = -100,
    // so side 2 is outer there.
    c.Turn = (b.x - p.x) * (p.y - a.y) - (p.x - a.x) * (b.y - p.y) > 0;
    const double eps = (lenIn + lenOut) * IntersectionEpsilon;
    const double L = MiterLimit;

    // Miter points: the wider side's offset lines meet at X; the narrower side's point lies opposite.
    const int wide = W.Side2Wider ? 1 : 0;
    const double sign = W.Side2Wider ? 1 : -1, tw = W.Side2Wider ? W.t2 : W.t1;
    StrokeVec x;
    if (IntersectStrokeLines(p + c.uIn * (sign * tw), p - a, p + c.uOut * (sign * tw), b - p, eps, &x))
    {
        const StrokeVec d = x - p;
        c.M[wide] = x;
        // The same bend scales with the width, so the narrower side needs no second intersection.
        // For (0, 0), (10, 0), (10, 10) with totals 2 and 4, X is (14, -4), d is (4, -4), and side
        // 1 gets (10, 0) - (2, -2) = (8, 2).
        c.M[wide ^ 1] = p - d * W.Ratio;
        // Most joins stay within their limit: the root waits until a join asks for the distance.
        c.KSq = d.x * d.x + d.y * d.y;
        c.KLazy = true;
    }
    else
    {
        const StrokeVec d = p + c.uIn * (sign * tw);
        // The offset lines gave no usable meeting point: the path either runs straight on or folds
        // back. The offset point lies on the same side of both segments in the first case and on
        // opposite sides in the second.
        const double c1 = Cross(p - a, d - p), c2 = Cross(b - p, d - b);
        if ((c1 < 0 && c2 > 0) || (c1 > 0 && c2 < 0))
        {
            // The path turns back on itself: one side gets its plain offset, the other a far tip.
            const StrokeVec tip = p + (p - (a + b) * 0.5) * 1024;
            if (c.Turn)
            {
                c.M[1] = p + c.uIn * W.t2;
                // Exactly the side's limit, so withinLimit accepts the plain offset as it stands.
                c.K[1] = W.t2 * L;
                c.Rev[1] = true;
                c.M[0] = tip;
                c.K[0] = (tip - p).Length();
            }
            else
            {
                c.M[0] = p - c.uIn * W.t1;
                c.K[0] = W.t1 * L;
                c.Rev[0] = true;
                c.M[1] = tip;
                c.K[1] = (tip - p).Length();
            }
        }
        else
        {
            c.M[0] = p - c.uIn * W.t1;
            c.M[1] = p + c.uIn * W.t2;
            c.K[0] = W.t1 * L;
            c.K[1] = W.t2 * L;
        }
    }
    // The line between a corner's two miter points is the end of its segment's quad. If the lines
    // at both ends meet, the quad would fold over itself, so the inner miter points are given up;
    // a reversed previous corner forces the same.
    c.CrossIn = q.Rev[q.Turn ? 1 : 0] | SegmentsCross(q.M[0], q.M[1], c.M[0], c.M[1], eps);
}

double StrokerAAImpl::cornerK(const Corner& q, int s) const
{
    if (!q.KLazy) return q.K[s];
    const double k = std::sqrt(q.KSq);
    // KSq belongs to the wider side; the narrower side's distance is that times the ratio.
    return s == (W.Side2Wider ? 1 : 0) ? k : k * W.Ratio;
}

inline bool StrokerAAImpl::straight(const Corner& q, int in) const
{
    // The mean of two unit normals has length cos(half the turn): 1 when the path runs straight
    // on, about 0.71 at a right angle, 0 when it folds back.
    const StrokeVec v = (q.uIn + q.uOut) * 0.5;
    const double mSq = v.x * v.x + v.y * v.y;
    return mSq >= W.StraightSq[in] ? true : mSq <= W.BentSq[in] ? false : nearlyStraight(std::sqrt(mSq), in);
}

inline bool StrokerAAImpl::withinLimit(const Corner& q, int s) const
{
    return (q.KLazy && q.KSq < W.SafeKSq[s]) || !(cornerK(q, s) > W.TotalLimit[s]);
}

// Stitches the rails to a new cross-section and makes that section the rails. A side without a
// fringe reuses its solid index as its fringe index, so later code can read all four rails without
// asking.
inline void StrokerAAImpl::quads(StrokeVec s1, StrokeVec g1, StrokeVec s2, StrokeVec g2)
{
    const int32_t vs1 = vertex(s1, SideStyle1, true);
    const int32_t vs2 = W.TwoRails ? vertex(s2, SideStyle2, true) : vs1;
    const int32_t vg1 = W.Fringe1 ? vertex(g1, SideStyle1, false) : vs1;
    const int32_t vg2 = W.Fringe2 ? vertex(g2, SideStyle2, false) : vs2;
    if (W.Solid1 || W.Solid2)
    {
        triangle(R.S1, vs2, vs1);
        triangle(R.S1, R.S2, vs2);
    }
    if (W.Fringe1)
    {
        triangle(R.F1, R.S1, vs1);
        triangle(R.F1, vs1, vg1);
    }
    if (W.Fringe2)
    {
        triangle(R.S2, vg2, vs2);
        triangle(R.S2, R.F2, vg2);
    }
    R = {vs1, vs2, vg1, vg2};
}

inline void StrokerAAImpl::placeQuads(int o, StrokeVec outerSolid, StrokeVec outerTotal, StrokeVec innerSolid,
                                      StrokeVec innerTotal)
{
    StrokeVec s[2], g[2];
    s[o] = outerSolid;
    g[o] = outerTotal;
    s[o ^ 1] = innerSolid;
    g[o ^ 1] = innerTotal;
    quads(s[0], g[0], s[1], g[1]);
}

// Moves the inner rail from the incoming segment's offset to the outgoing one's without triangles
// between them, so the two segments overlap at the corner instead of folding. At corner (10, 0) of
// the right angle above, with side 1 total 2, the inner edge ends at (10, 2) and restarts at (8,
// 0).
void StrokerAAImpl::restartInner(const Corner& q, int inner)
{
    if (inner == 1)
    {
        const int32_t s = vertex(q.p - q.uOut * W.w1, SideStyle1, true);
        R.S1 = s;
        R.F1 = W.Fringe1 ? vertex(q.p - q.uOut * W.t1, SideStyle1, false) : s;
        if (!W.TwoRails) R.S2 = s;
    }
    else
    {
        const int32_t s = vertex(q.p + q.uOut * W.w2, SideStyle2, true);
        R.S2 = s;
        R.F2 = W.Fringe2 ? vertex(q.p + q.uOut * W.t2, SideStyle2, false) : s;
        if (!W.TwoRails) R.S1 = s;
    }
}

inline void StrokerAAImpl::emitCorner()
{
    const Corner& q = Record[Newest ^ 1];
    // The newest corner's CrossIn is this corner's outgoing segment, which is why emission lags
    // one corner behind.
    const bool crossed = q.CrossIn || Record[Newest].CrossIn;
    const int outer = q.Turn ? 1 : 2, inner = 3 - outer, in = inner - 1;
    const StrokeVec innerTotal = crossed ? q.p + q.uIn * W.SignedT[in] : q.M[in];
    const StrokeVec innerSolid = q.p + (innerTotal - q.p) * W.SideF[in];
    // Most corners of a path are gentle: a round join that takes the miter, or a miter within its
    // limit, is placed here; the rest goes through the full join code.
    const int o = outer - 1;
    const bool miter = LineJoin == Join_Round
                           ? straight(q, in) && withinLimit(q, o)
                           : (LineJoin == Join_MiterCut || LineJoin == Join_Miter) && withinLimit(q, o);
    if (miter)
    {
        const StrokeVec M = q.M[o];
        placeQuads(o, q.p + (M - q.p) * W.SideF[o], M, innerSolid, innerTotal);
        if (crossed) restartInner(q, inner);
        return;
    }
    switch (LineJoin)
    {
    case Join_MiterCut:
    case Join_Miter:
        emitMiter(q, outer, LineJoin, innerTotal, innerSolid);
        break;
    case Join_Round:
        emitRound(q, outer, innerTotal, innerSolid);
        break;
    default:
        emitMiter(q, outer, Join_Bevel, innerTotal, innerSolid);
        break;
    }
    // Only after the join: the outer triangles still hang on the inner vertex the quads placed.
    if (crossed) restartInner(q, inner);
}

void StrokerAAImpl::emitMiter(const Corner& q, int outer, unsigned kind, const StrokeVec& innerTotal,
                              const StrokeVec& innerSolid)
{
    const int o = outer - 1;
    const StrokeVec M = q.M[o];
    const double f = W.SideF[o];
    if (kind != Join_Bevel && withinLimit(q, o))
    {
        placeQuads(o, q.p + (M - q.p) * f, M, innerSolid, innerTotal);
        return;
    }
    // Bevel, or the miter cut at the limit.
    const double Kt = cornerK(q, o);
    const double w = W.SideW[o], t = W.SideT[o];
    const double L = MiterLimit, sign = outer == 1 ? -1 : 1;
    const double m = ((q.uIn + q.uOut) * 0.5).Length();
    // Distances from the corner along the bisector: Ms and Mt to the chords between the plain
    // offsets, Ks and Kt to the miter tips. g and h are then fractions of the way from chord to
    // tip.
    const double Ms = m * w, Mt = m * t, Ks = Kt * f;
    const StrokeVec Sm = q.p + (M - q.p) * f;
    const StrokeVec Pin = q.p + q.uIn * (sign * w), Pout = q.p + q.uOut * (sign * w);
    const StrokeVec Gin = q.p + q.uIn * (sign * t), Gout = q.p + q.uOut * (sign * t);
    // A tip lying on its chord would divide by 0.
    const double dt = Kt - Mt != 0 ? Kt - Mt : 1, ds = Ks - Ms != 0 ? Ks - Ms : 1;
    const bool cut = kind == Join_MiterCut;
    double g = 0, h;
    StrokeVec solid;
    if (cut)
    {
        // Each cut lies midway between the limit taken from the solid width and the one taken from
        // the total width. A right angle with w 2, t 3 and limit 1.2 puts the solid cut at (2.6 +
        // 2.4) / 2 = 2.5 and the fringe cut at (3.4 + 3.6) / 2 = 3.5, so g is about 0.77 and h
        // about 0.65.
        g = (std::min(Ks - Ms, t * L - Ms - (t - w)) + (w * L - Ms)) / (2 * ds);
        h = ((w * L - Mt) + (t - w) + (t * L - Mt)) / (2 * dt);
        solid = Pin + (Sm - Pin) * g;
    }
    else
    {
        // Keeps the fringe its full width beyond the bevel's chord: at a right angle with w 2 and
        // t 3, the chord at 2.12 moves out to 1.41 + 1 = 2.41, so h is about 0.14.
        h = (Ms + (t - w) - Mt) / dt;
        solid = Pin;
    }
    placeQuads(o, solid, Gin + (M - Gin) * h, innerSolid, innerTotal);
    // t - Mt is the gap between the chord and a circle of the total width; when it is tiny, the
    // pair just placed is enough.
    if (!(t - Mt > CurveTolerance * 0.25 * 0.25)) return;
    // A second outer pair closes the corner.
    const bool fringe = outer == 1 ? W.Fringe1 : W.Fringe2;
    const unsigned style = outer == 1 ? SideStyle1 : SideStyle2;
    const int32_t ns =
        W.TwoRails ? vertex(cut ? Pout + (Sm - Pout) * g : Pout, style, true) : (outer == 1 ? R.S1 : R.S2);
    const int32_t nf = fringe ? vertex(Gout + (M - Gout) * h, style, false) : ns;
    outerStep(outer, ns, nf);
}

// Advances the outer rails only. The body triangle fans from the unmoved inner vertex, so a join
// may call this any number of times after placeQuads.
void StrokerAAImpl::outerStep(int outer, int32_t ns, int32_t nf)
{
    if (outer == 1)
    {
        if (W.Solid1) triangle(R.S2, ns, R.S1);
        if (W.Fringe1)
        {
            triangle(R.S1, ns, R.F1);
            triangle(R.F1, ns, nf);
        }
        R.S1 = ns;
        R.F1 = nf;
        if (!W.TwoRails) R.S2 = ns;
    }
    else
    {
        if (W.Solid2) triangle(R.S1, R.S2, ns);
        if (W.Fringe2)
        {
            triangle(R.S2, R.F2, ns);
            triangle(R.F2, nf, ns);
        }
        R.S2 = ns;
        R.F2 = nf;
        if (!W.TwoRails) R.S1 = ns;
    }
}

void StrokerAAImpl::emitRound(const Corner& q, int outer, const StrokeVec& innerTotal,
                              const StrokeVec& innerSolid)
{
    const int o = outer - 1;
    if (straight(q, o ^ 1)) return emitMiter(q, outer, Join_MiterCut, innerTotal, innerSolid);
    const double sign = outer == 1 ? -1 : 1;
    const double w = W.SideW[o], t = W.SideT[o];
    const StrokeVec din = q.uIn * sign, dout = q.uOut * sign;
    placeQuads(o, q.p + din * w, q.p + din * t, innerSolid, innerTotal);

    const double alpha = std::atan2(din.y, din.x);
    double beta = std::atan2(dout.y, dout.x), sweep, dir;
    if (outer == 1)
    {
        // atan2 jumps at Pi, so beta is shifted by a full turn to keep the sweep non-negative in
        // the side's direction. On side 2, alpha 3 and beta -3 become 3 and 3.28, a sweep of 0.28.
        if (alpha < beta) beta -= 2 * Pi;
        sweep = alpha - beta;
        dir = -1;
    }
    else
    {
        if (alpha > beta) beta += 2 * Pi;
        sweep = beta - alpha;
        dir = 1;
    }
    // The extra step makes the last one land on the outgoing normal, where the next segment's edge
    // begins.
    const uint32_t count = StrokeArcDivisions(sweep, W.ArcStep[o]) + 1;
    const double step = sweep / count;
    const bool fringe = outer == 1 ? W.Fringe1 : W.Fringe2;
    const unsigned style = outer == 1 ? SideStyle1 : SideStyle2;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const double a = alpha + dir * i * step;
        const StrokeVec c{std::cos(a), std::sin(a)};
        const int32_t ns = W.TwoRails ? vertex(q.p + c * w, style, true) : (outer == 1 ? R.S1 : R.S2);
        const int32_t nf = fringe ? vertex(q.p + c * t, style, false) : ns;
        outerStep(outer, ns, nf);
    }
}

void StrokerAAImpl::buttCap(StrokeVec p, StrokeVec q, bool start)
{
    const double len = (q - p).Length();
    const StrokeVec u = Normal(p, q, len);
    // Walking back from the end, the sides swap: the cap's side 1 is the path's side 2.
    const double w1 = start ? W.w1 : W.w2, w2 = start ? W.w2 : W.w1;
    const double t1 = start ? W.t1 : W.t2, t2 = start ? W.t2 : W.t1;
    const bool fringe1 = start ? W.Fringe1 : W.Fringe2, fringe2 = start ? W.Fringe2 : W.Fringe1;
    const bool anyFringe = W.Fringe1 || W.Fringe2;
    // Points away from the path, with the mean of the two fringe widths as its length; the cap's
    // fringe fades over that distance.
    const StrokeVec back = (q - p) * (-(StrokeWidthInRange(FringeWidth1) + StrokeWidthInRange(FringeWidth2)) / 2 / len);
    int32_t b1 = 0, b2 = 0, o1 = 0, o2 = 0;
    if (anyFringe)
    {
        b1 = vertex(p - u * w1 + back, SideStyle1, false);
        b2 = W.TwoRails ? vertex(p + u * w2 + back, SideStyle2, false) : b1;
        o1 = fringe1 ? vertex(p - u * t1 + back, SideStyle1, false) : b1;
        o2 = fringe2 ? vertex(p + u * t2 + back, SideStyle2, false) : b2;
    }
    if (start)
    {
        R.S1 = vertex(p - u * w1, SideStyle1, true);
        R.F1 = fringe1 ? vertex(p - u * t1, SideStyle1, false) : R.S1;
        R.S2 = W.TwoRails ? vertex(p + u * w2, SideStyle2, true) : R.S1;
        R.F2 = fringe2 ? vertex(p + u * t2, SideStyle2, false) : R.S2;
    }
    else
    {
        // Renames the path's rails to the cap's view, so the triangles below serve both ends with
        // one winding.
        std::swap(R.S1, R.S2);
        std::swap(R.F1, R.F2);
    }
    if (anyFringe && (W.Solid1 || W.Solid2))
    {
        triangle(b1, b2, R.S1);
        triangle(R.S1, b2, R.S2);
    }
    if (fringe1)
    {
        triangle(R.S1, R.F1, o1);
        triangle(R.S1, o1, b1);
    }
    if (fringe2)
    {
        triangle(R.S2, o2, R.F2);
        triangle(R.S2, b2, o2);
    }
}

void StrokerAAImpl::roundCap(StrokeVec p, StrokeVec q, bool start)
{
    const StrokeVec u = Normal(p, q, (q - p).Length());
    const double w1 = start ? W.w1 : W.w2, w2 = start ? W.w2 : W.w1;
    const double t1 = start ? W.t1 : W.t2, t2 = start ? W.t2 : W.t1;
    const bool anyFringe = W.Fringe1 || W.Fringe2;
    // Unequal sides shift the centre towards the wider one: half-widths 1 and 3 give a centre 1
    // along u and radius 2, which reaches exactly from -1 to 3.
    const StrokeVec core = p + u * ((w2 - w1) / 2), rim = p + u * ((t2 - t1) / 2);
    const uint32_t count = StrokeArcDivisions(Pi, W.CapArcStep) + 1;
    const double step = Pi / count, from = std::atan2(-u.y, -u.x);
    const unsigned style = start ? SideStyle2 : SideStyle1;
    if (start)
    {
        // Both rails start at side 1; S2 then walks half a turn around the outside to side 2,
        // leaving the rails in place for the first quads.
        R.S1 = R.S2 = vertex(p - u * w1, SideStyle1, true);
        R.F1 = R.F2 = anyFringe ? vertex(p - u * t1, SideStyle1, false) : R.S1;
    }
    else
    {
        // At the far end the fan hangs on the path's side 2, and S1 walks round to side 1.
        R.S1 = R.S2;
        R.F1 = R.F2;
    }
    for (uint32_t i = 1; i <= count; ++i)
    {
        const double a = from + i * step;
        const StrokeVec c{std::cos(a), std::sin(a)};
        const int32_t ns = W.TwoRails ? vertex(core + c * W.MeanSolid, style, true) : (start ? R.S2 : R.S1);
        const int32_t nf = anyFringe ? vertex(rim + c * W.MeanTotal, style, false) : ns;
        if (start)
        {
            if (W.Solid1 || W.Solid2) triangle(R.S1, R.S2, ns);
            if (anyFringe)
            {
                triangle(R.S2, R.F2, nf);
                triangle(R.S2, nf, ns);
            }
            R.S2 = ns;
            R.F2 = nf;
        }
        else
        {
            if (W.Solid1 || W.Solid2) triangle(R.S1, ns, R.S2);
            if (anyFringe)
            {
                triangle(R.S1, R.F1, nf);
                triangle(R.S1, nf, ns);
            }
            R.S1 = ns;
            R.F1 = nf;
        }
    }
}

} // namespace Lodestone::Render
