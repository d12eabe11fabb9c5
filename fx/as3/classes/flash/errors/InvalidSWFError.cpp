// The InvalidSWFError class: an Error with no members of its own, for scripts to throw and catch.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo InvalidSWFErrorType = ErrorSubclassType("InvalidSWFError", "flash.errors", &ErrorType);

ClassTraits* MakeInvalidSWFError(VM& vm)
{
    return MakeErrorClass(vm, InvalidSWFErrorInfo);
}

} // namespace

const ClassInfo InvalidSWFErrorInfo = {
    &InvalidSWFErrorType, MakeInvalidSWFError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
