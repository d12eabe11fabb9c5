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

// The branch word of an ABC condition kind (0 iftrue ... 13 ifstrictne) for its operand types: the
// typed forms (Boolean iftrue/iffalse, int/uint/Number comparisons, strict equality of one numeric
// class or of Strings as typed ifeq/ifne) or the plain opcode; nop for an unknown kind.
uint64_t SelectBranchWord(const TracerTypeTable& types, uint32_t kind, const TracerType* a,
                          const TracerType* b);

// Reverse post-order from entry with successors taken in their order (a diamond W->X, W->Y, X->Z,
// Y->Z gives W, Y, X, Z). Iterative on an arena stack. successor(block, i) answers the i-th
// successor or null past the last; mark(block) answers true the first time. out receives the order.
template <class Block, class SuccessorFn, class MarkFn>
bool OrderForEmission(TracerArena& arena, Block* entry, SuccessorFn successor, MarkFn mark, Block** out,
                      uint32_t& count)
{
    struct Frame
    {
        Block* pBlock;
        uint32_t Next;
    };
    ArenaStack<Frame> stack(arena);
    uint32_t finished = 0;
    count = 0;
    if (!entry) return true;
    mark(entry);
    if (!stack.Push({entry, 0})) return false;
    // Post-order into out, reversed at the end.
    while (!stack.IsEmpty())
    {
        Frame& top = stack.Top();
        Block* next = successor(top.pBlock, top.Next);
        if (next)
        {
            ++top.Next;
            if (mark(next) && !stack.Push({next, 0})) return false;
            continue;
        }
        out[finished++] = stack.Pop().pBlock;
    }
    for (uint32_t i = 0; i < finished / 2; ++i)
    {
        Block* t = out[i];
        out[i] = out[finished - 1 - i];
        out[finished - 1 - i] = t;
    }
    count = finished;
    return true;
}

class TracerEmitter
{
public:
    TracerEmitter(VMAbcFile& file, MethodBodyInfo& body, TracerArena& arena);

    // Empties the body's code and takes the next generation; expectedWords sizes the vector once
    // (a large body then grows it rarely).
    void Begin(uint64_t expectedWords = 0);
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
    // branchWord: the opcode with its hint (SelectBranchWord); inverted when taken is the next block.
    void ConditionalBranch(uint64_t branchWord, const TracerEmitBlock* taken,
                           const TracerEmitBlock* fallThrough);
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
