#pragma once
// Screen points onto objects seen in perspective: the eye ray through a screen point, taken between
// two depths in front of the eye, meets the object's plane z = 0 in the object's local space. Hit
// tests, link tests and coordinate conversions of objects with a 3-D projection go through it.
//
// The movie keeps one record: hit tests fill the screen point, projection and view, the display
// objects their world matrix, then ask. Matrices are row-major with the translation in column 3.
//
// Threading: the movie's thread (the record is the movie's).
// Errors: none reported. An unset screen point leaves the record and the output untouched. A
// singular matrix inverts to the identity with its translation negated, and a ray parallel to the
// plane answers its near point, so every set point gets an answer; NaN in a matrix gives a NaN point,
// which lies inside nothing.
#include "render/Matrix2x4.h"

#include <cfloat>

namespace Lodestone::Fx
{

class PointSource
{
public:
    // The view-space depths the ray is taken between (the eye looks down -z).
    static constexpr double NearDepth = -0.5, FarDepth = -100.0;

    // The meeting point in local space (x, y, z); false, touching nothing, while the screen point is
    // unset. The point's x and y are kept in HitPoint, the projection's inverse in HitProjectionInverse.
    bool GetPoint3D(float out[3]);
    // GetPoint3D's x and y.
    bool GetPoint2D(float* x, float* y);

    // In -1..1 over the visible frame, y up; FLT_MAX in either marks it unset.
    Render::PointF NormalizedMouse{FLT_MAX, FLT_MAX};
    Render::PointF HitPoint{FLT_MAX, FLT_MAX}; // the last answer
    Render::Matrix4x4 HitProjection;
    Render::Matrix3x4 HitView;
    Render::Matrix3x4 HitWorld;
    Render::Matrix4x4 HitProjectionInverse;
};

} // namespace Lodestone::Fx
