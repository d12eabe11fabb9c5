#pragma once
// The render thread's base: a runtime thread whose body runs the commands of its own queue, and the
// render side of the graphics device (initialisation, reconfiguration, shutdown, status, window
// configuration, background colour, software cursor, screenshots). Also the renderer's way to hand
// work to the render thread (Render::ThreadCommandQueue).
//
// Blocking operations (InitGraphicsBlocking, AdjustViewConfigBlocking, ReconfigureGraphicsBlocking,
// ShutdownGraphicsBlocking, RefreshDeviceStatus) run on the calling (game) thread while the render
// thread is parked at a synchronisation point; renderer commands queued meanwhile run at once on the
// caller. In single-threaded mode they run inline as commands. When the loop is not running (never
// started, or ended by Stop) they run on the caller, since nothing else touches the device.
//
// The device's context follows the work: the parked render thread releases it before it reports the
// synchronisation point and binds it again once released; each blocking operation binds it before its
// body and releases it after (single-threaded mode keeps it on the one thread).
//
// Watchdog (flag 0x1000): a second thread checks every 5 seconds that the loop has run a pass since
// the last check; after twelve misses in a row it writes "Watchdog thread unsatisfied for too long (for
// 60 seconds)" to standard error and aborts the process. Its sleeps go through port/sys's clock.
//
// Threading: the game thread posts commands and runs the blocking operations; the render thread runs
// commands. Errors: bool results; posting after Stop is refused.
#include "kernel/Lock.h"
#include "kernel/String.h"
#include "kernel/Thread.h"
#include "platform/RTCommandQueue.h"
#include "platform/SystemCursor.h"
#include "platform/ViewConfig.h"
#include "render/Color.h"
#include "render/HAL.h"
#include "render/MatrixPool.h"
#include "render/MeshGenerator.h"
#include "render/PolygonNode.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Platform
{

class GraphicsDeviceD3D11;
namespace Device
{
class Window;
}

class RenderHALThread : public Thread, public RTCommandQueue, public Render::ThreadCommandQueue
{
public:
    enum ThreadingFlags : uint32_t
    {
        Threading_Multi = 0,
        Threading_Single = 1,
        Threading_Auto = 2,
        Threading_WatchDog = 0x1000,
    };
    static constexpr uint64_t StackSize = 0x40000;
    static constexpr uint64_t WatchdogStackSize = 0x20000;
    static constexpr int WatchdogPeriodMs = 5000;
    static constexpr int WatchdogMisses = 12;

    explicit RenderHALThread(uint32_t threadingFlags);
    ~RenderHALThread() override;

    // Thread.
    int Run() override;
    // Starts the loop; true once the thread runs and its id is the queue's render-thread id.
    bool Start(int32_t initialState = Running) override;

    virtual bool QueueScreenshot(const String& path);
    virtual void UpdateViewports();
    virtual bool InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId);
    virtual void OnGraphicsHook() {}
    virtual bool ReconfigureGraphics(const ViewConfig& config);
    virtual void ShutdownGraphics();
    // Drawing belongs to RenderThread; the base draws nothing.
    virtual void DrawFrame() {}
    virtual Render::RenderNotify* CaptureFrame() { return nullptr; }
    virtual void CreateCursorImages() {}
    virtual void SetCursorState(int32_t x, int32_t y, SystemCursorState state);
    virtual void GetMeshCacheParams(Render::MeshCacheParams* out);
    virtual void SetMeshCacheParams(Render::MeshCacheParams params);
    virtual bool SaveScreenshot(const String& path);

    // Render::ThreadCommandQueue.
    void QueueRenderCommand(const Ptr<Render::ThreadCommand>& command) override;
    bool TryQueueRenderCommand(const Ptr<Render::ThreadCommand>& command) override;
    void FillRenderInterfaces(Interfaces& out) override;

    bool InitGraphicsBlocking(const ViewConfig& config, Device::Window* window, uint32_t threadId);
    bool AdjustViewConfigBlocking(ViewConfig* config);
    bool ReconfigureGraphicsBlocking(const ViewConfig& config);
    void ShutdownGraphicsBlocking();
    void RefreshDeviceStatus();
    void PushUpdateViewports();
    // Shuts graphics down on the render thread and ends the loop; false when already stopped. Returns
    // once the loop has ended (its last pass still reads the device), so the device may then be freed.
    bool Stop();
    // Returns once a started loop has ended; at once when it never started or on the render thread.
    void WaitForLoopEnd();
    void SetBackgroundColor(Render::Color color) { BackgroundColor = color; }
    void PushSetBackgroundColor(Render::Color color);
    void SyncPoint();

    void SetDeviceHolder(GraphicsDeviceD3D11** holder) { pDeviceHolder = holder; }
    GraphicsDeviceD3D11* GetDevice() const { return pDeviceHolder ? *pDeviceHolder : nullptr; }
    uint32_t GetThreadingFlags() const { return Flags; }
    // Written by the thread that runs the device; read by the game thread between frames.
    uint32_t GetDeviceStatus() const { return DeviceStatus.load(std::memory_order_acquire); }
    const ViewConfig& GetConfig() const { return Config; }
    Render::Color GetBackgroundColor() const { return BackgroundColor; }
    bool IsHeld() const { return Held.load(); }
    bool IsLoopRunning() const { return LoopActive.load(); }
    Event& GetFrameEvent() { return FrameEvent; }
    void SetFramePending(bool pending) { FramePending.store(pending); }
    bool IsFramePending() const { return FramePending.load(); }
    const SystemCursorState& GetCursorState() const { return CursorState; }
    // The HAL's texture manager once graphics are up; null before and after. Set on the device's
    // thread inside the blocking initialisation, so callers after it read it without a lock.
    Render::TextureManager* GetTextureManager() const { return pTextureManager.GetPtr(); }
    // The HAL's stroke query toolkit, published and cleared with the texture manager. Its users (the
    // movies' stroke hit tests) run on the game thread, one at a time.
    Render::StrokeQueryGenerator* GetStrokeQueryGenerator() const { return pStrokeQuery.GetPtr(); }

protected:
    void ExecuteThreadCommand(Ptr<Render::ThreadCommand> command) { command->Execute(); }
    void StopCommand();
    bool AdjustViewConfigOnDevice(ViewConfig* config);
    void RefreshDeviceStatusOnDevice();

    uint32_t Flags;
    GraphicsDeviceD3D11** pDeviceHolder = nullptr;
    Device::Window* pWindow = nullptr;
    Ptr<Render::TextureManager> pTextureManager;
    Ptr<Render::StrokeQueryGenerator> pStrokeQuery;
    void SetDeviceStatus(uint32_t status) { DeviceStatus.store(status, std::memory_order_release); }

    std::atomic<uint32_t> DeviceStatus{1}; // 0: ready
    int32_t ViewportWidth = 0;
    int32_t ViewportHeight = 0;
    Render::Color BackgroundColor;
    ViewConfig Config;
    Event FrameEvent;
    std::atomic<bool> FramePending{false};
    Event SyncReachedEvent;
    Event SyncReleaseEvent;
    std::atomic<bool> Held{false};
    SystemCursorState CursorState;
    Ptr<Render::PolygonNode> CursorImages[4];
    Render::HMatrix CursorMatrices[4];
    std::atomic<int32_t> WatchdogServiced{1};
    Ptr<Thread> pWatchdog;

private:
    // Runs a blocking operation's body with the render thread parked (or, with no loop, directly).
    template <class F>
    auto RunBlocking(F&& body) -> decltype(body());
    template <class Cmd>
    bool PostAndWait(Cmd& command);
    static int WatchdogMain(Thread* thread, void* data);

    Event StartedEvent;
    std::atomic<bool> LoopActive{false};
    std::atomic<bool> Started{false};
};

} // namespace Lodestone::Platform
