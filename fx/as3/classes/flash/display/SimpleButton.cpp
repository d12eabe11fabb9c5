// flash.display.SimpleButton without members; the display classes' issue completes it (the state setters
// reach the button binding).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeSimpleButton(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::DisplayObject>>(vm, SimpleButtonInfo, Kind_SimpleButton);
}

} // namespace

const TypeInfo SimpleButtonType =
    DisplayType("SimpleButton", &InteractiveObjectType);
const ClassInfo SimpleButtonInfo = {&SimpleButtonType, MakeSimpleButton, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
