// The URIError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo URIErrorType = ErrorSubclassType("URIError", "", &ErrorType);

ClassTraits* MakeURIError(VM& vm)
{
    return MakeErrorClass(vm, URIErrorInfo);
}

} // namespace

const ClassInfo URIErrorInfo = {&URIErrorType, MakeURIError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
