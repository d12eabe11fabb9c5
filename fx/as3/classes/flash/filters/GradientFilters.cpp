// flash.filters.GradientGlowFilter (renderer type 4) and GradientBevelFilter (type 5): one native
// record, the renderer type taken from the class. The three script Arrays are held by reference and
// the renderer's gradient is rebuilt from them whenever one is assigned.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/flash/filters/FilterAccessors.h"
#include "render/Gradient.h"

#include <algorithm>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes::Filters;
using P = Render::FilterParams;

// The gradient description counts its records in 16 bits: longer colour lists make the first 65,535.
constexpr uint64_t MaxRecords = 0xFFFF;

// Runs in the initializer list of GradientFilter's constructor, so it has nothing but the traits
// to go by. The test is on the address of the class info: GradientBevelFilterInfo gives the bevel
// type, and any other class using this native record becomes a glow.
uint32_t GradientTypeOf(const InstanceTraits& traits)
{
    return traits.GetClassInfo() == &Classes::GradientBevelFilterInfo ? Render::Filter_GradientBevel
                                                                      : Render::Filter_GradientGlow;
}

// The renderer draws type 5 as a bevel, so its script angle is the light's, as BevelFilter's is.
void SetGradientAngle(Render::ParamsFilter& f, double degrees)
{
    // Chosen at run time from the renderer filter's type, because one native class serves both. A
    // script angle of 45 is stored as 45 degrees (0.785 radians) for a glow and as 225 degrees
    // (3.927 radians) for a bevel.
    f.Type == Render::Filter_GradientBevel ? SetBevelAngle(f, degrees) : SetAngle(f, degrees);
}
double GetGradientAngle(const Render::ParamsFilter& f)
{
    // Must branch exactly as SetGradientAngle does: a stored 225 degrees reads back as 45 on a
    // bevel and as 225 on a glow.
    return f.Type == Render::Filter_GradientBevel ? GetBevelAngle(f) : GetAngle(f);
}

// Element i of an Array (undefined past its end or in a hole), held across the conversion.
Value ElementAt(const instance::Array& array, uint64_t i)
{
    // The length is looked up again on each call, since converting an earlier element may have run
    // script that shortened the array.
    const SparseArray& s = array.GetStorage();
    return i < s.GetLength() ? Classes::HoldValue(s.At(i)) : Value();
}

} // namespace

namespace instance
{

GradientFilter::GradientFilter(InstanceTraits& traits) : BitmapFilter(traits, GradientTypeOf(traits))
{
    // Built with OwnType, so the filter is of the kind SetRenderFilter accepts. It starts without
    // a gradient; RebuildGradient supplies one once the arrays are there.
    Filter.Adopt(new Render::GradientFilter(OwnType, nullptr, 4.0f, 0.7853982f, 4.0f, 4.0f, 1));
}

// Script can store the filter inside one of its own arrays, which makes a reference cycle. Each
// counted script object held by this class has to be visited here, or the collector cannot see
// such a cycle.
void GradientFilter::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    BitmapFilter::ForEachChild_GC(collector, visitor);
    Alphas.Visit(collector, visitor);
    Ratios.Visit(collector, visitor);
    Colors.Visit(collector, visitor);
}

// Arguments are converted in parameter order and the renderer fields are written after the last
// one passes. A failure on the way returns before RebuildGradient, so arrays already stored have
// no renderer gradient yet.
void GradientFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (TooMany(vm, argc, 11)) return;
    double distance = 4.0, angle = 45.0, blurX = 4.0, blurY = 4.0, strength = 1.0;
    int32_t quality = 1;
    ASString type = vm.GetStringManager().CreateConstString("inner");
    bool knockout = false;
    if (!ReadNumber(argc, argv, 0, distance) || !ReadNumber(argc, argv, 1, angle)) return;
    // Each array is stored as soon as it passes: one stored before a later failure stays.
    SPtr<Object>* arrays[] = {&Colors, &Alphas, &Ratios};
    // Arguments 2, 3 and 4 are colors, alphas and ratios, which is the order of the pointer table
    // and not that of the member declarations. An omitted argument leaves its member as it was.
    for (unsigned i = 0; i < 3 && 2 + i < argc; ++i)
    {
        const Value& v = argv[2 + i];
        if (v.IsNull())
            *arrays[i] = nullptr;
        else if (Classes::AsArray(v))
            *arrays[i] = Classes::ObjectOf(v);
        else
        {
            Classes::ThrowTypeError(vm, 1034);
            return;
        }
    }
    // The short circuit stops at the first conversion that fails, so later arguments run no script
    // while an error is pending.
    if (!ReadNumber(argc, argv, 5, blurX) || !ReadNumber(argc, argv, 6, blurY) ||
        !ReadNumber(argc, argv, 7, strength) || !ReadInt(argc, argv, 8, quality) ||
        !ReadString(argc, argv, 9, type) || !ReadBool(argc, argv, 10, knockout))
        return;
    if (auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr()))
    {
        SetDistance(*f, distance);
        // Both setters recompute the offsets, so the second leaves them right for the new distance
        // and angle. With 4 pixels and 45 degrees, a glow gets offsets of about 56.6 twips on each
        // axis and a bevel about -56.6.
        SetGradientAngle(*f, angle);
        f->Params.BlurX = BlurToTwips(blurX);
        f->Params.BlurY = BlurToTwips(blurY);
        f->Params.Strength = float(strength);
        f->Params.Passes = QualityToPasses(quality);
        SetTypeText(*f, type);
        SetFlag(*f, P::Mode_Knockout, knockout);
    }
    RebuildGradient();
}

