#include "fx/as2/ScriptGlobals.h"

#include "fx/as2/Environment.h"
#include "fx/core/MovieImpl.h"

#include <iterator>

namespace Lodestone::Fx::AS2
{

namespace
{
// In BuiltinName order.
const char* const BuiltinTexts[] = {
    "",
    "undefined",
    "null",
    "true",
    "false",
    "valueOf",
    "toString",
    "[type Function]",
    "[type Object]",
    "[object Object]",
    "[property]",
    "[resolveHandler]",
    "<bad type>",
    "length",
    "__proto__",
    "__resolve",
    "onEnterFrame",
    "_listeners",
    "constructor",
    "__constructor__",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
};
static_assert(std::size(BuiltinTexts) == Builtin_Count);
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

void ScriptGlobals::RequestPlayListRebuild()
{
    if (pMovie) pMovie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
}

ASStringManager* ScriptEnvironment::GetStringManager() const
{
    return pGlobals->GetStringManager();
}

} // namespace Lodestone::Fx::AS2
