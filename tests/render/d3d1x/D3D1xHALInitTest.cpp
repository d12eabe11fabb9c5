// InitHAL on the record backend makes the fixed device state and the shaders; a failure at any of the
// 62 state objects or at a shader gives false and leaves nothing alive, and ShutdownHAL lets go of all.
#include "port/gpu/Record.h"
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Sums the live objects of the kinds that InitHAL creates, so 0 means that nothing was leaked.
// Textures and views are not in the sum, which lets a test hold its own.
uint32_t liveObjects()
{
    uint32_t n = 0;
    for (gpu::RecordKind k :
         {gpu::RecordKind::BlendState, gpu::RecordKind::DepthStencilState, gpu::RecordKind::RasterizerState,
          gpu::RecordKind::Buffer, gpu::RecordKind::VertexShader, gpu::RecordKind::PixelShader})
        n += gpu::recordLive(k);
    return n;
}

class D3D1xHALInit : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record));
    }
    void TearDown() override
    {
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // Builds a new HAL into *out and initialises it on the fixture's device. The caller keeps the
    // HAL even when this returns false, so tests can count live objects while the failed HAL still
    // exists.
    bool init(uint32_t flags, Ptr<D3D1x::HAL>* out)
    {
        // Adopt takes over the reference that new created, without adding another.
        out->Adopt(new D3D1x::ProfilerHAL(nullptr));
        HALInitParams p;
        p.pDevice = Gpu.Device.get();
        p.pContext = Gpu.Context.get();
        p.ConfigFlags = flags;
        return (*out)->InitHAL(p);
    }
    LsTest::GpuDevice Gpu;
};

} // namespace

TEST_F(D3D1xHALInit, MakesItsStateAndLetsGo)
{
    Ptr<D3D1x::HAL> hal;
    ASSERT_TRUE(init(0, &hal));
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::BlendState), 41u);
    EXPECT_EQ(hal->GetShaderManager().getShaderSet(), 3);
    EXPECT_GT(gpu::recordLive(gpu::RecordKind::PixelShader), 0u); // made at start-up
    // Of the four modes, 0, 1 and 3 must be reported as supported and 2 as not.
    for (uint32_t mode = 0; mode < 4; ++mode)
        EXPECT_EQ(hal->IsRasterModeSupported(mode), mode != 2) << mode;
    // Counted while hal is still held, so the zero proves that ShutdownHAL releases the objects
    // and does not leave it to the destructor.
    hal->ShutdownHAL();
    EXPECT_EQ(liveObjects(), 0u);
    hal.Clear();

    // With lazy creation no pixel shader may exist straight after init, in contrast to the
    // start-up case above.
    ASSERT_TRUE(init(D3D1x::ShaderConfig_LazyCreation, &hal));
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::PixelShader), 0u);
    hal->ShutdownHAL();
}

TEST_F(D3D1xHALInit, AFailureAnywhereLeavesNothing)
{
    // Each pair is a kind and the last object of that kind to fail. The four state kinds add up to
    // 41 + 10 + 3 + 8 = 62. The 150 entry reaches far into the pixel shaders, when many of them
    // are already made and have to be released again.
    const std::pair<gpu::RecordKind, uint32_t> points[] = {
        {gpu::RecordKind::BlendState, 41},     {gpu::RecordKind::DepthStencilState, 10},
        {gpu::RecordKind::RasterizerState, 3}, {gpu::RecordKind::Buffer, 8},
        {gpu::RecordKind::VertexShader, 1},    {gpu::RecordKind::PixelShader, 1},
        {gpu::RecordKind::PixelShader, 150}};
    // A limit up to 100 tries every n from 1, while a larger one tries that n alone. The table so
    // gives 62 state failures, one vertex shader failure and two pixel shader failures, 65 in all.
    for (auto [kind, last] : points)
        for (uint32_t n = (last > 100 ? last : 1); n <= last; ++n)
        {
            SCOPED_TRACE(testing::Message() << "kind " << uint32_t(kind) << " object " << n);
            // Armed before init, so that the nth creation of this kind during InitHAL is the one
            // that fails.
            gpu::setRecordFailNth(kind, n);
            Ptr<D3D1x::HAL> hal;
            EXPECT_FALSE(init(0, &hal));
            // Switched off again before the next turn, so that no failure carries over into it.
            gpu::setRecordFailNth(kind, 0);
            // hal is still in scope here, so InitHAL itself must have undone its partial work.
            EXPECT_EQ(liveObjects(), 0u);
        }
}

