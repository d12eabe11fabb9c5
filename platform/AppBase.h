#pragma once
// The application framework: AppBase (the run loop and the event hooks the window raises) and App
// (the render thread and the graphics device on top).
//
// An application derives from App and overrides the hooks it needs; Run drives it from the command
// line to shutdown:
//   options -> view configuration (and the software-rasterizer choice, made before any thread starts)
//   -> OnInit -> loop (events, frames, waits) -> OnShutdown.
// Run returns 0 after a normal end (also after printing the help listing), -1 when the options were
// refused and -2 when OnInit failed (no frame runs and OnShutdown is not called then).
// The loop takes one event per pass and dispatches it; with the queue empty it runs a frame when
// the period is 0, the next frame time has passed or the repaint flag is set, else it waits for
// input for the rest of the period (input that arrives sets the repaint flag). Once the quit flag
// is set no frame runs; the loop only drains events until the quit message.
// Threading: everything here runs on the main thread.
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "platform/AppImplBase.h"
#include "platform/SystemCursor.h"
#include "platform/ViewConfig.h"

#include <cstdint>

namespace Lodestone::Platform
{

class AppImpl;
class GraphicsDeviceD3D11;
class RenderHALThread;

class AppBase
{
public:
    AppBase();
    virtual ~AppBase();
    AppBase(const AppBase&) = delete;
    AppBase& operator=(const AppBase&) = delete;

    virtual bool OnInit(ViewConfig& config);
    virtual void OnFrameUpdate(bool needRepaint) { (void)needRepaint; }
    virtual void OnShutdown();
    virtual bool TakeScreenshot(const char* path)
    {
        (void)path;
        return false;
    }
    virtual void AddOptionDescriptions(Args& args);
    virtual bool ProcessOptions(Args& args, int parseResult);
    virtual Args& GetArgs();
    virtual uint32_t GetThreadingMode(const ViewConfig& config, const char* title);
    virtual void ApplyViewConfigOptions(ViewConfig& config, const Args& args);

    // Event hooks raised by the window. Positions are client coordinates; modifiers are the
    // port::window::Modifier bits.
    virtual void OnKey(uint32_t controllerIndex, uint32_t keyCode, uint32_t charCode, bool down,
                       uint8_t modifiers);
    virtual void OnMouseButton(uint32_t mouseIndex, uint32_t button, bool down, const Point& pos,
                               uint8_t modifiers);
    virtual void OnMouseMove(uint32_t mouseIndex, const Point& pos, uint8_t modifiers);
    virtual void OnMouseWheel(uint32_t mouseIndex, float delta, const Point& pos, uint8_t modifiers);
    // message: the event's type; wParam: the address of the port::window::Message; lParam: 0.
    // preprocess: called by the loop before dispatch (key, left button and text events).
    virtual bool OnIMEEvent(uint32_t message, uintptr_t wParam, intptr_t lParam, void* window,
                            bool preprocess);
    virtual void OnSize(const Size& size);
    virtual void OnSizeChanged(bool entering);
    virtual void OnDropFiles(const String& path);
    virtual void OnScreenResized() {}
    virtual void OnClipboard(const char16_t* text);
    virtual void OnFocus(bool gained, uint8_t modifiers);
    // Posts the quit message and sets the quit flag.
    virtual void OnClose();
    virtual void OnPause() {}
    virtual void OnResume() {}
    virtual RenderHALThread* GetRenderThread() const = 0;
    virtual uint32_t GetMouseCount() { return 1; }
    virtual uint32_t GetControllerCount() { return 1; }

    // The window's current configuration with its position refreshed.
    void GetViewConfig(ViewConfig* out);
    int Run(int argc, const char* const* argv);

    AppImplBase* GetImplBase() const { return pImplBase; }
    AppImpl* GetImpl() const { return pImpl; }
    SystemCursorManager& GetCursorManager() { return CursorManager; }
    bool IsQuitting() const { return QuitFlag; }

protected:
    SystemCursorManager CursorManager;
    // The cell holding the graphics device; shared with the render thread. Null until created.
    GraphicsDeviceD3D11** pDeviceHolder = nullptr;
    AppImplBase* pImplBase = nullptr;
    AppImpl* pImpl = nullptr;
    bool QuitFlag = false;
};

class App : public AppBase
{
public:
    App();
    ~App() override;

    void OnShutdown() override;
    RenderHALThread* GetRenderThread() const override;

    // After the window exists, before graphics start.
    virtual void SetRenderParams() {}
    virtual RenderHALThread* CreateRenderThread(uint32_t threadingFlags) = 0;

    // Creates the render thread, the device holder and the window, then starts graphics; on return
    // config describes the window. False when the window or graphics could not be made.
    bool CreateWindowAndRenderThread(ViewConfig& config, const char* title);
    // Switches the window and the device to a new configuration; remembers the windowed geometry
    // on the way into full screen and restores it on the way out. On failure the window is left as
    // it was.
    bool ReconfigureGraphics(const ViewConfig& requested);

protected:
    // Ends the render thread's loop and waits for it; then the device is no longer touched by it.
    void StopRenderThread();
    void FreeDevice();

    Ptr<RenderHALThread> pRenderThread;
    int32_t SavedWindowedWidth = 1280;
    int32_t SavedWindowedHeight = 720;
    int32_t SavedWindowedX = 0;
    int32_t SavedWindowedY = 0;
};

} // namespace Lodestone::Platform
