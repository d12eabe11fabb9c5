/*
 * Runs the loop that executes queued commands and passes the graphics device between the render
 * thread and its callers. In multi-threaded mode a blocking device call parks the loop in
 * SyncPoint, binds the device to the calling thread, does the work there and lets the loop go on;
 * in single-threaded mode the same work is posted as a command and waited for. LoopActive tells
 * whether a loop can take commands, and Held whether it is parked. Start returns once the loop has
 * published its thread id; Stop shuts the graphics down, sets the exit flag and waits for the
 * thread, after which Start refuses to run again.
 */
#include "platform/RenderHALThread.h"

#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "port/gpu/Device.h"
#include "port/sys/Clock.h"
#include "port/sys/Thread.h"

#include <cstdio>
#include <cstdlib>

namespace Lodestone::Platform
{

RenderHALThread::RenderHALThread(uint32_t threadingFlags)
    : Thread(StackSize, 1), RTCommandQueue(threadingFlags), Flags(threadingFlags)
{
    CursorState.CursorType = SystemCursorState::Cursor_Arrow;
    CursorState.Enabled = 0;
    CursorState.RendererDrawn = 0;
    CursorState.OverClient = 1;
    CursorState.Reserved = 1;
    if (threadingFlags & Threading_WatchDog)
    {
        pWatchdog.Adopt(new Thread(&RenderHALThread::WatchdogMain, &WatchdogServiced, WatchdogStackSize, -1));
        // A watchdog that cannot start is dropped, and the renderer carries on without one.
        if (pWatchdog && !pWatchdog->Start()) pWatchdog.Clear();
    }
}

RenderHALThread::~RenderHALThread()
{
    if (pWatchdog)
    {
        pWatchdog->SetExitFlag(true);
        // The value 2 asks the watchdog to quit. It polls a member of this object, so it must have
        // ended before the object goes away.
        WatchdogServiced.store(2);
        pWatchdog->Wait(WaitForever);
        pWatchdog.Clear();
    }
    for (int i = 0; i < 4; ++i)
    {
        CursorMatrices[i].Release();
        CursorImages[i].Clear();
    }
    pTextureManager.Clear();
}

// The shared value is 1 when the loop has made a pass, 0 once the watchdog has taken note of that,
// and 2 to quit. Enough periods in a row without a pass abort the process.
int RenderHALThread::WatchdogMain(Thread*, void* data)
{
    auto* serviced = static_cast<std::atomic<int32_t>*>(data);
    int misses = 0;
    while (serviced->load() != 2)
    {
        int32_t expected = 1;
        // Exchanges only a 1 for 0; a plain store could wipe out a quit request that arrived since
        // the loop test.
        if (serviced->compare_exchange_strong(expected, 0))
            misses = 0;
        else if (++misses >= WatchdogMisses)
        {
            fprintf(stderr, "Watchdog thread unsatisfied for too long (for %d seconds)\n",
                    misses * (WatchdogPeriodMs / 1000));
            fflush(stderr);
            std::abort();
        }
        // Sleeps in slices of 100 ms so that a quit request need not wait for a full period.
        for (int slept = 0; slept < WatchdogPeriodMs && serviced->load() != 2; slept += 100)
            port::sys::sleepMs(100);
    }
    return 0;
}

int RenderHALThread::Run()
{
    // Published before StartedEvent is set, so IsRenderThread gives the right answer once Start
    // returns.
    SetRenderThreadId(port::sys::currentThreadId());
    StartedEvent.SetEvent();
    CommandBuffer buffer;
    do
    {
        if (PopCommand(&buffer))
        {
            RTCommand* command = buffer.GetCommand();
            command->Execute(this);
            // Comes after Execute, so a waiting poster finds its result already written.
            NotifyCommandDone(command);
        }
        // Marked on every pass, including one whose pop failed. The exit flag is tested after
        // this, so commands queued behind the stop command are not run.
        WatchdogServiced.store(1);
    } while (!IsExiting());
    // The last command stays in the buffer after running, and the buffer has no destructor to
    // destroy it.
    buffer.Clear();
    DiscardPending();
    // The device is unbound while this thread still runs, so a caller that waits for the loop to
    // end can then use it.
    if (GraphicsDeviceD3D11* device = GetDevice()) device->ReleaseFromThread();
    port::gpu::endThread();
    LoopActive.store(false);
    return 0;
}

bool RenderHALThread::Start(int32_t initialState)
{
    if (IsExiting()) return false;
    // Set before the thread exists, because Run clears it at its end and a later store here could
    // overwrite that.
    LoopActive.store(true);
    StartedEvent.ResetEvent();
    if (!Thread::Start(initialState))
    {
        LoopActive.store(false);
        return false;
    }
    Started.store(true);
    StartedEvent.Wait(WaitForever);
    SetThreadName("Lodestone Renderer");
    return true;
}

void RenderHALThread::WaitForLoopEnd()
{
    // Does nothing if no loop was ever started, and nothing on the render thread, which would
    // otherwise wait for itself.
    if (Started.load() && !IsRenderThread()) Wait(WaitForever);
}

// Runs body on the calling thread with the device bound to it while the loop stands still. Without
// an active loop, or on the render thread itself, there is nothing to park and body runs directly.
template <class F>
auto RenderHALThread::RunBlocking(F&& body) -> decltype(body())
{
    GraphicsDeviceD3D11* device = GetDevice();
    if (!LoopActive.load() || IsRenderThread())
    {
        WaitForLoopEnd();
        return body();
    }
    // When the loop is already parked, a second sync point could not run and the wait for it would
    // not end.
    if (!Held.load())
    {
        if (!PushCommandNoWait(RTCommandMF0<RenderHALThread>(this, &RenderHALThread::SyncPoint)))
        {
            // Stopped meanwhile: once the loop is gone the device is ours.
            WaitForLoopEnd();
            return body();
        }
        // Returns once the loop has let go of the device.
        SyncReachedEvent.Wait(WaitForever);
    }
    // Runs when body is left, even by an exception. The device is unbound first because SyncPoint
    // binds it again on waking, and Held is cleared before the loop resumes so that render
    // commands are queued again.
    struct Release
    {
        RenderHALThread* Self;
        ~Release()
        {
            if (GraphicsDeviceD3D11* d = Self->GetDevice()) d->ReleaseFromThread();
            Self->Held.store(false);
            Self->SyncReleaseEvent.PulseEvent();
        }
    } release{this};
    // From here on QueueRenderCommand executes on the spot, so body may depend on render commands
    // although the loop is parked.
    Held.store(true);
    if (device) device->BindToCurrentThread();
    return body();
}

template <class Cmd>
bool RenderHALThread::PostAndWait(Cmd& command)
{
    // Single-threaded mode is left to PushCommandAndWait, which has its own check for running at
    // once.
    if (!IsSingleThreaded() && !LoopActive.load() && !IsRenderThread())
    {
        // No loop will ever run it: run it here.
        if (IsExiting()) return false;
        WaitForLoopEnd();
        command.Execute(this);
        return true;
    }
    return PushCommandAndWait(command);
}

// The loop's half of RunBlocking. It occupies the render thread until released, so no other
// command runs while the caller has the device.
void RenderHALThread::SyncPoint()
{
    GraphicsDeviceD3D11* device = GetDevice();
    if (device) device->ReleaseFromThread();
    SyncReachedEvent.PulseEvent();
    SyncReleaseEvent.Wait(WaitForever);
    if (device) device->BindToCurrentThread();
}

bool RenderHALThread::InitGraphicsBlocking(const ViewConfig& config, Device::Window* window,
                                           uint32_t threadId)
{
    if (IsSingleThreaded())
    {
        // Starts false because a refused or dropped command never writes it. The command stores
        // through a pointer to this local, which is why the post has to be waited for.
        bool result = false;
        RTCommandMF3R<RenderHALThread, bool, const ViewConfig&, Device::Window*, uint32_t> cmd(
            this, &RenderHALThread::InitGraphics, &result, config, window, threadId);
        PushCommandAndWait(cmd);
        return result;
    }
    return RunBlocking([&] { return InitGraphics(config, window, threadId); });
}

bool RenderHALThread::AdjustViewConfigBlocking(ViewConfig* config)
{
    if (IsSingleThreaded())
    {
        bool result = false;
        // The command copies the pointer, not the config, so changes reach the caller's own
        // object.
        RTCommandMF1R<RenderHALThread, bool, ViewConfig*> cmd(
            this, &RenderHALThread::AdjustViewConfigOnDevice, &result, config);
        PushCommandAndWait(cmd);
        return result;
    }
    return RunBlocking([&] { return AdjustViewConfigOnDevice(config); });
}

bool RenderHALThread::ReconfigureGraphicsBlocking(const ViewConfig& config)
{
    if (IsSingleThreaded())
    {
        bool result = false;
        RTCommandMF1R<RenderHALThread, bool, const ViewConfig&> cmd(
            this, &RenderHALThread::ReconfigureGraphics, &result, config);
        PushCommandAndWait(cmd);
        return result;
    }
    return RunBlocking([&] { return ReconfigureGraphics(config); });
}

// Shuts down the graphics only; unlike Stop it leaves the loop running and the queue open.
void RenderHALThread::ShutdownGraphicsBlocking()
{
    if (IsSingleThreaded())
    {
        RTCommandMF0<RenderHALThread> cmd(this, &RenderHALThread::ShutdownGraphics);
        PushCommandAndWait(cmd);
        return;
    }
    RunBlocking([&] { ShutdownGraphics(); });
}

void RenderHALThread::RefreshDeviceStatus()
{
    if (IsSingleThreaded())
    {
        RTCommandMF0<RenderHALThread> cmd(this, &RenderHALThread::RefreshDeviceStatusOnDevice);
        PushCommandAndWait(cmd);
        return;
    }
    RunBlocking([&] { RefreshDeviceStatusOnDevice(); });
}

bool RenderHALThread::AdjustViewConfigOnDevice(ViewConfig* config)
{
    GraphicsDeviceD3D11* device = GetDevice();
    return device && device->AdjustViewConfig(config);
}

void RenderHALThread::RefreshDeviceStatusOnDevice()
{
    // Without a device the stored status stays as it was.
    if (GraphicsDeviceD3D11* device = GetDevice()) SetDeviceStatus(uint32_t(device->GetStatus()));
}

void RenderHALThread::PushUpdateViewports()
{
    // Posting from the render thread and waiting there would block the only thread able to run the
    // command.
    if (IsRenderThread() && (IsSingleThreaded() || LoopActive.load()))
    {
        UpdateViewports();
        return;
    }
    RTCommandMF0<RenderHALThread> cmd(this, &RenderHALThread::UpdateViewports);
    PostAndWait(cmd);
}

// True when the stop command ran through this call. A repeated call is refused and returns false,
// but still waits for the loop to end. If the loop was never started, the command runs on the
// caller's thread.
bool RenderHALThread::Stop()
{
    RTCommandMF0<RenderHALThread> cmd(this, &RenderHALThread::StopCommand);
    const bool stopped = PostAndWait(cmd);
    if (!stopped && !IsExiting() && LoopActive.load() && !IsRenderThread())
    {
        // No wait could be set up: a plain post still ends the loop, which is waited for below.
        PushCommandNoWait(RTCommandMF0<RenderHALThread>(this, &RenderHALThread::StopCommand));
    }
    if (IsExiting()) WaitForLoopEnd();
    return stopped;
}

void RenderHALThread::StopCommand()
{
    // Graphics go down before the flag is set, so posts are still accepted during the shutdown.
    // Run sees the flag as soon as this command returns.
    ShutdownGraphics();
    SetExiting();
}

void RenderHALThread::PushSetBackgroundColor(Render::Color color)
{
    PushCommandNoWait(
        RTCommandMF1<RenderHALThread, Render::Color>(this, &RenderHALThread::SetBackgroundColor, color));
}

bool RenderHALThread::QueueScreenshot(const String& path)
{
    bool result = false;
    RTCommandMF1R<RenderHALThread, bool, const String&> cmd(this, &RenderHALThread::SaveScreenshot, &result,
                                                            path);
    // Waits for the picture despite the method's name; the result stays false if the command never
    // ran.
    PostAndWait(cmd);
    return result;
}

void RenderHALThread::UpdateViewports()
{
    if (pWindow) pWindow->GetWindowConfig(&Config);
    // Without stereo the HAL is put back on the centre view, so an eye chosen earlier does not
    // persist.
    if (!(Config.Flags & View_Stereo))
        if (GraphicsDeviceD3D11* device = GetDevice())
            if (Render::HAL* hal = device->GetHAL()) hal->SetStereoDisplay(Render::StereoCenter);
}

bool RenderHALThread::InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId)
{
    GraphicsDeviceD3D11* device = GetDevice();
    // Nothing is stored on failure, so size, config and window keep their former values.
    if (!device || !device->InitGraphics(config, window, threadId)) return false;
    ViewportWidth = config.Width;
    ViewportHeight = config.Height;
    // A device without a HAL clears both pointers instead of keeping old ones.
    pTextureManager.SetPtr(device->GetHAL() ? device->GetHAL()->GetTextureManager() : nullptr);
    pStrokeQuery.SetPtr(device->GetHAL() ? device->GetHAL()->GetStrokeQueryGenerator() : nullptr);
    SetDeviceStatus(uint32_t(device->GetStatus()));
    Config = config;
    pWindow = window;
    return true;
}

