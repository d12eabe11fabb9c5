// flash.geom.Matrix3D: sixteen doubles and a weak owner. Translation units differ member by member:
// rawData and position convert between pixels and the stored twips, the others mostly do not.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/Matrix3DMath.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/core/DisplayObject.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// M holds row r, column c at M[4 * r + c] and acts on column vectors, so the translation sits in
// M[3], M[7] and M[11]. Starting from identity means a constructor call that accepts none of its
// arguments still leaves a usable matrix.
Matrix3D::Matrix3D(InstanceTraits& traits) : Instance(traits)
{
    Geom3D::SetIdentity(M);
}

// Takes two forms: one Vector of doubles, or sixteen separate numbers. Any other argument count,
// or a single argument that is not such a Vector, leaves the identity in place.
void Matrix3D::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc == 1)
    {
        if (auto* v = Classes::Geom::As<TypedVector<double>>(argv[0]))
        {
            // rawData order, no unit change; a short vector reads 0 past its end.
            for (uint32_t k = 0; k < 16; ++k)
            {
                const double e = k < v->GetStore().GetLength() ? v->GetStore().At(k) : 0;
                // Swaps row and column while copying, since the Vector runs down columns and M
                // along rows. Element 12 lands in M[4 * 0 + 3] = M[3], the x translation, and
                // element 1 in M[4].
                M[4 * (k % 4) + k / 4] = e;
            }
        }
        return;
    }
    // The sixteen-number form is already in M's own order, which is how Geom::MakeMatrix3D passes
    // a stored matrix through without transposing it.
    if (argc != 16) return;
    for (unsigned k = 0; k < 16; ++k)
    {
        double e = 0;
        // A failed conversion stops the copy where it stands: entries before k hold the new values
        // and the rest stay identity.
        if (!argv[k].ToNumber(e)) return;
        M[k] = e;
    }
}

// The strong reference taken from the weak one ends with this statement, so the raw pointer does
// not keep the owner alive. The callers here just test it for null to choose units.
Fx::DisplayObject* Matrix3D::GetOwner() const
{
    return Owner.GetPtr().GetPtr();
}

// Stores the link and nothing more. The owner receives the matrix at the next OwnerStep.
void Matrix3D::SetOwner(Fx::DisplayObject* owner)
{
    Owner = owner;
}

// Hands the current values to the linked display object. Every method that changes M has to call
// this after its last write, or the object keeps showing the old matrix.
void Matrix3D::OwnerStep() const
{
    // The strong pointer keeps the owner alive until SetMatrix3D returns.
    Ptr<Fx::DisplayObject> owner = Owner.GetPtr();
    if (!owner) return;
    Render::Matrix3x4 m;
    // Copies the upper three rows, narrowed to float. The bottom row stays behind in M, so
    // perspective terms do not reach the owner.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m.M[r][c] = float(M[4 * r + c]);
    owner->SetMatrix3D(m);
}

} // namespace instance

