/*
 * Connects script calls to the listener operations of Broadcaster.h. Each broadcaster method reads
 * its argument from the call record, turns it into an object or an event name, passes it on
 * together with this, and writes the result back into the record. Script gets at the routines
 * through name tables: initialize sits on the class object and puts the BroadcasterMethods table
 * on its argument. The remaining tables pair member names with the single NoOp routine.
 */
#include "fx/as2/AsBroadcasterClass.h"

#include "fx/as2/Broadcaster.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"

namespace Lodestone::Fx::AS2
{

namespace
{

void Initialize(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const Value* arg = call.Arg(0);
    MemberInterface* target = arg ? arg->ToMemberInterface(call.pEnv) : nullptr;
    call.pResult->SetUndefined();
    InitializeBroadcaster(target, call.pEnv, BroadcasterMethods);
}

// Answers true whatever AddListener returned, while removeListener passes its outcome on. Without
// an argument the result stays as the caller left it.
void AddListenerMethod(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const Value* arg = call.Arg(0);
    (void)AddListener(call.pEnv, call.pThis, arg ? arg->ToMemberInterface(call.pEnv) : nullptr);
    call.pResult->SetBool(true);
}

void RemoveListenerMethod(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const Value* arg = call.Arg(0);
    call.pResult->SetBool(
        RemoveListener(call.pEnv, call.pThis, arg ? arg->ToMemberInterface(call.pEnv) : nullptr));
}

// Argument n lies at FirstArgIndex - n, so skipping the name means one argument fewer and a start
// one index lower. With 3 arguments and FirstArgIndex 10, the name is at 10 and listeners get 2
// arguments starting at 9.
void BroadcastMessageMethod(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const Value* arg = call.Arg(0);
    if (!arg) return;
    const ASString event = arg->ToString(call.pEnv);
    // The listeners get this call's own arguments after the name, wherever the caller's stack top is.
    if (call.pThis)
        (void)BroadcastMessage(call.pEnv, call.pThis, event, call.ArgCount - 1, call.FirstArgIndex - 1);
    // Set after the listeners have run, so script sees Undefined whatever they returned.
    call.pResult->SetUndefined();
}

void NoConstructorWork(CallRecord&) {}

} // namespace

void NoOp(CallRecord& call)
{
    call.pResult->SetUndefined();
}

const FunctionTableEntry AsBroadcasterStaticMethods[] = {
    {"initialize", Initialize},
    {nullptr, nullptr},
};

const FunctionTableEntry BroadcasterMethods[] = {
    {"addListener", AddListenerMethod},
    {"broadcastMessage", BroadcastMessageMethod},
    {"removeListener", RemoveListenerMethod},
    {nullptr, nullptr},
};

// The row names no instance methods, because an object gets them through initialize.
const ClassRow AsBroadcasterClassRow = {
    Builtin_AsBroadcaster, NoConstructorWork, nullptr, nullptr, nullptr, AsBroadcasterStaticMethods,
};

const FunctionTableEntry NoOpMouseMethods[] = {
    {"addListener", NoOp}, {"removeListener", NoOp}, {"show", NoOp}, {"hide", NoOp}, {nullptr, nullptr},
};

const FunctionTableEntry NoOpBroadcasterMethods[] = {
    {"addListener", NoOp},
    {"removeListener", NoOp},
    {"broadcastMessage", NoOp},
    {nullptr, nullptr},
};

// isDown and isToggled answer Undefined here too, not false.
const FunctionTableEntry NoOpKeyMethods[] = {
    {"addListener", NoOp}, {"getAscii", NoOp},       {"getCode", NoOp},  {"isDown", NoOp},
    {"isToggled", NoOp},   {"removeListener", NoOp}, {nullptr, nullptr},
};

const FunctionTableEntry NoOpSelectionMethods[] = {
    {"addListener", NoOp},    {"broadcastMessage", NoOp}, {"getBeginIndex", NoOp}, {"getCaretIndex", NoOp},
    {"getEndIndex", NoOp},    {"getFocus", NoOp},         {"setFocus", NoOp},      {"setSelection", NoOp},
    {"removeListener", NoOp}, {nullptr, nullptr},
};

const FunctionTableEntry NoOpIMEMethods[] = {
    {"addListener", NoOp},       {"doConversion", NoOp},         {"getConversionMode", NoOp},
    {"getEnabled", NoOp},        {"setCompositionString", NoOp}, {"getCompositionString", NoOp},
    {"setConversionMode", NoOp}, {"setEnabled", NoOp},           {"removeListener", NoOp},
    {nullptr, nullptr},
};

const FunctionTableEntry NoOpBitmapDataMethods[] = {
    {"loadBitmap", NoOp},
    {nullptr, nullptr},
};

} // namespace Lodestone::Fx::AS2
