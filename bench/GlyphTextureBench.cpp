// Load-time glyph textures of a 256-glyph DejaVu Sans font at the nominal 48 px, each against a
// baseline measured in the same run:
// - Build (measure, merge, place, rasterize into the packed textures, records) against the bare
//   rasterizer drawing the same outlines at the same scale into one image, unpacked (goal: ratio
//   <= 1.3);
// - the "packing" counter: the area of the glyph rectangles over the area of the textures made
//   (goal: >= 0.6).
// bench-libs: fx_load fx render kernel
#include "bench/BenchMain.h"
#include "bench/RasterizeOutline.h"

#include "fx/load/GlyphTextureBuilder.h"
#include "fx/load/TextureGlyph.h"
#include "render/Curves.h"
#include "render/Font.h"
#include "render/ShapeData.h"
#include "render/glyph/Rasterizer.h"
#include "tests/fx/load/OutlineFont.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <benchmark/benchmark.h>

#include <set>
#include <tuple>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

using BenchFont = LsTest::OutlineFont<ShapeDataFloat>;

struct Data
{
    Ptr<LsTest::CpuTextureManager> Textures;
    Ptr<BenchFont> TheFont;
};
Data* D = nullptr;
constexpr unsigned GlyphCount = 256;
constexpr float Scale = 48.0f / 1536.0f;

bool SetUp()
{
    LsTest::TrueTypeFont ttf;
    if (!ttf.Open(LsTest::DejaVuSansPath)) return false;
    D = new Data();
    D->Textures.Adopt(new LsTest::CpuTextureManager());
    D->TheFont.Adopt(new BenchFont());
    for (unsigned long code = 33; code < 0x10000 && D->TheFont->Outlines.size() < GlyphCount; ++code)
    {
        LsTest::GlyphOutline outline;
        if (!ttf.Outline(code, &outline) || outline.empty()) continue;
        D->TheFont->Outlines.push_back(LsTest::OutlineShape(outline, ttf.UnitsPerEm));
    }
    return D->TheFont->Outlines.size() == GlyphCount;
}

void TearDown()
{
    delete D;
    D = nullptr;
}

void BuildOnce(uint32_t* counter)
{
    D->TheFont->Set.Clear();
    const Fx::GlyphTextureParams params;
    Font* fonts[] = {D->TheFont.GetPtr()};
    Fx::GlyphTextureBuilder::Build(&params, fonts, 1, D->Textures.GetPtr(), nullptr, counter, 0);
}

void BM_GlyphTextureBuild(benchmark::State& state)
{
    uint32_t counter = 0x90000;
    for (auto _ : state)
    {
        BuildOnce(&counter);
        benchmark::DoNotOptimize(D->TheFont->Set.GetPtr());
    }
    state.SetItemsProcessed(state.iterations() * GlyphCount);
    // Rectangle area (each once, shared ones included once) over the area of the textures.
    double glyphArea = 0, textureArea = 0;
    std::set<Image*> textures;
    std::set<std::tuple<Image*, float, float>> rects;
    const Fx::TextureGlyphSet* set = D->TheFont->Set.GetPtr();
    for (unsigned i = 0; set && i < set->GetTextureGlyphCount(); ++i)
    {
        const Fx::TextureGlyph* g = set->GetGlyphPtr(i);
        if (!g) continue;
        const ImageSize s = g->GetImage()->GetSize();
        if (textures.insert(g->GetImage()).second) textureArea += double(s.Width) * s.Height;
        if (!rects.insert({g->GetImage(), g->UvBounds.x1, g->UvBounds.y1}).second) continue;
        glyphArea += double(g->UvBounds.x2 - g->UvBounds.x1) * s.Width *
                     double(g->UvBounds.y2 - g->UvBounds.y1) * s.Height;
    }
    state.counters["packing"] = textureArea > 0 ? glyphArea / textureArea : 0;
    state.counters["textures"] = double(textures.size());
}
BENCHMARK(BM_GlyphTextureBuild)->Unit(benchmark::kMillisecond);

// The same outlines at the same scale through the rasterizer alone, every row rendered into one
// cleared image.
void BM_UnpackedRasterize(benchmark::State& state)
{
    Rasterizer r(Memory::GetGlobalHeap());
    std::vector<uint8_t> image(64 * 64);
    const ToleranceParams tol;
    for (auto _ : state)
    {
        for (const Ptr<ShapeDataFloat>& outline : D->TheFont->Outlines)
        {
            LsBench::RasterizeOutline(r, *outline, Scale, tol, image);
            benchmark::DoNotOptimize(image.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * GlyphCount);
}
BENCHMARK(BM_UnpackedRasterize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}
