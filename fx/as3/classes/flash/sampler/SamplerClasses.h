#pragma once
// flash.sampler: placeholders of the sampler records.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo SampleType;
extern const ClassInfo SampleInfo;
extern const TypeInfo NewObjectSampleType;
extern const ClassInfo NewObjectSampleInfo;
extern const TypeInfo DeleteObjectSampleType;
extern const ClassInfo DeleteObjectSampleInfo;
extern const TypeInfo StackFrameType;
extern const ClassInfo StackFrameInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const SamplerClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
