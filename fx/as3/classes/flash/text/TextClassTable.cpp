// The registry entries of the flash.text classes.
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/text/TextField.h"

namespace Lodestone::Fx::AS3::Classes
{

// Lists the class descriptors of flash.text so that they can be registered together. The closing
// null pointer marks the end for whoever walks the table, so a new entry has to stand above it.
const ClassInfo* const TextClassTable[] = {
    &StaticTextInfo,
    &TextSnapshotInfo,
    &FontInfo,
    &StyleSheetInfo,
    &CSMSettingsInfo,
    &TextRendererInfo,
    &TextFormatInfo,
    &TextLineMetricsInfo,
    &TextFormatAlignInfo,
    &FontStyleInfo,
    &FontTypeInfo,
    &TextColorTypeInfo,
    &TextDisplayModeInfo,
    &GridFitTypeInfo,
    &AntiAliasTypeInfo,
    &TextFieldAutoSizeInfo,
    &TextFieldTypeInfo,
    &TextFieldInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