// Clears the old gradient, builds a new one aside with one record per colour, and attaches it when
// complete. The constructor, the array setters and clone call this after changing an array.
void GradientFilter::RebuildGradient()
{
    auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr());
    if (!f) return;
    // Cleared first, so each early return below leaves the filter without a gradient rather than
    // with one from earlier arrays.
    f->Params.Gradient = nullptr;
    // Held locally: a conversion may run script that assigns the arrays again.
    const SPtr<Object> colorsHold = Colors, alphasHold = Alphas, ratiosHold = Ratios;
    const auto* colors = dynamic_cast<const Array*>(colorsHold.GetPtr());
    const auto* alphas = dynamic_cast<const Array*>(alphasHold.GetPtr());
    const auto* ratios = dynamic_cast<const Array*>(ratiosHold.GetPtr());
    if (!colors || !alphas) return;
    const uint64_t length = colors->GetStorage().GetLength();
    Ptr<Render::GradientData> gradient;
    // The limit is applied before the cast: 70,000 colours make 65,535 records, where the bare
    // cast would wrap to 4,464. An empty colors array still gives a gradient, with no records.
    gradient.Adopt(
        new Render::GradientData(Render::Gradient_Linear, uint16_t(std::min(length, MaxRecords)), false));
    if (!gradient) return;
    bool failed = false; // after a conversion raised, the rest take their conversions' defaults
    for (uint64_t i = 0; i < gradient->GetRecordCount(); ++i)
    {
        uint32_t color = 0;
        double alpha = std::nan(""), ratio = std::nan("");
        // Once failed is set, the short circuit skips further conversions. A record whose alpha is
        // the first to fail keeps its converted colour and gets alpha byte 0.
        failed = failed || !ElementAt(*colors, i).ToUInt32(color);
        if (failed) color = 0;
        failed = failed || !ElementAt(*alphas, i).ToNumber(alpha);
        if (failed) alpha = std::nan("");
        // Without ratios the records are spread evenly: three colours give 0, 127.5 and 255,
        // stored as 0, 127 and 255. A single colour divides by zero, and infinity times 0 is NaN,
        // which GradientRatioByte turns into 255.
        if (ratios)
        {
            failed = failed || !ElementAt(*ratios, i).ToNumber(ratio);
            if (failed) ratio = std::nan("");
        }
        else
            ratio = 255.0 / double(length - 1) * double(i);
        Render::GradientRecord& record = gradient->At(unsigned(i));
        record.Ratio = GradientRatioByte(ratio);
        // The colour's own top byte is dropped in favour of the alpha: 0xFF336699 with alpha 0.5
        // becomes 0x7F336699.
        record.ColorV = Render::Color(uint32_t(GradientAlphaByte(alpha)) << 24 | (color & 0x00FFFFFFu));
    }
    f->Params.Gradient = gradient;
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::GradientFilter;

// Hands out the stored Array itself. Changing its elements in place does not reach the renderer
// until an array property is assigned again.
template <SPtr<Object> GradientFilter::*Field>
void GetArray(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (GradientFilter* o = As<GradientFilter>(self)) r.Set(o->*Field);
}

// Null is a valid value: null colors or alphas remove the gradient, null ratios bring back even
// spacing.
template <SPtr<Object> GradientFilter::*Field>
void SetArray(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    GradientFilter* o = As<GradientFilter>(self);
    if (!o) return;
    o->*Field = ObjectOf(argv[0]);
    o->RebuildGradient();
}

// The angle needs thunks of its own: GetAngleThunk fixes the kind of angle as a template argument,
// while here it depends on the object.
void GetGradientAngleThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Render::ParamsFilter* f = ParamsOf<GradientFilter>(self)) r.Set(GetGradientAngle(*f));
}

void SetGradientAngleThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    // If the conversion fails, the stored angle and offsets stay unchanged.
    if (Render::ParamsFilter* f = ParamsOf<GradientFilter>(self); f && argv[0].ToNumber(v))
        SetGradientAngle(*f, v);
}

