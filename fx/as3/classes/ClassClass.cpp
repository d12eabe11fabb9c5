// The Class class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

// No factory: the machine makes the Class class traits itself and uses this descriptor for
// their instance traits once Object exists.
const TypeInfo ClassClassType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic, "Class", "", &ObjectType);
const ClassInfo ClassClassInfo = {&ClassClassType, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
