// Every shape fill of the conformance corpus through the real tessellator: each DefineShape 1-4 and
// both ends of each morph (sprites included), every fill layer without and with edge anti-aliasing
// (the width the shapes ask for), at scales 0.05, 1 and 20, through the mesh provider with the real
// toolkit in a recording HAL. No piece may be dropped by the monotonicity check; anti-aliased meshes
// keep their indices in range, their vertex flags in the documented set and no piece triangle turned
// over; every vertex is finite; at scale 1 without anti-aliasing each style's mesh area is the exact
// area of the paths the tessellator was given. The run reports shapes, layers, triangles, dropped pieces, unfinished ear runs, the
// anti-aliased meshes and the slowest shape. A second run strokes every stroke layer the same way,
// with and without anti-aliasing, through whichever stroker the provider picks, and reports the
// layers each stroker took and any layer slower than a second.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "render/RecordingHAL.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/fx/load/CorpusShapes.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/tess/support/EdgeAAChecks.h"
#include "tests/render/tess/support/TessChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;

namespace
{

struct Counts
{
    std::atomic<uint64_t> Shapes{0}, Layers{0}, Meshes{0}, Triangles{0}, Dropped{0}, EarStops{0}, Failed{0};
    std::atomic<uint64_t> Solid{0}, Hairline{0}, Outline{0}, Empty{0}, SlowLayers{0};
    std::atomic<uint64_t> AAMeshes{0}, AATriangles{0}, AAFaults{0}, AAInverted{0}, NonFinite{0};
    // Tessellations whose areas were compared with the exact ones, those that differed, and those
    // too large for the exact reference (its cost grows with the cube of the segments).
    std::atomic<uint64_t> AreaChecked{0}, AreaWrong{0}, AreaTooLarge{0};
    std::atomic<int64_t> SlowestAAMicros{0}; // one anti-aliased layer at one scale
    std::atomic<int64_t> SlowestMicros{0};
    // Sum of one hash per mesh request (file, layer, scale, flags, vertex bytes, indices): the order
    // the files are walked in does not change it, a changed mesh does.
    std::atomic<uint64_t> MeshHash{0};
} TheCounts;
thread_local const char* CurrentFile = "";
// Set before a run: stroke layers instead of fill layers.
bool StrokeRun = false;

std::mutex FirstWrongLock;
std::string FirstWrongArea; // under the lock

constexpr size_t MaxAreaSegments = 3000;

// The fill tessellator of the toolkit below: it keeps the paths it is given, and when asked compares
// each style's area of its plain (not anti-aliased) mesh with the exact area of those paths as it reads
// them (open paths closed where their ends do not cancel), as the tessellator's own tests do.
class AreaCheckingTessellator final : public Render::FillTessellator
{
public:
    using FillTessellator::FillTessellator;

    void Clear() override
    {
        FillTessellator::Clear();
        Paths.clear();
        Current = {};
    }
    void AddVertex(float x, float y) override
    {
        FillTessellator::AddVertex(x, y);
        Current.Points.push_back({x, y});
    }
    void ClosePath() override
    {
        FillTessellator::ClosePath();
        Current.ClosePath = true;
    }
    void FinalizePath(unsigned left, unsigned right, bool leftComplex, bool rightComplex) override
    {
        FillTessellator::FinalizePath(left, right, leftComplex, rightComplex);
        Current.Left = left, Current.Right = right;
        Paths.push_back(std::move(Current));
        Current = {};
    }
    void Tessellate(bool autoSplitMeshes) override
    {
        FillTessellator::Tessellate(autoSplitMeshes);
        if (Check && !HasFailed() && !IsEdgeAAOn()) CompareAreas();
    }

