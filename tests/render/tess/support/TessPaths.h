#pragma once
// Path sets for the geometry tools' tests: contours with a style on either side, builders of polygons,
// rectangles, stars and flattened circles, and the feed into any tessellator-interface sink.
// Coordinates follow the screen convention (y down). Closed builders repeat their first point.
#include "render/Matrix2x4.h"
#include "render/TessellatorInterface.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace LsTest
{

using Lodestone::Render::PointF;

struct TestContour
{
    std::vector<PointF> Points;
    unsigned Left = 0, Right = 0;
    bool LeftComplex = false, RightComplex = false;
    // Ask the sink to close the path instead of repeating the first point.
    bool ClosePath = false;
};

using TestPathSet = std::vector<TestContour>;

inline void Feed(Lodestone::Render::TessellatorInterface* sink, const TestContour& c)
{
    for (const PointF& p : c.Points)
        sink->AddVertex(p.x, p.y);
    if (c.ClosePath) sink->ClosePath();
    sink->FinalizePath(c.Left, c.Right, c.LeftComplex, c.RightComplex);
}

inline void Feed(Lodestone::Render::TessellatorInterface* sink, const TestPathSet& paths)
{
    for (const TestContour& c : paths)
        Feed(sink, c);
}

// The points as given, closed by repeating the first one.
inline TestContour Polygon(std::vector<PointF> points, unsigned left, unsigned right = 0)
{
    TestContour c;
    if (!points.empty()) points.push_back(points.front());
    c.Points = std::move(points);
    c.Left = left;
    c.Right = right;
    return c;
}

// Corners (x1, y1), (x2, y1), (x2, y2), (x1, y2): clockwise on screen when x1 < x2 and y1 < y2.
inline TestContour Rect(float x1, float y1, float x2, float y2, unsigned left, unsigned right = 0)
{
    return Polygon({{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}, left, right);
}

// n corners on a circle, the first at angle start (radians), clockwise on screen.
inline TestContour RegularPolygon(float cx, float cy, float r, unsigned n, float start, unsigned left,
                                  unsigned right = 0)
{
    std::vector<PointF> p;
    for (unsigned i = 0; i < n; ++i)
    {
        const double a = start + 2 * M_PI * i / n;
        p.push_back({cx + float(r * std::cos(a)), cy + float(r * std::sin(a))});
    }
    return Polygon(std::move(p), left, right);
}

// A circle flattened into n segments.
inline TestContour Circle(float cx, float cy, float r, unsigned n, unsigned left, unsigned right = 0)
{
    return RegularPolygon(cx, cy, r, n, 0, left, right);
}

// A star of n spikes alternating between the outer and the inner radius.
inline TestContour Star(float cx, float cy, float outer, float inner, unsigned n, unsigned left,
                        unsigned right = 0)
{
    std::vector<PointF> p;
    for (unsigned i = 0; i < 2 * n; ++i)
    {
        const double a = M_PI * i / n - M_PI / 2;
        const double r = i % 2 ? inner : outer;
        p.push_back({cx + float(r * std::cos(a)), cy + float(r * std::sin(a))});
    }
    return Polygon(std::move(p), left, right);
}

// The contour's points in the opposite order (the styles stay on their sides of the travel).
inline TestContour Reversed(TestContour c)
{
    std::vector<PointF> p(c.Points.rbegin(), c.Points.rend());
    c.Points = std::move(p);
    return c;
}

inline TestContour Transformed(TestContour c, const Lodestone::Render::Matrix2x4& m)
{
    for (PointF& p : c.Points)
        p = m.Transform(p);
    return c;
}

inline TestPathSet Transformed(TestPathSet s, const Lodestone::Render::Matrix2x4& m)
{
    for (TestContour& c : s)
        c = Transformed(std::move(c), m);
    return s;
}

} // namespace LsTest
