#pragma once
// The window as the graphics device sees it.
#include "platform/ViewConfig.h"

namespace Lodestone::Platform::Device
{

class Window
{
public:
    virtual ~Window() {}
    // The native window (an SDL window), null before the window exists.
    virtual void* GetWindowHandle() = 0;
    virtual int ReservedHook() { return 0; }
    // The window's current configuration, all fields.
    virtual void GetWindowConfig(ViewConfig* config) = 0;
    virtual void ConfigureWindow(const ViewConfig& config) = 0;
};

} // namespace Lodestone::Platform::Device
