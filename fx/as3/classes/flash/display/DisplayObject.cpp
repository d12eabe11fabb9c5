// flash.display.DisplayObject without members; the display classes' issue completes it.
#include "fx/as3/classes/flash/display/DisplayObject.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

DisplayObject::~DisplayObject() = default;

void DisplayObject::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    pLoaderInfo.Visit(collector, visitor);
}

} // namespace instance

namespace Classes
{

namespace
{

ClassTraits* MakeDisplayObject(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, DisplayObjectInfo,
                                                                                  Kind_DisplayObject);
}

} // namespace

const TypeInfo DisplayObjectType = DisplayType("DisplayObject", &EventDispatcherType);
const ClassInfo DisplayObjectInfo = {
    &DisplayObjectType, MakeDisplayObject, nullptr, nullptr, nullptr, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
