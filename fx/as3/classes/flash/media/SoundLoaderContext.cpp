// flash.media.SoundLoaderContext: two plain fields; a bufferTime above 0 makes a Sound's load streamed.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

using instance::SoundLoaderContext;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Publishes the context's two native fields to script as direct slots, with no accessor code in
// between. Each slot type has to match the C++ field at its offset, since the VM works on that
// memory itself. Sound::Load reads BufferTime while load is being called, so a later change counts
// only from the next load.
const MemberInfo ContextMembers[] = {
    {"bufferTime", nullptr, MemberLayout(offsetof(SoundLoaderContext, BufferTime), SlotInfo::BT_Number), 0},
    {"checkPolicyFile", nullptr,
     MemberLayout(offsetof(SoundLoaderContext, CheckPolicyFile), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeSoundLoaderContext(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<SoundLoaderContext>>(vm, SoundLoaderContextInfo);
}

} // namespace

const TypeInfo SoundLoaderContextType =
    NativeType(TypeInfo::Flag_Placeholder, "SoundLoaderContext", "flash.media", &ObjectType,
               sizeof(SoundLoaderContext), {}, {}, {}, ContextMembers);
// The member table goes to both the type and the class info, so the two must stay in step.
const ClassInfo SoundLoaderContextInfo =
    NativeInfo(SoundLoaderContextType, MakeSoundLoaderContext, {}, {}, {}, ContextMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
