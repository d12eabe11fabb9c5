// The registry entries of the display classes.
#include "fx/as3/classes/flash/display/DisplayClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const DisplayClassTable[] = {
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
    &IBitmapDrawableInfo,
    &BlendModeInfo,
    &StageAlignInfo,
    &StageScaleModeInfo,
    &StageDisplayStateInfo,
    &StageQualityInfo,
    &ActionScriptVersionInfo,
    &SWFVersionInfo,
    &SceneInfo,
    &FrameLabelInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
