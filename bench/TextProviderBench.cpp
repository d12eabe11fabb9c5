// Text meshes and text batches, each against a baseline measured in the same run:
// - CreateMeshData of a 10,000-glyph layout (80 distinct glyphs at 16 px) with a warm glyph cache
//   against the same build from an empty cache (goal: ratio <= 0.2);
// - a frame (prepare and execute) of a batch of 200 fields of 20 glyphs with one field changed against
//   one with every field changed (goal: ratio <= 0.1);
// - a frame of 100 unchanged fields against a loop handing the same meshes from a std::vector to the
//   HAL (goal: ratio <= 3).
// bench-libs: render kernel
#include "bench/BenchMain.h"

#include "render/HAL.h"
#include "render/ShapeData.h"
#include "render/text/TreeCacheText.h"
#include "render/tree/RenderQueueProcessor.h"
#include "tests/render/CpuTextureManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

class BenchHAL final : public HAL
{
public:
    BenchHAL() { Textures.Adopt(new LsTest::CpuTextureManager()); }
    // Shuts down here rather than leaving it to the base destructor: Textures is still alive and
    // GetTextureManager still resolves to this class.
    ~BenchHAL() override { ShutdownHAL(); }
    TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    // Draws nothing and only counts, so a frame's time is that of preparing and walking the batch.
    // A null primitive counts as one mesh, which is how BM_VectorOfMeshes calls it.
    void DrawPrimitiveBatches(Primitive* p, PrimitiveBatch*, PrimitiveBatch*, PrimitiveEmitRecord*) override
    {
        Drawn += p ? p->GetMeshCount() : 1;
    }
    Ptr<LsTest::CpuTextureManager> Textures;
    uint64_t Drawn = 0;
};

