#pragma once
// The desktop implementation of the application: the one application window (port/window), the
// translation of its events into the application's hooks, the window's options and the crash aid.
//
// The window's current configuration is kept here and written by ConfigureWindow; resizes caused
// by ConfigureWindow are not passed on (the caller reports them). Set-up failures are shown in a
// message box, or only logged with the NoDebugPopups option.
// Threading: main thread (the thread that runs the loop).
#include "platform/AppImplBase.h"
#include "platform/DeviceWindow.h"
#include "port/window/Window.h"

namespace Lodestone::Platform
{

class AppImpl : public Device::Window, public AppImplBase, private port::window::WindowListener
{
public:
    explicit AppImpl(AppBase* app) : AppImplBase(app) {}
    ~AppImpl() override;

    // Device::Window
    void* GetWindowHandle() override;
    void GetWindowConfig(ViewConfig* config) override;
    void ConfigureWindow(const ViewConfig& config) override;

    // AppImplBase
    void AddOptionDescriptions(Args& args) override;
    void ApplyViewConfigOptions(ViewConfig& config, const Args& args) override;
    bool ProcessOptions(Args& args, int parseResult) override;
    void SetTitle(const String& title) override;
    bool SetupWindow(const String& title, const ViewConfig& config) override;
    // Opens http, https and mailto addresses with the desktop's handler; anything else is logged.
    void ShellOpen(const String& target) override;
    void UpdateWindowPosition() override;

    // The run loop's repaint flag: set by exposure and by input that wakes the loop.
    bool GetRepaintFlag() const { return RepaintFlag; }
    void SetRepaintFlag(bool on) { RepaintFlag = on; }
    uint8_t GetLastModifiers() const { return LastModifiers; }
    port::window::Window* GetWindow() const { return pWindow; }

    // Where a window without a set position opens: 200 pixels in from the screen's right edge and
    // 100 down, moved so that it stays whole on a screen of screenWidth x screenHeight (0: unknown)
    // where it fits, and never left of or above the screen's origin.
    static void DefaultWindowPosition(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height,
                                      int32_t* x, int32_t* y);

private:
    // Shows or logs a set-up failure, then forgets the window configuration.
    void ReportSetupError(const char* text);
    port::window::WindowOptions OptionsFrom(const ViewConfig& config) const;

    void onClose() override;
    void onSize(int32_t width, int32_t height) override;
    void onSizeMove(bool entering) override;
    void onFocus(bool gained, uint8_t modifiers) override;
    void onRepaint() override;
    void onKey(uint32_t keyCode, uint32_t character, bool down, uint8_t modifiers) override;
    bool onInputMethod(const port::window::Message& message) override;
    void onMouseMove(int32_t x, int32_t y, uint8_t modifiers) override;
    void onMouseButton(uint32_t button, bool down, int32_t x, int32_t y, uint8_t modifiers) override;
    void onMouseWheel(float lines, int32_t x, int32_t y, uint8_t modifiers) override;
    void onPointerOverClient(bool over) override;
    void onDropFile(const char* path) override;
    void onClipboardText(const char16_t* text) override;

    port::window::Window* pWindow = nullptr;
    // Client origin minus window origin: SDL places windows by their client area.
    int32_t ClientOffsetX = 0;
    int32_t ClientOffsetY = 0;
    uint8_t LastModifiers = 0;
    bool RepaintFlag = true;
    bool Configuring = false;
};

} // namespace Lodestone::Platform
