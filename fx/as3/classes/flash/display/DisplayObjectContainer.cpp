// flash.display.DisplayObjectContainer without members; the display classes' issue completes it (child
// operations, getObjectsUnderPoint).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeDisplayObjectContainer(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, DisplayObjectContainerInfo, Kind_DisplayObjectContainer);
}

} // namespace

const TypeInfo DisplayObjectContainerType =
    DisplayType("DisplayObjectContainer", &InteractiveObjectType);
const ClassInfo DisplayObjectContainerInfo = {
    &DisplayObjectContainerType, MakeDisplayObjectContainer, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
