// flash.filters.DropShadowFilter, GlowFilter and BevelFilter: single- and two-colour blur filters over
// renderer filters of types 1, 2 and 3.
#include "fx/as3/classes/flash/filters/FilterAccessors.h"

#include <type_traits>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes::Filters;
using P = Render::FilterParams;

// Has to agree with the default of 45.0 degrees in DropShadowFilter::AS3Constructor, which is
// converted separately.
constexpr float DefaultAngle = 0.7853982f; // 45 degrees

} // namespace

namespace instance
{

// Gives the object a usable renderer filter before any script argument is read. This state remains
// if AS3Constructor stops on a bad argument.
DropShadowFilter::DropShadowFilter(InstanceTraits& traits) : BitmapFilter(traits, Render::Filter_DropShadow)
{
    P params(Render::Filter_DropShadow);
    // In twips: 4 pixels x 20, the same as the script defaults for blurX and blurY.
    params.BlurX = params.BlurY = 80.0f;
    Filter.Adopt(new Render::DropShadowFilter(params, DefaultAngle, 4.0f));
}

// Reads each argument into a local that already holds the script default, then writes the renderer
// filter in one go. A failed conversion therefore leaves the filter exactly as the native
// constructor made it.
void DropShadowFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (TooMany(vm, argc, 11)) return;
    double distance = 4.0, angle = 45.0, alpha = 1.0, blurX = 4.0, blurY = 4.0, strength = 1.0;
    uint32_t color = 0;
    int32_t quality = 1;
    bool inner = false, knockout = false, hideObject = false;
    // The indices are the script parameter positions. Conversions may run script, so their order
    // is visible to it, and the first failure skips the rest.
    if (!ReadNumber(argc, argv, 0, distance) || !ReadNumber(argc, argv, 1, angle) ||
        !ReadUInt(argc, argv, 2, color) || !ReadNumber(argc, argv, 3, alpha) ||
        !ReadNumber(argc, argv, 4, blurX) || !ReadNumber(argc, argv, 5, blurY) ||
        !ReadNumber(argc, argv, 6, strength) || !ReadInt(argc, argv, 7, quality) ||
        !ReadBool(argc, argv, 8, inner) || !ReadBool(argc, argv, 9, knockout) ||
        !ReadBool(argc, argv, 10, hideObject))
        return;
    // The downcast relies on SetRenderFilter taking no filter of another type. It does take null,
    // hence the test that follows.
    auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr());
    if (!f) return;
    // SetDistance computes the offsets with the old angle and SetAngle computes them again, so the
    // final pair fits both values. The defaults give a distance of 80 twips and offsets of about
    // 56.6 on each axis.
    SetDistance(*f, distance);
    SetAngle(*f, angle);
    // SetRGB keeps the alpha byte and SetAlpha keeps the colour bits, so together they replace the
    // whole colour. Color 0x80FF0000 with alpha 1 ends as 0xFFFF0000: the top byte given by script
    // has no effect.
    SetRGB(f->Params.Colors[0], color);
    SetAlpha(f->Params.Colors[0], alpha);
    // Pixels to twips, with negative lengths raised to 0: 4 gives 80 and -3 gives 0. No upper
    // limit is applied here.
    f->Params.BlurX = BlurToTwips(blurX);
    f->Params.BlurY = BlurToTwips(blurY);
    f->Params.Strength = float(strength);
    // A quality of 20 is stored as 15 and so is -1, which becomes a huge unsigned number before
    // the limit; 0 stays 0.
    f->Params.Passes = QualityToPasses(quality);
    // Each call sets or clears its own bit and leaves the rest of Mode alone, so the order of the
    // three does not matter.
    SetFlag(*f, P::Mode_Inner, inner);
    SetFlag(*f, P::Mode_Knockout, knockout);
    SetFlag(*f, P::Mode_HideObject, hideObject);
}

// The values repeat the defaults of AS3Constructor in renderer units: 120 twips are 6 pixels, and
// 0xFFFF0000 is opaque red with the alpha in the top byte. A change to one set needs the same
// change in the other.
GlowFilter::GlowFilter(InstanceTraits& traits) : BitmapFilter(traits, Render::Filter_Glow)
{
    P params(Render::Filter_Glow);
    params.BlurX = params.BlurY = 120.0f;
    params.Strength = 2.0f;
    params.Colors[0] = Render::Color(0xFFFF0000u);
    Filter.Adopt(new Render::GlowFilter(params));
}

