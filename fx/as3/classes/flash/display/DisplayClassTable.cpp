// The registry entries of EventDispatcher and the display classes.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const DisplayClassTable[] = {
    &EventDispatcherInfo,
    &DisplayObjectInfo,
    &InteractiveObjectInfo,
    &ShapeInfo,
    &MorphShapeInfo,
    &AVM1MovieInfo,
    &BitmapInfo,
    &SimpleButtonInfo,
    &DisplayObjectContainerInfo,
    &SpriteInfo,
    &MovieClipInfo,
    &StageInfo,
    &LoaderInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
