// flash.geom.Vector3D: x, y, z and a w that only equals, nearEquals, project and clone look at.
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

// Implements the script vector class: component access, arithmetic, comparison and the three
// constant axes. Instance methods resolve the receiver, and those with a vector operand check it
// through one shared helper, which leaves the result untouched on failure. Arithmetic that returns
// a vector builds a new object with w 0, while the stepping, scaling, negating, normalizing and
// projecting methods change the receiver in place. The axes belong to the class object, which
// creates them in its constructor and reports them to the garbage collector.
void Vector3D::AS3Constructor(unsigned argc, const Value* argv)
{
    Classes::Geom::ReadNumbers(argc, argv, {&X, &Y, &Z, &W});
}

} // namespace instance

namespace class_
{

namespace
{

// A vector straight from the instance traits: no script runs, all components 0.
SPtr<Object> MakeAxis(ClassTraits& traits, double x, double y, double z)
{
    Value made;
    InstanceTraits& it = traits.GetInstanceTraits();
    it.MakeInstance(made, it);
    auto* v = dynamic_cast<instance::Vector3D*>(Classes::ObjectOf(made));
    if (v) v->X = x, v->Y = y, v->Z = z;
    return SPtr<Object>(v);
}

} // namespace

// The axes are built from the traits passed in, not looked up through the VM as the instance
// methods do.
Vector3D::Vector3D(ClassTraits& traits) : NativeClass(traits)
{
    XAxis = MakeAxis(traits, 1, 0, 0);
    YAxis = MakeAxis(traits, 0, 1, 0);
    ZAxis = MakeAxis(traits, 0, 0, 1);
}

// The class object holds a counted reference to each axis, so the collector must be shown all
// three to account for them. A further object field added to the class would need a visit here
// too.
void Vector3D::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    NativeClass::ForEachChild_GC(collector, visitor);
    XAxis.Visit(collector, visitor);
    YAxis.Visit(collector, visitor);
    ZAxis.Visit(collector, visitor);
}

} // namespace class_

