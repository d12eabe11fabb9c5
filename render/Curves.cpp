/*
 * Turns quadratic and cubic curves into line vertices, crossing parities and bounds, and hit-tests
 * stored polylines. Flattening starts from the sink's last vertex and halves a curve until a piece
 * is flat or the depth limit is met, so the start point must be in the sink beforehand. The cubic
 * crossing test first replaces the curve by a chain of quadratics, then carries the parity through
 * the quadratic test piece by piece. A path set is filled point by point and then queried; its
 * path records are index ranges into one shared point array.
 */
#include "render/Curves.h"

#include "kernel/Array.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Lodestone::Render
{

namespace
{

// t is a squared distance. The first half is handled by recursion and the second by the loop, so
// vertices reach the sink in curve order, and only end points are emitted.
void subdivideQuad(TessellatorInterface* sink, float t, unsigned maxDepth, float x0, float y0, float kx,
                   float ky, float x2, float y2, unsigned depth)
{
    for (;;)
    {
        // h is the control's distance from the chord times the chord length, so the test below
        // compares squared distances without a root or a division. For the chord (0,0)-(4,0) and
        // control (2,1), h is 4 and l is 16: flat once t reaches 1.
        float h = std::fabs((y2 - y0) * (kx - x2) - (x2 - x0) * (ky - y2));
        if (h == 0) break;
        float l = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
        // A NaN comparison is false; the depth bound still ends the loop.
        if (l * t >= h * h || depth >= maxDepth) break;
        ++depth;
        float m1x = (x0 + kx) / 2, m1y = (y0 + ky) / 2, m2x = (kx + x2) / 2, m2y = (ky + y2) / 2;
        float mx = (m1x + m2x) / 2, my = (m1y + m2y) / 2;
        subdivideQuad(sink, t, maxDepth, x0, y0, m1x, m1y, mx, my, depth);
        // The loop goes on with the second half at the same depth the first half was given, so a
        // curve yields at most 2^maxDepth vertices.
        x0 = mx, y0 = my, kx = m2x, ky = m2y;
    }
    sink->AddVertex(x2, y2);
}

} // namespace

void TessellateQuadCurve(TessellatorInterface* sink, const ToleranceParams& tol, float kx, float ky, float x2,
                         float y2)
{
    // The start must be read before any vertex is added, because adding one changes the sink's
    // last position.
    float x0 = sink->GetLastX(), y0 = sink->GetLastY();
    float l = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
    float cross = (kx - x2) * (y2 - y0) - (ky - y2) * (x2 - x0);
    float c = tol.CollinearityTolerance / 4;
    // True when the control is within c of the chord line. A zero-length chord makes both sides 0
    // and also lands here, so the subdivision below is not entered for coinciding ends.
    if (c * c * l >= cross * cross)
    {
        // Where the control projects on the chord: 0 at the start, 1 at the end. In between, the
        // curve never leaves the chord's extent and the end vertex alone is enough.
        float t = l != 0 ? ((kx - x0) * (x2 - x0) + (ky - y0) * (y2 - y0)) / l : -1;
        if (l == 0 || t < 0 || t > 1)
        {
            // The control lies on the chord line beyond an end: keep the turning point.
            float d1 = std::hypot(kx - x0, ky - y0), d2 = std::hypot(x2 - kx, y2 - ky);
            if (d1 + d2 != 0)
            {
                // The parameter at which the curve reverses, since the velocity there is zero when
                // (1 - s) * d1 equals s * d2. On a line with start 0, control 4 and end 2, s = 4/6
                // and both lerps give 8/3, the farthest point reached.
                float s = d1 / (d1 + d2);
                float ax = x0 + (kx - x0) * s, ay = y0 + (ky - y0) * s;
                float bx = kx + (x2 - kx) * s, by = ky + (y2 - ky) * s;
                sink->AddVertex(ax + (bx - ax) * s, ay + (by - ay) * s);
            }
        }
        sink->AddVertex(x2, y2);
        return;
    }
    float ct = tol.CurveTolerance / 4;
    subdivideQuad(sink, ct * ct, tol.CurveRecursionLimit, x0, y0, kx, ky, x2, y2, 0);
}

namespace
{

// s.y <= e.y.
bool monotoneQuadCrosses(PointF s, PointF k, PointF e, PointF p)
{
    // The upper end is excluded, so a point level with a joint of two rising pieces is counted by
    // one of them only. Horizontal pieces and NaN fail here too.
    if (!(s.y <= p.y && p.y < e.y)) return false;
    // m, r and o tell on which side of start-control, the chord and control-end the point lies,
    // positive meaning right. When all three agree the answer is known without solving the curve.
    float m = (k.y - s.y) * (p.x - k.x) - (p.y - k.y) * (k.x - s.x);
    float r = (e.y - s.y) * (p.x - e.x) - (e.x - s.x) * (p.y - e.y);
    float o = (e.y - k.y) * (p.x - e.x) - (p.y - e.y) * (e.x - k.x);
    int positive = (m > 0) + (r > 0) + (o > 0);
    if (positive == 3) return true;
    if (positive == 0) return false;
    // Solves y(t) = p.y. When a is 0, y is linear in t and a plain ratio does.
    float a = s.y - 2 * k.y + e.y, t;
    if (a != 0)
    {
        // A quarter of the discriminant, clamped at 0 below so that rounding cannot put a negative
        // under the root. The plus root is the one where y rises. With s.y = 0, k.y = 0, e.y = 4
        // and p.y = 1, a = 4, d = 4 and t = 0.5.
        float d = k.y * k.y - (e.y - p.y) * s.y - 2 * p.y * k.y + e.y * p.y;
        t = (std::sqrt(d > 0 ? d : 0) + s.y - k.y) / a;
    }
    else
        t = e.y != s.y ? (p.y - s.y) / (e.y - s.y) : -1;
    float ax = s.x + (k.x - s.x) * t, bx = k.x + (e.x - k.x) * t;
    return p.x > ax + (bx - ax) * t;
}

// Puts the lower end first, as the monotone test requires; reversing a piece does not change
// whether it is crossed.
bool orientedCrosses(PointF s, PointF k, PointF e, PointF p)
{
    return s.y <= e.y ? monotoneQuadCrosses(s, k, e, p) : monotoneQuadCrosses(e, k, s, p);
}

} // namespace

bool CurvesDetail::QuadCrossingsInHull(bool parity, PointF s, PointF k, PointF e, PointF p)
{
    if (s.y > e.y) std::swap(s, e);
    bool monotone = s.y <= k.y && k.y <= e.y;
    // Right of a monotone piece whose y range holds the point: exactly one crossing.
    float right = s.x > e.x ? s.x : e.x;
    // This shortcut makes no y test of its own: it relies on the caller having checked that the
    // point is inside the triangle's y range.
    if (monotone && p.x > (k.x > right ? k.x : right)) return !parity;
    bool crosses;
    if (monotone)
        crosses = monotoneQuadCrosses(s, k, e, p);
    else
    {
        // Cuts the curve at its y extremum, where both lerps reach the same y, so each half is
        // monotone. With y values 0, 4, 2: den = 6, t = 2/3, and the peak is at 8/3.
        float den = 2 * k.y - s.y - e.y;
        float t = den != 0 ? (k.y - s.y) / den : -1;
        PointF a{s.x + (k.x - s.x) * t, s.y + (k.y - s.y) * t};
        PointF b{k.x + (e.x - k.x) * t, k.y + (e.y - k.y) * t};
        PointF m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        // Crossing both halves cancels out in the parity, hence the inequality.
        crosses = orientedCrosses(s, a, m, p) != orientedCrosses(m, b, e, p);
    }
    return crosses ? !parity : parity;
}

// Transforms the points first, because the extrema must be found along the target's axes. The
// start point is not added; the box must already hold it.
void IncludeCubicBounds(CurveBounds& b, const Matrix2x4& mat, PointF q0, PointF q1, PointF q2, PointF q3)
{
    PointF p0 = mat.Transform(q0), p1 = mat.Transform(q1), p2 = mat.Transform(q2), p3 = mat.Transform(q3);
    auto at = [&](float t)
    {
        float u = 1 - t, w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        return PointF{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                      w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
    };
    // Roots at or beyond the ends are dropped, as is a NaN. The whole point may be added for
    // either axis, since it lies on the curve.
    auto include = [&](float t)
    {
        if (t > 0 && t < 1) b.Include(at(t));
    };
    for (int axis = 0; axis < 2; ++axis)
    {
        float a0 = axis ? p0.y : p0.x, a1 = axis ? p1.y : p1.x, a2 = axis ? p2.y : p2.x,
              a3 = axis ? p3.y : p3.x;
        // A third of the derivative is k*t^2 + 2*l*t + m; the roots below solve this with the
        // halved middle term.
        float k = a3 - 3 * a2 + 3 * a1 - a0, l = a2 - 2 * a1 + a0, m = a1 - a0;
        if (std::fabs(k) > 0.001f)
        {
            float disc = l * l - m * k;
            if (disc > 0)
            {
                float r = std::sqrt(disc);
                include(-(l - r) / k);
                include(-(l + r) / k);
            }
            else if (disc == 0)
                include(-l / k);
        }
        else if (std::fabs(l) > 0.001f)
            include(-m / (2 * l));
    }
    b.Include(p3);
}

} // namespace Lodestone::Render

namespace Lodestone::Render
{

namespace
{

// Flattens a cubic by recursive halving. T is the squared distance tolerance, and the sink is
// borrowed.
struct CubicFlattener
{
    TessellatorInterface* Sink;
    float T;
    unsigned MaxDepth;

    // Unsigned angle between two directions, folded into 0 to pi: headings of 170 and -170 degrees
    // differ by 340, which becomes 20.
    static double turn(double ax, double ay, double bx, double by)
    {
        double a = std::fabs(std::atan2(by, bx) - std::atan2(ay, ax));
        return a >= M_PI ? 2 * M_PI - a : a;
    }

    bool flat(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) const
    {
        float dx = x4 - x1, dy = y4 - y1;
        // d2 and d3 are the controls' distances from the chord times its length, so they are
        // compared squared against T * l. Doubles limit the cancellation between the two products.
        float d2 = float(std::fabs((double(x2) - x4) * dy - (double(y2) - y4) * dx));
        float d3 = float(std::fabs((double(x3) - x4) * dy - (double(y3) - y4) * dx));
        float l = dx * dx + dy * dy;
        // Bit 2 is set when the first control is off the chord line, bit 1 when the second is. A
        // zero-length chord gives 0 for both and so falls under case 0.
        int kind = (d2 > 1e-10f ? 2 : 0) + (d3 > 1e-10f ? 1 : 0);
        switch (kind)
        {
        case 0:
        {
            auto sq = [](float ax, float ay, float bx, float by)
            { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); };
            // Both controls must be close: one far control can make the piece overshoot its anchor.
            if (l == 0) return T > sq(x2, y2, x1, y1) && T > sq(x3, y3, x4, y4);
            // Positions of the controls along the chord. With both strictly inside, the collinear
            // piece stays between its ends and is flat; otherwise the distance to the nearest
            // chord point decides.
            float k2 = ((x2 - x1) * dx + (y2 - y1) * dy) / l, k3 = ((x3 - x1) * dx + (y3 - y1) * dy) / l;
            if (k2 > 0 && k2 < 1 && k3 > 0 && k3 < 1) return true;
            auto dist = [&](float px, float py, float k)
            {
                if (k <= 0) return sq(px, py, x1, y1);
                if (k >= 1) return sq(px, py, x4, y4);
                return sq(px, py, x1 + k * dx, y1 + k * dy);
            };
            return T > dist(x2, y2, k2) && T > dist(x3, y3, k3);
        }
        case 1:
            // Distance alone is not enough: the polygon must also turn by less than 0.25 radians,
            // about 14 degrees, at the control that is off the line.
            return d3 * d3 <= T * l && turn(x3 - x2, y3 - y2, x4 - x3, y4 - y3) < 0.25;
        case 2:
            return d2 * d2 <= T * l && turn(x2 - x1, y2 - y1, x3 - x2, y3 - y2) < 0.25;
        default:
            return (d2 + d3) * (d2 + d3) <= T * l &&
                   turn(x2 - x1, y2 - y1, x3 - x2, y3 - y2) + turn(x3 - x2, y3 - y2, x4 - x3, y4 - y3) < 0.25;
        }
    }

    void run(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, unsigned depth)
    {
        // The depth is compared with >, so MaxDepth of 0 still allows one split, unlike the
        // quadratic routine. The limit also ends pieces whose NaN coordinates never pass as flat.
        if (depth > MaxDepth || flat(x1, y1, x2, y2, x3, y3, x4, y4))
        {
            Sink->AddVertex(x4, y4);
            return;
        }
        float x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2, x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
        float x34 = (x3 + x4) / 2, y34 = (y3 + y4) / 2;
        float x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2, x234 = (x23 + x34) / 2, y234 = (y23 + y34) / 2;
        float xm = (x123 + x234) / 2, ym = (y123 + y234) / 2;
        run(x1, y1, x12, y12, x123, y123, xm, ym, depth + 1);
        run(xm, ym, x234, y234, x34, y34, x4, y4, depth + 1);
    }
};

PointF lerp(PointF a, PointF b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
PointF mid(PointF a, PointF b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}
// In double precision: no float overflow or underflow, like hypot, at a fraction of its cost (the
// cubic approximation takes six lengths per step).
float len(PointF a, PointF b)
{
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    return float(std::sqrt(dx * dx + dy * dy));
}

// Signed distance of p to the line through a and b; the distance to a when a = b.
float lineDistance(PointF a, PointF b, PointF p)
{
    float l = len(a, b);
    return l != 0 ? ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / l : len(a, p);
}

// Fits one quadratic to the cubic or halves it, recursing on the first half and looping on the
// second, so pieces are appended in curve order.
void approximate(PointF p0, PointF p1, PointF p2, PointF p3, QuadraticList* out, unsigned depth)
{
    for (;;)
    {
        if (depth >= 16)
        {
            out->Append(mid(p1, p2), p3);
            return;
        }
        // The permitted error is 0.5% of the control polygon's length, so it scales with the
        // piece.
        float e = 0.005f * (len(p0, p1) + len(p1, p2) + len(p2, p3));
        float cross = (p3.x - p2.x) * (p1.y - p0.y) - (p3.y - p2.y) * (p1.x - p0.x);
        PointF q;
        if (e > std::fabs(cross))
            q = mid(p1, p2);
        else
        {
            // Intersection of lines p0p1 and p2p3.
            float d1x = p1.x - p0.x, d1y = p1.y - p0.y, d2x = p3.x - p2.x, d2y = p3.y - p2.y;
            float den = d1x * d2y - d1y * d2x;
            // den is the negated cross from above, so its magnitude is at least e here. For (0,0),
            // (0,2), (2,4), (4,4): den = -4, t = -8 / -4 = 2 and q = (0,4), which keeps both end
            // tangents.
            float t = ((p2.x - p0.x) * d2y - (p2.y - p0.y) * d2x) / den;
            q = {p0.x + d1x * t, p0.y + d1y * t};
        }
        PointF qm{(p0.x + 2 * q.x + p3.x) / 4, (p0.y + 2 * q.y + p3.y) / 4};
        PointF p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3), p012 = mid(p01, p12),
               p123 = mid(p12, p23);
        PointF m = mid(p012, p123);
        // Compares the two midpoints: the difference of their heights over the chord, plus the
        // distance of the quadratic's midpoint from the cubic's tangent at its middle.
        float err = std::fabs(std::fabs(lineDistance(p0, p3, qm)) - std::fabs(lineDistance(p0, p3, m))) +
                    std::fabs(lineDistance(p012, p123, qm));
        if (e > err)
        {
            out->Append(q, p3);
            return;
        }
        ++depth;
        approximate(p0, p01, p012, m, out, depth);
        p0 = m, p1 = p123, p2 = p23;
    }
}

// De Casteljau split at t. Both halves hold the same m, so they join without a gap.
void splitCubic(PointF p0, PointF p1, PointF p2, PointF p3, float t, PointF left[4], PointF right[4])
{
    PointF a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t), ab = lerp(a, b, t),
           bc = lerp(b, c, t), m = lerp(ab, bc, t);
    left[0] = p0, left[1] = a, left[2] = ab, left[3] = m;
    right[0] = m, right[1] = bc, right[2] = c, right[3] = p3;
}

} // namespace