// Works as DropShadowFilter's does, with locals first and the renderer filter last, but the
// parameter list starts with the color and has no distance, angle or hideObject.
void GlowFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (TooMany(vm, argc, 8)) return;
    // Written without an alpha byte because SetRGB masks it off; opacity comes from the alpha
    // parameter.
    uint32_t color = 0xFF0000;
    double alpha = 1.0, blurX = 6.0, blurY = 6.0, strength = 2.0;
    int32_t quality = 1;
    bool inner = false, knockout = false;
    if (!ReadUInt(argc, argv, 0, color) || !ReadNumber(argc, argv, 1, alpha) ||
        !ReadNumber(argc, argv, 2, blurX) || !ReadNumber(argc, argv, 3, blurY) ||
        !ReadNumber(argc, argv, 4, strength) || !ReadInt(argc, argv, 5, quality) ||
        !ReadBool(argc, argv, 6, inner) || !ReadBool(argc, argv, 7, knockout))
        return;
    auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr());
    if (!f) return;
    SetRGB(f->Params.Colors[0], color);
    SetAlpha(f->Params.Colors[0], alpha);
    f->Params.BlurX = BlurToTwips(blurX);
    f->Params.BlurY = BlurToTwips(blurY);
    f->Params.Strength = float(strength);
    f->Params.Passes = QualityToPasses(quality);
    SetFlag(*f, P::Mode_Inner, inner);
    SetFlag(*f, P::Mode_Knockout, knockout);
}

// AS3Constructor later sets the remaining script properties too, among them the distance, the
// angle and both colours.
BevelFilter::BevelFilter(InstanceTraits& traits) : BitmapFilter(traits, Render::Filter_Bevel)
{
    Filter.Adopt(new Render::BevelFilter(4.0f, 4.0f, 1));
}

// As for the other two classes, nothing reaches the renderer filter until the twelve possible
// arguments have passed.
void BevelFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (TooMany(vm, argc, 12)) return;
    double distance = 4.0, angle = 45.0, highlightAlpha = 1.0, shadowAlpha = 1.0, blurX = 4.0, blurY = 4.0;
    double strength = 1.0;
    uint32_t highlightColor = 0xFFFFFF, shadowColor = 0;
    int32_t quality = 1;
    ASString type = vm.GetStringManager().CreateConstString("inner");
    bool knockout = false;
    if (!ReadNumber(argc, argv, 0, distance) || !ReadNumber(argc, argv, 1, angle) ||
        !ReadUInt(argc, argv, 2, highlightColor) || !ReadNumber(argc, argv, 3, highlightAlpha) ||
        !ReadUInt(argc, argv, 4, shadowColor) || !ReadNumber(argc, argv, 5, shadowAlpha) ||
        !ReadNumber(argc, argv, 6, blurX) || !ReadNumber(argc, argv, 7, blurY) ||
        !ReadNumber(argc, argv, 8, strength) || !ReadInt(argc, argv, 9, quality) ||
        !ReadString(argc, argv, 10, type) || !ReadBool(argc, argv, 11, knockout))
        return;
    auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr());
    if (!f) return;
    SetDistance(*f, distance);
    // Adds 180 degrees before storing: the default 45 becomes 225 degrees, or 3.927 radians, and
    // with a distance of 80 twips both offsets are about -56.6. SetAngle here would swap the lit
    // and the shaded side.
    SetBevelAngle(*f, angle);
    // Colors[1] is the highlight and Colors[0] the shadow. BevelMethods uses the same indices, and
    // CloneFilter copies Colors[1] for bevels alone.
    SetRGB(f->Params.Colors[1], highlightColor);
    SetAlpha(f->Params.Colors[1], highlightAlpha);
    SetRGB(f->Params.Colors[0], shadowColor);
    SetAlpha(f->Params.Colors[0], shadowAlpha);
    f->Params.BlurX = BlurToTwips(blurX);
    f->Params.BlurY = BlurToTwips(blurY);
    f->Params.Strength = float(strength);
    f->Params.Passes = QualityToPasses(quality);
    // Bevels have three kinds, held in two flags that SetTypeText clears together first. Setting
    // Mode_Inner by itself could leave the full bevel flag on, and GetTypeText checks that one
    // first.
    SetTypeText(*f, type);
    SetFlag(*f, P::Mode_Knockout, knockout);
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::BevelFilter;
using instance::DropShadowFilter;
using instance::GlowFilter;

