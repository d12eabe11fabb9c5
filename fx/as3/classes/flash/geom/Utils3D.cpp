// flash.geom.Utils3D: projection of points and coordinate vectors through a Matrix3D, and a matrix
// turned part of the way towards a point.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/Matrix3DMath.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using instance::Matrix3D;
using instance::Vector3D;

// Projects single points or whole coordinate vectors through a 4x4 row-major matrix, and blends a
// matrix towards one that faces a point. Each entry validates its arguments, computes on raw
// doubles, and then stores into a new object or into vectors the caller supplied. Projection
// divides by a weight taken from the matrix's fourth row, and elements no larger in magnitude than
// this threshold count as zero there. The vector version works in two passes that communicate
// through the caller's uvt vector, so their order matters.
constexpr double Epsilon = 1.1920928955078125e-7;

// The projective weight of (x, y, z): only row-3 terms whose element is above 2^-23 count; 1 when
// none does.
double Weight(const double* m, double x, double y, double z)
{
    // Element 15 takes no part. With m[14] = 0.01 as the one counted element and z = 200, the
    // weight is 2.
    double w = 0;
    // Tells a sum that happens to be 0 from a row with nothing to count: m[14] = 1 with z = 0
    // gives 0, while an affine matrix gives 1.
    bool counted = false;
    if (std::fabs(m[12]) > Epsilon) w += m[12] * x, counted = true;
    if (std::fabs(m[13]) > Epsilon) w += m[13] * y, counted = true;
    if (std::fabs(m[14]) > Epsilon) w += m[14] * z, counted = true;
    return counted ? w : 1;
}

void ProjectVector(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    if (IsNullArgument(vm, argv[0]) || IsNullArgument(vm, argv[1])) return;
    const Matrix3D* m = As<Matrix3D>(argv[0]);
    const Vector3D* v = As<Vector3D>(argv[1]);
    if (!m || !v) return;
    const double* a = m->M;
    double x = a[0] * v->X + a[1] * v->Y + a[2] * v->Z + a[3];
    double y = a[4] * v->X + a[5] * v->Y + a[6] * v->Z + a[7];
    double z = a[8] * v->X + a[9] * v->Y + a[10] * v->Z + a[11];
    const double w = Weight(a, v->X, v->Y, v->Z);
    // A weight near 0 is left out to avoid dividing by it, and one near 1 because the division
    // would change nothing. A weight of 2 turns (4, 6, 10) into (2, 3, 5).
    if (std::fabs(w) > 1e-12 && std::fabs(1 - w) > 1e-12)
    {
        const double k = 1 / w;
        x *= k, y *= k, z *= k;
    }
    Value made;
    ClassTraits* traits = vm.GetClassTraitsByInfo(Vector3DType);
    if (!traits) return;
    // The instance is created from the class's traits and just x, y and z are filled in; the
    // weight is not reported in w.
    traits->GetInstanceTraits().MakeInstance(made, traits->GetInstanceTraits());
    auto* out = As<Vector3D>(made);
    if (!out) return;
    out->X = x, out->Y = y, out->Z = z;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(SPtr<Object>(out));
}

// A null uvt raises 1009 like the other vectors; every read is bounds-checked (NaN past the end)
// and the first failing store ends the work.
void ProjectVectors(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value* argv)
{
    // Arguments are tested in order and the first null one ends the call, before either output
    // vector is touched.
    for (int i = 0; i < 4; ++i)
        if (IsNullArgument(vm, argv[i])) return;
    const Matrix3D* m = As<Matrix3D>(argv[0]);
    Object* input = ObjectOf(argv[1]);
    auto* projected = As<instance::TypedVector<double>>(argv[2]);
    auto* uvt = As<instance::TypedVector<double>>(argv[3]);
    const auto* in = As<instance::TypedVector<double>>(argv[1]);
    if (!m || !projected || !uvt || !in) return;
    const uint64_t n = in->GetStore().GetLength();
    // Two outputs are needed for three inputs. Cross-multiplying avoids a rounded division: for n
    // = 9 a fixed vector of length 6 passes, since 18 is not below 18. A projected vector that is
    // too short but not fixed is let through, and its stores decide.
    if (projected->GetStore().IsFixed() && 3 * projected->GetStore().GetLength() < 2 * n) return;
    // The uvt vector needs as many elements as the input. It is grown if it can be, and a fixed
    // one that is too short ends the call.
    if (uvt->GetStore().GetLength() < n)
    {
        if (uvt->GetStore().IsFixed()) return;
        if (!uvt->GetStore().Resize(n)) return;
    }
    const double* a = m->M;
    const bool projective =
        std::fabs(a[12]) > Epsilon || std::fabs(a[13]) > Epsilon || std::fabs(a[14]) > Epsilon;
    // First pass: writes the reciprocal weight of each point into the third slot of its uvt triple
    // and leaves u and v alone. The 64-bit product keeps the loop test from wrapping on very long
    // inputs.
    for (uint32_t k = 0; 3 * uint64_t(k) < n; ++k)
    {
        const double x = Geom::ReadNumber(*input, 3 * k), y = Geom::ReadNumber(*input, 3 * k + 1),
                     z = Geom::ReadNumber(*input, 3 * k + 2);
        double t = 1;
        if (projective)
        {
            const double h = a[12] * x + a[13] * y + a[14] * z;
            // A weight of 4 stores 0.25. Near 0, near 1 or NaN the comparisons fail and t stays 1.
            if (std::fabs(h) > 1e-12 && std::fabs(1 - h) > 1e-12) t = 1 / h;
        }
        if (!Geom::StoreNumber(*uvt, 3 * k + 2, t)) return;
    }
    // The transformed coordinates go through a temporary of the input's length and fixed flag.
    SPtr<Object> temporary;
    Value args[2];
    // The vector constructor takes the length first and the fixed flag second.
    args[0].SetUInt32(uint32_t(n));
    args[1].SetBool(in->GetStore().IsFixed());
    ClassTraits* traits = vm.GetClassTraitsByInfo(VectorDoubleType);
    if (!traits || !vm.ConstructInstance(temporary, *traits->GetClass(), 2, args)) return;
    // All points are transformed before any projected value is stored, so storing results cannot
    // disturb coordinates still waiting to be read.
    if (!Geom::TransformCoordinates(m->M, *input, *temporary)) return;
    for (uint32_t k = 0; 3 * uint64_t(k) < n; ++k)
    {
        const double x = Geom::ReadNumber(*temporary, 3 * k), y = Geom::ReadNumber(*temporary, 3 * k + 1);
        const double t = Geom::ReadNumber(*uvt, 3 * k + 2);
        // Second pass: t is read back from uvt, and a value within 1e-12 of 1 is treated as
        // exactly 1. With t = 0.25 the transformed point (8, 4) is stored as (2, 1).
        const double s = std::fabs(1 - t) <= 1e-12 ? 1 : t;
        if (!Geom::StoreNumber(*projected, 2 * k, s * x) || !Geom::StoreNumber(*projected, 2 * k + 1, s * y))
            return;
    }
}

