#include "render/Matrix2x4.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

// 1 / length of column c; 0 for a zero-length column, whose elements then normalise to 0.
float InverseColumnLength(const float (*m)[4], int c)
{
    const float length = std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    return length != 0.0f ? 1.0f / length : 0.0f;
}

} // namespace

void Matrix3x4::ExtractRotationAngles(float* x, float* y, float* z) const
{
    constexpr float Limit = 0.998f;
    constexpr float HalfPi = 1.5707964f;
    const float r0 = InverseColumnLength(M, 0), r1 = InverseColumnLength(M, 1), r2 = InverseColumnLength(M, 2);
    const float u00 = M[0][0] * r0, u10 = M[1][0] * r0, u20 = M[2][0] * r0;
    const float u11 = M[1][1] * r1;
    const float u02 = M[0][2] * r2, u12 = M[1][2] * r2, u22 = M[2][2] * r2;
    float ax, ay, az;
    if (u10 > Limit || u10 < -Limit)
    {
        ay = std::atan2(u02, u22);
        az = u10 > 0 ? HalfPi : -HalfPi;
        ax = 0.0f;
    }
    else
    {
        ay = std::atan2(-u20, u00);
        ax = std::atan2(-u12, u11);
        // Within +-0.998 here already; the clamp keeps asin's domain whatever the rounding (a NaN
        // passes through).
        az = std::asin(std::clamp(u10, -1.0f, 1.0f));
    }
    if (x) *x = ax;
    if (y) *y = ay;
    if (z) *z = az;
}

} // namespace Lodestone::Render
