// flash.geom.Point: two doubles and their arithmetic.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Implements the script's Point as two double fields with functions around them. Script reads and
// writes x and y straight through the offsets in the member table, so no function here sees those
// changes, and length is worked out afresh on each read. The instance functions first resolve the
// receiver, then check or convert their arguments, and only then change or return something. The
// static ones ignore the receiver and work on their arguments alone. The constructor passes both
// fields to ReadNumbers in argument order.
void Point::AS3Constructor(unsigned argc, const Value* argv)
{
    Classes::Geom::ReadNumbers(argc, argv, {&X, &Y});
}

} // namespace instance

namespace Classes
{

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using instance::Point;

// Used where there is no existing Point to serve as the model that MakePointLike takes.
SPtr<Object> NewPoint(VM& vm, double x, double y)
{
    return Geom::Make(vm, "flash.geom.Point", {x, y});
}


// For (3, 4) this is sqrt(9 + 16) = 5.
void Length(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Point* p = As<Point>(self)) r.Set(std::sqrt(p->X * p->X + p->Y * p->Y));
}

// One body for add and subtract: Sign is 1 or -1 and multiplies the argument's coordinates. (5, 7)
// minus (2, 3) gives (3, 4).
template <int Sign>
void AddOrSubtract(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    if (!p || IsNullArgument(vm, argv[0])) return;
    // The model given to MakePointLike is the argument, not the receiver. Neither operand is
    // changed.
    if (const Point* o = As<Point>(argv[0]))
        Geom::MakePointLike(vm, result, *o, p->X + Sign * o->X, p->Y + Sign * o->Y);
    else
        result.SetObject(nullptr);
}

// The receiver is both the model and the source of the values.
void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    if (Point* p = As<Point>(self))
        Geom::MakePointLike(vm, result, *p, p->X, p->Y);
    else
        result.SetObject(nullptr);
}

void CopyFrom(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    if (!p || IsNullArgument(vm, argv[0])) return;
    // Copying a Point onto itself is harmless, as each field is read and written on its own.
    if (const Point* o = As<Point>(argv[0])) p->X = o->X, p->Y = o->Y;
}

void Equals(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    if (!p || IsNullArgument(vm, argv[0])) return;
    ThunkResult<bool> r(vm, result);
    // An exact comparison without tolerance. A Point holding NaN is not equal even to itself,
    // while 0 and -0 are equal.
    if (const Point* o = As<Point>(argv[0])) r.Set(p->X == o->X && p->Y == o->Y);
}

// Scales the vector to length n and keeps its direction; a negative n reverses it. (3, 4) with n =
// 10 has length 5 and becomes (30 / 5, 40 / 5) = (6, 8).
void Normalize(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    double n = 0;
    if (!p || !argv[0].ToNumber(n)) return;
    // A zero vector has no direction, and going on would divide 0 by 0 and store NaN.
    if (p->X == 0 && p->Y == 0)
    {
        // Not a no-op: -0 also passes the test above, and this turns it into +0.
        p->X = 0, p->Y = 0;
        return;
    }
    // Taken before either field is written, because both divisions need the old length.
    const double length = std::sqrt(p->X * p->X + p->Y * p->Y);
    p->X = (p->X * n) / length;
    p->Y = (p->Y * n) / length;
}

void Offset(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    double dx = 0, dy = 0;
    // Both arguments are converted before either field changes, so a failed conversion leaves the
    // Point as it was.
    if (!p || !argv[0].ToNumber(dx) || !argv[1].ToNumber(dy)) return;
    p->X += dx, p->Y += dy;
}

void SetTo(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Point* p = As<Point>(self);
    double x = 0, y = 0;
    // As in Offset, the old position survives when either conversion fails.
    if (!p || !argv[0].ToNumber(x) || !argv[1].ToNumber(y)) return;
    p->X = x, p->Y = y;
}

void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    // The names and the values are matched by position, so the two lists must keep the same order.
    if (Point* p = As<Point>(self)) r.Set(Geom::FieldText(vm, {"x", "y"}, {p->X, p->Y}));
}

// The static members: both Points are checked before anything is read.
bool TwoPoints(VM& vm, const Value* argv, const Point*& a, const Point*& b)
{
    if (IsNullArgument(vm, argv[0]) || IsNullArgument(vm, argv[1])) return false;
    // An argument that is not a Point leaves its pointer null and makes the result false, so
    // callers use a and b only after true.
    a = As<Point>(argv[0]), b = As<Point>(argv[1]);
    return a && b;
}

