#pragma once
// 3-D point conversion: where the eye ray through a screen point meets the plane z = 0 of an object.
// The movie keeps the record between conversions; hit tests fill the screen point, projection and view,
// the display objects the world matrix.
//
// Threading: main thread only (the record is the movie's).
#include "render/Matrix2x4.h"

#include <cfloat>

namespace Lodestone::Fx
{

// In this order inside the movie. The screen point is in -1..1 with y up; FLT_MAX marks it unset.
struct PointRecord
{
    Render::PointF NormalizedMouse{FLT_MAX, FLT_MAX};
    Render::PointF HitPoint{FLT_MAX, FLT_MAX};
    Render::Matrix4x4 HitProjection;
    Render::Matrix3x4 HitView;
    Render::Matrix3x4 HitWorld;
    Render::Matrix4x4 HitProjectionInverse;
};

class PointSource
{
public:
    // Writes the meeting point into record.HitPoint and out; false, leaving both untouched, while the
    // screen point is unset or the ray runs parallel to the plane (or a matrix cannot be inverted).
    static bool GetPoint2D(PointRecord& record, Render::PointF* out);
};

} // namespace Lodestone::Fx
