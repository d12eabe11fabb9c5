// The strokers and the stroke path collector against plain baselines measured in the same run;
// compare each pair as a ratio:
// - JoinPaths against StdSortPathStarts: 100,000 two-point paths forming 1,000 chains, shuffled,
//   chained end to start, against std::sort of their start points (goal: at most 3 times);
//   CollectAndJoinPaths adds collecting them (reported);
// - SolidStroker (the anti-aliased stroker) against OutlineStroker, the outline stroker on the same
//   1,000 polylines of 50 segments (W = 3 px, round joins) into the point sink (goal: at most 1.5
//   times); MeshWrites, a plain loop storing as many vertices and triangles as SolidStroker makes, is
//   the floor under it, and OffsetLoop, a plain loop writing two offset points a segment, the floor
//   under both (both reported);
// - HairlineStrokerThin against SolidStrokerThin: the hairline stroker on thin crossing polylines,
//   against the anti-aliased stroker on the same lines (reported).
// - SolidStroker against OutlineStrokerTessellated: the outline stroker filled by the tessellator in
//   stroker mode with anti-aliased edges (goal: at most 0.33 times).
// bench-libs: render
#include "render/tess/MeshGeneratorImpl.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr unsigned Chains = 1000, PiecesPerChain = 100;
constexpr unsigned Polylines = 1000, Segments = 50;

struct Piece
{
    float x0, y0, x1, y1;
};

const std::vector<Piece>& Pieces()
{
    static const std::vector<Piece> pieces = []
    {
        std::vector<Piece> v;
        for (unsigned c = 0; c < Chains; ++c)
            for (unsigned k = 0; k < PiecesPerChain; ++k)
                v.push_back({float(k), float(c), float(k + 1), float(c)});
        std::shuffle(v.begin(), v.end(), std::mt19937(85));
        return v;
    }();
    return pieces;
}

const std::vector<std::vector<PointF>>& Lines(float spread)
{
    static std::vector<std::vector<PointF>> cache[2];
    std::vector<std::vector<PointF>>& lines = cache[spread > 1];
    if (lines.empty())
    {
        std::mt19937 rng(85);
        std::uniform_real_distribution<float> step(-spread, spread);
        for (unsigned l = 0; l < Polylines; ++l)
        {
            // Side by side without touching at spread 1 (the fill tessellator takes them all at once);
            // the wider spread wanders across its neighbours.
            std::vector<PointF> p{{float(l % 4) * 250, float(l / 4) * 40}};
            for (unsigned s = 0; s < Segments; ++s)
                p.push_back({p.back().x + 4 + step(rng), p.back().y + step(rng)});
            lines.push_back(std::move(p));
        }
    }
    return lines;
}

void CollectPieces(StrokePathCollector* col)
{
    col->Clear();
    for (const Piece& p : Pieces())
    {
        col->AddPoint(p.x0, p.y0, 1);
        col->AddPoint(p.x1, p.y1, 1);
        col->FinalizePath(0, 0, false, false);
    }
}

// JoinPaths alone: collecting the pieces is left out of the time.
void JoinPaths(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokePathCollector* col = gen.GetStrokePathCollector();
    for (auto _ : state)
    {
        state.PauseTiming();
        CollectPieces(col);
        state.ResumeTiming();
        col->JoinPaths();
        benchmark::DoNotOptimize(col->GetOutputPathCount());
    }
    state.SetItemsProcessed(state.iterations() * Pieces().size());
}

// Collecting and chaining, as the mesh builder does for one style (reported).
void CollectAndJoinPaths(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokePathCollector* col = gen.GetStrokePathCollector();
    for (auto _ : state)
    {
        CollectPieces(col);
        col->JoinPaths();
        benchmark::DoNotOptimize(col->GetOutputPathCount());
    }
    state.SetItemsProcessed(state.iterations() * Pieces().size());
}

