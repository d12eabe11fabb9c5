#pragma once
// An initialised HAL (shaders made when first used) drawing into a colour texture bound on a test
// device, with a staging copy to read the texture back. Fixtures derive from it (or tests keep one) so
// that the set-up and the tear-down order live in one place: the HAL goes before the views it was
// given, the views go off the context before they are released.
#include "render/d3d1x/HAL.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

namespace LsTest
{

struct GpuHALTarget
{
    GpuDevice Gpu;
    port::gpu::Ref<port::gpu::Resource> Target, Staging;
    port::gpu::Ref<port::gpu::RenderTargetView> Rtv;
    Lodestone::Ptr<Lodestone::Render::D3D1x::HAL> Hal;

    // On the open device: the w x h target bound with depth (may be none), its staging copy when asked
    // for, and the HAL initialised over them. Failures are reported through gtest.
    void StartHAL(uint32_t w, uint32_t h, port::gpu::DepthStencilView* depth = nullptr, bool staging = false)
    {
        namespace gpu = port::gpu;
        gpu::Texture2DDesc td;
        td.Width = w;
        td.Height = h;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Target), gpu::Ok);
        ASSERT_EQ(Gpu.Device->createRenderTargetView(Target.get(), &Rtv), gpu::Ok);
        if (staging)
        {
            td.Use = gpu::Usage_Staging;
            td.Bind = 0;
            td.CpuAccess = gpu::Cpu_Read;
            ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Staging), gpu::Ok);
        }
        RestartHAL(Gpu.Context.get(), depth);
    }

    // A new HAL in place of the present one (shut down first), drawing through context (immediate or
    // deferred) into the target bound there with depth; renderThreadId 0 is the calling thread.
    void RestartHAL(port::gpu::Context* context, port::gpu::DepthStencilView* depth = nullptr,
                    uint32_t renderThreadId = 0)
    {
        if (Hal) Hal->ShutdownHAL();
        port::gpu::RenderTargetView* views[] = {Rtv.get()};
        context->setRenderTargets(1, views, depth);
        Hal.Adopt(new Lodestone::Render::D3D1x::ProfilerHAL(nullptr));
        Lodestone::Render::HALInitParams p;
        p.pDevice = Gpu.Device.get();
        p.pContext = context;
        p.ConfigFlags = Lodestone::Render::D3D1x::ShaderConfig_LazyCreation;
        p.RenderThreadId = renderThreadId;
        ASSERT_TRUE(Hal->InitHAL(p));
    }

    // The HAL shut down and released, the views unbound and released; the device stays open.
    void StopHAL()
    {
        if (Hal)
        {
            Hal->ShutdownHAL();
            Hal.Clear();
        }
        if (Gpu.Context) Gpu.Context->setRenderTargets(0, nullptr, nullptr);
        Staging.reset();
        Rtv.reset();
        Target.reset();
    }

    // StopHAL, then the device's debug checks must have found nothing, then the device is closed.
    void CloseGpu()
    {
        StopHAL();
        if (Gpu.Device)
        {
            EXPECT_EQ(port::gpu::debugErrorCount(), 0u) << port::gpu::lastDebugError();
        }
        Gpu.Close();
    }
};

} // namespace LsTest
