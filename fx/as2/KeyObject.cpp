/*
 * Answers the Key class's script calls from two sources. getAscii and getCode read the last press
 * that OnKeyDown recorded in the script root's KeyObject, while isDown and isToggled ask the
 * movie's current keyboard states. Each call first passes through KeysOf, which checks the
 * environment and the this object, and only then through KeyboardOf, which uses that environment
 * unchecked.
 */
#include "fx/as2/KeyObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/MovieImpl.h"

#include <iterator>

namespace Lodestone::Fx::AS2
{

void KeyObject::OnKeyDown(unsigned keyboard, uint32_t code, uint8_t ascii)
{
    // This bound protects the array write below; keyboards 0 to 5 have a record.
    if (keyboard >= KeyboardCount) return;
    // A press overwrites the one before it and a release changes nothing here, so getCode still
    // gives the last key after it was let go.
    Records[keyboard].Code = int32_t(code);
    Records[keyboard].Ascii = ascii;
}

namespace
{

// One bound check against KeyboardCount also guards the index into the movie's KeyboardStates, so
// the two sizes must agree.
static_assert(KeyObject::KeyboardCount == MovieImpl::MaxKeyboards);

// The root's key records when this is the Key class object, else null.
KeyObject* KeysOf(const CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    if (!env || !call.pThis) return nullptr;
    ScriptGlobals* globals = env->GetGlobals();
    const FunctionBinding key = globals->GetBuiltinClass(env, globals->GetBuiltin(Builtin_Key));
    // Compares identity with the built-in class function, so an object that merely borrowed a Key
    // method gets null.
    if (key.IsNull() || call.pThis != static_cast<MemberInterface*>(key.GetFunction())) return nullptr;
    ScriptRoot* root = ScriptRoot::FromEnvironment(env);
    return root ? &root->GetKeyObject() : nullptr;
}

// The keyboard named by argument index, read only with the extensions switch on.
uint32_t KeyboardOf(const CallRecord& call, unsigned index)
{
    // With the switch on, isDown(65, 2) asks keyboard 2; with it off, the 2 is ignored and
    // keyboard 0 answers.
    if (call.pEnv->GetGlobals()->ExtensionsSwitch != 1 || call.ArgCount <= index) return 0;
    const Value* arg = call.Arg(index);
    return arg ? arg->ToUInt32(call.pEnv) : 0;
}

void GetAscii(CallRecord& call)
{
    if (const KeyObject* keys = KeysOf(call)) call.pResult->SetInt(keys->GetAscii(KeyboardOf(call, 0)));
}

void GetCode(CallRecord& call)
{
    if (const KeyObject* keys = KeysOf(call)) call.pResult->SetInt(keys->GetKeyCode(KeyboardOf(call, 0)));
}

// isDown and isToggled: a key code, then the keyboard.
template <bool (KeyboardState::*Query)(uint32_t) const>
void KeyState(CallRecord& call, const char* missingCode)
{
    // Checked before this is looked at, so the error is logged for a foreign this as well.
    if (call.ArgCount < 1)
    {
        if (call.pEnv) call.pEnv->LogScriptError("%s", missingCode);
        return;
    }
    const KeyObject* keys = KeysOf(call);
    if (!keys) return;
    const Value* codeArg = call.Arg(0);
    const int32_t code = codeArg ? codeArg->ToInt32(call.pEnv) : 0;
    const uint32_t keyboard = KeyboardOf(call, 1);
    MovieImpl* movie = keys->GetMovie();
    // The range test comes before the indexing. No movie, a keyboard of 6 or more, or an empty
    // state slot gives null, which answers false.
    const KeyboardState* state =
        movie && keyboard < KeyObject::KeyboardCount ? movie->KeyboardStates[keyboard].GetPtr() : nullptr;
    // Negative codes compare as large unsigned ones: none is held or toggled.
    call.pResult->SetBool(state && (state->*Query)(uint32_t(code)));
}

void IsDown(CallRecord& call)
{
    KeyState<&KeyboardState::IsKeyDown>(call, "KeyIsDown needs one Argument (the key code)");
}

void IsToggled(CallRecord& call)
{
    KeyState<&KeyboardState::IsKeyToggled>(call, "KeyIsToggled needs one Argument (the key code)");
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry KeyMethods[] = {
    {"getAscii", GetAscii},   {"getCode", GetCode}, {"isDown", IsDown},
    {"isToggled", IsToggled}, {nullptr, nullptr},
};
// Four methods and the terminator; a method added to the table needs this count raised.
static_assert(std::size(KeyMethods) == 4 + 1);

const ClassRow KeyClassRow = {
    Builtin_Key, NoConstructorWork, nullptr, nullptr, nullptr, KeyMethods,
};

} // namespace Lodestone::Fx::AS2
