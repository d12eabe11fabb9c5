#pragma once
// flash.utils.CompressionAlgorithm, a constant class.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo CompressionAlgorithmType;
extern const ClassInfo CompressionAlgorithmInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const CompressionAlgorithmClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
