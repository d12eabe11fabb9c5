// The renderer's matrix and colour-transform arithmetic and the matrix pool, each against a plain
// baseline measured in the same run. Compare as ratios (goal at most 1.0 unless noted):
// - MatrixAppend / PlainAffineAppend: 1,000 products in a chain;
// - MatrixSetToAppend / PlainAffineProduct: 1,000 independent products;
// - CxformAppend / PlainCxformAppend: 1,000 colour-transform products in a chain;
// - PointTransform / PlainPointTransform: 1,000,000 points;
// - RectEnclose / PlainRectEnclose: 1,000,000 rectangle bounds;
// - HandleChurn / SharedPtrChurn: create, set, release over 4,096 live handles (goal at most 0.5).
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/System.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"
#include "render/MatrixPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Operands = 1000;
constexpr int Points = 1000000;

// Row-major 2x3 form: x' = a*x + b*y + tx and y' = c*x + d*y + ty. The plain baselines write their
// products out on these fields.
struct Affine
{
    float a, b, tx, c, d, ty;
};

std::vector<Matrix2x4> matrices()
{
    // Fixed seed, so each benchmark that calls this gets the same operands. Diagonal terms lie
    // around 1 and the other two linear terms around 0, which keeps each matrix near identity and
    // the long chain from growing or shrinking quickly.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> v(0.9f, 1.1f);
    std::vector<Matrix2x4> out;
    for (int i = 0; i < Operands; ++i)
        out.emplace_back(v(rng), v(rng) - 1, v(rng) - 1, v(rng), v(rng), v(rng));
    return out;
}

