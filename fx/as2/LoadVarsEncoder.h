#pragma once
// The form text of a LoadVars object: one "name=value&" group per enumerable member, both sides
// escaped byte by byte (only ASCII letters and digits stay), so no name or value can split a group.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "kernel/StringBuffer.h"

namespace Lodestone::Fx::AS2
{

class CallRecord;

class LoadVarsEncoder final : public MemberVisitor
{
public:
    // Neither is owned; groups are appended to out.
    LoadVarsEncoder(ScriptEnvironment* env, StringBuffer* out) : pEnv(env), pOut(out) {}
    void Visit(const ASString& name, const Value& value, uint8_t flags) override;

private:
    ScriptEnvironment* pEnv;
    StringBuffer* pOut;
};

// The encoded members of object without the last "&"; empty for an object with no members.
ASString EncodeLoadVars(ScriptEnvironment* env, MemberInterface* object);

// LoadVars.prototype.toString.
void LoadVarsToString(CallRecord& call);

} // namespace Lodestone::Fx::AS2
