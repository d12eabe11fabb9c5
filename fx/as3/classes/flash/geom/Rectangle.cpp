// flash.geom.Rectangle: the top-left corner and the size as doubles, with the edge rules of the
// containment, overlap, union and intersection tests. Comparisons are IEEE: anything against NaN is
// false, which decides the NaN cases.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Implements the script's Rectangle from four stored doubles: x, y, width and height. The right
// and bottom edges are not stored but worked out as position plus size, so the setters for edges
// and corners translate into changes of those four fields. Small helpers hold the rules for
// emptiness, containment, overlap and growth, and the script functions that take numbers, a Point
// or a Rectangle resolve their operands and then share them. Sizes may be zero or negative;
// nothing normalises them, and the overlap and union code treats such rectangles as empty. Script
// also reaches the four fields directly through the member table.
void Rectangle::AS3Constructor(unsigned argc, const Value* argv)
{
    Classes::Geom::ReadNumbers(argc, argv, {&X, &Y, &Width, &Height});
}

} // namespace instance

namespace Classes
{

namespace
{

using Geom::As;
using Geom::IsNullArgument;
using instance::Point;
using instance::Rectangle;

// The arguments are position and size, so callers holding a right or bottom edge subtract the left
// or top first.
SPtr<Object> NewRectangle(VM& vm, double x, double y, double w, double h)
{
    return Geom::Make(vm, "flash.geom.Rectangle", {x, y, w, h});
}

// One non-positive side is enough. A NaN side does not count as empty, because the comparison is
// false.
bool IsEmpty(const Rectangle& r)
{
    return r.Width <= 0 || r.Height <= 0;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. With x = 0 and
// width = 10, 0 is inside and 10 is outside. A zero or negative size therefore contains no point.
bool Contains(const Rectangle& r, double px, double py)
{
    return r.X + r.Width > px && px >= r.X && r.Y + r.Height > py && py >= r.Y;
}

bool Intersects(const Rectangle& a, const Rectangle& r)
{
    // Needed because a zero-width rectangle could pass the edge tests: x = 5 with width 0 lies
    // between 0 and 10 in both comparisons.
    if (r.Width <= 0 || r.Height <= 0 || IsEmpty(a)) return false;
    // Strict comparisons, so rectangles that only touch do not overlap: 0 to 10 and 10 to 20 fail
    // on 10 < 10. A NaN in any edge also gives false.
    return r.Y < a.Y + a.Height && a.Y < r.Y + r.Height && a.X < r.X + r.Width && r.X < a.X + a.Width;
}

// The receiver, and the object argument after the null check.
template <class A>
bool Operands(VM& vm, const Value& self, const Value& arg, Rectangle*& r, A*& a)
{
    // The receiver pointer is set even when the result is false; callers go on only after true,
    // when both pointers are non-null.
    r = As<Rectangle>(self);
    if (!r || IsNullArgument(vm, arg)) return false;
    // A is deduced from the caller's pointer, so one helper serves both Point and Rectangle
    // arguments. An argument of another type gives null and so false.
    a = As<A>(arg);
    return a != nullptr;
}

// ---- edges and corners

enum Edge
{
    // Used only as template arguments: each value selects one branch of GetEdge and SetEdge at
    // compile time.
    Edge_Left,
    Edge_Top,
    Edge_Right,
    Edge_Bottom
};

// Left and top are the stored fields, right and bottom are sums. For x = 10 and width = 20, right
// is 30.
template <Edge E>
void GetEdge(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> res(vm, result);
    const Rectangle* r = As<Rectangle>(self);
    if (!r) return;
    if constexpr (E == Edge_Left) res.Set(r->X);
    if constexpr (E == Edge_Top) res.Set(r->Y);
    if constexpr (E == Edge_Right) res.Set(r->X + r->Width);
    if constexpr (E == Edge_Bottom) res.Set(r->Y + r->Height);
}

// Changes one edge and leaves the other three in place. Setting left to 5 on x = 10, width = 20
// gives width (10 - 5) + 20 = 25 and then x = 5, so right stays 30.
template <Edge E>
void SetEdge(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = As<Rectangle>(self);
    double v = 0;
    if (!r || !argv[0].ToNumber(v)) return;
    // Left and top keep the opposite edge: the size follows from the old position first.
    if constexpr (E == Edge_Left) r->Width = (r->X - v) + r->Width, r->X = v;
    // Writing Y first would make the difference 0 and leave the height unchanged. With y = 10,
    // height = 20 and v = 15, the height becomes 15 and the bottom stays at 30.
    if constexpr (E == Edge_Top) r->Height = (r->Y - v) + r->Height, r->Y = v;
    // An edge set to the left of x gives a negative width, which is stored as it is: x = 10 and v
    // = 4 give -6, and the rectangle then counts as empty.
    if constexpr (E == Edge_Right) r->Width = v - r->X;
    if constexpr (E == Edge_Bottom) r->Height = v - r->Y;
}

// Size is not a corner, but it is also a pair of numbers exchanged as a Point, so it shares the
// accessors.
enum Corner
{
    Corner_TopLeft,
    Corner_BottomRight,
    Corner_Size
};

// The Point is built from the current values. Changing its x or y later does not affect the
// rectangle; script has to assign the property.
template <Corner C>
void GetCorner(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> res(vm, result);
    const Rectangle* r = As<Rectangle>(self);
    if (!r) return;
    if constexpr (C == Corner_TopLeft) res.Set(Geom::Make(vm, "flash.geom.Point", {r->X, r->Y}));
    if constexpr (C == Corner_BottomRight)
        res.Set(Geom::Make(vm, "flash.geom.Point", {r->X + r->Width, r->Y + r->Height}));
    if constexpr (C == Corner_Size) res.Set(Geom::Make(vm, "flash.geom.Point", {r->Width, r->Height}));
}

// Takes both coordinates from one Point, and leaves the rectangle alone unless Operands succeeds.
template <Corner C>
void SetCorner(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = nullptr;
    const Point* p = nullptr;
    if (!Operands(vm, self, argv[0], r, p)) return;
    if constexpr (C == Corner_TopLeft)
    {
        // Both sizes are worked out from the old position, before the next line overwrites it.
        // Moving the top left of (10, 10, 20, 20) to (5, 15) gives width 25 and height 15, and the
        // bottom right stays at (30, 30).
        r->Width = (r->X - p->X) + r->Width, r->Height = (r->Y - p->Y) + r->Height;
        r->X = p->X, r->Y = p->Y;
    }
    // The top left stays fixed and the size becomes the distance to the new corner, which may be
    // negative.
    if constexpr (C == Corner_BottomRight) r->Width = p->X - r->X, r->Height = p->Y - r->Y;
    // Here the Point's x is the width and its y the height; the position is untouched.
    if constexpr (C == Corner_Size) r->Width = p->X, r->Height = p->Y;
}

// ---- methods

void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> res(vm, result);
    // Takes the stored values as they are, so a negative size is carried over too.
    if (const Rectangle* r = As<Rectangle>(self)) res.Set(NewRectangle(vm, r->X, r->Y, r->Width, r->Height));
}

void ContainsXY(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    const Rectangle* r = As<Rectangle>(self);
    double x = 0, y = 0;
    // The conversions run in argument order, and a failed one stops before a result is set.
    if (!r || !argv[0].ToNumber(x) || !argv[1].ToNumber(y)) return;
    ThunkResult<bool> res(vm, result);
    res.Set(Contains(*r, x, y));
}

// Applies the same edge rule as ContainsXY to the Point's coordinates.
void ContainsPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle* r = nullptr;
    const Point* p = nullptr;
    if (!Operands(vm, self, argv[0], r, p)) return;
    ThunkResult<bool> res(vm, result);
    res.Set(Contains(*r, p->X, p->Y));
}

// Apart from the zero-size case, all edges are inclusive, unlike the test for a point. (0, 0, 10,
// 10) contains (5, 5, 5, 5), whose right and bottom edges lie at 10, and a rectangle with a size
// contains itself.
void ContainsRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    ThunkResult<bool> res(vm, result);
    // A zero-size rectangle is a point that must lie strictly inside the top-left edges.
    if (o->Height == 0 && o->Width == 0)
        res.Set(o->X > r->X && o->Y > r->Y);
    else
        res.Set(r->X + r->Width >= o->X + o->Width && r->Y + r->Height >= o->Y + o->Height && o->X >= r->X &&
                o->Y >= r->Y);
}