TEST_F(D3D1xHALInit, DepthStencilBufferOfTheTopTarget)
{
    // Has tells whether a depth-stencil buffer is bound at all, Stencil whether its format carries
    // stencil bits. D16 and D32 give depth alone, so they are true and false.
    struct Case
    {
        gpu::Format Depth; // Unknown: none
        bool Has, Stencil;
    } cases[] = {{gpu::Format_D24_Unorm_S8_Uint, true, true},
                 {gpu::Format_D32_Float_S8X24_Uint, true, true},
                 {gpu::Format_D16_Unorm, true, false},
                 {gpu::Format_D32_Float, true, false},
                 {gpu::Format_Unknown, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(uint32_t(c.Depth));
        gpu::Texture2DDesc td;
        td.Width = td.Height = 8;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        gpu::Ref<gpu::Resource> colour, depth;
        gpu::Ref<gpu::RenderTargetView> rtv;
        gpu::Ref<gpu::DepthStencilView> dsv;
        ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &colour), gpu::Ok);
        ASSERT_EQ(Gpu.Device->createRenderTargetView(colour.get(), &rtv), gpu::Ok);
        // For Format_Unknown dsv stays null, and the targets are then bound without a
        // depth-stencil view.
        if (c.Depth != gpu::Format_Unknown)
        {
            // The descriptor is reused, so the depth texture keeps the colour target's 8 x 8 size.
            td.Fmt = c.Depth;
            td.Bind = gpu::Bind_DepthStencil;
            ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &depth), gpu::Ok);
            ASSERT_EQ(Gpu.Device->createDepthStencilView(depth.get(), &dsv), gpu::Ok);
        }
        gpu::RenderTargetView* views[] = {rtv.get()};
        // Bound before init, because nothing else hands these views to the HAL: its top target
        // entry has to come from what the context holds.
        Gpu.Context->setRenderTargets(1, views, dsv.get());
        Ptr<D3D1x::HAL> hal;
        ASSERT_TRUE(init(D3D1x::ShaderConfig_LazyCreation, &hal));
        EXPECT_EQ(hal->checkDepthStencilBuffer(), c.Has);
        EXPECT_EQ(hal->checkDepthStencilBuffer(), c.Has); // examined once, answered again
        // The entry at the highest index is the top one. The checks on it come after
        // checkDepthStencilBuffer, which fills in its StencilDesc.
        const RenderTargetEntry* top = hal->GetRenderTargetEntry(hal->GetRenderTargetCount() - 1);
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(top->StencilDesc.Examined);
        EXPECT_EQ(top->StencilDesc.Stencil, c.Stencil);
        EXPECT_EQ(top->StencilDesc.StencilNesting, c.Stencil);
        EXPECT_EQ(top->StencilDesc.Depth, c.Has);
        hal->ShutdownHAL();
        // Unbound before this turn's views go out of scope and before the next HAL is initialised
        // on the same context.
        Gpu.Context->setRenderTargets(0, nullptr, nullptr);
    }
}

TEST_F(D3D1xHALInit, FeatureLevel9DrawsOnlyColourMatrixFilters)
{
    Ptr<Filter> matrix, blur;
    matrix.Adopt(new ColorMatrixFilter());
    blur.Adopt(new BlurFilter(FilterParams()));
    Ptr<FilterSet> onlyMatrix, withBlur;
    onlyMatrix.Adopt(new FilterSet());
    onlyMatrix->AddFilter(matrix.GetPtr());
    withBlur.Adopt(new FilterSet());
    // This set also holds the colour matrix filter, so the 9_3 case shows that a single
    // unsupported filter is enough to turn down the whole set.
    withBlur->AddFilter(matrix.GetPtr());
    withBlur->AddFilter(blur.GetPtr());
    FilterItem matrixItem(onlyMatrix.GetPtr()), blurItem(withBlur.GetPtr());
    struct Case
    {
        gpu::FeatureLevel Level;
        bool Matrix, Blur;
    } cases[] = {{gpu::Level_11_0, true, true}, {gpu::Level_10_0, true, true}, {gpu::Level_9_3, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << uint32_t(c.Level));
        // The feature level is chosen when the device is opened, so the device from SetUp is
        // closed and another opened for each case. TearDown closes the last one.
        Gpu.Close();
        gpu::RecordSettings settings = gpu::RecordSettings::Default();
        settings.Level = c.Level;
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, settings));
        Ptr<D3D1x::HAL> hal;
        ASSERT_TRUE(init(D3D1x::ShaderConfig_LazyCreation, &hal));
        EXPECT_EQ(hal->shouldRenderFilters(&matrixItem), c.Matrix);
        EXPECT_EQ(hal->shouldRenderFilters(&blurItem), c.Blur);
        hal->ShutdownHAL();
    }
}

