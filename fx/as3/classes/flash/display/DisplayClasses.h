/*
 * Declares the shared vocabulary of the display classes: the kind numbers with their two range
 * tests, and for each class a type descriptor and a class descriptor that the class's own source
 * defines. The class descriptor is built from the type descriptor and a factory function, and
 * DisplayClassTable gathers the class descriptors for registration. The kind numbers carry meaning
 * by their order, so they cannot be renumbered freely.
 */
#pragma once
// The flash.display classes: names, parents, builtin kinds and descriptors.
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

// Builtin kinds of the display classes; script classes inherit their nearest native ancestor's.
enum DisplayKind : int32_t
{
    // The value 26 has no name in this enum but lies inside the range, so IsDisplayKind(26) is
    // true.
    Kind_DisplayObject = 24,
    Kind_InteractiveObject = 25,
    Kind_MorphShape = 27,
    Kind_AVM1Movie = 28,
    Kind_Bitmap = 29,
    Kind_SimpleButton = 30,
    Kind_DisplayObjectContainer = 31,
    Kind_Sprite = 32,
    Kind_MovieClip = 33,
    Kind_Stage = 34,
    Kind_Loader = 35,
};

// Kinds 24 to 35 are display objects; 31 to 35 are containers.
constexpr bool IsDisplayKind(int32_t kind)
{
    // The test relies on the first and last names bounding the range: a display kind added after
    // Kind_Loader fails it until the upper bound is moved.
    return kind >= Kind_DisplayObject && kind <= Kind_Loader;
}
constexpr bool IsContainerKind(int32_t kind)
{
    // Containers have to stay together at the end of the range. A script class that extends Sprite
    // carries kind 32 and passes both tests; a Bitmap, 29, passes only IsDisplayKind.
    return kind >= Kind_DisplayObjectContainer && kind <= Kind_Loader;
}

// A const object at namespace scope has internal linkage unless an earlier declaration says
// extern. The sources that define these descriptors write plain const, so they must include this
// header for other sources to link against them.
extern const TypeInfo DisplayObjectType;
extern const ClassInfo DisplayObjectInfo;
extern const TypeInfo InteractiveObjectType;
extern const ClassInfo InteractiveObjectInfo;
extern const TypeInfo ShapeType;
extern const ClassInfo ShapeInfo;
extern const TypeInfo MorphShapeType;
extern const ClassInfo MorphShapeInfo;
extern const TypeInfo AVM1MovieType;
extern const ClassInfo AVM1MovieInfo;
extern const TypeInfo BitmapType;
extern const ClassInfo BitmapInfo;
extern const TypeInfo SimpleButtonType;
extern const ClassInfo SimpleButtonInfo;
extern const TypeInfo DisplayObjectContainerType;
extern const ClassInfo DisplayObjectContainerInfo;
extern const TypeInfo SpriteType;
extern const ClassInfo SpriteInfo;
extern const TypeInfo MovieClipType;
extern const ClassInfo MovieClipInfo;
extern const TypeInfo StageType;
extern const ClassInfo StageInfo;
extern const TypeInfo LoaderType;
// By the naming pattern this is the class descriptor of Loader, not the script class called
// LoaderInfo.
extern const ClassInfo LoaderInfo;

extern const TypeInfo IBitmapDrawableType;
extern const ClassInfo IBitmapDrawableInfo;
extern const TypeInfo BlendModeType;
extern const ClassInfo BlendModeInfo;
extern const TypeInfo StageAlignType;
extern const ClassInfo StageAlignInfo;
extern const TypeInfo StageScaleModeType;
extern const ClassInfo StageScaleModeInfo;
extern const TypeInfo StageDisplayStateType;
extern const ClassInfo StageDisplayStateInfo;
extern const TypeInfo StageQualityType;
extern const ClassInfo StageQualityInfo;
extern const TypeInfo ActionScriptVersionType;
extern const ClassInfo ActionScriptVersionInfo;
extern const TypeInfo SWFVersionType;
extern const ClassInfo SWFVersionInfo;
extern const TypeInfo SceneType;
extern const ClassInfo SceneInfo;
extern const TypeInfo FrameLabelType;
extern const ClassInfo FrameLabelInfo;

extern const TypeInfo BitmapDataType;
extern const ClassInfo BitmapDataInfo;
extern const TypeInfo BitmapDataChannelType;
extern const ClassInfo BitmapDataChannelInfo;
extern const TypeInfo CapsStyleType;
extern const ClassInfo CapsStyleInfo;
extern const TypeInfo JointStyleType;
extern const ClassInfo JointStyleInfo;
extern const TypeInfo LineScaleModeType;
extern const ClassInfo LineScaleModeInfo;
extern const TypeInfo SpreadMethodType;
extern const ClassInfo SpreadMethodInfo;
extern const TypeInfo GradientTypeType;
extern const ClassInfo GradientTypeInfo;
extern const TypeInfo InterpolationMethodType;
extern const ClassInfo InterpolationMethodInfo;
extern const TypeInfo PixelSnappingType;
extern const ClassInfo PixelSnappingInfo;
extern const TypeInfo ShaderPrecisionType;
extern const ClassInfo ShaderPrecisionInfo;
extern const TypeInfo ShaderParameterTypeType;
extern const ClassInfo ShaderParameterTypeInfo;
extern const TypeInfo ShaderType;
extern const ClassInfo ShaderInfo;
extern const TypeInfo ShaderDataType;
extern const ClassInfo ShaderDataInfo;
extern const TypeInfo ShaderInputType;
extern const ClassInfo ShaderInputInfo;
extern const TypeInfo ShaderJobType;
extern const ClassInfo ShaderJobInfo;
// Describes the class ShaderParameter; the class that is itself called ShaderParameterType is
// described by ShaderParameterTypeType.
extern const TypeInfo ShaderParameterType;
extern const ClassInfo ShaderParameterInfo;

// The null-terminated table of the display classes above.
extern const ClassInfo* const DisplayClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
