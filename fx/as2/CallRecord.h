#pragma once
// The record a native routine receives: where its result goes, its this object, the function, the
// environment and its arguments on the environment's value stack.
#include "fx/as2/Value.h"

namespace Lodestone::Fx::AS2
{

class CallRecord
{
public:
    CallRecord(Value* result, MemberInterface* thisObject, const FunctionBinding* function,
               ScriptEnvironment* env, unsigned argCount, int firstArg)
        : pResult(result), pThis(thisObject), pFunction(function), pEnv(env), ArgCount(argCount),
          FirstArgIndex(firstArg)
    {
    }

    Value* pResult;
    MemberInterface* pThis;
    const FunctionBinding* pFunction;
    ScriptEnvironment* pEnv;
    unsigned ArgCount;
    int FirstArgIndex;
};

} // namespace Lodestone::Fx::AS2
