// The routines of instructions whose behaviour is not built yet: each refuses to run with
// VerifyError 1001, so word code that reaches one fails the way unverifiable code does. The file goes
// away as the instructions arrive.
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3
{

#define LS_AS3_ROUTINE(name)                                                                                 \
    void VM::Exec_##name(CallFrame&, const uint64_t*)                                                        \
    {                                                                                                        \
        ThrowVerifyError(FormatErrorText(1001, *this));                                                      \
    }
LS_AS3_PENDING_ROUTINES(LS_AS3_ROUTINE)
#undef LS_AS3_ROUTINE

} // namespace Lodestone::Fx::AS3