void MatrixAppend(benchmark::State& state)
{
    const std::vector<Matrix2x4> ms = matrices();
    for (auto _ : state)
    {
        // Starts afresh in each iteration, so values do not build up from one iteration to the
        // next. Within the chain each product needs the previous result, so this measures latency.
        Matrix2x4 acc;
        for (const Matrix2x4& m : ms)
            acc.Append(m);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

void PlainAffineAppend(benchmark::State& state)
{
    std::vector<Affine> ms;
    // Column 3 of M holds the translation; column 2 is skipped because the 2D form has no use for
    // it. The conversion happens before the timed loop.
    for (const Matrix2x4& m : matrices())
        ms.push_back({m.M[0][0], m.M[0][1], m.M[0][3], m.M[1][0], m.M[1][1], m.M[1][3]});
    for (auto _ : state)
    {
        Affine t{1, 0, 0, 0, 1, 0};
        // Computes m times t, so t acts first and its translation passes through m. The braced
        // value is complete before it is assigned, so all six terms read the old t.
        for (const Affine& m : ms)
            t = {m.a * t.a + m.b * t.c, m.a * t.b + m.b * t.d, m.a * t.tx + m.b * t.ty + m.tx,
                 m.c * t.a + m.d * t.c, m.c * t.b + m.d * t.d, m.c * t.tx + m.d * t.ty + m.ty};
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

// Independent products (a tree's children under one parent): throughput rather than latency.
void MatrixSetToAppend(benchmark::State& state)
{
    const std::vector<Matrix2x4> ms = matrices();
    std::vector<Matrix2x4> out(Operands);
    // The constructor takes the linear part column by column and then the translation, so 0.25 is
    // the y row's x factor and -0.5 the x row's y factor.
    const Matrix2x4 parent(1.5f, 0.25f, -0.5f, 2.0f, 10.0f, -20.0f);
    for (auto _ : state)
    {
        for (int i = 0; i < Operands; ++i)
            out[i].SetToAppend(ms[i], parent);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

void PlainAffineProduct(benchmark::State& state)
{
    std::vector<Affine> ms, out(Operands);
    for (const Matrix2x4& m : matrices())
        ms.push_back({m.M[0][0], m.M[0][1], m.M[0][3], m.M[1][0], m.M[1][1], m.M[1][3]});
    // The same matrix as parent in MatrixSetToAppend, but listed row by row, which is why the
    // numbers stand in another order. Change both together.
    const Affine p{1.5f, -0.5f, 10.0f, 0.25f, 2.0f, -20.0f};
    for (auto _ : state)
    {
        for (int i = 0; i < Operands; ++i)
        {
            const Affine& t = ms[i];
            out[i] = {p.a * t.a + p.b * t.c, p.a * t.b + p.b * t.d, p.a * t.tx + p.b * t.ty + p.tx,
                      p.c * t.a + p.d * t.c, p.c * t.b + p.d * t.d, p.c * t.tx + p.d * t.ty + p.ty};
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

std::vector<Cxform> cxforms()
{
    std::vector<Cxform> out;
    for (int i = 0; i < Operands; ++i)
    {
        // The scale runs from 1 to 1.0006. Over 1,000 products the factors multiply up to only
        // about 1.35, so the chain stays in a modest range.
        const float k = 1.0f + float(i % 7) * 1e-4f;
        out.emplace_back(Cxform({k, k, k, 1}, {0.01f, 0.02f, 0.03f, 0}));
    }
    return out;
}

void CxformAppend(benchmark::State& state)
{
    const std::vector<Cxform> cs = cxforms();
    for (auto _ : state)
    {
        Cxform acc;
        for (const Cxform& c : cs)
            acc.Append(c);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

void PlainCxformAppend(benchmark::State& state)
{
    const std::vector<Cxform> cs = cxforms();
    for (auto _ : state)
    {
        float mul[4] = {1, 1, 1, 1}, add[4] = {0, 0, 0, 0};
        for (const Cxform& c : cs)
            for (int i = 0; i < 4; ++i)
            {
                // Appending applies c after what has been gathered, so the old addition is scaled
                // too. With mul 2 and add 1, appending scale 3 and offset 4 gives mul 6 and add 7:
                // an input of 1 becomes 3, then 13, which equals 6 + 7.
                add[i] = add[i] * c.M[0][i] + c.M[1][i];
                mul[i] = mul[i] * c.M[0][i];
            }
        benchmark::DoNotOptimize(mul);
        benchmark::DoNotOptimize(add);
    }
    state.SetItemsProcessed(state.iterations() * Operands);
}

std::vector<PointF> points()
{
    // Fixed seed again: the point benchmarks read identical input, and rects() builds its
    // rectangles from the same points.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> v(-500, 500);
    std::vector<PointF> out(Points);
    for (PointF& p : out)
        p = {v(rng), v(rng)};
    return out;
}

// PlainPointTransform and PlainRectEnclose repeat these numbers as local constants, so a change
// here must be made there as well. The point (2, 4) maps to x = 3 - 2 + 10 = 11 and y = 0.5 + 8 -
// 20 = -11.5.
const Matrix2x4 Transform(1.5f, 0.25f, -0.5f, 2.0f, 10.0f, -20.0f);

void PointTransform(benchmark::State& state)
{
    const std::vector<PointF> in = points();
    std::vector<PointF> out(Points);
    for (auto _ : state)
    {
        for (int i = 0; i < Points; ++i)
            out[i] = Transform.Transform(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

void PlainPointTransform(benchmark::State& state)
{
    const std::vector<PointF> in = points();
    std::vector<PointF> out(Points);
    const float a = 1.5f, b = -0.5f, tx = 10, c = 0.25f, d = 2, ty = -20;
    for (auto _ : state)
    {
        for (int i = 0; i < Points; ++i)
            out[i] = {a * in[i].x + b * in[i].y + tx, c * in[i].x + d * in[i].y + ty};
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

std::vector<RectF> rects()
{
    const std::vector<PointF> p = points();
    std::vector<RectF> out(Points);
    // Each rectangle is 30 by 20 with its smaller corner first, so none is empty or inverted.
    for (int i = 0; i < Points; ++i)
        out[i] = {p[i].x, p[i].y, p[i].x + 30, p[i].y + 20};
    return out;
}

void RectEnclose(benchmark::State& state)
{
    const std::vector<RectF> in = rects();
    std::vector<RectF> out(Points);
    for (auto _ : state)
    {
        for (int i = 0; i < Points; ++i)
            out[i] = Transform.EncloseTransform(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

void PlainRectEnclose(benchmark::State& state)
{
    const std::vector<RectF> in = rects();
    std::vector<RectF> out(Points);
    const float a = 1.5f, b = -0.5f, tx = 10, c = 0.25f, d = 2, ty = -20;
    for (auto _ : state)
    {
        for (int i = 0; i < Points; ++i)
        {
            const RectF& r = in[i];
            // All four corners are needed because b is negative, so the smallest x does not come
            // from the first corner. For the rectangle (0, 0, 30, 20) the x values are 10, 55, 45
            // and 0, and the y values -20, -12.5, 27.5 and 20, giving the bounds (0, -20, 55,
            // 27.5).
            const float xs[4] = {a * r.x1 + b * r.y1 + tx, a * r.x2 + b * r.y1 + tx, a * r.x2 + b * r.y2 + tx,
                                 a * r.x1 + b * r.y2 + tx};
            const float ys[4] = {c * r.x1 + d * r.y1 + ty, c * r.x2 + d * r.y1 + ty, c * r.x2 + d * r.y2 + ty,
                                 c * r.x1 + d * r.y2 + ty};
            out[i] = {std::min({xs[0], xs[1], xs[2], xs[3]}), std::min({ys[0], ys[1], ys[2], ys[3]}),
                      std::max({xs[0], xs[1], xs[2], xs[3]}), std::max({ys[0], ys[1], ys[2], ys[3]})};
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

constexpr unsigned Live = 4096;

// Replaces live handles in a scattered order, so releases leave holes that compaction reclaims.
void HandleChurn(benchmark::State& state)
{
    const std::vector<Matrix2x4> values = matrices();
    MatrixPool pool;
    {
        // The inner scope destroys the handles before the pool they came from. They start without
        // a matrix, so the first 4,096 iterations fill slots and later ones replace a live matrix.
        std::vector<HMatrix> handles(Live);
        unsigned at = 0, k = 0;
        for (auto _ : state)
        {
            // The step is odd and Live is a power of two, so every slot is visited once before any
            // repeats: 0, 2503, 910, 3413 and so on. Keep the two without a common factor if
            // either changes.
            at = (at + 2503) % Live;
            HMatrix& h = handles[at];
            // The new matrix is created before the assignment gives up the old one, so for a
            // moment the pool holds one more than Live.
            h = pool.CreateMatrix();
            h.SetMatrix2D(values[k]);
            // Wraps from 999 to 0 with a comparison, avoiding a division in the timed loop.
            k = k + 1 == Operands ? 0 : k + 1;
        }
        benchmark::DoNotOptimize(handles.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void SharedPtrChurn(benchmark::State& state)
{
    const std::vector<Matrix2x4> values = matrices();
    std::vector<std::shared_ptr<Matrix2x4>> handles(Live);
    unsigned at = 0, k = 0;
    for (auto _ : state)
    {
        // The same walk as in HandleChurn, so both replace their slots in the same order.
        at = (at + 2503) % Live;
        auto& h = handles[at];
        // One allocation holds both the matrix and its counts. Assigning it frees the slot's
        // previous matrix, since no other pointer shares it.
        h = std::make_shared<Matrix2x4>();
        *h = values[k];
        k = k + 1 == Operands ? 0 : k + 1;
    }
    benchmark::DoNotOptimize(handles.data());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(MatrixAppend);
BENCHMARK(PlainAffineAppend);
BENCHMARK(MatrixSetToAppend);
BENCHMARK(PlainAffineProduct);
BENCHMARK(CxformAppend);
BENCHMARK(PlainCxformAppend);
// These four handle a million elements per iteration, so their times are shown in milliseconds.
BENCHMARK(PointTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPointTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(RectEnclose)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRectEnclose)->Unit(benchmark::kMillisecond);
BENCHMARK(HandleChurn);
BENCHMARK(SharedPtrChurn);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
