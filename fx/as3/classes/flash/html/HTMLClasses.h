#pragma once
// flash.html: placeholders of the HTML loader classes.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo HTMLLoaderType;
extern const ClassInfo HTMLLoaderInfo;
extern const TypeInfo HTMLHostType;
extern const ClassInfo HTMLHostInfo;
extern const TypeInfo HTMLHistoryItemType;
extern const ClassInfo HTMLHistoryItemInfo;
extern const TypeInfo HTMLPDFCapabilityType;
extern const ClassInfo HTMLPDFCapabilityInfo;
extern const TypeInfo HTMLWindowCreateOptionsType;
extern const ClassInfo HTMLWindowCreateOptionsInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const HTMLClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
