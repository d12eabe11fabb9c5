/*
 * Supports native script routines: it checks and reports their this object, traces to the log and
 * fills an object with native functions from a table. InstallFunctions wraps each table entry as a
 * function value; when a script calls one, the routine gets a CallRecord, reads arguments through
 * Arg and answers through pResult.
 */
#include "fx/as2/CallRecord.h"

#include "fx/as2/Object.h"
#include "fx/as2/ScriptGlobals.h"

namespace Lodestone::Fx::AS2
{

namespace
{
constexpr uint32_t TraceMessage = 0x4000;
}

bool CallRecord::CheckThisType(int objectType) const
{
    return pThis && pThis->GetObjectType() == objectType;
}

void CallRecord::ReportBadThis(const char* className) const
{
    pEnv->LogScriptError("Error: Null or invalid 'this' is used for a method of %s class.\n", className);
}

void CallRecord::LogTrace(const char* format, ...) const
{
    Log* log = GetLog();
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageVarg(TraceMessage, format, args);
    va_end(args);
}

void InstallFunctions(MemberInterface* object, const NameContext& names, const FunctionTableEntry* table,
                      uint8_t flags)
{
    ScriptGlobals* globals = names.GetGlobals();
    Object* functionPrototype = globals->GetPrototype(Builtin_Function);
    const CollectorRef<Object> hold(functionPrototype);
    RefCountCollector* collector = globals->GetCollector();
    if (!collector) return;
    for (const FunctionTableEntry* entry = table; entry->Name; ++entry)
    {
        auto* function = new NativeFunction(collector, entry->Routine);
        if (functionPrototype) function->SetPrototype(names, functionPrototype);
        Value stored;
        stored.SetFunction(FunctionBinding(function, nullptr));
        // Drops the creating reference, leaving the function to the value that now holds it.
        function->Release();
        object->SetMemberDirect(names, globals->CreateConstString(entry->Name), stored, flags);
    }
}

void MouseButtonsDown(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const uint32_t mask = call.Arg(0)->ToUInt32(call.pEnv);
    const uint32_t buttons = call.pEnv->GetMouseButtons(0);
    // Mask 3 with only bit 0 down gives 1, not 3, so false; mask 0 gives true.
    call.pResult->SetBool((buttons & mask) == mask);
}

} // namespace Lodestone::Fx::AS2
