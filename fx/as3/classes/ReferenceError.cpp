// The ReferenceError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo ReferenceErrorType = ErrorSubclassType("ReferenceError", "", &ErrorType);

ClassTraits* MakeReferenceError(VM& vm)
{
    return MakeErrorClass(vm, ReferenceErrorInfo);
}

} // namespace

const ClassInfo ReferenceErrorInfo = {
    &ReferenceErrorType, MakeReferenceError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
