/*
 * Binds script calls on the IME class to the movie's IME state. A call goes through its
 * environment to the movie and its state bag, takes a counted pointer to the state there, converts
 * its arguments and writes its answer into the call's result. Nothing is cached between calls, so
 * a state that is added or removed later is noticed by the next call. The method table and the
 * class row at the end connect these functions to their script names, and the row's last entry
 * puts the mode constants on the constructor.
 */
#include "fx/as2/IMEObject.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"

#include <array>
#include <cstring>
#include <string>

namespace Lodestone::Fx::AS2
{

namespace
{

struct ModeConstant
{
    const char* Name;
    int32_t Code;
};
// The codes the IME state takes and reports.
constexpr std::array<ModeConstant, 8> ModeConstants = {{
    {"ALPHANUMERIC_FULL", 0},
    {"ALPHANUMERIC_HALF", 1},
    {"CHINESE", 2},
    {"JAPANESE_HIRAGANA", 4},
    {"JAPANESE_KATAKANA_FULL", 8},
    {"JAPANESE_KATAKANA_HALF", 22},
    {"KOREAN", 50},
    {"UNKNOWN", 100},
}};

// The IME state of the call's movie with a count, or null.
Ptr<IMEState> StateOf(const CallRecord& call)
{
    // Reads the environment without a test, so callers check call.pEnv first. A missing movie,
    // state bag or IME state ends in the same null pointer.
    MovieImpl* movie = call.pEnv->GetMovie();
    StateBagImpl* states = movie ? movie->GetStateBagImpl() : nullptr;
    return states ? states->GetTypedState<IMEState>(State_IMEManager) : Ptr<IMEState>();
}

// A missing argument becomes a default Value, so a setter called with no arguments converts that
// instead of reading past the argument list.
Value ArgOrUndefined(const CallRecord& call, unsigned i)
{
    const Value* arg = i < call.ArgCount ? call.Arg(i) : nullptr;
    return arg ? *arg : Value();
}

// Registered so that scripts can call doConversion; the call has no effect and leaves the result
// as it was.
void DoConversion(CallRecord&) {}

void GetConversionMode(CallRecord& call)
{
    if (!call.pEnv) return;
    const Ptr<IMEState> ime = StateOf(call);
    // Two cases lead to "UNKNOWN": no state at all, and a state that reports a null mode.
    const char* mode = ime ? ime->GetConversionMode() : nullptr;
    call.pResult->SetString(call.pEnv->CreateString(mode ? mode : "UNKNOWN"));
}

void GetEnabled(CallRecord& call)
{
    if (!call.pEnv) return;
    // The result is written only when there is a state; otherwise it keeps what the caller put
    // there.
    if (const Ptr<IMEState> ime = StateOf(call)) call.pResult->SetBool(ime->GetEnabled());
}

// The setters convert their argument only for a state, and answer false without one.
void SetCompositionString(CallRecord& call)
{
    if (!call.pEnv) return;
    const Ptr<IMEState> ime = StateOf(call);
    // The converted string is a temporary that lives to the end of the full expression, so the
    // character pointer stays valid during the state's call.
    call.pResult->SetBool(ime &&
                          ime->SetCompositionString(ArgOrUndefined(call, 0).ToString(call.pEnv).ToCStr()));
}

void GetCompositionString(CallRecord& call)
{
    if (!call.pEnv) return;
    const Ptr<IMEState> ime = StateOf(call);
    // Held in a local so that the data pointer and size stay valid while the string manager makes
    // the script string.
    const std::u16string text = ime ? ime->GetCompositionString() : std::u16string();
    call.pResult->SetString(call.pEnv->GetStringManager()->CreateString(text.data(), text.size()));
}

// Passed on unchecked: NaN and infinities truncate to the integer minimum.
void SetConversionMode(CallRecord& call)
{
    if (!call.pEnv) return;
    const Ptr<IMEState> ime = StateOf(call);
    call.pResult->SetBool(
        ime && ime->SetConversionMode(TruncateToInt32(ArgOrUndefined(call, 0).ToNumber(call.pEnv))));
}

void SetEnabled(CallRecord& call)
{
    if (!call.pEnv) return;
    const Ptr<IMEState> ime = StateOf(call);
    call.pResult->SetBool(ime && ime->SetEnabled(ArgOrUndefined(call, 0).ToBoolean(call.pEnv)));
}

void SendLangBarMessage(CallRecord& call)
{
    // Needs exactly three arguments: target, command and message. Any other count returns before
    // an argument is read.
    if (!call.pEnv || call.ArgCount != 3) return;
    const Value& target = *call.Arg(0);
    // The target must already be a character value; a path given as a string is not resolved and
    // ends the call.
    if (target.GetKind() != ValueKind::Character) return;
    const Ptr<IMEState> ime = StateOf(call);
    if (!ime) return;
    // Both strings are kept in locals because the call below receives bare character pointers into
    // them.
    const ASString command = call.Arg(1)->ToString(call.pEnv);
    const ASString message = call.Arg(2)->ToString(call.pEnv);
    ime->SendLangBarMessage(target.ToCharacter(call.pEnv), command.ToCStr(), message.ToCStr());
}

void NoConstructorWork(CallRecord&) {}

// Turns each table row into a member of the constructor, so JAPANESE_KATAKANA_HALF reads as 22
// there. The flags keep scripts from changing, deleting or enumerating it.
void InstallModeConstants(ScriptGlobals* globals, Object* constructor)
{
    const NameContext names(globals, 7);
    constexpr uint8_t flags = Member::Flag_DontEnum | Member::Flag_DontDelete | Member::Flag_ReadOnly;
    for (const ModeConstant& c : ModeConstants)
        constructor->SetMemberDirect(names, globals->CreateConstString(c.Name), Value(c.Code), flags);
}

} // namespace

// The null pair marks the end of the table, so new methods go above it.
const FunctionTableEntry IMEMethods[] = {
    {"doConversion", DoConversion},
    {"getConversionMode", GetConversionMode},
    {"getEnabled", GetEnabled},
    {"setCompositionString", SetCompositionString},
    {"getCompositionString", GetCompositionString},
    {"setConversionMode", SetConversionMode},
    {"setEnabled", SetEnabled},
    {"SendLangBarMessage", SendLangBarMessage},
    {nullptr, nullptr},
};

const ClassRow IMEClassRow = {
    Builtin_IME, NoConstructorWork, nullptr, nullptr, nullptr, IMEMethods, 0, nullptr, InstallModeConstants,
};

} // namespace Lodestone::Fx::AS2