    bool Check = false;

private:
    void CompareAreas() const
    {
        const LsTest::TestPathSet filled = LsTest::AsFilled(Paths);
        if (LsTest::Segments(filled).size() > MaxAreaSegments)
        {
            TheCounts.AreaTooLarge++;
            return;
        }
        const std::vector<double> exact = LsTest::ExactStyleAreas(filled, GetFillRule() == Render::FillRule_EvenOdd);
        std::map<unsigned, double> got;
        for (const LsTest::TessMeshData& m : LsTest::ReadMeshes(*this).Meshes)
            for (size_t t = 0; t + 2 < m.Indices.size(); t += 3)
            {
                const Render::TessVertex& a = m.Vertices[m.Indices[t]];
                got[a.Styles[0]] += std::fabs(LsTest::TriangleArea2(a, m.Vertices[m.Indices[t + 1]],
                                                                    m.Vertices[m.Indices[t + 2]])) /
                                    2;
            }
        TheCounts.AreaChecked++;
        for (unsigned style = 1; style < exact.size(); ++style)
        {
            const double mesh = got.count(style) ? got.at(style) : 0.0;
            // Float vertices: a relative error of single precision, and a little for slivers.
            if (std::fabs(mesh - exact[style]) <= 1e-4 * exact[style] + 1e-2) continue;
            TheCounts.AreaWrong++;
            std::lock_guard<std::mutex> hold(FirstWrongLock);
            if (FirstWrongArea.empty())
                FirstWrongArea = std::string(CurrentFile) + " style " + std::to_string(style) + ": mesh area " +
                                 std::to_string(mesh) + ", exact " + std::to_string(exact[style]);
            return;
        }
    }

    LsTest::TestPathSet Paths;
    LsTest::TestContour Current;
};

// The hardware layer's toolkit with the area-checking fill tessellator in place of its own.
class CheckingMeshGenerator final : public Render::MeshGenerator
{
public:
    explicit CheckingMeshGenerator(MemoryHeap* heap) : Tools(heap), Fill(Tools.GetHeap(0), Tools.GetHeap(1)) {}
    ~CheckingMeshGenerator() override { Fill.Clear(); }

