// The StackOverflowError class: an Error with no members of its own, for scripts to throw and catch.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo StackOverflowErrorType = ErrorSubclassType("StackOverflowError", "flash.errors", &ErrorType);

ClassTraits* MakeStackOverflowError(VM& vm)
{
    return MakeErrorClass(vm, StackOverflowErrorInfo);
}

} // namespace

const ClassInfo StackOverflowErrorInfo = {
    &StackOverflowErrorType, MakeStackOverflowError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
