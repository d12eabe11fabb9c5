#pragma once

// A rectangle filled with one image: how bitmaps, image shapes and video frames are drawn.

#include "render/ShapeData.h"

namespace Lodestone::Render
{

// Adds to shape a clamped image fill (as its next fill style) and the path of the w by h rectangle at
// the origin filled with it; the caller ends the shape. imageMatrix maps the rectangle's coordinates
// to the image's. With closeIfOpen the closing edge is left out when the path already ends at its
// start (a zero-height rectangle). False when the fill can't be allocated.
bool AddImageRectangle(ShapeDataFloat& shape, MemoryHeap* heap, Image* image, const Matrix2x4& imageMatrix,
                       bool smoothing, float w, float h, bool closeIfOpen = false);

} // namespace Lodestone::Render
