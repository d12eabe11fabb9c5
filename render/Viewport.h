#pragma once
// The target area of a display: the buffer's size, the rectangle drawn into and an optional scissor
// rectangle (zero size = none).
#include <cstdint>

namespace Lodestone::Render
{

struct Viewport
{
    enum Flags : uint32_t
    {
        View_TargetFrame = 0x1,     // the viewport is a pushed target's own frame
        View_StereoLeftShown = 0x2, // the left image of a stereo pair was presented on its own
        View_StereoPair = 0x3,      // both images of a stereo pair go out together
        View_UseScissor = 0x4,
        View_Orientation90 = 0x10, // quarter turns trade width and height
        View_Orientation180 = 0x20,
        View_Orientation270 = 0x30,
        View_OrientationMask = 0x30,
        View_NoClearRightA = 0x40, // the right image of a pair is not cleared
        View_NoClearRightB = 0x80,
        View_LastWindow = 0x100, // the last window drawn in a frame
        View_NoClear = 0x200,
    };

    int32_t BufferWidth = 0;
    int32_t BufferHeight = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ScissorLeft = 0;
    int32_t ScissorTop = 0;
    int32_t ScissorWidth = 0;
    int32_t ScissorHeight = 0;
    uint32_t Flags = 0;
    float Scale = 1.0f;
    float AspectRatio = 1.0f;

    Viewport() = default;
    Viewport(int32_t bufferWidth, int32_t bufferHeight, int32_t left, int32_t top, int32_t width,
             int32_t height, uint32_t flags = 0)
        : BufferWidth(bufferWidth), BufferHeight(bufferHeight), Left(left), Top(top), Width(width),
          Height(height), Flags(flags)
    {
    }

    bool operator==(const Viewport& o) const = default;
};

} // namespace Lodestone::Render
