// Curve geometry against 32-point sampling of the same curves: exact bounds and ray crossings of
// 100,000 quadratics, ray crossings of 50,000 cubics.
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/Curves.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Lodestone::Render;

namespace
{

// Times exact curve bounds and ray-crossing tests against versions that walk each curve in 32
// straight steps. A fixed-seed set of random points, built on first use by quads(), feeds all the
// benchmarks, so both sides of a pair see identical input. S, K and E are the start, control and
// end of a quadratic and P is the point tested against it; the cubic benchmarks borrow a second
// control point from the neighbouring entry.
struct Quad
{
    PointF S, K, E, P;
};

const std::vector<Quad>& quads()
{
    static std::vector<Quad> q = []
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-1000, 1000);
        std::vector<Quad> v(100000);
        // Braced initialisation evaluates left to right, so the random draws go to S, K, E and P
        // in a fixed order.
        for (Quad& c : v)
            c = {{d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
        return v;
    }();
    return q;
}

PointF at(const Quad& c, float t)
{
    // Weights of the start, control and end points. At t = 0.5 they are 0.25, 0.5 and 0.25, so
    // (0,0), (10,20), (20,0) gives (10,10).
    float u = 1 - t;
    return {u * u * c.S.x + 2 * u * t * c.K.x + t * t * c.E.x,
            u * u * c.S.y + 2 * u * t * c.K.y + t * t * c.E.y};
}

// Sampled boxes reaching outside the exact ones by more than rounding (reported, expected 0).
int sampledOutsideExact()
{
    Matrix2x4 m;
    int outside = 0;
    for (const Quad& c : quads())
    {
        // Both boxes begin at the transformed start point, which is why the sampling loop can
        // start at i = 1; i = 32 gives t = 1 exactly and takes in the end point.
        CurveBounds e(m.Transform(c.S)), s(m.Transform(c.S));
        IncludeQuadBounds(e, m, c.S, c.K, c.E);
        for (int i = 1; i <= 32; ++i)
            s.Include(m.Transform(at(c, i / 32.f)));
        const float r = 2e-4f; // coordinates up to 1000: about three float steps
        // The four sides are joined by ||, so a curve adds at most 1. An exact box larger than the
        // sampled one is not counted.
        outside += s.MinX < e.MinX - r || s.MinY < e.MinY - r || s.MaxX > e.MaxX + r || s.MaxY > e.MaxY + r;
    }
    return outside;
}

void BM_QuadBoundsExact(benchmark::State& state)
{
    // Runs ahead of the timed loop, so neither the check nor the building of the curves it
    // triggers counts in this benchmark's time.
    state.counters["sampled_outside"] = sampledOutsideExact();
    Matrix2x4 m;
    for (auto _ : state)
        for (const Quad& c : quads())
        {
            CurveBounds b(m.Transform(c.S));
            IncludeQuadBounds(b, m, c.S, c.K, c.E);
            benchmark::DoNotOptimize(b);
        }
}

void BM_QuadBoundsSampled32(benchmark::State& state)
{
    Matrix2x4 m;
    for (auto _ : state)
        for (const Quad& c : quads())
        {
            CurveBounds b(m.Transform(c.S));
            for (int i = 1; i <= 32; ++i)
                b.Include(m.Transform(at(c, i / 32.f)));
            benchmark::DoNotOptimize(b);
        }
}

void BM_QuadCrossingsExact(benchmark::State& state)
{
    for (auto _ : state)
    {
        bool parity = false;
        // Each result is fed into the next call, so keeping the last value keeps the whole chain
        // of calls.
        for (const Quad& c : quads())
            parity = QuadCurveCrossings(parity, c.S, c.K, c.E, c.P);
        benchmark::DoNotOptimize(parity);
    }
}

void BM_QuadCrossingsSampled32(benchmark::State& state)
{
    for (auto _ : state)
    {
        int count = 0;
        for (const Quad& c : quads())
        {
            PointF a = c.S;
            for (int i = 1; i <= 32; ++i)
            {
                PointF b = at(c, i / 32.f);
                // The lower y is included and the upper one excluded, so a ray through the joint
                // of two rising steps counts once. Level steps are skipped, which also keeps the
                // divisor nonzero. For a step from (0,0) to (10,10) and P = (8,4), the step is at
                // x = 4 at that height, left of P, and counts.
                if (a.y != b.y && std::fmin(a.y, b.y) <= c.P.y && c.P.y < std::fmax(a.y, b.y) &&
                    a.x + (b.x - a.x) * (c.P.y - a.y) / (b.y - a.y) < c.P.x)
                    ++count;
                a = b;
            }
        }
        benchmark::DoNotOptimize(count);
    }
}

void BM_CubicCrossingsExact(benchmark::State& state)
{
    const auto& q = quads();
    for (auto _ : state)
    {
        bool parity = false;
        // Two entries make one cubic: the first gives start, first control, end and test point,
        // the second lends its S as second control. The 100,000 entries thus yield 50,000 cubics,
        // and the i + 1 test keeps the second entry in range.
        for (size_t i = 0; i + 1 < q.size(); i += 2)
            parity = CubicCurveCrossings(parity, q[i].S, q[i].K, q[i + 1].S, q[i].E, q[i].P);
        benchmark::DoNotOptimize(parity);
    }
}

PointF cubicAt(PointF s, PointF c1, PointF c2, PointF e, float t)
{
    // The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    float u = 1 - t, w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    return {w0 * s.x + w1 * c1.x + w2 * c2.x + w3 * e.x, w0 * s.y + w1 * c1.y + w2 * c2.y + w3 * e.y};
}

// The same 50,000 cubics as BM_CubicCrossingsExact, counted on 32 samples each.
void BM_CubicCrossingsSampled32(benchmark::State& state)
{
    const auto& q = quads();
    for (auto _ : state)
    {
        int count = 0;
        for (size_t n = 0; n + 1 < q.size(); n += 2)
        {
            PointF p = q[n].P, a = q[n].S;
            for (int i = 1; i <= 32; ++i)
            {
                PointF b = cubicAt(q[n].S, q[n].K, q[n + 1].S, q[n].E, i / 32.f);
                // The same half-open crossing test as for the sampled quadratics.
                if (a.y != b.y && std::fmin(a.y, b.y) <= p.y && p.y < std::fmax(a.y, b.y) &&
                    a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y) < p.x)
                    ++count;
                a = b;
            }
        }
        benchmark::DoNotOptimize(count);
    }
}

} // namespace

BENCHMARK(BM_QuadBoundsExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadBoundsSampled32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadCrossingsExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadCrossingsSampled32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubicCrossingsExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubicCrossingsSampled32)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
