// The UninitializedError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo UninitializedErrorType = ErrorSubclassType("UninitializedError", "", &ErrorType);

ClassTraits* MakeUninitializedError(VM& vm)
{
    return MakeErrorClass(vm, UninitializedErrorInfo);
}

} // namespace

const ClassInfo UninitializedErrorInfo = {
    &UninitializedErrorType, MakeUninitializedError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
