// Property operations in their generic by-name forms, and the peepholes that look ahead in the code.
#include "fx/as3/vm/TracerNodes.h"

namespace Lodestone::Fx::AS3
{

namespace
{
// Translates property opcodes into trace nodes and folds a few short opcode sequences into single
// nodes. TracePropertyOp is the entry: it offers a property opcode to a specialiser when
// specialising is on, and otherwise TraceGenericProperty builds a node that carries the multiname
// index and any run-time name parts taken from the stack. Its other cases look ahead in the
// bytecode from a local copy of the position, so a sequence that does not match leaves the
// caller's position where it was. Operands and results travel through the block's simulated stack
// in State, so values must be popped in reverse of the order the bytecode pushed them.
bool IsNumberClass(ValueClass c)
{
    return c == ValueClass::Int || c == ValueClass::Uint || c == ValueClass::Number;
}
} // namespace

// The run-time name lies above the run-time namespace, so it is popped first: with parts 3 and a
// stack ending in ns, name, two pops give name and then ns. A part that is not run-time leaves its
// reference untouched, so callers set both to null beforehand. False means a needed value could
// not be popped.
bool BlockTranslator::PopMultinameParts(uint32_t multiname, IRValue*& ns, IRValue*& name)
{
    const uint8_t parts = Services.GetRuntimeParts(multiname);
    if (parts & 2)
        if (!(name = Pop())) return false;
    if (parts & 1)
        if (!(ns = Pop())) return false;
    return true;
}

// Reads the operands in bytecode order, multiname index first and argument count second for calls.
// Finds take no receiver and return early; reads, stores and calls share one operand layout below.
bool BlockTranslator::TraceGenericProperty(uint8_t opcode, uint32_t& pos)
{
    uint32_t index = 0, argCount = 0;
    if (!ReadU30(pos, index)) return false;
    const bool isCall = opcode == Op_callsuper || opcode == Op_callproperty || opcode == Op_callproplex ||
                        opcode == Op_callsupervoid || opcode == Op_callpropvoid || opcode == Op_constructprop;
    if (isCall && !ReadU30(pos, argCount)) return false;
    const bool isStore = opcode == Op_setsuper || opcode == Op_setproperty || opcode == Op_initproperty;
    const bool isFind = opcode == Op_findpropstrict || opcode == Op_findproperty || opcode == Op_getlex;
    if (isFind)
    {
        const FindSub sub = opcode == Op_findproperty     ? Find_Property
                            : opcode == Op_findpropstrict ? Find_Strict
                                                          : Find_Lex;
        // A run-time namespace or name is taken off the stack, as the interpreter does (getlex
        // names only compile-time names).
        IRValue* parts[2] = {nullptr, nullptr};
        // Find operands are packed without gaps: a lone run-time name sits at position 0, where a
        // namespace would otherwise be. The longer layout further down keeps fixed positions
        // instead.
        uint32_t partCount = 0;
        if (opcode != Op_getlex)
        {
            IRValue* ns = nullptr;
            IRValue* name = nullptr;
            if (!PopMultinameParts(index, ns, name)) return false;
            if (ns) parts[partCount++] = ns;
            if (name) parts[partCount++] = name;
        }
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, sub, parts, partCount, 1,
                                            Services.GetBuiltinType(TracedBuiltin::Any));
        if (node) node->Index = index;
        return Append(node, Opcode(opcode)) && Push(node->GetValue());
    }
    // Operands in stack order: object, run-time namespace, run-time name, then value or arguments.
    const uint32_t tail = isStore ? 1 : argCount;
    // The count comes from the bytecode, so it is checked before the top is lowered; otherwise
    // rest could point below the start of the stack.
    if (!Services.CheckStackPop(State.StackTop, tail)) return false;
    State.StackTop -= tail;
    // The popped values still sit in their slots above the new top. The pops that follow only
    // lower it further, so rest stays readable until it is copied, which has to happen before
    // anything is pushed.
    IRValue** rest = State.pStack + State.StackTop;
    IRValue* ns = nullptr;
    IRValue* name = nullptr;
    if (!PopMultinameParts(index, ns, name)) return false;
    IRValue* object = Pop();
    if (!object) return false;
    // Object, namespace and name have fixed places, null when absent, and the tail starts at 3. A
    // callproperty with two arguments gives five operands, the arguments at 3 and 4 in the order
    // they were pushed.
    const uint32_t count = 3 + tail;
    auto** operands = static_cast<IRValue**>(Factory.Raw(sizeof(IRValue*) * count));
    if (!operands) return Services.Refuse(1000, "tracer arena exhausted");
    operands[0] = object;
    operands[1] = ns;
    operands[2] = name;
    for (uint32_t i = 0; i < tail; ++i)
        operands[3 + i] = rest[i];

