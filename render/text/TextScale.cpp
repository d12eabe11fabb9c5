/*
 * Reduces a 2-D or projected transform to one clamped scale, and tests a new scale against the one
 * a mesh was built at; nothing is kept between calls.
 */
#include "render/text/TextScale.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render::Text
{

namespace
{

float Bound(double s, float low)
{
    if (!(s >= low)) return low; // NaN too
    return float(std::min(s, 10.0));
}

} // namespace

float ComputeTextScale(const Matrix2x4& m)
{
    const double ux = m.M[0][0], uy = m.M[1][0], vx = m.M[0][1], vy = m.M[1][1];
    const double lu = std::sqrt(ux * ux + uy * uy);
    // Parallelogram area over base length is its height, so shear drops out: columns (2, 0) and
    // (1, 3) give 6 / 2 = 3.
    const double s = lu == 0.0 ? std::sqrt(vx * vx + vy * vy) : std::fabs(ux * vy - uy * vx) / lu;
    return Bound(s, 1e-8f);
}

float ComputeTextScale(const Matrix4x4& m, int32_t width, int32_t height)
{
    auto project = [&](double x, double y, double* sx, double* sy)
    {
        const double px = m.M[0][0] * x + m.M[0][1] * y + m.M[0][3];
        const double py = m.M[1][0] * x + m.M[1][1] * y + m.M[1][3];
        const double pw = m.M[3][0] * x + m.M[3][1] * y + m.M[3][3];
        *sx = (px / pw + 1.0) * 0.5 * width;
        *sy = (1.0 - py / pw) * 0.5 * height;
    };
    double x0, y0, x1, y1, x2, y2;
    project(0, 0, &x0, &y0);
    project(1, 0, &x1, &y1);
    project(1, 1, &x2, &y2);
    const double a = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    const double b = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
    // The larger squared length is picked first, so one square root suffices.
    return Bound(std::sqrt(std::max(a, b)), 1e-5f);
}

bool IsTextScaleOutOfRange(float scale, float builtScale, uint16_t glyphFlags)
{
    // Dividing by t makes the band symmetric as a ratio: built at 2, 0.85 keeps 1.7 to about 2.35.
    const float t = (glyphFlags & 0x1) ? 0.99f : 0.85f;
    return scale < builtScale * t || scale > builtScale / t;
}

} // namespace Lodestone::Render::Text