TEST_F(D3D1xHALInit, ViewportsNarrowerThanAPixelAreSetOnePixelWide)
{
    gpu::Texture2DDesc td;
    td.Width = td.Height = 64;
    td.Fmt = gpu::Format_R8G8B8A8_Unorm;
    td.Bind = gpu::Bind_RenderTarget;
    gpu::Ref<gpu::Resource> colour;
    gpu::Ref<gpu::RenderTargetView> rtv;
    ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &colour), gpu::Ok);
    ASSERT_EQ(Gpu.Device->createRenderTargetView(colour.get(), &rtv), gpu::Ok);
    gpu::RenderTargetView* views[] = {rtv.get()};
    Gpu.Context->setRenderTargets(1, views, nullptr);
    Ptr<D3D1x::HAL> hal;
    ASSERT_TRUE(init(D3D1x::ShaderConfig_LazyCreation, &hal));
    struct Case
    {
        // A size of 0 is raised to 1 in either direction, so 0x5 becomes 1x5 and 20x0 becomes
        // 20x1, with the position unchanged. The 16x16 case checks that ordinary sizes pass
        // through as they are.
        Viewport VP;
        const char* Line;
    } cases[] = {{Viewport(64, 64, 10, 12, 0, 5), "setViewports 10,12 1x5 depth 0..1"},
                 {Viewport(64, 64, 4, 4, 20, 0), "setViewports 4,4 20x1 depth 0..1"},
                 {Viewport(64, 64, 8, 8, 16, 16), "setViewports 8,8 16x16 depth 0..1"}};
    ASSERT_TRUE(hal->BeginFrame());
    ASSERT_TRUE(hal->BeginScene());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Line);
        // The log is emptied for each case, so the count below covers only what this BeginDisplay
        // recorded.
        gpu::clearRecordLog();
        hal->BeginDisplay(Color(0), c.VP, Matrix2F());
        EXPECT_EQ(LsTest::CountRecordLines(c.Line), 1);
        hal->EndDisplay();
    }
    hal->EndScene();
    hal->EndFrame();
    hal->ShutdownHAL();
}

TEST_F(D3D1xHALInit, AMeshCacheBufferFailureFailsInitToo)
{
    // After the eight constant buffers the mesh cache makes its vertex, index and quad buffers.
    for (uint32_t n = 9; n <= 11; ++n)
    {
        SCOPED_TRACE(n);
        gpu::setRecordFailNth(gpu::RecordKind::Buffer, n);
        Ptr<D3D1x::HAL> hal;
        EXPECT_FALSE(init(0, &hal));
        gpu::setRecordFailNth(gpu::RecordKind::Buffer, 0);
        EXPECT_EQ(liveObjects(), 0u);
    }
}

// Mesh cache parameters set through the HAL before InitHAL size the cache's first buffers.
TEST_F(D3D1xHALInit, MeshCacheParametersReachTheCache)
{
    Ptr<D3D1x::HAL> hal;
    // The HAL is made by hand rather than through init(), because the parameters must be set
    // between its construction and InitHAL.
    hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
    MeshCacheParams params;
    // The current parameters are fetched first, so that only the two changed fields differ from
    // the defaults.
    hal->GetMeshCacheConfig()->GetParams(&params);
    params.MemReserve = params.MemGranularity = 0x20000;
    hal->GetMeshCacheConfig()->SetParams(params);
    HALInitParams p;
    p.pDevice = Gpu.Device.get();
    p.pContext = Gpu.Context.get();
    ASSERT_TRUE(hal->InitHAL(p));
    // GetMeshCache returns a more general type, and the cast to the D3D1x cache is not checked at
    // run time. It holds because the HAL made here is a D3D1x one.
    auto* cache = static_cast<D3D1x::MeshCache*>(hal->GetMeshCache());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetParams().MemReserve, 0x20000u);
    EXPECT_EQ(cache->GetParams().MemGranularity, 0x20000u);
    hal->ShutdownHAL();
}