namespace Classes
{

namespace Geom
{

// Goes through the sixteen-number constructor form, so entries keep their order and units. No
// owner is set on the new object.
SPtr<Object> MakeMatrix3D(VM& vm, const double (&m)[16])
{
    return Make(vm, "flash.geom.Matrix3D",
                {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
                 m[14], m[15]});
}

// Returns false when the object is not a Vector of doubles or the store refuses the write, which
// lets loops stop at the first refusal.
bool StoreNumber(Object& vector, uint32_t index, double value)
{
    auto* v = dynamic_cast<instance::TypedVector<double>*>(&vector);
    if (!v) return false;
    Value number;
    number.SetNumber(value);
    return v->GetStore().SetAt(index, number, v->GetElementClass());
}

// Answers NaN for a wrong type or an index past the end, so a missing coordinate shows up in the
// results instead of passing as 0.
double ReadNumber(const Object& vector, uint32_t index)
{
    const auto* v = dynamic_cast<const instance::TypedVector<double>*>(&vector);
    return v && index < v->GetStore().GetLength() ? v->GetStore().At(index) : std::nan("");
}

uint32_t VectorLength(const Object& vector)
{
    const auto* v = dynamic_cast<const instance::TypedVector<double>*>(&vector);
    return v ? uint32_t(v->GetStore().GetLength()) : 0;
}

// Maps packed x, y, z triples by the upper three rows, with no division by w. The length is read
// once before the loop, so an output that is the same vector and grows cannot lengthen the run.
bool TransformCoordinates(const double (&m)[16], const Object& input, Object& output)
{
    const uint32_t n = VectorLength(input);
    for (uint32_t i = 0; i < n; i += 3)
    {
        // All three inputs are read before anything is stored, so input and output may be one
        // vector. With 4 elements the second pass reads NaN for y and z, and elements 3 to 5 all
        // become NaN.
        const double x = ReadNumber(input, i), y = ReadNumber(input, i + 1), z = ReadNumber(input, i + 2);
        // The chain stops at the first refused store; values written before it stay in the output.
        if (!StoreNumber(output, i, m[0] * x + m[1] * y + m[2] * z + m[3]) ||
            !StoreNumber(output, i + 1, m[4] * x + m[5] * y + m[6] * z + m[7]) ||
            !StoreNumber(output, i + 2, m[8] * x + m[9] * y + m[10] * z + m[11]))
            return false;
    }
    return true;
}

void PointMatrixAt(instance::Matrix3D& m, const instance::Vector3D& position, const instance::Vector3D* at,
                   const instance::Vector3D* up)
{
    // A linked matrix keeps its translation in twips, so the target is scaled to match: x = 10
    // becomes 200. The at and up vectors are directions and need no unit change.
    const double k = m.GetOwner() ? 20 : 1;
    Geom3D::Vec3 a, u;
    if (at) a = {at->X, at->Y, at->Z};
    if (up) u = {up->X, up->Y, up->Z};
    // Absent vectors go on as null so that Geom3D::PointAt picks its own defaults. The owner is
    // updated just when the matrix was really replaced.
    if (Geom3D::PointAt(m.M, {position.X * k, position.Y * k, position.Z * k}, at ? &a : nullptr,
                        up ? &u : nullptr))
        m.OwnerStep();
}

} // namespace Geom

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using Geom3D::Vec3;
using instance::Matrix3D;
using instance::Vector3D;

// Null becomes the zero vector, which is what a rotation without a pivot argument needs: both of
// its translations are then identity.
Geom3D::Vec3 ToVec3(const Vector3D* v)
{
    return v ? Vec3{v->X, v->Y, v->Z} : Vec3{};
}

// A new vector from the Vector3D instance traits: w 0.
SPtr<Object> NewVector(VM& vm, double x, double y, double z)
{
    Value made;
    ClassTraits* traits = vm.GetClassTraitsByInfo(Vector3DType);
    // Without class traits the result is an empty pointer. Otherwise made holds the new instance
    // until the returned pointer has taken its own reference.
    if (!traits) return {};
    traits->GetInstanceTraits().MakeInstance(made, traits->GetInstanceTraits());
    auto* v = As<Vector3D>(made);
    if (v) v->X = x, v->Y = y, v->Z = z;
    return SPtr<Object>(v);
}

void GetRawData(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    const Matrix3D* m = As<Matrix3D>(self);
    if (!m) return;
    double copy[16];
    // Works on a copy, because the unit change and the transpose must not touch the live matrix.
    std::memcpy(copy, m->M, sizeof(copy));
    // Has to come before the transpose, while the translation is still at 3, 7 and 11. A stored
    // 200 becomes 10 and then moves to element 12 of the result.
    copy[3] *= 0.05, copy[7] *= 0.05, copy[11] *= 0.05;
    Geom3D::Transpose(copy);
    SPtr<Object> out;
    Value zero;
    // The vector is constructed with length 0 and grows as elements are stored, so the loop below
    // must run upwards from index 0.
    zero.SetInt(0);
    ClassTraits* traits = vm.GetClassTraitsByInfo(VectorDoubleType);
    if (!traits || !vm.ConstructInstance(out, *traits->GetClass(), 1, &zero)) return;
    for (uint32_t k = 0; k < 16; ++k)
        if (!Geom::StoreNumber(*out, k, copy[k])) break;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(out);
}

void SetRawData(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Object* v = ObjectOf(argv[0]);
    // A short vector reads 0 past its end.
    const uint32_t n = Geom::VectorLength(*v);
    // Fills M in rawData order first. Until the transpose below, M is not in its normal layout and
    // must not reach the owner.
    for (uint32_t k = 0; k < 16; ++k)
        m->M[k] = k < n ? Geom::ReadNumber(*v, k) : 0;
    Geom3D::Transpose(m->M);
    // The reverse of GetRawData: after the transpose, element 12 is in M[3], and a given 10 is
    // stored as 200.
    m->M[3] *= 20, m->M[7] *= 20, m->M[11] *= 20;
    m->OwnerStep();
}

// Reads the translation column back in pixels, so M[3] = 200 gives x = 10. The fourth component is
// 0.
void GetPosition(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (const Matrix3D* m = As<Matrix3D>(self))
        r.Set(Geom::Make(vm, "flash.geom.Vector3D", {m->M[3] * 0.05, m->M[7] * 0.05, m->M[11] * 0.05, 0}));
}

void SetPosition(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Vector3D* v = As<Vector3D>(argv[0]);
    if (!v) return;
    // Replaces the translation column alone; rotation, scale and the bottom row stay, and the w of
    // the argument is ignored.
    m->M[3] = v->X * 20, m->M[7] = v->Y * 20, m->M[11] = v->Z * 20;
    m->OwnerStep();
}

void GetDeterminant(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // Uses the stored entries without a unit change. While the bottom row is 0, 0, 0, 1 the
    // translation has no influence on the determinant.
    if (const Matrix3D* m = As<Matrix3D>(self)) r.Set(Geom3D::Determinant(m->M));
}

// m := other·m (append) or m·other (prepend).
void Compose(Matrix3D& m, const Geom3D::Mat& other, bool append)
{
    // With column vectors the left factor acts last, so appending puts other on the left. Multiply
    // builds its product in a temporary, which allows m.M to be both operand and result.
    if (append)
        Geom3D::Multiply(m.M, other, m.M);
    else
        Geom3D::Multiply(m.M, m.M, other);
    m.OwnerStep();
}

template <bool Append>
void AppendMatrix(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Matrix3D* o = As<Matrix3D>(argv[0]);
    if (!o) return;
    // The copy keeps the operand fixed even when a matrix is appended to itself. Its translation
    // is taken as stored.
    double other[16];
    std::memcpy(other, o->M, sizeof(other));
    Compose(*m, other, Append);
}

template <bool Append>
void AppendRotation(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    double degrees = 0;
    // An angle that does not convert leaves the matrix unchanged and the owner is not called.
    if (!m || !argv[0].ToNumber(degrees)) return;
    double r[16];
    // The third argument is optional, so argc is checked before argv[2] is read. The pivot is used
    // in the units given, with no conversion to twips.
    Geom3D::Rotation(r, degrees, ToVec3(As<Vector3D>(argv[1])),
                     ToVec3(argc > 2 ? As<Vector3D>(argv[2]) : nullptr));
    Compose(*m, r, Append);
}

// Stops at the first value that does not convert, leaving the rest of v unset. Callers must return
// on false before using v.
bool ReadThree(const Value* argv, double (&v)[3])
{
    for (int i = 0; i < 3; ++i)
        if (!argv[i].ToNumber(v[i])) return false;
    return true;
}

template <bool Append>
void AppendScale(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    double v[3];
    if (!m || !ReadThree(argv, v)) return;
    double s[16];
    Geom3D::SetIdentity(s);
    // Appended, this scale multiplies whole rows and so the translation too; prepended, it
    // multiplies the first three columns and leaves the translation alone.
    s[0] = v[0], s[5] = v[1], s[10] = v[2];
    Compose(*m, s, Append);
}

template <bool Append>
void AppendTranslation(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    double v[3];
    if (!m || !ReadThree(argv, v)) return;
    // Only an appended translation of a linked matrix is taken in pixels.
    const double k = Append && m->GetOwner() ? 20 : 1;
    double t[16];
    Geom3D::SetIdentity(t);
    // On a linked matrix with M[15] = 1, appending x = 10 adds 200 to M[3]; on an unlinked one it
    // adds 10. Prepending uses the numbers as given, and the matrix's own rotation and scale then
    // act on them.
    t[3] = v[0] * k, t[7] = v[1] * k, t[11] = v[2] * k;
    Compose(*m, t, Append);
}

void Identity(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m) return;
    Geom3D::SetIdentity(m->M);
    m->OwnerStep();
}

