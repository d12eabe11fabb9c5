#pragma once
// flash.net.URLRequestDefaults, a placeholder.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo URLRequestDefaultsType;
extern const ClassInfo URLRequestDefaultsInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const URLRequestDefaultsClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