void TessellateCubicCurve(TessellatorInterface* sink, const ToleranceParams& tol, float c1x, float c1y,
                          float c2x, float c2y, float ax, float ay)
{
    float t = tol.CurveTolerance / 4;
    CubicFlattener f{sink, t * t, tol.CurveRecursionLimit};
    f.run(sink->GetLastX(), sink->GetLastY(), c1x, c1y, c2x, c2y, ax, ay, 0);
}

QuadraticList::~QuadraticList()
{
    // The inline pieces are part of the object; only a block taken by Append may be freed.
    if (pData != Inline) ArrayHeapGlobal::Free(pData);
}

bool QuadraticList::Append(PointF control, PointF end)
{
    if (Size == Capacity)
    {
        unsigned cap = Capacity * 2;
        auto* block = static_cast<Piece*>(ArrayHeapLocal::Alloc(this, sizeof(Piece) * cap));
        // Nothing has been changed yet, so a refused allocation leaves the list usable with its
        // old pieces.
        if (!block) return false;
        // The pieces are copied before the old block is released. The arguments are held by value,
        // so they may come from this same list.
        std::memcpy(static_cast<void*>(block), pData, sizeof(Piece) * Size);
        if (pData != Inline) ArrayHeapGlobal::Free(pData);
        pData = block;
        Capacity = cap;
    }
    pData[Size++] = {control, end};
    return true;
}

