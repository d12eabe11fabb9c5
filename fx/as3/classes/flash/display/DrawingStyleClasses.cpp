// The drawing-style constant classes (channel bits, caps, joints, scale modes, gradients, snapping,
// shader precision and parameter types) and the shader classes, which load and log but run nothing.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"

#include <cstddef>
#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// The class object itself stores the four channel values, which script reads as constants through
// the member table below. Each value is a separate bit, so they can be combined: red and blue
// together are 1 | 4 = 5.
class ChannelClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    // The order is alpha, blue, green, red and has to match the indices used in ChannelMembers;
    // swapping two values here would swap the constants seen by script.
    uint32_t Channels[4] = {8, 4, 2, 1};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Encodes where one channel value lies inside the class object: index 2 gives the start of the
// array plus 8 bytes. The class has a base with members of its own, which is why the offsetof
// warning is switched off around this function.
constexpr uint32_t ChannelAt(int i)
{
    return MemberLayout(uint32_t(offsetof(ChannelClass, Channels) + size_t(i) * sizeof(uint32_t)),
                        SlotInfo::BT_UInt, true);
}
#pragma GCC diagnostic pop
const MemberInfo ChannelMembers[] = {
    {"ALPHA", nullptr, ChannelAt(0), 0},
    {"BLUE", nullptr, ChannelAt(1), 0},
    {"GREEN", nullptr, ChannelAt(2), 0},
    {"RED", nullptr, ChannelAt(3), 0},
};

// The class object must be a ChannelClass, because the member offsets reach into its array. A
// plain NativeClass has no such storage at those offsets.
ClassTraits* MakeChannel(VM& vm)
{
    return MakeNativeClass<ChannelClass>(vm, BitmapDataChannelInfo);
}

// Each pair holds the constant's script name and then its string value. These arrays are
// namespace-scope constants because templates below take them by reference, which needs an object
// with static storage.
inline constexpr std::array<ConstantText, 3> CapsTexts = {
    {{"NONE", "none"}, {"ROUND", "round"}, {"SQUARE", "square"}}};
inline constexpr std::array<ConstantText, 3> JointTexts = {
    {{"BEVEL", "bevel"}, {"MITER", "miter"}, {"ROUND", "round"}}};
inline constexpr std::array<ConstantText, 4> ScaleTexts = {
    {{"HORIZONTAL", "horizontal"}, {"NONE", "none"}, {"NORMAL", "normal"}, {"VERTICAL", "vertical"}}};
inline constexpr std::array<ConstantText, 3> SpreadTexts = {
    {{"PAD", "pad"}, {"REFLECT", "reflect"}, {"REPEAT", "repeat"}}};
inline constexpr std::array<ConstantText, 2> GradientTexts = {{{"LINEAR", "linear"}, {"RADIAL", "radial"}}};
inline constexpr std::array<ConstantText, 2> InterpolationTexts = {
    {{"LINEAR_RGB", "linearRGB"}, {"RGB", "rgb"}}};
inline constexpr std::array<ConstantText, 3> SnappingTexts = {
    {{"ALWAYS", "always"}, {"AUTO", "auto"}, {"NEVER", "never"}}};
inline constexpr std::array<ConstantText, 2> PrecisionTexts = {{{"FAST", "fast"}, {"FULL", "full"}}};
// The array size is written out by hand: 4 each of bool, float and int, plus 3 matrices, make 15.
// A new entry needs a larger number, or the code does not compile.
inline constexpr std::array<ConstantText, 15> ParameterTexts = {{
    {"BOOL", "bool"},
    {"BOOL2", "bool2"},
    {"BOOL3", "bool3"},
    {"BOOL4", "bool4"},
    {"FLOAT", "float"},
    {"FLOAT2", "float2"},
    {"FLOAT3", "float3"},
    {"FLOAT4", "float4"},
    {"INT", "int"},
    {"INT2", "int2"},
    {"INT3", "int3"},
    {"INT4", "int4"},
    {"MATRIX2X2", "matrix2x2"},
    {"MATRIX3X3", "matrix3x3"},
    {"MATRIX4X4", "matrix4x4"},
}};

