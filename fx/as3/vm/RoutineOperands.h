#pragma once
// Operand decoding shared by the instruction routines.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Value.h"
#include "fx/as3/vm/ValueStack.h"

#include <cstdint>
#include <new>

namespace Lodestone::Fx::AS3
{

struct AbcMultiname;
class CallFrame;
class Multiname;
class VM;

// The file's record for a multiname operand; null with VerifyError 1032 for an index past its pool.
const AbcMultiname* ReadOperandRecord(VM& vm, CallFrame& frame, uint64_t word);

// The multiname of a word-code operand with its run-time parts popped off the operand stack; false with
// an exception pending (VerifyError 1032 for an index past the file's pool).
bool ReadOperandMultiname(VM& vm, CallFrame& frame, uint64_t word, Multiname& mn);

// The object a Value holds; null for every other kind.
inline Object* NonNullObject(const Value& v)
{
    return v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
}

// Moves the top value into v and pops its slot.
inline void PopInto(PagedValueStack& stack, Value& v)
{
    Value* top = stack.GetTop();
    v.Swap(*top);
    top->~Value();
    stack.SetTop(top - 1);
}

// Pushes result moved, leaving it undefined.
inline void PushMoved(PagedValueStack& stack, Value& result)
{
    Value* top = stack.GetTop() + 1;
    new (top) Value();
    top->Swap(result);
    stack.SetTop(top);
}

} // namespace Lodestone::Fx::AS3
