#pragma once
// Operand decoding shared by the instruction routines.
#include <cstdint>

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

} // namespace Lodestone::Fx::AS3
