#pragma once
// The renderer's transforms: Matrix2x4 (2-D affine), Matrix3x4 (3-D affine) and Matrix4x4 (projective),
// rows of four floats, each row 16-byte aligned, element M[i][j] = row i, column j.
//
// Products are named by the operand applied first: "A then B" is the product B·A. A Matrix2x4 used
// with 3-D matrices stands for the 3x4 matrix with the third row {0, 0, 1, 0}; a Matrix3x4 used with
// 4x4 matrices has the fourth row {0, 0, 0, 1}. Every 2-D product leaves the z column (column 2) at 0.
//
// The arithmetic lives in MatrixMath<F4>, one template over the four-wide forms of Float4.h: the
// classes use the native form; the scalar form builds everywhere and the tests compare the two.
#include "render/Float4.h"

#include <cmath>

namespace Lodestone::Render
{

struct PointF
{
    float x = 0, y = 0;
};

// {x1, y1, x2, y2}; empty when x1 >= x2 or y1 >= y2.
struct RectF
{
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;

    bool IsEmpty() const { return !(x1 < x2) || !(y1 < y2); }
    bool operator==(const RectF& o) const = default;
};

template <class F4>
struct MatrixMath
{
    // r (rows of rRows) = a·b where a has aRows rows; b's implicit rows beyond bRows are the identity's.
    // Row i of the result is sum over j of a[i][j] * b[j], with b[j] = e_j past bRows.
    static F4 Row2(const float* a, const F4& b0, const F4& b1)
    {
        const F4 ai = F4::Load(a);
        return ai.template Broadcast<0>() * b0 + ai.template Broadcast<1>() * b1 +
               (ai & F4::LoadMask(VectorMaskW));
    }

    // 2x4 r = a·b (b first, then a), z column cleared.
    static void Mul2(float (*r)[4], const float (*a)[4], const float (*b)[4])
    {
        const F4 b0 = F4::Load(b[0]), b1 = F4::Load(b[1]);
        const F4 noZ = F4::LoadMask(VectorMaskNoZ);
        const F4 r0 = Row2(a[0], b0, b1) & noZ;
        const F4 r1 = Row2(a[1], b0, b1) & noZ;
        r0.Store(r[0]);
        r1.Store(r[1]);
    }

    // Rows of a (count rows) times the 3x4 b (fourth row {0, 0, 0, 1}).
    static void MulBy3x4(float (*r)[4], const float (*a)[4], int rows, const float (*b)[4])
    {
        const F4 b0 = F4::Load(b[0]), b1 = F4::Load(b[1]), b2 = F4::Load(b[2]);
        const F4 w = F4::LoadMask(VectorMaskW);
        F4 out[4];
        for (int i = 0; i < rows; ++i)
        {
            const F4 ai = F4::Load(a[i]);
            out[i] = ai.template Broadcast<0>() * b0 + ai.template Broadcast<1>() * b1 +
                     ai.template Broadcast<2>() * b2 + (ai & w);
        }
        for (int i = 0; i < rows; ++i)
            out[i].Store(r[i]);
    }

    // Rows of a (count rows) times the 2x4 b taken as 3x4 (third row {0, 0, 1, 0}).
    static void MulBy2x4As3D(float (*r)[4], const float (*a)[4], int rows, const float (*b)[4])
    {
        const F4 b0 = F4::Load(b[0]), b1 = F4::Load(b[1]);
        const F4 zw = F4::LoadMask(VectorMaskZW);
        F4 out[4];
        for (int i = 0; i < rows; ++i)
        {
            const F4 ai = F4::Load(a[i]);
            out[i] = ai.template Broadcast<0>() * b0 + ai.template Broadcast<1>() * b1 + (ai & zw);
        }
        for (int i = 0; i < rows; ++i)
            out[i].Store(r[i]);
    }