    void Clear() override
    {
        Fill.Clear(); // before the heaps its arrays live on go
        Tools.Clear();
    }
    Render::Tessellator* GetTessellator() override { return &Fill; }
    Render::Stroker* GetStroker() override { return Tools.GetStroker(); }
    Render::StrokerAA* GetStrokerAA() override { return Tools.GetStrokerAA(); }
    Render::StrokerAux* GetStrokerAux() override { return Tools.GetStrokerAux(); }
    Render::StrokePathCollector* GetStrokePathCollector() override { return Tools.GetStrokePathCollector(); }
    AreaCheckingTessellator* GetFillTessellator() { return &Fill; }

private:
    Render::MeshGeneratorImpl Tools;
    AreaCheckingTessellator Fill;
};

uint64_t Fnv(uint64_t h, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

void NoteMesh(const LsTest::RecordingVertexOutput& out, unsigned layer, float scale, unsigned flags)
{
    uint64_t h = Fnv(0xcbf29ce484222325ull, CurrentFile, std::strlen(CurrentFile));
    const unsigned key[3] = {layer, unsigned(scale * 100), flags};
    h = Fnv(h, key, sizeof key);
    for (size_t f = 0; f < out.Vertices.size(); ++f)
    {
        h = Fnv(h, out.Vertices[f].data(), out.Vertices[f].size());
        h = Fnv(h, out.Indices[f].data(), out.Indices[f].size() * sizeof(uint16_t));
    }
    TheCounts.MeshHash += h;
}

void NoteSlowest(int64_t micros)
{
    for (int64_t seen = TheCounts.SlowestMicros.load(); micros > seen;)
        if (TheCounts.SlowestMicros.compare_exchange_weak(seen, micros)) break;
}

// Every stroke layer at three scales, anti-aliased and not; the tool holding a mesh afterwards is the
// one the provider chose.
void Stroke(CheckingMeshGenerator& gen, Render::RecordingHAL* hal,
            const Render::ShapeMeshProvider& provider)
{
    for (unsigned layer = 0; layer < provider.GetLayerCount(); ++layer)
    {
        if (!provider.GetLayer(layer).StrokeStyle) continue;
        TheCounts.Layers++;
        for (float scale : {0.05f, 1.0f, 20.0f})
            for (unsigned flags : {unsigned(Render::MeshFlag_EdgeAA), 0u})
            {
                const auto t0 = std::chrono::steady_clock::now();
                LsTest::RecordingVertexOutput out;
                Render::MeshRequest req;
                req.Layer = layer;
                req.ViewMatrix = Matrix2x4::Scaling(scale, scale);
                TheCounts.Meshes += provider.GetData(hal, req, &out, flags);
                TheCounts.Triangles += out.IndicesSeen / 3;
                NoteMesh(out, layer, scale, flags);
                if (gen.GetStrokerAA()->GetMeshCount())
                    TheCounts.Solid++;
                else if (gen.GetStrokerAux()->GetMeshCount())
                    TheCounts.Hairline++;
                else if (gen.GetTessellator()->GetMeshCount())
                {
                    TheCounts.Outline++;
                    const Render::FillTessellator& t = *gen.GetFillTessellator();
                    TheCounts.Failed += t.HasFailed() && !t.HasReachedOutputLimit() && scale <= 1;
                }
                else
                    TheCounts.Empty++;
                const double took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (took > 1)
                {
                    TheCounts.SlowLayers++;
                    std::printf("slow: %s stroke layer %u scale %g flags %u: %.3f s, %llu triangles\n",
                                CurrentFile, layer, scale, flags, took,
                                (unsigned long long)out.IndicesSeen / 3);
                }
            }
    }
}

void Tessellate(const Render::ShapeDataInterface& shape)
{
    thread_local CheckingMeshGenerator gen(Memory::GetGlobalHeap());
    Ptr<Render::RecordingHAL> hal;
    hal.Adopt(new Render::RecordingHAL());
    hal->pMeshGenerator = &gen;
    Ptr<Render::ShapeMeshProvider> provider;
    provider.Adopt(new Render::ShapeMeshProvider(const_cast<Render::ShapeDataInterface*>(&shape)));
    TheCounts.Shapes++;
    const auto start = std::chrono::steady_clock::now();
    if (StrokeRun) Stroke(gen, hal.GetPtr(), *provider);
    for (unsigned layer = 0; !StrokeRun && layer < provider->GetLayerCount(); ++layer)
    {
        if (provider->GetLayer(layer).StrokeStyle) continue;
        TheCounts.Layers++;
        for (float scale : {0.05f, 1.0f, 20.0f})
            for (unsigned flags : {0u, unsigned(Render::MeshFlag_EdgeAA)})
            {
                const auto t0 = std::chrono::steady_clock::now();
                LsTest::RecordingVertexOutput out;
                Render::MeshRequest req;
                req.Layer = layer;
                req.ViewMatrix = Matrix2x4::Scaling(scale, scale);
                gen.GetFillTessellator()->Check = scale == 1.0f && flags == 0;
                const unsigned meshes = provider->GetData(hal.GetPtr(), req, &out, flags);
                gen.GetFillTessellator()->Check = false;
                TheCounts.Meshes += meshes;
                TheCounts.Triangles += out.IndicesSeen / 3;
                NoteMesh(out, layer, scale, flags);
                const Render::FillTessellator& t = *gen.GetFillTessellator();
                if (flags && t.IsEdgeAAOn() && !t.HasFailed())
                {
                    const LsTest::AAFaults f = LsTest::CheckAAOutput(t);
                    TheCounts.AAMeshes += meshes;
                    TheCounts.AATriangles += out.IndicesSeen / 3;
                    TheCounts.AAFaults += f.Indices + f.Flags + f.NonFinite;
                    TheCounts.AAInverted += f.Inverted;
                }
                if (!t.HasFailed())
                    for (const LsTest::TessMeshData& m : LsTest::ReadMeshes(t).Meshes)
                        for (const Render::TessVertex& v : m.Vertices)
                            TheCounts.NonFinite += !std::isfinite(v.x) || !std::isfinite(v.y);
                TheCounts.Dropped += t.GetDroppedPieceCount();
                TheCounts.EarStops += t.GetEarStopCount();
                // A tessellation stopped at the vertex limit had its result thrown away anyway.
                TheCounts.Failed += t.HasFailed() && !t.HasReachedOutputLimit() && scale <= 1;
                const double took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                for (int64_t seen = TheCounts.SlowestAAMicros.load(); flags && took * 1e6 > seen;)
                    if (TheCounts.SlowestAAMicros.compare_exchange_weak(seen, int64_t(took * 1e6))) break;
                if (took > 1)
                    std::printf("slow: %s layer %u scale %g flags %u: %.3f s, %llu triangles%s\n",
                                CurrentFile, layer, scale, flags, took,
                                (unsigned long long)out.IndicesSeen / 3,
                                t.HasReachedOutputLimit() ? ", over the vertex limit"
                                : t.HasFailed()           ? ", over the sweep budget"
                                                          : "");
            }
    }
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    NoteSlowest(micros);
    hal.Clear();
}

void TessShapeLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new StyledShapeData());
    shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true);
    Tessellate(*shape);
    stream->SetPosition(at);
    ShapeLoader(process, tag);
}

void TessMorphLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<MorphCharacterDef> morph;
    morph.Adopt(new MorphCharacterDef());
    morph->Read(process, tag);
    Tessellate(*morph->GetShape());
    Tessellate(*morph->GetEndShape());
    stream->SetPosition(at);
    ShapeMorphLoader(process, tag);
}

