// The TypeError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo TypeErrorType = ErrorSubclassType("TypeError", "", &ErrorType);

ClassTraits* MakeTypeError(VM& vm)
{
    return MakeErrorClass(vm, TypeErrorInfo);
}

} // namespace

const ClassInfo TypeErrorInfo = {&TypeErrorType, MakeTypeError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
