// flash.geom.Matrix: a 2-D affine map in pixels and doubles, (x, y) -> (a·x + c·y + tx, b·x + d·y + ty).
// Every composition takes this matrix first and the other step second.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"

#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Edits six doubles in place to compose, invert and apply the map. Natives that take numbers
// convert them all before touching the matrix, so a failed conversion leaves it unchanged. Rotate
// is the shared step behind rotate, createBox and createGradientBox. Clone and the point
// transforms answer new objects through the Geom helpers, and the tables at the end give the
// natives their script names and argument counts.
void Matrix::AS3Constructor(unsigned argc, const Value* argv)
{
    // The member initialisers are all 0, so the identity has to be set here. ReadNumbers then
    // overwrites from the front: a single argument 2 gives a = 2 and leaves d at 1.
    A = 1, B = 0, C = 0, D = 1, Tx = 0, Ty = 0;
    Classes::Geom::ReadNumbers(argc, argv, {&A, &B, &C, &D, &Tx, &Ty});
}

void Matrix::ToMatrix2x4d(double (&out)[2][4]) const
{
    out[0][0] = A, out[0][1] = C, out[0][2] = 0, out[0][3] = Tx;
    out[1][0] = B, out[1][1] = D, out[1][2] = 0, out[1][3] = Ty;
}

Render::Matrix2x4 Matrix::ToMatrix2x4f() const
{
    // The arguments go in script order a, b, c, d, not in the row order that ToMatrix2x4d writes.
    return Render::Matrix2x4(float(A), float(B), float(C), float(D), float(Tx), float(Ty));
}

} // namespace instance

namespace Classes
{

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using instance::Matrix;
using instance::Point;

// This matrix first, then a rotation by the angle whose cosine and sine are given.
void Rotate(Matrix& m, double cosine, double sine)
{
    // Every new value needs old ones that are overwritten on the way, hence the copies. The
    // translation turns too, about the origin: with cosine 0 and sine 1, (tx, ty) = (5, 0) becomes
    // (0, 5).
    const double a = m.A, b = m.B, c = m.C, d = m.D, tx = m.Tx, ty = m.Ty;
    m.A = a * cosine - b * sine, m.B = a * sine + b * cosine;
    m.C = c * cosine - d * sine, m.D = c * sine + d * cosine;
    m.Tx = tx * cosine - ty * sine, m.Ty = tx * sine + ty * cosine;
}

void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // When the traits of m are not those of MatrixInfo, MakeLike constructs by name, so the copy
    // is a plain flash.geom.Matrix.
    if (const Matrix* m = As<Matrix>(self))
        r.Set(
            Geom::MakeLike(vm, *m, MatrixInfo, "flash.geom.Matrix", {m->A, m->B, m->C, m->D, m->Tx, m->Ty}));
}

void Concat(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* t = As<Matrix>(self);
    if (!t || IsNullArgument(vm, argv[0])) return;
    const Matrix* m = As<Matrix>(argv[0]);
    if (!m) return;
    const double a = t->A, b = t->B, c = t->C, d = t->D, tx = t->Tx, ty = t->Ty;
    t->A = m->C * b + m->A * a, t->B = m->D * b + a * m->B;
    t->C = m->C * d + m->A * c, t->D = m->D * d + c * m->B;
    // The old translation passes through m before m's own is added: tx = 10 followed by a scale of
    // 2 with m's tx = 3 gives 23.
    t->Tx = (m->C * ty + m->A * tx) + m->Tx, t->Ty = (m->D * ty + tx * m->B) + m->Ty;
}

// Fills a local array so that a failure midway changes no matrix. It takes no argc: it counts on
// BoxDefaults to supply the last three values when script leaves them out.
bool ReadNumbers5(const Value* argv, double (&v)[5])
{
    for (int i = 0; i < 5; ++i)
        if (!argv[i].ToNumber(v[i])) return false;
    return true;
}

