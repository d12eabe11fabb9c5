#pragma once
// flash.events.EventDispatcher, standing in until the event classes land: its name, parent and
// descriptor, so that the display classes and script classes can derive from it.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo EventDispatcherType;
extern const ClassInfo EventDispatcherInfo;

} // namespace Lodestone::Fx::AS3::Classes
