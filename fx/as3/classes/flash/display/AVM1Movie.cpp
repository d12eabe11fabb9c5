// flash.display.AVM1Movie: made only by the timeline; a script's new raises ArgumentError 2012.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// The instance type named here must stay the same as the one given to DisplayType below, so that
// the type's description and the traits that make its objects agree.
ClassTraits* MakeAVM1Movie(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::TimelineOnlyObject>>(vm, AVM1MovieInfo,
                                                                                       Kind_AVM1Movie);
}

} // namespace

const TypeInfo AVM1MovieType = DisplayType<instance::TimelineOnlyObject>("AVM1Movie", &DisplayObjectType);
// This constant and MakeAVM1Movie refer to each other: it stores the factory's address, and the
// factory passes it on once called.
const ClassInfo AVM1MovieInfo = {&AVM1MovieType, MakeAVM1Movie, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
