#include "fx/as3/vm/TracerEmit.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

#include <algorithm>

// Emission of a traced body: the blocks in emission order, then the handler table.

namespace Lodestone::Fx::AS3
{

namespace
{
struct BlockSlot
{
    const Tracer::BlockNode* pNode;
    TracerEmitBlock* pEmit;
};

// The emission records of the ordered blocks, found by block node.
class EmitBlockMap
{
public:
    bool Build(TracerArena& arena, Tracer::BlockNode* const* order, uint32_t count)
    {
        pSlots = arena.NewArray<BlockSlot>(count);
        TracerEmitBlock* blocks = arena.NewArray<TracerEmitBlock>(count);
        if (!pSlots || !blocks) return false;
        for (uint32_t i = 0; i < count; ++i)
            pSlots[i] = {order[i], blocks + i};
        Count = count;
        std::sort(pSlots, pSlots + count,
                  [](const BlockSlot& a, const BlockSlot& b) { return a.pNode < b.pNode; });
        return true;
    }
    TracerEmitBlock* Find(const Tracer::BlockNode* node) const
    {
        if (!node) return nullptr;
        const BlockSlot* end = pSlots + Count;
        const BlockSlot* it =
            std::lower_bound(static_cast<const BlockSlot*>(pSlots), end, node,
                             [](const BlockSlot& s, const Tracer::BlockNode* n) { return s.pNode < n; });
        return it != end && it->pNode == node ? it->pEmit : nullptr;
    }

private:
    BlockSlot* pSlots = nullptr;
    uint32_t Count = 0;
};

const Tracer::Edge* NextEdge(const Tracer::Node* node)
{
    const Tracer::Node* next = node->pNext;
    return next && next != Tracer::Node::Unlinked() && next->GetKind() == Tracer::Node_Edge
               ? static_cast<const Tracer::Edge*>(next)
               : nullptr;
}

uint32_t CountOperands(const TraceOpNode* node)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->OperandCount; ++i)
        if (node->pOperands[i].pValue) ++n;
    return n;
}

// The generic form: the node's opcode with its operand words taken from the node's fields in the
// order the opcode lists them (first number the index, second the extra count).
void EmitGeneric(TracerEmitter& emitter, const TraceOpNode* node)
{
    const Opcode op = Opcode(node->General);
    // A coercion the value already satisfies leaves it where it is: no word.
    if (op == Op_nop && node->OperandCount == node->OutputCount) return;
    const OpcodeInfo& info = GetOpcodeInfo(op);
    emitter.Instruction(op, CountOperands(node), node->OutputCount);
    uint32_t numbers = 0;
    for (uint32_t i = 0; i < info.OperandCount; ++i)
    {
        switch (info.Operands[i])
        {
        case OperandType::Class:
        case OperandType::Activation:
        case OperandType::CatchScope:
            emitter.Operand(EncodePointer(node->pTraits));
            break;
        case OperandType::Depth:
            emitter.Operand(node->Depth);
            break;
        case OperandType::SlotRef:
            emitter.Operand(uint64_t(node->Index) + 1);
            break;
        case OperandType::Cache:
        case OperandType::Ignored:
        case OperandType::Profile:
            emitter.Operand(0);
            break;
        default:
            // A vtable call's third number is its bound count.
            emitter.Operand(numbers == 0   ? node->Index
                            : numbers == 1 ? node->Extra
                                           : node->Extra - node->Defaults);
            ++numbers;
            break;
        }
    }
}
bool OfClass(const TracerType* t, const TracerType* cls)
{
    return t && cls && t->pTraits && t->pTraits == cls->pTraits;
}

// The convert_i that alone reads value, converting it where it stands on top: nothing else sees the
// value, so a producer that already leaves the int the conversion would make may drop it.
TraceOpNode* SoleIntConversion(const Tracer::IRValue* value)
{
    if (!value || !HasOneUse(value)) return nullptr;
    TraceOpNode* user = AsOpNode(value->pFirstUse->pUser);
    return user && user->GetKind() == Tracer::Node_TypeOp && user->General == Op_convert_i && user->Depth == 0
               ? user
               : nullptr;
}

