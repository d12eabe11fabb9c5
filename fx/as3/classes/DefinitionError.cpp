// The DefinitionError class: an Error with no members of its own.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo DefinitionErrorType = ErrorSubclassType("DefinitionError", "", &ErrorType);

ClassTraits* MakeDefinitionError(VM& vm)
{
    return MakeErrorClass(vm, DefinitionErrorInfo);
}

} // namespace

const ClassInfo DefinitionErrorInfo = {
    &DefinitionErrorType, MakeDefinitionError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
