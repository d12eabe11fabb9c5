#pragma once
// The platform-neutral half of the application's implementation object: the parsed command line,
// the window's current configuration, the frame period, the title and the last mouse position.
// AppImpl (the desktop window) derives from it. Main thread only.
#include "kernel/String.h"
#include "platform/Args.h"
#include "platform/ViewConfig.h"

#include <cstdint>

namespace Lodestone::Platform
{

class AppBase;

struct Point
{
    int32_t X = 0;
    int32_t Y = 0;
};

struct Size
{
    int32_t Width = 0;
    int32_t Height = 0;
};

class AppImplBase
{
public:
    explicit AppImplBase(AppBase* app) : pApp(app) {}
    virtual ~AppImplBase() {}
    AppImplBase(const AppImplBase&) = delete;
    AppImplBase& operator=(const AppImplBase&) = delete;

    // The framework's option table, then the shader option this platform offers.
    virtual void AddOptionDescriptions(Args& args);
    // The period is kept in seconds (never below 0) and paced in whole milliseconds.
    virtual void SetFrameTime(float seconds);
    virtual float GetFrameTime() const { return FrameTime; }
    virtual Args& GetArgs() { return ParsedArgs; }
    // 1 single-threaded, 0 multi-threaded, 2 automatic; plus 0x1000 for the watchdog.
    virtual uint32_t GetThreadingMode();
    virtual void SetTitle(const String& title) { Title = title; }
    virtual String GetTitle() const { return Title; }
    // A non-zero parse result prints the help listing and refuses; "Print" lists the values.
    virtual bool ProcessOptions(Args& args, int parseResult);
    virtual void ApplyViewConfigOptions(ViewConfig& config, const Args& args);
    virtual bool SetupDefaultWindow(ViewConfig& config);
    virtual Point GetMousePosition() const { return MousePosition; }
    virtual void ShutdownHook() {}
    virtual bool SetupWindow(const String& title, const ViewConfig& config) = 0;
    virtual void ShellOpen(const String& target) = 0;
    virtual void UpdateWindowPosition() {}
    virtual bool IsDynamicShaderDefault() const { return false; }

    AppBase* GetApp() const { return pApp; }
    const ViewConfig& GetCurrentConfig() const { return CurrentConfig; }
    uint64_t GetFrameTimeMicros() const { return FrameTimeMicros; }

    // Read and written by the run loop: microseconds on the kernel timer.
    uint64_t NextFrameTime = 0;

protected:
    AppBase* pApp;
    ViewConfig CurrentConfig;
    Point MousePosition;
    Args ParsedArgs;
    String Title;
    float FrameTime = 1.0f / 60.0f;
    uint64_t FrameTimeMicros = 16666;
};

} // namespace Lodestone::Platform