    // Rows of a (count rows) times the 4x4 b.
    static void MulBy4x4(float (*r)[4], const float (*a)[4], int rows, const float (*b)[4])
    {
        const F4 b0 = F4::Load(b[0]), b1 = F4::Load(b[1]), b2 = F4::Load(b[2]), b3 = F4::Load(b[3]);
        F4 out[4];
        for (int i = 0; i < rows; ++i)
        {
            const F4 ai = F4::Load(a[i]);
            out[i] = ai.template Broadcast<0>() * b0 + ai.template Broadcast<1>() * b1 +
                     ai.template Broadcast<2>() * b2 + ai.template Broadcast<3>() * b3;
        }
        for (int i = 0; i < rows; ++i)
            out[i].Store(r[i]);
    }

    static RectF Bounds(const F4& xs, const F4& ys)
    {
        F4 lo = F4::Min(xs, xs.template Shuffle<2, 3, 0, 1>());
        lo = F4::Min(lo, lo.template Shuffle<1, 0, 3, 2>());
        F4 hi = F4::Max(xs, xs.template Shuffle<2, 3, 0, 1>());
        hi = F4::Max(hi, hi.template Shuffle<1, 0, 3, 2>());
        F4 loY = F4::Min(ys, ys.template Shuffle<2, 3, 0, 1>());
        loY = F4::Min(loY, loY.template Shuffle<1, 0, 3, 2>());
        F4 hiY = F4::Max(ys, ys.template Shuffle<2, 3, 0, 1>());
        hiY = F4::Max(hiY, hiY.template Shuffle<1, 0, 3, 2>());
        return {lo.template Lane<0>(), loY.template Lane<0>(), hi.template Lane<0>(), hiY.template Lane<0>()};
    }

    // The corners mapped by two rows; withZ adds the z column (a 3-D node's matrix at z = 1).
    static RectF Enclose(const float (*m)[4], const RectF& r, bool withZ)
    {
        const F4 xs = F4::Set(r.x1, r.x2, r.x2, r.x1), ys = F4::Set(r.y1, r.y1, r.y2, r.y2);
        F4 x = F4::Splat(m[0][0]) * xs + F4::Splat(m[0][1]) * ys;
        F4 y = F4::Splat(m[1][0]) * xs + F4::Splat(m[1][1]) * ys;
        if (withZ)
        {
            x = x + F4::Splat(m[0][2]);
            y = y + F4::Splat(m[1][2]);
        }
        return Bounds(x + F4::Splat(m[0][3]), y + F4::Splat(m[1][3]));
    }

    // Corners (x, y, 0, 1) through a 4x4 with the perspective divide, into xs and ys.
    static void Project(const float (*m)[4], const F4& xs, const F4& ys, F4& outX, F4& outY)
    {
        const F4 x = F4::Splat(m[0][0]) * xs + F4::Splat(m[0][1]) * ys + F4::Splat(m[0][3]);
        const F4 y = F4::Splat(m[1][0]) * xs + F4::Splat(m[1][1]) * ys + F4::Splat(m[1][3]);
        const F4 w = F4::Splat(m[3][0]) * xs + F4::Splat(m[3][1]) * ys + F4::Splat(m[3][3]);
        outX = x / w;
        outY = y / w;
    }

    static RectF Enclose4x4(const float (*m)[4], const RectF& r)
    {
        F4 x, y;
        Project(m, F4::Set(r.x1, r.x2, r.x2, r.x1), F4::Set(r.y1, r.y1, r.y2, r.y2), x, y);
        return Bounds(x, y);
    }

    // Corners (x1, y1), (x2, y1), (x2, y2) to viewport pixels: out {X0, Y0, X1, Y1, X2, Y2}.
    static void ProjectToViewport(const float (*m)[4], const RectF& r, float width, float height, float* out)
    {
        F4 x, y;
        Project(m, F4::Set(r.x1, r.x2, r.x2, r.x2), F4::Set(r.y1, r.y1, r.y2, r.y2), x, y);
        const F4 half = F4::Load(VectorHalf), one = F4::Load(VectorOne);
        const F4 px = (x + one) * half * F4::Splat(width);
        const F4 py = (one - y) * half * F4::Splat(height);
        float xs[4], ys[4];
        px.Store(xs);
        py.Store(ys);
        for (int i = 0; i < 3; ++i)
        {
            out[2 * i] = xs[i];
            out[2 * i + 1] = ys[i];
        }
    }

