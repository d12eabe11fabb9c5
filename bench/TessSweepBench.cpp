// The fill tessellator's sweep and triangulation, measured in one run; compare as ratios:
// - TessellateContours against EarClipContours: 200 simple star contours of 8 to 400 points, each
//   tessellated alone, edge anti-aliasing off, against a plain O(n^2) ear clipping of the same closed
//   contour with point-in-triangle tests (goal: at most 1.5 times the ear clipping); the counter
//   "heapBytesPerEdge" gives the linear heaps' footprint per input edge;
// - SelfCrossing/0 (non-zero) and /1 (even-odd): 100 random polygons of 1,000 edges; the time per
//   item is the time per edge, "overBudget" counts polygons whose sweep ran out of steps.
// bench-libs: render
#include "render/LinearHeap.h"
#include "render/tess/FillTessellator.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

using Contour = std::vector<PointF>;

std::vector<Contour> Stars()
{
    std::vector<Contour> out;
    std::mt19937 rng(7);
    for (int k = 0; k < 200; ++k)
    {
        const unsigned n = 4 + rng() % 197;
        const float cx = float(rng() % 1000), cy = float(rng() % 1000), r = 20 + float(rng() % 200);
        Contour c;
        for (unsigned i = 0; i < 2 * n; ++i)
        {
            const double a = M_PI * i / n;
            const float rr = i & 1 ? r * 0.45f : r;
            c.push_back({cx + rr * float(std::cos(a)), cy + rr * float(std::sin(a))});
        }
        out.push_back(c);
    }
    return out;
}

double Cross(PointF a, PointF b, PointF c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Plain ear clipping of one simple closed contour; returns the number of triangles.
size_t EarClip(const Contour& c, std::vector<uint32_t>* tris)
{
    std::vector<uint32_t> idx(c.size());
    for (uint32_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    double area = 0;
    for (size_t i = 0; i < c.size(); ++i)
        area += Cross({0, 0}, c[i], c[(i + 1) % c.size()]);
    const double sign = area > 0 ? 1 : -1;
    tris->clear();
    size_t guard = 0;
    while (idx.size() > 3 && guard++ < c.size() * c.size())
    {
        bool cut = false;
        for (size_t i = 0; i < idx.size() && !cut; ++i)
        {
            const uint32_t a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i],
                           d = idx[(i + 1) % idx.size()];
            if (Cross(c[a], c[b], c[d]) * sign <= 0) continue;
            bool inside = false;
            for (uint32_t p : idx)
            {
                if (p == a || p == b || p == d) continue;
                if (Cross(c[a], c[b], c[p]) * sign >= 0 && Cross(c[b], c[d], c[p]) * sign >= 0 &&
                    Cross(c[d], c[a], c[p]) * sign >= 0)
                {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            tris->insert(tris->end(), {a, b, d});
            idx.erase(idx.begin() + i);
            cut = true;
        }
        if (!cut) break;
    }
    if (idx.size() == 3) tris->insert(tris->end(), {idx[0], idx[1], idx[2]});
    return tris->size() / 3;
}

void EarClipContours(benchmark::State& state)
{
    const std::vector<Contour> stars = Stars();
    std::vector<uint32_t> tris;
    size_t edges = 0;
    for (auto _ : state)
        for (const Contour& c : stars)
        {
            benchmark::DoNotOptimize(EarClip(c, &tris));
            edges += c.size();
        }
    state.SetItemsProcessed(int64_t(edges));
}

void Feed(FillTessellator& t, const Contour& c, unsigned style)
{
    for (const PointF& p : c)
        t.AddVertex(p.x, p.y);
    t.AddVertex(c[0].x, c[0].y);
    t.FinalizePath(style, 0, false, false);
}

void TessellateContours(benchmark::State& state)
{
    const std::vector<Contour> stars = Stars();
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    size_t edges = 0;
    uint64_t peak = 0, peakEdges = 1;
    for (auto _ : state)
        for (const Contour& c : stars)
        {
            t.Clear();
            t.SetEdgeAAWidth(0);
            Feed(t, c, 1);
            t.Tessellate(false);
            benchmark::DoNotOptimize(t.GetMeshTriangleCount(0));
            const uint64_t bytes = heap1.GetFootprint() + heap2.GetFootprint();
            if (bytes * peakEdges > peak * c.size()) peak = bytes, peakEdges = c.size();
            edges += c.size();
        }
    state.SetItemsProcessed(int64_t(edges));
    state.counters["heapBytesPerEdge"] = double(peak) / double(peakEdges);
}

void SelfCrossing(benchmark::State& state)
{
    std::mt19937 rng(1000);
    std::uniform_real_distribution<float> u(0, 1000);
    std::vector<Contour> polys(100);
    for (Contour& c : polys)
        for (int i = 0; i < 1000; ++i)
            c.push_back({u(rng), u(rng)});
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    size_t edges = 0, over = 0;
    for (auto _ : state)
        for (const Contour& c : polys)
        {
            t.Clear();
            t.SetEdgeAAWidth(0);
            t.SetFillRule(unsigned(state.range(0)));
            Feed(t, c, 1);
            t.Tessellate(false);
            over += t.HasFailed();
            edges += c.size();
        }
    state.SetItemsProcessed(int64_t(edges));
    state.counters["overBudget"] = double(over) / double(state.iterations());
}

} // namespace

BENCHMARK(EarClipContours)->Unit(benchmark::kMillisecond);
BENCHMARK(TessellateContours)->Unit(benchmark::kMillisecond);
BENCHMARK(SelfCrossing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
