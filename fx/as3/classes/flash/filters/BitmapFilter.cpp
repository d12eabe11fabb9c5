// flash.filters.BitmapFilter, the placeholder filters ConvolutionFilter and ShaderFilter, the three
// constant classes and the package's registry table.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/filters/FilterAccessors.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Swaps the renderer filter behind this script object. The accessors of the concrete filter
// classes static_cast Filter by the script class alone, so a filter whose Type differs from
// OwnType is turned away here and the old one stays.
void BitmapFilter::SetRenderFilter(Render::Filter* filter)
{
    // Null passes this test and clears Filter, which is one reason the accessors check the pointer
    // before they use it.
    if (filter && filter->Type != OwnType) return;
    Filter = Ptr<Render::Filter>(filter);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace Filters;

// Fallback for the base class: it warns and gives null, since a plain BitmapFilter has no
// parameters to copy. BlurFilter, ColorMatrixFilter and DisplacementMapFilter list a clone of
// their own in their tables.
void Clone(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ReportNotImplemented(vm, "instance::", BitmapFilterType.Name, ti);
    result.SetNull();
}

// The same table goes into both BitmapFilterType and BitmapFilterInfo below; the two have to name
// the same one.
constinit const ThunkInfo BitmapFilterMethods[] = {
    {Clone, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// The class has no static members, so a plain NativeClass serves as the class object. The instance
// type given here must be the one whose sizeof BitmapFilterType states.
ClassTraits* MakeBitmapFilter(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::BitmapFilter>>(vm, BitmapFilterInfo);
}

// ---- placeholders: declared members that only warn, objects without a renderer filter

const TypeInfo* const ShaderResult[] = {&ShaderType};
// Slot 0 of such a list is the result type, null for a setter, and the argument types follow.
// ShaderResult therefore has one entry and this list has two.
const TypeInfo* const ShaderArg[] = {nullptr, &ShaderType};

// Every entry runs NotImplementedThunk, yet each keeps its declared types, so script sees the full
// set of properties. A property takes two entries under one name, getter and setter. Giving one a
// real body means replacing the thunk in both, and the renderer filter behind it has to exist
// first.
constinit const ThunkInfo ConvolutionMethods[] = {
    {NotImplementedThunk, NumberResult, "alpha", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberArg, "alpha", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NumberResult, "bias", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberArg, "bias", nullptr, Setter(), nullptr},
    {NotImplementedThunk, BoolResult, "clamp", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolArg, "clamp", nullptr, Setter(), nullptr},
    {NotImplementedThunk, UIntResult, "color", nullptr, Getter(), nullptr},
    {NotImplementedThunk, UIntArg, "color", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NumberResult, "divisor", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberArg, "divisor", nullptr, Setter(), nullptr},
    {NotImplementedThunk, ArrayResult, "matrix", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ArrayArg, "matrix", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NumberResult, "matrixX", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberArg, "matrixX", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NumberResult, "matrixY", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberArg, "matrixY", nullptr, Setter(), nullptr},
    {NotImplementedThunk, BoolResult, "preserveAlpha", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolArg, "preserveAlpha", nullptr, Setter(), nullptr},
    {NotImplementedThunk, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// No clone is listed here, unlike in ConvolutionMethods, so a ShaderFilter inherits the one of
// BitmapFilter, which warns and gives null.
constinit const ThunkInfo ShaderMethods[] = {
    {NotImplementedThunk, IntResult, "bottomExtension", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntArg, "bottomExtension", nullptr, Setter(), nullptr},
    {NotImplementedThunk, IntResult, "leftExtension", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntArg, "leftExtension", nullptr, Setter(), nullptr},
    {NotImplementedThunk, IntResult, "rightExtension", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntArg, "rightExtension", nullptr, Setter(), nullptr},
    {NotImplementedThunk, ShaderResult, "shader", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ShaderArg, "shader", nullptr, Setter(), nullptr},
    {NotImplementedThunk, IntResult, "topExtension", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntArg, "topExtension", nullptr, Setter(), nullptr},
};

// Instances are bare instance::BitmapFilter objects. If a class with fields of its own takes over,
// the sizeof in ConvolutionFilterType has to change with it.
ClassTraits* MakeConvolutionFilter(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::BitmapFilter>>(vm,
                                                                                      ConvolutionFilterInfo);
}

// Built on instance::BitmapFilter like the convolution placeholder, with the same tie to the
// sizeof in ShaderFilterType.
ClassTraits* MakeShaderFilter(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::BitmapFilter>>(vm, ShaderFilterInfo);
}

// ---- constants

class QualityClass final : public NativeClass
{
public:
    // The constants are ordinary fields of the class object. QualityMembers finds them by byte
    // offset, so their initial values are what script reads as HIGH, LOW and MEDIUM.
    explicit QualityClass(ClassTraits& traits) : NativeClass(traits) {}
    // Each field must stay a 32-bit signed integer, because the member table declares its slot as
    // BT_Int.
    int32_t High = 3;
    int32_t Low = 1;
    int32_t Medium = 2;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constinit const MemberInfo QualityMembers[] = {
    {"HIGH", nullptr, MemberLayout(uint32_t(offsetof(QualityClass, High)), SlotInfo::BT_Int, true), 0},
    {"LOW", nullptr, MemberLayout(uint32_t(offsetof(QualityClass, Low)), SlotInfo::BT_Int, true), 0},
    {"MEDIUM", nullptr, MemberLayout(uint32_t(offsetof(QualityClass, Medium)), SlotInfo::BT_Int, true), 0},
};
#pragma GCC diagnostic pop

// Must create a QualityClass and not a plain NativeClass: the offsets in QualityMembers point into
// the fields that only QualityClass adds.
ClassTraits* MakeQuality(VM& vm)
{
    return MakeNativeClass<QualityClass>(vm, BitmapFilterQualityInfo);
}

// One array feeds both the member table and the class object that holds the texts, so names,
// values and slots cannot drift apart. A new constant needs a new line and a larger array size.
inline constexpr std::array<EventBinding::ConstantText, 3> TypeConstants = {{
    {"FULL", "full"},
    {"INNER", "inner"},
    {"OUTER", "outer"},
}};
constexpr auto TypeMembers = EventBinding::TextConstantMembers<TypeConstants>();

// The template argument has to be the array TypeMembers was built from, or the slots would not fit
// the object.
ClassTraits* MakeType(VM& vm)
{
    return MakeNativeClass<EventBinding::TextConstantsClass<TypeConstants>>(vm, BitmapFilterTypeInfo);
}

// The order here carries no renderer meaning. The numbers come from ModeTexts in the displacement
// filter, where "wrap" is 0 and "color" is 3; a text added here needs an entry there too, or it is
// read as "wrap".
inline constexpr std::array<EventBinding::ConstantText, 4> ModeConstants = {{
    {"CLAMP", "clamp"},
    {"COLOR", "color"},
    {"IGNORE", "ignore"},
    {"WRAP", "wrap"},
}};
constexpr auto ModeMembers = EventBinding::TextConstantMembers<ModeConstants>();

// Paired with ModeMembers through ModeConstants, as MakeType is with its own array.
ClassTraits* MakeMode(VM& vm)
{
    return MakeNativeClass<EventBinding::TextConstantsClass<ModeConstants>>(vm,
                                                                            DisplacementMapFilterModeInfo);
}

} // namespace

// Carries no Flag_Final, since the concrete filters and the two placeholders name this type as
// their parent.
const TypeInfo BitmapFilterType = NativeType(0, "BitmapFilter", "flash.filters", &ObjectType,
                                             sizeof(instance::BitmapFilter), {}, {}, BitmapFilterMethods);
const ClassInfo BitmapFilterInfo =
    NativeInfo(BitmapFilterType, MakeBitmapFilter, {}, {}, BitmapFilterMethods);

// Flag_Placeholder marks the type as declared only. The parent is still BitmapFilterType, so the
// object counts as a BitmapFilter in script type tests.
const TypeInfo ConvolutionFilterType =
    NativeType(TypeInfo::Flag_Placeholder, "ConvolutionFilter", "flash.filters", &BitmapFilterType,
               sizeof(instance::BitmapFilter), {}, {}, ConvolutionMethods);
const ClassInfo ConvolutionFilterInfo =
    NativeInfo(ConvolutionFilterType, MakeConvolutionFilter, {}, {}, ConvolutionMethods);

const TypeInfo ShaderFilterType =
    NativeType(TypeInfo::Flag_Placeholder, "ShaderFilter", "flash.filters", &BitmapFilterType,
               sizeof(instance::BitmapFilter), {}, {}, ShaderMethods);
const ClassInfo ShaderFilterInfo = NativeInfo(ShaderFilterType, MakeShaderFilter, {}, {}, ShaderMethods);

// The instance size is that of a bare Instance: the constants live on the class object, and
// instances add nothing.
const TypeInfo BitmapFilterQualityType =
    NativeType(TypeInfo::Flag_Final, "BitmapFilterQuality", "flash.filters", &ObjectType, sizeof(Instance),
               {}, QualityMembers);
const ClassInfo BitmapFilterQualityInfo =
    NativeInfo(BitmapFilterQualityType, MakeQuality, {}, QualityMembers);

const TypeInfo BitmapFilterTypeType = NativeType(TypeInfo::Flag_Final, "BitmapFilterType", "flash.filters",
                                                 &ObjectType, sizeof(Instance), {}, TypeMembers);
const ClassInfo BitmapFilterTypeInfo = NativeInfo(BitmapFilterTypeType, MakeType, {}, TypeMembers);

const TypeInfo DisplacementMapFilterModeType =
    NativeType(TypeInfo::Flag_Final, "DisplacementMapFilterMode", "flash.filters", &ObjectType,
               sizeof(Instance), {}, ModeMembers);
const ClassInfo DisplacementMapFilterModeInfo =
    NativeInfo(DisplacementMapFilterModeType, MakeMode, {}, ModeMembers);

// The closing nullptr marks the end of the table and must stay last. A class added to the package
// needs its ClassInfo listed before it.
const ClassInfo* const FilterClassTable[] = {&BitmapFilterInfo,
                                             &BlurFilterInfo,
                                             &DropShadowFilterInfo,
                                             &GlowFilterInfo,
                                             &BevelFilterInfo,
                                             &GradientGlowFilterInfo,
                                             &GradientBevelFilterInfo,
                                             &ColorMatrixFilterInfo,
                                             &DisplacementMapFilterInfo,
                                             &ConvolutionFilterInfo,
                                             &ShaderFilterInfo,
                                             &BitmapFilterQualityInfo,
                                             &BitmapFilterTypeInfo,
                                             &DisplacementMapFilterModeInfo,
                                             nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
