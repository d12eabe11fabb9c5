#include "render/Curves.h"

#include <cmath>

namespace Lodestone::Render
{

namespace
{

void subdivideQuad(TessellatorInterface* sink, float t, unsigned maxDepth, float x0, float y0, float kx,
                   float ky, float x2, float y2, unsigned depth)
{
    for (;;)
    {
        float h = std::fabs((y2 - y0) * (kx - x2) - (x2 - x0) * (ky - y2));
        if (h == 0) break;
        float l = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
        // A NaN comparison is false; the depth bound still ends the loop.
        if (l * t >= h * h || depth >= maxDepth) break;
        ++depth;
        float m1x = (x0 + kx) / 2, m1y = (y0 + ky) / 2, m2x = (kx + x2) / 2, m2y = (ky + y2) / 2;
        float mx = (m1x + m2x) / 2, my = (m1y + m2y) / 2;
        subdivideQuad(sink, t, maxDepth, x0, y0, m1x, m1y, mx, my, depth);
        x0 = mx, y0 = my, kx = m2x, ky = m2y;
    }
    sink->AddVertex(x2, y2);
}

} // namespace

void TessellateQuadCurve(TessellatorInterface* sink, const ToleranceParams& tol, float kx, float ky, float x2,
                         float y2)
{
    float x0 = sink->GetLastX(), y0 = sink->GetLastY();
    float l = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
    float cross = (kx - x2) * (y2 - y0) - (ky - y2) * (x2 - x0);
    float c = tol.CollinearityTolerance / 4;
    if (c * c * l >= cross * cross)
    {
        float t = l != 0 ? ((kx - x0) * (x2 - x0) + (ky - y0) * (y2 - y0)) / l : -1;
        if (l == 0 || t < 0 || t > 1)
        {
            // The control lies on the chord line beyond an end: keep the turning point.
            float d1 = std::hypot(kx - x0, ky - y0), d2 = std::hypot(x2 - kx, y2 - ky);
            if (d1 + d2 != 0)
            {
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
    if (!(s.y <= p.y && p.y < e.y)) return false;
    float m = (k.y - s.y) * (p.x - k.x) - (p.y - k.y) * (k.x - s.x);
    float r = (e.y - s.y) * (p.x - e.x) - (e.x - s.x) * (p.y - e.y);
    float o = (e.y - k.y) * (p.x - e.x) - (p.y - e.y) * (e.x - k.x);
    int positive = (m > 0) + (r > 0) + (o > 0);
    if (positive == 3) return true;
    if (positive == 0) return false;
    float a = s.y - 2 * k.y + e.y, t;
    if (a != 0)
    {
        float d = k.y * k.y - (e.y - p.y) * s.y - 2 * p.y * k.y + e.y * p.y;
        t = (std::sqrt(d > 0 ? d : 0) + s.y - k.y) / a;
    }
    else
        t = e.y != s.y ? (p.y - s.y) / (e.y - s.y) : -1;
    float ax = s.x + (k.x - s.x) * t, bx = k.x + (e.x - k.x) * t;
    return p.x > ax + (bx - ax) * t;
}

bool orientedCrosses(PointF s, PointF k, PointF e, PointF p)
{
    return s.y <= e.y ? monotoneQuadCrosses(s, k, e, p) : monotoneQuadCrosses(e, k, s, p);
}

} // namespace

bool QuadCurveCrossings(bool parity, PointF s, PointF k, PointF e, PointF p)
{
    if (s.y > e.y) std::swap(s, e);
    bool crosses;
    if (s.y <= k.y && k.y <= e.y)
        crosses = monotoneQuadCrosses(s, k, e, p);
    else
    {
        float den = 2 * k.y - s.y - e.y;
        float t = den != 0 ? (k.y - s.y) / den : -1;
        PointF a{s.x + (k.x - s.x) * t, s.y + (k.y - s.y) * t};
        PointF b{k.x + (e.x - k.x) * t, k.y + (e.y - k.y) * t};
        PointF m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        crosses = orientedCrosses(s, a, m, p) != orientedCrosses(m, b, e, p);
    }
    return crosses ? !parity : parity;
}

void CurveBounds::Include(PointF p)
{
    MinX = std::fmin(MinX, p.x);
    MinY = std::fmin(MinY, p.y);
    MaxX = std::fmax(MaxX, p.x);
    MaxY = std::fmax(MaxY, p.y);
}

void IncludeQuadBounds(CurveBounds& b, const Matrix2x4& mat, PointF q0, PointF q1, PointF q2)
{
    PointF p0 = mat.Transform(q0), p1 = mat.Transform(q1), p2 = mat.Transform(q2);
    auto at = [&](float t)
    {
        float u = 1 - t;
        return PointF{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                      u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
    };
    for (int axis = 0; axis < 2; ++axis)
    {
        float a = axis ? p0.y : p0.x, k = axis ? p1.y : p1.x, c = axis ? p2.y : p2.x;
        float den = a - 2 * k + c;
        if (den == 0) continue;
        float t = (a - k) / den;
        if (t > 0 && t < 1) b.Include(at(t));
    }
    b.Include(p2);
}

void IncludeCubicBounds(CurveBounds& b, const Matrix2x4& mat, PointF q0, PointF q1, PointF q2, PointF q3)
{
    PointF p0 = mat.Transform(q0), p1 = mat.Transform(q1), p2 = mat.Transform(q2), p3 = mat.Transform(q3);
    auto at = [&](float t)
    {
        float u = 1 - t, w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        return PointF{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                      w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
    };
    auto include = [&](float t)
    {
        if (t > 0 && t < 1) b.Include(at(t));
    };
    for (int axis = 0; axis < 2; ++axis)
    {
        float a0 = axis ? p0.y : p0.x, a1 = axis ? p1.y : p1.x, a2 = axis ? p2.y : p2.x,
              a3 = axis ? p3.y : p3.x;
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
