/*
 * Turns a stream of blocks, instructions and branches into the 64-bit words of a method body while
 * tracking how deep the operand stack gets. Begin opens an emission; each block then runs from
 * BeginBlock through its instructions to EndBlock, after which CoverBlock may add its word range
 * to a handler. Words are appended to Body.Code, so a branch to a block already started gets its
 * offset at once and a later one waits in Patches. Finish resolves those, adds the handler entries
 * to the file and sets the body's stack size, or empties the code if anything failed.
 */
#include "fx/as3/vm/TracerEmit.h"

#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

namespace Lodestone::Fx::AS3
{

// Each pair is an exact complement, which matters for NaN: iflt turns into ifnlt, not ifge, since
// both iflt and ifge fail on NaN. ConditionalBranch swaps its targets on the strength of this
// table, so a new conditional opcode needs both directions here.
Opcode InvertBranch(Opcode op)
{
    switch (op)
    {
    case Op_iftrue:
        return Op_iffalse;
    case Op_iffalse:
        return Op_iftrue;
    case Op_iftrue_bool:
        return Op_iffalse_bool;
    case Op_iffalse_bool:
        return Op_iftrue_bool;
    case Op_ifnlt:
        return Op_iflt;
    case Op_iflt:
        return Op_ifnlt;
    case Op_ifnle:
        return Op_ifle;
    case Op_ifle:
        return Op_ifnle;
    case Op_ifngt:
        return Op_ifgt;
    case Op_ifgt:
        return Op_ifngt;
    case Op_ifnge:
        return Op_ifge;
    case Op_ifge:
        return Op_ifnge;
    case Op_ifeq:
        return Op_ifne;
    case Op_ifne:
        return Op_ifeq;
    case Op_ifstricteq:
        return Op_ifstrictne;
    case Op_ifstrictne:
        return Op_ifstricteq;
    default:
        return op;
    }
}

namespace
{
// Operands a conditional branch takes off the stack.
uint32_t BranchPops(Opcode op)
{
    switch (op)
    {
    case Op_iftrue:
    case Op_iffalse:
    case Op_iftrue_bool:
    case Op_iffalse_bool:
        return 1;
    // The comparisons take two operands. A new one-operand branch must join the cases above, or
    // the tracked depth drifts.
    default:
        return 2;
    }
}
} // namespace

uint64_t SelectBranchWord(const TracerTypeTable& types, uint32_t kind, const TracerType* a,
                          const TracerType* b)
{
    // Indexed by kind, so the order is fixed: kind 2 gives ifnlt, kind 12 ifstricteq.
    static constexpr Opcode Plain[] = {Op_iftrue, Op_iffalse, Op_ifnlt,      Op_ifnle,     Op_ifngt,
                                       Op_ifnge,  Op_ifeq,    Op_ifne,       Op_iflt,      Op_ifle,
                                       Op_ifgt,   Op_ifge,    Op_ifstricteq, Op_ifstrictne};
    if (kind > 13) return MakeOpcodeWord(Op_nop);
    const Opcode op = Plain[kind];
    if (kind <= 1)
    {
        const bool boolean = a && a->pTraits && a->pTraits == types.Boolean()->pTraits;
        return MakeOpcodeWord(boolean ? (kind == 0 ? Op_iftrue_bool : Op_iffalse_bool) : op);
    }
    // Typed forms need the same class on both sides; an int against a Number keeps the plain
    // opcode.
    if (!a || !b || !a->pTraits || a->pTraits != b->pTraits) return MakeOpcodeWord(op);
    const Traits* t = a->pTraits;
    uint64_t hint = 0;
    if (t == types.Int()->pTraits)
        hint = Value::kInt;
    else if (t == types.UInt()->pTraits)
        hint = Value::kUInt;
    else if (t == types.Number()->pTraits)
        hint = Value::kNumber;
    else if (kind >= 12 && types.IsStringType(a))
        hint = Value::kString;
    if (!hint) return MakeOpcodeWord(op);
    // With one class on both sides strict and loose equality agree, so the strict kinds share the
    // hinted ifeq and ifne.
    if (kind == 12) return MakeOpcodeWord(Op_ifeq, hint);
    if (kind == 13) return MakeOpcodeWord(Op_ifne, hint);
    return MakeOpcodeWord(op, hint);
}

TracerEmitter::TracerEmitter(VMAbcFile& file, MethodBodyInfo& body, TracerArena& arena)
    : File(file), Body(body), Arena(arena), Patches(arena)
{
}

uint64_t TracerEmitter::Position() const
{
    return Body.Code.GetSize();
}

void TracerEmitter::Word(uint64_t word)
{
    // After the first failure no more words are added, so positions stop being meaningful; Finish
    // then discards the code.
    if (!Failed && !Body.Code.PushBack(word)) Failed = true;
}

void TracerEmitter::Begin(uint64_t expectedWords)
{
    (void)Body.Code.Resize(0);
    // The result can be ignored: this only reserves room, and a later PushBack reports a real
    // shortage.
    if (expectedWords > Body.Code.GetCapacity()) (void)Body.Code.SetCapacity(&Body.Code, expectedWords);
    Patches.Clear();
    // A fresh generation makes the Mark and Listed values of earlier emissions stale without
    // visiting the blocks.
    Generation = NextTracerGeneration();
    MaxStack = 0;
    Depth = 0;
    pCurrent = nullptr;
}

bool TracerEmitter::BeginBlock(TracerEmitBlock& block, const TracerEmitBlock* next, int32_t entryDepth)
{
    if (block.Mark == Generation) return false;
    block.Mark = Generation;
    block.Start = int64_t(Position());
    // A depth already set on the block wins over the argument; a negative argument counts as 0.
    if (block.EntryDepth < 0) block.EntryDepth = entryDepth < 0 ? 0 : entryDepth;
    Depth = block.EntryDepth;
    if (uint32_t(Depth) > MaxStack) MaxStack = uint32_t(Depth);
    pCurrent = &block;
    pNext = next;
    return true;
}

void TracerEmitter::EndBlock()
{
    if (pCurrent) pCurrent->End = int64_t(Position());
}

void TracerEmitter::CoverBlock(TracerEmitBlock& handler)
{
    // EndBlock must have run first, as it sets End. A block that wrote no words covers nothing.
    if (!pCurrent || pCurrent->End <= pCurrent->Start) return;
    const auto start = uint32_t(pCurrent->Start), end = uint32_t(pCurrent->End);
    // The first range that overlaps or touches takes the union; later ones it reaches are unlinked.
    TracerHandlerRange** link = &handler.pRanges;
    // Ranges stay sorted and separated by gaps. With [0,4) and [10,12) listed, adding [4,10) stops
    // at the first, extends it to 10, then absorbs the second, leaving [0,12).
    while (*link && (*link)->End < start)
        link = &(*link)->pNext;
    TracerHandlerRange* r = *link;
    if (r && r->Start <= end)
    {
        if (start < r->Start) r->Start = start;
        if (end > r->End) r->End = end;
        while (r->pNext && r->pNext->Start <= r->End)
        {
            if (r->pNext->End > r->End) r->End = r->pNext->End;
            r->pNext = r->pNext->pNext;
        }
        return;
    }
    auto* range = static_cast<TracerHandlerRange*>(
        Arena.Alloc(sizeof(TracerHandlerRange), alignof(TracerHandlerRange)));
    if (!range)
    {
        Failed = true;
        return;
    }
    // Here r is null or starts beyond end, so linking in front of it keeps the order.
    range->Start = start;
    range->End = end;
    range->pNext = r;
    *link = range;
}

void TracerEmitter::Adjust(uint32_t pops, uint32_t pushes)
{
    // The verification layer has checked the depths; a shortfall here is clamped, not wrapped.
    Depth = Depth >= int32_t(pops) ? Depth - int32_t(pops) : 0;
    Depth += int32_t(pushes);
    // The peak is taken after pops and pushes: from depth 3, popping 2 and pushing 1 records 2.
    if (uint32_t(Depth) > MaxStack) MaxStack = uint32_t(Depth);
}

void TracerEmitter::Instruction(Opcode op, uint32_t pops, uint32_t pushes, uint64_t hint)
{
    Word(MakeOpcodeWord(op, hint));
    Adjust(pops, pushes);
}

void TracerEmitter::Operand(uint64_t word)
{
    Word(word);
}

void TracerEmitter::PushConstant(const TracerTypeTable& types, const TracerType* constant)
{
    switch (constant->GetKind())
    {
    case TypeKind_NoValue:
        return;
    case TypeKind_Undefined:
    case TypeKind_Unassigned:
    case TypeKind_NoInfo:
        Instruction(Op_pushundefined, 0, 1);
        return;
    case TypeKind_Boolean:
        Instruction(constant->Const.Bits ? Op_pushtrue : Op_pushfalse, 0, 1);
        return;
    case TypeKind_Number:
        Instruction(Op_pushdouble, 0, 1);
        Word(constant->Const.Bits);
        return;
    case TypeKind_Int:
        Instruction(Op_pushint, 0, 1);
        Word(EncodeI32(constant->Const.IValue));
        return;
    case TypeKind_UInt:
        Instruction(Op_pushuint, 0, 1);
        Word(EncodeU32(uint32_t(constant->Const.Bits)));
        return;
    case TypeKind_String:
    {
        auto* node = static_cast<ASStringNode*>(const_cast<void*>(constant->Const.pConst));
        File.KeepCodeString(node);
        Instruction(Op_pushstring, 0, 1);
        Word(EncodePointer(node));
        return;
    }
    case TypeKind_Value:
    {
        // A tag bit in the value marks a namespace; it is masked off so that the code word holds
        // the plain pointer.
        const uint64_t bits = constant->Const.Bits;
        if (bits & TaggedNamespaceBit)
        {
            // Namespaces are held by the pools and the type table's values: no keep-alive needed.
            Instruction(Op_pushnamespace, 0, 1);
            Word(bits & ~TaggedNamespaceBit);
            return;
        }
        if (bits) File.KeepCodeObject(reinterpret_cast<GcObject*>(uintptr_t(bits)));
        Instruction(Op_pushconstant, 0, 1);
        Word(bits);
        return;
    }
    default:
        // Either way exactly one value is pushed, so the depth stays right for unlisted kinds.
        if (IsNullType(constant))
            Instruction(Op_pushnull, 0, 1);
        else
            Instruction(Op_pushundefined, 0, 1);
        (void)types;
        return;
    }
}

void TracerEmitter::BranchTarget(const TracerEmitBlock* target, int32_t delta)
{
    if (!target) return;
    const uint64_t p = Position();
    // BeginBlock sets Mark and Start before any instruction, so a block branching to itself is
    // resolved here too.
    if (target->Mark == Generation && target->Start >= 0)
    {
        // With delta -1 the offset counts from the word after the operand: operand at 10, target
        // at 20 gives 9, and 11 + 9 = 20.
        Word(EncodeI32(int32_t(target->Start + delta - int64_t(p))));
        return;
    }
    // The operand word holds the target's pointer until Finish reads it back, so a patch needs
    // only position and delta.
    if (!Patches.Push({p, delta})) Failed = true;
    Word(EncodePointer(target));
}

void TracerEmitter::Edge(const TracerEmitBlock* target)
{
    if (!target || target == pNext) return;
    Instruction(Op_jump, 0, 0);
    BranchTarget(target, -1);
}

void TracerEmitter::ConditionalBranch(uint64_t branchWord, const TracerEmitBlock* taken,
                                      const TracerEmitBlock* fallThrough)
{
    Opcode op = GetOpcode(branchWord);
    const uint64_t hint = GetHint(branchWord);
    // When the taken block comes next, inverting lets it fall through and saves the jump. If both
    // targets are the next block, inverting would gain nothing.
    if (taken == pNext && fallThrough != pNext)
    {
        op = InvertBranch(op);
        std::swap(taken, fallThrough);
    }
    Instruction(op, BranchPops(op), 0, hint);
    BranchTarget(taken, -1);
    Edge(fallThrough);
}

void TracerEmitter::TypeBranch(const Traits* type, const TracerEmitBlock* taken,
                               const TracerEmitBlock* fallThrough)
{
    // The type word comes before the offset. This opcode is never inverted, so a taken block that
    // comes next still gets its branch.
    Instruction(Op_ifistype, 1, 0);
    Word(EncodePointer(type));
    BranchTarget(taken, -1);
    Edge(fallThrough);
}

void TracerEmitter::Switch(const TracerEmitBlock* defaultTarget, const TracerEmitBlock* const* cases,
                           uint32_t caseCount)
{
    Instruction(Op_lookupswitch, 1, 0);
    BranchTarget(defaultTarget, 1);
    // The stored number is the last case index, so caseCount must be at least 1; EmitBlocks
    // refuses a switch without cases.
    Word(EncodeU32(caseCount - 1));
    // Switch offsets count from the opcode word. With the opcode at 30, the default sits at 31
    // with delta 1 and case 0 at 33 with delta 3, so both store Start - 30.
    for (uint32_t i = 0; i < caseCount; ++i)
        BranchTarget(cases[i], int32_t(i) + 3);
}

void TracerEmitter::Terminator(Opcode op)
{
    Instruction(op, op == Op_returnvoid ? 0 : 1, 0);
}

bool TracerEmitter::Finish(TracerEmitBlock* const* entryHandlers, uint32_t entryCount,
                           uint32_t firstExceptionRecord)
{
    uint64_t* code = Body.Code.GetDataPtr();
    // Skipped after a failure, because a patch may then point at a word that was never written.
    // The order of patching is irrelevant, as each touches its own word.
    while (!Failed && !Patches.IsEmpty())
    {
        const Patch patch = Patches.Pop();
        const auto* target = OperandPointer<const TracerEmitBlock>(code[patch.Position]);
        if (target->Mark != Generation || target->Start < 0)
        {
            Failed = true;
            break;
        }
        code[patch.Position] = EncodeI32(int32_t(target->Start + patch.Delta - int64_t(patch.Position)));
    }
    // This body's entries are appended one after another from here, so a first index and a count
    // describe them.
    const uint32_t first = File.GetExceptionHandlerCount();
    Body.FirstHandler = first;
    Body.HandlerCount = 0;
    for (uint32_t i = 0; !Failed && i < entryCount; ++i)
    {
        TracerEmitBlock* handler = entryHandlers[i];
        // An unreached handler keeps its record but gets no entry; a shared one is listed once.
        if (!handler || !handler->Traced || handler->Mark != Generation || handler->Listed == Generation)
            continue;
        handler->Listed = Generation;
        for (const TracerHandlerRange* r = handler->pRanges; r; r = r->pNext)
        {
            ExceptionHandlerRecord record;
            record.From = r->Start;
            record.To = r->End;
            record.Target = int32_t(handler->Start);
            // Uses the entry's own index, skipped entries included: first record 5 and entry 2
            // give 7.
            record.TypeRecord = firstExceptionRecord + i;
            if (!File.AddExceptionHandler(record))
            {
                Failed = true;
                break;
            }
            ++Body.HandlerCount;
        }
    }
    if (Failed)
    {
        (void)Body.Code.Resize(0);
        Body.HandlerCount = 0;
        return false;
    }
    // Set only on success; EmitBlocks may raise it afterwards to the header's figure.
    Body.MaxStack = MaxStack;
    return true;
}

} // namespace Lodestone::Fx::AS3
