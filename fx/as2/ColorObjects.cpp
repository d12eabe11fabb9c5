/*
 * Gives scripts two ways to handle a colour transform. A ColorTransform object owns a Cxform:
 * property access, the constructor, concat and toString reach its eight numbers through Channel,
 * in the order of TransformNames. A Color object owns none; its setters fetch the target through
 * ColorTargetOf, copy the target's transform, change the copy and write it back whole with
 * StoreTransform. Color's methods also scale between script numbers and the factors and normalised
 * offsets that the target stores.
 */
#include "fx/as2/ColorObjects.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"

#include <cstring>
#include <strings.h>

namespace Lodestone::Fx::AS2
{

using Render::Cxform;

namespace
{

// The properties in transform order: multipliers red to alpha, then offsets.
constexpr const char* TransformNames[8] = {"redMultiplier",   "greenMultiplier", "blueMultiplier",
                                           "alphaMultiplier", "redOffset",       "greenOffset",
                                           "blueOffset",      "alphaOffset"};

// Maps a flat index onto the two rows of the transform: index 6 is M[1][2], the blue offset. The
// index must be below 8, as nothing here checks it.
float& Channel(Cxform& c, unsigned index)
{
    return c.M[index / 4][index % 4];
}

// The property index of name by the version's rule, or -1.
int FindTransformName(ScriptEnvironment* env, const ASString& name)
{
    const char* text = name.ToCStr();
    // Without an environment the names match regardless of case.
    const bool exact = env && env->GetNameContext().IsCaseSensitive();
    for (unsigned i = 0; i < 8; ++i)
        if (exact ? std::strcmp(text, TransformNames[i]) == 0 : strcasecmp(text, TransformNames[i]) == 0)
            return int(i);
    return -1;
}

// Widens the stored float as it is, so a property set to 0.1 reads back as 0.10000000149011612.
Value SingleNumber(float f)
{
    return Value(double(f));
}

} // namespace

// ---- ColorTransform

ColorTransformObject::ColorTransformObject(ScriptEnvironment* env) : Object(env->GetGlobals()->GetCollector())
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_ColorTransform));
}

bool ColorTransformObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    // The eight names are tried before the object's own members, so an ordinary member of the same
    // name cannot hide them.
    const int index = FindTransformName(env, name);
    if (index < 0) return Object::GetMember(env, name, out);
    *out = SingleNumber(Channel(Transform, unsigned(index)));
    return true;
}

bool ColorTransformObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value,
                                     uint8_t flags)
{
    const int index = FindTransformName(env, name);
    if (index < 0) return Object::SetMember(env, name, value, flags);
    // The number goes into the transform alone: no member is created, and flags has no effect.
    Channel(Transform, unsigned(index)) = float(value.ToNumber(env));
    return true;
}

namespace
{

void ColorTransformConcat(CallRecord& call)
{
    // The argument is looked at before this, so a call without an object argument returns silently
    // even on a wrong this.
    ScriptEnvironment* env = call.pEnv;
    Object* second = call.ArgCount >= 1 ? call.Arg(0)->ToObject(env) : nullptr;
    if (!second) return;
    if (!call.CheckThisType(ObjectType_ColorTransform))
    {
        call.ReportBadThis("ColorTransform");
        return;
    }
    // A separate copy, so that an object concatenated with itself hands Prepend numbers that do
    // not change while it works.
    Cxform s;
    if (second->GetObjectType() == ObjectType_ColorTransform)
        s = static_cast<ColorTransformObject*>(second)->GetCxform();
    else
    {
        // Every member missing reads as undefined: none falls back to the identity.
        Value values[8];
        ReadColorTransformValues(env, second, values);
        for (unsigned i = 0; i < 8; ++i)
            Channel(s, i) = float(values[i].ToNumber(env));
    }
    static_cast<ColorTransformObject*>(call.pThis)->GetCxform().Prepend(s);
}

void ColorTransformToString(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_ColorTransform))
    {
        call.ReportBadThis("ColorTransform");
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    Cxform& c = static_cast<ColorTransformObject*>(call.pThis)->GetCxform();
    ASString text = env->CreateString("(");
    for (unsigned i = 0; i < 8; ++i)
    {
        // The comma goes before each property but the first, which gives "(redMultiplier=...,
        // greenMultiplier=..." and so on.
        text = text + (i ? ", " : "") + TransformNames[i] + "=";
        text = text + SingleNumber(Channel(c, i)).ToString(env, 6);
    }
    call.pResult->SetString(text + ")");
}