// The member tables are computed from the text arrays at compile time, so a constant is added or
// renamed in its text array alone.
constexpr auto CapsMembers = TextConstantMembers<CapsTexts>();
constexpr auto JointMembers = TextConstantMembers<JointTexts>();
constexpr auto ScaleMembers = TextConstantMembers<ScaleTexts>();
constexpr auto SpreadMembers = TextConstantMembers<SpreadTexts>();
constexpr auto GradientMembers = TextConstantMembers<GradientTexts>();
constexpr auto InterpolationMembers = TextConstantMembers<InterpolationTexts>();
constexpr auto SnappingMembers = TextConstantMembers<SnappingTexts>();
constexpr auto PrecisionMembers = TextConstantMembers<PrecisionTexts>();
constexpr auto ParameterMembers = TextConstantMembers<ParameterTexts>();

// Both the texts and the class info are template parameters, so each pairing yields its own
// function taking only the VM, which is the form a class info needs for its factory. The Texts
// given here must be the array from which the class's member table was built.
template <const auto& Texts, const ClassInfo& Info>
ClassTraits* MakeTexts(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Texts>>(vm, Info);
}

// ---- shaders: every member logs that it is not implemented

const TypeInfo* const AnyOfNone[] = {nullptr};
// A setter's signature has two entries, no result type and one untyped value, whereas the getters
// need only the single untyped result above.
const TypeInfo* const VoidOfAny[] = {nullptr, nullptr};
const TypeInfo* const VoidOfBool[] = {nullptr, &BooleanType};

// There is no getter row for byteCode, so that property can only be written, while the other two
// have both rows.
constinit const ThunkInfo ShaderMethods[] = {
    {NotImplementedThunk, VoidOfAny, "byteCode", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "data", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "data", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "precisionHint", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "precisionHint", nullptr, Setter(), nullptr},
};
// The channels and index properties have no setter row and are read-only to script.
constinit const ThunkInfo ShaderInputMethods[] = {
    {NotImplementedThunk, AnyOfNone, "channels", nullptr, Getter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "height", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "index", nullptr, Getter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "input", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "input", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "width", nullptr, Setter(), nullptr},
};
// The optional argument of start has no default supplied: Method(0, 1) is given no defaults count
// and the row ends with a null pointer.
constinit const ThunkInfo ShaderJobMethods[] = {
    {NotImplementedThunk, AnyOfNone, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "height", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "progress", nullptr, Getter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "shader", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "shader", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "target", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "target", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "width", nullptr, Setter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "cancel", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, VoidOfBool, "start", nullptr, Method(0, 1), nullptr},
};
constinit const ThunkInfo ShaderParameterMethods[] = {
    {NotImplementedThunk, AnyOfNone, "index", nullptr, Getter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "type", nullptr, Getter(), nullptr},
    {NotImplementedThunk, AnyOfNone, "value", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOfAny, "value", nullptr, Setter(), nullptr},
};

ClassTraits* MakeShader(VM& vm)
{
    return MakeNativeClass(vm, ShaderInfo);
}
ClassTraits* MakeShaderData(VM& vm)
{
    return MakeNativeClass(vm, ShaderDataInfo);
}
ClassTraits* MakeShaderInput(VM& vm)
{
    return MakeNativeClass(vm, ShaderInputInfo);
}
// Unlike the other shader classes, this one uses the instance traits of the event dispatcher. They
// must agree with the base type and the instance size in ShaderJobType, so that the inherited
// event methods find the object they expect.
ClassTraits* MakeShaderJob(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, ShaderJobInfo);
}
ClassTraits* MakeShaderParameter(VM& vm)
{
    return MakeNativeClass(vm, ShaderParameterInfo);
}

} // namespace