// The typed arithmetic a node's operand types prove exact, else its general opcode. Number
// operands take the Number forms; int operands the int forms where the operation wraps anyway (the
// _i forms) or where its result is converted to int and nothing else reads it (the exact sum of
// two ints converts to the wrapped one; a product may not be exact, so it never does). A
// conversion made redundant that way becomes a no-op.
Opcode TypedArithmetic(const TracerTypeTable& types, TraceOpNode* node)
{
    const Opcode general = Opcode(node->General);
    auto operandIs = [&](uint32_t i, const TracerType* cls)
    { return i < node->OperandCount && node->GetOperand(i) && OfClass(node->GetOperand(i)->pType, cls); };
    if (node->GetKind() == Tracer::Node_Unary)
    {
        const bool number = operandIs(0, types.Number()), integer = operandIs(0, types.Int());
        switch (node->Sub)
        {
        case Un_Negate:
            return number ? Op_negate_num : general;
        case Un_NegateI:
            return integer ? Op_negate_int : general;
        case Un_Increment:
            return number ? Op_increment_num : general;
        case Un_Decrement:
            return number ? Op_decrement_num : general;
        case Un_IncrementI:
            return integer ? Op_increment_int : general;
        case Un_DecrementI:
            return integer ? Op_decrement_int : general;
        default:
            return general;
        }
    }
    if (node->GetKind() == Tracer::Node_Register)
    {
        const bool number = operandIs(0, types.Number()), integer = operandIs(0, types.Int());
        switch (node->Sub)
        {
        case Reg_IncLocal:
            return number ? Op_inclocal_num : general;
        case Reg_DecLocal:
            return number ? Op_declocal_num : general;
        case Reg_IncLocalI:
            return integer ? Op_inclocal_int : general;
        case Reg_DecLocalI:
            return integer ? Op_declocal_int : general;
        default:
            return general;
        }
    }
    if (node->GetKind() != Tracer::Node_Binary) return general;
    const bool numbers = operandIs(0, types.Number()) && operandIs(1, types.Number());
    const bool ints = operandIs(0, types.Int()) && operandIs(1, types.Int());
    switch (node->Sub)
    {
    case Bin_Add:
        if (numbers) return Op_add_num;
        if (ints)
            if (TraceOpNode* conversion = SoleIntConversion(node->GetValue()))
            {
                conversion->General = Op_nop;
                return Op_add_int;
            }
        return general;
    case Bin_AddI:
        return ints ? Op_add_int : general;
    case Bin_Subtract:
        return numbers ? Op_subtract_num : general;
    case Bin_SubtractI:
        return ints ? Op_subtract_int : general;
    case Bin_Multiply:
        return numbers ? Op_multiply_num : general;
    case Bin_MultiplyI:
        return ints ? Op_multiply_int : general;
    case Bin_Divide:
        return numbers ? Op_divide_num : general;
    default:
        return general;
    }
}
} // namespace

