#include "render/Matrix2x4.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
constexpr float QuarterPi = 0.78539816f;

// Single-precision arctangent and arcsine for the angle extraction, within 2.5e-7 of the C library's
// float functions and about three times faster than them on the targets' libraries (minimax
// polynomials after range reduction). Infinities and NaN go to the C library.

// atan(a) for a in [0, 1]; above tan(pi/8) through atan(a) = pi/4 + atan((a - 1) / (a + 1)).
float AtanUnit(float a)
{
    float base = 0.0f;
    if (a > 0.41421356f)
    {
        base = QuarterPi;
        a = (a - 1.0f) / (a + 1.0f);
    }
    const float z = a * a;
    return base +
           ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) *
                z * a +
            a);
}

float Atan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (!(ax <= 3.4028235e38f && ay <= 3.4028235e38f)) return std::atan2(y, x);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    // Both zero: 0, or pi for a negative x (-0 included), signed like y.
    float r = hi != 0.0f ? AtanUnit(lo / hi) : 0.0f;
    if (ay > ax) r = HalfPi - r;
    if (std::signbit(x)) r = Pi - r;
    return std::copysign(r, y);
}

// v in [-1, 1] or NaN; above 0.5 through asin(a) = pi/2 - 2 asin(sqrt((1 - a) / 2)).
float Asin(float v)
{
    const float a = std::fabs(v);
    const bool upper = a > 0.5f;
    const float z = upper ? 0.5f * (1.0f - a) : a * a;
    const float s = upper ? std::sqrt(z) : a;
    float r =
        ((((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z + 7.4953002686e-2f) * z +
         1.6666752422e-1f) *
            z * s +
        s;
    if (upper) r = HalfPi - (r + r);
    return std::copysign(r, v);
}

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
    const float r0 = InverseColumnLength(M, 0), r1 = InverseColumnLength(M, 1),
                r2 = InverseColumnLength(M, 2);
    const float u00 = M[0][0] * r0, u10 = M[1][0] * r0, u20 = M[2][0] * r0;
    const float u11 = M[1][1] * r1;
    const float u02 = M[0][2] * r2, u12 = M[1][2] * r2, u22 = M[2][2] * r2;
    float ax, ay, az;
    if (u10 > Limit || u10 < -Limit)
    {
        ay = Atan2(u02, u22);
        az = u10 > 0 ? HalfPi : -HalfPi;
        ax = 0.0f;
    }
    else
    {
        ay = Atan2(-u20, u00);
        ax = Atan2(-u12, u11);
        // Within +-0.998 here already; the clamp keeps asin's domain whatever the rounding (a NaN
        // passes through).
        az = Asin(std::clamp(u10, -1.0f, 1.0f));
    }
    if (x) *x = ax;
    if (y) *y = ay;
    if (z) *z = az;
}

} // namespace Lodestone::Render
