// 4x4 matrix arithmetic, the decomposition and its recomposition, slerp and pointAt.
#include "fx/as3/classes/flash/geom/Matrix3DMath.h"
#include "render/Matrix2x4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3::Geom3D
{

namespace
{

constexpr double Pi = 3.141592653589793;
constexpr double Epsilon = 1.1920928955078125e-7; // 2^-23
// The square of Epsilon, compared with squared lengths so that no square root is needed.
constexpr double EpsilonSquared = 1.4210854715202004e-14;

double Dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Sub(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Scale(Vec3 a, double k)
{
    return {a.x * k, a.y * k, a.z * k};
}
// A vector shorter than 1e-12 comes back unchanged instead of being divided by almost nothing, so
// the result is not always of unit length and callers that care must test it.
Vec3 Normalized(Vec3 v)
{
    const double n = Dot(v, v);
    if (n < 1e-24) return v;
    const double length = std::sqrt(n);
    return {v.x / length, v.y / length, v.z / length};
}

// Leaves a quaternion alone when it is near zero, where scaling would blow up, or already of unit
// length to within 1e-12.
void NormalizeQuat(Quat& q)
{
    const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (n <= 1e-12 || (n + 1e-12 >= 1 && n - 1e-12 <= 1)) return;
    const double k = 1 / std::sqrt(n);
    q.x *= k, q.y *= k, q.z *= k, q.w *= k;
}

// a applied after b.
Quat Product(const Quat& a, const Quat& b)
{
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

// The callers keep the two directions more than a half turn apart.
Quat ShortestArc(Vec3 u, Vec3 v)
{
    u = Normalized(u), v = Normalized(v);
    const double d = Dot(u, v);
    // Equal directions need no turn, so the default quaternion is returned.
    if (d + 1e-12 >= 1) return {};
    // For an angle t between u and v, s is 2 cos(t/2), so c / s is the axis times sin(t/2) and s /
    // 2 is cos(t/2). At 90 degrees d = 0, s = 1.414 and w = 0.707. Opposite directions would make
    // s zero, so every caller first tests that the dot product plus 1 exceeds 1e-4.
    const double s = std::sqrt(2 * (1 + d));
    const Vec3 c = Cross(u, v);
    return {c.x / s, c.y / s, c.z / s, s / 2};
}

void QuatMatrix(Mat& m, const Quat& q)
{
    const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Dividing by the squared length makes the result a rotation for any non-zero quaternion, and
    // a zero one gives identity. For (0, 0, 1, 0) f is 2 and the first entry is 1 - 2 = -1, a half
    // turn about z.
    const double f = n <= 1e-12 ? 0 : 2 / n;
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double r[16] = {1 - f * (y * y + z * z),
                          f * (x * y - w * z),
                          f * (x * z + w * y),
                          0,
                          f * (x * y + w * z),
                          1 - f * (x * x + z * z),
                          f * (y * z - w * x),
                          0,
                          f * (x * z - w * y),
                          f * (y * z + w * x),
                          1 - f * (x * x + y * y),
                          0,
                          0,
                          0,
                          0,
                          1};
    std::memcpy(m, r, sizeof(r));
}

// The rotation block for an angle rounded to single precision, with single-precision trigonometry.
void RotationRadians(Mat& m, double theta, Vec3 a)
{
    const float angle = float(theta);
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    // The axis is used at the length it has; a unit axis gives a pure rotation. For the z axis and
    // 90 degrees the sine is 1, so m[4] = 1 and the x axis turns to +y.
    const double r[16] = {a.x * a.x * t + c,
                          a.x * a.y * t - a.z * s,
                          a.x * a.z * t + a.y * s,
                          0,
                          a.x * a.y * t + a.z * s,
                          a.y * a.y * t + c,
                          a.y * a.z * t - a.x * s,
                          0,
                          a.x * a.z * t - a.y * s,
                          a.y * a.z * t + a.x * s,
                          a.z * a.z * t + c,
                          0,
                          0,
                          0,
                          0,
                          1};
    std::memcpy(m, r, sizeof(r));
}

// Stands in for ShortestArc when two directions are opposite and their cross product no longer
// gives an axis. The caller supplies one perpendicular to both.
void HalfTurn(Mat& m, Vec3 axis)
{
    RotationRadians(m, -Pi, axis);
}

void Translation(Mat& m, Vec3 t)
{
    SetIdentity(m);
    m[3] = t.x, m[7] = t.y, m[11] = t.z;
}

double Determinant3(const Mat& m)
{
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

Vec3 Column(const Mat& m, int c)
{
    return {m[c], m[4 + c], m[8 + c]};
}

// The unit upper-triangular skew times diag(S), as a 4x4.
void SkewScale(Mat& m, const Components& c)
{
    SetIdentity(m);
    m[0] = c.S.x, m[5] = c.S.y, m[10] = c.S.z;
    if (std::fabs(c.K.x) > Epsilon || std::fabs(c.K.y) > Epsilon || std::fabs(c.K.z) > Epsilon)
    {
        Mat u;
        SetIdentity(u);
        u[1] = c.K.x, u[2] = c.K.y, u[6] = c.K.z;
        // The skew goes on the left of the scale, so column 1 becomes (K.x * S.y, S.y, 0).
        // Decompose divides its skews by the scale for this reason.
        Multiply(m, u, m);
    }
}

} // namespace

void SetIdentity(Mat& m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = i % 5 == 0 ? 1 : 0;
}

// Row-major product in which b acts first on a column vector. The result is built in r and copied
// at the end, so out may be the same array as a or b; many callers rely on that.
void Multiply(Mat& out, const Mat& a, const Mat& b)
{
    double r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                           a[4 * i + 3] * b[12 + j];
    std::memcpy(out, r, sizeof(r));
}

double Determinant(const Mat& m)
{
    // Expansion along row 0 through the 2x2 minors of rows 2 and 3.
    const double c23 = m[10] * m[15] - m[11] * m[14], c13 = m[9] * m[15] - m[11] * m[13];
    const double c12 = m[9] * m[14] - m[10] * m[13], c03 = m[8] * m[15] - m[11] * m[12];
    const double c02 = m[8] * m[14] - m[10] * m[12], c01 = m[8] * m[13] - m[9] * m[12];
    // Each cNM above is the minor of columns N and M, and C0 to C3 are the 3x3 minors left after
    // removing row 0 and that column. They are summed with alternating signs.
    const double C0 = m[5] * c23 - m[6] * c13 + m[7] * c12;
    const double C1 = m[4] * c23 - m[6] * c03 + m[7] * c02;
    const double C2 = m[4] * c13 - m[5] * c03 + m[7] * c01;
    const double C3 = m[4] * c12 - m[5] * c02 + m[6] * c01;
    return m[0] * C0 - m[1] * C1 + m[2] * C2 - m[3] * C3;
}

// Copies in and out, so both arguments may be one array. The output is written even when the
// answer is false, so the bool has to be checked before the result is taken as an inverse.
bool Invert(Mat& out, const Mat& m)
{
    double a[4][4], r[4][4];
    std::memcpy(a, m, sizeof(a));
    const bool invertible = Render::Matrix4x4::Invert(a, r);
    std::memcpy(out, r, sizeof(r));
    return invertible;
}

void Transpose(Mat& m)
{
    // Visits just the pairs above the diagonal; going over all of them would swap each pair twice
    // and undo the work.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap(m[4 * i + j], m[4 * j + i]);
}

void Rotation(Mat& out, double degrees, Vec3 axis, Vec3 pivot)
{
    Mat rot, t;
    // The angle changes to radians in double precision and is rounded to float inside
    // RotationRadians.
    RotationRadians(rot, degrees * Pi / 180, axis);
    Translation(t, pivot);
    Multiply(out, rot, t);
    Translation(t, Scale(pivot, -1));
    Multiply(out, t, out);
}

bool IsFinite(const double* m, int count)
{
    // NaN fails both comparisons and infinities lie outside the range of a double, so one negated
    // test catches all of them. Decompose passes 12 to check the upper three rows alone.
    for (int i = 0; i < count; ++i)
        if (!(m[i] >= -1.7976931348623157e308 && m[i] <= 1.7976931348623157e308)) return false;
    return true;
}

// Splits m into perspective P, translation T, rotation Q, skew K and scale S, the parts Recompose
// puts together again. It can stop halfway, so on false some fields of c are filled and others
// keep what they held.
bool Decompose(const Mat& m, Components& c)
{
    if (!IsFinite(m, 16) || std::fabs(m[15]) < Epsilon || std::fabs(Determinant(m)) < 1e-12) return false;
    Mat l;
    std::memcpy(l, m, sizeof(l));
    // Clears the bottom row so that l is affine; the perspective terms are taken from m itself
    // further down.
    l[12] = 0, l[13] = 0, l[14] = 0, l[15] = 1;
    if (std::fabs(1 - m[15]) > Epsilon)
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            l[i] *= 1 / m[15];
    c.T = {m[3], m[7], m[11]};
    l[3] = 0, l[7] = 0, l[11] = 0;
    const Vec3 r{m[12], m[13], m[14]};
    if (Dot(r, r) < 1e-12)
        c.P = {0, 0, 0, 1};
    else
    {
        Mat n;
        (void)Invert(n, l);
        // Recompose multiplies the row P by the affine part, so P is found by multiplying r with
        // the inverse of l from the left, which is why the sums run down the columns of n.
        c.P.x = n[0] * r.x + n[4] * r.y + n[8] * r.z;
        c.P.y = n[1] * r.x + n[5] * r.y + n[9] * r.z;
        c.P.z = n[2] * r.x + n[6] * r.y + n[10] * r.z;
        // Chosen so that P times the translation plus w is 1, the corner value that Recompose
        // writes.
        c.P.w = 1 - (c.T.x * c.P.x + c.T.y * c.P.y + c.T.z * c.P.z);
    }
    // A nearly flat 3x3 block is rejected before the columns are made perpendicular, since there
    // would be no direction left to normalize.
    if (!IsFinite(l, 12) || std::fabs(Determinant3(l)) < 1e-12) return false;
    c.S = {1, 1, 1}, c.K = {}, c.Q = {};
    Vec3 c0 = Column(l, 0), c1 = Column(l, 1), c2 = Column(l, 2);

    // The columns are made perpendicular one after another, and this order is what makes the skew
    // upper triangular. Column 0 keeps its direction and its length becomes S.x.
    c.S.x = std::sqrt(Dot(c0, c0));
    if (c.S.x < Epsilon) return false;
    if (std::fabs(1 - c.S.x) > Epsilon) c0 = Normalized(c0);

    // Takes the part of column 1 along column 0 out as skew. With columns (1, 0, 0) and (3, 2, 0),
    // K.x is 3 and the rest (0, 2, 0) gives S.y = 2; K.x becomes 1.5, and SkewScale restores 1.5 *
    // 2 = 3.
    c.K.x = Dot(c1, c0);
    if (std::fabs(c.K.x) > Epsilon) c1 = Sub(c1, Scale(c0, c.K.x));
    c.S.y = std::sqrt(Dot(c1, c1));
    if (c.S.y < Epsilon) return false;
    if (std::fabs(1 - c.S.y) > Epsilon) c1 = Normalized(c1), c.K.x /= c.S.y;

    c.K.y = Dot(c2, c0);
    if (std::fabs(c.K.y) > Epsilon) c2 = Sub(c2, Scale(c0, c.K.y));
    // Measured after the part along c0 is gone. Both skews of this column are divided by S.z
    // below, as SkewScale multiplies them by it.
    c.K.z = Dot(c2, c1);
    if (std::fabs(c.K.z) > Epsilon) c2 = Sub(c2, Scale(c1, c.K.z));
    c.S.z = std::sqrt(Dot(c2, c2));
    if (c.S.z < Epsilon) return false;
    if (std::fabs(1 - c.S.z) > Epsilon) c2 = Normalized(c2), c.K.y /= c.S.z, c.K.z /= c.S.z;

    // A negative triple product means the axes are mirrored, which no quaternion can express.
    // Negating all axes and all scales keeps their product: diag(1, 1, -1) becomes scale (-1, -1,
    // -1) with a half turn about z.
    if (Dot(c0, Cross(c1, c2)) < 0)
    {
        c.S = Scale(c.S, -1);
        c0 = Scale(c0, -1), c1 = Scale(c1, -1), c2 = Scale(c2, -1);
    }
    const double r00 = c0.x, r10 = c0.y, r20 = c0.z, r01 = c1.x, r11 = c1.y, r21 = c1.z, r02 = c2.x,
                 r12 = c2.y, r22 = c2.z;
    // The diagonal gives the size of each component, and max keeps rounding from sending a
    // negative number to the square root. For a half turn about z, z is 0.5 * sqrt(4) = 1 and w is
    // 0.
    c.Q.x = 0.5 * std::sqrt(std::max(0.0, 1 + r00 - r11 - r22));
    c.Q.y = 0.5 * std::sqrt(std::max(0.0, 1 - r00 + r11 - r22));
    c.Q.z = 0.5 * std::sqrt(std::max(0.0, 1 - r00 - r11 + r22));
    c.Q.w = 0.5 * std::sqrt(std::max(0.0, 1 + r00 + r11 + r22));
    // With w kept non-negative, the sign of each vector component follows from the difference of
    // the two mirrored off-diagonal entries.
    if (r21 < r12) c.Q.x = -c.Q.x;
    if (r02 < r20) c.Q.y = -c.Q.y;
    if (r01 > r10) c.Q.z = -c.Q.z;
    return true;
}

void Recompose(Mat& out, const Components& c)
{
    Mat a;
    SkewScale(a, c);
    // Below this size the turn is negligible and the matrix product is skipped.
    if (c.Q.x * c.Q.x + c.Q.y * c.Q.y + c.Q.z * c.Q.z > EpsilonSquared)
    {
        Quat q = c.Q;
        NormalizeQuat(q);
        Mat r;
        QuatMatrix(r, q);
        Multiply(a, r, a);
    }
    // The left-hand translation can be written straight in, because a has no translation yet and
    // its bottom row is 0, 0, 0, 1.
    a[3] = c.T.x, a[7] = c.T.y, a[11] = c.T.z;
    a[12] = 0, a[13] = 0, a[14] = 0, a[15] = 1;
    Mat p;
    SetIdentity(p);
    // The perspective row goes on the far left, so it acts after the translation, matching how
    // Decompose solved for it.
    p[12] = c.P.x, p[13] = c.P.y, p[14] = c.P.z, p[15] = c.P.w;
    Multiply(out, p, a);
    out[15] = 1;
}

Quat Slerp(Quat a, Quat b, double t)
{
    const double ea = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
    const double eb = b.x * b.x + b.y * b.y + b.z * b.z + b.w * b.w;
    // A quaternion of almost no length has no direction to turn from, so the other one is returned
    // scaled by its own weight.
    if (ea <= 1e-24)
    {
        if (eb <= 1e-24) return {0, 0, 0, 0};
        return {b.x * t, b.y * t, b.z * t, b.w * t};
    }
    if (eb <= 1e-24) return {a.x * (1 - t), a.y * (1 - t), a.z * (1 - t), a.w * (1 - t)};
    double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    const double la = std::sqrt(ea), lb = std::sqrt(eb);
    // Divides the lengths out so that c is a true cosine. The inputs themselves are not
    // normalized, which is why Interpolate normalizes the result.
    if (std::fabs(la - 1) > 1e-12) c /= la;
    if (std::fabs(lb - 1) > 1e-12) c /= lb;
    // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
    if (c < 0) a = {-a.x, -a.y, -a.z, -a.w}, c = -c;
    double wa = 1 - t, wb = t;
    // For closer directions the plain weights 1 - t and t are kept, which avoids dividing by a
    // tiny sine. With c = 0 and t = 0.5, theta is a quarter turn and both weights are 0.707.
    if (1 - c >= 0.05)
    {
        const double theta = std::acos(c), k = 1 / std::sin(theta);
        wa = k * std::sin((1 - t) * theta), wb = k * std::sin(t * theta);
    }
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

void Interpolate(Mat& dest, const Mat& f, const Mat& g, double percent)
{
    if (!IsFinite(f, 16) || !IsFinite(g, 16)) return;
    // Limits the fraction to 0 to 1, so 1.5 counts as 1. NaN is passed through on purpose of the
    // first test, since clamping would turn it into an ordinary number.
    const double t = percent != percent ? percent : std::min(std::max(percent, 0.0), 1.0);
    // A source that does not decompose keeps neutral values for what it did not reach.
    Components a, b;
    (void)Decompose(f, a);
    (void)Decompose(g, b);
    Components r;
    r.Q = Slerp(a.Q, b.Q, t);
    NormalizeQuat(r.Q);
    auto mix = [t](double p, double q) { return p + (q - p) * t; };
    r.P = {mix(a.P.x, b.P.x), mix(a.P.y, b.P.y), mix(a.P.z, b.P.z), mix(a.P.w, b.P.w)};
    r.T = {mix(a.T.x, b.T.x), mix(a.T.y, b.T.y), mix(a.T.z, b.T.z)};
    r.S = {mix(a.S.x, b.S.x), mix(a.S.y, b.S.y), mix(a.S.z, b.S.z)};
    r.K = {mix(a.K.x, b.K.x), mix(a.K.y, b.K.y), mix(a.K.z, b.K.z)};
    Recompose(dest, r);
}

// Turns m so that its local direction at faces position, then rolls it about that line to bring up
// as near as possible to (0, -1, 0). Scale, skew and translation are kept and the old rotation is
// replaced. On false m is unchanged.
bool PointAt(Mat& m, Vec3 position, const Vec3* at, const Vec3* up)
{
    const Vec3 t0{m[3], m[7], m[11]};
    Vec3 d = Sub(position, t0);
    Vec3 a = at ? *at : Vec3{0, 0, -1};
    Vec3 u = up ? *up : Vec3{0, -1, 0};
    // Rejects a target within 0.002 of the translation and directions of almost no length, as
    // neither gives a direction to turn to.
    if (Dot(d, d) < 4e-6 || Dot(a, a) <= 1e-8 || Dot(u, u) <= 1e-8) return false;
    a = Normalized(a), u = Normalized(u);
    const double j = Dot(u, a);
    if (std::fabs(j) > 1e-4)
    {
        u = Sub(u, Scale(a, j));
        // When up was parallel to at nothing is left, so -y made perpendicular to at takes its
        // place, or +z when at itself is within 0.002 of the y axis.
        if (Dot(u, u) <= 1e-8)
            u = std::fabs(a.y) + 0.002 < 1 ? Vec3{a.x * a.y, a.y * a.y - 1, a.z * a.y}
                                           : Vec3{-a.x * a.z, -a.y * a.z, 1 - a.z * a.z};
        u = Normalized(u);
    }
    d = Normalized(d);

    Components c;
    if (!Decompose(m, c))
    {
        // Decompose may have filled some fields before failing, so c is reset and the scale is
        // taken from the plain column lengths, with no skew.
        c = Components();
        c.T = t0;
        c.S = {std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]),
               std::sqrt(m[1] * m[1] + m[5] * m[5] + m[9] * m[9]),
               std::sqrt(m[2] * m[2] + m[6] * m[6] + m[10] * m[10])};
    }
    const Vec3 down{0, -1, 0};
    Mat result, o;
    bool composed = false;
    // True unless at points almost exactly away from the target, where ShortestArc has no axis.
    // The other branch uses a half turn instead.
    if (Dot(d, a) + 1 > 1e-4)
    {
        Quat q = ShortestArc(a, d);
        const Vec3 qv{q.x, q.y, q.z};
        // Rotates u by q without a matrix, as u + 2w(qv x u) + 2 qv x (qv x u).
        const Vec3 qu = Cross(qv, u);
        const Vec3 u1{u.x + 2 * q.w * qu.x + 2 * Cross(qv, qu).x, u.y + 2 * q.w * qu.y + 2 * Cross(qv, qu).y,
                      u.z + 2 * q.w * qu.z + 2 * Cross(qv, qu).z};
        const Vec3 u2 = Normalized(Sub(u1, Scale(d, Dot(u1, d))));
        // The up direction wanted, made perpendicular to d. It shrinks to almost nothing when d is
        // vertical, and the test on its length below then skips the roll.
        const Vec3 v = Normalized(Sub(down, Scale(d, Dot(d, down))));
        if (Dot(v, u2) + 1 > 1e-4)
        {
            if (Dot(u2, u2) > 1e-8 && Dot(v, v) > EpsilonSquared)
            {
                // The roll is the left factor so that it acts after the turn onto d. Both vectors
                // are perpendicular to d, so the facing direction is not disturbed.
                q = Product(ShortestArc(u2, v), q);
                NormalizeQuat(q);
            }
            c.Q = q;
            Recompose(result, c);
            composed = true;
        }
        else
        {
            Mat h, r;
            // Up points exactly the wrong way here, so the roll is a half turn about d.
            HalfTurn(h, d);
            QuatMatrix(r, q);
            Multiply(o, h, r);
        }
    }
    else
    {
        // The axis u is perpendicular to a, so the half turn sends a to its opposite and leaves u
        // where it is. The facing direction is then recomputed from the matrix, so the roll is
        // measured against the turn really made.
        HalfTurn(o, u);
        d = Normalized({o[0] * a.x + o[1] * a.y + o[2] * a.z, o[4] * a.x + o[5] * a.y + o[6] * a.z,
                        o[8] * a.x + o[9] * a.y + o[10] * a.z});
        const Vec3 v = Normalized(Sub(down, Scale(d, Dot(d, down))));
        if (Dot(v, v) > 1e-8)
        {
            Mat r;
            if (Dot(u, v) + 1 > 1e-4)
                QuatMatrix(r, ShortestArc(u, v));
            else
                HalfTurn(r, d);
            Multiply(o, r, o);
        }
    }
    if (!composed)
    {
        Mat ks, t;
        SkewScale(ks, c);
        Translation(t, t0);
        // Same order as Recompose: scale and skew first, then the turn in o, and the translation
        // last.
        Multiply(result, o, ks);
        Multiply(result, t, result);
    }
    // The matrix is overwritten just when the whole result is finite; otherwise the caller sees
    // false and does not update the owner.
    if (!IsFinite(result, 16)) return false;
    std::memcpy(m, result, sizeof(result));
    return true;
}

} // namespace Lodestone::Fx::AS3::Geom3D