// A singular matrix keeps the translation-only inverse but answers false, as does a result that is
// not finite.
void Invert(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m) return;
    ThunkResult<bool> r(vm, result);
    // Source and target may be the same array, because Geom3D::Invert copies its input first and
    // writes its output last.
    const bool invertible = Geom3D::Invert(m->M, m->M);
    // Runs whatever the answer, since M has been overwritten even when the matrix was singular.
    m->OwnerStep();
    r.Set(invertible && Geom3D::IsFinite(m->M, 16));
}

void Transpose(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m) return;
    Geom3D::Transpose(m->M);
    // A translation now sits in the bottom row, which OwnerStep does not pass on; the owner sees
    // the former bottom row as its translation.
    m->OwnerStep();
}

template <bool Translate>
void TransformVector(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    const Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Vector3D* v = As<Vector3D>(argv[0]);
    if (!v) return;
    const double* a = m->M;
    // The factor switches the translation column: 1 for transformVector, 0 for
    // deltaTransformVector. The w of the argument is not read, and the translation is added in
    // stored units.
    const double k = Translate ? 1 : 0;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(NewVector(vm, a[0] * v->X + a[1] * v->Y + a[2] * v->Z + k * a[3],
                    a[4] * v->X + a[5] * v->Y + a[6] * v->Z + k * a[7],
                    a[8] * v->X + a[9] * v->Y + a[10] * v->Z + k * a[11]));
}