// The order of the Points does not matter, since the differences are squared. From (1, 1) to (4,
// 5): sqrt(16 + 9) = 5.
void Distance(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    const Point *a = nullptr, *b = nullptr;
    if (!TwoPoints(vm, argv, a, b)) return;
    ThunkResult<double> r(vm, result);
    const double dx = a->X - b->X, dy = a->Y - b->Y;
    r.Set(std::sqrt(dy * dy + dx * dx));
}

// The factor weighs the first Point: 1 gives a and 0 gives b. With a = (10, 0), b = (0, 20) and f
// = 0.25 the result is (2.5, 15). The factor is not clamped, so values outside 0 to 1 extend the
// line past the ends.
void Interpolate(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    const Point *a = nullptr, *b = nullptr;
    double f = 0;
    if (!TwoPoints(vm, argv, a, b) || !argv[2].ToNumber(f)) return;
    Geom::MakePointLike(vm, result, *a, (a->X - b->X) * f + b->X, (a->Y - b->Y) * f + b->Y);
}

// The distance comes first, then the angle in radians.
void Polar(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value* argv)
{
    double d = 0, angle = 0;
    if (!argv[0].ToNumber(d) || !argv[1].ToNumber(angle)) return;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(NewPoint(vm, std::cos(angle) * d, std::sin(angle) * d));
}

// Result type first, null for none, then the parameter types in order. The number of parameters
// has to match the counts in the method rows below.
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const PointOfPoint[] = {&PointType, &PointType};
const TypeInfo* const PointOfNone[] = {&PointType};
const TypeInfo* const VoidOfPoint[] = {nullptr, &PointType};
const TypeInfo* const BoolOfPoint[] = {&BooleanType, &PointType};
const TypeInfo* const VoidOfNumber[] = {nullptr, &NumberType};
const TypeInfo* const VoidOfNumbers[] = {nullptr, &NumberType, &NumberType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const NumberOfPoints[] = {&NumberType, &PointType, &PointType};
const TypeInfo* const PointOfPointsNumber[] = {&PointType, &PointType, &PointType, &NumberType};
const TypeInfo* const PointOfNumbers[] = {&PointType, &NumberType, &NumberType};

// add and subtract are two instantiations of the same template.
constinit const ThunkInfo InstanceMethods[] = {
    {Length, NumberResult, "length", nullptr, Getter(), nullptr},
    {AddOrSubtract<1>, PointOfPoint, "add", nullptr, Method(1, 1), nullptr},
    {AddOrSubtract<-1>, PointOfPoint, "subtract", nullptr, Method(1, 1), nullptr},
    {Clone, PointOfNone, "clone", nullptr, Method(0, 0), nullptr},
    {CopyFrom, VoidOfPoint, "copyFrom", nullptr, Method(1, 1), nullptr},
    {Equals, BoolOfPoint, "equals", nullptr, Method(1, 1), nullptr},
    {Normalize, VoidOfNumber, "normalize", nullptr, Method(1, 1), nullptr},
    {Offset, VoidOfNumbers, "offset", nullptr, Method(2, 2), nullptr},
    {SetTo, VoidOfNumbers, "setTo", nullptr, Method(2, 2), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// Kept apart from the instance table because these are called on the class.
constinit const ThunkInfo ClassMethods[] = {
    {Distance, NumberOfPoints, "distance", nullptr, Method(2, 2), nullptr},
    {Interpolate, PointOfPointsNumber, "interpolate", nullptr, Method(3, 3), nullptr},
    {Polar, PointOfNumbers, "polar", nullptr, Method(2, 2), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Maps the script's x and y to the fields by byte offset. The slot type has to match the C++ field
// type, so changing a field from double means changing its row as well.
const MemberInfo InstanceMembers[] = {
    {"x", nullptr, MemberLayout(offsetof(Point, X), SlotInfo::BT_Number), 0},
    {"y", nullptr, MemberLayout(offsetof(Point, Y), SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakePoint(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Point>>(vm, PointInfo);
}

} // namespace

// ClassMethods goes into both this type and the class info below; the two must be given the same
// tables.
const TypeInfo PointType = NativeType(0, "Point", "flash.geom", &ObjectType, sizeof(Point), ClassMethods, {},
                                      InstanceMethods, InstanceMembers);
const ClassInfo PointInfo =
    NativeInfo(PointType, MakePoint, ClassMethods, {}, InstanceMethods, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