void CopyFrom(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    // Copies the size unchecked, including negative values. Copying a rectangle onto itself
    // changes nothing.
    r->X = o->X, r->Y = o->Y, r->Width = o->Width, r->Height = o->Height;
}

void Equals(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    ThunkResult<bool> res(vm, result);
    // Compares the stored fields exactly, so two empty rectangles with different fields are not
    // equal, and one holding NaN is not equal to itself.
    res.Set(r->X == o->X && r->Y == o->Y && r->Width == o->Width && r->Height == o->Height);
}

// Moves each side outwards by dx or dy, so the size grows by twice that and the centre stays. (10,
// 10, 20, 20) by 5 and 0 becomes (5, 10, 30, 20). Negative amounts shrink it and can take the size
// below zero: dx = -15 turns the width 20 into -10.
void Inflate(Rectangle& r, double dx, double dy)
{
    r.X = r.X - dx, r.Width = (dx + dx) + r.Width;
    r.Y = r.Y - dy, r.Height = (dy + dy) + r.Height;
}

void InflateXY(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = As<Rectangle>(self);
    double dx = 0, dy = 0;
    // Both numbers must convert before the rectangle changes.
    if (r && argv[0].ToNumber(dx) && argv[1].ToNumber(dy)) Inflate(*r, dx, dy);
}

