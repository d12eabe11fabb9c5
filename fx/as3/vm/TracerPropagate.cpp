// Re-propagation of types after an edge into a traced block changed an entry type: the block's
// entry types are merged again from its incoming edges and every node that reads a changed value
// recomputes its type, in turn queueing its own users. Iterative on an arena stack.
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/TracerTypes.h"
#include "fx/as3/vm/Traits.h"

namespace Lodestone::Fx::AS3
{

namespace
{
class Propagation
{
public:
    Propagation(Tracer& tracer, Tracer::TypeTable& types) : T(tracer), Types(types), Work(tracer.GetArena())
    {
    }

    bool Run(Tracer::BlockNode* start)
    {
        if (!Work.Push(start)) return false;
        // Types only widen along a merge, so every value changes a bounded number of times; the
        // budget guards against folding that flips a constant back and forth.
        uint64_t budget = uint64_t(1) << 24;
        while (!Work.IsEmpty())
        {
            if (--budget == 0) return true;
            Tracer::Node* node = Work.Pop();
            if (!Recompute(node)) return false;
        }
        return Ok;
    }

private:
    void QueueUsers(Tracer::IRValue& value)
    {
        for (Tracer::Use* use = value.pFirstUse; use; use = use->pNext)
            if (use->pUser && !Work.Push(use->pUser)) Ok = false;
    }
    void SetType(Tracer::IRValue& value, const Tracer::TypeEntry* type)
    {
        if (!type || value.pType == type) return;
        CheckBindings(value, type);
        value.pType = type;
        QueueUsers(value);
    }

    // Slot and method indices bound to the receiver's old type hold for its subclasses only.
    static bool IsBound(const TraceOpNode& op)
    {
        switch (op.GetKind())
        {
        case Tracer::Node_TypeOp:
            return op.GetSub() == TypeOp_GetSlotIndex;
        case Tracer::Node_SlotStore:
            return op.GetSub() == SlotStore_SetSlotIndex || op.GetSub() == SlotStore_InitSlotIndex;
        case Tracer::Node_Call:
            return op.GetSub() >= Call_MethodVt && op.GetSub() <= Call_SuperGetter;
        default:
            return false;
        }
    }
    void CheckBindings(const Tracer::IRValue& value, const Tracer::TypeEntry* type)
    {
        const Traits* bound = value.pType ? value.pType->pTraits : nullptr;
        for (Tracer::Use* use = value.pFirstUse; use; use = use->pNext)
        {
            const TraceOpNode* op = AsOpNode(use->pUser);
            if (!op || !IsBound(*op) || op->OperandCount == 0 || op->GetOperand(0) != &value) continue;
            const Traits* t = type->pTraits;
            while (t && t != bound)
                t = t->GetParent();
            if (!t || !bound) T.MarkStaleBinding();
        }
    }
    static const Tracer::TypeEntry* Operand(TraceOpNode* node, uint32_t i)
    {
        return i < node->OperandCount && node->pOperands[i].pValue ? node->pOperands[i].pValue->pType
                                                                   : nullptr;
    }

    bool RecomputeGroup(Tracer::BlockNode* block, Tracer::SlotGroup group, uint32_t count,
                        Tracer::IRValue* values)
    {
        const bool widen = block->pCode && block->LinkedEdges < uint32_t(block->pCode->PredecessorCount);
        // A handler's stack holds the caught value, its scope stack starts empty: nothing to merge.
        if (group != Tracer::Slot_Register && block->pCode && block->pCode->IsHandler()) return true;
        // No parameters made: the block took its one set of incoming values as they were.
        if (!values) return true;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Register 0 is never stored to: it keeps the type it had on entry.
            if (group == Tracer::Slot_Register && i == 0) continue;
            const TracerType* merged = nullptr;
            for (Tracer::Edge* e = block->pFirstIncoming; e; e = e->pNextIncoming)
            {
                const uint32_t n = group == Tracer::Slot_Register ? e->RegisterCount
                                   : group == Tracer::Slot_Stack  ? e->StackCount
                                                                  : e->ScopeCount;
                if (i >= n) continue;
                Tracer::IRValue* v = Tracer::EdgeSlot(e, group, i).pValue;
                if (!v || !v->pType) continue;
                const TracerType* incoming = widen ? Types.Widen(v->pType) : v->pType;
                if (!merged) merged = incoming;
                // int and Number stay apart as on first entry: the edge that brought the change may
                // pass an int no coercion can reach any more.
                else if (!Types.MergeTypes(merged, incoming, true))
                    return false;
            }
            if (merged) SetType(values[i], static_cast<const Tracer::TypeEntry*>(merged));
        }
        return true;
    }

    bool Recompute(Tracer::Node* node)
    {
        const Tracer::TypeEntry* result = nullptr;
        switch (node->GetKind())
        {
        case Tracer::Node_Block:
        {
            auto* block = static_cast<Tracer::BlockNode*>(node);
            if (!block->Entered) return true;
            return RecomputeGroup(block, Tracer::Slot_Register, block->RegisterCount, block->pRegisters) &&
                   RecomputeGroup(block, Tracer::Slot_Stack, block->StackCount, block->pStack) &&
                   RecomputeGroup(block, Tracer::Slot_Scope, block->ScopeCount, block->pScope);
        }
        case Tracer::Node_Edge:
        case Tracer::Node_ExceptionEdge:
        {
            auto* edge = static_cast<Tracer::Edge*>(node);
            if (edge->pTarget && !Work.Push(edge->pTarget)) Ok = false;
            return true;
        }
        default:
            break;
        }
        TraceOpNode* op = AsOpNode(node);
        if (!op || !op->OutputCount) return true;
        const TracerType* r = nullptr;
        switch (node->GetKind())
        {
        case Tracer::Node_Unary:
            if (!Types.InferUnaryType(TracerUnaryOp(op->Sub), Operand(op, 0), r)) return false;
            break;
        case Tracer::Node_Binary:
            if (!Types.InferBinaryType(TracerBinaryOp(op->Sub), Operand(op, 0), Operand(op, 1), r))
                return false;
            break;
        case Tracer::Node_Register:
            r = Types.InferLocalOpType(TracerLocalOp(op->Sub), Operand(op, 0));
            break;
        case Tracer::Node_Swap:
            if (op->OutputCount >= 2)
            {
                SetType(op->pOutputs[0], Operand(op, 1));
                SetType(op->pOutputs[1], Operand(op, 0));
            }
            return true;
        case Tracer::Node_HasNext2:
            for (uint32_t i = 0; i < op->OutputCount; ++i)
                SetType(op->pOutputs[i], Operand(op, i));
            return true;
        default:
            // Calls, finds and type operations take their type from a class, not from operands.
            return true;
        }
        result = static_cast<const Tracer::TypeEntry*>(r);
        SetType(op->pOutputs[0], result);
        return true;
    }

    Tracer& T;
    Tracer::TypeTable& Types;
    ArenaStack<Tracer::Node*> Work;
    bool Ok = true;
};
} // namespace

bool Tracer::PropagateTypes(BlockNode* block)
{
    if (!pTypes || !block) return true;
    Propagation propagation(*this, *pTypes);
    // A failed merge or fold has its error pending already; Refuse then adds nothing.
    return propagation.Run(block) || Refuse(1000, "tracer arena exhausted");
}

} // namespace Lodestone::Fx::AS3
