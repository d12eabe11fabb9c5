// The raster glyph cache, each against a baseline measured in the same run:
// - FindGlyph hits against a std::unordered_map find with the same key and hash (goal: ratio <= 1.5);
// - RasterizeGlyph of 2,000 distinct DejaVu Sans glyphs at 16 px (allocate, rasterize, upload into
//   the heap-backed texture) against the bare rasterizer on the same outlines (goal: ratio <= 1.5),
//   and a pass of hits over the same keys (goal: at least 50 times faster than rasterizing);
// - Allocate in a full cache (filled towards 95 % of its area until eviction keeps the live glyphs
//   from growing; the "fill" counter tells how far they got) against an empty one (goal: ratio <= 5).
// Compare the pairs as ratios from one run.
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "bench/RasterizeOutline.h"

#include "render/Curves.h"
#include "render/HAL.h"
#include "render/glyph/GlyphCache.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class BenchHAL final : public HAL
{
public:
    BenchHAL() { Textures.Adopt(new LsTest::CpuTextureManager()); }
    ~BenchHAL() override { ShutdownHAL(); }
    TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    Ptr<LsTest::CpuTextureManager> Textures;
};

class BenchFont final : public Font
{
public:
    const char* GetName() const override { return "Bench"; }
    int GetGlyphIndex(uint16_t) const override { return -1; }
    float GetAdvance(unsigned) const override { return 512; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 512; }
    float GetGlyphHeight(unsigned) const override { return 1024; }
    RectF& GetGlyphBounds(unsigned i, RectF* r) const override
    {
        *r = Bounds[i];
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    ShapeDataInterface* GetGlyphOutline(unsigned i) const override { return Outlines[i].GetPtr(); }

    std::vector<Ptr<ShapeDataFloat>> Outlines;
    std::vector<RectF> Bounds;
};

struct Data
{
    Ptr<BenchHAL> Hal;
    Ptr<GlyphCache> Cache;
    Ptr<BenchFont> TheFont;
    GlyphFontHandle* Handle = nullptr;
    std::vector<TextRunState> Runs;
    std::vector<RasterGlyphKey> Keys;
};
Data* D = nullptr;
constexpr unsigned GlyphCount = 2000;

bool SetUp()
{
    LsTest::TrueTypeFont ttf;
    if (!ttf.Open(LsTest::DejaVuSansPath)) return false;
    D = new Data();
    D->Hal.Adopt(new BenchHAL());
    HALInitParams p;
    p.ConfigFlags = HALConfig_NoDefaultTarget;
    if (!D->Hal->InitHAL(p)) return false;
    D->Cache.Adopt(new GlyphCache());
    GlyphCacheParams params;
    params.TextureCount = 8;
    D->Cache->SetParams(params);
    D->Cache->SetHal(D->Hal->GetGlyphCacheHost(), D->Hal->GetPrimitiveFillManager());
    D->TheFont.Adopt(new BenchFont());
    for (unsigned long code = 33; code < 0x10000 && D->TheFont->Outlines.size() < GlyphCount; ++code)
    {
        LsTest::GlyphOutline outline;
        if (!ttf.Outline(code, &outline) || outline.empty()) continue;
        RectF b;
        D->TheFont->Outlines.push_back(LsTest::OutlineShape(outline, ttf.UnitsPerEm, &b));
        D->TheFont->Bounds.push_back(b);
    }
    D->Handle = D->Cache->RegisterFont(D->TheFont.GetPtr());
    for (unsigned g = 0; g < D->TheFont->Outlines.size(); ++g)
    {
        TextRunState run;
        run.pFont = D->TheFont.GetPtr();
        run.pFontHandle = D->Handle;
        D->Cache->GetGlyphShape(run, D->Hal->GetToleranceParams(), g, 0, false, false, 0);
        D->Runs.push_back(run);
        RasterGlyphKey key;
        key.pFont = D->Handle;
        key.Glyph = uint16_t(g);
        key.Size = 16 * 16;
        D->Keys.push_back(key);
    }
    return D->Keys.size() == GlyphCount;
}

void TearDown()
{
    delete D;
    D = nullptr;
}

void RasterizeAll()
{
    for (size_t i = 0; i < D->Keys.size(); ++i)
        D->Cache->RasterizeGlyph(D->Hal->GetGlyphCacheHost(), D->Runs[i], nullptr, D->Keys[i]);
    D->Cache->FlushUpdates();
}

void BM_RasterizeGlyph(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        D->Cache->ClearCache();
        state.ResumeTiming();
        RasterizeAll();
    }
    state.SetItemsProcessed(state.iterations() * GlyphCount);
}
BENCHMARK(BM_RasterizeGlyph)->Unit(benchmark::kMillisecond);

