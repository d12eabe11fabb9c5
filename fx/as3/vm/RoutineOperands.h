#pragma once
// Operand decoding shared by the instruction routines.
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class CallFrame;
class Multiname;
class VM;

// The multiname of a word-code operand with its run-time parts popped off the operand stack; false with
// an exception pending (VerifyError 1032 for an index past the file's pool).
bool ReadOperandMultiname(VM& vm, CallFrame& frame, uint64_t word, Multiname& mn);

} // namespace Lodestone::Fx::AS3
