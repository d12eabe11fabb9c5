// flash.display.MovieClip without members; the display classes' issue completes it (frame navigation, the
// frame-script table and addFrameScript).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeMovieClip(VM& vm)
{
    return MakePlaceholder<Class>(vm, MovieClipInfo, Kind_MovieClip);
}

} // namespace

const TypeInfo MovieClipType = PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic, "MovieClip",
                                               "flash.display", &SpriteType);
const ClassInfo MovieClipInfo = {&MovieClipType, MakeMovieClip, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