void InflatePoint(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = nullptr;
    const Point* p = nullptr;
    if (Operands(vm, self, argv[0], r, p)) Inflate(*r, p->X, p->Y);
}

// Leaves both operands unchanged and returns the common area as a new rectangle.
void Intersection(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    ThunkResult<SPtr<Object>> res(vm, result);
    // No overlap, which includes touching edges and empty operands, gives the all-zero rectangle.
    // This test also turns away operands with NaN edges, so the comparisons below need no NaN
    // handling.
    if (!Intersects(*r, *o))
    {
        res.Set(NewRectangle(vm, 0, 0, 0, 0));
        return;
    }
    // The greater of the two lefts and of the two tops. For (0, 0, 10, 10) and (5, 5, 10, 10) both
    // are 5.
    const double l = r->X > o->X ? r->X : o->X, t = r->Y > o->Y ? r->Y : o->Y;
    const double ra = r->X + r->Width, rb = o->X + o->Width;
    const double ba = r->Y + r->Height, bb = o->Y + o->Height;
    // The lesser of the two rights and of the two bottoms. In the same example these are 10 and
    // 10, so the result is (5, 5, 5, 5).
    const double right = ra < rb ? ra : rb, bottom = ba < bb ? ba : bb;
    res.Set(NewRectangle(vm, l, t, right - l, bottom - t));
}

// Uses the same test as Intersection, so the two agree on touching edges and empty operands.
void IntersectsRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    ThunkResult<bool> res(vm, result);
    res.Set(Intersects(*r, *o));
}

// Tests the size only; the position plays no part.
void IsEmptyRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> res(vm, result);
    if (const Rectangle* r = As<Rectangle>(self)) res.Set(IsEmpty(*r));
}

void OffsetXY(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = As<Rectangle>(self);
    double dx = 0, dy = 0;
    // Only the position changes, so all four edges move by the same amounts and the size is kept.
    if (r && argv[0].ToNumber(dx) && argv[1].ToNumber(dy)) r->X += dx, r->Y += dy;
}

void OffsetPoint(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = nullptr;
    const Point* p = nullptr;
    // The Point serves as a displacement, not as a target position.
    if (Operands(vm, self, argv[0], r, p)) r->X += p->X, r->Y += p->Y;
}

// All four fields become 0: an empty rectangle at the origin.
void SetEmpty(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Rectangle* r = As<Rectangle>(self)) r->X = 0, r->Y = 0, r->Width = 0, r->Height = 0;
}

