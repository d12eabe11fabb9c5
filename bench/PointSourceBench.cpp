// A screen point onto a perspective object's plane:
// - GetPoint3D: the point source with a perspective projection, a view and a rotated, moved object.
// - PlainInverse: a plain double-precision 4x4 inversion (Gauss-Jordan with partial pivoting) of the
//   same projection, view and object taken as one matrix beforehand, and the two transforms of the
//   same near and far points through it. Ratio = GetPoint3D / PlainInverse (goal <= 2).
// bench-libs: fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "fx/core/PointSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>

using namespace Lodestone;
using Render::Matrix3x4;
using Render::Matrix4x4;

namespace
{

Fx::PointSource MakeSource()
{
    Fx::PointSource s;
    s.NormalizedMouse = {0.25f, -0.4f};
    const float rows[4][4] = {{1.2f, 0, 0.1f, 0}, {0, 1.5f, -0.2f, 0}, {0, 0, -1.002f, -0.2f}, {0, 0, -1, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            s.HitProjection.M[i][j] = rows[i][j];
    s.HitView.M[2][3] = -40;
    const float c = std::cos(0.3f), n = std::sin(0.3f);
    s.HitWorld.M[0][0] = c, s.HitWorld.M[0][2] = n, s.HitWorld.M[2][0] = -n, s.HitWorld.M[2][2] = c;
    s.HitWorld.M[0][3] = 3, s.HitWorld.M[1][3] = -2;
    return s;
}

void GetPoint3D(benchmark::State& state)
{
    Fx::PointSource s = MakeSource();
    float p[3];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(s.GetPoint3D(p));
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(GetPoint3D);

bool Invert(const double (&a)[4][4], double (&r)[4][4])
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
        if (m[p][c] == 0) return false;
        if (p != c)
            for (int j = 0; j < 8; ++j)
                std::swap(m[p][j], m[c][j]);
        const double k = 1.0 / m[c][c];
        for (int j = 0; j < 8; ++j)
            m[c][j] *= k;
        for (int i = 0; i < 4; ++i)
        {
            if (i == c) continue;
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

void PlainInverse(benchmark::State& state)
{
    const Fx::PointSource s = MakeSource();
    // projection · view · world, once.
    double vw[4][4] = {}, all[4][4] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
        {
            for (int k = 0; k < 3; ++k)
                vw[i][j] += double(s.HitView.M[i][k]) * s.HitWorld.M[k][j];
            if (j == 3) vw[i][j] += s.HitView.M[i][3];
        }
    vw[3][3] = 1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                all[i][j] += double(s.HitProjection.M[i][k]) * vw[k][j];
    const double points[2][4] = {{0.25, -0.4, -1, 1}, {0.25, -0.4, 1, 1}};
    double out[2][3];
    for (auto _ : state)
    {
        double inv[4][4];
        benchmark::DoNotOptimize(Invert(all, inv));
        for (int e = 0; e < 2; ++e)
        {
            double h[4];
            for (int i = 0; i < 4; ++i)
                h[i] = inv[i][0] * points[e][0] + inv[i][1] * points[e][1] + inv[i][2] * points[e][2] +
                       inv[i][3] * points[e][3];
            for (int i = 0; i < 3; ++i)
                out[e][i] = h[i] / h[3];
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainInverse);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
