// flash.events.EventDispatcher without members; the event classes' issue completes it (listeners,
// dispatch and the runtime-event calls the movie root makes).
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeEventDispatcher(VM& vm)
{
    // No builtin kind of its own: it classifies as a plain object.
    return MakePlaceholder<Class>(vm, EventDispatcherInfo, -1);
}

} // namespace

const TypeInfo EventDispatcherType =
    PlaceholderType(TypeInfo::Flag_Native, "EventDispatcher", "flash.events", &ObjectType);
const ClassInfo EventDispatcherInfo = {
    &EventDispatcherType, MakeEventDispatcher, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
