/*
 * Keeps geometry values as ordinary script members on matrix, point and rectangle objects, and
 * converts between those members and plain C++ structs. A rectangle stores only its origin and
 * size: its edges and corners are computed when read, and an assignment to one is turned back into
 * origin and size. Each object's C++ constructor writes a full set of defaults, which the script
 * constructors then overwrite with the arguments given. The class rows at the end tie each script
 * constructor and factory to its method tables.
 */
#include "fx/as2/GeometryObjects.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/GeometryClasses.h"
#include "fx/as2/ScriptGlobals.h"
#include "render/Matrix2x4.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// The order is shared: SetMatrix pairs these names with its values by index, and GetValues relies
// on a and d being entries 0 and 3.
constexpr const char* MatrixNames[6] = {"a", "b", "c", "d", "tx", "ty"};
// Points use just the first two entries, so x and y must stay in front. RectTexts keeps the same
// order for the constructors.
constexpr BuiltinName RectNames[4] = {Builtin_x, Builtin_y, Builtin_width, Builtin_height};
constexpr const char* RectTexts[4] = {"x", "y", "width", "height"};

RefCountCollector* CollectorOf(ScriptEnvironment* env)
{
    return env->GetGlobals()->GetCollector();
}

const ASString& Name(ScriptEnvironment* env, BuiltinName name)
{
    return env->GetGlobals()->GetBuiltin(name);
}

void SetNumber(ScriptEnvironment* env, MemberInterface* object, const ASString& name, double number)
{
    object->SetMemberDirect(env->GetNameContext(), name, Value(number), 0);
}

double ReadNumber(ScriptEnvironment* env, MemberInterface* object, const ASString& name)
{
    // The lookup result is ignored, so a missing member is converted as Undefined, and a stored
    // string is converted on each read.
    Value v;
    object->GetMemberDirect(env->GetNameContext(), name, &v);
    return v.ToNumber(env);
}

// The defaults are integer values, while later writes through SetNumber store doubles.
void StoreIntegerZeros(ScriptEnvironment* env, Object* object, const BuiltinName* names, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        object->SetMemberDirect(env->GetNameContext(), Name(env, names[i]), Value(int32_t(0)), 0);
}

// The constructors store the arguments given as they are.
void StoreArguments(CallRecord& call, const char* const* names, unsigned count)
{
    // Extra arguments are dropped and absent ones leave the default in place: a point constructed
    // with only 5 has x 5 and keeps y at 0.
    for (unsigned i = 0; i < count && i < call.ArgCount; ++i)
        if (const Value* arg = call.Arg(i))
            call.pThis->SetMemberDirect(call.pEnv->GetNameContext(), call.pEnv->CreateString(names[i]), *arg,
                                        0);
}

bool Is(const ASString& name, const char* text)
{
    return std::strcmp(name.ToCStr(), text) == 0;
}

} // namespace

// ---- Matrix

MatrixObject::MatrixObject(ScriptEnvironment* env) : Object(CollectorOf(env))
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Matrix));
    SetMatrix(env, this, Render::Matrix2x4::Identity);
}

void MatrixObject::SetMatrix(ScriptEnvironment* env, MemberInterface* object, const Render::Matrix2x4& m)
{
    // Row comes first in M, so b is M[1][0] and c is M[0][1]. Translation sits in column 3; a move
    // by (10, 20) gives tx 10 and ty 20.
    const double values[6] = {m.M[0][0], m.M[1][0], m.M[0][1], m.M[1][1], m.M[0][3], m.M[1][3]};
    for (unsigned i = 0; i < 6; ++i)
        SetNumber(env, object, env->CreateString(MatrixNames[i]), values[i]);
}

void MatrixObject::GetValues(ScriptEnvironment* env, MemberInterface* object, Value out[6])
{
    // A missing member falls back to its identity value, 1 for a and d and 0 for the rest. Members
    // that exist are handed over unconverted.
    for (unsigned i = 0; i < 6; ++i)
        if (!object->GetMemberDirect(env->GetNameContext(), env->CreateString(MatrixNames[i]), &out[i]))
            out[i] = Value(int32_t(i == 0 || i == 3 ? 1 : 0));
}

// ---- Point

PointObject::PointObject(ScriptEnvironment* env) : Object(CollectorOf(env))
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Point));
    StoreIntegerZeros(env, this, RectNames, 2);
}

bool PointObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    // Computed before the ordinary lookup, so it hides a stored member of the same name. With x 3
    // and y 4 it reads 5.
    if (name == Name(env, Builtin_length))
    {
        const PointValues p = GetPoint(env, this);
        out->SetNumber(std::sqrt(p.X * p.X + p.Y * p.Y));
        return true;
    }
    return Object::GetMember(env, name, out);
}