void CubicToQuadratics(PointF p0, PointF p1, PointF p2, PointF p3, QuadraticList* out)
{
    // a, b and d are the coefficients of t^2, t^3 and t in the cubic's power form. The roots below
    // are inflections, where first and second derivative are parallel; cutting there gives the fit
    // pieces that bend one way.
    PointF a{3 * p0.x - 6 * p1.x + 3 * p2.x, 3 * p0.y - 6 * p1.y + 3 * p2.y};
    PointF b{-p0.x + 3 * p1.x - 3 * p2.x + p3.x, -p0.y + 3 * p1.y - 3 * p2.y + p3.y};
    PointF d{3 * (p1.x - p0.x), 3 * (p1.y - p0.y)};
    float den = a.x * b.y - a.y * b.x;
    float roots[2];
    int n = 0;
    if (den != 0)
    {
        float v = (d.x * b.y - d.y * b.x) * -0.5f / den;
        float arg = v * v - (d.x * a.y - d.y * a.x) / (3 * den);
        if (arg >= 0)
        {
            float u = std::sqrt(arg);
            for (float t : {v - u, v + u})
                if (t > 0 && t < 1) roots[n++] = t;
        }
    }
    PointF left[4], right[4];
    if (n == 0)
    {
        approximate(p0, p1, p2, p3, out, 0);
        return;
    }
    if (n == 2 && roots[1] < roots[0]) std::swap(roots[0], roots[1]);
    splitCubic(p0, p1, p2, p3, roots[0], left, right);
    approximate(left[0], left[1], left[2], left[3], out, 0);
    if (n == 2)
    {
        PointF rest[4] = {right[0], right[1], right[2], right[3]};
        // The second root is rescaled to the remaining part of the curve: roots 0.25 and 0.75 give
        // 0.5 / 0.75 = 2/3.
        splitCubic(rest[0], rest[1], rest[2], rest[3], (roots[1] - roots[0]) / (1 - roots[0]), left, right);
        approximate(left[0], left[1], left[2], left[3], out, 0);
    }
    approximate(right[0], right[1], right[2], right[3], out, 0);
}

