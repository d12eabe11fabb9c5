/*
 * Turns an object's members into form text: the member walk calls the visitor, which appends one
 * escaped group at a time to a buffer shared with EncodeLoadVars, and toString returns the
 * finished string.
 */
#include "fx/as2/LoadVarsEncoder.h"

#include "fx/ASUtils.h"
#include "fx/as2/CallRecord.h"

namespace Lodestone::Fx::AS2
{

void LoadVarsEncoder::Visit(const ASString& name, const Value& value, uint8_t)
{
    ASUtils::Escape(name.ToCStr(), name.GetSize(), *pOut);
    pOut->AppendChar('=');
    const ASString text = value.ToString(pEnv);
    ASUtils::Escape(text.ToCStr(), text.GetSize(), *pOut);
    pOut->AppendChar('&');
}

ASString EncodeLoadVars(ScriptEnvironment* env, MemberInterface* object)
{
    StringBuffer text;
    LoadVarsEncoder encoder(env, &text);
    object->VisitMembers(env->GetNameContext(), &encoder, 0, nullptr);
    // Without members there is no "&" to drop.
    const size_t size = text.GetSize();
    // Members a=1 and b=2 leave "a=1&b=2&", 8 characters, of which 7 are kept.
    return env->CreateStringN(text.ToCStr(), size ? size - 1 : 0);
}

void LoadVarsToString(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_LoadVars))
    {
        call.ReportBadThis("LoadVars");
        return;
    }
    call.pResult->SetString(EncodeLoadVars(call.pEnv, call.pThis));
}

} // namespace Lodestone::Fx::AS2