namespace Classes
{

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using instance::Vector3D;

// A new vector from the instance traits of the receiver's class with x, y, z set and w 0.
SPtr<Object> NewVector(const Vector3D& like, double x, double y, double z)
{
    Value made;
    // The receiver supplies just the VM; the traits are those of Vector3D itself, so adding to an
    // instance of a script subclass still returns a plain Vector3D.
    InstanceTraits& it = like.GetVM().GetClassTraitsByInfo(Vector3DType)->GetInstanceTraits();
    it.MakeInstance(made, it);
    auto* v = As<Vector3D>(made);
    if (v) v->X = x, v->Y = y, v->Z = z;
    return SPtr<Object>(v);
}

// Fills both operands or returns false. The receiver is tested first, so a wrong receiver ends the
// call quietly before a null argument can raise an error. An argument of another type also returns
// false.
bool Operands(VM& vm, const Value& self, const Value& arg, Vector3D*& v, Vector3D*& a)
{
    v = As<Vector3D>(self);
    if (!v || IsNullArgument(vm, arg)) return false;
    a = As<Vector3D>(arg);
    return a != nullptr;
}

// The member pointer is a template argument, so each component gets its own plain function that
// the method table can point to.
template <double Vector3D::*F>
void GetComponent(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (const Vector3D* v = As<Vector3D>(self)) r.Set(v->*F);
}

template <double Vector3D::*F>
void SetComponent(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Vector3D* v = As<Vector3D>(self);
    double d = 0;
    // If the conversion to a number fails, the component keeps its old value.
    if (v && argv[0].ToNumber(d)) v->*F = d;
}

// Leaves w out, and so do the length, normalize and angle calculations built on it. (3, 4, 0)
// gives 25.
double LengthSquared(const Vector3D& v)
{
    return v.X * v.X + v.Y * v.Y + v.Z * v.Z;
}

// One body serves two properties: length takes the root, lengthSquared does not. For (3, 4, 0)
// they return 5 and 25.
template <bool Root>
void GetLength(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (const Vector3D* v = As<Vector3D>(self))
        r.Set(Root ? std::sqrt(LengthSquared(*v)) : LengthSquared(*v));
}

enum Op
{
    Op_Add,
    Op_Subtract,
    Op_Cross
};

// The operation is picked at compile time, so each instantiation keeps one of the three branches.
// The cross product depends on operand order: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
// swapping them gives (0, 0, -1).
template <Op O>
void Combine(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Vector3D *v = nullptr, *a = nullptr;
    if (!Operands(vm, self, argv[0], v, a)) return;
    ThunkResult<SPtr<Object>> r(vm, result);
    if constexpr (O == Op_Add) r.Set(NewVector(*v, v->X + a->X, v->Y + a->Y, v->Z + a->Z));
    if constexpr (O == Op_Subtract) r.Set(NewVector(*v, v->X - a->X, v->Y - a->Y, v->Z - a->Z));
    if constexpr (O == Op_Cross)
        r.Set(NewVector(*v, v->Y * a->Z - v->Z * a->Y, v->Z * a->X - v->X * a->Z, v->X * a->Y - v->Y * a->X));
}

void DotProduct(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Vector3D *v = nullptr, *a = nullptr;
    if (!Operands(vm, self, argv[0], v, a)) return;
    ThunkResult<double> r(vm, result);
    r.Set(v->X * a->X + v->Y * a->Y + v->Z * a->Z);
}

// A sign of 1 makes incrementBy and -1 makes decrementBy. Each component is read before it is
// written, so passing the vector to itself works: it doubles, or becomes zero.
template <int Sign>
void StepBy(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Vector3D *v = nullptr, *a = nullptr;
    if (!Operands(vm, self, argv[0], v, a)) return;
    v->X += Sign * a->X, v->Y += Sign * a->Y, v->Z += Sign * a->Z;
}

void ScaleBy(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Vector3D* v = As<Vector3D>(self);
    double s = 0;
    // The conversion comes before any multiplication, so a failed one leaves all three components
    // as they were. w is not scaled.
    if (v && argv[0].ToNumber(s)) v->X *= s, v->Y *= s, v->Z *= s;
}

void Negate(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Vector3D* v = As<Vector3D>(self)) v->X = -v->X, v->Y = -v->Y, v->Z = -v->Z;
}

void Normalize(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    Vector3D* v = As<Vector3D>(self);
    if (!v) return;
    // Taken before the components change, since it is both the divisor and the return value. (3,
    // 4, 0) becomes (0.6, 0.8, 0) and 5 is returned. A zero vector divides 0 by 0, leaving NaN
    // components and returning 0.
    const double length = std::sqrt(LengthSquared(*v));
    v->X /= length, v->Y /= length, v->Z /= length;
    r.Set(length);
}

// Divides in place and keeps w, so a second call divides again. (4, 6, 8) with w 2 becomes (2, 3,
// 4). A w of 0 follows floating-point rules and gives infinities or NaN.
void Project(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Vector3D* v = As<Vector3D>(self)) v->X /= v->W, v->Y /= v->W, v->Z /= v->W;
}

void Equals(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    Vector3D *v = nullptr, *a = nullptr;
    if (!Operands(vm, self, argv[0], v, a)) return;
    const bool withW = argc > 1 && argv[1].ToBoolean();
    ThunkResult<bool> r(vm, result);
    // Exact comparison: a NaN component makes the vectors unequal, even when a vector is compared
    // with itself. w counts just when the second argument is true.
    r.Set(v->X == a->X && v->Y == a->Y && v->Z == a->Z && (!withW || v->W == a->W));
}