// Turns a copy of the matrix towards the position, then interpolates from the original to that
// copy, so the caller's matrix is not changed. A percent that cannot be converted to a number ends
// the call before the null checks run.
void PointTowards(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    double percent = 0;
    if (!argv[0].ToNumber(percent) || IsNullArgument(vm, argv[1]) || IsNullArgument(vm, argv[2])) return;
    const Matrix3D* m = As<Matrix3D>(argv[1]);
    const Vector3D* position = As<Vector3D>(argv[2]);
    if (!m || !position) return;
    double turned[16];
    std::memcpy(turned, m->M, sizeof(turned));
    Geom3D::Vec3 at, up;
    // The at and up vectors are optional. If either is absent or null, a null pointer is passed on
    // instead of the zero-filled local.
    const Vector3D* a = argc > 3 ? As<Vector3D>(argv[3]) : nullptr;
    const Vector3D* u = argc > 4 ? As<Vector3D>(argv[4]) : nullptr;
    if (a) at = {a->X, a->Y, a->Z};
    if (u) up = {u->X, u->Y, u->Z};
    (void)Geom3D::PointAt(turned, {position->X, position->Y, position->Z}, a ? &at : nullptr,
                          u ? &up : nullptr);
    double d[16];
    Geom3D::SetIdentity(d);
    // The percent goes in as given, with no clamping here.
    Geom3D::Interpolate(d, m->M, turned, percent);
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(Geom::MakeMatrix3D(vm, d));
}

const TypeInfo* const ProjectVectorArgs[] = {&Vector3DType, &Matrix3DType, &Vector3DType};
const TypeInfo* const ProjectVectorsArgs[] = {nullptr, &Matrix3DType, &VectorDoubleType, &VectorDoubleType,
                                              &VectorDoubleType};
const TypeInfo* const PointTowardsArgs[] = {&Matrix3DType, &NumberType,   &Matrix3DType,
                                            &Vector3DType, &Vector3DType, &Vector3DType};
// One entry for each optional argument of pointTowards, at and up; the count must agree with the
// third number in its Method entry below.
constexpr NativeDefault TwoNullDefaults[] = {{AbcConst_Null, 0}, {AbcConst_Null, 0}};

constinit const ThunkInfo ClassMethods[] = {
    {ProjectVector, ProjectVectorArgs, "projectVector", nullptr, Method(2, 2), nullptr},
    {ProjectVectors, ProjectVectorsArgs, "projectVectors", nullptr, Method(4, 4), nullptr},
    {PointTowards, PointTowardsArgs, "pointTowards", nullptr, Method(3, 5, 2), TwoNullDefaults},
};

ClassTraits* MakeUtils3D(VM& vm)
{
    return MakeNativeClass<NativeClass>(vm, Utils3DInfo);
}

} // namespace

// The class has static methods alone, so the plain Instance size is enough and the instance tables
// stay empty.
const TypeInfo Utils3DType =
    NativeType(0, "Utils3D", "flash.geom", &ObjectType, sizeof(Instance), ClassMethods, {}, {}, {});
const ClassInfo Utils3DInfo = NativeInfo(Utils3DType, MakeUtils3D, ClassMethods);

} // namespace Lodestone::Fx::AS3::Classes
