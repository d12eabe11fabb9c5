#pragma once
// Name resolution ahead of execution: what a find or getlex of a method being traced will reach,
// from what the tracer knows of the method's scope stack, its captured chain and the loaded scripts.
//
// Threading: the movie's script thread. Errors: answers false only when running a script's
// initialiser (which taking its global object does once) left an exception pending.
// The tracer passes runInitialisers false: translating must not run script code out of order, so a
// name whose script has not started its initialiser stays unresolved.
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class Multiname;
class VMAppDomain;

// One entry of a traced scope stack: its traits when the tracer knows its type (else null), whether
// it is a with-scope, and the value when the tracer knows it.
struct TracedScopeEntry
{
    Traits* pTraits = nullptr;
    bool WithScope = false;
    Value Known;
};

struct ScopeResolution
{
    PropRef Ref;        // not found: nothing resolved
    int32_t Level = -1; // 0 the traced stack, 1 the captured chain, 2 the scripts
    uint64_t Index = 0; // entry of that level
};

// The traced stack is searched from its top (scope[count - 1]) down, then the captured chain from
// its innermost entry; a with-scope in either ends the search unresolved. Names with run-time parts
// are never resolved. domain: the application domain of the method's file.
[[nodiscard]] bool ResolveScopeProperty(VM& vm, VMAppDomain& domain, const TracedScopeEntry* scope,
                                        uint64_t scopeCount, const Value* captured, uint64_t capturedCount,
                                        const Multiname& mn, ScopeResolution& out,
                                        bool runInitialisers = true);

} // namespace Lodestone::Fx::AS3
