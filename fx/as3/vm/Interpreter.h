#pragma once
// What the interpreter loop shares with the call instructions.
//
// CallArgs: the arguments of one call, moved (bitwise, references kept) off the operand stack: up to
// InlineCount in the record itself, more in an area of the machine's argument stack. The receiver slot stays
// on the stack and receives the result. Destroying the record releases the arguments still held (a callee's
// binding moves those it takes and leaves undefined behind).
//
// Threading: the movie's script thread.
#include "fx/as3/vm/Value.h"
#include "fx/as3/vm/ValueStack.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VM;

struct CallArgs
{
    static constexpr unsigned InlineCount = 8;

    // Moves the top argc values of the machine's operand stack; the receiver (the value below them)
    // becomes the top. An area that cannot be had leaves ArgCount 0 with Error 1000 pending.
    CallArgs(VM& vm, unsigned argc);
    ~CallArgs();
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;

    Value* GetArgs() { return pArgs; }
    unsigned GetCount() const { return ArgCount; }
    Value& GetReceiver() { return *pReceiver; }

private:
    unsigned ArgCount;
    Value* pArgs;
    Value* pReceiver;
    PagedValueStack* pArea = nullptr; // the argument stack, when the arguments are there
    PagedValueStack::Snapshot Saved;
    alignas(Value) unsigned char Inline[InlineCount * sizeof(Value)];
};

} // namespace Lodestone::Fx::AS3
