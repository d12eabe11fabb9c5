#pragma once
// The view and projection a display object with perspective parameters draws with.
#include "render/Matrix2x4.h"

namespace Lodestone::Fx
{

// rect: the visible stage rectangle in twips; centre: the projection centre in the same space.
// fov in degrees (0 or less: orthographic); focal 0 derives the eye distance from fov and the width.
// flip selects a left-handed view (z towards the eye) and its projection. Either output may be null;
// a degenerate view leaves *view as it was, and a rectangle without area (or not finite) leaves both.
void MakeViewAndPerspective3D(Render::Matrix3x4* view, Render::Matrix4x4* projection,
                              const Render::RectF& rect, Render::PointF centre, float fov, float focal,
                              bool flip);

} // namespace Lodestone::Fx
