#pragma once
// A device on the gl backend (llvmpipe in the benchmark runs) or the record backend, and a GPU HAL
// drawing into one offscreen RGBA target, for the renderer benchmarks. No debug checks: they would
// time the driver's error queries.
#include "kernel/RefCount.h"
#include "port/gpu/Device.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/HAL.h"

#include <cstdint>

namespace BenchGpu
{

struct Device
{
    port::gpu::Ref<port::gpu::Device> Dev;
    port::gpu::Ref<port::gpu::Context> Context;
    bool Open(port::gpu::Backend backend = port::gpu::Backend::Gl)
    {
        namespace gpu = port::gpu;
        gpu::setBackend(backend);
        if (backend == gpu::Backend::Record) gpu::setRecordSettings(gpu::RecordSettings::Default());
        gpu::Ref<gpu::Factory> f;
        gpu::Ref<gpu::Adapter> a;
        const gpu::FeatureLevel level = gpu::Level_11_0;
        return !gpu::failed(gpu::createFactory(nullptr, false, &f)) && !gpu::failed(f->adapter(0, &a)) &&
               !gpu::failed(
                   f->createDevice(a.get(), gpu::Driver_Unknown, &level, 1, 0, &Dev, nullptr, &Context));
    }
};

struct HalTarget
{
    Device Gl;
    port::gpu::Ref<port::gpu::Resource> Target;
    port::gpu::Ref<port::gpu::RenderTargetView> Rtv;
    Lodestone::Ptr<Lodestone::Render::D3D1x::HAL> Hal;

    // The target bound as the render target, and a HAL with lazily made shaders over it.
    bool OpenTarget(uint32_t width, uint32_t height)
    {
        namespace gpu = port::gpu;
        using namespace Lodestone::Render;
        if (!Gl.Open()) return false;
        gpu::Texture2DDesc td;
        td.Width = width;
        td.Height = height;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        if (gpu::failed(Gl.Dev->createTexture2D(td, nullptr, 0, &Target)) ||
            gpu::failed(Gl.Dev->createRenderTargetView(Target.get(), &Rtv)))
            return false;
        gpu::RenderTargetView* views[] = {Rtv.get()};
        Gl.Context->setRenderTargets(1, views, nullptr);
        Hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
        HALInitParams p;
        p.pDevice = Gl.Dev.get();
        p.pContext = Gl.Context.get();
        p.ConfigFlags = D3D1x::ShaderConfig_LazyCreation;
        return Hal->InitHAL(p);
    }
};

} // namespace BenchGpu
