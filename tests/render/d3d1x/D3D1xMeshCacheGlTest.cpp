// The mesh cache on llvmpipe: a quad written through LockMeshCacheItem is drawn from the cache's
// buffers by a plain program and covers the target in its colour.
#include "render/d3d1x/MeshCache.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Positions pass through unchanged, so corners at -1 and 1 in the vertex data reach the edges of
// the target.
constexpr const char* VsText = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 color;
out vec4 vColor;
void main()
{
    gl_Position = vec4(pos, 0.0, 1.0);
    vColor = color;
}
)";

constexpr const char* PsText = R"(#version 330 core
in vec4 vColor;
out vec4 outColor;
void main()
{
    outColor = vColor;
}
)";

// The layout must match the input elements in the test: two floats at byte 0, four colour bytes at
// byte 8, 12 bytes in all.
struct Vertex
{
    float X, Y;
    uint8_t R, G, B, A;
};

// SetUp can stop before the cache exists when no context is to be had. TearDown still runs then,
// which is why it tests both Cache and Gpu.Device.
class D3D1xGlMeshCache : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        Cache = std::make_unique<D3D1x::MeshCache>();
        ASSERT_TRUE(Cache->Initialize(Gpu.Device.get(), Gpu.Context.get()));
    }
    void TearDown() override
    {
        if (Cache) Cache->Reset();
        Cache.reset();
        if (Gpu.Device)
        {
            // Checked after the cache is gone and before the device closes, so errors raised while
            // the buffers are released count too.
            EXPECT_EQ(gpu::debugErrorCount(), 0u) << gpu::lastDebugError();
        }
        Gpu.Close();
        KernelFixture::TearDown();
    }
    LsTest::GpuDevice Gpu;
    std::unique_ptr<D3D1x::MeshCache> Cache;
};