// The constants go to the type and to the class info alike; both must name the same table, as its
// offsets fit only a ChannelClass object.
const TypeInfo BitmapDataChannelType = NativeType(TypeInfo::Flag_Final, "BitmapDataChannel", "flash.display",
                                                  &ObjectType, sizeof(Instance), {}, ChannelMembers);
const ClassInfo BitmapDataChannelInfo = NativeInfo(BitmapDataChannelType, MakeChannel, {}, ChannelMembers);

// Defines the type and the class info for one class of text constants. The info names itself as a
// template argument inside its own initialiser; this works because only its address is needed
// there, and its contents are read later, when the factory runs.
#define LS_TEXT_CLASS(Name, Texts, Members)                                                                  \
    const TypeInfo Name##Type = NativeType(TypeInfo::Flag_Final, #Name, "flash.display", &ObjectType,        \
                                           sizeof(Instance), {}, Members);                                   \
    const ClassInfo Name##Info = NativeInfo(Name##Type, MakeTexts<Texts, Name##Info>, {}, Members);
// As an example, this line defines CapsStyleType and CapsStyleInfo, with the script name
// "CapsStyle" taken from the first macro argument and MakeTexts<CapsTexts, CapsStyleInfo> as the
// factory.
LS_TEXT_CLASS(CapsStyle, CapsTexts, CapsMembers)
LS_TEXT_CLASS(JointStyle, JointTexts, JointMembers)
LS_TEXT_CLASS(LineScaleMode, ScaleTexts, ScaleMembers)
LS_TEXT_CLASS(SpreadMethod, SpreadTexts, SpreadMembers)
LS_TEXT_CLASS(GradientType, GradientTexts, GradientMembers)
LS_TEXT_CLASS(InterpolationMethod, InterpolationTexts, InterpolationMembers)
LS_TEXT_CLASS(PixelSnapping, SnappingTexts, SnappingMembers)
LS_TEXT_CLASS(ShaderPrecision, PrecisionTexts, PrecisionMembers)
LS_TEXT_CLASS(ShaderParameterType, ParameterTexts, ParameterMembers)
#undef LS_TEXT_CLASS

const TypeInfo ShaderType =
    NativeType(0, "Shader", "flash.display", &ObjectType, sizeof(Instance), {}, {}, ShaderMethods);
const ClassInfo ShaderInfo = NativeInfo(ShaderType, MakeShader, {}, {}, ShaderMethods);
// This type is dynamic and has no member table, so the properties of an instance are the ones that
// script adds to it.
const TypeInfo ShaderDataType = NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Dynamic, "ShaderData",
                                           "flash.display", &ObjectType, sizeof(Instance));
const ClassInfo ShaderDataInfo = NativeInfo(ShaderDataType, MakeShaderData);
const TypeInfo ShaderInputType = NativeType(TypeInfo::Flag_Final, "ShaderInput", "flash.display", &ObjectType,
                                            sizeof(Instance), {}, {}, ShaderInputMethods);
const ClassInfo ShaderInputInfo = NativeInfo(ShaderInputType, MakeShaderInput, {}, {}, ShaderInputMethods);
const TypeInfo ShaderJobType = NativeType(0, "ShaderJob", "flash.display", &EventDispatcherType,
                                          sizeof(instance::EventDispatcher), {}, {}, ShaderJobMethods);
const ClassInfo ShaderJobInfo = NativeInfo(ShaderJobType, MakeShaderJob, {}, {}, ShaderJobMethods);
// Dynamic as well, but with a fixed method table: script may add properties beside index, type and
// value.
const TypeInfo ShaderParameterType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Dynamic, "ShaderParameter", "flash.display", &ObjectType,
               sizeof(Instance), {}, {}, ShaderParameterMethods);
const ClassInfo ShaderParameterInfo =
    NativeInfo(ShaderParameterType, MakeShaderParameter, {}, {}, ShaderParameterMethods);

} // namespace Lodestone::Fx::AS3::Classes
