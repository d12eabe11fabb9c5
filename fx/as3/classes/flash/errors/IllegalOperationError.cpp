// The IllegalOperationError class: an Error with no members of its own, for scripts to throw and catch.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo IllegalOperationErrorType =
    ErrorSubclassType("IllegalOperationError", "flash.errors", &ErrorType);

ClassTraits* MakeIllegalOperationError(VM& vm)
{
    return MakeErrorClass(vm, IllegalOperationErrorInfo);
}

} // namespace

const ClassInfo IllegalOperationErrorInfo = {
    &IllegalOperationErrorType, MakeIllegalOperationError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
