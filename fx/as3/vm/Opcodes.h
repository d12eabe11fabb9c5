#pragma once
// The word-code opcode set. Opcodes.def is the one table; the enum, the names, the operand layouts
// and the interpreter's dispatch table all derive from it.

#include <array>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

enum Opcode : uint8_t
{
#define LS_OPCODE(value, name, operands, flags, hints) Op_##name = value,
#include "fx/as3/vm/Opcodes.def"
#undef LS_OPCODE
};

enum class OperandType : uint8_t
{
    U32,
    I32,
    Mn,
    Off,
    Depth,
    I8,
    F64,
    String,
    Ns,
    Class,
    Activation,
    CatchScope,
    Profile,
    Tagged,
    SlotRef,
    Cache,
    Ignored,
};

enum OpcodeFlag : uint8_t
{
    OpFlag_E = 0x01, // exception check after the instruction
    OpFlag_F = 0x02, // call-frame check after the instruction
    OpFlag_B = 0x04, // branch with an Off operand
    OpFlag_T = 0x08, // no fall-through
    OpFlag_V = 0x10, // variable length (lookupswitch)
    OpFlag_N = 0x20, // one word, no effect
};

// Bit k set: hint kind k (a Value kind) is read by the opcode.
enum OpcodeHints : uint16_t
{
    HintNone = 0,
    HintNumeric = (1u << 2) | (1u << 3) | (1u << 4),
    HintEquality = HintNumeric | (1u << 10),
};

constexpr unsigned MaxOperandCount = 5;

struct OpcodeInfo
{
    const char* Name = nullptr;
    uint8_t OperandCount = 0;
    std::array<OperandType, MaxOperandCount> Operands{};
    uint8_t Flags = 0;
    uint16_t Hints = HintNone;
};

namespace Detail
{
template <typename... T>
constexpr OpcodeInfo MakeOpcodeInfo(const char* name, uint8_t flags, uint16_t hints, T... ops)
{
    static_assert(sizeof...(T) <= MaxOperandCount);
    OpcodeInfo info;
    info.Name = name;
    info.OperandCount = uint8_t(sizeof...(T));
    info.Operands = {ops...};
    info.Flags = flags;
    info.Hints = hints;
    return info;
}

constexpr std::array<OpcodeInfo, 256> BuildOpcodeTable()
{
    using enum OperandType;
    constexpr uint8_t E = OpFlag_E, F = OpFlag_F, B = OpFlag_B, T = OpFlag_T, V = OpFlag_V, N = OpFlag_N;
    std::array<OpcodeInfo, 256> table{};
#define LS_OPCODE_OPS(...) __VA_OPT__(, ) __VA_ARGS__
#define LS_OPCODE(value, name, operands, flags, hints)                                                       \
    table[value] = MakeOpcodeInfo(#name, uint8_t(flags), hints LS_OPCODE_OPS operands);
#include "fx/as3/vm/Opcodes.def"
#undef LS_OPCODE
#undef LS_OPCODE_OPS
    (void)E, (void)F, (void)B, (void)T, (void)V, (void)N;
    return table;
}
} // namespace Detail

inline constexpr std::array<OpcodeInfo, 256> OpcodeTable = Detail::BuildOpcodeTable();

static_assert(
    []
    {
        for (const OpcodeInfo& info : OpcodeTable)
            if (!info.Name) return false;
        return true;
    }(),
    "every opcode value has a line in Opcodes.def");
static_assert(0
#define LS_OPCODE(value, name, operands, flags, hints) +1
#include "fx/as3/vm/Opcodes.def"
#undef LS_OPCODE
                  == 256,
              "one line per opcode value");

constexpr const OpcodeInfo& GetOpcodeInfo(uint8_t op)
{
    return OpcodeTable[op];
}
constexpr const char* GetOpcodeName(uint8_t op)
{
    return OpcodeTable[op].Name;
}
constexpr bool OpcodeHas(uint8_t op, OpcodeFlag flag)
{
    return (OpcodeTable[op].Flags & flag) != 0;
}
// Whether op reads hint as a known operand kind (otherwise it compares generically).
constexpr bool OpcodeReadsHint(uint8_t op, uint64_t hint)
{
    return hint < 16 && ((OpcodeTable[op].Hints >> hint) & 1u) != 0;
}

} // namespace Lodestone::Fx::AS3
