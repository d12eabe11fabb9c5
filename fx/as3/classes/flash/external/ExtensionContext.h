#pragma once
// flash.external.ExtensionContext: contexts of native extensions, forwarded to the movie's
// extension-context state.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo ExtensionContextType;
extern const ClassInfo ExtensionContextInfo;
// The class's registry entry, null-terminated.
extern const ClassInfo* const ExtensionContextClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
