// flash.display.Sprite: a script-made sprite gets its runtime sprite when constructed (the
// instance record's CreateStageObject); drags and buttonMode come with the sprite members.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/Graphics.h"

namespace Lodestone::Fx::AS3
{

void instance::Sprite::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObjectContainer::ForEachChild_GC(collector, visitor);
    GraphicsObject.Visit(collector, visitor);
}

namespace Classes
{

namespace
{

const ThunkInfo InstanceMethods[] = {
    {GraphicsGetter<instance::Sprite>, GraphicsResult, "graphics", nullptr, Getter(), nullptr},
};

ClassTraits* MakeSprite(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Sprite>>(vm, SpriteInfo, Kind_Sprite);
}

} // namespace

const TypeInfo SpriteType = NativeType(0, "Sprite", "flash.display", &DisplayObjectContainerType,
                                       sizeof(instance::Sprite), {}, {}, InstanceMethods);
const ClassInfo SpriteInfo = NativeInfo(SpriteType, MakeSprite, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
