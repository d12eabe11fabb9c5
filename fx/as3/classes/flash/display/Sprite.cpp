// flash.display.Sprite: a script-made sprite gets its runtime sprite when constructed (the
// instance record's CreateStageObject); graphics, drags and buttonMode come with the sprite members.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeSprite(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::Sprite>>(vm, SpriteInfo, Kind_Sprite);
}

} // namespace

const TypeInfo SpriteType = DisplayType<instance::Sprite>("Sprite", &DisplayObjectContainerType);
const ClassInfo SpriteInfo = {&SpriteType, MakeSprite, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
