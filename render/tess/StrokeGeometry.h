#pragma once
// Small geometry shared by the strokers: double-precision points and the arc subdivision of round
// joins and caps.
#include "render/RenderLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Lodestone::Render
{

struct StrokeVec
{
    double x, y;
    StrokeVec operator+(StrokeVec o) const { return {x + o.x, y + o.y}; }
    StrokeVec operator-(StrokeVec o) const { return {x - o.x, y - o.y}; }
    StrokeVec operator*(double s) const { return {x * s, y * s}; }
    StrokeVec operator-() const { return {-x, -y}; }
    double Length() const { return std::sqrt(x * x + y * y); }
};

inline double Cross(StrokeVec a, StrokeVec b)
{
    return a.x * b.y - a.y * b.x;
}
inline double Dot(StrokeVec a, StrokeVec b)
{
    return a.x * b.x + a.y * b.y;
}

// Arcs: the finest step any join or cap takes, and the most points one join or cap gets. A radius of
// 1e7 with a tolerance of 1 would otherwise want thousands of points per join; a tolerance of 0 or a
// radius at infinity would want infinitely many.
inline constexpr double StrokeMinArcStep = 3.14159265358979323846 / 512;
inline constexpr uint32_t StrokeMaxArcSteps = 1024;

// The largest angle whose chord stays within a quarter of the tolerance of an arc of radius r.
inline double StrokeArcStep(double r, double tolerance)
{
    const double s = 2 * std::acos(r / (r + tolerance * 0.25));
    return s > StrokeMinArcStep && std::isfinite(s) ? s : StrokeMinArcStep;
}

// trunc(sweep / step), clamped; 0 for a sweep that is not a positive finite number.
inline uint32_t StrokeArcDivisions(double sweep, double step)
{
    const double k = sweep / step;
    if (!(k >= 1)) return 0;
    return k >= StrokeMaxArcSteps ? StrokeMaxArcSteps : uint32_t(k);
}

// A half width (or fringe) as the strokers draw it: cut to StrokeMaxHalfWidth, NaN and negative
// ones to zero, so that every vertex stays finite.
inline double StrokeWidthInRange(float w)
{
    return w > 0 ? std::min(double(w), double(StrokeMaxHalfWidth)) : 0.0;
}

// Intersection of the line through p1 along d1 with the line through p2 along d2; false when
// |cross(d1, d2)| < eps.
inline bool IntersectStrokeLines(StrokeVec p1, StrokeVec d1, StrokeVec p2, StrokeVec d2, double eps,
                                 StrokeVec* out)
{
    const double c = Cross(d1, d2);
    if (!(std::fabs(c) >= eps)) return false;
    const double t = Cross(p2 - p1, d2) / c;
    *out = p1 + d1 * t;
    return true;
}

} // namespace Lodestone::Render
