// The VerifyError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo VerifyErrorType = ErrorSubclassType("VerifyError", "", &ErrorType);

ClassTraits* MakeVerifyError(VM& vm)
{
    return MakeErrorClass(vm, VerifyErrorInfo);
}

} // namespace

const ClassInfo VerifyErrorInfo = {&VerifyErrorType, MakeVerifyError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
