// flash.display.InteractiveObject without members; the display classes' issue completes it (focus, tab order
// and mouse flags).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeInteractiveObject(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, InteractiveObjectInfo, Kind_InteractiveObject);
}

} // namespace

const TypeInfo InteractiveObjectType =
    DisplayType("InteractiveObject", &DisplayObjectType);
const ClassInfo InteractiveObjectInfo = {
    &InteractiveObjectType, MakeInteractiveObject, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
