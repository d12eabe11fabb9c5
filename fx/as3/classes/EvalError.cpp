// The EvalError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo EvalErrorType = ErrorSubclassType("EvalError", "", &ErrorType);

ClassTraits* MakeEvalError(VM& vm)
{
    return MakeErrorClass(vm, EvalErrorInfo);
}

} // namespace

const ClassInfo EvalErrorInfo = {&EvalErrorType, MakeEvalError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
