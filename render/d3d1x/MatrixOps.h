#pragma once
// The 2-D matrix steps the blend, filter and primitive passes use: products that drop the z column
// (the passes draw flat quads) and scalings of a matrix's rows or columns.
#include "render/Matrix2x4.h"

namespace Lodestone::Render::D3D1x
{

// view · m (m applied first), z column 0.
inline Matrix2x4 composeMatrix(const Matrix2x4& view, const Matrix2x4& m)
{
    Matrix2x4 r;
    r.SetToAppend(m, view);
    r.M[0][2] = r.M[1][2] = 0.0f;
    return r;
}

// m applied before what *target does, z column 0.
inline void prependMatrix(Matrix2x4* target, const Matrix2x4& m)
{
    target->Prepend(m);
    target->M[0][2] = target->M[1][2] = 0.0f;
}

// Row 0 times sx, row 1 times sy: a scaling applied after the matrix.
inline void appendScaling(Matrix2x4* target, float sx, float sy)
{
    for (float& v : target->M[0])
        v *= sx;
    for (float& v : target->M[1])
        v *= sy;
}

// Column 0 times sx, column 1 times sy, z column 0, translation kept: a scaling applied first.
inline void prependScaling(Matrix2x4* target, float sx, float sy)
{
    for (auto& row : target->M)
    {
        row[0] *= sx;
        row[1] *= sy;
        row[2] = 0.0f;
    }
}

} // namespace Lodestone::Render::D3D1x
