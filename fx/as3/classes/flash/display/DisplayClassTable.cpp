// The registry entries of the display classes.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/as3/classes/flash/display/GraphicsData.h"

namespace Lodestone::Fx::AS3::Classes
{

// Collects the addresses of the display class descriptors into one list that a registry can walk.
// The header declares the array without a size, so the closing nullptr is the only end mark and
// must stay last. Only addresses are stored, so the list does not depend on the order in which the
// descriptors are initialized. LoaderInfo here is the descriptor of the Loader class, while
// LoaderInfoInfo is that of the LoaderInfo class.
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
    &LoaderInfoInfo,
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
    &GraphicsInfo,
    &IGraphicsDataInfo,
    &IGraphicsFillInfo,
    &IGraphicsPathInfo,
    &GraphicsBitmapFillInfo,
    &GraphicsEndFillInfo,
    &GraphicsGradientFillInfo,
    &GraphicsPathInfo,
    &GraphicsSolidFillInfo,
    &GraphicsStrokeInfo,
    &GraphicsPathCommandInfo,
    &GraphicsPathWindingInfo,
    &BitmapDataInfo,
    &BitmapDataChannelInfo,
    &CapsStyleInfo,
    &JointStyleInfo,
    &LineScaleModeInfo,
    &SpreadMethodInfo,
    &GradientTypeInfo,
    &InterpolationMethodInfo,
    &PixelSnappingInfo,
    &ShaderPrecisionInfo,
    &ShaderParameterTypeInfo,
    &ShaderInfo,
    &ShaderDataInfo,
    &ShaderInputInfo,
    &ShaderJobInfo,
    &ShaderParameterInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
