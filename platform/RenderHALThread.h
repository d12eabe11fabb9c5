#pragma once
// The render thread as the application drives it.
//
// This is the application-facing part only: the operations App calls to start the thread and to
// create, adjust, reconfigure and shut down graphics. The thread body, its command queue and the
// graphics device come with the renderer; until then no thread is started (commands would run
// inline on the caller, as in single-threaded mode) and there is no device, so initialising
// graphics fails with "[Platform] No graphics device.\n" and App ends its graphics set-up cleanly.
// The graphics operations are virtual, so a renderer (or a test) supplies the device side.
// Threading: main thread.
#include "kernel/RefCount.h"
#include "platform/ViewConfig.h"

#include <cstdint>

namespace Lodestone::Platform
{

class GraphicsDeviceD3D11;
namespace Device
{
class Window;
}

class RenderHALThread : public RefCountBase<RenderHALThread, Stat_Mem_General>
{
public:
    enum ThreadingFlags : uint32_t
    {
        Threading_Single = 1,
        Threading_Multi = 0,
        Threading_Auto = 2,
        Threading_WatchDog = 0x1000,
    };

    explicit RenderHALThread(uint32_t threadingFlags) : Flags(threadingFlags) {}
    ~RenderHALThread() override {}

    // The application's cell that holds the device; shared with the thread.
    void SetDeviceHolder(GraphicsDeviceD3D11** holder) { pDeviceHolder = holder; }
    GraphicsDeviceD3D11* GetDevice() const { return pDeviceHolder ? *pDeviceHolder : nullptr; }

    // True while commands run inline on the caller (no thread body exists yet).
    bool IsSingleThreaded() const { return true; }
    uint32_t GetRenderThreadId() const { return RenderThreadId; }
    void SetRenderThreadId(uint32_t id) { RenderThreadId = id; }
    uint32_t GetThreadingFlags() const { return Flags; }

    // Starts the thread body; false: there is none to start.
    bool Start() { return false; }
    // Shuts graphics down and ends the thread.
    bool Stop()
    {
        ShutdownGraphics();
        return true;
    }

    bool InitGraphicsBlocking(const ViewConfig& config, Device::Window* window, uint32_t threadId)
    {
        return InitGraphics(config, window, threadId);
    }
    bool AdjustViewConfigBlocking(ViewConfig* config) { return AdjustViewConfig(config); }
    bool ReconfigureGraphicsBlocking(const ViewConfig& config) { return ReconfigureGraphics(config); }
    void ShutdownGraphicsBlocking() { ShutdownGraphics(); }

    virtual bool InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId);
    virtual bool ReconfigureGraphics(const ViewConfig& config);
    virtual void ShutdownGraphics();
    // The device's adjustment of a requested configuration to what it can do.
    virtual bool AdjustViewConfig(ViewConfig* config);

    uint32_t GetDeviceStatus() const { return DeviceStatus; }
    const ViewConfig& GetConfig() const { return Config; }

protected:
    uint32_t Flags;
    GraphicsDeviceD3D11** pDeviceHolder = nullptr;
    Device::Window* pWindow = nullptr;
    uint32_t DeviceStatus = 1; // 0: ready
    ViewConfig Config;
    uint32_t RenderThreadId = 0;
};

} // namespace Lodestone::Platform
