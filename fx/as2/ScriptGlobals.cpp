#include "fx/as2/ScriptGlobals.h"

#include "fx/as2/Environment.h"

namespace Lodestone::Fx::AS2
{

namespace
{
// In BuiltinName order.
const char* const BuiltinTexts[Builtin_Count] = {
    "",          "undefined",       "null",          "true",         "false",
    "valueOf",   "toString",        "[type Function]", "[type Object]", "[object Object]",
    "[property]", "[resolveHandler]", "<bad type>",
};
} // namespace

ScriptGlobals::ScriptGlobals(ASStringManager* strings)
    : pStrings(strings), Names(reinterpret_cast<ASString*>(NameSpace))
{
    pStrings->CreateBuiltinStrings(Names, BuiltinTexts, Builtin_Count);
}

ScriptGlobals::~ScriptGlobals()
{
    pStrings->ReleaseStrings(Names, Builtin_Count);
}

ASStringManager* ScriptEnvironment::GetStringManager() const
{
    return pGlobals->GetStringManager();
}

} // namespace Lodestone::Fx::AS2