// The parts of a clone every class of types 1-3 shares: blurs, strength and quality through the
// script units.
void CopyBlurs(const Render::ParamsFilter& from, Render::ParamsFilter& to)
{
    // The trip through pixels applies the same limit as the property setter, so a negative blur in
    // the source becomes 0 in the clone; 80 twips go to 4 pixels and back to 80.
    to.Params.BlurX = BlurToTwips(TwipsToPixels(from.Params.BlurX));
    to.Params.BlurY = BlurToTwips(TwipsToPixels(from.Params.BlurY));
    to.Params.Strength = from.Params.Strength;
    // Limited again because the source's renderer filter may have come from outside the script
    // setters: 31 passes become 15.
    to.Params.Passes = std::min(from.Params.Passes, MaxPasses);
}

// Copies in two halves, as the color and alpha properties would. Each setter keeps the other's
// bits, so nothing of the target's old colour is left after both.
void CopyColor(const Render::Color& from, Render::Color& to)
{
    SetRGB(to, GetRGB(from));
    SetAlpha(to, GetAlpha(from));
}

// One body for the three classes; if constexpr leaves in each instance just the fields its class
// exposes. Values go through the script conversions, so the clone matches what assigning each
// property by hand would give.
template <class T>
void CloneFilter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    T* source = As<T>(self);
    if (!source) return;
    SPtr<Object> holder;
    T* made = NewLike(*source, holder);
    auto* from = static_cast<const Render::ParamsFilter*>(source->Filter.GetPtr());
    auto* to = made ? static_cast<Render::ParamsFilter*>(made->Filter.GetPtr()) : nullptr;
    // If either renderer filter is absent the copying is skipped, but the new object is still
    // returned with its own defaults. CloneGradient differs: it returns without setting a result.
    if (from && to)
    {
        // A glow takes neither branch: it has no distance or angle property.
        if constexpr (std::is_same_v<T, DropShadowFilter>)
        {
            SetDistance(*to, TwipsToPixels(from->Distance));
            SetAngle(*to, GetAngle(*from));
        }
        else if constexpr (std::is_same_v<T, BevelFilter>)
        {
            SetDistance(*to, TwipsToPixels(from->Distance));
            // Getter and setter have to be the bevel pair: 225 degrees stored reads as 45 and is
            // stored as 225 again. Mixing in a plain one would turn the clone by 180 degrees.
            SetBevelAngle(*to, GetBevelAngle(*from));
            CopyColor(from->Params.Colors[1], to->Params.Colors[1]);
        }
        // Colors[0] is common to the three classes: the shadow, the glow, or the bevel's shadow
        // side.
        CopyColor(from->Params.Colors[0], to->Params.Colors[0]);
        CopyBlurs(*from, *to);
        if constexpr (std::is_same_v<T, BevelFilter>)
        {
            // The type text carries both bevel flags at once; the length passed leaves out the
            // terminating zero, as SetTypeText compares exact sizes.
            SetTypeText(*to, GetTypeText(*from), std::strlen(GetTypeText(*from)));
            SetFlag(*to, P::Mode_Knockout, GetFlag(*from, P::Mode_Knockout));
        }
        else
        {
            // The mask lists the flags the class has as properties. Mode_HideObject is left out
            // for a glow, which has no hideObject.
            const uint32_t flags = P::Mode_Inner | P::Mode_Knockout |
                                   (std::is_same_v<T, DropShadowFilter> ? uint32_t(P::Mode_HideObject) : 0u);
            // Bits outside the mask stay as the clone's constructor set them; a flag that is off
            // in the source is cleared in the clone.
            to->Params.Mode = (to->Params.Mode & ~flags) | (from->Params.Mode & flags);
        }
    }
    r.Set(holder);
}

