// flash.events.GesturePhase: the phase names.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Publishes four phase names as class constants: one table feeds both the compile-time member list
// and the class object the factory makes, so a name added here reaches both.
inline constexpr std::array<ConstantText, 4> Constants = {
    {{"ALL", "all"}, {"BEGIN", "begin"}, {"END", "end"}, {"UPDATE", "update"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeGesturePhase(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, GesturePhaseInfo);
}

} // namespace

// Final, with the plain Instance size: nothing is stored per object.
const TypeInfo GesturePhaseType = NativeType(TypeInfo::Flag_Final, "GesturePhase", "flash.events",
                                             &ObjectType, sizeof(Instance), {}, ClassMembers);
const ClassInfo GesturePhaseInfo = NativeInfo(GesturePhaseType, MakeGesturePhase, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
