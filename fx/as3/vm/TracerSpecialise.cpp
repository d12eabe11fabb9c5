// Property access bound at translation time: where the receiver's type or the scope says which
// slot or accessor a name reaches, the access goes by index instead of by name.
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/Traits.h"

namespace Lodestone::Fx::AS3
{

namespace
{

bool IsDataBinding(int32_t kind)
{
    return kind >= SlotInfo::BT_ValueArray && kind < SlotInfo::BT_Code;
}

// The result type a data slot's storage guarantees.
TypeRef SlotResultType(TraceServices& services, int32_t kind)
{
    switch (kind)
    {
    case SlotInfo::BT_Boolean:
        return services.GetBuiltinType(TracedBuiltin::Boolean);
    case SlotInfo::BT_Int:
        return services.GetBuiltinType(TracedBuiltin::Int);
    case SlotInfo::BT_UInt:
        return services.GetBuiltinType(TracedBuiltin::Uint);
    case SlotInfo::BT_Number:
        return services.GetBuiltinType(TracedBuiltin::Number);
    default:
        return services.GetBuiltinType(TracedBuiltin::Any);
    }
}

} // namespace

bool BlockTranslator::SpecialiseGetProperty(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0;
    if (!ReadU30(p, index)) return false;
    if (!State.StackTop) return true;
    FixedBinding b;
    if (!Services.FindFixedBinding(Peek(0)->pType, index, b)) return true;
    const bool accessor = b.Kind == SlotInfo::BT_Get || b.Kind == SlotInfo::BT_GetSet;
    if (!IsDataBinding(b.Kind) && !(accessor && b.VtIndex >= 0)) return true;
    IRValue* object = Pop();
    if (!object) return false;
    TraceOpNode* node = nullptr;
    if (accessor)
    {
        node = Factory.NewNode(Tracer::Node_Call, opcode == Op_getsuper ? Call_SuperVt : Call_MethodVt,
                               &object, 1, 1, Services.GetBuiltinType(TracedBuiltin::Any));
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = uint32_t(b.VtIndex);
        node->Extra = 0;
        node->Flags |= NodeFlag_Keep;
        if (!Append(node, opcode == Op_getsuper ? Op_callsuper_vt : Op_callmethod_vt)) return false;
    }
    else
    {
        node = Factory.NewNode(Tracer::Node_TypeOp, TypeOp_GetSlotIndex, &object, 1, 1,
                               SlotResultType(Services, b.Kind));
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = uint32_t(b.Slot);
        if (!Append(node, Op_getslotindex)) return false;
    }
    taken = true;
    pos = p;
    return Push(node->GetValue());
}

bool BlockTranslator::SpecialiseSetProperty(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0;
    if (!ReadU30(p, index)) return false;
    if (State.StackTop < 2) return true;
    FixedBinding b;
    if (!Services.FindFixedBinding(Peek(1)->pType, index, b)) return true;
    const bool setter = b.Kind == SlotInfo::BT_Set || b.Kind == SlotInfo::BT_GetSet;
    if (!IsDataBinding(b.Kind) && !(setter && b.VtIndex >= 0)) return true;
    IRValue* value = Pop();
    IRValue* object = value ? Pop() : nullptr;
    if (!object) return false;
    IRValue* operands[] = {object, value};
    taken = true;
    pos = p;
    if (setter)
    {
        // The setter sits one past the getter's place; its result is dropped.
        const bool super = opcode == Op_setsuper;
        TraceOpNode* call = Factory.NewNode(Tracer::Node_Call, super ? Call_SuperVt : Call_MethodVt, operands,
                                            2, 1, Services.GetBuiltinType(TracedBuiltin::Any));
        if (!call) return Services.Refuse(1000, "tracer arena exhausted");
        call->Index = uint32_t(b.VtIndex) + 1;
        call->Extra = 1;
        call->Flags |= NodeFlag_Keep;
        if (!Append(call, super ? Op_callsuper_vt : Op_callmethod_vt)) return false;
        IRValue* result = call->GetValue();
        return Append(Factory.NewNode(Tracer::Node_Statement, Stmt_Pop, &result, 1, 0, nullptr), Op_pop);
    }
    const bool init = opcode == Op_initproperty;
    TraceOpNode* node =
        Factory.NewNode(Tracer::Node_SlotStore, init ? SlotStore_InitSlotIndex : SlotStore_SetSlotIndex,
                        operands, 2, 0, nullptr);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->Index = uint32_t(b.Slot);
    node->Flags |= NodeFlag_Keep;
    return Append(node, init ? Op_initslotindex : Op_setslotindex);
}

bool BlockTranslator::BindLex(uint32_t index, bool lex, bool& taken)
{
    taken = false;
    LexBinding b;
    if (!Services.ResolveLex(index, lex, b)) return false;
    switch (b.Form)
    {
    case LexForm::Generic:
        return true;
    case LexForm::Constant:
        taken = true;
        return PushConstant(b.Value);
    case LexForm::ConstantHolder:
        taken = true;
        if (!PushConstant(b.Value)) return false;
        break;
    case LexForm::ScopeObject:
    {
        taken = true;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, Find_ScopeObject, nullptr, 0, 1, b.ScopeType);
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = b.ScopeIndex;
        if (!Append(node, Op_getscopeobject) || !Push(node->GetValue())) return false;
        break;
    }
    }
    if (!lex) return true;
    IRValue* holder = Pop();
    if (!holder) return false;
    TraceOpNode* read = Factory.NewNode(Tracer::Node_TypeOp, TypeOp_GetSlotIndex, &holder, 1, 1,
                                        Services.GetBuiltinType(TracedBuiltin::Any));
    if (!read) return Services.Refuse(1000, "tracer arena exhausted");
    read->Index = uint32_t(b.Slot);
    return Append(read, Op_getslotindex) && Push(read->GetValue());
}

bool BlockTranslator::SpecialiseFind(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0;
    if (!ReadU30(p, index)) return false;
    bool lex = opcode == Op_getlex;
    // findpropstrict x; getproperty x reads x as getlex would. Another name, or one with run-time
    // parts, needs the object the find gave.
    const uint32_t end = State.BlockEnd ? State.BlockEnd : CodeLength;
    uint32_t after = p;
    if (opcode == Op_findpropstrict && after < end && pCode[after] == Op_getproperty &&
        Services.GetRuntimeParts(index) == 0)
    {
        uint32_t q = after + 1, second = 0;
        if (ReadU30(q, second) && q <= end && second == index)
        {
            lex = true;
            after = q;
        }
        else if (Services.IsExceptionPending())
            return false;
    }
    if (!BindLex(index, lex, taken)) return false;
    if (taken)
    {
        pos = lex ? after : p;
        return true;
    }
    if (lex && opcode != Op_getlex)
    {
        // The fused pair stays one generic getlex.
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, Find_Lex, nullptr, 0, 1,
                                            Services.GetBuiltinType(TracedBuiltin::Any));
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = index;
        taken = true;
        pos = after;
        return Append(node, Op_getlex) && Push(node->GetValue());
    }
    return true;
}

} // namespace Lodestone::Fx::AS3
