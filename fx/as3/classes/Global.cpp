// The global object: its descriptor ("global", no parent) and the object itself, which knows no
// registry yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

#include <new>

namespace Lodestone::Fx::AS3::Classes
{

const TypeInfo GlobalType = {TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                             uint16_t(sizeof(GlobalObject)),
                             0,
                             0,
                             0,
                             0,
                             0,
                             "global",
                             "",
                             nullptr,
                             nullptr};
const ClassInfo GlobalInfo = {&GlobalType, nullptr, nullptr, nullptr, nullptr, nullptr};

GlobalObject* MakeGlobalObject(VM&, InstanceTraits& traits)
{
    traits.SetInstanceSize(uint32_t(sizeof(GlobalObject)));
    void* memory = traits.AllocInstance();
    return memory ? new (memory) GlobalObject(traits) : nullptr;
}

} // namespace Lodestone::Fx::AS3::Classes
