// flash.display.AVM1Movie without members; the display classes' issue completes it.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeAVM1Movie(VM& vm)
{
    return MakePlaceholder<Class>(vm, AVM1MovieInfo, Kind_AVM1Movie);
}

} // namespace

const TypeInfo AVM1MovieType =
    PlaceholderType(TypeInfo::Flag_Native, "AVM1Movie", "flash.display", &DisplayObjectType);
const ClassInfo AVM1MovieInfo = {&AVM1MovieType, MakeAVM1Movie, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
