#pragma once
// A 3-D matrix turned by angles about x, y and z (M = Ry(y) * Rz(z) * Rx(x), built in double
// precision), its columns scaled: the input of the rotation-angle tests and benchmark.
#include "render/Matrix2x4.h"

#include <cmath>

namespace LsTest
{

inline Lodestone::Render::Matrix3x4 RotationMatrix(double x, double y, double z, const double (&scale)[3])
{
    const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
    const double cz = std::cos(z), sz = std::sin(z);
    const double r[3][3] = {
        {cy * cz, -cy * sz * cx + sy * sx, cy * sz * sx + sy * cx},
        {sz, cz * cx, -cz * sx},
        {-sy * cz, sy * sz * cx + cy * sx, -sy * sz * sx + cy * cx},
    };
    Lodestone::Render::Matrix3x4 m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m.M[row][col] = float(r[row][col] * scale[col]);
    return m;
}

} // namespace LsTest
