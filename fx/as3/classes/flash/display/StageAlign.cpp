// flash.display.StageAlign: constants only. The texts of Stage.align.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Gives scripts a class object whose named strings spell the eight stage alignments, for example
// TL under TOP_LEFT. One table feeds both the member descriptions and the class object, so names
// and texts are entered once.
inline constexpr std::array<ConstantText, 8> Constants = {{
    {"BOTTOM", "B"},
    {"BOTTOM_LEFT", "BL"},
    {"BOTTOM_RIGHT", "BR"},
    {"LEFT", "L"},
    {"RIGHT", "R"},
    {"TOP", "T"},
    {"TOP_LEFT", "TL"},
    {"TOP_RIGHT", "TR"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

// StageAlignInfo is defined further down and points back to this function, so a header must
// declare it before this use.
ClassTraits* MakeStageAlign(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, StageAlignInfo);
}

} // namespace

const TypeInfo StageAlignType = NativeType(TypeInfo::Flag_Final, "StageAlign", "flash.display", &ObjectType,
                                           sizeof(Instance), {}, ClassMembers);
const ClassInfo StageAlignInfo = NativeInfo(StageAlignType, MakeStageAlign, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