TEST_F(D3D1xGlMeshCache, AMeshWrittenThroughTheCacheDrawsAsWritten)
{
    // Something first so that the quad does not start at offset 0.
    Render::MeshCacheItem* pad = nullptr;
    // The 40 bytes of this item push the quad away from the start of the buffer. If the draw
    // ignored the item's offset, it would read this unwritten space and the coverage count would
    // fail.
    ASSERT_EQ(Cache->AllocCacheItem(&pad, MeshItem_Mesh, MeshKeyList(), nullptr, 40, 1, 3, false), 3u);
    Render::MeshCacheItem* base = nullptr;
    ASSERT_EQ(
        Cache->AllocCacheItem(&base, MeshItem_Mesh, MeshKeyList(), nullptr, 4 * sizeof(Vertex), 4, 6, false),
        3u);
    auto* item = static_cast<D3D1x::MeshCacheItem*>(base);
    EXPECT_GT(item->VertexOffset, 0u);
    uint8_t* v = nullptr;
    uint16_t* i = nullptr;
    // v and i point at the item's own space, so the quad is written from their start and its
    // indices count from 0.
    ASSERT_TRUE(Cache->LockMeshCacheItem(item, &v, &i));
    const Vertex quad[4] = {{-1, -1, 200, 40, 10, 255},
                            {1, -1, 200, 40, 10, 255},
                            {1, 1, 200, 40, 10, 255},
                            {-1, 1, 200, 40, 10, 255}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(v, quad, sizeof quad);
    std::memcpy(i, indices, sizeof indices);
    // Has to come before the draw, since a buffer must not be drawn from while it is mapped.
    Cache->UnlockBuffers();

    gpu::Texture2DDesc td;
    td.Width = td.Height = 16;
    td.Fmt = gpu::Format_R8G8B8A8_Unorm;
    td.Bind = gpu::Bind_RenderTarget;
    gpu::Ref<gpu::Resource> target;
    gpu::Ref<gpu::RenderTargetView> rtv;
    ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &target), gpu::Ok);
    ASSERT_EQ(Gpu.Device->createRenderTargetView(target.get(), &rtv), gpu::Ok);
    gpu::Ref<gpu::VertexShader> vs;
    gpu::Ref<gpu::PixelShader> ps;
    gpu::Ref<gpu::InputLayout> layout;
    ASSERT_EQ(Gpu.Device->createVertexShader(VsText, strlen(VsText), &vs), gpu::Ok);
    ASSERT_EQ(Gpu.Device->createPixelShader(PsText, strlen(PsText), &ps), gpu::Ok);
    const gpu::InputElement elements[] = {
        {"POSITION", 0, gpu::Format_R32G32_Float, 0, 0, gpu::Input_PerVertex, 0},
        {"COLOR", 0, gpu::Format_R8G8B8A8_Unorm, 0, 8, gpu::Input_PerVertex, 0}};
    ASSERT_EQ(Gpu.Device->createInputLayout(elements, 2, &layout), gpu::Ok);
    gpu::RenderTargetView* views[] = {rtv.get()};
    Gpu.Context->setRenderTargets(1, views, nullptr);
    const gpu::ViewportDesc vp{0, 0, 16, 16, 0, 1};
    Gpu.Context->setViewports(1, &vp);
    gpu::RasterizerDesc rd;
    // Without culling the result does not hang on the winding of the two triangles.
    rd.Cull = gpu::Cull_None;
    gpu::Ref<gpu::RasterizerState> rs;
    ASSERT_EQ(Gpu.Device->createRasterizerState(rd, &rs), gpu::Ok);
    Gpu.Context->setRasterizerState(rs.get());
    gpu::DepthStencilDesc dd;
    dd.DepthEnable = false;
    gpu::Ref<gpu::DepthStencilState> ds;
    ASSERT_EQ(Gpu.Device->createDepthStencilState(dd, &ds), gpu::Ok);
    Gpu.Context->setDepthStencilState(ds.get(), 0);
    // The target starts with alpha 0, so a pixel the quad misses cannot pass for one with alpha
    // 255.
    const float clear[4] = {0, 0, 0, 0};
    Gpu.Context->clearRenderTargetView(rtv.get(), clear);
    Gpu.Context->setVertexShader(vs.get());
    Gpu.Context->setPixelShader(ps.get());
    Gpu.Context->setInputLayout(layout.get());
    gpu::Buffer* vbs[] = {item->pVertexBuffer->GetDeviceBuffer()};
    // The item's place goes into the binding as a byte offset. Indices 0 to 3 then reach its
    // vertices with a base vertex of 0 in drawIndexed; the index buffer below is bound the same
    // way.
    const uint32_t stride = sizeof(Vertex), offset = uint32_t(item->VertexOffset);
    Gpu.Context->setVertexBuffers(0, 1, vbs, &stride, &offset);
    Gpu.Context->setIndexBuffer(item->pIndexBuffer->GetDeviceBuffer(), gpu::Format_R16_Uint,
                                uint32_t(item->IndexOffset));
    Gpu.Context->setPrimitiveTopology(gpu::Topology_TriangleList);
    Gpu.Context->drawIndexed(6, 0, 0);

    // The target itself cannot be mapped for reading, so its pixels go through a staging copy. td
    // keeps the size and format, which copyResource needs to be alike on both sides.
    td.Use = gpu::Usage_Staging;
    td.Bind = 0;
    td.CpuAccess = gpu::Cpu_Read;
    gpu::Ref<gpu::Resource> staging;
    ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &staging), gpu::Ok);
    Gpu.Context->copyResource(staging.get(), target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    int covered = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            // Rows are stepped by RowPitch, which may be larger than the 16 * 4 = 64 bytes of
            // pixels in a row.
            const uint8_t* px = static_cast<uint8_t*>(m.Data) + y * m.RowPitch + x * 4;
            // Adds 1 for an exact match. All four corners have the same colour, so interpolation
            // leaves it as written and no tolerance is needed.
            covered += px[0] == 200 && px[1] == 40 && px[2] == 10 && px[3] == 255;
        }
    Gpu.Context->unmap(staging.get(), 0);
    // 16 * 16 pixels: a single missed or wrongly coloured one fails the test.
    EXPECT_EQ(covered, 256);
}

} // namespace
