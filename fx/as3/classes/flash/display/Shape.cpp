// flash.display.Shape: a script-made shape gets an empty runtime shape when constructed; graphics is
// made on first read. It keeps DisplayObject's kind.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/Graphics.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace DisplayMembers;

// CreateStageObject supplies the runtime object that the graphics belong to. MakeGraphics stores
// what it makes in the shape's own field, which is why the result is read from there. The result
// stays null when self is not a Shape or no graphics could be made.
void GetGraphics(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    auto* shape = NativeOf<instance::Shape>(self);
    if (shape && MakeGraphics(vm, shape->Graphics, shape->CreateStageObject()))
        result.SetObject(shape->Graphics.GetPtr());
}

constinit const ThunkInfo InstanceMethods[] = {
    {GetGraphics, GraphicsResult, "graphics", nullptr, Getter(), nullptr},
};
static_assert(std::size(InstanceMethods) == 1);

ClassTraits* MakeShape(VM& vm)
{
    // The -1 stands where Sprite and SimpleButton pass a kind of their own, so a test of the
    // builtin kind cannot single out a Shape.
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Shape>>(vm, ShapeInfo, -1);
}

} // namespace

const TypeInfo ShapeType = NativeType(0, "Shape", "flash.display", &DisplayObjectType,
                                      sizeof(instance::Shape), {}, {}, InstanceMethods);
const ClassInfo ShapeInfo = NativeInfo(ShapeType, MakeShape, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