    uint32_t kind;
    uint8_t sub;
    bool pushes = true;
    TypeRef type = Services.GetBuiltinType(TracedBuiltin::Any);
    switch (opcode)
    {
    case Op_getsuper:
        kind = Tracer::Node_PropertyRead, sub = PropRead_Super;
        break;
    case Op_getproperty:
        kind = Tracer::Node_PropertyRead, sub = PropRead_Get;
        // A number naming an element of an array-like receiver: the element read, no name built.
        if (Services.IsSpecialising() && name && IsNumberClass(Services.Classify(name->pType)) &&
            Services.IsIndexedRead(index, object->pType))
        {
            // The node keeps its multiname index and operands; only the sub-kind and the opcode
            // handed to Append change.
            sub = PropRead_Indexed;
            opcode = Op_getindexed;
        }
        break;
    case Op_setsuper:
        kind = Tracer::Node_PropertyStore, sub = PropStore_SetSuper, pushes = false;
        break;
    case Op_setproperty:
        kind = Tracer::Node_PropertyStore, sub = PropStore_Set, pushes = false;
        break;
    case Op_initproperty:
        kind = Tracer::Node_PropertyStore, sub = PropStore_Init, pushes = false;
        break;
    case Op_callsuper:
        kind = Tracer::Node_PropertyCall, sub = PropCall_CallSuper;
        break;
    case Op_callproperty:
        kind = Tracer::Node_PropertyCall, sub = PropCall_CallProperty;
        break;
    case Op_callproplex:
        kind = Tracer::Node_PropertyCall, sub = PropCall_CallPropLex;
        break;
    case Op_callsupervoid:
        kind = Tracer::Node_PropertyCall, sub = PropCall_CallSuperVoid, pushes = false;
        break;
    case Op_callpropvoid:
        kind = Tracer::Node_PropertyCall, sub = PropCall_CallPropVoid, pushes = false;
        break;
    // Finds returned earlier, so of the opcodes TracePropertyOp sends here only constructprop
    // arrives. Its result is typed Object where the other forms give Any.
    default: // constructprop: its general form
        kind = Tracer::Node_PropertyCall, sub = PropCall_ConstructProp;
        type = Services.GetBuiltinType(TracedBuiltin::Object);
        break;
    }
    TraceOpNode* node = Factory.NewNode(kind, sub, operands, count, pushes ? 1 : 0, type);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->Index = index;
    node->Extra = argCount;
    node->Flags |= NodeFlag_Keep;
    // Stores and void calls were made with no output, so there is no value to push for them.
    return Append(node, Opcode(opcode)) && (!pushes || Push(node->GetValue()));
}

