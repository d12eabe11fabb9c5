#pragma once
// The player's drawing path without a window: its render thread, single-threaded (every command runs
// at once on the caller, as the player runs on one thread), over its graphics device on a window that
// has no native window, so the gl device works through EGL surfaceless and the back buffer is a
// texture. Movies played by the script runner are shown on it: the device starts at the first movie's
// stage size (or the size asked for), each frame the movie's tree is captured and the render thread
// draws it, and drawable-image commands (bitmap pixels, draw, filters) run on the same device and HAL.
//
// Needs a started kernel (System::Init) for its whole life. Threading: one thread, the one that
// makes it; movies handed to it play on that thread.
// Errors: Start answers false with the reason; a movie shown on a stage that did not start is played
// without drawing, its bitmap commands then find no HAL.
#include "fx/as3/runner/ScriptRunner.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "kernel/Thread.h"
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/PlayerRenderThread.h"
#include "port/gpu/Device.h"
#include "render/d3d1x/HAL.h"
#include "services/CommandLineConfig.h"
#include "services/Logger.h"
#include "tools/swfframe/PngImage.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace LsTools
{

class GpuStage final : public Lodestone::Fx::AS3::MovieObserver
{
public:
    GpuStage()
    {
        using namespace Lodestone::Platform;
        Thread.Adopt(new PlayerRenderThread(RenderHALThread::Threading_Single));
        Thread->SetRenderThreadId(Lodestone::Thread::GetCurrentThreadId());
    }
    ~GpuStage() override { Close(); }
    GpuStage(const GpuStage&) = delete;
    GpuStage& operator=(const GpuStage&) = delete;

    // The stage's size for the movies to come; 0 x 0 takes each movie's own stage size.
    void SetSize(uint32_t width, uint32_t height)
    {
        FixedWidth = width;
        FixedHeight = height;
    }

    // The queue the movies' render commands go to (ScriptRunnerOptions::RenderQueue).
    Lodestone::Render::ThreadCommandQueue* GetQueue() const { return Thread.GetPtr(); }

    // The device at width x height: made the first time, resized after. False with the reason.
    bool Start(uint32_t width, uint32_t height, std::string* why)
    {
        using namespace Lodestone::Platform;
        if (width == 0 || height == 0 || width > MaxSize || height > MaxSize)
        {
            *why = "stage size out of range";
            return false;
        }
        Window.Config.Flags = View_SizeSet;
        Window.Config.Width = int32_t(width);
        Window.Config.Height = int32_t(height);
        if (Started)
        {
            if (Width == width && Height == height) return true;
            Staging.reset();
            if (!Thread->ReconfigureGraphicsBlocking(Window.Config))
            {
                *why = "the device could not be resized";
                return false;
            }
            Thread->PushUpdateViewports();
            Width = width;
            Height = height;
            return true;
        }
        // A device that could not start is not tried again.
        if (Device)
        {
            *why = "no OpenGL 3.3 core device";
            return false;
        }
        // The device's start-up lines would land on standard output, which belongs to the tool: an
        // empty configuration turns logging off.
        Logger::getInstance()->configure(CommandLineConfig());
        port::gpu::setBackend(port::gpu::Backend::Gl);
        port::gpu::setDebugChecks(true);
        Device = new GraphicsDeviceD3D11(Thread.GetPtr());
        Thread->SetDeviceHolder(&Device);
        if (!Thread->InitGraphicsBlocking(Window.Config, &Window, Thread->GetRenderThreadId()))
        {
            *why = "no OpenGL 3.3 core device";
            return false;
        }
        Started = true;
        Width = width;
        Height = height;
        return true;
    }

    // The frame of the movie now shown, drawn as the player draws one.
    void Draw(Lodestone::Fx::MovieImpl* movie)
    {
        if (!Started || movie != Shown) return;
        movie->Capture(false);
        Thread->DrawFrame();
    }

    // The back buffer as RGBA rows, top row first; empty before a start.
    RgbaImage ReadBack()
    {
        namespace gpu = port::gpu;
        RgbaImage out;
        gpu::Context* context = Device && Started ? Device->GetContext() : nullptr;
        gpu::Ref<gpu::Resource> back;
        if (!context || !Device->GetSwapChain() || gpu::failed(Device->GetSwapChain()->buffer(0, &back)))
            return out;
        if (!Staging)
        {
            gpu::Texture2DDesc td = back->desc();
            td.Use = gpu::Usage_Staging;
            td.Bind = 0;
            td.CpuAccess = gpu::Cpu_Read;
            td.SampleCount = 1;
            if (gpu::failed(Device->GetDevice()->createTexture2D(td, nullptr, 0, &Staging))) return out;
        }
        context->copyResource(Staging.get(), back.get());
        gpu::Mapped m;
        if (gpu::failed(context->map(Staging.get(), 0, gpu::Map_Read, 0, &m))) return out;
        out.Width = Width;
        out.Height = Height;
        out.Pixels.resize(size_t(Width) * Height * 4);
        for (uint32_t y = 0; y < Height; ++y)
            std::memcpy(&out.Pixels[size_t(y) * Width * 4],
                        static_cast<const uint8_t*>(m.Data) + size_t(y) * m.RowPitch, size_t(Width) * 4);
        context->unmap(Staging.get(), 0);
        return out;
    }

    // The device's HAL (the player's device makes a Direct3D 11 one), or null before a start.
    Lodestone::Render::D3D1x::HAL* GetHAL() const
    {
        return Started && Device ? static_cast<Lodestone::Render::D3D1x::HAL*>(Device->GetHAL()) : nullptr;
    }

    // Why a movie shown since the last ClearFailure was not drawn (its stage could not start), or
    // empty.
    const std::string& GetFailure() const { return Failure; }
    void ClearFailure() { Failure.clear(); }

    // The render thread stopped, the device gone; nothing shown may be drawn after.
    void Close()
    {
        if (!Thread) return;
        Staging.reset();
        Thread->Stop();
        delete Device;
        Device = nullptr;
        Thread.Clear();
        Started = false;
    }

    // Script runner hooks: the stage starts at the movie's size and shows its tree, draws each of
    // its frames, and lets the tree go with the movie.
    void OnMovieStart(Lodestone::Fx::MovieImpl* movie) override
    {
        uint32_t w = FixedWidth, h = FixedHeight;
        if (!w || !h)
        {
            // A stage the device cannot have still plays: its frames are drawn clamped.
            const Lodestone::Fx::MovieDef* def = movie->GetMovieDef();
            w = std::clamp(def ? uint32_t(def->GetWidth()) : 0u, 1u, MaxSize);
            h = std::clamp(def ? uint32_t(def->GetHeight()) : 0u, 1u, MaxSize);
        }
        std::string why;
        if (!Start(w, h, &why))
        {
            if (Failure.empty()) Failure = why;
            return;
        }
        movie->SetViewport(int32_t(Width), int32_t(Height), 0, 0, int32_t(Width), int32_t(Height));
        movie->SetEdgeAAMode(EdgeAA ? EdgeAAOn : EdgeAAOff);
        Shown = movie;
        Thread->SetDisplayHandle(movie->GetDisplayHandle(), Lodestone::Render::ContextImpl::DHCAT_Normal,
                                 true, nullptr, nullptr);
    }
    void OnMovieFrame(Lodestone::Fx::MovieImpl* movie) override
    {
        if (DrawEachFrame) Draw(movie);
    }
    void OnMovieEnd(Lodestone::Fx::MovieImpl* movie) override
    {
        if (movie != Shown) return;
        Thread->RemoveDisplayHandle(movie->GetDisplayHandle(), Lodestone::Render::ContextImpl::DHCAT_Normal);
        Shown = nullptr;
    }

    static constexpr uint32_t MaxSize = 8192;
    // Off: frames are drawn only when Draw is called.
    bool DrawEachFrame = true;
    // Off: the movies' edges are drawn without anti-aliasing (the root's mode for its whole tree).
    bool EdgeAA = true;
    uint32_t Width = 0, Height = 0;

private:
    // Render-root edge anti-aliasing modes: on, as the shell sets it, and off for the whole tree.
    static constexpr int32_t EdgeAAOn = 0x4, EdgeAAOff = 0xC;

    // A window with no native window: the device takes its size from the configuration.
    struct OffscreenWindow final : Lodestone::Platform::Device::Window
    {
        void* GetWindowHandle() override { return nullptr; }
        void GetWindowConfig(Lodestone::Platform::ViewConfig* config) override { *config = Config; }
        void ConfigureWindow(const Lodestone::Platform::ViewConfig& config) override { Config = config; }
        Lodestone::Platform::ViewConfig Config;
    };

    OffscreenWindow Window;
    Lodestone::Ptr<Lodestone::Platform::PlayerRenderThread> Thread;
    Lodestone::Platform::GraphicsDeviceD3D11* Device = nullptr;
    port::gpu::Ref<port::gpu::Resource> Staging;
    Lodestone::Fx::MovieImpl* Shown = nullptr;
    std::string Failure;
    uint32_t FixedWidth = 0, FixedHeight = 0;
    bool Started = false;
};

} // namespace LsTools