void TransformVectors(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    const Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0]) || IsNullArgument(vm, argv[1])) return;
    // The bool answer is dropped, so triples written before a refused store remain in the output
    // vector.
    Geom::TransformCoordinates(m->M, *ObjectOf(argv[0]), *ObjectOf(argv[1]));
}

void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // The copy has the same stored values but no owner, so later changes to it do not move the
    // display object.
    if (const Matrix3D* m = As<Matrix3D>(self)) r.Set(Geom::MakeMatrix3D(vm, m->M));
}

void NotImplemented(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // Serves both decompose and recompose in the table below: a call raises error 1001 and sets no
    // result.
    vm.ThrowError(FormatErrorText(1001, vm));
}

void InterpolateMatrices(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    if (IsNullArgument(vm, argv[0]) || IsNullArgument(vm, argv[1])) return;
    const Matrix3D *f = As<Matrix3D>(argv[0]), *g = As<Matrix3D>(argv[1]);
    double percent = 0;
    if (!f || !g || !argv[2].ToNumber(percent)) return;
    double d[16];
    // Geom3D::Interpolate leaves its target untouched when either input holds a value that is not
    // finite, and the identity set here is then the answer.
    Geom3D::SetIdentity(d);
    Geom3D::Interpolate(d, f->M, g->M, percent);
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(Geom::MakeMatrix3D(vm, d));
}

void InterpolateTo(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Matrix3D* target = As<Matrix3D>(argv[0]);
    double percent = 0;
    if (!target || !argv[1].ToNumber(percent)) return;
    // The matrix is both start and destination, and may also be the target, so both inputs are
    // copied before M is written.
    double f[16], g[16];
    std::memcpy(f, m->M, sizeof(f));
    std::memcpy(g, target->M, sizeof(g));
    Geom3D::Interpolate(m->M, f, g, percent);
    m->OwnerStep();
}

void PointAt(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Matrix3D* m = As<Matrix3D>(self);
    if (!m || IsNullArgument(vm, argv[0])) return;
    const Vector3D* p = As<Vector3D>(argv[0]);
    if (!p) return;
    // Optional vectors are read just when argc covers them. A missing or null one arrives as
    // nullptr and selects the default direction.
    Geom::PointMatrixAt(*m, *p, argc > 1 ? As<Vector3D>(argv[1]) : nullptr,
                        argc > 2 ? As<Vector3D>(argv[2]) : nullptr);
}

// In these signature arrays the first entry is the result type, with nullptr for void, and the
// argument types follow in call order.
const TypeInfo* const VectorDoubleResult[] = {&VectorDoubleType};
const TypeInfo* const VoidOfVectorDouble[] = {nullptr, &VectorDoubleType};
const TypeInfo* const Vector3DResult[] = {&Vector3DType};
const TypeInfo* const VoidOfVector3D[] = {nullptr, &Vector3DType};
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const VoidOfMatrix3D[] = {nullptr, &Matrix3DType};
const TypeInfo* const RotationArgs[] = {nullptr, &NumberType, &Vector3DType, &Vector3DType};
// Default values belong to the trailing optional arguments: one null for the rotation pivot, two
// for the at and up vectors of pointAt.
constexpr NativeDefault NullDefault[] = {{AbcConst_Null, 0}};
constexpr NativeDefault TwoNullDefaults[] = {{AbcConst_Null, 0}, {AbcConst_Null, 0}};
const TypeInfo* const VoidOfNumbers[] = {nullptr, &NumberType, &NumberType, &NumberType};
const TypeInfo* const VoidOfNone[] = {nullptr};
const TypeInfo* const BoolResult[] = {&BooleanType};
const TypeInfo* const Vector3DOfVector3D[] = {&Vector3DType, &Vector3DType};
const TypeInfo* const TransformVectorsArgs[] = {nullptr, &VectorDoubleType, &VectorDoubleType};
const TypeInfo* const Matrix3DResult[] = {&Matrix3DType};
const TypeInfo* const DecomposeArgs[] = {nullptr, &StringType};
const TypeInfo* const RecomposeArgs[] = {&BooleanType, nullptr, &StringType};
// "eulerAngles".
constexpr NativeDefault Orientation[] = {{AbcConst_Utf8, 9}};
const TypeInfo* const InterpolateArgs[] = {&Matrix3DType, &Matrix3DType, &Matrix3DType, &NumberType};
const TypeInfo* const InterpolateToArgs[] = {nullptr, &Matrix3DType, &NumberType};
const TypeInfo* const PointAtArgs[] = {nullptr, &Vector3DType, &Vector3DType, &Vector3DType};