using ShapeTessCorpusTest = LsTest::KernelFixture;

TEST_F(ShapeTessCorpusTest, EveryFillTessellatesWithoutDroppedPieces)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    LsTest::LoadCorpusShapes(files, TessShapeLoader, TessMorphLoader,
                             [](const std::string& f) { CurrentFile = f.c_str(); });
    Counts& c = TheCounts;
    EXPECT_GT(c.Shapes.load(), 0u);
    EXPECT_GT(c.Triangles.load(), 0u);
    EXPECT_EQ(c.Dropped.load(), 0u);
    EXPECT_EQ(c.NonFinite.load(), 0u) << "vertices that are not finite";
    EXPECT_EQ(c.Failed.load(), 0u) << "failed tessellations at scales 0.05 and 1";
    EXPECT_GT(c.AAMeshes.load(), 0u);
    EXPECT_EQ(c.AAFaults.load(), 0u)
        << "anti-aliased meshes with indices out of range, undocumented flags or NaN";
    EXPECT_EQ(c.AAInverted.load(), 0u) << "piece triangles left turned over";
    EXPECT_GT(c.AreaChecked.load(), 0u);
    EXPECT_EQ(c.AreaWrong.load(), 0u) << "tessellations whose areas differ from the exact ones; first: "
                                      << FirstWrongArea;
    std::printf(
        "%llu shapes (morph ends apart), %llu fill layers, %llu meshes at three scales with and without "
        "anti-aliasing, %llu triangles, %llu dropped pieces, %llu unfinished ear runs; anti-aliased: %llu "
        "meshes, %llu triangles, %llu faults, %llu inverted piece triangles, slowest %.3f s; slowest shape "
        "%.3f s; mesh hash %016llx; areas: %llu compared, %llu wrong, %llu over %zu segments\n",
        (unsigned long long)c.Shapes.load(), (unsigned long long)c.Layers.load(),
        (unsigned long long)c.Meshes.load(), (unsigned long long)c.Triangles.load(),
        (unsigned long long)c.Dropped.load(), (unsigned long long)c.EarStops.load(),
        (unsigned long long)c.AAMeshes.load(), (unsigned long long)c.AATriangles.load(),
        (unsigned long long)c.AAFaults.load(), (unsigned long long)c.AAInverted.load(),
        double(c.SlowestAAMicros.load()) / 1e6, double(c.SlowestMicros.load()) / 1e6,
        (unsigned long long)c.MeshHash.load(), (unsigned long long)c.AreaChecked.load(),
        (unsigned long long)c.AreaWrong.load(), (unsigned long long)c.AreaTooLarge.load(), MaxAreaSegments);
}

TEST_F(ShapeTessCorpusTest, EveryStrokeLayerStrokes)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    TheCounts.Shapes = TheCounts.Layers = TheCounts.Meshes = TheCounts.Triangles = TheCounts.Failed = 0;
    TheCounts.SlowestMicros = 0;
    TheCounts.MeshHash = 0;
    StrokeRun = true;
    LsTest::LoadCorpusShapes(files, TessShapeLoader, TessMorphLoader,
                             [](const std::string& f) { CurrentFile = f.c_str(); });
    StrokeRun = false;
    Counts& c = TheCounts;
    EXPECT_GT(c.Layers.load(), 0u);
    EXPECT_GT(c.Solid.load(), 0u);
    EXPECT_GT(c.Hairline.load(), 0u);
    EXPECT_GT(c.Outline.load(), 0u);
    EXPECT_GT(c.Triangles.load(), 0u);
    EXPECT_EQ(c.Failed.load(), 0u) << "failed outline tessellations at scales 0.05 and 1";
    std::printf("%llu shapes (morph ends apart), %llu stroke layers, %llu meshes at three scales with and "
                "without anti-aliasing, %llu triangles; by stroker: %llu anti-aliased, %llu hairline, %llu "
                "outline, %llu empty; %llu layers over 1 s, slowest shape %.3f s; mesh hash %016llx\n",
                (unsigned long long)c.Shapes.load(), (unsigned long long)c.Layers.load(),
                (unsigned long long)c.Meshes.load(), (unsigned long long)c.Triangles.load(),
                (unsigned long long)c.Solid.load(), (unsigned long long)c.Hairline.load(),
                (unsigned long long)c.Outline.load(), (unsigned long long)c.Empty.load(),
                (unsigned long long)c.SlowLayers.load(), double(c.SlowestMicros.load()) / 1e6,
                (unsigned long long)c.MeshHash.load());
}

} // namespace