// Matches increment or decrement, an optional conversion, and a store back to the same register,
// starting at afterGet. False with no exception pending means no match, and pos is then unchanged;
// false with one pending is a real failure, and the caller tells them apart that way.
bool BlockTranslator::TraceLocalIncrement(uint32_t& pos, uint32_t afterGet, uint32_t reg)
{
    // A zero BlockEnd means no block limit is set, and the code length bounds the search instead.
    const uint32_t end = State.BlockEnd ? State.BlockEnd : CodeLength;
    uint32_t p = afterGet;
    if (p >= end) return false;
    const uint8_t op = pCode[p++];
    const bool inc = op == Op_increment || op == Op_increment_i;
    if (!inc && op != Op_decrement && op != Op_decrement_i) return false;
    ValueClass result = (op == Op_increment_i || op == Op_decrement_i) ? ValueClass::Int : ValueClass::Number;
    if (p < end && (pCode[p] == Op_convert_i || pCode[p] == Op_convert_u || pCode[p] == Op_convert_d))
    {
        // A conversion overrides the class the arithmetic opcode implied: increment followed by
        // convert_u ends as Uint and picks Reg_IncLocalU, while a plain increment stays Number and
        // picks Reg_IncLocal.
        result = pCode[p] == Op_convert_i   ? ValueClass::Int
                 : pCode[p] == Op_convert_u ? ValueClass::Uint
                                            : ValueClass::Number;
        ++p;
    }
    if (p >= end) return false;
    uint32_t store = 0;
    const uint8_t storeOp = pCode[p++];
    if (storeOp == Op_setlocal)
    {
        // A varint register that runs past the block is not a store of ours.
        uint32_t q = p;
        uint32_t v = 0;
        for (unsigned shift = 0;; shift += 7)
        {
            // Five bytes at most, with shifts 0 to 28. The bytes 0x85 0x01 decode as 5 + (1 << 7)
            // = 133.
            if (q >= end || shift >= 35) return false;
            const uint8_t byte = pCode[q++];
            v |= uint32_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        store = v;
        p = q;
    }
    else if (storeOp >= Op_setlocal0 && storeOp <= Op_setlocal3)
        store = storeOp - Op_setlocal0;
    else
        return false;
    // Reading register 2 and storing to 3 is not an update in place, so it is left to the ordinary
    // translation.
    if (store != reg) return false;
    if (reg >= State.RegisterCount) return Services.Refuse(1025, "register out of range");

    RegisterKind kind;
    if (result == ValueClass::Uint)
        kind = inc ? Reg_IncLocalU : Reg_DecLocalU;
    else if (result == ValueClass::Int)
        kind = inc ? Reg_IncLocalI : Reg_DecLocalI;
    else
        kind = inc ? Reg_IncLocal : Reg_DecLocal;
    pos = p;
    return TraceRegister(kind, reg);
}

// Returns true when the opcode was dealt with, failed then telling whether that ended in an error.
// False means the caller must translate the opcode itself; the stack and pos are as they were.
bool BlockTranslator::TracePropertyOp(uint8_t opcode, uint32_t& pos, bool& failed)
{
    failed = false;
    const uint32_t end = State.BlockEnd ? State.BlockEnd : CodeLength;
    switch (opcode)
    {
    case Op_getsuper:
    case Op_setsuper:
    case Op_callsuper:
    case Op_callproperty:
    case Op_callproplex:
    case Op_callsupervoid:
    case Op_callpropvoid:
    case Op_constructprop:
    case Op_findpropstrict:
    case Op_findproperty:
    case Op_getlex:
    case Op_getproperty:
    case Op_setproperty:
    case Op_initproperty:
    {
        // The generic path reads its operands from this same p, so a specialiser that declines
        // must leave it at the start of them.
        uint32_t p = pos;
        if (Services.IsSpecialising())
        {
            bool taken = false;
            bool ok = true;
            if (opcode == Op_getproperty || opcode == Op_getsuper)
                ok = SpecialiseGetProperty(opcode, p, taken);
            else if (opcode == Op_setproperty || opcode == Op_setsuper || opcode == Op_initproperty)
                ok = SpecialiseSetProperty(opcode, p, taken);
            else if (opcode == Op_constructprop)
                ok = SpecialiseConstruct(opcode, p, taken);
            else if (opcode != Op_findpropstrict && opcode != Op_findproperty && opcode != Op_getlex)
                ok = SpecialiseCallProperty(opcode, p, taken);
            else if (opcode == Op_findpropstrict || opcode == Op_findproperty || opcode == Op_getlex)
                ok = SpecialiseFind(opcode, p, taken);
            if (!ok || taken)
            {
                failed = !ok;
                if (ok) pos = p;
                return true;
            }
        }
        if (!TraceGenericProperty(opcode, p))
        {
            failed = true;
            return true;
        }
        pos = p;
        return true;
    }
    case Op_getlocal:
    case Op_getlocal0:
    case Op_getlocal1:
    case Op_getlocal2:
    case Op_getlocal3:
    {
        uint32_t p = pos;
        // Right for the short forms, giving 0 to 3; the long form replaces it with the decoded
        // operand.
        uint32_t reg = opcode - Op_getlocal0;
        if (opcode == Op_getlocal)
        {
            reg = 0;
            for (unsigned shift = 0;; shift += 7)
            {
                if (p >= end || shift >= 35) return false;
                const uint8_t byte = pCode[p++];
                reg |= uint32_t(byte & 0x7F) << shift;
                if (!(byte & 0x80)) break;
            }
        }
        uint32_t out = pos;
        if (!TraceLocalIncrement(out, p, reg))
        {
            // No match hands the getlocal back to the caller, while a pending exception is
            // reported as a failure.
            failed = Services.IsExceptionPending();
            return failed;
        }
        pos = out;
        return true;
    }
    case Op_getglobalscope:
    {
        uint32_t p = pos;
        // The global object is never pushed: the pair becomes one slot read, and pos moves past
        // both opcodes.
        if (p < end && pCode[p] == Op_getslot)
        {
            uint32_t slot = 0;
            ++p;
            if (!ReadU30(p, slot) || p > end)
            {
                failed = Services.IsExceptionPending();
                return failed;
            }
            TraceOpNode* node = Factory.NewNode(Tracer::Node_ScopeValue, Scope_GlobalSlot, nullptr, 0, 1,
                                                Services.GetGlobalSlotType(slot));
            if (node) node->Index = slot;
            failed = !(Append(node, Op_getglobalslot) && Push(node->GetValue()));
            pos = p;
            return true;
        }
        // In the bytecode, swap turns value, global into global, value for setslot. Here the
        // global was never pushed, so the value is already on top and one pop fetches it.
        if (end - p >= 2 && pCode[p] == Op_swap && pCode[p + 1] == Op_setslot)
        {
            uint32_t slot = 0;
            p += 2;
            if (!ReadU30(p, slot) || p > end)
            {
                failed = Services.IsExceptionPending();
                return failed;
            }
            IRValue* v = Pop();
            TraceOpNode* node =
                v ? Factory.NewNode(Tracer::Node_Statement, Stmt_SetGlobalSlot, &v, 1, 0, nullptr) : nullptr;
            if (node)
            {
                node->Index = slot;
                node->Flags |= NodeFlag_Keep;
            }
            failed = !v || !Append(node, Op_setglobalslot);
            pos = p;
            return true;
        }
        return false;
    }
    case Op_istypelate:
    {
        if (State.StackTop < 2) return false;
        IRValue* typeValue = Peek(0);
        // Without a constant class nothing can be bound at trace time, and the stack has only been
        // peeked at so far, so declining is still possible.
        const Traits* cls =
            Services.IsConstant(typeValue->pType) ? Services.GetConstantClass(typeValue->pType) : nullptr;
        if (!cls) return false;
        IRValue* value = Peek(1);
        bool known = false;
        if (Services.IsConstant(value->pType) && Services.TestConstantType(value->pType, cls, known))
        {
            // Both operands are constants and the answer is known: the two entries are replaced by
            // one boolean and no type node is made.
            State.StackTop -= 2;
            failed = !(DiscardValue(typeValue) && DiscardValue(value) &&
                       PushConstant(Services.GetConstBool(known)));
            return true;
        }
        // A false result from the test can mean undecided or failed; the pending exception
        // separates the two before the stack is changed.
        if (Services.IsExceptionPending())
        {
            failed = true;
            return true;
        }
        // The class moves into the node's pTraits, so the type operand is dropped and the tested
        // value, now on top, becomes the only operand.
        --State.StackTop;
        if (!DiscardValue(typeValue))
        {
            failed = true;
            return true;
        }
        IRValue* v = Pop();
        TypeRef type = nullptr;
        if (!v || !Services.InferTypeOp(TypeOp_IsType, v, cls, 0, type))
        {
            failed = true;
            return true;
        }
        TraceOpNode* node = Factory.NewNode(Tracer::Node_TypeOp, TypeOp_IsType, &v, 1, 1, type);
        if (node) node->pTraits = cls;
        failed = !(Append(node, Op_istype) && Push(node->GetValue()));
        return true;
    }
    default:
        return false;
    }
}

} // namespace Lodestone::Fx::AS3
