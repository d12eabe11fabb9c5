// flash.display.DisplayObject without members; the display classes' issue completes it.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeDisplayObject(VM& vm)
{
    return MakePlaceholder<Class>(vm, DisplayObjectInfo, Kind_DisplayObject);
}

} // namespace

const TypeInfo DisplayObjectType =
    PlaceholderType(TypeInfo::Flag_Native, "DisplayObject", "flash.display", &EventDispatcherType);
const ClassInfo DisplayObjectInfo = {
    &DisplayObjectType, MakeDisplayObject, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
