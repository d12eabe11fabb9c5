// The text scale a text mesh is built at (about device pixels per unit), and whether a new transform
// strays far enough from it that the mesh must be rebuilt. Render thread.
#pragma once

#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

// 2-D: the distance of the y column from the line of the x column (|y| when x is zero), within
// [1e-8, 10]; values that are not numbers count as the smallest scale.
float ComputeTextScale(const Matrix2x4& m);
// 3-D: the unit square projected through m onto a width x height viewport; the longer of the two mapped
// edges, within [1e-5, 10].
float ComputeTextScale(const Matrix4x4& m, int32_t width, int32_t height);
// With glyph-parameter flag 0x1 the mesh follows the scale within 1 %, else within 15 %.
bool IsTextScaleOutOfRange(float scale, float builtScale, uint16_t glyphFlags);

} // namespace Lodestone::Render::Text
