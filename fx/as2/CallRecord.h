#pragma once
// The record a native routine receives: where its result goes, its this object, the function, the
// environment and its arguments on the environment's value stack (argument i at index first - i).
//
// A routine checks its this object first (CheckThisType, else ReportBadThis and return with the
// result left Undefined), then converts its arguments.
#include "fx/LogBase.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/Value.h"

#include <cstdarg>

namespace Lodestone::Fx::AS2
{

// Its log side: warnings (LogBase::LogScriptWarning) pass the record's filter to the target's log.
class CallRecord : public LogBase
{
public:
    CallRecord(Value* result, MemberInterface* thisObject, const FunctionBinding* function,
               ScriptEnvironment* env, unsigned argCount, int firstArg)
        : pResult(result), pThis(thisObject), pFunction(function), pEnv(env), ArgCount(argCount),
          FirstArgIndex(firstArg)
    {
    }
    // The filter of the record's warnings.
    bool AcceptsScriptMessages() const override { return true; }
    Log* GetLog() const override { return pEnv->GetLog(); }

    // Argument i, or null when (first - i) taken as unsigned lies past the top. The count is not
    // consulted: an index at or past it reads what lies deeper on the stack.
    Value* Arg(unsigned i) const
    {
        const uint32_t index = uint32_t(FirstArgIndex) - i;
        const int top = pEnv->GetStack().GetTopIndex();
        if (top < 0 || index > uint32_t(top)) return nullptr;
        return pEnv->GetStack().At(int(index));
    }
    bool CheckThisType(int objectType) const;
    // "Error: Null or invalid 'this' is used for a method of %s class.\n"
    void ReportBadThis(const char* className) const;
    // Trace output (0x4000) to the target's log, unfiltered.
    void LogTrace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    Value* pResult;
    MemberInterface* pThis;
    const FunctionBinding* pFunction;
    ScriptEnvironment* pEnv;
    unsigned ArgCount;
    int FirstArgIndex;
};

// One entry of a class's method table; a null name ends the table.
struct FunctionTableEntry
{
    const char* Name;
    NativeRoutine Routine;
};

// Stores a native function object per entry on object, each a Function value with flags, its
// prototype the "Function" prototype.
void InstallFunctions(MemberInterface* object, const NameContext& names, const FunctionTableEntry* table,
                      uint8_t flags);

// ASnative(800, 2): true when every bit of the mask (argument 0) is down on the first mouse.
void MouseButtonsDown(CallRecord& call);

inline void ScriptEnvironment::CallFunction(const FunctionBinding& function, MemberInterface* thisObject,
                                            unsigned argCount, int firstArg, Value* result,
                                            const char* methodName)
{
    result->SetUndefined();
    ScriptFunction* callee = function.GetFunction();
    if (!callee) return;
    if (CallDepth >= MaxCallDepth || !callee->IsDirectNative() ||
        (thisObject && thisObject->HasCallTrait(MemberInterface::CallTrait_Super))) [[unlikely]]
    {
        CallThroughInvoke(callee, function.GetLocalFrame(), thisObject, argCount, firstArg, result,
                          methodName);
        return;
    }
    // The caller's binding holds the function for the call.
    const CallDepthGuard depth(CallDepth);
    CallRecord call(result, thisObject, &NoFunctionBinding, this, argCount, firstArg);
    if (const NativeRoutine routine = static_cast<NativeFunction*>(callee)->GetRoutine()) routine(call);
}

} // namespace Lodestone::Fx::AS2