    // Colour transforms as {mul, add} row pairs.
    // this then c: add = add * c.mul + c.add, mul = mul * c.mul.
    static void CxAppend(float (*r)[4], const float (*a)[4], const float (*c)[4])
    {
        const F4 mul = F4::Load(a[0]), add = F4::Load(a[1]);
        const F4 cm = F4::Load(c[0]), ca = F4::Load(c[1]);
        (mul * cm).Store(r[0]);
        (add * cm + ca).Store(r[1]);
    }
};

class Matrix3x4;
class Matrix4x4;

class Matrix2x4
{
public:
    alignas(16) float M[2][4];

    constexpr Matrix2x4() : M{{1, 0, 0, 0}, {0, 1, 0, 0}} {}
    // Scale, shear and translation in the order a file stores them.
    constexpr Matrix2x4(float sx, float shy, float shx, float sy, float tx, float ty)
        : M{{sx, shx, 0, tx}, {shy, sy, 0, ty}}
    {
    }
    constexpr Matrix2x4(const float (&r0)[4], const float (&r1)[4])
        : M{{r0[0], r0[1], r0[2], r0[3]}, {r1[0], r1[1], r1[2], r1[3]}}
    {
    }

    static const Matrix2x4 Identity;

    // The scale-and-rotation key (x scale, y scale, skew; key[3] untouched) of m and, with residual,
    // the matrix meshes are built under. False for a degenerate matrix.
    static bool GetScaleRotationKey(const Matrix2x4& m, float key[4], Matrix2x4* residual);
    // The same three values through reciprocal approximations (relative error below 1e-3); false for a
    // zero column, a zero determinant or a non-finite matrix.
    static bool GetScaleRotationKeyFast(const Matrix2x4& m, float key[3]);

    void SetIdentity() { *this = Matrix2x4(); }
    static Matrix2x4 Translation(float x, float y) { return Matrix2x4(1, 0, 0, 1, x, y); }
    static Matrix2x4 Scaling(float sx, float sy) { return Matrix2x4(sx, 0, 0, sy, 0, 0); }

    float Tx() const { return M[0][3]; }
    float Ty() const { return M[1][3]; }
    bool IsIdentity() const { return *this == Identity; }

    // this = this then m (m·this).
    void Append(const Matrix2x4& m) { MatrixMath<Float4>::Mul2(M, m.M, M); }
    // this = m then this (this·m).
    void Prepend(const Matrix2x4& m) { MatrixMath<Float4>::Mul2(M, M, m.M); }
    // this = a then b.
    void SetToAppend(const Matrix2x4& a, const Matrix2x4& b) { MatrixMath<Float4>::Mul2(M, b.M, a.M); }
    // this = a then b then c.
    void SetToAppend3(const Matrix2x4& a, const Matrix2x4& b, const Matrix2x4& c)
    {
        Matrix2x4 t;
        t.SetToAppend(a, b);
        t.Append(c);
        *this = t;
    }
    void AppendRotation(float radians)
    {
        const float c = std::cos(radians), s = std::sin(radians);
        Append(Matrix2x4(c, s, -s, c, 0, 0));
    }