void CreateBox(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* m = As<Matrix>(self);
    double v[5] = {};
    if (!m || !ReadNumbers5(argv, v)) return;
    const double sx = v[0], sy = v[1], angle = v[2];
    Rotate(*m, std::cos(angle), std::sin(angle));
    // The scale follows the rotation, so sx multiplies the terms that make up x (A, C) and sy
    // those that make up y (B, D).
    m->A *= sx, m->C *= sx;
    m->B *= sy, m->D *= sy;
    // The new offset is added after scaling, so it stays in final pixels.
    m->Tx = m->Tx * sx + v[3];
    m->Ty = m->Ty * sy + v[4];
}

// Maps the renderer's gradient square (1638.4 units wide) onto the pixel box, in the renderer's
// single precision where it rounds.
void CreateGradientBox(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* m = As<Matrix>(self);
    double v[5] = {};
    if (!m || !ReadNumbers5(argv, v)) return;
    const float w = float(v[0]), h = float(v[1]), dx = float(v[3]), dy = float(v[4]);
    const double angle = double(float(v[2]));
    // The old contents are discarded, so the result depends on the arguments alone.
    m->A = 1, m->B = 0, m->C = 0, m->D = 1, m->Tx = 0, m->Ty = 0;
    Rotate(*m, std::cos(angle), std::sin(angle));
    // The constant is 1 / 1638.4. With w = 200 and dx = 10, sx is 0.1220703125 and Tx is 110, so x
    // from -819.2 to 819.2 lands on 10 to 210.
    const float sx = w * 0.0006103515625f, sy = h * 0.0006103515625f;
    m->A *= sx, m->C *= sx;
    m->B *= sy, m->D *= sy;
    // The sum in parentheses is made in float and only then widened. The product with 0 adds
    // nothing for a finite scale, but turns an infinite one into NaN.
    m->Tx = 0 * double(sx) + double(w * 0.5f + dx);
    m->Ty = 0 * double(sy) + double(h * 0.5f + dy);
}

// One body serves two script methods: with a scale of 2, tx = 10 and the point (3, 4),
// transformPoint gives (16, 8) and deltaTransformPoint, which leaves out the translation, (6, 8).
template <bool Translate>
void TransformPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    const Matrix* m = As<Matrix>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Point* p = As<Point>(argv[0]);
    if (!p) return;
    double x = p->Y * m->C + p->X * m->A, y = p->Y * m->D + p->X * m->B;
    if constexpr (Translate) x += m->Tx, y += m->Ty;
    Geom::MakePointLike(vm, result, *p, x, y);
}

void Identity(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Matrix* m = As<Matrix>(self)) m->A = 1, m->B = 0, m->C = 0, m->D = 1, m->Tx = 0, m->Ty = 0;
}

void Invert(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Matrix* m = As<Matrix>(self);
    if (!m) return;
    const double a = m->A, b = m->B, c = m->C, d = m->D, tx = m->Tx, ty = m->Ty;
    const double det = d * a - b * c;
    // A matrix without an inverse raises nothing: it becomes the identity with the translation
    // negated. Only an exact 0 comes here; a tiny determinant goes on and yields very large
    // values.
    if (det == 0)
    {
        m->A = 1, m->B = 0, m->C = 0, m->D = 1, m->Tx = -tx, m->Ty = -ty;
        return;
    }
    const double i = 1 / det;
    const double a2 = d * i, d2 = i * a, c2 = -(i * c), b2 = -(i * b);
    m->A = a2, m->B = b2, m->C = c2, m->D = d2;
    // The new translation is the old one passed through the inverted linear part and negated, so
    // it needs the new coefficients. For a = 2, d = 4, tx = 10, ty = 8 the determinant is 8, a
    // becomes 0.5, d 0.25, tx -5 and ty -2.
    m->Tx = -(ty * c2 + tx * a2);
    m->Ty = -(tx * b2 + ty * d2);
}

// The angle is in radians, as std::cos and std::sin take it.
void RotateBy(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* m = As<Matrix>(self);
    double angle = 0;
    if (m && argv[0].ToNumber(angle)) Rotate(*m, std::cos(angle), std::sin(angle));
}

void Scale(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* m = As<Matrix>(self);
    double sx = 0, sy = 0;
    if (!m || !argv[0].ToNumber(sx) || !argv[1].ToNumber(sy)) return;
    // The scale comes after the existing map, so the translation is scaled as well: tx = 10 with
    // sx = 2 becomes 20.
    m->A *= sx, m->C *= sx, m->Tx *= sx;
    m->B *= sy, m->D *= sy, m->Ty *= sy;
}

