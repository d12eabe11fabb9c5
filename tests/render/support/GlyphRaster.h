#pragma once
// Raster images for glyph tests: outlines fed to a rasterizer (contours of points, or shape data
// with its curves flattened by the renderer's flattener), all rows rendered into one image, and the
// measures the tests compare images by.
#include "render/Curves.h"
#include "render/ShapeData.h"
#include "render/glyph/Rasterizer.h"
#include "tests/render/support/ExactCoverage.h"
#include "tests/render/support/NullTessellator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace LsTest
{

struct RasterImage
{
    int X0 = 0, Y0 = 0, Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
    uint8_t At(int x, int y) const
    {
        if (x < X0 || y < Y0 || x >= X0 + Width || y >= Y0 + Height) return 0;
        return Pixels[size_t(y - Y0) * Width + (x - X0)];
    }
    double Ink() const
    {
        double sum = 0;
        for (uint8_t v : Pixels)
            sum += v;
        return sum;
    }
};

inline void FeedContours(Lodestone::Render::Rasterizer& r, const std::vector<CoverageContour>& contours)
{
    for (const CoverageContour& c : contours)
    {
        if (c.empty()) continue;
        r.MoveTo(float(c[0].X), float(c[0].Y));
        for (size_t i = 1; i < c.size(); ++i)
            r.LineTo(float(c[i].X), float(c[i].Y));
        r.ClosePath();
    }
}

inline RasterImage RenderAll(Lodestone::Render::Rasterizer& r)
{
    RasterImage out;
    if (!r.PrepareRows()) return out;
    out.X0 = r.GetMinX();
    out.Y0 = r.GetMinY();
    out.Width = r.GetMaxX() - r.GetMinX() + 1;
    out.Height = int(r.GetRowCount());
    out.Pixels.assign(size_t(out.Width) * out.Height, 0);
    for (int y = 0; y < out.Height; ++y)
        r.RenderRow(unsigned(y), out.Pixels.data() + size_t(y) * out.Width, 1, 0);
    return out;
}

inline RasterImage ImageOf(const CoverageImage& ref)
{
    RasterImage out;
    out.X0 = ref.X0;
    out.Y0 = ref.Y0;
    out.Width = ref.Width;
    out.Height = ref.Height;
    for (int y = ref.Y0; y < ref.Y0 + ref.Height; ++y)
        for (int x = ref.X0; x < ref.X0 + ref.Width; ++x)
            out.Pixels.push_back(ref.Byte(x, y));
    return out;
}

// The largest difference of two images over the union of their areas.
inline int MaxDifference(const RasterImage& a, const RasterImage& b)
{
    int worst = 0;
    const int x0 = std::min(a.X0, b.X0), y0 = std::min(a.Y0, b.Y0);
    const int x1 = std::max(a.X0 + a.Width, b.X0 + b.Width), y1 = std::max(a.Y0 + a.Height, b.Y0 + b.Height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            worst = std::max(worst, std::abs(int(a.At(x, y)) - int(b.At(x, y))));
    return worst;
}

// Collects the points a flattener adds, one contour per MoveTo.
class PointRecorder : public NullTessellator<>
{
public:
    void MoveTo(float x, float y) { Contours.push_back({{x, y}}); }
    float GetLastX() const override { return float(Contours.back().back().X); }
    float GetLastY() const override { return float(Contours.back().back().Y); }
    void AddVertex(float x, float y) override { Contours.back().push_back({x, y}); }
    std::vector<CoverageContour> Contours;
};

// Shape data's paths (those whose two fill styles differ) scaled by scale, curves flattened by the
// renderer's flattener at its default tolerance (a quarter of a unit after scaling) or, with pieces,
// split evenly into that many lines (so that nearly equal curves flatten alike).
inline std::vector<CoverageContour> FlattenShape(const Lodestone::Render::ShapeDataInterface& shape,
                                                 float scale, int pieces = 0)
{
    using namespace Lodestone::Render;
    PointRecorder rec;
    const ToleranceParams tol;
    ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float c[6];
    unsigned styles[3];
    for (unsigned info; (info = shape.ReadPathInfo(&pos, c, styles)) != 0;)
    {
        if (styles[0] == styles[1])
        {
            shape.SkipPathData(&pos);
            continue;
        }
        rec.MoveTo(c[0] * scale, c[1] * scale);
        for (unsigned kind; (kind = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (kind == 1)
                rec.AddVertex(c[0] * scale, c[1] * scale);
            else if (kind == 2 && pieces == 0)
                TessellateQuadCurve(&rec, tol, c[0] * scale, c[1] * scale, c[2] * scale, c[3] * scale);
            else if (kind == 2)
            {
                const double x0 = rec.GetLastX(), y0 = rec.GetLastY();
                for (int i = 1; i <= pieces; ++i)
                {
                    const double t = double(i) / pieces, u = 1 - t;
                    rec.AddVertex(float(u * u * x0 + 2 * u * t * c[0] * scale + t * t * c[2] * scale),
                                  float(u * u * y0 + 2 * u * t * c[1] * scale + t * t * c[3] * scale));
                }
            }
            else
                rec.AddVertex(c[4] * scale, c[5] * scale);
        }
    }
    return rec.Contours;
}

} // namespace LsTest
