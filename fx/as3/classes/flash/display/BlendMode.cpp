// flash.display.BlendMode: constants only. The blend-mode names of DisplayObject.blendMode.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Builds the script constants of flash.display.BlendMode from name and text pairs, then hands the
// resulting static members to both the type and the class descriptor. The texts must stay equal to
// the entries of BlendNames in DisplayObject.cpp: the blendMode setter compares the exact string,
// so a text changed only here would be stored as code 0 and read back as "normal".
inline constexpr std::array<ConstantText, 14> Constants = {{
    {"ADD", "add"},
    {"ALPHA", "alpha"},
    {"DARKEN", "darken"},
    {"DIFFERENCE", "difference"},
    {"ERASE", "erase"},
    {"HARDLIGHT", "hardlight"},
    {"INVERT", "invert"},
    {"LAYER", "layer"},
    {"LIGHTEN", "lighten"},
    {"MULTIPLY", "multiply"},
    {"NORMAL", "normal"},
    {"OVERLAY", "overlay"},
    {"SCREEN", "screen"},
    {"SUBTRACT", "subtract"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeBlendMode(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, BlendModeInfo);
}

} // namespace

const TypeInfo BlendModeType = NativeType(TypeInfo::Flag_Final, "BlendMode", "flash.display", &ObjectType,
                                          sizeof(Instance), {}, ClassMembers);
const ClassInfo BlendModeInfo = NativeInfo(BlendModeType, MakeBlendMode, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
