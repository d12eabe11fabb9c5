#pragma once
// A SWF played by the movie core's test engine (shapes and morphs drawn through their definitions'
// render nodes, sprites and buttons as the engine makes them; no script) and drawn through the
// Direct3D 11 HAL on the gl device (EGL surfaceless) into a texture of the stage's size, read back
// as RGBA rows, top row first.
//
// Needs a started kernel (System::Init) for its whole life. Threading: one thread.
// Errors: Open and Frame answer false with the reason.
#include "port/gpu/Device.h"
#include "render/d3d1x/HAL.h"
#include "tests/render/support/ShapeTreeRecorder.h"
#include "tools/swfframe/PngImage.h"

#include <cstring>
#include <string>
#include <vector>

namespace LsTools
{

class SwfFrameRenderer
{
public:
    SwfFrameRenderer() = default;
    ~SwfFrameRenderer() { Close(); }
    SwfFrameRenderer(const SwfFrameRenderer&) = delete;
    SwfFrameRenderer& operator=(const SwfFrameRenderer&) = delete;

    // The device, the target of the stage's size (or width x height when given) and the HAL.
    bool Open(const std::vector<uint8_t>& swf, std::string* why, uint32_t width = 0, uint32_t height = 0)
    {
        namespace gpu = port::gpu;
        using namespace Lodestone;
        Played = new FakeCore::PlayedMovie;
        Played->Support->Factory = LsTest::CreateDrawnCharacter;
        if (!Played->Start(swf))
        {
            *why = "not a playable SWF";
            return false;
        }
        Width = width ? width : Played->Def->GetWidth();
        Height = height ? height : Played->Def->GetHeight();
        if (Width == 0 || Height == 0 || Width > 8192 || Height > 8192)
        {
            *why = "stage size out of range";
            return false;
        }
        gpu::setBackend(gpu::Backend::Gl);
        gpu::setDebugChecks(true);
        gpu::Ref<gpu::Factory> f;
        gpu::Ref<gpu::Adapter> a;
        const gpu::FeatureLevel levels[] = {gpu::Level_11_0, gpu::Level_10_0, gpu::Level_9_1};
        gpu::FeatureLevel level{};
        if (gpu::failed(gpu::createFactory(nullptr, false, &f)) || gpu::failed(f->adapter(0, &a)) ||
            gpu::failed(
                f->createDevice(a.get(), gpu::Driver_Unknown, levels, 3, 0, &Device, &level, &Context)))
        {
            *why = "no OpenGL 3.3 core device";
            return false;
        }
        gpu::Texture2DDesc td;
        td.Width = Width;
        td.Height = Height;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        gpu::Texture2DDesc ds = td;
        ds.Fmt = gpu::Format_D24_Unorm_S8_Uint;
        ds.Bind = gpu::Bind_DepthStencil;
        td.Bind = gpu::Bind_RenderTarget;
        if (gpu::failed(Device->createTexture2D(td, nullptr, 0, &Target)) ||
            gpu::failed(Device->createRenderTargetView(Target.get(), &Rtv)) ||
            gpu::failed(Device->createTexture2D(ds, nullptr, 0, &DepthTexture)) ||
            gpu::failed(Device->createDepthStencilView(DepthTexture.get(), &Dsv)))
        {
            *why = "no render target";
            return false;
        }
        td.Use = gpu::Usage_Staging;
        td.Bind = 0;
        td.CpuAccess = gpu::Cpu_Read;
        if (gpu::failed(Device->createTexture2D(td, nullptr, 0, &Staging)))
        {
            *why = "no staging texture";
            return false;
        }
        gpu::RenderTargetView* views[] = {Rtv.get()};
        Context->setRenderTargets(1, views, Dsv.get());
        Hal.Adopt(new Render::D3D1x::ProfilerHAL(nullptr));
        Render::HALInitParams p;
        p.pDevice = Device.get();
        p.pContext = Context.get();
        p.ConfigFlags = Render::D3D1x::ShaderConfig_LazyCreation;
        if (!Hal->InitHAL(p))
        {
            *why = "the HAL did not start";
            return false;
        }
        Played->Movie->SetViewport(int32_t(Width), int32_t(Height), 0, 0, int32_t(Width), int32_t(Height));
        Handle = Render::ContextImpl::DisplayHandle<Render::TreeRoot>(Played->Movie->RenderRoot.GetPtr());
        return true;
    }

    // Advances one frame and draws it.
    bool Frame()
    {
        using namespace Lodestone;
        Played->Step(false);
        Played->Movie->Capture(false);
        if (!Handle.NextCapture(Hal->GetRenderNotify())) return false;
        if (!Hal->BeginFrame()) return false;
        Hal->BeginScene();
        Hal->Display(Played->Movie->RenderRoot.GetPtr());
        Hal->EndScene();
        Hal->EndFrame();
        return true;
    }

    RgbaImage ReadBack()
    {
        namespace gpu = port::gpu;
        RgbaImage out;
        Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        if (gpu::failed(Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m))) return out;
        out.Width = Width;
        out.Height = Height;
        out.Pixels.resize(size_t(Width) * Height * 4);
        for (uint32_t y = 0; y < Height; ++y)
            std::memcpy(&out.Pixels[size_t(y) * Width * 4],
                        static_cast<const uint8_t*>(m.Data) + size_t(y) * m.RowPitch, size_t(Width) * 4);
        Context->unmap(Staging.get(), 0);
        return out;
    }

    void Close()
    {
        Handle.Clear();
        delete Played;
        Played = nullptr;
        if (Hal)
        {
            Hal->ShutdownHAL();
            Hal.Clear();
        }
        Dsv.reset();
        DepthTexture.reset();
        Rtv.reset();
        Staging.reset();
        Target.reset();
        Context.reset();
        Device.reset();
    }

    Lodestone::Render::D3D1x::HAL* GetHAL() const { return Hal.GetPtr(); }
    uint32_t Width = 0, Height = 0;

private:
    FakeCore::PlayedMovie* Played = nullptr;
    Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot> Handle;
    port::gpu::Ref<port::gpu::Device> Device;
    port::gpu::Ref<port::gpu::Context> Context;
    port::gpu::Ref<port::gpu::Resource> Target, Staging, DepthTexture;
    port::gpu::Ref<port::gpu::RenderTargetView> Rtv;
    port::gpu::Ref<port::gpu::DepthStencilView> Dsv;
    Lodestone::Ptr<Lodestone::Render::D3D1x::HAL> Hal;
};

} // namespace LsTools
