/*
 * Turns closed polygons into an image of signed areas with one cell per unit square. ExactCoverage
 * sizes the image from the points, then walks the pixels in each contour's own bounding box and
 * adds what ClippedArea returns. ClippedArea trims the polygon by four half planes in turn through
 * ClipSide and measures the rest with SignedArea. The sign is kept until Byte is called, so areas
 * of opposite direction cancel out in a pixel.
 */
#pragma once
// Exact coverage reference for raster tests: each contour is clipped to each pixel square in double
// precision, the signed areas of all contours are summed per pixel, and |sum| (at most one pixel)
// times 255 is the pixel's byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace LsTest
{

struct CoveragePoint
{
    double X, Y;
};
using CoverageContour = std::vector<CoveragePoint>;

struct CoverageImage
{
    int X0 = 0, Y0 = 0, Width = 0, Height = 0;
    std::vector<double> Area; // signed, summed over contours
    uint8_t Byte(int x, int y) const
    {
        if (x < X0 || y < Y0 || x >= X0 + Width || y >= Y0 + Height) return 0;
        // The absolute value is taken after summing, so the direction of a single contour does not
        // matter. Two like-wound contours that both fill a pixel sum to 2 and are capped at 1,
        // which gives 255; half a pixel gives 0.5 * 255 + 0.5 = 128.
        const double a = std::min(1.0, std::fabs(Area[size_t(y - Y0) * Width + (x - X0)]));
        return uint8_t(a * 255.0 + 0.5);
    }
};

namespace ExactCoverageDetail
{
// Keeps the part of poly on the side where keep(p) holds; cut gives the crossing point.
template <class Keep, class Cut>
std::vector<CoveragePoint> ClipSide(const std::vector<CoveragePoint>& poly, Keep keep, Cut cut)
{
    std::vector<CoveragePoint> out;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i)
    {
        const CoveragePoint& a = poly[i];
        const CoveragePoint& b = poly[(i + 1) % n];
        const bool ka = keep(a), kb = keep(b);
        if (ka) out.push_back(a);
        // An edge is cut only when its ends lie on different sides, so the coordinate difference
        // that cut divides by is not zero.
        if (ka != kb) out.push_back(cut(a, b));
    }
    return out;
}

inline double SignedArea(const std::vector<CoveragePoint>& p)
{
    double s = 0;
    // Shoelace formula; the last point connects back to the first, and the sign follows the
    // direction of the contour.
    for (size_t i = 0, n = p.size(); i < n; ++i)
        s += p[i].X * p[(i + 1) % n].Y - p[(i + 1) % n].X * p[i].Y;
    return s / 2;
}

inline double ClippedArea(const std::vector<CoveragePoint>& poly, double x0, double y0)
{
    const double x1 = x0 + 1, y1 = y0 + 1;
    auto atX = [](double x)
    {
        return [x](const CoveragePoint& a, const CoveragePoint& b) {
            return CoveragePoint{x, a.Y + (b.Y - a.Y) * (x - a.X) / (b.X - a.X)};
        };
    };
    auto atY = [](double y)
    {
        return [y](const CoveragePoint& a, const CoveragePoint& b) {
            return CoveragePoint{a.X + (b.X - a.X) * (y - a.Y) / (b.Y - a.Y), y};
        };
    };
    std::vector<CoveragePoint> p = ClipSide(
        poly, [x0](const CoveragePoint& q) { return q.X >= x0; }, atX(x0));
    p = ClipSide(
        p, [x1](const CoveragePoint& q) { return q.X <= x1; }, atX(x1));
    p = ClipSide(
        p, [y0](const CoveragePoint& q) { return q.Y >= y0; }, atY(y0));
    p = ClipSide(
        p, [y1](const CoveragePoint& q) { return q.Y <= y1; }, atY(y1));
    return p.size() < 3 ? 0.0 : SignedArea(p);
}
} // namespace ExactCoverageDetail

inline CoverageImage ExactCoverage(const std::vector<CoverageContour>& contours)
{
    CoverageImage img;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const CoverageContour& c : contours)
        for (const CoveragePoint& p : c)
        {
            minX = std::min(minX, p.X);
            minY = std::min(minY, p.Y);
            maxX = std::max(maxX, p.X);
            maxY = std::max(maxY, p.Y);
        }
    // Without points the limits keep their start values, and the empty image reads as 0
    // everywhere.
    if (minX > maxX) return img;
    img.X0 = int(std::floor(minX));
    img.Y0 = int(std::floor(minY));
    // The pixel that holds the maximum is included: x from 0.5 to 2.0 gives X0 = 0 and Width = 3,
    // where the last column gets zero area.
    img.Width = int(std::floor(maxX)) - img.X0 + 1;
    img.Height = int(std::floor(maxY)) - img.Y0 + 1;
    img.Area.assign(size_t(img.Width) * img.Height, 0.0);
    for (const CoverageContour& c : contours)
    {
        // Such a contour has no area, but its points have already widened the image.
        if (c.size() < 3) continue;
        double cx0 = 1e300, cy0 = 1e300, cx1 = -1e300, cy1 = -1e300;
        for (const CoveragePoint& p : c)
        {
            cx0 = std::min(cx0, p.X);
            cy0 = std::min(cy0, p.Y);
            cx1 = std::max(cx1, p.X);
            cy1 = std::max(cy1, p.Y);
        }
        for (int y = int(std::floor(cy0)); y <= int(std::floor(cy1)); ++y)
            for (int x = int(std::floor(cx0)); x <= int(std::floor(cx1)); ++x)
                img.Area[size_t(y - img.Y0) * img.Width + (x - img.X0)] +=
                    ExactCoverageDetail::ClippedArea(c, x, y);
    }
    return img;
}

} // namespace LsTest