// Glyph i: a bar and a box of sizes that vary with i, in a 1024-unit em (y down).
class BenchFont final : public Font
{
public:
    // Builds the outlines once, so making them is not part of a cold cache's time. Glyph 0 is 200
    // wide and 500 high, glyph 79 is 516 by 737. Each has a rectangle and, to its right, a
    // three-point shape; the bounds from 40 to 120 + w enclose both.
    BenchFont()
    {
        for (int i = 0; i < 80; ++i)
        {
            Ptr<ShapeDataFloat> s;
            s.Adopt(new ShapeDataFloat());
            s->StartShape();
            const float w = 200.0f + float(i * 4), h = 500.0f + float(i * 3);
            s->StartPath(1, 0, 0);
            s->MoveTo(40, -h);
            s->LineTo(40 + w, -h);
            s->LineTo(40 + w, 0);
            s->LineTo(40, 0);
            s->ClosePath();
            s->StartPath(1, 0, 0);
            s->MoveTo(60 + w, -h / 2);
            s->LineTo(120 + w, -h / 2);
            s->LineTo(90 + w, 0);
            s->ClosePath();
            s->EndShape();
            // Outlines and Bounds grow together, so one index serves both.
            Outlines.push_back(s);
            Bounds.push_back(RectF{40, -h, 120 + w, 0});
        }
    }
    const char* GetName() const override { return "Bench"; }
    // No character maps to a glyph here, because MakeLayout adds glyphs by index.
    int GetGlyphIndex(uint16_t) const override { return -1; }
    float GetAdvance(unsigned) const override { return 512; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 512; }
    float GetGlyphHeight(unsigned) const override { return 1024; }
    RectF& GetGlyphBounds(unsigned i, RectF* r) const override
    {
        *r = Bounds[i % Bounds.size()];
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    // Returns null past the last outline, whereas the bounds wrap round.
    ShapeDataInterface* GetGlyphOutline(unsigned i) const override
    {
        return i < Outlines.size() ? Outlines[i].GetPtr() : nullptr;
    }
    std::vector<Ptr<ShapeDataFloat>> Outlines;
    std::vector<RectF> Bounds;
};

// Members are destroyed from the last to the first, so the face and the cache go before the HAL
// that the cache was connected to.
struct Data
{
    Ptr<BenchHAL> Hal;
    Ptr<GlyphCache> Cache;
    Ptr<BenchFont> Face;
};
Data* D = nullptr;

// Needs the face that SetUp makes. Lines are 20 apart with the first baseline at 16, and glyph
// indexes run on across lines modulo 80. 125 lines of 80 make 10,000 glyphs in which each line
// holds each glyph once; with 20 to a line and offset 70, the line holds glyphs 70 to 79 and then
// 0 to 9.
Ptr<TextLayout> MakeLayout(unsigned lines, unsigned perLine, unsigned offset = 0)
{
    TextLayoutBuilder b;
    b.Bounds = RectF{0, 0, 1000, float(lines) * 20.0f};
    b.SetColor(0xFF000000);
    b.SetFont(D->Face.GetPtr(), 16.0f);
    for (unsigned l = 0; l < lines; ++l)
    {
        b.SetPosition(0, 16.0f + float(l) * 20.0f);
        for (unsigned g = 0; g < perLine; ++g)
            b.AddGlyph(uint16_t((l * perLine + g + offset) % 80), 9.0f, false, false, false);
    }
    Ptr<TextLayout> layout;
    layout.Adopt(TextLayout::Create(b));
    return layout;
}

void BuildBench(benchmark::State& state, bool warm)
{
    Ptr<TextLayout> layout = MakeLayout(125, 80);
    HMatrix m = D->Hal->GetMatrixPool()->CreateMatrix(Matrix2x4());
    TextMeshProvider provider(D->Cache.GetPtr());
    // An untimed first build fills the glyph cache, so the warm case finds its glyphs there from
    // the first timed pass on.
    provider.CreateMeshData(D->Hal.GetPtr(), layout.GetPtr(), m, Matrix4x4(), 1, 1, 1);
    for (auto _ : state)
    {
        // The provider drops its meshes before the cache is emptied, so the old build no longer
        // uses the cache's glyphs. In the cold case the time includes emptying the cache as well
        // as filling it.
        provider.Clear();
        if (!warm) D->Cache->ClearCache();
        benchmark::DoNotOptimize(
            provider.CreateMeshData(D->Hal.GetPtr(), layout.GetPtr(), m, Matrix4x4(), 1, 1, 1));
    }
    state.counters["layers"] = double(provider.GetLayerCount());
}
void BM_CreateMeshDataCold(benchmark::State& state)
{
    BuildBench(state, false);
}
void BM_CreateMeshDataWarm(benchmark::State& state)
{
    BuildBench(state, true);
}
BENCHMARK(BM_CreateMeshDataCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateMeshDataWarm)->Unit(benchmark::kMicrosecond);

// Fields of one batch whose providers are built from their own layouts.
struct Fields
{
    // Builds all providers first, then links the entries, then lets the batch take up the chain.
    // Count must be at least 1, since the chain starts at node 0.
    explicit Fields(unsigned count)
    {
        Batch.Adopt(new TextBatch(D->Hal.GetPtr()));
        for (unsigned i = 0; i < count; ++i)
        {
            Nodes.push_back(std::make_unique<TreeCacheText>(nullptr, D->Cache.GetPtr(), 1));
            // Moves field i down by i * 20, one line height, so the fields stand below each other.
            Nodes.back()->M =
                D->Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(1, 0, 0, 1, 0, float(i) * 20.0f));
            Layouts.push_back(MakeLayout(1, 20, i));
            Build(i);
        }
        // Links each entry to the next and ends the chain with null. The nodes are allocated
        // singly, so their entries' addresses do not change when the vector grows.
        for (unsigned i = 0; i < count; ++i)
            Nodes[i]->Entry.pChain = i + 1 < count ? &Nodes[i + 1]->Entry : nullptr;
        Batch->Synchronise(D->Hal.GetPtr(), &Nodes[0]->Entry);
        // Runs one frame outside any timed loop, so the first measured frame starts from a batch
        // that has already been prepared.
        Frame();
    }
    // The nodes, whose entries the batch was given, go before the batch. The layouts are destroyed
    // after both as ordinary members.
    ~Fields()
    {
        Nodes.clear();
        Batch.Clear();
    }
    void Build(unsigned i)
    {
        TreeCacheText& n = *Nodes[i];
        n.GetProvider().CreateMeshData(D->Hal.GetPtr(), Layouts[i].GetPtr(), n.M, Matrix4x4(), 1, 1, 1);
    }
    // The layout stays the same; the change lies in dropping the field's meshes and building new
    // ones, which is what the batch has to take up in the next frame.
    void Change(unsigned i)
    {
        Nodes[i]->DropMeshes(D->Hal.GetPtr());
        Build(i);
    }
    void Frame()
    {
        RenderQueueEntry item{{Batch.GetPtr(), nullptr}, 0};
        // Prepare is called until it returns 0, and only then is the batch executed.
        while (Batch->Prepare(item, Processor, 1) != 0)
        {
        }
        Batch->Execute(item, Processor);
    }