void SetTo(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    Rectangle* r = As<Rectangle>(self);
    // The four numbers are gathered here first, so when a later one fails to convert the rectangle
    // is not left half updated.
    double v[4] = {};
    if (!r) return;
    for (int i = 0; i < 4; ++i)
        if (!argv[i].ToNumber(v[i])) return;
    r->X = v[0], r->Y = v[1], r->Width = v[2], r->Height = v[3];
}

void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> res(vm, result);
    // The text labels the sizes w and h, although the script members are called width and height.
    if (const Rectangle* r = As<Rectangle>(self))
        res.Set(Geom::FieldText(vm, {"x", "y", "w", "h"}, {r->X, r->Y, r->Width, r->Height}));
}

// Returns the smallest rectangle around both operands, as a new object.
void Union(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    Rectangle *r = nullptr, *o = nullptr;
    if (!Operands(vm, self, argv[0], r, o)) return;
    ThunkResult<SPtr<Object>> res(vm, result);
    // An empty operand adds nothing, so a zero-size rectangle far away does not stretch the
    // result. The argument is tested first: when both are empty, the result carries the receiver's
    // values.
    if (o->Width <= 0 || o->Height <= 0)
        res.Set(NewRectangle(vm, r->X, r->Y, r->Width, r->Height));
    else if (IsEmpty(*r))
        res.Set(NewRectangle(vm, o->X, o->Y, o->Width, o->Height));
    else
    {
        // The lesser left and top. For (0, 0, 10, 10) and (20, 5, 10, 10) both are 0.
        const double l = o->X < r->X ? o->X : r->X, t = o->Y < r->Y ? o->Y : r->Y;
        const double ra = r->X + r->Width, rb = o->X + o->Width;
        const double ba = r->Y + r->Height, bb = o->Y + o->Height;
        // The greater right and bottom: 30 and 15 in the same example, which gives (0, 0, 30, 15).
        // If either edge is NaN the comparison is false and the argument's edge is taken.
        const double right = ra > rb ? ra : rb, bottom = ba > bb ? ba : bb;
        res.Set(NewRectangle(vm, l, t, right - l, bottom - t));
    }
}

// Signatures for the rows below: the result type, null for none, then one entry for each
// parameter.
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const VoidOfNumber[] = {nullptr, &NumberType};
const TypeInfo* const PointResult[] = {&PointType};
const TypeInfo* const VoidOfPoint[] = {nullptr, &PointType};
const TypeInfo* const RectangleResult[] = {&RectangleType};
const TypeInfo* const BoolOfNumbers[] = {&BooleanType, &NumberType, &NumberType};
const TypeInfo* const BoolOfPoint[] = {&BooleanType, &PointType};
const TypeInfo* const BoolOfRectangle[] = {&BooleanType, &RectangleType};
const TypeInfo* const VoidOfRectangle[] = {nullptr, &RectangleType};
const TypeInfo* const VoidOfNumbers[] = {nullptr, &NumberType, &NumberType};
const TypeInfo* const RectangleOfRectangle[] = {&RectangleType, &RectangleType};
const TypeInfo* const BoolResult[] = {&BooleanType};
// A function with neither result nor parameters still has its single null entry for the result.
const TypeInfo* const VoidOfNone[] = {nullptr};
const TypeInfo* const VoidOfFour[] = {nullptr, &NumberType, &NumberType, &NumberType, &NumberType};
const TypeInfo* const StringResult[] = {&StringType};

