// flash.display.Bitmap without members; the BitmapData issue completes it (bitmapData, smoothing).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3
{

void instance::Bitmap::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObject::ForEachChild_GC(collector, visitor);
    pBitmapData.Visit(collector, visitor);
}

namespace Classes
{

namespace
{

ClassTraits* MakeBitmap(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::Bitmap>>(vm, BitmapInfo, Kind_Bitmap);
}

} // namespace

const TypeInfo BitmapType =
    DisplayType<instance::Bitmap>("Bitmap", &DisplayObjectType);
const ClassInfo BitmapInfo = {&BitmapType, MakeBitmap, nullptr, nullptr, nullptr, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
