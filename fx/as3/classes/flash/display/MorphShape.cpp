// flash.display.MorphShape without members; the display classes' issue completes it.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeMorphShape(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, MorphShapeInfo, Kind_MorphShape);
}

} // namespace

const TypeInfo MorphShapeType = DisplayType("MorphShape", &DisplayObjectType, TypeInfo::Flag_Final);
const ClassInfo MorphShapeInfo = {&MorphShapeType, MakeMorphShape, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