    RenderQueueProcessor Processor{D->Hal.GetPtr(), nullptr};
    Ptr<TextBatch> Batch;
    std::vector<std::unique_ptr<TreeCacheText>> Nodes;
    std::vector<Ptr<TextLayout>> Layouts;
};

void BM_FrameOneChanged(benchmark::State& state)
{
    Fields f(200);
    unsigned k = 0;
    for (auto _ : state)
    {
        // Moves on to another field each pass and returns to the first after 200, so the cost is
        // not tied to one place in the batch.
        f.Change(k++ % 200);
        f.Frame();
    }
}
void BM_FrameAllChanged(benchmark::State& state)
{
    Fields f(200);
    for (auto _ : state)
    {
        // Rebuilds all 200 fields before a single frame, so the time holds 200 mesh builds against
        // one in BM_FrameOneChanged.
        for (unsigned i = 0; i < 200; ++i)
            f.Change(i);
        f.Frame();
    }
}
BENCHMARK(BM_FrameOneChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAllChanged)->Unit(benchmark::kMicrosecond);

void BM_FrameUnchanged(benchmark::State& state)
{
    Fields f(100);
    for (auto _ : state)
        f.Frame();
    // Shows into how many primitives the batch gathered its fields.
    state.counters["primitives"] = double(f.Batch->GetPrimitiveCount());
}
void BM_VectorOfMeshes(benchmark::State& state)
{
    Fields f(100);
    // Takes one pair for each layer of each field, so the baseline goes over the same meshes as
    // the batch, without any grouping.
    std::vector<std::pair<Ptr<MeshBase>, HMatrix>> meshes;
    for (auto& n : f.Nodes)
        for (unsigned l = 0; l < n->GetProvider().GetLayerCount(); ++l)
            meshes.emplace_back(n->GetProvider().GetLayer(l).pMesh, n->GetProvider().GetLayer(l).Matrix);
    for (auto _ : state)
    {
        for (auto& m : meshes)
        {
            // Reads the matrix and makes one virtual call for each mesh, the least that drawing
            // them one by one would take.
            benchmark::DoNotOptimize(m.second.GetMatrix2D());
            D->Hal->DrawPrimitiveBatches(nullptr, nullptr, nullptr, nullptr);
        }
    }
}
BENCHMARK(BM_FrameUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorOfMeshes)->Unit(benchmark::kMicrosecond);

// The order matters: the glyph cache takes its host and fill manager from the HAL, so it is
// connected only after InitHAL has succeeded. On failure it returns false with the cache and face
// still null.
bool SetUp()
{
    D = new Data;
    D->Hal.Adopt(new BenchHAL());
    HALInitParams p;
    p.ConfigFlags = HALConfig_NoDefaultTarget;
    if (!D->Hal->InitHAL(p)) return false;
    D->Cache.Adopt(new GlyphCache());
    D->Cache->SetHal(D->Hal->GetGlyphCacheHost(), D->Hal->GetPrimitiveFillManager());
    D->Face.Adopt(new BenchFont());
    return true;
}

void TearDown()
{
    delete D;
    // Cleared after the delete, so the global does not keep pointing at freed data.
    D = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}
