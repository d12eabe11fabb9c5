// flash.display.MorphShape: made only by the timeline; a script's new raises ArgumentError 2012.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Builds the class traits for MorphShape, whose instances are TimelineOnlyObject tagged with
// Kind_MorphShape; MorphShapeInfo below names this function as the maker.
ClassTraits* MakeMorphShape(VM& vm)
{
    return MakePlaceholder<Class, DisplayInstanceTraits<instance::TimelineOnlyObject>>(vm, MorphShapeInfo,
                                                                                       Kind_MorphShape);
}

} // namespace

// Final, so no script class can extend it; it adds no member table to what DisplayObject gives.
const TypeInfo MorphShapeType =
    DisplayType<instance::TimelineOnlyObject>("MorphShape", &DisplayObjectType, TypeInfo::Flag_Final);
const ClassInfo MorphShapeInfo = {&MorphShapeType, MakeMorphShape, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
