// The RangeError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo RangeErrorType = ErrorSubclassType("RangeError", "", &ErrorType);

ClassTraits* MakeRangeError(VM& vm)
{
    return MakeErrorClass(vm, RangeErrorInfo);
}

} // namespace

const ClassInfo RangeErrorInfo = {&RangeErrorType, MakeRangeError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
