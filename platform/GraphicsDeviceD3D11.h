#pragma once
// The graphics device of the application window: the device layer's factory, adapter, device and
// contexts, the presentation surface with its render target and depth-stencil views, and the HAL that
// draws with them. Logs what it finds and every failure with the prefix "[D3D] ".
//
// Threading: constructed on the main thread; everything else runs on the render thread, or on the
// main thread while the render thread is parked. The device's context is current on one thread at a
// time: BindToCurrentThread and ReleaseFromThread move it (the render thread follows the rule of
// RenderHALThread). AdjustViewConfig reads only the window handle and may run on the main thread.
// Errors: false with a logged line; nothing is retried.
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "platform/ViewConfig.h"
#include "port/gpu/Device.h"
#include "render/HAL.h"

#include <cstdint>

namespace Lodestone::Render
{
class ThreadCommandQueue;
}

namespace Lodestone::Platform
{

namespace Device
{
class Window;
}

class GraphicsDeviceD3D11
{
public:
    explicit GraphicsDeviceD3D11(Render::ThreadCommandQueue* commandQueue);
    // With a HAL of the caller's (tests).
    GraphicsDeviceD3D11(Render::ThreadCommandQueue* commandQueue, Render::HAL* hal);
    ~GraphicsDeviceD3D11();
    GraphicsDeviceD3D11(const GraphicsDeviceD3D11&) = delete;
    GraphicsDeviceD3D11& operator=(const GraphicsDeviceD3D11&) = delete;

    bool InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t renderThreadId);
    bool ReconfigureGraphics(const ViewConfig& config);
    void ShutdownGraphics();
    bool AdjustViewConfig(ViewConfig* config);

    bool CreateSwapChain(const ViewConfig& config);
    bool DestroySwapChain();
    bool CreateResourceViews(const ViewConfig& config);
    bool DestroyResourceViews();
    port::gpu::SurfaceDesc FillSwapChainDesc(const ViewConfig& config);
    port::gpu::Format ChooseColorFormat(const ViewConfig& config);
    port::gpu::Format ChooseDepthStencilFormat(const ViewConfig& config);

    // Saves the bound render target as a PNG file (see the .cpp for the path rules).
    bool SaveScreenshot(const String& path);

    // Presents the surface (sync interval 1 with vertical sync, else 0).
    bool Present();
    bool BindToCurrentThread();
    void ReleaseFromThread();

    Render::HAL* GetHAL() const { return hal.GetPtr(); }
    int32_t GetStatus() const { return status; }
    bool IsVSync() const { return vsync; }
    bool IsMultisample() const { return multisample; }
    port::gpu::FeatureLevel GetFeatureLevel() const { return featureLevel; }
    port::gpu::Context* GetContext() const { return context.get(); }
    port::gpu::Device* GetDevice() const { return device.get(); }
    port::gpu::Surface* GetSwapChain() const { return swapChain.get(); }
    port::gpu::RenderTargetView* GetRenderTargetView() const { return renderTargetView.get(); }
    port::gpu::DepthStencilView* GetDepthStencilView() const { return depthStencilView.get(); }
    const port::gpu::SurfaceDesc& GetSwapChainDesc() const { return swapChainDesc; }

private:
    void ReleaseDXGI();

    Device::Window* window = nullptr;
    Ptr<Render::HAL> hal;
    int32_t status = 1;
    void* windowHandle = nullptr;
    port::gpu::SurfaceDesc swapChainDesc;
    port::gpu::Ref<port::gpu::Surface> swapChain;
    port::gpu::Ref<port::gpu::Factory> dxgiFactory;
    port::gpu::Ref<port::gpu::Adapter> dxgiAdapter;
    port::gpu::Ref<port::gpu::Device> dxgiDevice;
    port::gpu::Ref<port::gpu::Device> device;
    port::gpu::Ref<port::gpu::Context> immediateContext;
    port::gpu::Ref<port::gpu::Context> context;
    port::gpu::Ref<port::gpu::Resource> depthStencilTexture;
    port::gpu::Ref<port::gpu::DepthStencilView> depthStencilView;
    port::gpu::Ref<port::gpu::RenderTargetView> renderTargetView;
    port::gpu::FeatureLevel featureLevel = port::gpu::Level_9_1;
    uint32_t renderThreadId = 0;
    bool multisample = false;
    bool vsync = false;
};

} // namespace Lodestone::Platform
