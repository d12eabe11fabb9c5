#pragma once
// The global functions of the older script engine: trace, the text-to-number readers, the number
// and frame tests, URL and HTML escaping, member-flag control, the native lookup, updateAfterEvent
// and the timer and IME functions (GlobalTimerFunctions.h). The script globals install the table on
// "_global", hidden from enumeration, when they make it.
//
// An argument at or past the call's count reads as Undefined, whatever lies deeper on the stack.
// Threading: the movie's thread. Errors: none are reported; a missing or unusable argument gives
// the function's fallback result.
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"

#include <cstdint>

namespace Lodestone::Fx::AS2
{

struct FunctionTableEntry;

// The 21 functions in their fixed order and the null pair that ends them.
inline constexpr unsigned GlobalFunctionCount = 21;
extern const FunctionTableEntry GlobalFunctions[GlobalFunctionCount + 1];

// Gives every member it visits the flags (flags & ~Clear) | Set.
class PropFlagsVisitor final : public MemberVisitor
{
public:
    PropFlagsVisitor(MemberInterface* target, const NameContext& names, uint8_t set, uint8_t clear)
        : pTarget(target), Names(names), Set(set), Clear(clear)
    {
    }
    void Visit(const ASString& name, const Value&, uint8_t flags) override
    {
        pTarget->SetMemberFlags(Names, name, uint8_t((flags & ~Clear) | Set));
    }

private:
    MemberInterface* pTarget;
    NameContext Names;
    uint8_t Set;
    uint8_t Clear;
};

} // namespace Lodestone::Fx::AS2
