#pragma once
// The arithmetic of 4x4 matrices of doubles, row by row (element (r, c) at 4r + c), points as
// column vectors: applying A then B is B·A. Also the decomposition into translation, scale, skew,
// perspective and rotation quaternion, its recomposition, and the blends and turns built on them.
//
// Threading: any; pure functions on the caller's arrays.
#include <cstdint>

namespace Lodestone::Fx::AS3::Geom3D
{

using Mat = double[16];

struct Vec3
{
    double x = 0, y = 0, z = 0;
};
struct Quat
{
    double x = 0, y = 0, z = 0, w = 1;
};
struct Components
{
    Vec3 T;
    Vec3 S{1, 1, 1};
    Vec3 K; // xy, xz, yz in x, y, z
    Quat P{0, 0, 0, 1};
    Quat Q{0, 0, 0, 1};
};

void SetIdentity(Mat& m);
// out = a·b; out may be a or b.
void Multiply(Mat& out, const Mat& a, const Mat& b);
double Determinant(const Mat& m);
// False when the determinant is exactly 0: out is then the identity with the translation negated.
bool Invert(Mat& out, const Mat& m);
void Transpose(Mat& m);
// The rotation of degrees about axis (unnormalised) around -pivot, in single-precision trigonometry.
void Rotation(Mat& out, double degrees, Vec3 axis, Vec3 pivot);
// Every element between -DBL_MAX and DBL_MAX; count 16 or 12.
bool IsFinite(const double* m, int count);

// False when the matrix does not decompose; what was written up to the failure stays.
bool Decompose(const Mat& m, Components& c);
void Recompose(Mat& out, const Components& c);
Quat Slerp(Quat a, Quat b, double t);
// dest from f towards g at percent (clamped to [0, 1]); dest unchanged when either is not finite.
void Interpolate(Mat& dest, const Mat& f, const Mat& g, double percent);
// Turns m so that the object axis at points at position, keeping up towards the world's -y. False
// when nothing changed.
bool PointAt(Mat& m, Vec3 position, const Vec3* at, const Vec3* up);

} // namespace Lodestone::Fx::AS3::Geom3D