// Several names are pairs over one helper, one taking two numbers and one a Point, such as inflate
// and inflatePoint. They are separate script names, so no choice by argument type is needed.
constinit const ThunkInfo InstanceMethods[] = {
    {GetEdge<Edge_Left>, NumberResult, "left", nullptr, Getter(), nullptr},
    {SetEdge<Edge_Left>, VoidOfNumber, "left", nullptr, Setter(), nullptr},
    {GetEdge<Edge_Top>, NumberResult, "top", nullptr, Getter(), nullptr},
    {SetEdge<Edge_Top>, VoidOfNumber, "top", nullptr, Setter(), nullptr},
    {GetEdge<Edge_Right>, NumberResult, "right", nullptr, Getter(), nullptr},
    {SetEdge<Edge_Right>, VoidOfNumber, "right", nullptr, Setter(), nullptr},
    {GetEdge<Edge_Bottom>, NumberResult, "bottom", nullptr, Getter(), nullptr},
    {SetEdge<Edge_Bottom>, VoidOfNumber, "bottom", nullptr, Setter(), nullptr},
    {GetCorner<Corner_TopLeft>, PointResult, "topLeft", nullptr, Getter(), nullptr},
    {SetCorner<Corner_TopLeft>, VoidOfPoint, "topLeft", nullptr, Setter(), nullptr},
    {GetCorner<Corner_BottomRight>, PointResult, "bottomRight", nullptr, Getter(), nullptr},
    {SetCorner<Corner_BottomRight>, VoidOfPoint, "bottomRight", nullptr, Setter(), nullptr},
    {GetCorner<Corner_Size>, PointResult, "size", nullptr, Getter(), nullptr},
    {SetCorner<Corner_Size>, VoidOfPoint, "size", nullptr, Setter(), nullptr},
    {Clone, RectangleResult, "clone", nullptr, Method(0, 0), nullptr},
    {ContainsXY, BoolOfNumbers, "contains", nullptr, Method(2, 2), nullptr},
    {ContainsPoint, BoolOfPoint, "containsPoint", nullptr, Method(1, 1), nullptr},
    {ContainsRect, BoolOfRectangle, "containsRect", nullptr, Method(1, 1), nullptr},
    {CopyFrom, VoidOfRectangle, "copyFrom", nullptr, Method(1, 1), nullptr},
    {Equals, BoolOfRectangle, "equals", nullptr, Method(1, 1), nullptr},
    {InflateXY, VoidOfNumbers, "inflate", nullptr, Method(2, 2), nullptr},
    {InflatePoint, VoidOfPoint, "inflatePoint", nullptr, Method(1, 1), nullptr},
    {Intersection, RectangleOfRectangle, "intersection", nullptr, Method(1, 1), nullptr},
    {IntersectsRect, BoolOfRectangle, "intersects", nullptr, Method(1, 1), nullptr},
    {IsEmptyRect, BoolResult, "isEmpty", nullptr, Method(0, 0), nullptr},
    {OffsetXY, VoidOfNumbers, "offset", nullptr, Method(2, 2), nullptr},
    {OffsetPoint, VoidOfPoint, "offsetPoint", nullptr, Method(1, 1), nullptr},
    {SetEmpty, VoidOfNone, "setEmpty", nullptr, Method(0, 0), nullptr},
    {SetTo, VoidOfFour, "setTo", nullptr, Method(4, 4), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {Union, RectangleOfRectangle, "union", nullptr, Method(1, 1), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Gives script direct access to the four stored fields by offset. The computed edges and corners
// are absent here because they have no field of their own. A write through a slot runs none of the
// code above, which is why nothing derived is cached.
const MemberInfo InstanceMembers[] = {
    {"height", nullptr, MemberLayout(offsetof(Rectangle, Height), SlotInfo::BT_Number), 0},
    {"width", nullptr, MemberLayout(offsetof(Rectangle, Width), SlotInfo::BT_Number), 0},
    {"x", nullptr, MemberLayout(offsetof(Rectangle, X), SlotInfo::BT_Number), 0},
    {"y", nullptr, MemberLayout(offsetof(Rectangle, Y), SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop

// Called through the pointer held by the class info below, to which it also refers.
ClassTraits* MakeRectangle(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Rectangle>>(vm, RectangleInfo);
}

} // namespace

// Unlike Point, no class methods are passed: everything here is called on an instance.
const TypeInfo RectangleType = NativeType(0, "Rectangle", "flash.geom", &ObjectType, sizeof(Rectangle), {},
                                          {}, InstanceMethods, InstanceMembers);
const ClassInfo RectangleInfo =
    NativeInfo(RectangleType, MakeRectangle, {}, {}, InstanceMethods, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
