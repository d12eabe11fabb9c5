// The MemoryError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo MemoryErrorType = ErrorSubclassType("MemoryError", "flash.errors", &ErrorType);

ClassTraits* MakeMemoryError(VM& vm)
{
    return MakeErrorClass(vm, MemoryErrorInfo);
}

} // namespace

const ClassInfo MemoryErrorInfo = {&MemoryErrorType, MakeMemoryError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
