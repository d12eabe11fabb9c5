// flash.display.Loader without members; the load issue completes it (content, LoaderInfo, unload).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeLoader(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, LoaderInfo, Kind_Loader);
}

} // namespace

const TypeInfo LoaderType =
    DisplayType("Loader", &DisplayObjectContainerType);
const ClassInfo LoaderInfo = {&LoaderType, MakeLoader, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
