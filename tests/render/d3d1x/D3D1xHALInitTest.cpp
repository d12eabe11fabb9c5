// InitHAL on the record backend makes the fixed device state and the shaders; a failure at any of the
// 62 state objects or at a shader gives false and leaves nothing alive, and ShutdownHAL lets go of all.
#include "port/gpu/Record.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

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
    bool init(uint32_t flags, Ptr<D3D1x::HAL>* out)
    {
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
    for (uint32_t mode = 0; mode < 4; ++mode)
        EXPECT_EQ(hal->IsRasterModeSupported(mode), mode != 2) << mode;
    hal->ShutdownHAL();
    EXPECT_EQ(liveObjects(), 0u);
    hal.Clear();

    ASSERT_TRUE(init(D3D1x::ShaderConfig_LazyCreation, &hal));
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::PixelShader), 0u);
    hal->ShutdownHAL();
}

TEST_F(D3D1xHALInit, AFailureAnywhereLeavesNothing)
{
    const std::pair<gpu::RecordKind, uint32_t> points[] = {
        {gpu::RecordKind::BlendState, 41},     {gpu::RecordKind::DepthStencilState, 10},
        {gpu::RecordKind::RasterizerState, 3}, {gpu::RecordKind::Buffer, 8},
        {gpu::RecordKind::VertexShader, 1},    {gpu::RecordKind::PixelShader, 1},
        {gpu::RecordKind::PixelShader, 150}};
    for (auto [kind, last] : points)
        for (uint32_t n = (last > 100 ? last : 1); n <= last; ++n)
        {
            SCOPED_TRACE(testing::Message() << "kind " << uint32_t(kind) << " object " << n);
            gpu::setRecordFailNth(kind, n);
            Ptr<D3D1x::HAL> hal;
            EXPECT_FALSE(init(0, &hal));
            gpu::setRecordFailNth(kind, 0);
            EXPECT_EQ(liveObjects(), 0u);
        }
}
