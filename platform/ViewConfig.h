#pragma once
// The window and display configuration passed between the command line, the window, the render
// thread and the graphics device. A plain record, copied by value.
#include <cstdint>

namespace Lodestone::Platform
{

class Args;

enum ViewFlags : uint32_t
{
    View_FullScreen = 0x1,
    View_VSync = 0x2,
    View_FSAA = 0x4,
    View_WindowResizable = 0x10,
    View_WindowDropFiles = 0x20,
    View_HideSystemCursor = 0x40,
    View_Stereo = 0x100,
    View_PositionSet = 0x1000,
    View_SizeSet = 0x2000,
    View_PrecompileShaders = 0x4000,
    View_SoftwareRender = 0x8000,
    View_StaticBuffers = 0x10000,
    View_DeferredContext = 0x40000,
    View_ShaderModel20 = 0x80000,
    View_GPUDebug = 0x100000,
};

struct ViewConfig
{
    uint32_t Flags = 0;
    int32_t ColorBits = -1; // -1: the platform default
    int32_t DepthBits = -1;
    int32_t StencilBits = -1;
    int32_t Width = 0; // client size in pixels
    int32_t Height = 0;
    int32_t Reserved = 0;       // carried along, not interpreted
    int32_t StereoLeftOnly = 0; // 1: the render thread presents the left image of a stereo pair alone
    int32_t X = 0;              // client origin, screen coordinates
    int32_t Y = 0;
    int32_t MinWidth = 0; // minimum tracking size; 0 = none
    int32_t MinHeight = 0;
    const Platform::Args* Args = nullptr; // set by ApplyViewConfigOptions

    // The configuration the run loop starts from: 1280 x 720 with the size marked valid.
    static ViewConfig Initial()
    {
        ViewConfig c;
        c.Flags = View_SizeSet;
        c.Width = 1280;
        c.Height = 720;
        return c;
    }
    bool IsFullScreen() const { return (Flags & View_FullScreen) != 0; }
};

} // namespace Lodestone::Platform
