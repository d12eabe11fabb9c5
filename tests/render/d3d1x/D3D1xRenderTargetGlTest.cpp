// Render targets of the HAL on llvmpipe: a target on a texture with a depth-stencil buffer of its
// own, pooled temporary targets, targets over a caller's views, and the viewport of a pushed target.
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Creates render targets over a texture, from the temporary pool and over existing views, and
// checks what their attachments hold. SetUp starts a HAL on a 32x32 target; each test then
// inspects the RenderTargetAttachment behind a new target, with its colour view, depth view and
// depth-stencil buffer. Two tests also push the target inside a frame and scene and look at the
// top entry of the target stack before popping it. FirstPixel reads a texture back, so a clear can
// be checked without drawing anything.
class D3D1xRenderTargetGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        StartHAL(32, 32);
    }
    void TearDown() override
    {
        CloseGpu();
        KernelFixture::TearDown();
    }
    // The first pixel of a texture's first plane, bytes r, g, b, a.
    uint32_t FirstPixel(gpu::Resource* texture)
    {
        // The staging texture keeps the size and format of the source, which copyResource needs to
        // match. Only its usage changes: no bind flags, and CPU reads allowed.
        gpu::Texture2DDesc td = texture->desc();
        td.Use = gpu::Usage_Staging;
        td.Bind = 0;
        td.CpuAccess = gpu::Cpu_Read;
        gpu::Ref<gpu::Resource> staging;
        EXPECT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &staging), gpu::Ok);
        Gpu.Context->copyResource(staging.get(), texture);
        gpu::Mapped m;
        // Stays 0 when the map fails; no opaque pixel equals that, so the caller's comparison then
        // fails as well.
        uint32_t v = 0;
        if (Gpu.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m) == gpu::Ok)
        {
            // On a little-endian machine the r byte ends up lowest, so the colour 0xFF336699 reads
            // back as 0xFF996633.
            std::memcpy(&v, m.Data, 4);
            Gpu.Context->unmap(staging.get(), 0);
        }
        return v;
    }
};

} // namespace

TEST_F(D3D1xRenderTargetGl, ATargetOnATextureDrawsIntoItWithItsOwnDepthStencil)
{
    Ptr<Render::Texture> texture;
    texture.Adopt(
        Hal->GetTextureManager()->CreateTexture(Image_R8G8B8A8, 1, ImageSize{16, 8}, 0x400, nullptr));
    ASSERT_TRUE(texture);
    Ptr<RenderTarget> target;
    target.Adopt(Hal->CreateRenderTarget(texture.GetPtr(), true));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->GetType(), uint32_t(RenderTarget_Texture));
    EXPECT_EQ(target->GetBufferSize().Width, 16u);
    auto* a = static_cast<D3D1x::RenderTargetAttachment*>(target->GetAttachment());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->View);
    EXPECT_TRUE(a->Depth);
    ASSERT_NE(a->GetDepthStencilBuffer(), nullptr);

    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    ASSERT_TRUE(Hal->PushRenderTarget(target.GetPtr(), PRT_Frame, RectF{0, 0, 16, 8}, Color(0xFF336699)));
    EXPECT_TRUE(Hal->checkDepthStencilBuffer());
    const RenderTargetEntry* top = Hal->GetRenderTargetEntry(Hal->GetRenderTargetCount() - 1);
    EXPECT_TRUE(top->StencilDesc.Stencil);
    ASSERT_TRUE(Hal->PopRenderTarget(0));
    Hal->EndScene();
    Hal->EndFrame();
    auto* t = static_cast<D3D1x::Texture*>(texture.GetPtr());
    // Nothing is drawn between the push and the pop, so this pixel shows the clear to the colour
    // given to PushRenderTarget.
    EXPECT_EQ(FirstPixel(t->GetPlane(0).pTexture.get()), 0xFF996633u);

    // Replacing the depth-stencil buffer lets its view go with it.
    a->ClearDepthStencilBuffer();
    EXPECT_FALSE(a->Depth);
    EXPECT_EQ(a->GetDepthStencilBuffer(), nullptr);
    // A texture of more than one plane, or none, gives no target.
    EXPECT_EQ(Hal->CreateRenderTarget(static_cast<Render::Texture*>(nullptr), false), nullptr);
}

TEST_F(D3D1xRenderTargetGl, TemporaryTargetsGainADepthStencilBufferOnlyWhenAsked)
{
    // Both requests are for 20 by 10 and differ only in the last argument, so the depth view
    // follows from that flag and not from the size.
    Ptr<RenderTarget> plain;
    plain.Adopt(Hal->CreateTempRenderTarget(ImageSize{20, 10}, false));
    ASSERT_TRUE(plain);
    auto* a = static_cast<D3D1x::RenderTargetAttachment*>(plain->GetAttachment());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->View);
    EXPECT_FALSE(a->Depth);
    EXPECT_EQ(plain->GetTexture() != nullptr, true);
    Ptr<RenderTarget> deep;
    deep.Adopt(Hal->CreateTempRenderTarget(ImageSize{20, 10}, true));
    ASSERT_TRUE(deep);
    auto* b = static_cast<D3D1x::RenderTargetAttachment*>(deep->GetAttachment());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Depth);
    EXPECT_NE(b->GetDepthStencilBuffer(), nullptr);
}

TEST_F(D3D1xRenderTargetGl, CallerViewsKeepTheirDepthStencil)
{
    // The depth texture is 8 by 4 while the colour view is 32 wide, so the sizes checked below
    // show that the target and its depth-stencil buffer each take theirs from their own view.
    gpu::Texture2DDesc td;
    td.Width = 8;
    td.Height = 4;
    td.Fmt = gpu::Format_D16_Unorm;
    td.Bind = gpu::Bind_DepthStencil;
    gpu::Ref<gpu::Resource> depth;
    gpu::Ref<gpu::DepthStencilView> dsv;
    ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &depth), gpu::Ok);
    ASSERT_EQ(Gpu.Device->createDepthStencilView(depth.get(), &dsv), gpu::Ok);
    Ptr<RenderTarget> target;
    target.Adopt(Hal->CreateRenderTarget(Rtv.get(), dsv.get()));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->GetType(), uint32_t(RenderTarget_User));
    EXPECT_EQ(target->GetBufferSize().Width, 32u);
    auto* a = static_cast<D3D1x::RenderTargetAttachment*>(target->GetAttachment());
    ASSERT_NE(a->GetDepthStencilBuffer(), nullptr);
    EXPECT_EQ(a->GetDepthStencilBuffer()->GetType(), D3D1x::DepthStencil_External);
    EXPECT_EQ(a->GetDepthStencilBuffer()->GetSize().Width, 8u);
    // The attachment holds the caller's own view, not a new one made over the same texture.
    EXPECT_EQ(a->Depth.get(), dsv.get());
    // Pushed, a D16 buffer gives depth without stencil.
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    ASSERT_TRUE(Hal->PushRenderTarget(target.GetPtr(), PRT_NoClear, RectF{0, 0, 32, 32}));
    EXPECT_TRUE(Hal->checkDepthStencilBuffer());
    const RenderTargetEntry* top = Hal->GetRenderTargetEntry(Hal->GetRenderTargetCount() - 1);
    EXPECT_TRUE(top->StencilDesc.Depth);
    EXPECT_FALSE(top->StencilDesc.Stencil);
    // The pushed target is popped before EndScene, so the scene ends with the stack as it began.
    Hal->PopRenderTarget(0);
    Hal->EndScene();
    Hal->EndFrame();
}
