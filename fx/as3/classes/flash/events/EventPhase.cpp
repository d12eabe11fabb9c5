// flash.events.EventPhase: the three phase numbers as read-only uint constants.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Keeps the phase numbers as fields of the class object and lets script read them by name. The
// member table ties each name to its field by byte offset, and the type record and the class
// record both take that table, so a renamed or retyped field needs its row changed too.
class EventPhaseClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    uint32_t CapturingPhase = instance::Event::Phase_Capturing;
    uint32_t AtTarget = instance::Event::Phase_AtTarget;
    uint32_t BubblingPhase = instance::Event::Phase_Bubbling;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// BT_UInt has to match the uint32_t fields, since a row carries only an offset and a slot type.
// The class is not standard layout, hence the silenced offsetof warning.
const MemberInfo ClassMembers[] = {
    {"AT_TARGET", nullptr, MemberLayout(offsetof(EventPhaseClass, AtTarget), SlotInfo::BT_UInt, true), 0},
    {"BUBBLING_PHASE", nullptr,
     MemberLayout(offsetof(EventPhaseClass, BubblingPhase), SlotInfo::BT_UInt, true), 0},
    {"CAPTURING_PHASE", nullptr,
     MemberLayout(offsetof(EventPhaseClass, CapturingPhase), SlotInfo::BT_UInt, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeEventPhase(VM& vm)
{
    return MakeNativeClass<EventPhaseClass>(vm, EventPhaseInfo);
}

} // namespace

// The instance size is plain Instance: the numbers live on the class object.
const TypeInfo EventPhaseType = NativeType(TypeInfo::Flag_Final, "EventPhase", "flash.events", &ObjectType,
                                           sizeof(Instance), {}, ClassMembers);
const ClassInfo EventPhaseInfo = NativeInfo(EventPhaseType, MakeEventPhase, {}, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
