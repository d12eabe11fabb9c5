// The registry entries of the flash.events package.
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

// Lists the class descriptions of the flash.events package in one array, the event classes beside
// the dispatcher, its interface and constant holders such as EventPhaseInfo. The entries are
// addresses of objects defined elsewhere, so the array owns nothing. A null entry closes it, so a
// new class goes above that entry.
const ClassInfo* const EventClassTable[] = {
    &EventDispatcherInfo,
    &IEventDispatcherInfo,
    &EventInfo,
    &EventPhaseInfo,
    &MouseEventInfo,
    &KeyboardEventInfo,
    &FocusEventInfo,
    &TextEventInfo,
    &ErrorEventInfo,
    &IOErrorEventInfo,
    &SecurityErrorEventInfo,
    &AsyncErrorEventInfo,
    &ProgressEventInfo,
    &NetStatusEventInfo,
    &StatusEventInfo,
    &HTTPStatusEventInfo,
    &DataEventInfo,
    &SyncEventInfo,
    &ActivityEventInfo,
    &TimerEventInfo,
    &AccelerometerEventInfo,
    &GeolocationEventInfo,
    &StageOrientationEventInfo,
    &StageOrientationInfo,
    &AppLifecycleEventInfo,
    &IMEEventInfo,
    &FullScreenEventInfo,
    &ContextMenuEventInfo,
    &TouchEventInfo,
    &GestureEventInfo,
    &TransformGestureEventInfo,
    &PressAndTapGestureEventInfo,
    &GesturePhaseInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
