// flash.display.Bitmap without members; the BitmapData issue completes it (bitmapData, smoothing).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeBitmap(VM& vm)
{
    return MakePlaceholder<Class>(vm, BitmapInfo, Kind_Bitmap);
}

} // namespace

const TypeInfo BitmapType =
    PlaceholderType(TypeInfo::Flag_Native, "Bitmap", "flash.display", &DisplayObjectType);
const ClassInfo BitmapInfo = {&BitmapType, MakeBitmap, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
