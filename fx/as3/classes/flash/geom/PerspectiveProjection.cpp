// flash.geom.PerspectiveProjection: field of view, focal length and centre, kept consistent with the
// width of the movie's visible frame; a linked projection writes its changes to its display object
// in twips.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace
{

// Keeps the field of view in degrees and the focal length in pixels as two views of one quantity,
// tied together by half the width of the visible frame. Setting either property from script rounds
// the value to single precision, derives the other from the current width, then hands both to the
// linked display object, if there is one. The centre is independent of the two and has its own
// path to that object. toMatrix3D turns the stored focal length into a projection matrix. The
// tables at the end bind these functions to the script names.
constexpr double Pi = 3.141592653589793;

} // namespace

namespace instance
{

// The focal length of a 500-pixel-wide view at the default field of view.
PerspectiveProjection::PerspectiveProjection(InstanceTraits& traits)
    : Instance(traits), FocalLength(250 / std::tan(0.4799655442984406))
{
}

// Null when no display object is linked; the callers here test for that before using the pointer.
Fx::DisplayObject* PerspectiveProjection::GetOwner() const
{
    return Owner.GetPtr().GetPtr();
}

// Only stores the link. Nothing is sent to the new owner until a setter runs.
void PerspectiveProjection::SetOwner(Fx::DisplayObject* owner)
{
    Owner = owner;
}

// Takes up to four arguments: field of view, focal length, centre x, centre y. Further ones are
// ignored.
void PerspectiveProjection::AS3Constructor(unsigned argc, const Value* argv)
{
    double v[4] = {};
    for (unsigned i = 0; i < argc && i < 4; ++i)
    {
        // A failed conversion ends the constructor, but fields stored from earlier arguments keep
        // their new values.
        if (!argv[i].ToNumber(v[i])) return;
        // A 0 leaves the field as it was. Neither value is derived from the other here, unlike in
        // the property setters.
        if (i == 0 && v[0] != 0) FieldOfView = v[0];
        if (i == 1 && v[1] != 0) FocalLength = v[1];
    }
    // The centre is taken only as a pair: all four arguments must be given, and neither coordinate
    // may be NaN.
    if (argc >= 4 && !std::isnan(v[2]) && !std::isnan(v[3])) CenterX = float(v[2]), CenterY = float(v[3]);
}

} // namespace instance

