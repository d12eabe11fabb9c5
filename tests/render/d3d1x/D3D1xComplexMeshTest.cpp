// Complex meshes on the record backend: a mesh of one fill drawn for many instances is instanced in
// batches of up to 24 from feature level 10 on (one draw counted per batch, each instance with its
// own matrix), and drawn once per instance at level 9_3; the queue's preparation generates meshes
// into the mesh cache; the HAL's stroke query toolkit outlines strokes for the movie's hit tests.
#include "port/gpu/Record.h"
#include "render/ShapeData.h"
#include "render/d3d1x/HAL.h"
#include "render/meshcache/MeshCache.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// One layer of one vertex-colour fill: a square.
class OneFillProvider final : public MeshProvider
{
public:
    bool GetData(Render::HAL*, const MeshRequest&, VertexOutput* output, unsigned) const override
    {
        VertexOutputFill fill;
        fill.VertexCount = 4;
        fill.IndexCount = 6;
        fill.pFormat = &ShapeVertexFormat;
        fill.MergeFlags = FillMerge_EdgeAlpha;
        if (!output->Begin(&fill, 1, Matrix2x4())) return false;
        const ShapeVertex v[4] = {{0, 0, 0xFF336699u, 0xFF, 0, {0, 0}},
                                  {10, 0, 0xFF336699u, 0xFF, 0, {0, 0}},
                                  {10, 10, 0xFF336699u, 0xFF, 0, {0, 0}},
                                  {0, 10, 0xFF336699u, 0xFF, 0, {0, 0}}};
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        output->SetVertices(0, 0, v, 4);
        output->SetIndices(0, 0, idx, 6);
        output->End();
        return true;
    }
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(FillData* out, unsigned, unsigned, unsigned) const override
    {
        *out = FillData(Fill_VColor);
    }
};

// A layer that cannot be made.
class FailingProvider final : public MeshProvider
{
public:
    bool GetData(Render::HAL*, const MeshRequest&, VertexOutput*, unsigned) const override { return false; }
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(FillData* out, unsigned, unsigned, unsigned) const override
    {
        *out = FillData(Fill_VColor);
    }
};

class D3D1xComplexMesh : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void TearDown() override
    {
        StopHAL();
        Gpu.Close();
        KernelFixture::TearDown();
    }
};

} // namespace

TEST_F(D3D1xComplexMesh, InstancesInBatchesOf24FromLevel10)
{
    struct Case
    {
        gpu::FeatureLevel Level;
        unsigned Instances;
        std::vector<unsigned> Batches; // instance counts of the instanced draws
        unsigned Singles;              // draws of one instance each
    } cases[] = {{gpu::Level_11_0, 50, {24, 24, 2}, 0},
                 {gpu::Level_11_0, 48, {24, 24}, 0},
                 {gpu::Level_10_0, 1, {}, 1},
                 {gpu::Level_9_3, 50, {}, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << uint32_t(c.Level) << std::dec << " x" << c.Instances);
        gpu::RecordSettings settings = gpu::RecordSettings::Default();
        settings.Level = c.Level;
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, settings));
        StartHAL(64, 64);
        ASSERT_FALSE(HasFatalFailure());
        D3D1x::HAL* hal = Hal.GetPtr();
        {
            Ptr<OneFillProvider> provider;
            provider.Adopt(new OneFillProvider);
            Ptr<ComplexMesh> mesh;
            mesh.Adopt(
                new ComplexMesh(provider.GetPtr(), hal->GetPrimitiveFillManager(), Matrix2x4(), 0, 0, 0));
            std::vector<HMatrix> handles;
            for (unsigned i = 0; i < c.Instances; ++i)
                handles.push_back(hal->GetMatrixPool()->CreateMatrix(Matrix2x4(1, 0, 0, 1, float(i), 0)));
            ASSERT_TRUE(hal->BeginFrame());
            ASSERT_TRUE(hal->BeginScene());
            hal->BeginDisplay(Color(0), Viewport(64, 64, 0, 0, 64, 64), Matrix2F());
            HALStats before, after;
            hal->GetStats(&before, false);
            gpu::clearRecordLog();
            hal->DrawProcessedComplexMeshes(mesh.GetPtr(), StridedMatrixList{handles.data(), c.Instances});
            hal->GetStats(&after, false);
            std::vector<unsigned> batches;
            unsigned singles = 0;
            for (const std::string& l : gpu::recordLog())
            {
                unsigned indices, instances;
                if (std::sscanf(l.c_str(), "drawIndexedInstanced %u %u", &indices, &instances) == 2)
                    batches.push_back(instances);
                else if (l.rfind("drawIndexed ", 0) == 0)
                    ++singles;
            }
            EXPECT_EQ(batches, c.Batches);
            EXPECT_EQ(singles, c.Singles);
            EXPECT_EQ(after.Primitives - before.Primitives, unsigned(c.Batches.size()) + c.Singles);
            hal->EndDisplay();
            hal->EndScene();
            hal->EndFrame();
        }
        StopHAL();
        Gpu.Close();
    }
}