bool RenderHALThread::ReconfigureGraphics(const ViewConfig& config)
{
    GraphicsDeviceD3D11* device = GetDevice();
    if (!device) return false;
    if (!device->ReconfigureGraphics(config))
    {
        // The failure is recorded in the status, while size and config go on describing the last
        // setup that worked.
        SetDeviceStatus(uint32_t(device->GetStatus()));
        return false;
    }
    ViewportWidth = config.Width;
    ViewportHeight = config.Height;
    SetDeviceStatus(uint32_t(device->GetStatus()));
    Config = config;
    return true;
}

void RenderHALThread::ShutdownGraphics()
{
    // Both objects were obtained from the device's HAL, so these references are dropped before the
    // device shuts down.
    pTextureManager.Clear();
    pStrokeQuery.Clear();
    GraphicsDeviceD3D11* device = GetDevice();
    if (device)
    {
        device->ShutdownGraphics();
        SetDeviceStatus(uint32_t(device->GetStatus()));
    }
    Config = ViewConfig();
}

void RenderHALThread::SetCursorState(int32_t x, int32_t y, SystemCursorState state)
{
    CursorState.CursorType = state.CursorType;
    CursorState.Enabled = state.Enabled;
    CursorState.RendererDrawn = state.RendererDrawn;
    CursorState.OverClient = state.OverClient;
    CursorState.Reserved = state.Reserved;
    // Moves the matrix of each cursor type, not just the current one, so a later change of type
    // finds its image in place. A position of 120, 40 becomes a translation by (120, 40); null
    // matrices are skipped.
    for (auto& m : CursorMatrices)
        if (!m.IsNull()) m.SetMatrix2D(Render::Matrix2F::Translation(float(x), float(y)));
}

