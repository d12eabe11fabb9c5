// The SyntaxError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo SyntaxErrorType = ErrorSubclassType("SyntaxError", "", &ErrorType);

ClassTraits* MakeSyntaxError(VM& vm)
{
    return MakeErrorClass(vm, SyntaxErrorInfo);
}

} // namespace

const ClassInfo SyntaxErrorInfo = {&SyntaxErrorType, MakeSyntaxError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
