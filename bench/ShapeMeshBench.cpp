// The mesh writer of shape layers: GetData of a 60,000-vertex layer whose tessellation is ready in a
// fake toolkit, against a plain memcpy of the same vertex and index data into the same destination.
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/ShapeBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr unsigned Vertices = 60000;

// Copies every batch into one staging buffer, as a mesh cache would.
class StagingOutput final : public VertexOutput
{
public:
    std::vector<uint8_t> Staging = std::vector<uint8_t>(Vertices * 16 + Vertices * 6);
    size_t At = 0;
    bool Begin(const VertexOutputFill*, unsigned, const Matrix2x4&) override
    {
        At = 0;
        return true;
    }
    void SetVertices(unsigned, unsigned, const void* v, unsigned count) override
    {
        std::memcpy(Staging.data() + At, v, count * sizeof(ShapeVertex));
        At += count * sizeof(ShapeVertex);
    }
    void SetIndices(unsigned, unsigned, const uint16_t* idx, unsigned count) override
    {
        std::memcpy(Staging.data() + At, idx, count * 2);
        At += count * 2;
    }
    void End() override {}
};

LsTest::ScriptedMesh& readyMesh()
{
    static LsTest::ScriptedMesh m = []
    {
        LsTest::ScriptedMesh r;
        r.Info.Style1 = 1;
        for (unsigned i = 0; i < Vertices; ++i)
            r.Vertices.push_back({float(i % 300) * 3.3f, float(i / 300) * 2.7f, i, {1, 1}, 10, 0});
        for (unsigned i = 0; i + 2 < Vertices; ++i)
            r.Triangles.insert(r.Triangles.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
        return r;
    }();
    return m;
}

void BM_GetData60k(benchmark::State& state)
{
    LsTest::FakeMeshGenerator gen;
    gen.Tess.Meshes = {readyMesh()};
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    hal->pMeshGenerator = &gen;
    Ptr<ShapeDataFloat> shape = LsTest::ShapeBuilder().Solid(0xFF336699).Rect(0, 1, 0, 0, 0, 100, 100).Done();
    Ptr<ShapeMeshProvider> p;
    p.Adopt(new ShapeMeshProvider(shape.GetPtr()));
    StagingOutput out;
    MeshRequest req;
    for (auto _ : state)
    {
        gen.Log.Lines.clear();
        gen.Tess.Tessellations = 0;
        benchmark::DoNotOptimize(p->GetData(hal.GetPtr(), req, &out, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Vertices);
}

// The floor: the same source bytes (16-byte tessellator vertices and 16-bit indices) copied as is.
void BM_Memcpy60k(benchmark::State& state)
{
    const LsTest::ScriptedMesh& m = readyMesh();
    StagingOutput out;
    std::vector<uint8_t> dst(m.Vertices.size() * sizeof(TessVertex) + m.Triangles.size() * 2);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), m.Vertices.data(), m.Vertices.size() * sizeof(TessVertex));
        std::memcpy(dst.data() + m.Vertices.size() * sizeof(TessVertex), m.Triangles.data(),
                    m.Triangles.size() * 2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Vertices);
}

} // namespace

BENCHMARK(BM_Memcpy60k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetData60k)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
