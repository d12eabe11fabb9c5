/*
 * Script methods of LoadVars, bound by name through a null-terminated table that the class row
 * carries along with the constructor and the object factory. Arguments and results travel in the
 * call record. What persists between calls is the object's two byte counters, negative while there
 * is no count: construction resets them, load zeroes the loaded one, and the getters read them.
 * Decoded text becomes members of the same object.
 */
#include "fx/as2/LoadVarsClass.h"

#include "fx/ASUtils.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/LoadVarsEncoder.h"
#include "fx/as2/LoadVarsObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/XMLNodeObject.h"
#include "fx/core/DisplayObject.h"
#include "kernel/StringBuffer.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// Reports a wrong this itself, so a caller only returns on null and leaves the result as it was.
LoadVarsObject* ThisLoadVars(const CallRecord& call)
{
    if (call.CheckThisType(ObjectType_LoadVars)) return static_cast<LoadVarsObject*>(call.pThis);
    call.ReportBadThis("LoadVars");
    return nullptr;
}

void Decode(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    LoadVarsObject* vars = ThisLoadVars(call);
    if (!vars) return;
    const ASString text = call.Arg(0)->ToString(call.pEnv);
    // Escapes go first, so an escaped "&" or "=" separates as the plain one does.
    StringBuffer plain;
    ASUtils::Unescape(text.ToCStr(), text.GetSize(), plain);
    // An empty buffer holds no terminated text (its reserved block is unwritten).
    if (!plain.GetSize()) return;
    call.pEnv->SetMembersFromPairs(vars, plain.ToCStr());
}

void Load(CallRecord& call)
{
    if (call.ArgCount < 1)
    {
        call.pResult->SetBool(false);
        return;
    }
    LoadVarsObject* vars = ThisLoadVars(call);
    if (!vars) return;
    const ASString url = call.Arg(0)->ToString(call.pEnv);
    // Zero counts as a valid count, so getBytesLoaded can now answer 0 where a newly constructed
    // object answers undefined.
    vars->BytesLoaded = 0;
    if (ScriptRoot* root = FindScriptRoot(call.pEnv))
        root->LoadVarsRequest(vars, String(url.ToCStr(), url.GetSize()), 0);
    call.pResult->SetBool(true);
}

// Counter selects the field at compile time, so both getters share one body. A stored -1 gives
// undefined; a stored 0 gives the number 0.
template <double LoadVarsObject::*Counter>
void GetBytes(CallRecord& call)
{
    LoadVarsObject* vars = ThisLoadVars(call);
    if (!vars) return;
    const double count = vars->*Counter;
    if (count >= 0)
        call.pResult->SetNumber(count);
    else
        call.pResult->SetUndefined();
}

template <const char* Message>
void NotImplemented(CallRecord& call)
{
    if (!ThisLoadVars(call)) return;
    DisplayObject* target = call.pEnv->GetTarget();
    if (Log* log = target ? target->GetLog() : nullptr)
        log->LogMessageById(LogMessageId::ScriptError, "%s", Message);
}

// Named arrays because a string literal cannot be a template argument.
constexpr char AddRequestHeaderText[] = "LoadVars.addRequestHeader is not implemented.";
constexpr char SendText[] = "LoadVars.send is not implemented.";
constexpr char SendAndLoadText[] = "LoadVars.sendAndLoad is not implemented.";

Object* NewLoadVars(ScriptEnvironment* env)
{
    // The object is built on the collector, so without one the result is null.
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new LoadVarsObject(collector) : nullptr;
}

void ConstructLoadVars(CallRecord& call)
{
    // Unlike the methods, a wrong this is passed over without a script error.
    if (!call.CheckThisType(ObjectType_LoadVars)) return;
    auto* vars = static_cast<LoadVarsObject*>(call.pThis);
    vars->BytesLoaded = -1;
    vars->BytesTotal = -1;
}

} // namespace

const FunctionTableEntry LoadVarsMethods[] = {
    {"addRequestHeader", NotImplemented<AddRequestHeaderText>},
    {"decode", Decode},
    {"getBytesLoaded", GetBytes<&LoadVarsObject::BytesLoaded>},
    {"getBytesTotal", GetBytes<&LoadVarsObject::BytesTotal>},
    {"load", Load},
    {"send", NotImplemented<SendText>},
    {"sendAndLoad", NotImplemented<SendAndLoadText>},
    {"toString", LoadVarsToString},
    {nullptr, nullptr},
};

const ClassRow LoadVarsClassRow = {
    Builtin_LoadVars, ConstructLoadVars, NewLoadVars, nullptr, LoadVarsMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2
