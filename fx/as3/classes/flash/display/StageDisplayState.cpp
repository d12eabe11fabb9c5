// flash.display.StageDisplayState: constants only. The texts of Stage.displayState.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Binds three names to the display state texts through one compile-time table, which supplies both
// the member list and the class object's values.
inline constexpr std::array<ConstantText, 3> Constants = {{
    {"FULL_SCREEN", "fullScreen"},
    {"FULL_SCREEN_INTERACTIVE", "fullScreenInteractive"},
    {"NORMAL", "normal"},
}};
// Derived from the table, so a new row needs no second edit here. The array's count of 3 must be
// raised with it, or the table no longer compiles.
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStageDisplayState(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, StageDisplayStateInfo);
}

} // namespace

const TypeInfo StageDisplayStateType = NativeType(TypeInfo::Flag_Final, "StageDisplayState", "flash.display",
                                                  &ObjectType, sizeof(Instance), {}, ClassMembers);
const ClassInfo StageDisplayStateInfo =
    NativeInfo(StageDisplayStateType, MakeStageDisplayState, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