    // The inverse of m's affine part; m may be this. det = 0 leaves {1, 0, 0, -tx; 0, 1, 0, -ty};
    // a NaN determinant counts as invertible. The z column of this is kept.
    void SetInverse(const Matrix2x4& m)
    {
        const float a = m.M[0][0], b = m.M[0][1], tx = m.M[0][3];
        const float c = m.M[1][0], d = m.M[1][1], ty = m.M[1][3];
        const float det = a * d - b * c;
        if (det == 0.0f)
        {
            M[0][0] = 1, M[0][1] = 0, M[0][2] = 0, M[0][3] = -tx;
            M[1][0] = 0, M[1][1] = 1, M[1][2] = 0, M[1][3] = -ty;
            return;
        }
        const float i = 1.0f / det;
        const float r00 = d * i, r01 = -b * i, r10 = -c * i, r11 = a * i;
        M[0][0] = r00, M[0][1] = r01, M[0][3] = -(tx * r00 + ty * r01);
        M[1][0] = r10, M[1][1] = r11, M[1][3] = -(tx * r10 + ty * r11);
    }
    void Invert() { SetInverse(Matrix2x4(*this)); }
    // out maps the source parallelogram's points P0, P1, P2 onto the destination's (six floats
    // each); a singular source gives the identity.
    static void MapParallelogram(Matrix2x4* out, const float src[6], const float dst[6])
    {
        const Matrix2x4 s(src[2] - src[0], src[3] - src[1], src[4] - src[0], src[5] - src[1], src[0], src[1]);
        const float det = s.M[0][0] * s.M[1][1] - s.M[0][1] * s.M[1][0];
        if (!(det != 0.0f) || !std::isfinite(det))
        {
            out->SetIdentity();
            return;
        }
        const Matrix2x4 d(dst[2] - dst[0], dst[3] - dst[1], dst[4] - dst[0], dst[5] - dst[1], dst[0], dst[1]);
        out->SetToAppend(s.GetInverse(), d);
    }
    Matrix2x4 GetInverse() const
    {
        Matrix2x4 r;
        r.SetInverse(*this);
        return r;
    }

    PointF Transform(PointF p) const
    {
        return {M[0][0] * p.x + M[0][1] * p.y + M[0][3], M[1][0] * p.x + M[1][1] * p.y + M[1][3]};
    }
    PointF TransformByInverse(PointF p) const { return GetInverse().Transform(p); }

    RectF EncloseTransform(const RectF& r) const { return MatrixMath<Float4>::Enclose(M, r, false); }
    // Over the first two rows of a 3-D node's matrix: the z column is added to each corner.
    static RectF EncloseTransform(const Matrix3x4& m, const RectF& r);

    bool operator==(const Matrix2x4& o) const
    {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                if (!(M[i][j] == o.M[i][j])) return false;
        return true;
    }
};

using Matrix2F = Matrix2x4;

class Matrix3x4
{
public:
    alignas(16) float M[3][4];

    constexpr Matrix3x4() : M{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}} {}
    // The 2-D matrix with the third row {0, 0, 1, 0}.
    constexpr explicit Matrix3x4(const Matrix2x4& m)
        : M{{m.M[0][0], m.M[0][1], m.M[0][2], m.M[0][3]},
            {m.M[1][0], m.M[1][1], m.M[1][2], m.M[1][3]},
            {0, 0, 1, 0}}
    {
    }

    static const Matrix3x4 Identity;

    void SetIdentity() { *this = Matrix3x4(); }
    bool IsIdentity() const { return *this == Identity; }

    // this = b then a (a·b).
    void SetToMultiply(const Matrix3x4& a, const Matrix3x4& b)
    {
        MatrixMath<Float4>::MulBy3x4(M, a.M, 3, b.M);
    }
    // this = b then a, b 2-D.
    void SetToMultiply2D(const Matrix3x4& a, const Matrix2x4& b)
    {
        MatrixMath<Float4>::MulBy2x4As3D(M, a.M, 3, b.M);
    }
    // this = b then a, a 2-D; row 2 is b's.
    void SetTo2DMultiply(const Matrix2x4& a, const Matrix3x4& b)
    {
        float r[2][4];
        MatrixMath<Float4>::MulBy3x4(r, a.M, 2, b.M);
        for (int j = 0; j < 4; ++j)
            M[0][j] = r[0][j], M[1][j] = r[1][j], M[2][j] = b.M[2][j];
    }

    // Rotation angles about x, y and z in radians, from the linear part with each column divided by
    // its length (scale does not change them); only the non-null outputs are written. Near the
    // vertical (normalised m10 beyond +-0.998) x is 0 and z is +-pi/2. Single precision throughout.
    // A zero-length column counts as zeros, so finite entries always give finite angles.
    void ExtractRotationAngles(float* x, float* y, float* z) const;

    // The inverse (as a 4x4 matrix whose last row is 0, 0, 0, 1), worked in double precision. A
    // singular matrix (determinant exactly 0) gives the identity with the translation negated.
    inline void GetInverse(Matrix3x4* out) const;