void NearEquals(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    Vector3D *v = nullptr, *a = nullptr;
    double tolerance = 0;
    if (!Operands(vm, self, argv[0], v, a) || !argv[1].ToNumber(tolerance)) return;
    const bool withW = argc > 2 && argv[2].ToBoolean();
    // The test is strict and applies to each component separately, not to the distance. With a
    // tolerance of 0.1, 1 and 1.05 are near; with a tolerance of 0 even equal values are not.
    auto near = [tolerance](double p, double q) { return std::fabs(p - q) < tolerance; };
    ThunkResult<bool> r(vm, result);
    r.Set(near(v->X, a->X) && near(v->Y, a->Y) && near(v->Z, a->Z) && (!withW || near(v->W, a->W)));
}

void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // Carries w across, unlike the vectors returned by add, subtract and crossProduct.
    if (const Vector3D* v = As<Vector3D>(self))
        r.Set(Geom::Make(vm, "flash.geom.Vector3D", {v->X, v->Y, v->Z, v->W}));
}

void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (const Vector3D* v = As<Vector3D>(self))
        r.Set(Geom::FieldText(vm, {"x", "y", "z"}, {v->X, v->Y, v->Z}));
}

// The static counterpart of the operand check: both vectors come from the arguments, and the first
// null one ends the call.
bool TwoVectors(VM& vm, const Value* argv, const Vector3D*& a, const Vector3D*& b)
{
    if (IsNullArgument(vm, argv[0]) || IsNullArgument(vm, argv[1])) return false;
    a = As<Vector3D>(argv[0]), b = As<Vector3D>(argv[1]);
    return a && b;
}

void AngleBetween(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    const Vector3D *a = nullptr, *b = nullptr;
    if (!TwoVectors(vm, argv, a, b)) return;
    ThunkResult<double> r(vm, result);
    const double dot = a->X * b->X + a->Y * b->Y + a->Z * b->Z;
    // The result is in radians: (1, 0, 0) and (0, 1, 0) have dot product 0, giving about 1.5708.
    // If either vector has zero length, the quotient is 0 over 0 and the result is NaN.
    r.Set(std::acos(dot / (std::sqrt(LengthSquared(*a)) * std::sqrt(LengthSquared(*b)))));
}

void Distance(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    const Vector3D *a = nullptr, *b = nullptr;
    if (!TwoVectors(vm, argv, a, b)) return;
    ThunkResult<double> r(vm, result);
    const double dx = a->X - b->X, dy = a->Y - b->Y, dz = a->Z - b->Z;
    // Ignores w. From (1, 2, 3) to (4, 6, 3) the differences are -3, -4 and 0, so the distance is
    // 5.
    r.Set(std::sqrt(dx * dx + dy * dy + dz * dz));
}