void RenderHALThread::GetMeshCacheParams(Render::MeshCacheParams* out)
{
    GraphicsDeviceD3D11* device = GetDevice();
    // Without a device or HAL, out is left untouched.
    if (device && device->GetHAL()) device->GetHAL()->GetMeshCacheConfig()->GetParams(out);
}

void RenderHALThread::SetMeshCacheParams(Render::MeshCacheParams params)
{
    GraphicsDeviceD3D11* device = GetDevice();
    if (device && device->GetHAL()) device->GetHAL()->GetMeshCacheConfig()->SetParams(params);
}

bool RenderHALThread::SaveScreenshot(const String& path)
{
    GraphicsDeviceD3D11* device = GetDevice();
    return device && device->SaveScreenshot(path);
}

void RenderHALThread::QueueRenderCommand(const Ptr<Render::ThreadCommand>& command)
{
    if (!command) return;
    // The loop is parked and would not reach a queued command until released, so the command runs
    // on the calling thread.
    if (Held.load())
    {
        command->Execute();
        return;
    }
    // Refused once the loop has stopped: run here, since a waiting context shutdown depends on it.
    if (!PushCommandNoWait(RTCommandMF1<RenderHALThread, Ptr<Render::ThreadCommand>>(
            this, &RenderHALThread::ExecuteThreadCommand, command)))
        command->Execute();
}

// Unlike QueueRenderCommand, a refused command is not run here; false leaves it to the caller. A
// null command also gives false.
bool RenderHALThread::TryQueueRenderCommand(const Ptr<Render::ThreadCommand>& command)
{
    if (!command) return false;
    if (Held.load())
    {
        command->Execute();
        return true;
    }
    return PushCommandNoWait(RTCommandMF1<RenderHALThread, Ptr<Render::ThreadCommand>>(
        this, &RenderHALThread::ExecuteThreadCommand, command));
}

void RenderHALThread::FillRenderInterfaces(Interfaces& out)
{
    // Resets whatever the caller passed in to the defaults.
    out = Interfaces();
}

} // namespace Lodestone::Platform
