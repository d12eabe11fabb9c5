#pragma once
// Writes the word code of a traced body: instructions in emission order, the operand-stack depth
// (for the body's max stack), branch words (backward ones at once, forward ones patched at the end),
// constants as immediate operands kept alive by the file, and the body's handler entries.
//
// Ownership: patch records and handler ranges live in the translation's arena; the word code is the
// body's. Errors: memory failure is sticky, Finish answers false and leaves the code empty.
// Threading: the translation's thread.
#include "fx/as3/vm/Opcodes.h"
#include "fx/as3/vm/TracerTypes.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VMAbcFile;
struct MethodBodyInfo;

struct TracerHandlerRange
{
    uint32_t Start = 0;
    uint32_t End = 0;
    TracerHandlerRange* pNext = nullptr;
};

// The emission state an IR block carries.
struct TracerEmitBlock
{
    uint32_t Mark = 0;   // the emission generation that wrote it
    uint32_t Listed = 0; // the generation whose handler table lists it
    int64_t Start = -1;  // word positions [Start, End)
    int64_t End = -1;
    int32_t EntryDepth = -1;
    bool Traced = false;                   // has nodes; an untraced handler gets no entries
    TracerHandlerRange* pRanges = nullptr; // as a handler: the word ranges it covers, by start
};

// The opposite conditional branch (iftrue and iffalse, iflt and ifnlt, ...); the opcode itself when
// it has none.
Opcode InvertBranch(Opcode op);

class TracerEmitter
{
public:
    TracerEmitter(VMAbcFile& file, MethodBodyInfo& body, TracerArena& arena);

    // Empties the body's code and takes the next generation.
    void Begin();
    // False when the block was emitted already in this emission. next is the block emitted after
    // it (null: none or the exit block), for jump elision.
    bool BeginBlock(TracerEmitBlock& block, const TracerEmitBlock* next, int32_t entryDepth);
    void EndBlock();
    // The current block lies inside the handler's try range.
    void CoverBlock(TracerEmitBlock& handler);

    // An opcode word with its stack effect; operands follow through Operand.
    void Instruction(Opcode op, uint32_t pops, uint32_t pushes, uint64_t hint = 0);
    void Operand(uint64_t word);
    void PushConstant(const TracerTypeTable& types, const TracerType* constant);

    // Control flow; a null target is the exit block.
    void Edge(const TracerEmitBlock* target);
    void ConditionalBranch(Opcode op, const TracerEmitBlock* taken, const TracerEmitBlock* fallThrough,
                           uint64_t hint = 0);
    void TypeBranch(const Traits* type, const TracerEmitBlock* taken, const TracerEmitBlock* fallThrough);
    void Switch(const TracerEmitBlock* defaultTarget, const TracerEmitBlock* const* cases,
                uint32_t caseCount);
    // throw, returnvoid or returnvalue.
    void Terminator(Opcode op);
    void BranchTarget(const TracerEmitBlock* target, int32_t delta);

    // Patches the forward branches and appends the handler entries: entryHandlers has one handler
    // block per exception entry of the body in table order (null when none). False when memory ran
    // out or a branch names a block never emitted; the code is then empty.
    [[nodiscard]] bool Finish(TracerEmitBlock* const* entryHandlers, uint32_t entryCount,
                              uint32_t firstExceptionRecord);

    uint32_t GetMaxStack() const { return MaxStack; }
    uint32_t GetGeneration() const { return Generation; }
    int32_t GetDepth() const { return Depth; }
    [[nodiscard]] bool Ok() const { return !Failed; }

private:
    void Word(uint64_t word);
    void Adjust(uint32_t pops, uint32_t pushes);
    uint64_t Position() const;

    struct Patch
    {
        uint64_t Position;
        int32_t Delta;
    };

    VMAbcFile& File;
    MethodBodyInfo& Body;
    TracerArena& Arena;
    ArenaStack<Patch> Patches;
    TracerEmitBlock* pCurrent = nullptr;
    const TracerEmitBlock* pNext = nullptr;
    uint32_t Generation = 0;
    int32_t Depth = 0;
    uint32_t MaxStack = 0;
    bool Failed = false;
};

} // namespace Lodestone::Fx::AS3