bool Tracer::EmitBlocks(BlockNode* const* order, uint32_t count)
{
    EmitBlockMap map;
    TracerEmitter emitter(*pFile, Body, Arena);
    // Typed arithmetic goes with the other choices bound at translation time.
    const bool typed = GetVM().IsSpecialising();
    if (!map.Build(Arena, order, count)) return Refuse(1000, "tracer arena exhausted");
    // Word code takes about a word per ABC byte.
    emitter.Begin(CodeLength + CodeLength / 4 + 8);
    // Emission order without the exit block: the next emitted block decides jump elision.
    uint32_t i = 0;
    auto skipExit = [&](uint32_t k)
    {
        while (k < count && order[k] == pExitBlock)
            ++k;
        return k;
    };
    for (i = skipExit(0); i < count; i = skipExit(i + 1))
    {
        BlockNode* block = order[i];
        TracerEmitBlock* emit = map.Find(block);
        const uint32_t n = skipExit(i + 1);
        const TracerEmitBlock* next = n < count ? map.Find(order[n]) : nullptr;
        const bool handler = block->pCode && block->pCode->IsHandler();
        if (!emitter.BeginBlock(*emit, next, handler ? 1 : int32_t(block->EntryStack))) continue;
        emit->Traced = block->pFirst != nullptr;
        auto target = [&](const Edge* e) -> const TracerEmitBlock*
        { return e && e->pTarget != pExitBlock ? map.Find(e->pTarget) : nullptr; };
        for (Node* node = block->pFirst; node && node != Node::Unlinked(); node = node->pNext)
        {
            switch (node->GetKind())
            {
            case Node_Block:
            case Node_ExceptionEdge:
                break;
            case Node_Edge:
                emitter.Edge(target(static_cast<Edge*>(node)));
                break;
            case Node_Constant:
            {
                auto* op = static_cast<TraceOpNode*>(node);
                if (op->OutputCount) emitter.PushConstant(*pTypes, op->pOutputs[0].pType);
                break;
            }
            case Node_Branch:
            case Node_TypeTestBranch:
            {
                // The branch is followed by its taken and fall-through edges.
                auto* op = static_cast<TraceOpNode*>(node);
                const Edge* taken = NextEdge(node);
                const Edge* fall = taken ? NextEdge(taken) : nullptr;
                if (!taken || !fall) return Refuse(1020, "branch without its edges");
                if (node->GetKind() == Node_Branch)
                {
                    const TypeEntry* a =
                        op->OperandCount > 0 && op->GetOperand(0) ? op->GetOperand(0)->pType : nullptr;
                    const TypeEntry* b =
                        op->OperandCount > 1 && op->GetOperand(1) ? op->GetOperand(1)->pType : nullptr;
                    emitter.ConditionalBranch(SelectBranchWord(*pTypes, node->Sub, a, b), target(taken),
                                              target(fall));
                }
                else
                    emitter.TypeBranch(op->pTraits, target(taken), target(fall));
                node = const_cast<Edge*>(fall);
                break;
            }
            case Node_Switch:
            {
                auto* op = static_cast<TraceOpNode*>(node);
                if (op->EdgeCount < 2) return Refuse(1021, "switch without targets");
                const uint32_t cases = op->EdgeCount - 1;
                const TracerEmitBlock** targets = Arena.NewArray<const TracerEmitBlock*>(cases);
                if (!targets) return Refuse(1000, "tracer arena exhausted");
                for (uint32_t c = 0; c < cases; ++c)
                    targets[c] = target(op->pEdges[c + 1]);
                emitter.Switch(target(op->pEdges[0]), targets, cases);
                break;
            }
            case Node_Terminator:
                emitter.Terminator(node->Sub == Term_Throw        ? Op_throw
                                   : node->Sub == Term_ReturnVoid ? Op_returnvoid
                                                                  : Op_returnvalue);
                break;
            default:
            {
                auto* op = static_cast<TraceOpNode*>(node);
                if (typed) op->General = TypedArithmetic(*pTypes, op);
                EmitGeneric(emitter, op);
                break;
            }
            }
        }
        emitter.EndBlock();
        for (uint32_t h = 0; h < block->HandlerCount; ++h)
            if (TracerEmitBlock* he = map.Find(block->pHandlers[h])) emitter.CoverBlock(*he);
    }

    // The handler of every exception entry, in table order.
    TracerEmitBlock** handlers = Arena.NewArray<TracerEmitBlock*>(ExceptionCount);
    if (ExceptionCount && !handlers) return Refuse(1000, "tracer arena exhausted");
    AbcFileReader reader = pFile->GetAbcFile().GetReader(ExceptionsPos);
    for (uint32_t e = 0; e < ExceptionCount; ++e)
    {
        AbcExceptionInfo info;
        if (!reader.ReadExceptionInfo(&info)) break;
        const CodeBlock* cb = FindBlockAt(info.Target);
        handlers[e] = cb ? map.Find(cb->pNode) : nullptr;
    }
    if (!emitter.Finish(handlers, ExceptionCount, ExceptionTypesBefore))
        return Refuse(1000, "word code not written");
    // The frame reserves max stack slots: never fewer than the checked header asks for.
    if (Body.MaxStack < HeaderMaxStack) Body.MaxStack = HeaderMaxStack;
    return true;
}

} // namespace Lodestone::Fx::AS3
