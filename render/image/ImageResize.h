#pragma once
// Fixed-point bilinear resize of 8-bit-per-channel images: source coordinates in 1/256 pixel,
// weights out of 256, each channel rounded with 0x8000 before the shift by 16.
//
// Threading: none of its own. Errors: bad sizes, an unknown layout or a refused work table leave
// the destination untouched.
#include <cstdint>

namespace Lodestone::Render
{

// Pixel layouts of ResizeImageBilinear.
enum ResizeImageType
{
    ResizeRgbToRgb = 1,
    ResizeRgbaToRgba = 2,
    ResizeRgbToRgba = 3, // the fourth destination byte is 255
    ResizeGray = 4,
};

// Images are (start, width, height, row pitch in bytes).
void ResizeImageBilinear(uint8_t* destination, int destinationWidth, int destinationHeight,
                         int destinationPitch, const uint8_t* source, int sourceWidth, int sourceHeight,
                         int sourcePitch, int type);

// The layout ResizeImageBilinear takes for image data of a pixel format: 2 for 4-byte RGBA and BGRA,
// 1 for 3-byte RGB and BGR, 4 for alpha; 0 (nothing to resize) for any other.
int GetResizeLayout(uint32_t format);

} // namespace Lodestone::Render
