#pragma once
// flash.external.ExternalInterface: how a movie's script calls the application that hosts it and
// registers functions the application calls back. Static members only; the handler, the callback
// table and the return-value slot belong to the movie behind the global object's movie services.
//
// Threading: the movie's script thread; the handler runs synchronously on it and may run script.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo ExternalInterfaceType;
extern const ClassInfo ExternalInterfaceInfo;
// The registry entries of flash.external, null-terminated.
extern const ClassInfo* const ExternalClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