// The queue's preparation of a mesh pair generates the complex mesh into the HAL's mesh cache: true
// once it is there (and again without generating), false for a mesh that cannot be made, true for none.
TEST_F(D3D1xComplexMesh, PreparationGeneratesIntoTheMeshCache)
{
    ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
    StartHAL(64, 64);
    ASSERT_FALSE(HasFatalFailure());
    D3D1x::HAL* hal = Hal.GetPtr();
    RenderQueueProcessor* processor = hal->GetRenderQueueProcessor();
    ASSERT_NE(processor, nullptr);
    {
        Ptr<OneFillProvider> good;
        good.Adopt(new OneFillProvider);
        Ptr<FailingProvider> bad;
        bad.Adopt(new FailingProvider);
        Ptr<ComplexMesh> mesh, broken;
        mesh.Adopt(new ComplexMesh(good.GetPtr(), hal->GetPrimitiveFillManager(), Matrix2x4(), 0, 0, 0));
        broken.Adopt(new ComplexMesh(bad.GetPtr(), hal->GetPrimitiveFillManager(), Matrix2x4(), 0, 0, 0));
        ASSERT_TRUE(hal->BeginFrame());
        const RenderQueueEntry entry{};
        EXPECT_EQ(mesh->pCacheItem, nullptr);
        EXPECT_TRUE(processor->PrepareComplexMesh(hal, mesh.GetPtr(), entry));
        ASSERT_NE(mesh->pCacheItem, nullptr);
        MeshCacheItem* item = mesh->pCacheItem;
        EXPECT_EQ(item->VertexCount, 4u);
        EXPECT_TRUE(processor->PrepareComplexMesh(hal, mesh.GetPtr(), entry));
        EXPECT_EQ(mesh->pCacheItem, item);
        EXPECT_FALSE(processor->PrepareComplexMesh(hal, broken.GetPtr(), entry));
        EXPECT_EQ(broken->pCacheItem, nullptr);
        EXPECT_TRUE(processor->PrepareComplexMesh(hal, nullptr, entry));
        hal->EndFrame();
    }
    StopHAL();
    Gpu.Close();
}

// The HAL hands out a stroke query toolkit of its own (not the render thread's mesh generator): with
// it a mitered corner hits in the miter's tip, which the round approximation misses. The toolkit is
// counted: a holder keeps it working after the HAL is gone.
TEST_F(D3D1xComplexMesh, StrokeQueriesThroughTheHALsToolkit)
{
    ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
    StartHAL(64, 64);
    ASSERT_FALSE(HasFatalFailure());
    Render::HAL* hal = Hal.GetPtr();
    Ptr<StrokeQueryGenerator> held(hal->GetStrokeQueryGenerator());
    StrokeQueryGenerator* query = held.GetPtr();
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query->GetStroker(), nullptr);
    EXPECT_NE(static_cast<void*>(query->GetStroker()),
              static_cast<void*>(hal->GetMeshGenerator()->GetStroker()));
    {
        Ptr<ShapeDataFloat> d;
        d.Adopt(new ShapeDataFloat());
        StrokeStyleType style;
        style.Width = 4;
        style.Flags = 0x20 | 0x40 | 0x100; // miter joins, butt caps
        style.MiterLimit = 3;
        d->StrokeStyles.PushBack(style);
        d->StartPath(0, 0, 1);
        d->MoveTo(0, 0);
        d->LineTo(10, 0);
        d->LineTo(10, 10);
        d->ClosePath();
        d->EndShape();
        Ptr<ShapeMeshProvider> p;
        p.Adopt(new ShapeMeshProvider(d.GetPtr(), nullptr));
        EXPECT_FALSE(p->HitTestShape(Matrix2x4(), 11.8f, -1.8f, 0, true));
        EXPECT_TRUE(p->HitTestShape(Matrix2x4(), 11.8f, -1.8f, 0, true, nullptr, query));
        EXPECT_FALSE(p->HitTestShape(Matrix2x4(), -1, 0, 0, true, nullptr, query));
        query->Clear();
        StopHAL();
        EXPECT_EQ(query->GetRefCount(), 1);
        EXPECT_TRUE(p->HitTestShape(Matrix2x4(), 11.8f, -1.8f, 0, true, nullptr, query));
        query->Clear();
    }
    Gpu.Close();
}