PointValues PointObject::GetPoint(ScriptEnvironment* env, MemberInterface* object)
{
    // The braces fix the evaluation order: x is read and converted before y.
    return {ReadNumber(env, object, Name(env, Builtin_x)), ReadNumber(env, object, Name(env, Builtin_y))};
}

void PointObject::SetPoint(ScriptEnvironment* env, MemberInterface* object, double x, double y)
{
    SetNumber(env, object, Name(env, Builtin_x), x);
    SetNumber(env, object, Name(env, Builtin_y), y);
}

Value NewPoint(ScriptEnvironment* env, double x, double y)
{
    Value result;
    // Without a collector no object can be made, and the caller gets the default Value.
    if (!CollectorOf(env)) return result;
    auto* point = new PointObject(env);
    PointObject::SetPoint(env, point, x, y);
    result.SetObject(point);
    // Drops the creation reference, leaving the one held by result to keep the point alive.
    point->Release();
    return result;
}

// ---- Rectangle

RectangleObject::RectangleObject(ScriptEnvironment* env) : Object(CollectorOf(env))
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Rectangle));
    StoreIntegerZeros(env, this, RectNames, 4);
}

RectValues RectangleObject::GetRect(ScriptEnvironment* env, MemberInterface* object)
{
    double v[4];
    for (unsigned i = 0; i < 4; ++i)
        v[i] = ReadNumber(env, object, Name(env, RectNames[i]));
    // Right and bottom are sums: x 10 with width 30 gives right 40. A NaN x therefore makes both
    // left and right NaN.
    return {v[0], v[1], v[0] + v[2], v[1] + v[3]};
}

void RectangleObject::SetRect(ScriptEnvironment* env, MemberInterface* object, const RectValues& r)
{
    // The inverse of GetRect. Nothing is clamped, so a right edge below the left one is stored as
    // a negative width.
    const double v[4] = {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
    for (unsigned i = 0; i < 4; ++i)
        SetNumber(env, object, Name(env, RectNames[i]), v[i]);
}

void RectangleObject::GetValues(ScriptEnvironment* env, MemberInterface* object, Value out[4])
{
    // Values keep their stored types, and unlike the matrix version no default is filled in for a
    // missing member.
    for (unsigned i = 0; i < 4; ++i)
        object->GetMemberDirect(env->GetNameContext(), Name(env, RectNames[i]), &out[i]);
}

void RectangleObject::SetValues(ScriptEnvironment* env, MemberInterface* object, const Value values[4])
{
    for (unsigned i = 0; i < 4; ++i)
        object->SetMemberDirect(env->GetNameContext(), Name(env, RectNames[i]), values[i], 0);
}

bool RectangleObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    // strchr also matches the terminating null, so an empty name needs the second test to be sent
    // to the base class.
    const char* text = name.ToCStr();
    // Every derived name starts with one of these letters; others skip the reads.
    if (!std::strchr("lrtbs", text[0]) || !text[0]) return Object::GetMember(env, name, out);
    const RectValues r = GetRect(env, this);
    // The three point-valued names build a new point on each read, so changing the x of a returned
    // topLeft does not move the rectangle.
    if (Is(name, "left"))
        out->SetNumber(r.Left);
    else if (Is(name, "right"))
        out->SetNumber(r.Right);
    else if (Is(name, "top"))
        out->SetNumber(r.Top);
    else if (Is(name, "bottom"))
        out->SetNumber(r.Bottom);
    else if (Is(name, "topLeft"))
        *out = NewPoint(env, r.Left, r.Top);
    else if (Is(name, "bottomRight"))
        *out = NewPoint(env, r.Right, r.Bottom);
    else if (Is(name, "size"))
        *out = NewPoint(env, r.Right - r.Left, r.Bottom - r.Top);
    else
        return Object::GetMember(env, name, out);
    return true;
}

