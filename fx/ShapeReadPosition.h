#pragma once
// The shape walkers of the loader and the renderer share one reading position: the renderer's
// record, which also carries the SWF walker's pen, style bases and bit widths.
#include "render/ShapeData.h"

namespace Lodestone::Fx
{

using ShapeReadPosition = Render::ShapeReadPosition;

} // namespace Lodestone::Fx
