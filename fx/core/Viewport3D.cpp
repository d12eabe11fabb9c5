/*
 * Builds the view and projection matrices that show a flat rectangle in a 3D scene.
 * MakeViewAndPerspective3D first derives the near and far planes and the eye's distance, then aims
 * a camera at centre from that distance, and last maps the rectangle to -1..1 in x and y and the
 * depth to 0..1. Either output may be null, and an unusable rectangle or centre leaves both
 * untouched.
 */
#include "fx/core/Viewport3D.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Fx
{

namespace
{

struct Vec3
{
    double x, y, z;
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
    double Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 Cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
};

Vec3 NormalizedUnlessTiny(Vec3 v)
{
    const double l2 = v.Dot(v);
    return l2 < 1e-24 ? v : v * (1.0 / std::sqrt(l2));
}

} // namespace

void MakeViewAndPerspective3D(Render::Matrix3x4* view, Render::Matrix4x4* projection,
                              const Render::RectF& rect, Render::PointF centre, float fov, float focal,
                              bool flip)
{
    const double width = double(rect.x2) - rect.x1;
    const double height = double(rect.y2) - rect.y1;
    // Without an area there is nothing to project onto: both matrices stay as they were.
    if (width == 0 || height == 0 || !std::isfinite(width) || !std::isfinite(height) ||
        !std::isfinite(centre.x) || !std::isfinite(centre.y))
        return;
    double nearZ, farZ, eye;
    if (focal != 0)
    {
        nearZ = focal / 100.0, farZ = focal * 100.0, eye = focal;
    }
    else
    {
        nearZ = 1, farZ = std::max(std::fabs(width), 100000.0), eye = std::fabs(width) / 2;
        // Half the width over the tangent of half the angle: a width of 800 at 90 degrees puts the
        // eye 400 away, where the rectangle just fills the view.
        if (fov > 0) eye = (width / 2) / std::tan(fov * 3.141592653589793 / 180 / 2);
    }

    if (view)
    {
        const Vec3 e{centre.x, centre.y, -std::min(farZ, eye)}, t{centre.x, centre.y, 0};
        const Vec3 z = NormalizedUnlessTiny(flip ? t - e : e - t);
        const Vec3 up{0, flip ? 1.0 : -1.0, 0};
        const Vec3 x = NormalizedUnlessTiny(up.Cross(z));
        const Vec3 y = z.Cross(x);
        constexpr double kTiny = 1.0 / (1ull << 46);
        // If the eye coincides with its target the axes collapse to zero, and view then keeps its
        // old contents instead of receiving a singular matrix.
        if (x.Dot(x) > kTiny && y.Dot(y) > kTiny)
        {
            const Vec3 rows[3] = {x, y, z};
            for (int i = 0; i < 3; ++i)
            {
                view->M[i][0] = float(rows[i].x), view->M[i][1] = float(rows[i].y);
                view->M[i][2] = float(rows[i].z), view->M[i][3] = float(-rows[i].Dot(e));
            }
        }
    }

    if (projection)
    {
        // Extents relative to the centre, y up.
        const double l = rect.x1 - centre.x, r = rect.x2 - centre.x;
        const double b = centre.y - rect.y2, t = centre.y - rect.y1;
        const double n = nearZ, f = farZ;
        double m[4][4] = {};
        if (fov <= 0)
        {
            // Without a field of view the projection is parallel. With l = -200 and r = 600, x
            // becomes x / 400 - 0.5, so l lands on -1 and r on 1.
            m[0][0] = 2 / (r - l), m[0][3] = (l + r) / (l - r);
            m[1][1] = 2 / (t - b), m[1][3] = (b + t) / (b - t);
            m[2][2] = flip ? 1 / (f - n) : 1 / (n - f), m[2][3] = n / (n - f);
            m[3][3] = 1;
        }
        else
        {
            m[0][0] = 2 * eye / (r - l), m[1][1] = 2 * eye / (t - b);
            m[0][2] = flip ? (l + r) / (l - r) : (l + r) / (r - l);
            m[1][2] = flip ? (b + t) / (b - t) : (b + t) / (t - b);
            m[2][2] = flip ? f / (f - n) : f / (n - f), m[2][3] = n * f / (n - f);
            // This row puts the depth into w, so the later division by w shrinks distant points.
            m[3][2] = flip ? 1 : -1;
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                projection->M[i][j] = float(m[i][j]);
    }
}

} // namespace Lodestone::Fx