bool CubicCurveCrossings(bool parity, PointF start, PointF c1, PointF c2, PointF end, PointF p)
{
    QuadraticList list;
    CubicToQuadratics(start, c1, c2, end, &list);
    PointF s = start;
    for (unsigned i = 0; i < list.GetSize(); ++i)
    {
        parity = QuadCurveCrossings(parity, s, list[i].Control, list[i].End, p);
        // Each piece starts at exactly the previous end value, so the half-open y tests agree at
        // the joint.
        s = list[i].End;
    }
    return parity;
}

} // namespace Lodestone::Render

namespace Lodestone::Render
{

float Math2D::LinePointDistance(float x1, float y1, float x2, float y2, float x, float y)
{
    return lineDistance({x1, y1}, {x2, y2}, {x, y});
}

float LinePointDistance(PointF a, PointF b, PointF p)
{
    return std::fabs(lineDistance(a, b, p));
}

bool FlattenedPathSet::StartPath()
{
    // The record keeps an index, not a pointer. Only the last path grows, so each path's points
    // are contiguous.
    return Paths.PushBack({Points.GetSize(), 0});
}

bool FlattenedPathSet::AddPoint(PointF p)
{
    if (Paths.GetSize() == 0 && !StartPath()) return false;
    // The count is raised only after the point is stored, so a refused point is never indexed.
    if (!Points.PushBack(p)) return false;
    ++Paths.Back().Count;
    return true;
}

// Sums signed crossings left of the point. Edges join consecutive points only: a contour is closed
// only if its last point repeats its first.
bool FlattenedPathSet::HitTestFill(float px, float py) const
{
    int winding = 0;
    for (unsigned n = 0; n < Paths.GetSize(); ++n)
    {
        const Path& path = Paths[n];
        // An empty path has no first point to read, and a single point has no edge.
        if (path.Count < 2) continue;
        PointF a = Points[path.First];
        for (unsigned k = path.First + 1; k < path.First + path.Count; ++k)
        {
            PointF b = Points[k];
            float x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
            a = b;
            if (y1 == y2) continue;
            float ylo = y1 < y2 ? y1 : y2, yhi = y1 < y2 ? y2 : y1;
            if (!(ylo <= py && py < yhi)) continue;
            if (y1 < y2)
            {
                // Both branches measure from the edge's upper end, so the same edge walked both
                // ways cancels exactly. For (2,0)-(2,4) and the point (3,1) this gives 4 * 1 - 0 =
                // 4, one crossing.
                if ((y2 - y1) * (px - x2) - (x2 - x1) * (py - y2) > 0) ++winding;
            }
            else if ((y1 - y2) * (px - x1) - (x1 - x2) * (py - y1) > 0)
                --winding;
        }
    }
    return winding != 0;
}

bool FlattenedPathSet::HitTestStroke(float width, float x, float y) const
{
    float half = width / 2;
    PointF q{x, y};
    for (unsigned n = 0; n < Paths.GetSize(); ++n)
    {
        const Path& path = Paths[n];
        if (path.Count < 2) continue;
        for (unsigned k = path.First + 1; k < path.First + path.Count; ++k)
        {
            PointF a = Points[k - 1], b = Points[k];
            float dx = b.x - a.x, dy = b.y - a.y;
            // The two dot products keep the point between the segment's ends, which is needed
            // because the distance is to the infinite line.
            if (dx * (q.x - a.x) + dy * (q.y - a.y) >= 0 && dx * (q.x - b.x) + dy * (q.y - b.y) <= 0 &&
                LinePointDistance(a, b, q) <= half)
                return true;
        }
    }
    // Discs around the points cover round joins and ends, and paths of a single point. With width
    // 2, (5,0) misses the segment (0,0)-(4,0) but is hit by the disc at (4,0).
    for (unsigned i = 0; i < Points.GetSize(); ++i)
    {
        PointF p = Points[i];
        if ((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) <= half * half) return true;
    }
    return false;
}

} // namespace Lodestone::Render