// The same outlines through the rasterizer alone, every row rendered into a cleared buffer.
void BM_BareRasterizer(benchmark::State& state)
{
    Rasterizer r(Memory::GetGlobalHeap());
    std::vector<uint8_t> buffer(64 * 64);
    const ToleranceParams tol;
    const float scale = 16.0f / 1024.0f;
    for (auto _ : state)
    {
        for (const TextRunState& run : D->Runs)
        {
            LsBench::RasterizeOutline(r, *run.pOutline, scale, tol, buffer);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * GlyphCount);
}
BENCHMARK(BM_BareRasterizer)->Unit(benchmark::kMillisecond);

void BM_HitPass(benchmark::State& state)
{
    D->Cache->ClearCache();
    RasterizeAll();
    for (auto _ : state)
        for (const RasterGlyphKey& k : D->Keys)
            benchmark::DoNotOptimize(D->Cache->FindGlyph(nullptr, k));
    state.SetItemsProcessed(state.iterations() * GlyphCount);
}
BENCHMARK(BM_HitPass)->Unit(benchmark::kMicrosecond);

struct KeyHash
{
    size_t operator()(const RasterGlyphKey& k) const { return size_t(k.Hash()); }
};

void BM_UnorderedMapFind(benchmark::State& state)
{
    std::unordered_map<RasterGlyphKey, const void*, KeyHash> map;
    for (const RasterGlyphKey& k : D->Keys)
        map.emplace(k, &k);
    for (auto _ : state)
        for (const RasterGlyphKey& k : D->Keys)
            benchmark::DoNotOptimize(map.find(k));
    state.SetItemsProcessed(state.iterations() * GlyphCount);
}
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMicrosecond);

class NullHandler final : public GlyphSlotAllocator::Handler
{
public:
    void ProviderLost(GlyphCacheUser*) override {}
    void PinCurrentProviders() override {}
    void UnpinIdleProviders() override {}
};

// Requests of 6-30 x 8-40 pixels with fresh keys; the full cache evicts for each.
void AllocateBench(benchmark::State& state, double fill)
{
    NullHandler handler;
    GlyphSlotAllocator a(Memory::GetGlobalHeap());
    a.Setup(&handler, 0, 1, 1024, 1024, 48, false);
    std::mt19937 rng(7);
    RasterGlyphKey key;
    key.pFont = reinterpret_cast<const GlyphFontHandle*>(uintptr_t(0x1000));
    uint32_t next = 0;
    auto request = [&]
    {
        key.Glyph = uint16_t(next);
        key.Size = uint16_t(next >> 16);
        ++next;
        return a.Allocate(key, 6 + rng() % 25, 8 + rng() % 33);
    };
    // Fill until the live rectangles cover the share asked for (or eviction keeps them below it).
    auto live = [&]
    {
        uint64_t area = 0;
        a.ForEachHashed([&](GlyphNode* n) { area += uint64_t(n->Width) * n->Height; });
        return area;
    };
    uint64_t best = 0;
    for (int round = 0; fill > 0 && round < 2000; ++round)
    {
        for (int i = 0; i < 64; ++i)
            request();
        const uint64_t area = live();
        if (double(area) >= fill * 1024 * 1024 || (round > 200 && area <= best)) break;
        best = std::max(best, area);
    }
    state.counters["fill"] = double(live()) / (1024.0 * 1024.0);
    const uint32_t filled = next;
    for (auto _ : state)
    {
        if (fill == 0 && next - filled >= 2000)
        {
            state.PauseTiming();
            a.Clear();
            a.Setup(&handler, 0, 1, 1024, 1024, 48, false);
            next = filled;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(request());
    }
}
void BM_AllocateEmpty(benchmark::State& state)
{
    AllocateBench(state, 0);
}
void BM_AllocateFull(benchmark::State& state)
{
    AllocateBench(state, 0.95);
}
BENCHMARK(BM_AllocateEmpty);
BENCHMARK(BM_AllocateFull);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}