// The clone shares the source's three Arrays but builds its own renderer gradient from them; the
// source's gradient is not copied. An early return leaves the result unset.
void CloneGradient(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    GradientFilter* source = As<GradientFilter>(self);
    if (!source) return;
    SPtr<Object> holder;
    GradientFilter* made = NewLike(*source, holder);
    auto* from = static_cast<const Render::ParamsFilter*>(source->Filter.GetPtr());
    auto* to = made ? static_cast<Render::ParamsFilter*>(made->Filter.GetPtr()) : nullptr;
    if (!from || !to) return;
    SetDistance(*to, TwipsToPixels(from->Distance));
    SetGradientAngle(*to, GetGradientAngle(*from));
    made->Colors = source->Colors;
    // Rebuilt after each array, as if script had assigned the three properties in turn. Element
    // conversions that run script may therefore run more than once per clone.
    made->RebuildGradient();
    made->Alphas = source->Alphas;
    made->RebuildGradient();
    made->Ratios = source->Ratios;
    made->RebuildGradient();
    to->Params.BlurX = BlurToTwips(TwipsToPixels(from->Params.BlurX));
    to->Params.BlurY = BlurToTwips(TwipsToPixels(from->Params.BlurY));
    to->Params.Strength = from->Params.Strength;
    to->Params.Passes = std::min(from->Params.Passes, MaxPasses);
    // A mode with both the inner and the full bevel flag reads as "full", so the clone gets the
    // full bevel flag alone.
    const char* type = GetTypeText(*from);
    SetTypeText(*to, type, std::strlen(type));
    SetFlag(*to, P::Mode_Knockout, GetFlag(*from, P::Mode_Knockout));
    r.Set(holder);
}

// Shared by both classes, so an entry added here appears on GradientGlowFilter and
// GradientBevelFilter alike.
constinit const ThunkInfo GradientMethods[] = {
    {GetArray<&GradientFilter::Alphas>, ArrayResult, "alphas", nullptr, Getter(), nullptr},
    {SetArray<&GradientFilter::Alphas>, ArrayArg, "alphas", nullptr, Setter(), nullptr},
    {GetGradientAngleThunk, NumberResult, "angle", nullptr, Getter(), nullptr},
    {SetGradientAngleThunk, NumberArg, "angle", nullptr, Setter(), nullptr},
    {GetBlurX<GradientFilter>, NumberResult, "blurX", nullptr, Getter(), nullptr},
    {SetBlurX<GradientFilter>, NumberArg, "blurX", nullptr, Setter(), nullptr},
    {GetBlurY<GradientFilter>, NumberResult, "blurY", nullptr, Getter(), nullptr},
    {SetBlurY<GradientFilter>, NumberArg, "blurY", nullptr, Setter(), nullptr},
    {GetArray<&GradientFilter::Colors>, ArrayResult, "colors", nullptr, Getter(), nullptr},
    {SetArray<&GradientFilter::Colors>, ArrayArg, "colors", nullptr, Setter(), nullptr},
    {GetDistance<GradientFilter>, NumberResult, "distance", nullptr, Getter(), nullptr},
    {SetDistanceThunk<GradientFilter>, NumberArg, "distance", nullptr, Setter(), nullptr},
    {GetFlagThunk<GradientFilter, P::Mode_Knockout>, BoolResult, "knockout", nullptr, Getter(), nullptr},
    {SetFlagThunk<GradientFilter, P::Mode_Knockout>, BoolArg, "knockout", nullptr, Setter(), nullptr},
    {GetQuality<GradientFilter>, IntResult, "quality", nullptr, Getter(), nullptr},
    {SetQuality<GradientFilter>, IntArg, "quality", nullptr, Setter(), nullptr},
    {GetArray<&GradientFilter::Ratios>, ArrayResult, "ratios", nullptr, Getter(), nullptr},
    {SetArray<&GradientFilter::Ratios>, ArrayArg, "ratios", nullptr, Setter(), nullptr},
    {GetStrength<GradientFilter>, NumberResult, "strength", nullptr, Getter(), nullptr},
    {SetStrength<GradientFilter>, NumberArg, "strength", nullptr, Setter(), nullptr},
    {GetType<GradientFilter>, StringResult, "type", nullptr, Getter(), nullptr},
    {SetType<GradientFilter>, StringArg, "type", nullptr, Setter(), nullptr},
    {CloneGradient, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeGradientGlow(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<GradientFilter>>(vm, GradientGlowFilterInfo);
}
// Same instance class as the glow; the class info passed here is what GradientTypeOf later tells
// them apart by.
ClassTraits* MakeGradientBevel(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<GradientFilter>>(vm, GradientBevelFilterInfo);
}

} // namespace

const TypeInfo GradientGlowFilterType =
    NativeType(TypeInfo::Flag_Final, "GradientGlowFilter", "flash.filters", &BitmapFilterType,
               sizeof(GradientFilter), {}, {}, GradientMethods);
const ClassInfo GradientGlowFilterInfo =
    NativeInfo(GradientGlowFilterType, MakeGradientGlow, {}, {}, GradientMethods);

const TypeInfo GradientBevelFilterType =
    NativeType(TypeInfo::Flag_Final, "GradientBevelFilter", "flash.filters", &BitmapFilterType,
               sizeof(GradientFilter), {}, {}, GradientMethods);
// Its address is the identity GradientTypeOf compares with, so the bevel class has to be
// registered through this very object.
const ClassInfo GradientBevelFilterInfo =
    NativeInfo(GradientBevelFilterType, MakeGradientBevel, {}, {}, GradientMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
