// Basic blocks of a method body: exception ranges, discovery, unreachable code and the block orders.
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/TracerNodes.h"

#include <array>

namespace Lodestone::Fx::AS3
{

namespace
{

// Splits a method's bytecode into basic blocks, attaches the exception handlers that cover them,
// and puts the blocks into two orders. pBlockAt, indexed by code offset, is the shared map: a
// block is created once per offset and found there afterwards. RegisterExceptionHandlers has to
// come before DiscoverBlocks, since blocks created during discovery look up their handlers in that
// map. DiscoverBlocks then records ends, successors and predecessor counts, and OrderBlocks walks
// those links into a list that DropPredecessor later prunes. OrderBlocksForEmission ignores the
// code-level links and follows the edges held in the block nodes.
constexpr uint8_t Abc_throw = 0x03, Abc_label = 0x09, Abc_ifnlt = 0x0c, Abc_jump = 0x10, Abc_iffalse = 0x12,
                  Abc_ifstrictne = 0x1a, Abc_lookupswitch = 0x1b, Abc_pushbyte = 0x24, Abc_returnvoid = 0x47,
                  Abc_returnvalue = 0x48, Abc_debug = 0xef;

// One source row for the opcode table. MakeAbcOpcodeTable copies it into the slot that Opcode
// names, so the order of the rows does not matter.
struct AbcOpcodeRow
{
    uint8_t Opcode;
    // Number of operands that SkipInstruction reads as U30 values. Opcodes without a row get 0
    // there, including the branches, lookupswitch and pushbyte: their operands are not plain U30s,
    // so SkipInstruction handles them before it consults the table. The debug row's 4 is not used
    // for skipping either, for the same reason.
    int8_t Count;
    AbcOperandKind First;
    AbcOperandKind Second;
};

// Opcodes with operands; every other defined opcode has none.
constexpr AbcOpcodeRow Rows[] = {
    {0x04, 1, AbcOperand_Multiname, AbcOperand_Plain},   // getsuper
    {0x05, 1, AbcOperand_Multiname, AbcOperand_Plain},   // setsuper
    {0x06, 1, AbcOperand_String, AbcOperand_Plain},      // dxns
    {0x08, 1, AbcOperand_Register, AbcOperand_Plain},    // kill
    {0x25, 1, AbcOperand_Plain, AbcOperand_Plain},       // pushshort
    {0x2c, 1, AbcOperand_String, AbcOperand_Plain},      // pushstring
    {0x2d, 1, AbcOperand_Int, AbcOperand_Plain},         // pushint
    {0x2e, 1, AbcOperand_UInt, AbcOperand_Plain},        // pushuint
    {0x2f, 1, AbcOperand_Double, AbcOperand_Plain},      // pushdouble
    {0x31, 1, AbcOperand_Namespace, AbcOperand_Plain},   // pushnamespace
    {0x32, 2, AbcOperand_Register, AbcOperand_Register}, // hasnext2
    {0x40, 1, AbcOperand_Method, AbcOperand_Plain},      // newfunction
    {0x41, 1, AbcOperand_Plain, AbcOperand_Plain},       // call
    {0x42, 1, AbcOperand_Plain, AbcOperand_Plain},       // construct
    {0x43, 2, AbcOperand_Plain, AbcOperand_Plain},       // callmethod
    {0x44, 2, AbcOperand_Method, AbcOperand_Plain},      // callstatic
    {0x45, 2, AbcOperand_Multiname, AbcOperand_Plain},   // callsuper
    {0x46, 2, AbcOperand_Multiname, AbcOperand_Plain},   // callproperty
    {0x49, 1, AbcOperand_Plain, AbcOperand_Plain},       // constructsuper
    {0x4a, 2, AbcOperand_Multiname, AbcOperand_Plain},   // constructprop
    {0x4c, 2, AbcOperand_Multiname, AbcOperand_Plain},   // callproplex
    {0x4e, 2, AbcOperand_Multiname, AbcOperand_Plain},   // callsupervoid
    {0x4f, 2, AbcOperand_Multiname, AbcOperand_Plain},   // callpropvoid
    {0x53, 1, AbcOperand_Plain, AbcOperand_Plain},       // applytype
    {0x55, 1, AbcOperand_Plain, AbcOperand_Plain},       // newobject
    {0x56, 1, AbcOperand_Plain, AbcOperand_Plain},       // newarray
    {0x58, 1, AbcOperand_Class, AbcOperand_Plain},       // newclass
    {0x59, 1, AbcOperand_Multiname, AbcOperand_Plain},   // getdescendants
    {0x5a, 1, AbcOperand_Exception, AbcOperand_Plain},   // newcatch
    {0x5d, 1, AbcOperand_Multiname, AbcOperand_Plain},   // findpropstrict
    {0x5e, 1, AbcOperand_Multiname, AbcOperand_Plain},   // findproperty
    {0x60, 1, AbcOperand_Multiname, AbcOperand_Plain},   // getlex
    {0x61, 1, AbcOperand_Multiname, AbcOperand_Plain},   // setproperty
    {0x62, 1, AbcOperand_Register, AbcOperand_Plain},    // getlocal
    {0x63, 1, AbcOperand_Register, AbcOperand_Plain},    // setlocal
    {0x65, 1, AbcOperand_Plain, AbcOperand_Plain},       // getscopeobject
    {0x66, 1, AbcOperand_Multiname, AbcOperand_Plain},   // getproperty
    {0x68, 1, AbcOperand_Multiname, AbcOperand_Plain},   // initproperty
    {0x6a, 1, AbcOperand_Multiname, AbcOperand_Plain},   // deleteproperty
    {0x6c, 1, AbcOperand_Plain, AbcOperand_Plain},       // getslot
    {0x6d, 1, AbcOperand_Plain, AbcOperand_Plain},       // setslot
    {0x6e, 1, AbcOperand_Plain, AbcOperand_Plain},       // getglobalslot
    {0x6f, 1, AbcOperand_Plain, AbcOperand_Plain},       // setglobalslot
    {0x80, 1, AbcOperand_Multiname, AbcOperand_Plain},   // coerce
    {0x86, 1, AbcOperand_Multiname, AbcOperand_Plain},   // astype
    {0x92, 1, AbcOperand_Register, AbcOperand_Plain},    // inclocal
    {0x94, 1, AbcOperand_Register, AbcOperand_Plain},    // declocal
    {0xb2, 1, AbcOperand_Multiname, AbcOperand_Plain},   // istype
    {0xb9, 2, AbcOperand_Plain, AbcOperand_Plain},       // word-code call forms
    {0xba, 2, AbcOperand_Plain, AbcOperand_Plain},       {0xbb, 2, AbcOperand_Plain, AbcOperand_Plain},
    {0xc2, 1, AbcOperand_Register, AbcOperand_Plain}, // inclocal_i
    {0xc3, 1, AbcOperand_Register, AbcOperand_Plain}, // declocal_i
    {0xef, 4, AbcOperand_Plain, AbcOperand_Plain},    // debug
    {0xf0, 1, AbcOperand_Plain, AbcOperand_Plain},    // debugline
    {0xf1, 1, AbcOperand_String, AbcOperand_Plain},   // debugfile
    {0xf2, 1, AbcOperand_Plain, AbcOperand_Plain},    // bkptline
};

// The values are decimal, unlike the hex rows above: 95 here is 0x5f. Opcodes listed here get a
// count of -1 in the table, which keeps them apart from defined opcodes with no operands.
constexpr bool IsNoOpcode(unsigned op)
{
    return op == 0 || op == 1 || op == 75 || op == 77 || op == 91 || op == 92 || op == 95 || op == 129 ||
           op == 131 || op == 132 || op == 136 || op == 137 || op == 154 || op == 207 ||
           (op >= 216 && op <= 238) || op >= 243;
}

// Every slot first gets -1 or 0, then the rows overwrite their own slots. The rows are applied
// last, so a row wins over IsNoOpcode if an opcode ever appears in both.
constexpr std::array<AbcOpcodeInfo, 256> MakeAbcOpcodeTable()
{
    std::array<AbcOpcodeInfo, 256> table{};
    for (unsigned op = 0; op < 256; ++op)
        table[op].U30Count = IsNoOpcode(op) ? -1 : 0;
    for (const AbcOpcodeRow& row : Rows)
    {
        table[row.Opcode].U30Count = row.Count;
        table[row.Opcode].Operands[0] = row.First;
        table[row.Opcode].Operands[1] = row.Second;
    }
    return table;
}

constexpr std::array<AbcOpcodeInfo, 256> AbcOpcodes = MakeAbcOpcodeTable();
// Checks one opcode of each sort at compile time: two operands from a row, undefined, and defined
// without operands.
static_assert(AbcOpcodes[0x46].U30Count == 2 && AbcOpcodes[0x5f].U30Count == -1 &&
              AbcOpcodes[0x47].U30Count == 0);

// The range 0x0c to 0x1b takes in the conditional branches as well as jump and lookupswitch. They
// count as transfers although they can fall through, because DiscoverBlocks writes their
// fall-through edge itself and its link step must not add a second one.
bool IsTransfer(uint8_t op)
{
    return op == Abc_throw || (op >= Abc_ifnlt && op <= Abc_lookupswitch) || op == Abc_returnvoid ||
           op == Abc_returnvalue;
}

// Walk generations, per thread: a walk never clears its marks, only a wrap does.
thread_local uint32_t OrderGeneration = 0; // 30 bits, in the code blocks' order marks
thread_local uint32_t EmitGeneration = 0;  // 27 bits, in the block nodes' kind words

} // namespace

const AbcOpcodeInfo& GetAbcOpcodeInfo(uint8_t opcode)
{
    return AbcOpcodes[opcode];
}

// Moves position past one instruction and returns its opcode. Past the end of the code the opcode
// reads as 0 and position still grows by at least one, so loops over it finish. The new position
// can lie beyond CodeLength, and callers compare with < or >= rather than testing for equality.
uint8_t Tracer::SkipInstruction(uint64_t& position) const
{
    size_t pos = size_t(position);
    const size_t size = size_t(CodeLength);
    const uint8_t op = pos < size ? pCode[pos] : 0;
    ++pos;
    if (op >= Abc_ifnlt && op <= Abc_ifstrictne)
        pos += 3;
    else if (op == Abc_lookupswitch)
    {
        pos += 3;
        // The stored count is one less than the number of case offsets. A count of 2 means three
        // offsets of 3 bytes each, so 9 bytes follow it.
        const uint32_t cases = AbcFileReader::ReadU30At(pCode, size, &pos);
        // Verification bounded the count by the code; past the end the reader gives zeros anyway.
        if (!(cases & 0x80000000u)) pos += 3 * (uint64_t(cases) + 1);
    }
    else if (op == Abc_pushbyte)
        ++pos;
    else if (op == Abc_debug)
    {
        // The operands of debug alternate between a raw byte and a U30, twice over, so the generic
        // loop below would misread them.
        ++pos;
        AbcFileReader::ReadU30At(pCode, size, &pos);
        ++pos;
        AbcFileReader::ReadU30At(pCode, size, &pos);
    }
    else
    {
        const int count = AbcOpcodes[op].U30Count;
        // An undefined opcode has a count of -1, so the loop does not run and the instruction is
        // taken as a single byte.
        for (int i = 0; i < count && i < 2; ++i)
            ReadCodeU30(pCode, size, &pos);
    }
    position = pos;
    return op;
}

// ---- blocks

Tracer::CodeBlock* Tracer::FindBlockAt(uint64_t offset) const
{
    return offset <= CodeLength ? pBlockAt[offset] : nullptr;
}

// Returns the block that starts at offset, creating it on first use. Null means an allocation
// failed or the offset is outside the code. A branch that goes below zero arrives here wrapped to
// a huge unsigned value, so the one upper-bound test catches it too. Offset CodeLength itself is
// accepted, which gives a conditional branch at the very end of the code a fall-through block.
Tracer::CodeBlock* Tracer::GetBlockAt(uint64_t offset, bool attach)
{
    if (offset > CodeLength) return nullptr;
    if (CodeBlock* block = pBlockAt[offset]) return block;
    auto* block = Arena.New<CodeBlock>();
    if (!block) return nullptr;
    block->StartOffset = uint32_t(offset);
    block->pNode = NewBlockNode(block, LocalCount, MaxStack, MaxScopeDepth);
    if (!block->pNode) return nullptr;
    pBlockAt[offset] = block;
    ++BlockCount;
    // Attaching requires each covering range's target block to be in pBlockAt already.
    // RegisterExceptionHandlers passes false while it is still creating those blocks and attaches
    // in a second pass.
    if (attach && !AttachHandlers(block)) return nullptr;
    return block;
}

// Gives the block the handlers of the ranges that contain its start, in exception table order,
// with matching arrays on the code block and its node. Only the start offset is tested, and the
// range is half-open: for From 10 and To 30, a block at 10 or 29 is covered and one at 30 is not.
// A block that already has handlers is left alone, so repeated calls are harmless.
bool Tracer::AttachHandlers(CodeBlock* block)
{
    if (block->pHandlers || ExceptionCount == 0) return true;
    uint32_t count = 0;
    for (uint32_t i = 0; i < ExceptionCount; ++i)
        if (pExceptions[i].From <= block->StartOffset && block->StartOffset < pExceptions[i].To) ++count;
    if (count == 0) return true;
    block->pHandlers = Arena.NewArray<CodeBlock*>(count);
    block->pNode->pHandlers = Arena.NewArray<BlockNode*>(count);
    if (!block->pHandlers || !block->pNode->pHandlers) return false;
    uint32_t k = 0;
    for (uint32_t i = 0; i < ExceptionCount; ++i)
    {
        const AbcExceptionInfo& info = pExceptions[i];
        if (!(info.From <= block->StartOffset && block->StartOffset < info.To)) continue;
        // Dereferenced without a null test two lines below, so the target's block must have been
        // created before any covered block is attached.
        CodeBlock* handler = pBlockAt[info.Target];
        block->pHandlers[k] = handler;
        block->pNode->pHandlers[k] = handler->pNode;
        ++k;
    }
    block->HandlerCount = block->pNode->HandlerCount = count;
    return true;
}

// Works in two passes: the first creates every block that the exception table calls for, the
// second attaches handlers to them. One pass would not do, because a range can cover a block while
// the target of a later table entry has no block yet. A block must already exist at offset 0 when
// this is called, because the last line attaches handlers to it.
bool Tracer::RegisterExceptionHandlers()
{
    // Read before the loop adds this method's own entries, so it is the count of those that came
    // earlier.
    Body.FirstExceptionType = pFile->GetExceptionTypeCount();
    for (uint32_t i = 0; i < ExceptionCount; ++i)
    {
        const AbcExceptionInfo& info = pExceptions[i];
        CodeBlock* from = GetBlockAt(info.From, false);
        if (!from) return false;
        from->Flags |= CodeBlock::Flag_TryStart;
        // The instruction at `to` stays in the range's last block; a block starts after it. A `to` at
        // the code's end has no instruction to step over.
        if (info.To < CodeLength)
        {
            uint64_t after = info.To;
            SkipInstruction(after);
            if (after < CodeLength && !GetBlockAt(after, false)) return false;
        }
        CodeBlock* target = GetBlockAt(info.Target, false);
        if (!target) return false;
        target->Flags |= CodeBlock::Flag_Handler;
        target->ExceptionType = info.ExceptionType;
        if (!pFile->AddExceptionType(info.ExceptionType, info.VarName)) return false;
    }
    // Every block made so far starts at one of the offsets above.
    for (uint32_t i = 0; i < ExceptionCount; ++i)
    {
        const AbcExceptionInfo& info = pExceptions[i];
        // This pass has to work out the same offsets as the first one. The lookups in pBlockAt
        // rely on the first pass having created a block at each.
        if (!AttachHandlers(pBlockAt[info.From])) return false;
        if (info.To < CodeLength)
        {
            uint64_t after = info.To;
            SkipInstruction(after);
            if (after < CodeLength && !AttachHandlers(pBlockAt[after])) return false;
        }
        if (!AttachHandlers(pBlockAt[info.Target])) return false;
    }
    return AttachHandlers(pBlockAt[0]);
}

// Moves position over code that follows a transfer and that nothing reaches so far. It stops in
// front of another block's start, in front of a label, just after the next transfer, or at the end
// of the code. Only in the first case does it close the given block, and only if that block has no
// end yet.
void Tracer::SkipUnreachableCode(uint64_t& position, CodeBlock* block)
{
    while (position < CodeLength)
    {
        CodeBlock* here = pBlockAt[position];
        if (here && here != block)
        {
            if (block->EndOffset == 0) block->EndOffset = uint32_t(position);
            return;
        }
        const uint64_t at = position;
        const uint8_t op = SkipInstruction(position);
        if (op == Abc_label)
        {
            // Steps back onto the label, so that DiscoverBlocks sees the opcode and starts a block
            // there.
            position = at;
            return;
        }
        if (IsTransfer(op)) return;
    }
}

// Walks the code once from front to back, with current as the block being filled and an EndOffset
// of 0 meaning not closed yet. Targets ahead of the walk simply get a block for it to run into,
// while targets behind it may split a block. PredecessorCount counts successor entries and leaves
// out handler edges and the method's entry. Returns false when an allocation fails or when a
// conditional branch or switch target lies outside the code.
bool Tracer::DiscoverBlocks()
{
    if (CodeLength == 0) return true;
    uint64_t pos = 0;
    CodeBlock* current = pBlockAt[0];
    CodeBlock* previous = nullptr;
    // Any opcode that is not a transfer will do here; the value is replaced as soon as the first
    // instruction is read.
    uint8_t lastOp = 0x02;
    bool transfer = false;
    // Closes from where the walk now stands and, if the last instruction can fall through, makes
    // to its only successor. When both are the same block nothing happens. That is the usual case
    // inside a block, and also right after a branch, whose case has already moved current to the
    // next block.
    auto link = [&](CodeBlock* from, CodeBlock* to) -> bool
    {
        if (!from || from == to) return true;
        if (from->EndOffset == 0) from->EndOffset = uint32_t(pos);
        if (IsTransfer(lastOp) || !to) return true;
        from->pSuccessors = Arena.NewArray<CodeBlock*>(1);
        if (!from->pSuccessors) return false;
        from->pSuccessors[0] = to;
        from->SuccessorCount = 1;
        ++to->PredecessorCount;
        return true;
    };
    // A block obtained behind the walk may start inside a block already walked: that block is split
    // there, its second part taking over its end and successors.
    auto obtain = [&](uint64_t offset) -> CodeBlock*
    {
        if (offset >= pos || pBlockAt[offset]) return GetBlockAt(offset);
        uint64_t start = offset;
        // The nearest block start at or before the offset is the only block that can contain it.
        while (start > 0 && !pBlockAt[start])
            --start;
        CodeBlock* containing = pBlockAt[start];
        CodeBlock* block = GetBlockAt(offset);
        if (!block || !containing) return block;
        // A block that ended at or before the offset does not contain it: the target then lies in
        // code that was skipped, and there is nothing to split.
        const bool closed = containing->EndOffset != 0 && containing->EndOffset <= offset;
        if (closed) return block;
        // Example: the block at 10 is being walked and a branch whose opcode is at 37 targets 25.
        // The branch case has already set the end to 38, so the new block becomes 25 to 38 and the
        // old one 10 to 25, with the new block as its single successor.
        block->EndOffset = containing->EndOffset;
        block->pSuccessors = containing->pSuccessors;
        block->SuccessorCount = containing->SuccessorCount;
        containing->EndOffset = uint32_t(offset);
        containing->pSuccessors = Arena.NewArray<CodeBlock*>(1);
        if (!containing->pSuccessors) return nullptr;
        containing->pSuccessors[0] = block;
        containing->SuccessorCount = 1;
        ++block->PredecessorCount;
        // The walk is inside the second part now. Without this the caller would store the branch's
        // successors on the first part and overwrite the fall-through edge made above.
        if (current == containing) current = block;
        return block;
    };
    while (pos < CodeLength)
    {
        if (transfer)
        {
            transfer = false;
            // Handlers are exempt because exception edges are not counted as predecessors. A label
            // is exempt because it may be the head of a loop whose backward branch has not been
            // walked yet, so a count of 0 proves nothing there.
            if (current && !current->IsHandler() && current->PredecessorCount == 0 && pCode[pos] != Abc_label)
            {
                SkipUnreachableCode(pos, current);
                continue;
            }
        }
        previous = current;
        // Runs into blocks created earlier, such as forward branch targets and exception range
        // boundaries. The link below then closes the block before it.
        if (CodeBlock* here = pBlockAt[pos]) current = here;
        if (previous && !link(previous, current)) return false;
        const uint64_t at = pos;
        const uint8_t op = pCode[pos++];
        lastOp = op;
        // A branch with a bad target ends its block with no successor: tracing it refuses.
        const bool badTarget = pOffsetFlags && (pOffsetFlags[at] & OffsetBadTarget);
        if (badTarget)
        {
            pos = at;
            SkipInstruction(pos);
        }
        if (badTarget || op == Abc_throw || op == Abc_returnvoid || op == Abc_returnvalue)
        {
            current->EndOffset = uint32_t(pos);
            if (pos < CodeLength)
            {
                current = GetBlockAt(pos);
                if (!current) return false;
            }
            else
                current = nullptr;
            transfer = true;
            // Skipping needs a block to compare with; none after the last instruction.
            if (!current) break;
        }
        else if (op == Abc_label)
        {
            if (current->StartOffset != at)
            {
                // The label starts a block that the current one falls into.
                CodeBlock* labelBlock = GetBlockAt(at);
                if (!labelBlock || !link(current, labelBlock)) return false;
                // When link closes the block it uses pos, which is already past the label's opcode
                // byte. For a label at 20 it would write 21, so the end is set back to 20.
                current->EndOffset = uint32_t(at);
                current = labelBlock;
            }
        }
        else if ((op >= Abc_ifnlt && op <= Abc_ifstrictne && op != Abc_jump))
        {
            // Set before obtain runs, because a backward branch may split this very block and the
            // split hands this end to the second part.
            current->EndOffset = uint32_t(pos);
            size_t p = size_t(pos);
            const int32_t offset = AbcFileReader::ReadS24(pCode, size_t(CodeLength), &p);
            pos = p;
            CodeBlock* target = obtain(uint64_t(int64_t(pos) + offset));
            CodeBlock* next = GetBlockAt(pos);
            if (!target || !next) return false;
            // If target and next are the same block it is counted twice, in step with its two
            // successor entries. DropPredecessor takes one off per entry, so the counts and the
            // arrays must agree.
            ++target->PredecessorCount;
            ++next->PredecessorCount;
            current->pSuccessors = Arena.NewArray<CodeBlock*>(2);
            if (!current->pSuccessors) return false;
            current->pSuccessors[0] = target;
            current->pSuccessors[1] = next;
            current->SuccessorCount = 2;
            current = next;
        }
        else if (op == Abc_jump)
        {
            current->EndOffset = uint32_t(pos);
            size_t p = size_t(pos);
            const int32_t offset = AbcFileReader::ReadS24(pCode, size_t(CodeLength), &p);
            pos = p;
            const int64_t targetOffset = int64_t(pos) + offset;
            // A jump out of the code leaves its block without successors instead of failing
            // discovery.
            if (targetOffset >= 0 && uint64_t(targetOffset) < CodeLength)
            {
                CodeBlock* target = obtain(uint64_t(targetOffset));
                if (!target) return false;
                ++target->PredecessorCount;
                current->pSuccessors = Arena.NewArray<CodeBlock*>(1);
                if (!current->pSuccessors) return false;
                current->pSuccessors[0] = target;
                current->SuccessorCount = 1;
            }
            if (pos >= CodeLength) break;
            current = GetBlockAt(pos);
            if (!current) return false;
            transfer = true;
        }
        else if (op == Abc_lookupswitch)
        {
            current->EndOffset = uint32_t(pos);
            size_t p = size_t(pos);
            // Switch offsets count from the opcode itself, whereas branch and jump offsets count
            // from the end of the instruction.
            const uint64_t base = at;
            const int32_t defaultOffset = AbcFileReader::ReadS24(pCode, size_t(CodeLength), &p);
            const uint32_t cases = AbcFileReader::ReadU30At(pCode, size_t(CodeLength), &p);
            const uint64_t caseCount = uint64_t(cases) + 1;
            const uint64_t defaultTarget = uint64_t(int64_t(base) + defaultOffset);
            CodeBlock* defaultBlock = obtain(defaultTarget);
            if (!defaultBlock) return false;
            ++defaultBlock->PredecessorCount;
            // Count the distinct-from-default cases first, then fill.
            size_t scan = p;
            uint64_t k = 0;
            // Cases that go to the default target share its entry, but other repeats are kept.
            // With the switch at 100, a default of +20 and cases +8, +20 and +8, k is 2 and the
            // successors are 120, 108 and 108. The block at 108 then gains two predecessors.
            for (uint64_t c = 0; c < caseCount; ++c)
                if (uint64_t(int64_t(base) + AbcFileReader::ReadS24(pCode, size_t(CodeLength), &scan)) !=
                    defaultTarget)
                    ++k;
            current->pSuccessors = Arena.NewArray<CodeBlock*>(1 + k);
            if (!current->pSuccessors) return false;
            current->pSuccessors[0] = defaultBlock;
            uint32_t n = 1;
            for (uint64_t c = 0; c < caseCount; ++c)
            {
                const uint64_t target =
                    uint64_t(int64_t(base) + AbcFileReader::ReadS24(pCode, size_t(CodeLength), &p));
                if (target == defaultTarget) continue;
                CodeBlock* block = obtain(target);
                if (!block) return false;
                ++block->PredecessorCount;
                // The obtain call above may have split the switch's own block. The split moves
                // this array to the new current, so filling continues in the same array.
                current->pSuccessors[n++] = block;
            }
            // Stored only after the last obtain, on whichever block is current by then.
            current->SuccessorCount = n;
            pos = p;
            if (pos >= CodeLength) break;
            current = GetBlockAt(pos);
            if (!current) return false;
            transfer = true;
        }
        else
        {
            pos = at;
            SkipInstruction(pos);
        }
    }
    // A block whose last instruction falls through to the code's end: its end is the code length.
    if (current && current->EndOffset == 0) current->EndOffset = uint32_t(CodeLength);
    return LinkBlockList();
}

// Scans the offsets upwards, so the list is in code order whatever order the blocks were created
// in. The scan includes CodeLength, where a final conditional branch can have left a block.
bool Tracer::LinkBlockList()
{
    CodeBlock* last = nullptr;
    for (uint64_t offset = 0; offset <= CodeLength; ++offset)
    {
        CodeBlock* block = pBlockAt[offset];
        if (!block) continue;
        block->pPrev = last;
        if (last)
            last->pNext = block;
        else
            pFirstBlock = block;
        last = block;
    }
    // Blocks that discovery never closed end where the next one starts.
    for (CodeBlock* block = pFirstBlock; block; block = block->pNext)
        if (block->EndOffset == 0)
            block->EndOffset = block->pNext ? block->pNext->StartOffset : uint32_t(CodeLength);
    return true;
}

// ---- orders

bool Tracer::OrderBlocks()
{
    if (OrderGeneration >= 0x3fffffffu)
    {
        // The low two bits of the mark are flags that do not belong to the walk and must survive.
        // Clearing the rest and restarting at 1 keeps old marks from matching a reused generation.
        for (CodeBlock* block = pFirstBlock; block; block = block->pNext)
            block->OrderMark &= 3;
        OrderGeneration = 0;
    }
    const uint32_t generation = ++OrderGeneration;
    struct Frame
    {
        CodeBlock* pBlock;
        uint32_t Next; // handlers first, then successors
    };
    ArenaStack<Frame> stack(Arena);
    // A block is marked when it is pushed, so it enters the stack at most once and BlockCount
    // frames are enough.
    if (!stack.Reserve(BlockCount)) return false;
    pOrderFirst = pOrderLast = nullptr;
    auto visit = [&](CodeBlock* block) -> bool
    {
        if ((block->OrderMark >> 2) == generation) return true;
        block->OrderMark = (block->OrderMark & 3) | (generation << 2);
        return stack.Push(Frame{block, 0});
    };
    // An empty block list counts as success, while a failed push on a non-empty one returns false.
    if (!pFirstBlock || !visit(pBlockAt[0])) return pFirstBlock == nullptr;
    while (!stack.IsEmpty())
    {
        Frame& frame = stack.Top();
        CodeBlock* block = frame.pBlock;
        const uint32_t total = block->HandlerCount + block->SuccessorCount;
        if (frame.Next < total)
        {
            const uint32_t i = frame.Next++;
            // Handlers are visited first and so finish first, which puts them late in the reversed
            // list. For a block with handler H and successors S1 and S2, none of them leading to
            // another, the order is the block, S2, S1, H.
            CodeBlock* child =
                i < block->HandlerCount ? block->pHandlers[i] : block->pSuccessors[i - block->HandlerCount];
            if (!visit(child)) return false;
            continue;
        }
        stack.Pop();
        // Post-order, prepended: the list ends up in reverse post-order.
        block->InOrder = true;
        block->pOrderPrev = nullptr;
        block->pOrderNext = pOrderFirst;
        if (pOrderFirst)
            pOrderFirst->pOrderPrev = block;
        else
            pOrderLast = block;
        pOrderFirst = block;
    }
    return true;
}

// Removes one incoming edge from the block. If that was the last one, the block leaves the order
// list and each of its successors loses an edge in turn, using a stack instead of recursion. A
// block whose count was already 0 drops to -1 and is otherwise ignored.
bool Tracer::DropPredecessor(CodeBlock* block)
{
    ArenaStack<CodeBlock*> stack(Arena);
    if (!stack.Push(block)) return false;
    while (!stack.IsEmpty())
    {
        CodeBlock* b = stack.Pop();
        const int32_t before = b->PredecessorCount--;
        // The entry block is reached by the call itself, which no edge counts: losing its last
        // back edge leaves it in place.
        if (b->PredecessorCount == 0 && b->StartOffset == 0) continue;
        if (b->PredecessorCount == 0)
        {
            if (!b->InOrder) continue;
            b->InOrder = false;
            if (b->pOrderPrev)
                b->pOrderPrev->pOrderNext = b->pOrderNext;
            else
                pOrderFirst = b->pOrderNext;
            if (b->pOrderNext)
                b->pOrderNext->pOrderPrev = b->pOrderPrev;
            else
                pOrderLast = b->pOrderPrev;
            b->pOrderPrev = b->pOrderNext = nullptr;
            // Reversed, so the successors are dropped in array order.
            for (uint32_t i = b->SuccessorCount; i-- > 0;)
                if (!stack.Push(b->pSuccessors[i])) return false;
        }
        else if (b->PredecessorCount > 0 && (b->OrderMark & 1))
        {
            // The block lives on with fewer predecessors, so it may have been waiting only for the
            // edge just dropped. With 3 before and 2 linked, the new count of 2 matches and types
            // are propagated now; with 1 linked, another edge is still outstanding and nothing
            // happens.
            const uint32_t linked = b->pNode->LinkedEdges;
            if ((linked == uint32_t(before) || linked == uint32_t(b->PredecessorCount)) &&
                !PropagateTypes(b->pNode))
                return false;
        }
    }
    return true;
}

// Same scheme as OrderBlocks, but over the node graph: edges are found by scanning each block's
// node list, exception edges included. The result is an array in reverse post-order that leaves
// out the exit block and whatever the edges do not reach. With no blocks at all it returns true
// and leaves pEmitOrder and EmitCount untouched.
bool Tracer::OrderBlocksForEmission()
{
    if (EmitGeneration >= 0x7ffffffu)
    {
        // The low five bits hold the node kind and must be kept; only the 27 generation bits above
        // them are cleared.
        for (CodeBlock* block = pFirstBlock; block; block = block->pNext)
            block->pNode->KindWord &= 31;
        EmitGeneration = 0;
    }
    const uint32_t generation = ++EmitGeneration;
    struct Frame
    {
        BlockNode* pBlock;
        Node* pNext; // the next node of the block's list to look at for edges
    };
    ArenaStack<Frame> stack(Arena);
    ArenaStack<BlockNode*> post(Arena);
    auto visit = [&](BlockNode* node) -> bool
    {
        if (node == pExitBlock || (node->KindWord >> 5) == generation) return true;
        node->KindWord = (node->KindWord & 31) | (generation << 5);
        return stack.Push(Frame{node, node->pFirst});
    };
    if (!pFirstBlock || !visit(pBlockAt[0]->pNode)) return pFirstBlock == nullptr;
    while (!stack.IsEmpty())
    {
        Frame& frame = stack.Top();
        Node* node = frame.pNext;
        if (node)
        {
            // Advanced before visit can push, because after a push the top of the stack is the
            // child's frame and this block resumes only once that child is done.
            frame.pNext = node->pNext;
            const uint32_t kind = node->GetKind();
            if ((kind == Node_Edge || kind == Node_ExceptionEdge) &&
                !visit(static_cast<Edge*>(node)->pTarget))
                return false;
            // A switch holds its edges outside the list, default first.
            if (kind == Node_Switch)
            {
                auto* sw = static_cast<TraceOpNode*>(node);
                // All targets are pushed in one go, the default last, so the default is on top and
                // is explored first. Null edges are skipped.
                for (uint32_t i = sw->EdgeCount; i-- > 0;)
                    if (sw->pEdges[i] && !visit(sw->pEdges[i]->pTarget)) return false;
            }
            continue;
        }
        BlockNode* done = frame.pBlock;
        stack.Pop();
        if (!post.Push(done)) return false;
    }
    EmitCount = uint32_t(post.GetSize());
    pEmitOrder = Arena.NewArray<BlockNode*>(EmitCount);
    if (!pEmitOrder) return false;
    // Blocks were pushed as they finished, so reading backwards puts the entry block, which
    // finishes last, at index 0.
    for (uint32_t i = 0; i < EmitCount; ++i)
        pEmitOrder[i] = post[EmitCount - 1 - i];
    return true;
}

} // namespace Lodestone::Fx::AS3
