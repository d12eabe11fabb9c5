// flash.geom.ColorTransform: a multiplier and an offset (0-255 scale) per channel, unclamped.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Keeps a colour mapping as eight doubles that script reaches directly as slots, while the natives
// here combine, pack and print them. The constructor fills the fields through Geom::ReadNumbers,
// the color accessors treat the three colour offsets as one packed RGB number, and Concat folds
// another transform into this one in place. ToRenderCxform is the way out to the renderer, where
// doubles become floats and offsets leave the 0-255 scale. The tables at the end bind natives and
// fields to their script names.
void ColorTransform::AS3Constructor(unsigned argc, const Value* argv)
{
    // The list follows the script's argument order, not the alphabetical order of the fields.
    // Arguments not given keep the member initialisers, multiplier 1 and offset 0.
    Classes::Geom::ReadNumbers(argc, argv,
                               {&RedMultiplier, &GreenMultiplier, &BlueMultiplier, &AlphaMultiplier,
                                &RedOffset, &GreenOffset, &BlueOffset, &AlphaOffset});
}

Render::Cxform ColorTransform::ToRenderCxform(const ColorTransform* ct)
{
    Render::Cxform out;
    // Null is an accepted input: the default-constructed Cxform goes back untouched, so its
    // default has to stay the identity.
    if (!ct) return out;
    out.M[0][0] = float(ct->RedMultiplier), out.M[0][1] = float(ct->GreenMultiplier);
    out.M[0][2] = float(ct->BlueMultiplier), out.M[0][3] = float(ct->AlphaMultiplier);
    out.M[1][0] = float(ct->RedOffset), out.M[1][1] = float(ct->GreenOffset);
    out.M[1][2] = float(ct->BlueOffset), out.M[1][3] = float(ct->AlphaOffset);
    // Only the offset row is scaled, since multipliers are already ratios: an offset of 51 becomes
    // about 0.2.
    for (float& v : out.M[1])
        v *= 1.0f / 255.0f;
    return out;
}

} // namespace instance

namespace Classes
{

namespace
{

using Geom::As;
using instance::ColorTransform;

// Drops the fraction and keeps the low eight bits, so a value outside 0-255 wraps instead of
// clamping: 255.9 gives 255, 256 gives 0 and -1 gives 255.
uint32_t ColorByte(double offset)
{
    return uint32_t(uint64_t(TruncateToInt64OrLowZero(offset)) & 0xFF);
}

// Packs the offsets as 0xRRGGBB; multipliers and alpha play no part, so the answer is the colour
// drawn only while the colour multipliers are 0, as SetColor leaves them.
void GetColor(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (const ColorTransform* c = As<ColorTransform>(self))
        r.Set(ColorByte(c->RedOffset) << 16 | ColorByte(c->GreenOffset) << 8 | ColorByte(c->BlueOffset));
}

void SetColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    ColorTransform* c = As<ColorTransform>(self);
    uint32_t v = 0;
    if (!c || !argv[0].ToUInt32(v)) return;
    // Zero multipliers cancel the source colour, leaving the offsets as the whole result. Alpha
    // keeps both its values, and bits 24-31 of v are ignored: 0xFF8000 gives offsets 255, 128 and
    // 0.
    c->RedMultiplier = 0, c->GreenMultiplier = 0, c->BlueMultiplier = 0;
    c->RedOffset = double((v >> 16) & 0xFF), c->GreenOffset = double((v >> 8) & 0xFF);
    c->BlueOffset = double(v & 0xFF);
}

// t applies first, this after it; offsets use the multipliers from before the call.
void Concat(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    ColorTransform* c = As<ColorTransform>(self);
    if (!c || Geom::IsNullArgument(vm, argv[0])) return;
    const ColorTransform* t = As<ColorTransform>(argv[0]);
    if (!t) return;
    // With this at multiplier 2 and offset 10, and t at 0.5 and 20, the offset becomes 2 * 20 + 10
    // = 50 and the multiplier 1. Updating the multipliers first would give 30.
    c->RedOffset = c->RedMultiplier * t->RedOffset + c->RedOffset;
    c->GreenOffset = c->GreenMultiplier * t->GreenOffset + c->GreenOffset;
    c->BlueOffset = c->BlueMultiplier * t->BlueOffset + c->BlueOffset;
    c->AlphaOffset = c->AlphaMultiplier * t->AlphaOffset + c->AlphaOffset;
    c->RedMultiplier *= t->RedMultiplier;
    c->GreenMultiplier *= t->GreenMultiplier;
    c->BlueMultiplier *= t->BlueMultiplier;
    c->AlphaMultiplier *= t->AlphaMultiplier;
}

void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (const ColorTransform* c = As<ColorTransform>(self))
        r.Set(Geom::FieldText(vm,
                              {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                               "redOffset", "greenOffset", "blueOffset", "alphaOffset"},
                              {c->RedMultiplier, c->GreenMultiplier, c->BlueMultiplier, c->AlphaMultiplier,
                               c->RedOffset, c->GreenOffset, c->BlueOffset, c->AlphaOffset}));
}

// Entry 0 is the result type, null for none; the argument types follow.
const TypeInfo* const UIntResult[] = {&UIntType};
const TypeInfo* const VoidOfUInt[] = {nullptr, &UIntType};
const TypeInfo* const VoidOfColorTransform[] = {nullptr, &ColorTransformType};
const TypeInfo* const StringResult[] = {&StringType};

constinit const ThunkInfo InstanceMethods[] = {
    {GetColor, UIntResult, "color", nullptr, Getter(), nullptr},
    {SetColor, VoidOfUInt, "color", nullptr, Setter(), nullptr},
    {Concat, VoidOfColorTransform, "concat", nullptr, Method(1, 1), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Each entry hands out a field's byte offset as a Number slot, so the fields must stay doubles.
// The class has virtual functions, hence the silenced offsetof warning.
const MemberInfo InstanceMembers[] = {
    {"alphaMultiplier", nullptr, MemberLayout(offsetof(ColorTransform, AlphaMultiplier), SlotInfo::BT_Number),
     0},
    {"alphaOffset", nullptr, MemberLayout(offsetof(ColorTransform, AlphaOffset), SlotInfo::BT_Number), 0},
    {"blueMultiplier", nullptr, MemberLayout(offsetof(ColorTransform, BlueMultiplier), SlotInfo::BT_Number),
     0},
    {"blueOffset", nullptr, MemberLayout(offsetof(ColorTransform, BlueOffset), SlotInfo::BT_Number), 0},
    {"greenMultiplier", nullptr, MemberLayout(offsetof(ColorTransform, GreenMultiplier), SlotInfo::BT_Number),
     0},
    {"greenOffset", nullptr, MemberLayout(offsetof(ColorTransform, GreenOffset), SlotInfo::BT_Number), 0},
    {"redMultiplier", nullptr, MemberLayout(offsetof(ColorTransform, RedMultiplier), SlotInfo::BT_Number), 0},
    {"redOffset", nullptr, MemberLayout(offsetof(ColorTransform, RedOffset), SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeColorTransform(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ColorTransform>>(vm, ColorTransformInfo);
}

} // namespace

const TypeInfo ColorTransformType =
    NativeType(0, "ColorTransform", "flash.geom", &ObjectType, sizeof(ColorTransform), {}, {},
               InstanceMethods, InstanceMembers);
const ClassInfo ColorTransformInfo =
    NativeInfo(ColorTransformType, MakeColorTransform, {}, {}, InstanceMethods, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
