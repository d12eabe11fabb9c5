#include "fx/core/PointSource.h"

#include <cmath>
#include <utility>

namespace Lodestone::Fx
{

namespace
{

// Gauss-Jordan with partial pivoting; false for a singular matrix.
bool Invert4(const double (&a)[4][4], double (&r)[4][4])
{
    double m[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = a[i][j], m[i][j + 4] = i == j ? 1 : 0;
    for (int c = 0; c < 4; ++c)
    {
        int p = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(m[i][c]) > std::fabs(m[p][c])) p = i;
        if (!(std::fabs(m[p][c]) > 1e-300)) return false;
        if (p != c)
            for (int j = 0; j < 8; ++j)
                std::swap(m[p][j], m[c][j]);
        const double k = 1.0 / m[c][c];
        for (int j = 0; j < 8; ++j)
            m[c][j] *= k;
        for (int i = 0; i < 4; ++i)
        {
            if (i == c || m[i][c] == 0) continue;
            const double f = m[i][c];
            for (int j = 0; j < 8; ++j)
                m[i][j] -= f * m[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = m[i][j + 4];
    return true;
}

void Widen(const Render::Matrix3x4& m, double (&r)[4][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = m.M[i][j];
    r[3][0] = r[3][1] = r[3][2] = 0, r[3][3] = 1;
}

void Multiply(const double (&a)[4][4], const double (&b)[4][4], double (&r)[4][4])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
}

} // namespace

bool PointSource::GetPoint2D(PointRecord& record, Render::PointF* out)
{
    if (record.NormalizedMouse.x == FLT_MAX || record.NormalizedMouse.y == FLT_MAX) return false;

    double p[4][4], pInv[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            p[i][j] = record.HitProjection.M[i][j];
    if (!Invert4(p, pInv)) return false;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            record.HitProjectionInverse.M[i][j] = float(pInv[i][j]);

    // Screen point to object space: inverse projection, then the inverse of view after world.
    double v[4][4], w[4][4], vw[4][4], vwInv[4][4], toLocal[4][4];
    Widen(record.HitView, v);
    Widen(record.HitWorld, w);
    Multiply(v, w, vw);
    if (!Invert4(vw, vwInv)) return false;
    Multiply(vwInv, pInv, toLocal);

    double ends[2][3];
    for (int e = 0; e < 2; ++e)
    {
        const double clip[4] = {record.NormalizedMouse.x, record.NormalizedMouse.y, double(e), 1};
        double h[4];
        for (int i = 0; i < 4; ++i)
            h[i] =
                toLocal[i][0] * clip[0] + toLocal[i][1] * clip[1] + toLocal[i][2] * clip[2] + toLocal[i][3];
        if (h[3] == 0) return false;
        for (int i = 0; i < 3; ++i)
            ends[e][i] = h[i] / h[3];
    }
    const double dz = ends[1][2] - ends[0][2];
    if (!(std::fabs(dz) > 1e-12)) return false;
    const double t = -ends[0][2] / dz;
    const Render::PointF hit{float(ends[0][0] + t * (ends[1][0] - ends[0][0])),
                             float(ends[0][1] + t * (ends[1][1] - ends[0][1]))};
    if (!std::isfinite(hit.x) || !std::isfinite(hit.y)) return false;
    record.HitPoint = hit;
    *out = hit;
    return true;
}

} // namespace Lodestone::Fx