// Method takes the least and greatest argument counts and then the number of defaults, so
// Method(2, 3, 1) needs two arguments and fills the third from NullDefault. These counts must
// agree with the signature and defaults in the same row. Append and prepend, and the two vector
// transforms, share one template and differ by its bool.
constinit const ThunkInfo InstanceMethods[] = {
    {GetRawData, VectorDoubleResult, "rawData", nullptr, Getter(), nullptr},
    {SetRawData, VoidOfVectorDouble, "rawData", nullptr, Setter(), nullptr},
    {GetPosition, Vector3DResult, "position", nullptr, Getter(), nullptr},
    {SetPosition, VoidOfVector3D, "position", nullptr, Setter(), nullptr},
    {GetDeterminant, NumberResult, "determinant", nullptr, Getter(), nullptr},
    {AppendMatrix<true>, VoidOfMatrix3D, "append", nullptr, Method(1, 1), nullptr},
    {AppendMatrix<false>, VoidOfMatrix3D, "prepend", nullptr, Method(1, 1), nullptr},
    {AppendRotation<true>, RotationArgs, "appendRotation", nullptr, Method(2, 3, 1), NullDefault},
    {AppendRotation<false>, RotationArgs, "prependRotation", nullptr, Method(2, 3, 1), NullDefault},
    {AppendScale<true>, VoidOfNumbers, "appendScale", nullptr, Method(3, 3), nullptr},
    {AppendScale<false>, VoidOfNumbers, "prependScale", nullptr, Method(3, 3), nullptr},
    {AppendTranslation<true>, VoidOfNumbers, "appendTranslation", nullptr, Method(3, 3), nullptr},
    {AppendTranslation<false>, VoidOfNumbers, "prependTranslation", nullptr, Method(3, 3), nullptr},
    {Identity, VoidOfNone, "identity", nullptr, Method(0, 0), nullptr},
    {Invert, BoolResult, "invert", nullptr, Method(0, 0), nullptr},
    {Transpose, VoidOfNone, "transpose", nullptr, Method(0, 0), nullptr},
    {TransformVector<true>, Vector3DOfVector3D, "transformVector", nullptr, Method(1, 1), nullptr},
    {TransformVector<false>, Vector3DOfVector3D, "deltaTransformVector", nullptr, Method(1, 1), nullptr},
    {TransformVectors, TransformVectorsArgs, "transformVectors", nullptr, Method(2, 2), nullptr},
    {Clone, Matrix3DResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplemented, DecomposeArgs, "decompose", nullptr, Method(0, 1, 1), Orientation},
    {NotImplemented, RecomposeArgs, "recompose", nullptr, Method(1, 2, 1), Orientation},
    {InterpolateMatrices, InterpolateArgs, "interpolate", nullptr, Method(3, 3), nullptr},
    {InterpolateTo, InterpolateToArgs, "interpolateTo", nullptr, Method(2, 2), nullptr},
    {PointAt, PointAtArgs, "pointAt", nullptr, Method(1, 3, 2), TwoNullDefaults},
};

// Builds the class itself, unlike the Geom function of the same name, which builds an object.
// PlacedInstanceTraits ties the class to the C++ Matrix3D type.
ClassTraits* MakeMatrix3D(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Matrix3D>>(vm, Matrix3DInfo);
}

} // namespace

// The type and the class info below both take InstanceMethods, so a new row there reaches both.
const TypeInfo Matrix3DType =
    NativeType(0, "Matrix3D", "flash.geom", &ObjectType, sizeof(Matrix3D), {}, {}, InstanceMethods);
const ClassInfo Matrix3DInfo = NativeInfo(Matrix3DType, MakeMatrix3D, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
