// flash.display.Shape: a script-made shape gets an empty runtime shape when constructed; graphics
// comes with the drawing classes. It keeps DisplayObject's kind.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeShape(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::Shape>>(vm, ShapeInfo, -1);
}

} // namespace

const TypeInfo ShapeType = DisplayType<instance::Shape>("Shape", &DisplayObjectType);
const ClassInfo ShapeInfo = {&ShapeType, MakeShape, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
