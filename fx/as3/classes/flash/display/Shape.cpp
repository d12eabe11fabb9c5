// flash.display.Shape: a script-made shape gets an empty runtime shape when constructed. It keeps
// DisplayObject's kind.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/Graphics.h"

namespace Lodestone::Fx::AS3
{

void instance::Shape::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObject::ForEachChild_GC(collector, visitor);
    GraphicsObject.Visit(collector, visitor);
}

namespace Classes
{

namespace
{

const ThunkInfo InstanceMethods[] = {
    {GraphicsGetter<instance::Shape>, GraphicsResult, "graphics", nullptr, Getter(), nullptr},
};

ClassTraits* MakeShape(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Shape>>(vm, ShapeInfo);
}

} // namespace

const TypeInfo ShapeType = NativeType(0, "Shape", "flash.display", &DisplayObjectType,
                                      sizeof(instance::Shape), {}, {}, InstanceMethods);
const ClassInfo ShapeInfo = NativeInfo(ShapeType, MakeShape, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