Object* NewColorTransform(ScriptEnvironment* env)
{
    return env->GetGlobals()->GetCollector() ? new ColorTransformObject(env) : nullptr;
}

// new ColorTransform(redMultiplier, ..., alphaOffset): the numbers given replace the identity's in
// that order.
void ConstructColorTransform(CallRecord& call)
{
    // Unlike the methods, the constructor ignores a wrong this without a report.
    if (!call.CheckThisType(ObjectType_ColorTransform)) return;
    Cxform& c = static_cast<ColorTransformObject*>(call.pThis)->GetCxform();
    // Arguments past the eighth are ignored. With the single argument 0.5 only M[0][0] changes,
    // and the other seven numbers stay as the new object had them.
    for (unsigned i = 0; i < 8 && i < call.ArgCount; ++i)
        Channel(c, i) = float(call.Arg(i)->ToNumber(call.pEnv));
}

constexpr FunctionTableEntry ColorTransformMethods[] = {
    {"concat", ColorTransformConcat},
    {"toString", ColorTransformToString},
    {nullptr, nullptr},
};

} // namespace

const ClassRow ColorTransformClassRow = {Builtin_ColorTransform, ConstructColorTransform,
                                         NewColorTransform,      nullptr,
                                         ColorTransformMethods,  nullptr};

// ---- Color

ColorObject::ColorObject(ScriptEnvironment* env) : Object(env->GetGlobals()->GetCollector())
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Color));
}

void ColorObject::SetTarget(DisplayObject* target)
{
    Target = target;
}

namespace
{

// The this check, then the target held for the call; null when either fails.
Ptr<DisplayObject> ColorTargetOf(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Color))
    {
        call.ReportBadThis("Color");
        return nullptr;
    }
    return static_cast<ColorObject*>(call.pThis)->GetTarget();
}

// Member order of the transform objects: blue, green, red, alpha; multipliers then offsets.
constexpr struct
{
    const char* Name;
    // The index that Channel takes, not the position in this table: "ba" comes first here but is
    // channel 2.
    unsigned Channel;
    // Script units per stored unit: 50 in "ra" is the factor 0.5, and 255 in "rb" is the offset
    // 1.0.
    float Scale;
} TransformMembers[8] = {
    {"ba", 2, 100.0f}, {"ga", 1, 100.0f}, {"ra", 0, 100.0f}, {"aa", 3, 100.0f},
    {"bb", 6, 255.0f}, {"gb", 5, 255.0f}, {"rb", 4, 255.0f}, {"ab", 7, 255.0f},
};

// The script stops the timeline's moves from replacing what it set.
void StoreTransform(DisplayObject* target, const Cxform& c)
{
    target->SetCxform(c);
    // Applies even when the new transform equals the old one; nothing in these methods turns the
    // moves on again.
    target->SetAcceptAnimMoves(false);
}

void ColorSetTransform(CallRecord& call)
{
    const Ptr<DisplayObject> target = ColorTargetOf(call);
    ScriptEnvironment* env = call.pEnv;
    // A lost target also leaves source null, so the one test below covers that, a missing argument
    // and a value that is no object.
    MemberInterface* source = target && call.ArgCount >= 1 ? call.Arg(0)->ToMemberInterface(env) : nullptr;
    if (!source) return;
    // Starting from the current transform lets the members that source lacks keep their values: an
    // object with only ra = 50 sets the red multiplier to 0.5 and leaves the other seven numbers
    // alone.
    Cxform c = target->GetCxform();
    for (const auto& member : TransformMembers)
    {
        Value v;
        if (!source->GetMember(env, env->CreateString(member.Name), &v)) continue;
        Channel(c, member.Channel) = float(v.ToNumber(env)) / member.Scale;
    }
    StoreTransform(target.GetPtr(), c);
}