void StdSortPathStarts(benchmark::State& state)
{
    std::vector<PointF> starts(Pieces().size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < starts.size(); ++i)
            starts[i] = {Pieces()[i].x0, Pieces()[i].y0};
        std::sort(starts.begin(), starts.end(),
                  [](PointF a, PointF b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        benchmark::DoNotOptimize(starts.data());
    }
    state.SetItemsProcessed(state.iterations() * Pieces().size());
}

template <class F>
void StrokeAll(const std::vector<std::vector<PointF>>& lines, F&& stroke)
{
    for (const auto& line : lines)
        stroke(line);
}

// The anti-aliased stroker as SolidStroker sets it up: W = 3 px, fringes 0.95, round joins.
void SetUpSolid(StrokerAA* s)
{
    s->SetHalfWidth1(1);
    s->SetHalfWidth2(1);
    s->SetFringeWidth1(0.95f);
    s->SetFringeWidth2(0.95f);
    s->SetLineJoin(Join_Round);
}

void StrokeSolid(StrokerAA* s)
{
    s->Clear();
    StrokeAll(Lines(1),
              [&](const std::vector<PointF>& line)
              {
                  for (PointF p : line)
                      s->AddVertex(p.x, p.y);
                  s->FinalizePath(0, 0, false, false);
              });
}

void SolidStroker(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokerAA* s = gen.GetStrokerAA();
    SetUpSolid(s);
    for (auto _ : state)
    {
        StrokeSolid(s);
        benchmark::DoNotOptimize(s->GetVertexCount());
    }
    // What it writes against the baseline's two points a segment.
    state.counters["vertices"] = s->GetVertexCount();
    state.counters["triangles"] = s->GetMeshTriangleCount(0);
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

void OffsetLoop(benchmark::State& state)
{
    std::vector<PointF> out;
    out.reserve(Polylines * (Segments + 1) * 2);
    for (auto _ : state)
    {
        out.clear();
        StrokeAll(Lines(1),
                  [&](const std::vector<PointF>& line)
                  {
                      for (size_t i = 0; i + 1 < line.size(); ++i)
                      {
                          const float dx = line[i + 1].x - line[i].x, dy = line[i + 1].y - line[i].y;
                          const float k = 1.5f / std::sqrt(dx * dx + dy * dy);
                          out.push_back({line[i].x + dy * k, line[i].y - dx * k});
                          out.push_back({line[i].x - dy * k, line[i].y + dx * k});
                      }
                  });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

// The floor under SolidStroker's output: as many vertices and triangles of the mesh's formats as it
// writes, stored by a plain loop into reused vectors.
void MeshWrites(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokerAA* s = gen.GetStrokerAA();
    SetUpSolid(s);
    StrokeSolid(s);
    const size_t vertexCount = s->GetVertexCount(), triangleCount = s->GetMeshTriangleCount(0);
    std::vector<StrokeMeshVertex> vertices;
    std::vector<StrokeMeshTriangle> triangles;
    vertices.reserve(vertexCount);
    triangles.reserve(triangleCount);
    for (auto _ : state)
    {
        vertices.clear();
        triangles.clear();
        for (size_t i = 0; i < vertexCount; ++i)
            vertices.push_back({float(i), float(i) * 0.5f, uint16_t(i & 1), uint16_t(i >> 8)});
        for (size_t i = 0; i < triangleCount; ++i)
            triangles.push_back({{int32_t(i), int32_t(i) + 1, int32_t(i) + 2}});
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["vertices"] = double(vertexCount);
    state.counters["triangles"] = double(triangleCount);
}

void OutlineStroker(benchmark::State& state)
{
    StrokeQueryGeneratorImpl query(Memory::GetGlobalHeap());
    Stroker* s = query.GetStroker();
    s->SetHalfWidth(1.5f);
    s->SetLineJoin(Join_Round);
    for (auto _ : state)
    {
        query.Clear();
        StrokeAll(Lines(1),
                  [&](const std::vector<PointF>& line)
                  {
                      for (PointF p : line)
                          s->AddVertex(p.x, p.y);
                      s->GenerateStroke(query.GetPointSink());
                  });
        benchmark::DoNotOptimize(query.GetStrokePointSink()->GetPointCount());
    }
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

// The outline stroker into the fill tessellator in stroker mode with anti-aliased edges, as the mesh
// builder strokes what the anti-aliased stroker does not take: the same lines and width as
// SolidStroker (goal: SolidStroker at most 0.33 times this).
void OutlineStrokerTessellated(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    Stroker* s = gen.GetStroker();
    Tessellator* t = gen.GetTessellator();
    const ToleranceParams tol;
    s->SetLineJoin(Join_Round);
    s->SetToleranceParams(tol);
    for (auto _ : state)
    {
        gen.Clear();
        s->SetHalfWidth(1);
        t->SetFillRule(FillRule_StrokerOutput);
        t->SetToleranceParams(tol);
        t->SetEdgeAAWidth(0.5f * tol.EdgeAALowerScale);
        StrokeAll(Lines(1),
                  [&](const std::vector<PointF>& line)
                  {
                      for (PointF p : line)
                          s->AddVertex(p.x, p.y);
                      s->GenerateStroke(t);
                  });
        t->Tessellate(false);
        benchmark::DoNotOptimize(t->GetVertexCount());
    }
    state.counters["vertices"] = t->GetVertexCount();
    state.counters["failed"] = gen.GetFillTessellator()->HasFailed();
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

// Thin lines that wander and cross.
void HairlineStrokerThin(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokerAux* s = gen.GetStrokerAux();
    ToleranceParams tol;
    s->SetToleranceParams(tol);
    s->SetFringeWidth(1);
    for (auto _ : state)
    {
        s->Clear();
        StrokeAll(Lines(6),
                  [&](const std::vector<PointF>& line)
                  {
                      for (PointF p : line)
                          s->AddVertex(p.x, p.y);
                      s->FinalizePath(0, 0, false, false);
                  });
        s->GenerateHairlines();
        benchmark::DoNotOptimize(s->GetVertexCount());
    }
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

void SolidStrokerThin(benchmark::State& state)
{
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    StrokerAA* s = gen.GetStrokerAA();
    s->SetFringeWidth1(0.95f);
    s->SetFringeWidth2(0.95f);
    for (auto _ : state)
    {
        s->Clear();
        StrokeAll(Lines(6),
                  [&](const std::vector<PointF>& line)
                  {
                      for (PointF p : line)
                          s->AddVertex(p.x, p.y);
                      s->FinalizePath(0, 0, false, false);
                  });
        benchmark::DoNotOptimize(s->GetVertexCount());
    }
    state.SetItemsProcessed(state.iterations() * Polylines * Segments);
}

} // namespace

BENCHMARK(JoinPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectAndJoinPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortPathStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(SolidStroker)->Unit(benchmark::kMillisecond);
BENCHMARK(OffsetLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(MeshWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(OutlineStroker)->Unit(benchmark::kMillisecond);
BENCHMARK(OutlineStrokerTessellated)->Unit(benchmark::kMillisecond);
BENCHMARK(HairlineStrokerThin)->Unit(benchmark::kMillisecond);
BENCHMARK(SolidStrokerThin)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
