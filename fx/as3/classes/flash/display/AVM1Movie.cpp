// flash.display.AVM1Movie without members; the display classes' issue completes it.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeAVM1Movie(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, AVM1MovieInfo, Kind_AVM1Movie);
}

} // namespace

const TypeInfo AVM1MovieType =
    DisplayType("AVM1Movie", &DisplayObjectType);
const ClassInfo AVM1MovieInfo = {&AVM1MovieType, MakeAVM1Movie, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