    bool operator==(const Matrix3x4& o) const
    {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                if (!(M[i][j] == o.M[i][j])) return false;
        return true;
    }
};

class Matrix4x4
{
public:
    alignas(16) float M[4][4];

    constexpr Matrix4x4() : M{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} {}

    static const Matrix4x4 Identity;

    void SetIdentity() { *this = Matrix4x4(); }
    bool IsIdentity() const { return *this == Identity; }

    // The inverse, worked in double precision. A singular matrix (determinant exactly 0) gives the
    // identity with the translation column negated; a NaN anywhere gives NaNs.
    void GetInverse(Matrix4x4* out) const
    {
        double m[4][4], r[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                m[i][j] = M[i][j];
        Invert(m, r);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out->M[i][j] = float(r[i][j]);
    }
    // GetInverse's arithmetic on doubles; false (and the singular answer) when the determinant is 0.
    static bool Invert(const double (&m)[4][4], double (&r)[4][4])
    {
        // 2x2 minors of the top two rows (s) and of the bottom two rows (c).
        const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1], s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
        const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3], s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
        const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3], s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
        const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3], c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
        const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2], c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
        const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2], c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
        const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
        if (det == 0.0)
        {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    r[i][j] = i == j ? 1.0 : 0.0;
            for (int i = 0; i < 3; ++i)
                r[i][3] = -m[i][3];
            return false;
        }
        const double k = 1.0 / det;
        r[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * k;
        r[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * k;
        r[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * k;
        r[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * k;
        r[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * k;
        r[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * k;
        r[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * k;
        r[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * k;
        r[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * k;
        r[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * k;
        r[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * k;
        r[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * k;
        r[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * k;
        r[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * k;
        r[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * k;
        r[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * k;
        return true;
    }

    // this = b then a, b 3x4.
    void SetToMultiply(const Matrix4x4& a, const Matrix3x4& b)
    {
        MatrixMath<Float4>::MulBy3x4(M, a.M, 4, b.M);
    }
    // this = b then a.
    void SetToMultiply4x4(const Matrix4x4& a, const Matrix4x4& b)
    {
        MatrixMath<Float4>::MulBy4x4(M, a.M, 4, b.M);
    }
    // this = b then a, a 2-D; rows 2 and 3 are b's.
    void SetTo2DMultiply(const Matrix2x4& a, const Matrix4x4& b)
    {
        float r[2][4];
        MatrixMath<Float4>::MulBy4x4(r, a.M, 2, b.M);
        for (int j = 0; j < 4; ++j)
            M[0][j] = r[0][j], M[1][j] = r[1][j], M[2][j] = b.M[2][j], M[3][j] = b.M[3][j];
    }

    // Bounds of the corners (x, y, 0, 1) after the perspective divide; w = 0 gives infinities.
    RectF EncloseTransform(const RectF& r) const { return MatrixMath<Float4>::Enclose4x4(M, r); }
    // Corners (x1, y1), (x2, y1), (x2, y2) in viewport pixels: out[0..3] the first two points,
    // out[4..5] the third.
    void ProjectToViewport(const RectF& r, float width, float height, float out[6]) const
    {
        MatrixMath<Float4>::ProjectToViewport(M, r, width, height, out);
    }

    bool operator==(const Matrix4x4& o) const
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (!(M[i][j] == o.M[i][j])) return false;
        return true;
    }
};

inline constexpr Matrix2x4 Matrix2x4::Identity{};
inline constexpr Matrix3x4 Matrix3x4::Identity{};

inline void Matrix3x4::GetInverse(Matrix3x4* out) const
{
    double m[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}, r[4][4];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = M[i][j];
    Matrix4x4::Invert(m, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            out->M[i][j] = float(r[i][j]);
}
inline constexpr Matrix4x4 Matrix4x4::Identity{};

inline RectF Matrix2x4::EncloseTransform(const Matrix3x4& m, const RectF& r)
{
    return MatrixMath<Float4>::Enclose(m.M, r, true);
}

} // namespace Lodestone::Render