const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const VoidOfNumber[] = {nullptr, &NumberType};
const TypeInfo* const VectorOfVector[] = {&Vector3DType, &Vector3DType};
const TypeInfo* const NumberOfVector[] = {&NumberType, &Vector3DType};
const TypeInfo* const VoidOfVector[] = {nullptr, &Vector3DType};
const TypeInfo* const VoidOfNone[] = {nullptr};
const TypeInfo* const EqualsArgs[] = {&BooleanType, &Vector3DType, &BooleanType};
const TypeInfo* const NearEqualsArgs[] = {&BooleanType, &Vector3DType, &NumberType, &BooleanType};
// Shared by equals and nearEquals, whose last argument is optional and defaults to false, leaving
// w out of the comparison.
constexpr NativeDefault NoW[] = {{AbcConst_False, 0}};
const TypeInfo* const VectorResult[] = {&Vector3DType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const NumberOfVectors[] = {&NumberType, &Vector3DType, &Vector3DType};

// Rows bind script names to template instantiations, so length and lengthSquared, or incrementBy
// and decrementBy, share one body. The optional-argument count in a Method entry has to match its
// defaults array.
constinit const ThunkInfo InstanceMethods[] = {
    {GetComponent<&Vector3D::X>, NumberResult, "x", nullptr, Getter(), nullptr},
    {SetComponent<&Vector3D::X>, VoidOfNumber, "x", nullptr, Setter(), nullptr},
    {GetComponent<&Vector3D::Y>, NumberResult, "y", nullptr, Getter(), nullptr},
    {SetComponent<&Vector3D::Y>, VoidOfNumber, "y", nullptr, Setter(), nullptr},
    {GetComponent<&Vector3D::Z>, NumberResult, "z", nullptr, Getter(), nullptr},
    {SetComponent<&Vector3D::Z>, VoidOfNumber, "z", nullptr, Setter(), nullptr},
    {GetComponent<&Vector3D::W>, NumberResult, "w", nullptr, Getter(), nullptr},
    {SetComponent<&Vector3D::W>, VoidOfNumber, "w", nullptr, Setter(), nullptr},
    {GetLength<true>, NumberResult, "length", nullptr, Getter(), nullptr},
    {GetLength<false>, NumberResult, "lengthSquared", nullptr, Getter(), nullptr},
    {Combine<Op_Add>, VectorOfVector, "add", nullptr, Method(1, 1), nullptr},
    {Combine<Op_Subtract>, VectorOfVector, "subtract", nullptr, Method(1, 1), nullptr},
    {Combine<Op_Cross>, VectorOfVector, "crossProduct", nullptr, Method(1, 1), nullptr},
    {DotProduct, NumberOfVector, "dotProduct", nullptr, Method(1, 1), nullptr},
    {StepBy<1>, VoidOfVector, "incrementBy", nullptr, Method(1, 1), nullptr},
    {StepBy<-1>, VoidOfVector, "decrementBy", nullptr, Method(1, 1), nullptr},
    {ScaleBy, VoidOfNumber, "scaleBy", nullptr, Method(1, 1), nullptr},
    {Negate, VoidOfNone, "negate", nullptr, Method(0, 0), nullptr},
    {Normalize, NumberResult, "normalize", nullptr, Method(0, 0), nullptr},
    {Project, VoidOfNone, "project", nullptr, Method(0, 0), nullptr},
    {Equals, EqualsArgs, "equals", nullptr, Method(1, 2, 1), NoW},
    {NearEquals, NearEqualsArgs, "nearEquals", nullptr, Method(2, 3, 1), NoW},
    {Clone, VectorResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

constinit const ThunkInfo ClassMethods[] = {
    {AngleBetween, NumberOfVectors, "angleBetween", nullptr, Method(2, 2), nullptr},
    {Distance, NumberOfVectors, "distance", nullptr, Method(2, 2), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The constants are located by byte offset inside the class object, so the axes must stay direct
// fields of class_::Vector3D. That class is not standard layout, which is why the offsetof warning
// is silenced around this table.
const MemberInfo ClassMembers[] = {
    {"X_AXIS", nullptr, MemberLayout(offsetof(class_::Vector3D, XAxis), SlotInfo::BT_ObjectCpp, true), 0},
    {"Y_AXIS", nullptr, MemberLayout(offsetof(class_::Vector3D, YAxis), SlotInfo::BT_ObjectCpp, true), 0},
    {"Z_AXIS", nullptr, MemberLayout(offsetof(class_::Vector3D, ZAxis), SlotInfo::BT_ObjectCpp, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeVector3D(VM& vm)
{
    // Two different types meet here: class_::Vector3D is the class object holding the axes, and
    // instance::Vector3D is what scripts create.
    return MakeNativeClass<class_::Vector3D, PlacedInstanceTraits<Vector3D>>(vm, Vector3DInfo);
}

} // namespace

const TypeInfo Vector3DType = NativeType(0, "Vector3D", "flash.geom", &ObjectType, sizeof(Vector3D),
                                         ClassMethods, ClassMembers, InstanceMethods);
const ClassInfo Vector3DInfo =
    NativeInfo(Vector3DType, MakeVector3D, ClassMethods, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
