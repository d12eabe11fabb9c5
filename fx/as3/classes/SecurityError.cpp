// The SecurityError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo SecurityErrorType = ErrorSubclassType("SecurityError", "", &ErrorType);

ClassTraits* MakeSecurityError(VM& vm)
{
    return MakeErrorClass(vm, SecurityErrorInfo);
}

} // namespace

const ClassInfo SecurityErrorInfo = {
    &SecurityErrorType, MakeSecurityError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
