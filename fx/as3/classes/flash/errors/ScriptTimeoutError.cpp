// The ScriptTimeoutError class: an Error with no members of its own, for scripts to throw and catch.
#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

const TypeInfo ScriptTimeoutErrorType = ErrorSubclassType("ScriptTimeoutError", "flash.errors", &ErrorType);

ClassTraits* MakeScriptTimeoutError(VM& vm)
{
    return MakeErrorClass(vm, ScriptTimeoutErrorInfo);
}

} // namespace

const ClassInfo ScriptTimeoutErrorInfo = {
    &ScriptTimeoutErrorType, MakeScriptTimeoutError, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
