#pragma once
// A 2-D affine matrix in two rows of four: x' = M[0][0] x + M[0][1] y + M[0][3], likewise y' with row 1.
// The third column is kept for the 3-D forms of the renderer and is 0 in 2-D use.
namespace Lodestone::Render
{

template <class T>
class Matrix2x4
{
public:
    T M[2][4];

    Matrix2x4() { SetIdentity(); }
    Matrix2x4(T sx, T shy, T shx, T sy, T tx, T ty)
    {
        M[0][0] = sx;
        M[0][1] = shx;
        M[0][2] = 0;
        M[0][3] = tx;
        M[1][0] = shy;
        M[1][1] = sy;
        M[1][2] = 0;
        M[1][3] = ty;
    }

    void SetIdentity()
    {
        M[0][0] = 1, M[0][1] = 0, M[0][2] = 0, M[0][3] = 0;
        M[1][0] = 0, M[1][1] = 1, M[1][2] = 0, M[1][3] = 0;
    }
    static Matrix2x4 Translation(T x, T y) { return Matrix2x4(1, 0, 0, 1, x, y); }

    T Tx() const { return M[0][3]; }
    T Ty() const { return M[1][3]; }
    bool IsIdentity() const
    {
        return M[0][0] == 1 && M[0][1] == 0 && M[0][2] == 0 && M[0][3] == 0 && M[1][0] == 0 && M[1][1] == 1 &&
               M[1][2] == 0 && M[1][3] == 0;
    }

    // The inverse of m; identity when m cannot be inverted.
    void SetInverse(const Matrix2x4& m)
    {
        const T det = m.M[0][0] * m.M[1][1] - m.M[0][1] * m.M[1][0];
        if (det == 0)
        {
            SetIdentity();
            return;
        }
        const T inv = T(1) / det;
        const T a = m.M[1][1] * inv, b = -m.M[0][1] * inv, c = -m.M[1][0] * inv, d = m.M[0][0] * inv;
        const T tx = m.M[0][3], ty = m.M[1][3];
        M[0][0] = a, M[0][1] = b, M[0][2] = 0, M[0][3] = -(a * tx + b * ty);
        M[1][0] = c, M[1][1] = d, M[1][2] = 0, M[1][3] = -(c * tx + d * ty);
    }

    bool operator==(const Matrix2x4& o) const
    {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                if (M[r][c] != o.M[r][c]) return false;
        return true;
    }
};

using Matrix2F = Matrix2x4<float>;

} // namespace Lodestone::Render
