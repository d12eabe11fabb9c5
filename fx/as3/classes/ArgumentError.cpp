// The ArgumentError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo ArgumentErrorType = ErrorSubclassType("ArgumentError", "", &ErrorType);

ClassTraits* MakeArgumentError(VM& vm)
{
    return MakeErrorClass(vm, ArgumentErrorInfo);
}

} // namespace

const ClassInfo ArgumentErrorInfo = {
    &ArgumentErrorType, MakeArgumentError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
