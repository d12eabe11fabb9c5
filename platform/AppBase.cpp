/*
 * Forwards the framework's hooks to the platform object and manages the life of the render thread,
 * the graphics device and the window. AppBase owns the AppImpl and reaches it mostly through
 * pImplBase. App adds the render thread and a heap cell holding the device pointer. Order matters:
 * the cell is handed over before the thread starts, the window exists before graphics do, and the
 * thread's loop has ended before the device is deleted.
 */
#include "platform/AppBase.h"

#include "platform/AppImpl.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/RenderHALThread.h"
#include "platform/StartupFailure.h"
#include "port/sys/Thread.h"
#include "port/window/Window.h"
#include "services/Logger.h"

#include <new>

namespace Lodestone::Platform
{

AppBase::AppBase()
{
    // The object is built by placement new in a Memory::Alloc block, so the destructor calls
    // ~AppImpl itself and returns the block with Memory::Free.
    void* block = Memory::Alloc(sizeof(AppImpl));
    if (block)
    {
        pImpl = new (block) AppImpl(this);
        pImplBase = pImpl;
    }
}

AppBase::~AppBase()
{
    if (pImpl)
    {
        pImpl->~AppImpl();
        Memory::Free(pImpl);
    }
}

bool AppBase::OnInit(ViewConfig& config)
{
    return pImplBase->SetupDefaultWindow(config);
}

void AppBase::OnShutdown()
{
    pImplBase->ShutdownHook();
}

void AppBase::AddOptionDescriptions(Args& args)
{
    pImplBase->AddOptionDescriptions(args);
}

bool AppBase::ProcessOptions(Args& args, int parseResult)
{
    return pImplBase->ProcessOptions(args, parseResult);
}

Args& AppBase::GetArgs()
{
    return pImplBase->GetArgs();
}

uint32_t AppBase::GetThreadingMode(const ViewConfig&, const char*)
{
    return pImplBase->GetThreadingMode();
}

void AppBase::ApplyViewConfigOptions(ViewConfig& config, const Args& args)
{
    pImplBase->ApplyViewConfigOptions(config, args);
    // Only the address is stored, so args must outlive the use of config.Args.
    config.Args = &args;
}

void AppBase::OnKey(uint32_t, uint32_t, uint32_t, bool, uint8_t) {}
void AppBase::OnMouseButton(uint32_t, uint32_t, bool, const Point&, uint8_t) {}
void AppBase::OnMouseMove(uint32_t, const Point&, uint8_t) {}
void AppBase::OnMouseWheel(uint32_t, float, const Point&, uint8_t) {}
bool AppBase::OnIMEEvent(uint32_t, uintptr_t, intptr_t, void*, bool)
{
    return false;
}
void AppBase::OnSize(const Size&) {}
void AppBase::OnSizeChanged(bool) {}
void AppBase::OnDropFiles(const String&) {}
void AppBase::OnClipboard(const char16_t*) {}
void AppBase::OnFocus(bool, uint8_t) {}

void AppBase::OnClose()
{
    port::window::postQuit();
    QuitFlag = true;
}

void AppBase::GetViewConfig(ViewConfig* out)
{
    pImplBase->UpdateWindowPosition();
    *out = pImplBase->GetCurrentConfig();
}

App::App() = default;

App::~App()
{
    // Without OnShutdown (a failed start-up) the render thread may still run on the device.
    StopRenderThread();
    FreeDevice();
    pImplBase->ShutdownHook();
    pRenderThread.Clear();
}

void App::StopRenderThread()
{
    if (!pRenderThread) return;
    if (pRenderThread->IsLoopRunning()) pRenderThread->Stop();
    // The loop's last pass reads the device holder, even after the stop command has run.
    pRenderThread->WaitForLoopEnd();
}

void App::FreeDevice()
{
    // Clearing the cell pointer below lets a second call return here. The device goes through
    // delete and the cell through Memory::Free, matching how each was made.
    if (!pDeviceHolder) return;
    delete *pDeviceHolder;
    Memory::Free(pDeviceHolder);
    pDeviceHolder = nullptr;
}

void App::OnShutdown()
{
    if (pRenderThread)
    {
        // Graphics shut down before the loop is told to stop. The device and the thread object
        // stay until the destructor.
        pRenderThread->ShutdownGraphicsBlocking();
        pRenderThread->Stop();
    }
}

RenderHALThread* App::GetRenderThread() const
{
    return pRenderThread.GetPtr();
}

bool App::CreateWindowAndRenderThread(ViewConfig& config, const char* title)
{
    const uint32_t flags = GetThreadingMode(config, title);
    // A render thread being replaced lets go of the device before the device goes.
    StopRenderThread();
    FreeDevice();
    pRenderThread.Adopt(CreateRenderThread(flags));
    if (!pRenderThread)
    {
        Logger::print("[Platform] No render thread.\n");
        NoteStartupFailure("no memory for the render thread");
        return false;
    }

    pDeviceHolder = static_cast<GraphicsDeviceD3D11**>(Memory::Alloc(sizeof(GraphicsDeviceD3D11*)));
    if (!pDeviceHolder)
    {
        NoteStartupFailure("no memory for the graphics device");
        return false;
    }
    *pDeviceHolder = new GraphicsDeviceD3D11(pRenderThread.GetPtr());
    // Set before Start, so the loop finds the cell from its first pass.
    pRenderThread->SetDeviceHolder(pDeviceHolder);

    // In single-threaded mode the calling thread does the rendering, so its id is recorded and no
    // thread is started.
    if (pRenderThread->IsSingleThreaded())
        pRenderThread->SetRenderThreadId(port::sys::currentThreadId());
    else if (!pRenderThread->Start())
    {
        // Nothing would ever draw: start-up fails rather than running without frames.
        Logger::print("[Platform] The render thread could not be started.\n");
        NoteStartupFailure("the render thread could not be started");
        return false;
    }

    if (!pImplBase->SetupWindow(String(title ? title : ""), config))
    {
        NoteStartupFailure("the window could not be set up");
        return false;
    }
    // Brings the window's actual position into config before graphics start from it.
    GetViewConfig(&config);
    SetRenderParams();

    if (!pRenderThread->InitGraphicsBlocking(config, pImpl, pRenderThread->GetRenderThreadId()))
    {
        NoteStartupFailure("the graphics device could not be initialised (OpenGL 3.3 is needed)");
        pRenderThread->Stop();
        return false;
    }
    if (!pRenderThread->AdjustViewConfigBlocking(&config))
    {
        NoteStartupFailure("the graphics device refused the window's settings");
        return false;
    }
    // A windowed config without an explicit size takes the saved one, 1280 by 720 at first.
    if (!config.IsFullScreen() && !(config.Flags & View_SizeSet))
    {
        config.Width = SavedWindowedWidth;
        config.Height = SavedWindowedHeight;
        config.Flags |= View_SizeSet;
    }
    return true;
}

bool App::ReconfigureGraphics(const ViewConfig& requested)
{
    if (!pRenderThread)
    {
        Logger::print("[Platform] No graphics device.\n");
        return false;
    }
    ViewConfig next = requested;
    // Refreshes the position first, so old holds where the window stands now, both for undoing a
    // failure and for the saved geometry.
    pImplBase->UpdateWindowPosition();
    const ViewConfig old = pImplBase->GetCurrentConfig();

    if (!pRenderThread->AdjustViewConfigBlocking(&next)) return false;
    if (!next.IsFullScreen())
    {
        if (!(next.Flags & View_SizeSet))
        {
            next.Width = SavedWindowedWidth;
            next.Height = SavedWindowedHeight;
            next.Flags |= View_SizeSet;
        }
        // Saved coordinates of 0, 0 count as none; ConfigureWindow then fills in the current
        // position.
        if (old.IsFullScreen() && !(next.Flags & View_PositionSet) &&
            (SavedWindowedX != 0 || SavedWindowedY != 0))
        {
            next.X = SavedWindowedX;
            next.Y = SavedWindowedY;
            next.Flags |= View_PositionSet;
        }
    }
    pImpl->ConfigureWindow(next);
    if (!pRenderThread->ReconfigureGraphicsBlocking(next))
    {
        // The old configuration carries View_PositionSet from UpdateWindowPosition, so
        // ConfigureWindow uses its position rather than reading the window's present one.
        pImpl->ConfigureWindow(old);
        return false;
    }
    // Saved only after a successful change from windowed to full screen, so a switch between two
    // full-screen modes cannot overwrite it. A 1024 by 768 window at 300, 200 gets that geometry
    // back when the later request sets neither size nor position.
    if (next.IsFullScreen() && !old.IsFullScreen())
    {
        SavedWindowedWidth = old.Width;
        SavedWindowedHeight = old.Height;
        SavedWindowedX = old.X;
        SavedWindowedY = old.Y;
    }
    return true;
}

} // namespace Lodestone::Platform
