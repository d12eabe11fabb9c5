#pragma once
// What the stroker tests share: a sink that keeps each contour with its styles, the stroke fixture
// (a fault heap, the stroker heap), and the exact stroke of a centre line as a point test, against
// which the outlines' rasterization is compared.
#include "render/TessellatorInterface.h"
#include "tests/render/support/NullTessellator.h"
#include "tests/render/tess/support/Rasterizers.h"
#include "tests/render/tess/support/TessFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace LsTest
{

// Keeps every finalized contour as it arrived; ClosePath is counted.
class ContourSink final : public NullTessellator<Lodestone::Render::TessellatorInterface>
{
public:
    struct Contour
    {
        std::vector<PointF> Points;
        unsigned Left, Right;
        bool Closed;
    };
    std::vector<Contour> Contours;
    std::vector<PointF> Current;
    bool CurrentClosed = false;

    float GetLastX() const override { return Current.empty() ? 0 : Current.back().x; }
    float GetLastY() const override { return Current.empty() ? 0 : Current.back().y; }
    void AddVertex(float x, float y) override { Current.push_back({x, y}); }
    void ClosePath() override { CurrentClosed = true; }
    void FinalizePath(unsigned l, unsigned r, bool, bool) override
    {
        Contours.push_back({Current, l, r, CurrentClosed});
        Current.clear();
        CurrentClosed = false;
    }
    size_t PointCount() const
    {
        size_t n = 0;
        for (const Contour& c : Contours)
            n += c.Points.size();
        return n;
    }
    // The contours as filled paths (style 1 on the left, closed).
    TestPathSet Paths() const
    {
        TestPathSet s;
        for (const Contour& c : Contours)
        {
            TestContour t;
            t.Points = c.Points;
            t.Left = 1;
            t.ClosePath = true;
            s.push_back(t);
        }
        return s;
    }
};

inline bool Near(PointF a, PointF b, float tol = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

// Samples of the non-zero rasterization that are covered, times the sample area.
inline double CoveredArea(const TestPathSet& paths, const SampleGrid& g)
{
    const std::vector<uint16_t> s = RasterizePaths(paths, false, g);
    return double(std::count_if(s.begin(), s.end(), [](uint16_t v) { return v != 0; })) * g.SampleArea;
}

inline double SegmentDistance(PointF a, PointF b, double x, double y)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

// Distance from (x, y) to an open or closed polyline.
inline double PolylineDistance(const std::vector<PointF>& p, bool closed, double x, double y)
{
    double d = INFINITY;
    for (size_t i = 0; i + 1 < p.size(); ++i)
        d = std::min(d, SegmentDistance(p[i], p[i + 1], x, y));
    if (closed && p.size() > 2) d = std::min(d, SegmentDistance(p.back(), p.front(), x, y));
    if (p.size() == 1) d = std::hypot(x - p[0].x, y - p[0].y);
    return d;
}

class StrokeFixture : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Owner = std::make_unique<FaultHeap>();
        Heap = std::make_unique<Lodestone::Render::LinearHeap>(Owner.get(), 8192);
    }
    void TearDown() override
    {
        Heap.reset();
        Owner.reset();
        KernelFixture::TearDown();
    }
    std::unique_ptr<FaultHeap> Owner;
    std::unique_ptr<Lodestone::Render::LinearHeap> Heap;
};

} // namespace LsTest
