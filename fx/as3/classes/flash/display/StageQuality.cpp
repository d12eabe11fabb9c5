// flash.display.StageQuality: constants only. The texts of Stage.quality.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Exposes four quality names as strings on a class object, with the member list and the class both
// generated from the same table.
inline constexpr std::array<ConstantText, 4> Constants = {{
    {"BEST", "best"},
    {"HIGH", "high"},
    {"LOW", "low"},
    {"MEDIUM", "medium"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStageQuality(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, StageQualityInfo);
}

} // namespace

// The instance size is that of a plain Instance because the texts belong to the class object and
// add no native fields to instances.
const TypeInfo StageQualityType = NativeType(TypeInfo::Flag_Final, "StageQuality", "flash.display",
                                             &ObjectType, sizeof(Instance), {}, ClassMembers);
const ClassInfo StageQualityInfo = NativeInfo(StageQualityType, MakeStageQuality, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