namespace Classes
{

namespace Geom
{

// The width in the unit of the frame rectangle, or 500 when the VM has no host or the host has no
// movie. The setters call this each time, so a later change of the frame affects only later sets.
float VisibleFrameWidth(VM& vm)
{
    GeomHost* host = GeomHost::Of(vm);
    Fx::MovieImpl* movie = host ? host->GetGeomMovie() : nullptr;
    if (!movie) return 500;
    const Render::RectF frame = movie->GetVisibleFrameRect();
    return frame.x2 - frame.x1;
}

} // namespace Geom

namespace
{

using Geom::As;
using instance::PerspectiveProjection;

// Pushes both values together, since a change to one has already changed the other. The focal
// length goes from pixels to twips, 20 to the pixel; the angle is passed as it is.
void OwnerStep(const PerspectiveProjection& p)
{
    Fx::DisplayObject* owner = p.GetOwner();
    if (!owner) return;
    owner->SetFieldOfView(p.FieldOfView);
    owner->SetFocalLength(p.FocalLength * 20);
}

void GetFieldOfView(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (const PerspectiveProjection* p = As<PerspectiveProjection>(self)) r.Set(p->FieldOfView);
}

void SetFieldOfView(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    PerspectiveProjection* p = As<PerspectiveProjection>(self);
    double d = 0;
    if (!p || !argv[0].ToNumber(d)) return;
    // The round trip through float means script reads back the single-precision value, so 0.1
    // comes back as about 0.10000000149.
    p->FieldOfView = double(float(d));
    const double half = double(Geom::VisibleFrameWidth(vm) * 0.5f);
    // Half the width over the tangent of half the angle. With a width of 500 and 90 degrees: 250 /
    // tan(45°) = 250.
    p->FocalLength = half / std::tan(p->FieldOfView * 0.5 * Pi / 180);
    OwnerStep(*p);
}

void GetFocalLength(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (const PerspectiveProjection* p = As<PerspectiveProjection>(self)) r.Set(p->FocalLength);
}

void SetFocalLength(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    PerspectiveProjection* p = As<PerspectiveProjection>(self);
    double f = 0;
    if (!p || !argv[0].ToNumber(f)) return;
    p->FocalLength = double(float(f));
    // The inverse of the formula in SetFieldOfView: 2·atan(width / 2f), with the factor 2·180/Pi
    // folded into one constant. With a width of 500 and a focal length of 250: atan(500 / 500) is
    // 45°, doubled to 90.
    p->FieldOfView = std::atan(double(Geom::VisibleFrameWidth(vm)) / (p->FocalLength + p->FocalLength)) *
                     114.59155902616465;
    OwnerStep(*p);
}

// The Point is built from the two values, so writing to its x or y does not move the centre;
// script has to assign projectionCenter.
void GetCenter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (const PerspectiveProjection* p = As<PerspectiveProjection>(self))
        r.Set(Geom::Make(vm, "flash.geom.Point", {p->CenterX, p->CenterY}));
}

void SetCenter(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    PerspectiveProjection* p = As<PerspectiveProjection>(self);
    if (!p || Geom::IsNullArgument(vm, argv[0])) return;
    const instance::Point* c = As<instance::Point>(argv[0]);
    if (!c) return;
    // Stored in pixels at single precision, and converted to twips only for the owner.
    p->CenterX = float(c->X), p->CenterY = float(c->Y);
    if (Fx::DisplayObject* owner = p->GetOwner())
        owner->SetProjectionCenter(p->CenterX * 20, p->CenterY * 20);
}

void ToMatrix3D(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    const PerspectiveProjection* p = As<PerspectiveProjection>(self);
    if (!p) return;
    // The width comes from the movie of the owner, not from the VM's host as in the setters, and
    // stays 500 without an owner or a movie.
    float w = 500;
    if (Fx::DisplayObject* owner = p->GetOwner())
        if (Fx::MovieImpl* movie = owner->FindMovieImpl())
        {
            const Render::RectF frame = movie->GetVisibleFrameRect();
            w = std::fabs(frame.x2 - frame.x1);
        }
    float f = float(p->FocalLength);
    // Only a focal length of exactly 0 is replaced, by one worked out from the field of view in
    // single precision.
    if (p->FocalLength == 0) f = (w * 0.5f) / std::tan(float(p->FieldOfView * Pi / 180) * 0.5f);
    // Read row by row with column vectors, the last row copies z into w. The divide by w then
    // gives f·x/z: with f = 250, x = 10 and z = 500 the result is 5.
    const double m[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(Geom::MakeMatrix3D(vm, m));
}

// In these signature arrays the first entry is the result type, null for none, and the parameter
// types follow.
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const VoidOfNumber[] = {nullptr, &NumberType};
const TypeInfo* const PointResult[] = {&PointType};
const TypeInfo* const VoidOfPoint[] = {nullptr, &PointType};
const TypeInfo* const Matrix3DResult[] = {&Matrix3DType};

// A getter and its setter are two rows under one name, told apart by Getter() and Setter().
constinit const ThunkInfo InstanceMethods[] = {
    {GetFieldOfView, NumberResult, "fieldOfView", nullptr, Getter(), nullptr},
    {SetFieldOfView, VoidOfNumber, "fieldOfView", nullptr, Setter(), nullptr},
    {GetFocalLength, NumberResult, "focalLength", nullptr, Getter(), nullptr},
    {SetFocalLength, VoidOfNumber, "focalLength", nullptr, Setter(), nullptr},
    {GetCenter, PointResult, "projectionCenter", nullptr, Getter(), nullptr},
    {SetCenter, VoidOfPoint, "projectionCenter", nullptr, Setter(), nullptr},
    {ToMatrix3D, Matrix3DResult, "toMatrix3D", nullptr, Method(0, 0), nullptr},
};

// Refers to the class info defined below, which in turn holds a pointer to this function.
ClassTraits* MakePerspectiveProjection(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<PerspectiveProjection>>(
        vm, PerspectiveProjectionInfo);
}

} // namespace

// No member table is passed, so the properties are reached through the accessors above and not as
// plain slots.
const TypeInfo PerspectiveProjectionType = NativeType(0, "PerspectiveProjection", "flash.geom", &ObjectType,
                                                      sizeof(PerspectiveProjection), {}, {}, InstanceMethods);
const ClassInfo PerspectiveProjectionInfo =
    NativeInfo(PerspectiveProjectionType, MakePerspectiveProjection, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