void Translate(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix* m = As<Matrix>(self);
    double dx = 0, dy = 0;
    // Both conversions come before either addition, so a failing dy leaves Tx alone too.
    if (m && argv[0].ToNumber(dx) && argv[1].ToNumber(dy)) m->Tx += dx, m->Ty += dy;
}

void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (const Matrix* m = As<Matrix>(self))
        r.Set(Geom::FieldText(vm, {"a", "b", "c", "d", "tx", "ty"}, {m->A, m->B, m->C, m->D, m->Tx, m->Ty}));
}

// In these arrays entry 0 is the result, null for none, and the rest are the arguments in order.
const TypeInfo* const MatrixResult[] = {&MatrixType};
const TypeInfo* const VoidOfMatrix[] = {nullptr, &MatrixType};
const TypeInfo* const BoxArgs[] = {nullptr, &NumberType, &NumberType, &NumberType, &NumberType, &NumberType};
// rotation, tx and ty: 0.
constexpr NativeDefault BoxDefaults[] = {{AbcConst_Double, 0}, {AbcConst_Double, 0}, {AbcConst_Double, 0}};
const TypeInfo* const PointOfPoint[] = {&PointType, &PointType};
const TypeInfo* const VoidOfNone[] = {nullptr};
const TypeInfo* const VoidOfNumber[] = {nullptr, &NumberType};
const TypeInfo* const VoidOfNumbers[] = {nullptr, &NumberType, &NumberType};
const TypeInfo* const StringResult[] = {&StringType};

// The natives index argv without looking at argc, so the minimum counts and defaults given here
// must cover every argument they read. Both box methods require two of five and take the other
// three from BoxDefaults.
constinit const ThunkInfo InstanceMethods[] = {
    {Clone, MatrixResult, "clone", nullptr, Method(0, 0), nullptr},
    {Concat, VoidOfMatrix, "concat", nullptr, Method(1, 1), nullptr},
    {CreateBox, BoxArgs, "createBox", nullptr, Method(2, 5, 3), BoxDefaults},
    {CreateGradientBox, BoxArgs, "createGradientBox", nullptr, Method(2, 5, 3), BoxDefaults},
    {TransformPoint<false>, PointOfPoint, "deltaTransformPoint", nullptr, Method(1, 1), nullptr},
    {Identity, VoidOfNone, "identity", nullptr, Method(0, 0), nullptr},
    {Invert, VoidOfNone, "invert", nullptr, Method(0, 0), nullptr},
    {RotateBy, VoidOfNumber, "rotate", nullptr, Method(1, 1), nullptr},
    {Scale, VoidOfNumbers, "scale", nullptr, Method(2, 2), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {TransformPoint<true>, PointOfPoint, "transformPoint", nullptr, Method(1, 1), nullptr},
    {Translate, VoidOfNumbers, "translate", nullptr, Method(2, 2), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Script reads and writes these fields by byte offset as Numbers, past the natives above, so they
// must stay doubles.
const MemberInfo InstanceMembers[] = {
    {"a", nullptr, MemberLayout(offsetof(Matrix, A), SlotInfo::BT_Number), 0},
    {"b", nullptr, MemberLayout(offsetof(Matrix, B), SlotInfo::BT_Number), 0},
    {"c", nullptr, MemberLayout(offsetof(Matrix, C), SlotInfo::BT_Number), 0},
    {"d", nullptr, MemberLayout(offsetof(Matrix, D), SlotInfo::BT_Number), 0},
    {"tx", nullptr, MemberLayout(offsetof(Matrix, Tx), SlotInfo::BT_Number), 0},
    {"ty", nullptr, MemberLayout(offsetof(Matrix, Ty), SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeMatrix(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Matrix>>(vm, MatrixInfo);
}

} // namespace

const TypeInfo MatrixType = NativeType(0, "Matrix", "flash.geom", &ObjectType, sizeof(Matrix), {}, {},
                                       InstanceMethods, InstanceMembers);
const ClassInfo MatrixInfo = NativeInfo(MatrixType, MakeMatrix, {}, {}, InstanceMethods, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