// Constant-initialized, so the table is ready before the type records below use it. The index 0 in
// the color and alpha thunks is the Colors entry AS3Constructor writes. A property added here also
// needs its line in CloneFilter, or clones lose it.
constinit const ThunkInfo DropShadowMethods[] = {
    {GetAlphaThunk<DropShadowFilter, 0>, NumberResult, "alpha", nullptr, Getter(), nullptr},
    {SetAlphaThunk<DropShadowFilter, 0>, NumberArg, "alpha", nullptr, Setter(), nullptr},
    {GetAngleThunk<DropShadowFilter, false>, NumberResult, "angle", nullptr, Getter(), nullptr},
    {SetAngleThunk<DropShadowFilter, false>, NumberArg, "angle", nullptr, Setter(), nullptr},
    {GetBlurX<DropShadowFilter>, NumberResult, "blurX", nullptr, Getter(), nullptr},
    {SetBlurX<DropShadowFilter>, NumberArg, "blurX", nullptr, Setter(), nullptr},
    {GetBlurY<DropShadowFilter>, NumberResult, "blurY", nullptr, Getter(), nullptr},
    {SetBlurY<DropShadowFilter>, NumberArg, "blurY", nullptr, Setter(), nullptr},
    {GetColor<DropShadowFilter, 0>, UIntResult, "color", nullptr, Getter(), nullptr},
    {SetColor<DropShadowFilter, 0>, UIntArg, "color", nullptr, Setter(), nullptr},
    {GetDistance<DropShadowFilter>, NumberResult, "distance", nullptr, Getter(), nullptr},
    {SetDistanceThunk<DropShadowFilter>, NumberArg, "distance", nullptr, Setter(), nullptr},
    {GetFlagThunk<DropShadowFilter, P::Mode_HideObject>, BoolResult, "hideObject", nullptr, Getter(),
     nullptr},
    {SetFlagThunk<DropShadowFilter, P::Mode_HideObject>, BoolArg, "hideObject", nullptr, Setter(), nullptr},
    {GetFlagThunk<DropShadowFilter, P::Mode_Inner>, BoolResult, "inner", nullptr, Getter(), nullptr},
    {SetFlagThunk<DropShadowFilter, P::Mode_Inner>, BoolArg, "inner", nullptr, Setter(), nullptr},
    {GetFlagThunk<DropShadowFilter, P::Mode_Knockout>, BoolResult, "knockout", nullptr, Getter(), nullptr},
    {SetFlagThunk<DropShadowFilter, P::Mode_Knockout>, BoolArg, "knockout", nullptr, Setter(), nullptr},
    {GetQuality<DropShadowFilter>, IntResult, "quality", nullptr, Getter(), nullptr},
    {SetQuality<DropShadowFilter>, IntArg, "quality", nullptr, Setter(), nullptr},
    {GetStrength<DropShadowFilter>, NumberResult, "strength", nullptr, Getter(), nullptr},
    {SetStrength<DropShadowFilter>, NumberArg, "strength", nullptr, Setter(), nullptr},
    {CloneFilter<DropShadowFilter>, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// Has no distance, angle or hideObject, in step with the constructor and with what CloneFilter
// leaves out for a glow.
constinit const ThunkInfo GlowMethods[] = {
    {GetAlphaThunk<GlowFilter, 0>, NumberResult, "alpha", nullptr, Getter(), nullptr},
    {SetAlphaThunk<GlowFilter, 0>, NumberArg, "alpha", nullptr, Setter(), nullptr},
    {GetBlurX<GlowFilter>, NumberResult, "blurX", nullptr, Getter(), nullptr},
    {SetBlurX<GlowFilter>, NumberArg, "blurX", nullptr, Setter(), nullptr},
    {GetBlurY<GlowFilter>, NumberResult, "blurY", nullptr, Getter(), nullptr},
    {SetBlurY<GlowFilter>, NumberArg, "blurY", nullptr, Setter(), nullptr},
    {GetColor<GlowFilter, 0>, UIntResult, "color", nullptr, Getter(), nullptr},
    {SetColor<GlowFilter, 0>, UIntArg, "color", nullptr, Setter(), nullptr},
    {GetFlagThunk<GlowFilter, P::Mode_Inner>, BoolResult, "inner", nullptr, Getter(), nullptr},
    {SetFlagThunk<GlowFilter, P::Mode_Inner>, BoolArg, "inner", nullptr, Setter(), nullptr},
    {GetFlagThunk<GlowFilter, P::Mode_Knockout>, BoolResult, "knockout", nullptr, Getter(), nullptr},
    {SetFlagThunk<GlowFilter, P::Mode_Knockout>, BoolArg, "knockout", nullptr, Setter(), nullptr},
    {GetQuality<GlowFilter>, IntResult, "quality", nullptr, Getter(), nullptr},
    {SetQuality<GlowFilter>, IntArg, "quality", nullptr, Setter(), nullptr},
    {GetStrength<GlowFilter>, NumberResult, "strength", nullptr, Getter(), nullptr},
    {SetStrength<GlowFilter>, NumberArg, "strength", nullptr, Setter(), nullptr},
    {CloneFilter<GlowFilter>, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// The angle thunks take true where DropShadowMethods has false, matching SetBevelAngle in the
// constructor. There is no inner property: that flag is reached through type.
constinit const ThunkInfo BevelMethods[] = {
    {GetAngleThunk<BevelFilter, true>, NumberResult, "angle", nullptr, Getter(), nullptr},
    {SetAngleThunk<BevelFilter, true>, NumberArg, "angle", nullptr, Setter(), nullptr},
    {GetBlurX<BevelFilter>, NumberResult, "blurX", nullptr, Getter(), nullptr},
    {SetBlurX<BevelFilter>, NumberArg, "blurX", nullptr, Setter(), nullptr},
    {GetBlurY<BevelFilter>, NumberResult, "blurY", nullptr, Getter(), nullptr},
    {SetBlurY<BevelFilter>, NumberArg, "blurY", nullptr, Setter(), nullptr},
    {GetDistance<BevelFilter>, NumberResult, "distance", nullptr, Getter(), nullptr},
    {SetDistanceThunk<BevelFilter>, NumberArg, "distance", nullptr, Setter(), nullptr},
    {GetAlphaThunk<BevelFilter, 1>, NumberResult, "highlightAlpha", nullptr, Getter(), nullptr},
    {SetAlphaThunk<BevelFilter, 1>, NumberArg, "highlightAlpha", nullptr, Setter(), nullptr},
    {GetColor<BevelFilter, 1>, UIntResult, "highlightColor", nullptr, Getter(), nullptr},
    {SetColor<BevelFilter, 1>, UIntArg, "highlightColor", nullptr, Setter(), nullptr},
    {GetFlagThunk<BevelFilter, P::Mode_Knockout>, BoolResult, "knockout", nullptr, Getter(), nullptr},
    {SetFlagThunk<BevelFilter, P::Mode_Knockout>, BoolArg, "knockout", nullptr, Setter(), nullptr},
    {GetQuality<BevelFilter>, IntResult, "quality", nullptr, Getter(), nullptr},
    {SetQuality<BevelFilter>, IntArg, "quality", nullptr, Setter(), nullptr},
    {GetAlphaThunk<BevelFilter, 0>, NumberResult, "shadowAlpha", nullptr, Getter(), nullptr},
    {SetAlphaThunk<BevelFilter, 0>, NumberArg, "shadowAlpha", nullptr, Setter(), nullptr},
    {GetColor<BevelFilter, 0>, UIntResult, "shadowColor", nullptr, Getter(), nullptr},
    {SetColor<BevelFilter, 0>, UIntArg, "shadowColor", nullptr, Setter(), nullptr},
    {GetStrength<BevelFilter>, NumberResult, "strength", nullptr, Getter(), nullptr},
    {SetStrength<BevelFilter>, NumberArg, "strength", nullptr, Setter(), nullptr},
    {GetType<BevelFilter>, StringResult, "type", nullptr, Getter(), nullptr},
    {SetType<BevelFilter>, StringArg, "type", nullptr, Setter(), nullptr},
    {CloneFilter<BevelFilter>, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// Refers to DropShadowFilterInfo, which in turn holds this function; the extern declaration in the
// header makes the circle possible.
ClassTraits* MakeDropShadow(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<DropShadowFilter>>(vm, DropShadowFilterInfo);
}
ClassTraits* MakeGlow(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<GlowFilter>>(vm, GlowFilterInfo);
}
ClassTraits* MakeBevel(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<BevelFilter>>(vm, BevelFilterInfo);
}

} // namespace

// The size has to be that of the class named in MakeDropShadow's PlacedInstanceTraits; the two
// change together.
const TypeInfo DropShadowFilterType =
    NativeType(TypeInfo::Flag_Final, "DropShadowFilter", "flash.filters", &BitmapFilterType,
               sizeof(DropShadowFilter), {}, {}, DropShadowMethods);
const ClassInfo DropShadowFilterInfo =
    NativeInfo(DropShadowFilterType, MakeDropShadow, {}, {}, DropShadowMethods);

const TypeInfo GlowFilterType = NativeType(TypeInfo::Flag_Final, "GlowFilter", "flash.filters",
                                           &BitmapFilterType, sizeof(GlowFilter), {}, {}, GlowMethods);
const ClassInfo GlowFilterInfo = NativeInfo(GlowFilterType, MakeGlow, {}, {}, GlowMethods);

const TypeInfo BevelFilterType = NativeType(TypeInfo::Flag_Final, "BevelFilter", "flash.filters",
                                            &BitmapFilterType, sizeof(BevelFilter), {}, {}, BevelMethods);
// Takes the same method table as BevelFilterType, so the two records describe one set of
// properties.
const ClassInfo BevelFilterInfo = NativeInfo(BevelFilterType, MakeBevel, {}, {}, BevelMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