void ColorGetTransform(CallRecord& call)
{
    const Ptr<DisplayObject> target = ColorTargetOf(call);
    ScriptEnvironment* env = call.pEnv;
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!target || !collector) return;
    Cxform c = target->GetCxform();
    auto* object = new Object(collector);
    const NameContext names = env->GetNameContext();
    object->SetPrototype(names, env->GetGlobals()->GetPrototype(Builtin_Object));
    for (const auto& member : TransformMembers)
        object->SetMemberDirect(names, env->CreateString(member.Name),
                                SingleNumber(Channel(c, member.Channel) * member.Scale), 0);
    call.pResult->SetObject(object);
    // The result holds the object by now; this gives up the reference that came from new.
    object->Release();
}

void ColorSetRGB(CallRecord& call)
{
    const Ptr<DisplayObject> target = ColorTargetOf(call);
    if (!target || call.ArgCount < 1) return;
    // NaN and magnitudes of 2^63 and more give the int64 minimum: black.
    const uint64_t k = uint64_t(TruncateToInt64(call.Arg(0)->ToNumber(call.pEnv)));
    // The loop covers red, green and blue, so the alpha multiplier and offset are carried over
    // from the target. Bits above the low 24 of the number are ignored: 0xFFFF8000 sets the same
    // colour as 0xFF8000.
    Cxform c = target->GetCxform();
    for (unsigned i = 0; i < 3; ++i)
    {
        // With a zero multiplier the target's own colour drops out and the offset alone decides:
        // 0xFF8000 gives red 1.0, green about 0.502 and blue 0.
        c.M[0][i] = 0;
        // As a float this factor lies just above 1/255, so a step multiplied back by 255 in
        // ColorGetRGB truncates to itself and not to the step below.
        c.M[1][i] = float((k >> (16 - 8 * i)) & 0xFF) * 0.003921569f;
    }
    StoreTransform(target.GetPtr(), c);
}

void ColorGetRGB(CallRecord& call)
{
    const Ptr<DisplayObject> target = ColorTargetOf(call);
    if (!target) return;
    const Cxform c = target->GetCxform();
    // Built from the offsets alone, red first; the multipliers play no part, so the number matches
    // the colour seen only after something like setRGB. The mask wraps an offset outside 0 to 255
    // steps: 256 reads as 0.
    int32_t rgb = 0;
    for (unsigned i = 0; i < 3; ++i)
        rgb = (rgb << 8) | (TruncateToInt32(double(c.M[1][i] * 255.0f)) & 0xFF);
    call.pResult->SetInt(rgb);
}

Object* NewColor(ScriptEnvironment* env)
{
    return env->GetGlobals()->GetCollector() ? new ColorObject(env) : nullptr;
}

// new Color(target): a clip or a target path; without one the Color controls nothing.
void ConstructColor(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Color) || call.ArgCount < 1) return;
    static_cast<ColorObject*>(call.pThis)->SetTarget(call.pEnv->FindTargetByValue(*call.Arg(0)));
}

constexpr FunctionTableEntry ColorMethods[] = {
    {"setTransform", ColorSetTransform},
    {"getTransform", ColorGetTransform},
    {"setRGB", ColorSetRGB},
    {"getRGB", ColorGetRGB},
    {nullptr, nullptr},
};

} // namespace

const ClassRow ColorClassRow = {Builtin_Color, ConstructColor, NewColor, nullptr, ColorMethods, nullptr};

} // namespace Lodestone::Fx::AS2
