// flash.events.StageOrientation: the orientation names.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Gives script a class that is nothing but five named strings. The one array feeds both the member
// list and the class traits, so a name and its text are changed in a single place.
inline constexpr std::array<ConstantText, 5> Constants = {{
    {"DEFAULT", "default"},
    {"ROTATED_LEFT", "rotatedLeft"},
    {"ROTATED_RIGHT", "rotatedRight"},
    {"UNKNOWN", "unknown"},
    {"UPSIDE_DOWN", "upsideDown"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStageOrientation(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, StageOrientationInfo);
}

} // namespace

// Instances would be plain Instance objects under Object, so no instance method table is passed.
const TypeInfo StageOrientationType = NativeType(TypeInfo::Flag_Final, "StageOrientation", "flash.events",
                                                 &ObjectType, sizeof(Instance), {}, ClassMembers);
const ClassInfo StageOrientationInfo =
    NativeInfo(StageOrientationType, MakeStageOrientation, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