bool RectangleObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value,
                                uint8_t flags)
{
    // Refuses the write before either path, derived or ordinary, is tried.
    if (flags & Member::Flag_ReadOnly) return false;
    enum class Derived
    {
        None,
        Left,
        Top,
        Right,
        Bottom,
        TopLeft,
        BottomRight,
        Size
    };
    static constexpr struct
    {
        const char* Text;
        Derived Which;
    } Table[] = {{"left", Derived::Left},       {"top", Derived::Top},
                 {"right", Derived::Right},     {"bottom", Derived::Bottom},
                 {"topLeft", Derived::TopLeft}, {"bottomRight", Derived::BottomRight},
                 {"size", Derived::Size}};
    Derived which = Derived::None;
    for (const auto& row : Table)
        if (Is(name, row.Text)) which = row.Which;
    if (which == Derived::None) return Object::SetMember(env, name, value, flags);

    // Working on edges keeps the others fixed: with x 10 and width 30, setting left to 15 leaves
    // right at 40, so width becomes 25. A plain write to x would move the whole rectangle instead.
    RectValues r = GetRect(env, this);
    switch (which)
    {
    case Derived::Left:
        r.Left = value.ToNumber(env);
        break;
    case Derived::Top:
        r.Top = value.ToNumber(env);
        break;
    case Derived::Right:
        r.Right = value.ToNumber(env);
        break;
    case Derived::Bottom:
        r.Bottom = value.ToNumber(env);
        break;
    default:
        // Setting a corner leaves the opposite one in place and so resizes, while size keeps the
        // top left and moves the bottom right. A value that gives no object changes no edge.
        if (Object* object = value.ToObject(env))
        {
            const PointValues p = PointObject::GetPoint(env, object);
            if (which == Derived::TopLeft)
                r.Left = p.X, r.Top = p.Y;
            else if (which == Derived::BottomRight)
                r.Right = p.X, r.Bottom = p.Y;
            else
                r.Right = r.Left + p.X, r.Bottom = r.Top + p.Y;
        }
        break;
    }
    // Rewrites all four members as numbers, even those the assignment did not touch.
    SetRect(env, this, r);
    return true;
}

// ---- helpers

void ReadColorTransformValues(ScriptEnvironment* env, MemberInterface* object, Value out[8])
{
    // Output order: multipliers in slots 0 to 3, offsets in 4 to 7.
    static constexpr const char* Names[8] = {"redMultiplier",   "greenMultiplier", "blueMultiplier",
                                             "alphaMultiplier", "redOffset",       "greenOffset",
                                             "blueOffset",      "alphaOffset"};
    for (unsigned i = 0; i < 8; ++i)
    {
        // Reading into a local leaves out[i] untouched when the member is missing, so the caller
        // must fill in its defaults first.
        Value v;
        if (object->GetMemberDirect(env->GetNameContext(), env->CreateString(Names[i]), &v)) out[i] = v;
    }
}

bool IsRectValid(const RectValues& r)
{
    // Only NaN fails; infinite edges and negative sizes pass.
    return !std::isnan(r.Left) && !std::isnan(r.Top) && !std::isnan(r.Right) && !std::isnan(r.Bottom);
}

void SanitizeRect(RectValues* r)
{
    // Each edge is replaced on its own, so a NaN left beside a right of 20 becomes 0 and the width
    // comes out as 20.
    for (double* v : {&r->Left, &r->Top, &r->Right, &r->Bottom})
        if (std::isnan(*v)) *v = 0;
}

// ---- rows

namespace
{

// Gives null when there is no collector. Otherwise the creation reference goes to the caller, as
// NewPoint's use of Release shows.
Object* NewMatrix(ScriptEnvironment* env)
{
    return CollectorOf(env) ? new MatrixObject(env) : nullptr;
}
Object* NewPointInstance(ScriptEnvironment* env)
{
    return CollectorOf(env) ? new PointObject(env) : nullptr;
}
Object* NewRectangle(ScriptEnvironment* env)
{
    return CollectorOf(env) ? new RectangleObject(env) : nullptr;
}

void ConstructMatrix(CallRecord& call)
{
    // With a this of another type nothing is stored.
    if (call.CheckThisType(ObjectType_Matrix)) StoreArguments(call, MatrixNames, 6);
}

void ConstructPoint(CallRecord& call)
{
    // The count of 2 limits the shared name list to x and y.
    if (call.CheckThisType(ObjectType_Point)) StoreArguments(call, RectTexts, 2);
}

void ConstructRectangle(CallRecord& call)
{
    // The third and fourth arguments are a size, not a corner: 10, 20, 30, 40 gives right 40 and
    // bottom 60.
    if (call.CheckThisType(ObjectType_Rectangle)) StoreArguments(call, RectTexts, 4);
}

} // namespace

// The last slot holds functions placed on the class object itself, which only the point class has.
const ClassRow MatrixClassRow = {Builtin_Matrix, ConstructMatrix, NewMatrix, nullptr, MatrixMethods, nullptr};
const ClassRow PointClassRow = {Builtin_Point, ConstructPoint, NewPointInstance,
                                nullptr,       PointMethods,   PointStaticMethods};
const ClassRow RectangleClassRow = {Builtin_Rectangle, ConstructRectangle, NewRectangle,
                                    nullptr,           RectangleMethods,   nullptr};

} // namespace Lodestone::Fx::AS2
