// flash.display.StageScaleMode: constants only. The texts of Stage.scaleMode.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Offers the four scale mode texts as named constants on a class object, generated with its member
// list from a single table.
inline constexpr std::array<ConstantText, 4> Constants = {{
    {"EXACT_FIT", "exactFit"},
    {"NO_BORDER", "noBorder"},
    {"NO_SCALE", "noScale"},
    {"SHOW_ALL", "showAll"},
}};
// A count above the number of rows would still compile and hand an empty trailing entry to this
// list, so keep the table's 4 in step with its rows.
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStageScaleMode(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, StageScaleModeInfo);
}

} // namespace

const TypeInfo StageScaleModeType = NativeType(TypeInfo::Flag_Final, "StageScaleMode", "flash.display",
                                               &ObjectType, sizeof(Instance), {}, ClassMembers);
const ClassInfo StageScaleModeInfo = NativeInfo(StageScaleModeType, MakeStageScaleMode, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
