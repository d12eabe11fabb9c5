// Property access bound at translation time: where the receiver's type or the scope says which
// slot or accessor a name reaches, the access goes by index instead of by name.
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/Traits.h"

namespace Lodestone::Fx::AS3
{

namespace
{

// Relies on the order of the SlotInfo kinds: the range takes in BT_ValueArray and stops short of
// BT_Code, so a method never counts as data. A kind added between the two would be read and
// written by slot index.
bool IsDataBinding(int32_t kind)
{
    return kind >= SlotInfo::BT_ValueArray && kind < SlotInfo::BT_Code;
}

// The result type a data slot's storage guarantees.
TypeRef SlotResultType(TraceServices& services, int32_t kind)
{
    // A kind not listed gives Any, which promises nothing about the value read.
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

bool IsSuper(uint8_t opcode)
{
    return opcode == Op_getsuper || opcode == Op_setsuper || opcode == Op_callsuper ||
           opcode == Op_callsupervoid;
}

// The type a name is looked up in: the receiver's, or for the super forms the declaring class's base.
TypeRef LookupType(TraceServices& services, uint8_t opcode, const IRValue* receiver)
{
    // For the super forms the receiver's own type is ignored: a name overridden below the base
    // must still reach the base's entry.
    return IsSuper(opcode) ? services.GetSuperType() : receiver->pType;
}

} // namespace

// Return value and taken are separate answers, here and in the other Specialise methods. False
// means translation failed. True with taken clear means nothing was specialised and pos still
// stands at the operands, so the generic path can decode them again. Only a taken access moves pos
// past them.
bool BlockTranslator::SpecialiseGetProperty(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0;
    if (!ReadU30(p, index)) return false;
    if (!State.StackTop) return true;
    FixedBinding b;
    if (!Services.FindFixedBinding(LookupType(Services, opcode, Peek(0)), index, b)) return true;
    // A property with a setter alone is not an accessor here, so reading it is left to the generic
    // path.
    const bool accessor = b.Kind == SlotInfo::BT_Get || b.Kind == SlotInfo::BT_GetSet;
    if (!IsDataBinding(b.Kind) && !(accessor && b.VtIndex >= 0)) return true;
    TraceOpNode* node = nullptr;
    if (accessor)
    {
        // NewVTableCall takes the receiver off the stack itself, so this branch does not pop. With
        // no arguments the receiver is the only operand.
        node = NewVTableCall(opcode == Op_getsuper ? Call_SuperVt : Call_MethodVt, uint32_t(b.VtIndex), 0, 0);
        if (!node) return false;
    }
    else
    {
        IRValue* object = Pop();
        if (!object) return false;
        // Typing the result from the slot's storage lets later code know more than Any, for
        // example that a BT_Int slot yields an int.
        node = Factory.NewNode(Tracer::Node_TypeOp, TypeOp_GetSlotIndex, &object, 1, 1,
                               SlotResultType(Services, b.Kind));
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = uint32_t(b.Slot);
        if (!Append(node, Op_getslotindex)) return false;
    }
    taken = true;
    pos = p;
    // Neither branch has pushed its result yet; this one push serves both.
    return Push(node->GetValue());
}

bool BlockTranslator::SpecialiseSetProperty(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0;
    if (!ReadU30(p, index)) return false;
    // The value lies on top and the object beneath it, so two entries are needed before Peek(1)
    // may be used.
    if (State.StackTop < 2) return true;
    TypeRef lookup = LookupType(Services, opcode, Peek(1));
    FixedBinding b;
    if (!Services.FindFixedBinding(lookup, index, b)) return true;
    const bool setter = b.Kind == SlotInfo::BT_Set || b.Kind == SlotInfo::BT_GetSet;
    if (!IsDataBinding(b.Kind) && !(setter && b.VtIndex >= 0)) return true;
    if (setter)
    {
        // A bound call enters the setter with its argument as given: it must have the declared type.
        KnownCallee callee;
        const Traits* param = nullptr;
        // Three cases stay generic: no callee at the setter's index, a native setter, or a
        // parameter class that cannot be resolved. A lookup may also have raised an exception, and
        // then the result must be failure and not a quiet fallback. All of this is asked before
        // the value is coerced.
        if (!Services.GetVTableCallee(lookup, b.VtIndex + 1, callee) ||
            Services.GetCallShape(callee).Native || !Services.GetParamClass(callee, 0, param))
            return !Services.IsExceptionPending();
        // Coerce(0) works on the value on top of the stack. After it the traced state may have
        // changed, so no later exit goes back to the generic path.
        if (param && !Coerce(0, param)) return false;
    }
    taken = true;
    pos = p;
    if (setter)
    {
        // The setter sits one past the getter's place; its result is dropped.
        TraceOpNode* call = NewVTableCall(opcode == Op_setsuper ? Call_SuperVt : Call_MethodVt,
                                          uint32_t(b.VtIndex) + 1, 1, 1);
        if (!call) return false;
        IRValue* result = call->GetValue();
        return Append(Factory.NewNode(Tracer::Node_Statement, Stmt_Pop, &result, 1, 0, nullptr), Op_pop);
    }
    // The value comes off first, but the node takes its operands as object, then value.
    IRValue* value = Pop();
    IRValue* object = value ? Pop() : nullptr;
    if (!object) return false;
    IRValue* operands[] = {object, value};
    // Initialising keeps a node kind and opcode of its own, apart from an ordinary set.
    const bool init = opcode == Op_initproperty;
    TraceOpNode* node =
        Factory.NewNode(Tracer::Node_SlotStore, init ? SlotStore_InitSlotIndex : SlotStore_SetSlotIndex,
                        operands, 2, 0, nullptr);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->Index = uint32_t(b.Slot);
    node->Flags |= NodeFlag_Keep;
    return Append(node, init ? Op_initslotindex : Op_setslotindex);
}

// Takes the receiver and count arguments off the stack and appends the call, but does not push the
// result: the caller pushes or discards it. given is how many arguments the bytecode supplied; the
// rest of count are filled-in defaults.
TraceOpNode* BlockTranslator::NewVTableCall(uint8_t sub, uint32_t vtIndex, uint32_t count, uint32_t given)
{
    // Indexed by sub - Call_MethodVt, so the four Call_ values must stay consecutive and in this
    // order: method, super, getter, super getter.
    static constexpr Opcode ops[] = {Op_callmethod_vt, Op_callsuper_vt, Op_callgetter_vt,
                                     Op_callsupergetter_vt};
    const uint32_t total = count + 1;
    if (!Services.CheckStackPop(State.StackTop, total)) return nullptr;
    auto** operands = static_cast<IRValue**>(Factory.Raw(sizeof(IRValue*) * total));
    if (!operands)
    {
        Services.Refuse(1000, "tracer arena exhausted");
        return nullptr;
    }
    // Lowering the top first makes it the index of the receiver. With StackTop 5 and count 2,
    // total is 3, the top becomes 2, and operands are entries 2, 3 and 4, receiver first.
    State.StackTop -= total;
    for (uint32_t i = 0; i < total; ++i)
        operands[i] = State.pStack[State.StackTop + i];
    TraceOpNode* call = Factory.NewNode(Tracer::Node_Call, sub, operands, total, 1,
                                        Services.GetBuiltinType(TracedBuiltin::Any));
    if (!call)
    {
        Services.Refuse(1000, "tracer arena exhausted");
        return nullptr;
    }
    call->Index = vtIndex;
    call->Extra = count;
    // With one argument given and two defaults added, count is 3 and this is 2. It fits a byte
    // because BindArguments declines to add more than 255.
    call->Defaults = uint8_t(count - given);
    call->Flags |= NodeFlag_Keep;
    return Append(call, ops[sub - Call_MethodVt]) ? call : nullptr;
}

// Makes the arguments on the stack match the callee's parameters: those given are coerced, missing
// ones are pushed as defaults. With bound clear and a true return, the stack is untouched and
// count equals argc.
bool BlockTranslator::BindArguments(const KnownCallee& callee, const CallShape& shape, uint32_t argc,
                                    uint32_t& count, bool& bound)
{
    bound = false;
    count = argc;
    // The callee keeps its own counts with a rest or arguments array; an ABC method outside its
    // counts is left to the frame push, which raises 1063 (binding would read slots never pushed).
    if (shape.Rest || argc > shape.Max || (!shape.Native && argc < shape.Required)) return true;
    // With 3 parameters and 1 argument, total is 3 and added is 2. Where more arguments than
    // parameters are allowed, total stays argc and nothing is added.
    const uint32_t total = argc < shape.Params ? shape.Params : argc;
    const uint32_t added = total - argc;
    // Defaults take stack entries the bytecode itself never asked for, so room for them has to be
    // checked here.
    if (added > 255 || !Services.HasStackRoom(State.StackTop, added)) return true;
    // An override may have defaults and counts of its own.
    if ((added || shape.Native) && !callee.Exact) return true;
    // Everything is asked first: a call that stays generic leaves the traced state as it was.
    auto** classes = static_cast<const Traits**>(Factory.Raw(sizeof(Traits*) * (total ? total : 1)));
    auto** defaults = static_cast<TypeRef*>(Factory.Raw(sizeof(TypeRef) * (added ? added : 1)));
    // Both requests are for at least one element, so null can only mean the arena is exhausted,
    // not that there was nothing to store.
    if (!classes || !defaults) return Services.Refuse(1000, "tracer arena exhausted");
    for (uint32_t i = 0; i < total; ++i)
    {
        // defaults is indexed from the first missing parameter: with argc 1, the default of
        // parameter 1 goes to element 0.
        if (!Services.GetParamClass(callee, i, classes[i])) return !Services.IsExceptionPending();
        if (i >= argc && !Services.GetParamDefault(callee, i, defaults[i - argc]))
            return !Services.IsExceptionPending();
    }
    // Argument i lies argc - 1 - i below the top: of three, the first is at depth 2. Going upwards
    // from i = 0 handles the arguments in the order they were passed.
    for (uint32_t i = 0; i < argc; ++i)
        if (!Coerce(argc - 1 - i, classes[i])) return false;
    for (uint32_t i = argc; i < total; ++i)
    {
        if (!PushConstant(defaults[i - argc])) return false;
        // A native's defaults are passed as they are, as the thunk call passes them.
        if (!shape.Native && !Coerce(0, classes[i])) return false;
    }
    count = total;
    bound = true;
    return true;
}

// Ends the block with a throw of an error object made at translation time. The push and pop only
// turn that object into a value the throw node can take as its operand.
bool BlockTranslator::ThrowArgumentCountError()
{
    TypeRef error = Services.MakeArgumentCountError();
    if (!error || !PushConstant(error)) return false;
    IRValue* v = Pop();
    if (!v || !Append(Factory.NewNode(Tracer::Node_Terminator, Term_Throw, &v, 1, 0, nullptr), Op_throw))
        return false;
    // Nothing after the throw can use what is left on the stack or scope, so each entry is dropped
    // and both end up empty.
    while (State.StackTop)
        DropValue(State.pStack[--State.StackTop]);
    while (State.ScopeTop)
        DropValue(State.pScope[--State.ScopeTop]);
    State.Thrown = true;
    return true;
}

bool BlockTranslator::SpecialiseCallProperty(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0, argc = 0;
    if (!ReadU30(p, index) || !ReadU30(p, argc)) return false;
    // The receiver lies below the arguments, so a call with 2 arguments needs at least 3 entries.
    if (State.StackTop <= argc) return true;
    TypeRef lookup = LookupType(Services, opcode, Peek(argc));
    const bool super = IsSuper(opcode);
    const bool isVoid = opcode == Op_callpropvoid || opcode == Op_callsupervoid;
    FixedBinding b;
    if (!Services.FindFixedBinding(lookup, index, b) || b.VtIndex < 0) return true;
    TraceOpNode* call = nullptr;
    if (b.Kind == SlotInfo::BT_Get || b.Kind == SlotInfo::BT_GetSet)
    {
        // The getter's result is what is called.
        taken = true;
        pos = p;
        // The function called is known only once the getter has run, so the arguments go as given,
        // with no coercion and no defaults.
        call = NewVTableCall(super ? Call_SuperGetter : Call_Getter, uint32_t(b.VtIndex), argc, argc);
    }
    else
    {
        // Of the kinds left, only a method can be entered through its vtable index.
        if (b.Kind != SlotInfo::BT_Code) return true;
        KnownCallee callee;
        if (!Services.GetVTableCallee(lookup, b.VtIndex, callee)) return !Services.IsExceptionPending();
        callee.Exact |= super; // the base's own entry is called
        const CallShape shape = Services.GetCallShape(callee);
        // Only an exact native callee is decided here, since an override might accept other
        // counts. A wrong count for an ABC method is turned away by BindArguments and stays
        // generic.
        if (shape.Native && callee.Exact && !shape.Rest && (argc < shape.Required || argc > shape.Max))
        {
            // The thunk call would raise the same for too few or too many.
            taken = true;
            // The rest of the block cannot be reached after the throw, so translation skips to its
            // end. A BlockEnd of zero stands for the end of the code.
            pos = State.BlockEnd ? State.BlockEnd : CodeLength;
            return ThrowArgumentCountError();
        }
        uint32_t count = 0;
        bool bound = false;
        if (!BindArguments(callee, shape, argc, count, bound)) return false;
        if (!bound) return true;
        taken = true;
        pos = p;
        // count includes the defaults pushed by BindArguments, argc does not; NewVTableCall
        // records the difference.
        call = NewVTableCall(super ? Call_SuperVt : Call_MethodVt, uint32_t(b.VtIndex), count, argc);
    }
    if (!call) return false;
    IRValue* result = call->GetValue();
    // The void forms must leave nothing on the stack, so the result goes to a pop statement
    // instead of being pushed.
    if (isVoid)
        return Append(Factory.NewNode(Tracer::Node_Statement, Stmt_Pop, &result, 1, 0, nullptr), Op_pop);
    return Push(result);
}

bool BlockTranslator::SpecialiseConstruct(uint8_t opcode, uint32_t& pos, bool& taken)
{
    taken = false;
    uint32_t p = pos, index = 0, argc = 0;
    // Only constructprop carries a name index; for construct the argument count is the first
    // operand.
    if (opcode == Op_constructprop && !ReadU30(p, index)) return false;
    if (!ReadU30(p, argc)) return false;
    if (State.StackTop <= argc) return true;
    IRValue* object = Peek(argc);
    TypeRef known = nullptr; // the class object constructed
    if (opcode == Op_construct)
    {
        if (!Services.GetConstantClass(object->pType)) return true;
        known = object->pType;
    }
    else
    {
        // Only a class the slot holds for good is constructed directly. A slot read at run time
        // would have to go below the arguments, ahead of their side effects.
        FixedBinding b;
        // Run-time name parts would lie on the stack between object and arguments, and Peek(argc)
        // would then not be the object.
        if (Services.GetRuntimeParts(index) || !Services.FindFixedBinding(object->pType, index, b) ||
            !IsDataBinding(b.Kind))
            return true;
        if (!Services.GetFixedClassValue(object->pType, index, known)) return !Services.IsExceptionPending();
        // The class takes the place of the object that held it.
        TraceOpNode* producer = AsOpNode(object->pProducer);
        // The swap removes the node that made the object, so that node must be linked in this
        // block and its value must have no use.
        if (!producer || !producer->IsLinked() || producer->pBlock != State.pBlock || !HasNoUse(object))
            return true;
        TraceOpNode* constant = Factory.NewConstant(known);
        if (!constant) return Services.Refuse(1000, "tracer arena exhausted");
        constant->General = Op_pushnull; // the emitter picks the push from the type
        // The constant goes in while its anchor is still linked, which places it ahead of the
        // arguments' code. If the producer then cannot be removed, unlinking the constant restores
        // the block and the generic path takes over.
        InsertAfterInBlock(producer, constant);
        if (!RemoveUnusedNode(producer))
        {
            UnlinkFromBlock(constant);
            return true;
        }
        // The same entry Peek(argc) read: with StackTop 4 and argc 2 it is index 1.
        State.pStack[State.StackTop - 1 - argc] = constant->GetValue();
    }
    taken = true;
    pos = p;
    const Traits* cls = Services.GetConstantClass(known);
    KnownCallee ctor;
    uint32_t count = argc;
    bool bound = false;
    // Unlike a property call, construction goes ahead even when the arguments were not bound.
    // count is then still argc, and the class is known either way.
    if (Services.GetConstructorCallee(cls, ctor) &&
        !BindArguments(ctor, Services.GetCallShape(ctor), argc, count, bound))
        return false;
    const bool plain = Services.IsAnyTraitsClass(cls);
    return TraceCall(Tracer::Node_Call, plain ? Call_Construct : Call_ConstructKnown, 0, count, 1,
                     Services.GetClassType(cls, true), true);
}

// With lex set, the value of the name ends up on the stack; without it, the object that holds the
// name does.
bool BlockTranslator::BindLex(uint32_t index, bool lex, bool& taken)
{
    taken = false;
    LexBinding b;
    if (!Services.ResolveLex(index, lex, b)) return false;
    switch (b.Form)
    {
    case LexForm::Generic:
        return true;
    // The constant is itself the answer, so this returns before the slot read below.
    case LexForm::Constant:
        taken = true;
        return PushConstant(b.Value);
    // Only the holder is constant. For a lex the slot is still read at run time.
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
    // A plain find wants the holder itself, which is already on the stack.
    if (!lex) return true;
    // The holder pushed above comes straight off again as the operand of the slot read.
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
    // Where the next instruction starts, until a fused getproperty moves it further. The pair is
    // joined only when both instructions lie wholly inside this block.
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
        // For a real getlex, after still equals p; only a fused pair skips the second instruction
        // too.
        pos = lex ? after : p;
        return true;
    }
    // A getlex that could not be bound is left to the caller, but a pair must be traced here,
    // since the caller would see only the find.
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
