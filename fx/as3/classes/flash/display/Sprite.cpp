// flash.display.Sprite without members; the display classes' issue completes it (graphics, drags,
// buttonMode).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeSprite(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, SpriteInfo, Kind_Sprite);
}

} // namespace

const TypeInfo SpriteType =
    DisplayType("Sprite", &DisplayObjectContainerType);
const ClassInfo SpriteInfo = {&SpriteType, MakeSprite, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
