/*
 * Two walks over the words decide whether code may run. The first steps from instruction to
 * instruction by length and sets a bit for each start; the second looks up branch and switch
 * targets in those bits, and the last instruction and the handlers are checked after it. The order
 * matters, because the second walk reads operands without testing the size again. The first
 * failure ends the run and leaves its reason and position in the object.
 */
#include "fx/as3/vm/WordCodeValidator.h"

#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

bool WordCodeValidator::Validate(const uint64_t* code, uint64_t size, const ExceptionHandlerRecord* handlers,
                                 uint32_t handlerCount)
{
    Problem = "";
    Position = 0;
    if (size == 0) return Fail("empty code", 0);

    // Pass 1: instruction starts (a bit per word), lengths and hints.
    struct Bits
    {
        // The destructor frees the bits on each early return. A size of 65 takes (65 + 63) / 64 =
        // 2 words, 16 bytes.
        uint64_t* p;
        ~Bits() { Memory::Free(p); }
    } bits{static_cast<uint64_t*>(Memory::Alloc((size + 63) / 64 * 8))};
    if (!bits.p) return Fail("out of memory", 0);
    uint64_t* starts = bits.p;
    memset(starts, 0, (size + 63) / 64 * 8);
    uint64_t last = 0;
    for (uint64_t pos = 0; pos < size;)
    {
        const uint64_t word = code[pos];
        const Opcode op = GetOpcode(word);
        if (GetHint(word) != 0 && GetOpcodeInfo(op).Hints == HintNone)
            return Fail("bits above the opcode byte of an opcode that reads no hint", pos);
        // A length of zero must fail here, or the loop would stay on the same word.
        const uint64_t length = GetInstructionLength(code, size, pos);
        if (length == 0 || length > size - pos) return Fail("operand cut at the end", pos);
        starts[pos / 64] |= uint64_t(1) << (pos % 64);
        last = pos;
        pos += length;
    }
    // The range is tested before the bits are read. Position 70 is bit 6 of word 1.
    auto isStart = [&](int64_t target) {
        return target >= 0 && uint64_t(target) < size && (starts[uint64_t(target) / 64] >> (target % 64) & 1);
    };

    // Pass 2: targets.
    for (uint64_t pos = 0; pos < size; pos += GetInstructionLength(code, size, pos))
    {
        const Opcode op = GetOpcode(code[pos]);
        const OpcodeInfo& info = GetOpcodeInfo(op);
        if (!(info.Flags & OpFlag_B)) continue;
        if (op == Op_lookupswitch)
        {
            // The operand is one less than the number of case offsets: 2 means three, at pos + 3
            // to pos + 5. It is widened before the addition so that the largest value cannot wrap
            // to 0.
            const uint64_t cases = uint64_t(OperandU32(code[pos + 2])) + 1;
            if (!isStart(GetSwitchTarget(pos, OperandOffset(code[pos + 1]))))
                return Fail("switch default target not an instruction start", pos);
            for (uint64_t c = 0; c < cases; ++c)
                if (!isStart(GetSwitchTarget(pos, OperandOffset(code[pos + 3 + c]))))
                    return Fail("switch case target not an instruction start", pos);
            continue;
        }
        for (unsigned k = 0; k < info.OperandCount; ++k)
            if (info.Operands[k] == OperandType::Off)
            {
                // A branch is measured from its offset word, a switch from the instruction's own
                // position.
                const uint64_t offPos = pos + 1 + k;
                if (!isStart(GetBranchTarget(offPos, OperandOffset(code[offPos]))))
                    return Fail("branch target not an instruction start", pos);
            }
    }

    const Opcode lastOp = GetOpcode(code[last]);
    if (!(GetOpcodeInfo(lastOp).Flags & OpFlag_T)) return Fail("last instruction falls through", last);

    for (uint32_t h = 0; h < handlerCount; ++h)
    {
        const ExceptionHandlerRecord& e = handlers[h];
        // To may equal size, and an empty range with From equal to To passes.
        if (e.From > e.To || e.To > size) return Fail("handler range outside the code", h);
        if (!isStart(e.Target)) return Fail("handler target not an instruction start", h);
    }
    return true;
}

bool WordCodeValidator::Validate(VMAbcFile& file, MethodBodyInfo& body)
{
    // The sum is taken in 64 bits so that a large FirstHandler cannot wrap round to a small index.
    if (body.HandlerCount &&
        uint64_t(body.FirstHandler) + body.HandlerCount > file.GetExceptionHandlerCount())
        return Fail("handler entries outside the file's table", 0);
    const ExceptionHandlerRecord* handlers =
        body.HandlerCount ? &file.GetExceptionHandler(body.FirstHandler) : nullptr;
    return Validate(body.Code.GetDataPtr(), body.Code.GetSize(), handlers, body.HandlerCount);
}

} // namespace Lodestone::Fx::AS3
