#pragma once
// flash.printing: placeholders of the print-job classes.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo PrintJobType;
extern const ClassInfo PrintJobInfo;
extern const TypeInfo PrintJobOptionsType;
extern const ClassInfo PrintJobOptionsInfo;
extern const TypeInfo PrintJobOrientationType;
extern const ClassInfo PrintJobOrientationInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const PrintingClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
