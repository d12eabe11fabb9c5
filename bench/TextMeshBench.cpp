// Quad mesh data of a 16,382-quad raster glyph layer sent to an output that copies each batch into a
// vertex buffer, against a memcpy of the same vertices (target: at most 8x).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "render/text/TextMeshData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

constexpr uint32_t Quads = 16382;

// Copies what it is sent into its buffers, as a mapped vertex buffer would take it.
class CopyingOutput final : public VertexOutput
{
public:
    std::vector<uint8_t> Vertices = std::vector<uint8_t>(Quads * 4 * sizeof(TexturedColorVertex));
    std::vector<uint16_t> Indices = std::vector<uint16_t>(Quads * 6);
    bool Begin(const VertexOutputFill*, unsigned, const Matrix2x4&) override { return true; }
    void SetVertices(unsigned, unsigned first, const void* v, unsigned count) override
    {
        std::memcpy(Vertices.data() + size_t(first) * sizeof(TexturedColorVertex), v,
                    count * sizeof(TexturedColorVertex));
    }
    void SetIndices(unsigned, unsigned first, const uint16_t* i, unsigned count) override
    {
        std::memcpy(Indices.data() + first, i, count * sizeof(uint16_t));
    }
    void End() override {}
};

std::vector<TextQuad> MakeQuads()
{
    std::vector<TextQuad> q(Quads);
    for (uint32_t i = 0; i < Quads; ++i)
    {
        const float x = float(i % 200) * 12, y = float(i / 200) * 20;
        q[i] = {x, y, x + 10, y + 16, (i % 64) / 64.0f, 0.25f, (i % 64 + 1) / 64.0f, 0.5f, 0xFF000000u | i};
    }
    return q;
}

void BM_GetMeshDataQuads(benchmark::State& state)
{
    const std::vector<TextQuad> quads = MakeQuads();
    const RectF clip{0, 0, 2000, 1000};
    CopyingOutput out;
    for (auto _ : state)
    {
        QuadEmitter e(&out, &TexturedColorVertexFormat, state.range(0) ? &clip : nullptr);
        benchmark::DoNotOptimize(e.Emit(Quads, [&](uint32_t i) { return quads[i]; }));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GetMeshDataQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MemcpyQuadVertices(benchmark::State& state)
{
    std::vector<uint8_t> from(Quads * 4 * sizeof(TexturedColorVertex), 1), to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyQuadVertices)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
