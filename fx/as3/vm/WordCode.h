#pragma once
// Word code: the form in which script code runs. An instruction is an opcode word followed by its
// operand words (Opcodes.def); positions are word indices from 0. The opcode word holds the opcode in
// bits 0-7 and, for the comparisons that read one, an operand-kind hint in bits 8-63.
// Branch offsets count from the word after the off word, except lookupswitch's, which count from
// its opcode word. lookupswitch: opcode, default off, u32 N, then N + 1 case offs.
// Handler entries are the file's ExceptionHandlerRecords (VMAbcFile.h): an instruction is covered
// when the position of its last word lies in [From, To).

#include "fx/as3/vm/Opcodes.h"
#include "fx/as3/vm/VMArray.h"

#include <bit>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

// ---- reading
constexpr Opcode GetOpcode(uint64_t word)
{
    return Opcode(word & 0xFF);
}
constexpr uint64_t GetHint(uint64_t word)
{
    return word >> 8;
}
constexpr uint32_t OperandU32(uint64_t word)
{
    return uint32_t(word);
}
constexpr int32_t OperandI32(uint64_t word)
{
    return int32_t(uint32_t(word));
}
constexpr int32_t OperandOffset(uint64_t word)
{
    return int32_t(uint32_t(word));
}
constexpr uint32_t OperandDepth(uint64_t word)
{
    return uint32_t(word & 0xFFFF);
}
constexpr int32_t OperandI8(uint64_t word)
{
    return int8_t(uint8_t(word));
}
constexpr double OperandF64(uint64_t word)
{
    return std::bit_cast<double>(word);
}
template <typename T>
T* OperandPointer(uint64_t word)
{
    return reinterpret_cast<T*>(uintptr_t(word));
}
// A tagged operand with bit 1 set is a Namespace.
constexpr uint64_t TaggedNamespaceBit = 2;

// ---- writing
constexpr uint64_t MakeOpcodeWord(Opcode op, uint64_t hint = 0)
{
    return uint64_t(op) | hint << 8;
}
constexpr uint64_t EncodeU32(uint32_t v)
{
    return v;
}
constexpr uint64_t EncodeI32(int32_t v)
{
    return uint32_t(v);
}
constexpr uint64_t EncodeF64(double v)
{
    return std::bit_cast<uint64_t>(v);
}
inline uint64_t EncodePointer(const void* p)
{
    return uint64_t(uintptr_t(p));
}

// Words of the instruction at pos, lookupswitch's cases included; 0 when code ends before its count
// word can be read.
inline uint64_t GetInstructionLength(const uint64_t* code, uint64_t size, uint64_t pos)
{
    Opcode op = GetOpcode(code[pos]);
    if (op != Op_lookupswitch) return 1 + GetOpcodeInfo(op).OperandCount;
    if (pos + 2 >= size) return 0;
    return 4 + uint64_t(OperandU32(code[pos + 2]));
}

// Target of the off word at offPos (all branches but lookupswitch).
constexpr int64_t GetBranchTarget(uint64_t offPos, int32_t off)
{
    return int64_t(offPos) + 1 + off;
}
// Target of a lookupswitch offset.
constexpr int64_t GetSwitchTarget(uint64_t switchPos, int32_t off)
{
    return int64_t(switchPos) + off;
}

// Appends instructions to a body's word code. Memory failure is sticky: check Ok() once at the end.
class WordCodeWriter
{
public:
    explicit WordCodeWriter(WordCodeArray& code) : Code(code) {}

    uint64_t GetPosition() const { return Code.GetSize(); }
    [[nodiscard]] bool Ok() const { return !Failed; }

    void Word(uint64_t word)
    {
        if (!Failed && !Code.PushBack(word)) Failed = true;
    }
    void Emit(Opcode op, uint64_t hint = 0) { Word(MakeOpcodeWord(op, hint)); }
    void U32(uint32_t v) { Word(EncodeU32(v)); }
    void I32(int32_t v) { Word(EncodeI32(v)); }
    void F64(double v) { Word(EncodeF64(v)); }
    void Pointer(const void* p) { Word(EncodePointer(p)); }

    // A forward off word to patch later; answers its position.
    uint64_t ForwardOffset()
    {
        uint64_t pos = GetPosition();
        Word(0);
        return pos;
    }
    // Writes target - (offPos + 1) into the off word at offPos.
    void PatchForward(uint64_t offPos, uint64_t target)
    {
        if (!Failed) Code[offPos] = EncodeI32(int32_t(int64_t(target) - int64_t(offPos) - 1));
    }
    // A lookupswitch off word at offPos, counted from the switch's opcode word.
    void PatchSwitch(uint64_t switchPos, uint64_t offPos, uint64_t target)
    {
        if (!Failed) Code[offPos] = EncodeI32(int32_t(int64_t(target) - int64_t(switchPos)));
    }
    // An off word branching to a known (earlier) target.
    void BackwardOffset(uint64_t target)
    {
        uint64_t pos = GetPosition();
        Word(EncodeI32(int32_t(int64_t(target) - int64_t(pos) - 1)));
    }

private:
    WordCodeArray& Code;
    bool Failed = false;
};

} // namespace Lodestone::Fx::AS3
