#include "fx/core/PointSource.h"

namespace Lodestone::Fx
{

namespace
{

// view then world as one affine matrix: r = view·world.
void Multiply(const Render::Matrix3x4& view, const Render::Matrix3x4& world, double (&r)[3][4])
{
    for (int i = 0; i < 3; ++i)
    {
        const double a0 = view.M[i][0], a1 = view.M[i][1], a2 = view.M[i][2];
        for (int j = 0; j < 4; ++j)
            r[i][j] = a0 * world.M[0][j] + a1 * world.M[1][j] + a2 * world.M[2][j];
        r[i][3] += view.M[i][3];
    }
}

// The inverse of the affine matrix m extended by the row {0, 0, 0, 1}, with the general inverse's
// answer for a singular one (its determinant is the 3x3 part's).
void InvertAffine(const double (&m)[3][4], double (&r)[3][4])
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0.0)
    {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                r[i][j] = j == 3 ? -m[i][3] : (i == j ? 1.0 : 0.0);
        return;
    }
    const double k = 1.0 / det;
    r[0][0] = c00 * k;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    r[1][0] = c01 * k;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    r[2][0] = c02 * k;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    for (int i = 0; i < 3; ++i)
        r[i][3] = -(r[i][0] * m[0][3] + r[i][1] * m[1][3] + r[i][2] * m[2][3]);
}

} // namespace

bool PointSource::GetPoint3D(float out[3])
{
    const double x = NormalizedMouse.x, y = NormalizedMouse.y;
    if (NormalizedMouse.x == FLT_MAX || NormalizedMouse.y == FLT_MAX) return false;

    double p[4][4], pInv[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            p[i][j] = HitProjection.M[i][j];
    Render::Matrix4x4::Invert(p, pInv);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            HitProjectionInverse.M[i][j] = float(pInv[i][j]);
    double model[3][4], modelInv[3][4];
    Multiply(HitView, HitWorld, model);
    InvertAffine(model, modelInv);

    // The screen point at each depth: clip coordinates through the projection's depth rows, back
    // to view space, then into the object's space.
    double ends[2][3];
    const double depths[2] = {NearDepth, FarDepth};
    for (int e = 0; e < 2; ++e)
    {
        const double c = p[2][2] * depths[e] + p[2][3];
        const double w = p[3][2] * depths[e] + p[3][3];
        const double clip[4] = {x * w, y * w, c, w};
        double v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = pInv[i][0] * clip[0] + pInv[i][1] * clip[1] + pInv[i][2] * clip[2] + pInv[i][3] * clip[3];
        for (int i = 0; i < 3; ++i)
            ends[e][i] =
                modelInv[i][0] * v[0] + modelInv[i][1] * v[1] + modelInv[i][2] * v[2] + modelInv[i][3];
    }
    // A ray along the plane never meets it: its near point stands in.
    const double d = ends[1][2] - ends[0][2];
    const double t = d == 0.0 ? 0.0 : -ends[0][2] / d;
    for (int i = 0; i < 3; ++i)
        out[i] = float(ends[0][i] + t * (ends[1][i] - ends[0][i]));
    HitPoint = {out[0], out[1]};
    return true;
}

bool PointSource::GetPoint2D(float* x, float* y)
{
    float p[3];
    if (!GetPoint3D(p)) return false;
    *x = p[0];
    *y = p[1];
    return true;
}

} // namespace Lodestone::Fx
