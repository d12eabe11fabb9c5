// flash.display.Shape without members; the display classes' issue completes it (graphics); it keeps
// DisplayObject's kind.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeShape(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, ShapeInfo, -1);
}

} // namespace

const TypeInfo ShapeType =
    DisplayType("Shape", &DisplayObjectType);
const ClassInfo ShapeInfo = {&ShapeType, MakeShape, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
