// Translation of ABC instructions into tracer nodes (everything but the property operations).
#include "fx/as3/vm/TracerNodes.h"

#include <array>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// Word-code opcodes that can throw (0x10) and that may run script code (0x20, implies 0x10).
constexpr std::array<uint8_t, 256> MakeTraceFlags()
{
    // Value-initialised, so an opcode that appears in neither range list ends up with no flags and
    // counts as pure. An opcode left out by mistake would let RemoveUnusedNode delete its node and
    // would make Append skip the exception edges.
    std::array<uint8_t, 256> t{};
    constexpr struct
    {
        uint8_t From, To;
    } canThrow[] = {{3, 5},     {7, 7},     {12, 15},   {19, 24},   {28, 28},   {30, 31},   {35, 35},
                    {48, 48},   {50, 50},   {57, 62},   {65, 67},   {69, 70},   {73, 74},   {76, 76},
                    {78, 80},   {83, 83},   {88, 89},   {93, 94},   {96, 97},   {102, 102}, {104, 104},
                    {106, 106}, {108, 117}, {119, 119}, {128, 128}, {133, 137}, {144, 148}, {151, 151},
                    {154, 154}, {160, 171}, {173, 177}, {179, 180}, {182, 187}, {192, 199}, {206, 206}};
    // This list need not repeat its entries in canThrow: its loop sets both bits, so the rule that
    // running script implies being able to throw holds whatever the first list says. Both ends of
    // a range are inclusive, so {65, 67} marks 65, 66 and 67.
    constexpr struct
    {
        uint8_t From, To;
    } runsScript[] = {{4, 5},     {65, 67},   {69, 70},   {73, 74},   {76, 76},   {78, 80},
                      {96, 97},   {102, 102}, {104, 104}, {106, 106}, {112, 112}, {115, 117},
                      {128, 128}, {133, 133}, {185, 187}, {206, 206}};
    // The counter is wider than the uint8_t bounds, so the loop would still end for a range that
    // stops at 255, where a uint8_t counter would wrap to 0 and run on.
    for (auto r : canThrow)
        for (unsigned op = r.From; op <= r.To; ++op)
            t[op] |= OpProp_CanThrow;
    for (auto r : runsScript)
        for (unsigned op = r.From; op <= r.To; ++op)
            t[op] |= OpProp_RunsScript | OpProp_CanThrow;
    return t;
}
// Built at compile time and indexed by word-code numbers, which is what a node's General holds.
// The number read from the ABC stream is not always the same, as 0x82 in TraceOp shows.
constexpr std::array<uint8_t, 256> TraceFlags = MakeTraceFlags();

// Classes without a conversion instruction of their own fall through to Op_coerce. That form says
// nothing about its target, which is why Coerce stores the traits in the node's pTraits as well.
constexpr Opcode ConversionOpcode(ValueClass c)
{
    switch (c)
    {
    case ValueClass::Boolean:
        return Op_convert_b;
    case ValueClass::Int:
        return Op_convert_i;
    case ValueClass::Uint:
        return Op_convert_u;
    case ValueClass::Number:
        return Op_convert_d;
    case ValueClass::String:
        return Op_coerce_s;
    default:
        return Op_coerce;
    }
}

} // namespace

// Indexed by UnaryKind, so the order must follow that enum exactly. A missing entry would not fail
// to compile: the array has Un_Count elements and the tail would be filled with zeros. The Un_Dup
// entry is not read by TraceUnaryOp, which chooses between Op_dup and Op_dup_plain itself.
const Opcode UnaryOpcodes[Un_Count] = {
    Op_not,         Op_negate,    Op_negate_i,    Op_increment, Op_increment_i, Op_decrement,
    Op_decrement_i, Op_convert_o, Op_convert_s,   Op_typeof,    Op_bitnot,      Op_dup,
    Op_pushscope,   Op_pushwith,  Op_checkfilter, Op_esc_xattr, Op_esc_xelem,
};

// Indexed by BinaryKind under the same ordering rule. TraceBinaryOp bypasses one entry in one
// case: a Bin_Subtract whose inferred result is an int is emitted as Op_subtract_int instead of
// Op_subtract.
const Opcode BinaryOpcodes[Bin_Count] = {
    Op_add,        Op_add_i,      Op_subtract,    Op_subtract_i,    Op_multiply, Op_multiply_i,
    Op_divide,     Op_modulo,     Op_bitor,       Op_bitxor,        Op_bitand,   Op_lshift,
    Op_rshift,     Op_urshift,    Op_nextvalue,   Op_astypelate,    Op_equals,   Op_strictequals,
    Op_lessthan,   Op_lessequals, Op_greaterthan, Op_greaterequals, Op_nextname, Op_in,
    Op_instanceof, Op_istypelate, Op_hasnext,
};

// The table has 256 entries, so no uint8_t argument can index past its end.
uint8_t GetOpcodeTraceFlags(uint8_t opcode)
{
    return TraceFlags[opcode];
}

// ---- lists

void AppendToBlock(IRBlock* block, TraceOpNode* node)
{
    // The node's old links are overwritten without being looked at, so it must not be in a block
    // already. An empty block has pLast null, and then the node becomes pFirst as well as pLast.
    node->pBlock = block;
    node->pNext = nullptr;
    node->pPrev = block->pLast;
    if (block->pLast)
        block->pLast->pNext = node;
    else
        block->pFirst = node;
    block->pLast = node;
}

// Takes the block from the node in front, so that node must still be linked. RemoveUnusedNode
// relies on this to put pops where a dead node stood, and Coerce to put a conversion right behind
// the value it converts.
void InsertAfterInBlock(TraceOpNode* where, TraceOpNode* node)
{
    IRBlock* block = where->pBlock;
    node->pBlock = block;
    node->pPrev = where;
    node->pNext = where->pNext;
    if (where->pNext)
        where->pNext->pPrev = node;
    else
        block->pLast = node;
    where->pNext = node;
}

void UnlinkFromBlock(TraceOpNode* node)
{
    IRBlock* block = node->pBlock;
    if (node->pPrev)
        node->pPrev->pNext = node->pNext;
    else
        block->pFirst = node->pNext;
    if (node->pNext)
        node->pNext->pPrev = node->pPrev;
    else
        block->pLast = node->pPrev;
    // Null is an ordinary value at either end of a block, so a detached node gets a separate
    // sentinel in both links. IsRemovable and FoldDoubleUnary test IsLinked to leave nodes that
    // were already taken out alone.
    node->pPrev = node->pNext = IRNode::Unlinked();
    node->pBlock = nullptr;
}

// ---- factory

TraceOpNode* Tracer::NodeFactory::NewNode(uint32_t kind, uint8_t sub, IRValue* const* operands,
                                          uint32_t operandCount, uint32_t outputs, TypeRef type)
{
    // The node belongs to no block until Append or one of the list functions places it. Null means
    // the arena ran out; callers may hand that null straight to Append, which turns it into a
    // refusal, but must test it before touching the fields themselves.
    TraceOpNode* node = Arena.New<TraceOpNode>(kind);
    if (!node) return nullptr;
    node->Sub = sub;
    if (operandCount)
    {
        node->pOperands = Arena.NewArray<IRUse>(operandCount);
        if (!node->pOperands) return nullptr;
        node->OperandCount = operandCount;
        // Uses are registered while the node is being built, so use counts already include it
        // before it is placed in a block. Coerce depends on that. A null operand array, or a null
        // entry in it, still produces a use slot, with no value in it.
        for (uint32_t i = 0; i < operandCount; ++i)
            Tracer::AddUse(node->pOperands[i], node, operands ? operands[i] : nullptr);
    }
    if (outputs)
    {
        node->pOutputs = Arena.NewArray<IRValue>(outputs);
        if (!node->pOutputs) return nullptr;
        node->OutputCount = outputs;
        // Every output starts with the same type. Nodes whose outputs differ, such as swap and
        // hasnext2, correct the others after this returns.
        for (uint32_t i = 0; i < outputs; ++i)
        {
            node->pOutputs[i].pProducer = node;
            node->pOutputs[i].pType = type;
        }
    }
    return node;
}

// ---- translation helpers

bool BlockTranslator::ReadU30(uint32_t& pos, uint32_t& v)
{
    // Seven bits come from each byte, lowest group first, and a clear top bit ends the number: AC
    // 02 gives 0x2C + (2 << 7) = 300. At most five bytes are read; the fifth is shifted by 28, so
    // only its low four bits fit. The result can therefore fill all 32 bits, and callers must not
    // assume a 30-bit range.
    v = 0;
    for (unsigned shift = 0; shift < 35; shift += 7)
    {
        if (pos >= CodeLength) return Services.Refuse(1012, "instruction past the end of the code");
        const uint8_t b = pCode[pos++];
        v |= uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return true;
}

namespace
{
bool ReadS24(const uint8_t* code, uint32_t length, uint32_t& pos, int32_t& v)
{
    // If pos were beyond length the unsigned subtraction would wrap to a huge number and pass the
    // first test, so the second test catches that case. pos moves only on success.
    if (length - pos < 3 || pos > length) return false;
    const uint32_t u = code[pos] | code[pos + 1] << 8 | code[pos + 2] << 16;
    // Shifting up by 8 puts bit 23 into the sign position and shifting back down copies it through
    // the top byte. The bytes FE FF FF give 0xFFFFFE, then 0xFFFFFE00, then -2.
    v = int32_t(u << 8) >> 8;
    pos += 3;
    return true;
}
} // namespace

// A stack slot is a bare pointer and is not recorded as a use. A value that is only waiting on the
// stack therefore looks unused to HasNoUse, and code that removes producers has to know separately
// whether the value has left the stack.
bool BlockTranslator::Push(IRValue* v)
{
    if (!Services.CheckStackPush(State.StackTop, 1)) return false;
    State.pStack[State.StackTop++] = v;
    return true;
}

// Null means the check failed, and callers stop on it. The value's producer and its uses are
// untouched: the caller either makes the value an operand of a new node or drops it.
IRValue* BlockTranslator::Pop()
{
    if (!Services.CheckStackPop(State.StackTop, 1)) return nullptr;
    return State.pStack[--State.StackTop];
}

// Puts the node in the block directly instead of going through Append, so a constant gets neither
// a side-effect link nor exception edges. Each call makes a new node, which lets Coerce later
// rewrite the type of one constant without changing another.
bool BlockTranslator::PushConstant(TypeRef type)
{
    TraceOpNode* node = Factory.NewConstant(type);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->General = Op_pushnull; // the emitter picks the push from the type
    AppendToBlock(State.pBlock, node);
    return Push(node->GetValue());
}

// The usual way for an instruction to enter the current block. It accepts a null node, so callers
// can pass a factory result unchecked. The flags come from the word-code opcode given here, not
// from the node's kind, so choosing a different opcode changes whether the node can be removed
// later.
bool BlockTranslator::Append(TraceOpNode* node, Opcode general)
{
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->General = general;
    const uint8_t flags = GetOpcodeTraceFlags(general);
    if (flags & OpProp_RunsScript)
    {
        // Nodes that may run script are kept even when their result is unused, and they form a
        // chain: each one uses the previous side-effect value and produces the next. That records
        // their order independently of the operands they share.
        node->Flags |= NodeFlag_Keep;
        node->pEffect = Factory.GetArena().New<SideEffectLink>();
        if (!node->pEffect) return Services.Refuse(1000, "tracer arena exhausted");
        Tracer::AddUse(node->pEffect->In, node, State.pSideEffect);
        node->pEffect->Out.pProducer = node;
        node->pEffect->Out.pType = State.pSideEffect ? State.pSideEffect->pType : nullptr;
        State.pSideEffect = &node->pEffect->Out;
    }
    // Exception edges matter only in a block that has handlers. They are linked before the caller
    // stores the node's outputs in registers, so TraceRegister and TraceSetLocal update
    // State.pRegisters only after Append; a handler must see the registers as they were before the
    // throwing instruction.
    if ((flags & OpProp_CanThrow) && State.pBlock->HandlerCount && !Services.LinkExceptionEdges())
        return false;
    AppendToBlock(State.pBlock, node);
    return true;
}

namespace
{
// A node may go only if it is in a block, is not marked Keep, cannot throw, has at least one
// output and none of its outputs is used. Statements, stores and terminators have no output, so
// they never qualify. Stack and register slots are not checked here, because they are not uses.
bool IsRemovable(TraceOpNode* node)
{
    if (!node || !node->IsLinked() || (node->Flags & NodeFlag_Keep) || !node->OutputCount) return false;
    if (GetOpcodeTraceFlags(node->General) & OpProp_CanThrow) return false;
    for (uint32_t i = 0; i < node->OutputCount; ++i)
        if (!HasNoUse(&node->pOutputs[i])) return false;
    return true;
}
} // namespace

// Covers what use counts cannot show. After getlocal 1 and a pop, removing the read may leave the
// register's value with no use at all, yet register 1 still holds it for the next read, so its
// producer must stay.
bool BlockTranslator::IsHeld(const TraceOpNode* user, const IRValue* operand) const
{
    // A dup leaves its operand on the stack, and a local read's operand may still be its register's.
    if (user->GetKind() == Tracer::Node_Register && user->Sub == Reg_GetLocal)
        return user->Index < State.RegisterCount && State.pRegisters[user->Index] == operand;
    // Only a dup needs the stack searched, because it is the node that reads a value without
    // taking it off. The search goes by identity over the live part of the stack.
    if (user->GetKind() == Tracer::Node_Unary && user->Sub == Un_Dup)
        for (uint32_t i = 0; i < State.StackTop; ++i)
            if (State.pStack[i] == operand) return true;
    return false;
}

// Deletes a dead node and then whichever operand producers become dead through it, working
// backwards. False can mean that the node has to stay or that the arena ran out. The value must
// already be gone from the abstract stack, scope or register that held it, since IsRemovable
// cannot see those.
bool BlockTranslator::RemoveUnusedNode(IRNode* first)
{
    TraceOpNode* node = AsOpNode(first);
    if (!IsRemovable(node)) return false;
    // Iterative over a list threaded through the nodes: a long chain of dead pure nodes neither
    // deepens the native stack nor takes memory.
    node->pWorkNext = nullptr;
    TraceOpNode* work = node;
    while (work)
    {
        TraceOpNode* current = work;
        work = current->pWorkNext;
        if (current != node && !IsRemovable(current)) continue;
        // Operands the node took off the stack whose producers stay are still pushed at run time:
        // each is popped where the node was, or everything above it would be read one slot off.
        const bool takesStack =
            !(current->GetKind() == Tracer::Node_Register && current->Sub != Reg_SetLocal) &&
            !(current->GetKind() == Tracer::Node_Unary && current->Sub == Un_Dup) &&
            current->GetKind() != Tracer::Node_HasNext2;
        // Insertion point for the pops. It moves on after each one so that they follow one another
        // in the order they are made, starting right behind the dead node.
        TraceOpNode* at = current;
        IRValue** operands =
            current->OperandCount
                ? static_cast<IRValue**>(Factory.Raw(sizeof(IRValue*) * current->OperandCount))
                : nullptr;
        // The copy is allocated before any use is unlinked, so a refusal at this point leaves the
        // current node with its operands intact.
        if (current->OperandCount && !operands) return Services.Refuse(1000, "tracer arena exhausted");
        // All uses are unlinked before any producer is judged. IsRemovable asks whether a
        // producer's outputs are unused, and this node's own uses would otherwise always answer
        // no.
        for (uint32_t i = 0; i < current->OperandCount; ++i)
        {
            operands[i] = current->pOperands[i].pValue;
            Tracer::UnlinkUse(current->pOperands[i]);
        }
        // Goes from the last operand to the first because the last one was on top of the stack. If
        // both operands of a dead binary node have producers that must stay, the right one is
        // popped first and then the left one.
        for (uint32_t i = current->OperandCount; i-- > 0;)
        {
            IRValue* operand = operands[i];
            bool again = false;
            for (uint32_t j = i + 1; j < current->OperandCount && !again; ++j)
                again = operands[j] == operand;
            if (again) continue;
            TraceOpNode* producer =
                operand && !IsHeld(current, operand) ? AsOpNode(operand->pProducer) : nullptr;
            if (producer && IsRemovable(producer))
            {
                producer->pWorkNext = work;
                work = producer;
            }
            else if (takesStack && operand)
            {
                TraceOpNode* pop = Factory.NewNode(Tracer::Node_Statement, Stmt_Pop, &operand, 1, 0, nullptr);
                if (!pop) return Services.Refuse(1000, "tracer arena exhausted");
                pop->General = Op_pop;
                InsertAfterInBlock(at, pop);
                at = pop;
            }
        }
        // The node leaves the block last, because it is the anchor behind which the first pop is
        // inserted.
        UnlinkFromBlock(current);
    }
    return true;
}

// Best-effort clean-up for a value that has just left the abstract state. Null is accepted, a
// value that still has uses is left alone, and the result of the removal is ignored.
void BlockTranslator::DropValue(IRValue* v)
{
    if (v && HasNoUse(v)) RemoveUnusedNode(v->pProducer);
}

// Tries to remove the producer first, which saves both the push and the pop. When the producer
// must stay or the value has other uses, a pop statement is appended at the current position
// instead.
bool BlockTranslator::DiscardValue(IRValue* v)
{
    if (!v) return false;
    if (HasNoUse(v) && RemoveUnusedNode(v->pProducer)) return true;
    return Append(Factory.NewNode(Tracer::Node_Statement, Stmt_Pop, &v, 1, 0, nullptr), Op_pop);
}

// ---- families

bool BlockTranslator::FoldDoubleUnary(IRValue* value, UnaryKind kind)
{
    // Only operators that cancel when applied twice qualify, and both must be of the same kind.
    // The pair still converts its operand, so it reduces to a conversion and not to nothing: not
    // not x is x as a Boolean.
    if (kind != Un_Not && kind != Un_Negate && kind != Un_NegateI && kind != Un_BitNot) return false;
    TraceOpNode* inner = AsOpNode(value->pProducer);
    if (!inner || inner->GetKind() != Tracer::Node_Unary || inner->Sub != kind || !inner->IsLinked())
        return false;
    // The inner result must not have been seen by any other node, and its operand must be used by
    // the inner node alone. Under those conditions the inner node can be unlinked and its operand
    // put back on the stack in its place.
    if (!HasNoUse(value) || inner->OperandCount != 1) return false;
    IRValue* operand = inner->GetOperand(0);
    if (!operand || !HasOneUse(operand)) return false;
    Tracer::UnlinkUse(inner->pOperands[0]);
    UnlinkFromBlock(inner);
    // The class the cancelled pair would have produced. With an int operand, negate twice yields a
    // Number, so the operand is pushed back and then coerced; with a Number operand the classes
    // agree and no conversion is added.
    const ValueClass result = kind == Un_Not      ? ValueClass::Boolean
                              : kind == Un_Negate ? ValueClass::Number
                                                  : ValueClass::Int;
    if (!Push(operand)) return false;
    if (Services.Classify(operand->pType) == result) return true;
    return Coerce(0, Services.GetConversionClass(result));
}

bool BlockTranslator::TraceUnaryOp(UnaryKind kind)
{
    IRValue* v = Pop();
    if (!v) return false;
    if (kind == Un_Dup)
    {
        // The original goes back first and the copy is pushed above it as a separate value. For a
        // constant the copy is a new constant node with no tie to the original, so either can be
        // folded or removed alone.
        if (!Push(v)) return false;
        if (Services.IsConstant(v->pType)) return PushConstant(v->pType);
        const ValueClass c = Services.Classify(v->pType);
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Unary, kind, &v, 1, 1, v->pType);
        const bool plain = c == ValueClass::Null || c == ValueClass::Undefined || c == ValueClass::Boolean ||
                           c == ValueClass::Number || c == ValueClass::Int || c == ValueClass::Uint;
        return Append(node, plain ? Op_dup_plain : Op_dup) && Push(node->GetValue());
    }
    if (kind == Un_PushScope || kind == Un_PushWith)
    {
        // These two move a value from the operand stack to the scope stack. The scope slot holds
        // the node's own output, not the popped value, so a pushwith scope carries its special
        // type; getscopeobject strips that type again when it reads the slot.
        if (!Services.CheckScopePush(State.ScopeTop)) return false;
        TypeRef type = kind == Un_PushWith ? Services.GetWithScopeType(v->pType) : v->pType;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Unary, kind, &v, 1, 1, type);
        if (!Append(node, UnaryOpcodes[kind])) return false;
        if (kind == Un_PushWith) node->Flags |= NodeFlag_WithScope;
        State.pScope[State.ScopeTop++] = node->GetValue();
        return true;
    }
    if (FoldDoubleUnary(v, kind)) return !Services.IsExceptionPending();
    TypeRef type = nullptr;
    if (!Services.InferUnary(kind, v, type)) return false;
    // checkfilter keeps a constant operand's type but must still run: it raises on anything but XML.
    if (kind != Un_CheckFilter && Services.IsConstant(type))
    {
        DropValue(v);
        return PushConstant(type);
    }
    TraceOpNode* node = Factory.NewNode(Tracer::Node_Unary, kind, &v, 1, 1, type);
    return Append(node, UnaryOpcodes[kind]) && Push(node->GetValue());
}

bool BlockTranslator::TraceBinaryOp(BinaryKind kind)
{
    // The right operand is on top and so comes off first, but the node lists left before right.
    // RemoveUnusedNode counts on this bottom-to-top order when it pops operands from the last one
    // back.
    IRValue* right = Pop();
    IRValue* left = right ? Pop() : nullptr;
    if (!left) return false;
    TypeRef type = nullptr;
    if (!Services.InferBinary(kind, left, right, type)) return false;
    if (Services.IsConstant(type))
    {
        DropValue(right);
        DropValue(left);
        return PushConstant(type);
    }
    IRValue* operands[] = {left, right};
    TraceOpNode* node = Factory.NewNode(Tracer::Node_Binary, kind, operands, 2, 1, type);
    // Two ints give an int result by their type: the general subtract would leave a Number behind
    // it, which a bound call or a typed store then takes as an int.
    const bool intSubtract = kind == Bin_Subtract && Services.Classify(type) == ValueClass::Int;
    return Append(node, intSubtract ? Op_subtract_int : BinaryOpcodes[kind]) && Push(node->GetValue());
}

// Finds which primitive conversion a class stands for by comparing traits pointers. Anything else
// is Other, for which ConversionOpcode picks the general Op_coerce.
ValueClass BlockTranslator::ClassOfConversion(const Traits* cls)
{
    for (ValueClass c :
         {ValueClass::Boolean, ValueClass::Int, ValueClass::Uint, ValueClass::Number, ValueClass::String})
        if (Services.GetConversionClass(c) == cls) return c;
    return ValueClass::Other;
}

// Converts the stack entry that lies depth places below the top, 0 being the top itself, and
// replaces it in its slot. It may do nothing, retype a constant, or add a node either here or back
// where the value was pushed, so callers must read the slot again afterwards.
bool BlockTranslator::Coerce(uint32_t depth, const Traits* cls)
{
    if (!cls) return true; // the any type takes everything
    // Asks for depth + 1 entries so that the check reports the shortage: with two values on the
    // stack and depth 2, three would be needed.
    if (depth >= State.StackTop) return Services.CheckStackPop(State.StackTop, depth + 1);
    IRValue*& slot = State.pStack[State.StackTop - 1 - depth];
    IRValue* v = slot;
    TraceOpNode* producer = AsOpNode(v->pProducer);
    // A value that enters through a block's parameters is produced by the block node. There is no
    // instruction to rewrite or to insert a conversion behind, so such a value takes neither the
    // constant folding nor the in-place route.
    const bool isParameter = v->pProducer && v->pProducer->GetKind() == Tracer::Node_Block;
    if (Services.IsOfClass(v->pType, cls))
    {
        // A value that already belongs to the class normally needs nothing. The exception is an
        // interface target when the value's type is not exactly that interface: it goes on to get
        // a node that changes the static type and is emitted as Op_nop.
        if (!Services.IsInterface(cls) || Services.IsExactly(v->pType, cls)) return true;
    }
    else if (Services.IsConstant(v->pType) && HasNoUse(v) && !isParameter)
    {
        if (TypeRef folded = Services.FoldCoercion(v->pType, cls))
        {
            if (producer && producer->GetKind() == Tracer::Node_Constant)
            {
                // The constant node is retyped in place rather than replaced, which is sound only
                // because the branch requires that nothing uses the value yet; a user would
                // suddenly see a different constant.
                v->pType = folded;
                return true;
            }
        }
        if (Services.IsExceptionPending()) return false;
    }
    const bool nop = Services.IsOfClass(v->pType, cls);
    const TypeOpSub sub = nop ? TypeOp_InterfaceNop : TypeOp_Coerce;
    TypeRef type = nullptr;
    if (!Services.InferTypeOp(sub, v, cls, 0, type)) return false;
    // Creating the node already registers its use of v. The in-place test below therefore looks
    // for exactly one use, this node's own, to know that nothing else has consumed the value.
    TraceOpNode* node = Factory.NewNode(Tracer::Node_TypeOp, sub, &v, 1, 1, type);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->pTraits = cls;
    // A value below the top converts where it was pushed when nothing else has seen it. Not under a
    // handler: the exception edges would record the registers of here, not of there.
    const bool inPlace = depth > 0 && HasOneUse(v) && !isParameter && producer && producer->IsLinked() &&
                         producer->OutputCount == 1 && producer->pBlock == State.pBlock &&
                         !State.pBlock->HandlerCount;
    const Opcode op = nop ? Op_nop : ConversionOpcode(ClassOfConversion(cls));
    if (inPlace)
    {
        node->General = op;
        // At the spot just behind its producer the value is still on top of the stack, so the
        // depth is 0 there, whatever it is now. The Keep flag is set by hand because this route
        // does not go through Append.
        node->Depth = 0;
        if (GetOpcodeTraceFlags(op) & OpProp_RunsScript) node->Flags |= NodeFlag_Keep;
        InsertAfterInBlock(producer, node);
    }
    else
    {
        // Depth is stored in one byte, so a conversion appended here can reach at most 255 entries
        // below the top.
        if (depth > 255) return Services.Refuse(1023, "conversion too deep in the stack");
        node->Depth = uint8_t(depth);
        if (!Append(node, op)) return false;
    }
    slot = node->GetValue();
    return true;
}

// ---- instructions

bool BlockTranslator::TraceRegister(RegisterKind kind, uint32_t reg)
{
    if (reg >= State.RegisterCount) return Services.Refuse(1025, "register out of range");
    // A register with no value yet is null and reads as undefined. The null is still passed on as
    // the node's operand.
    IRValue* old = State.pRegisters[reg];
    TypeRef type = old ? old->pType : Services.GetUndefined();
    if (kind == Reg_GetLocal)
    {
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Register, kind, &old, 1, 1, type);
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = reg;
        return Append(node, Op_getlocal) && Push(node->GetValue());
    }
    // The plain forms make a Number whatever the register held: an int register past its range
    // would otherwise wrap, and typed code read the int field of a double.
    const bool intForm = kind == Reg_IncLocalI || kind == Reg_DecLocalI;
    // Indexed by RegisterKind, so the three increments followed by the three decrements must be
    // the first six kinds, in this order.
    static constexpr Opcode ops[] = {Op_inclocal, Op_inclocal_i, Op_inclocal_u,
                                     Op_declocal, Op_declocal_i, Op_declocal_u};
    const TracedBuiltin result = (kind == Reg_IncLocalU || kind == Reg_DecLocalU) ? TracedBuiltin::Uint
                                 : intForm                                        ? TracedBuiltin::Int
                                                                                  : TracedBuiltin::Number;
    TraceOpNode* node =
        Factory.NewNode(Tracer::Node_Register, kind, &old, 1, 1, Services.GetBuiltinType(result));
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->Index = reg;
    // The register changes only once Append has succeeded, so exception edges linked inside it
    // still see the value before the increment or decrement.
    if (!Append(node, ops[kind])) return false;
    State.pRegisters[reg] = node->GetValue();
    return true;
}

bool BlockTranslator::TraceSetLocal(uint32_t reg)
{
    if (reg >= State.RegisterCount) return Services.Refuse(1025, "register out of range");
    IRValue* v = Pop();
    if (!v) return false;
    // Taken before the register is overwritten, for two purposes: to recognise a store that
    // changes nothing, and to drop the previous value at the end. In getlocal 1, inclocal 1,
    // setlocal 1 the read's operand is the value before the increment and no longer equals the
    // register, so the store is kept.
    IRValue* old = State.pRegisters[reg];
    TraceOpNode* producer = AsOpNode(v->pProducer);
    // Storing a register's own unchanged value back needs no code.
    if (producer && producer->GetKind() == Tracer::Node_Register && producer->Sub == Reg_GetLocal &&
        producer->Index == reg && producer->GetOperand(0) == old && RemoveUnusedNode(producer))
        return true;
    TraceOpNode* node = Factory.NewNode(Tracer::Node_Register, Reg_SetLocal, &v, 1, 1, v->pType);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    node->Index = reg;
    if (!Append(node, Op_setlocal)) return false;
    State.pRegisters[reg] = node->GetValue();
    // Must follow the register update, since the old value is dead only once the register no
    // longer holds it. If it came from an earlier setlocal that nobody read, that store
    // disappears, and a pop takes its place when the stored value's producer has to stay.
    DropValue(old);
    return true;
}

bool BlockTranslator::TraceCall(uint32_t kind, uint8_t sub, uint32_t index, uint32_t argCount,
                                uint32_t extraPops, TypeRef type, bool pushes)
{
    const uint32_t total = argCount + extraPops;
    if (!Services.CheckStackPop(State.StackTop, total)) return false;
    // At least one slot is requested even for an empty operand list, so that a null result can
    // only mean the arena ran out.
    IRValue** operands = static_cast<IRValue**>(Factory.Raw(sizeof(IRValue*) * (total ? total : 1)));
    if (!operands) return Services.Refuse(1000, "tracer arena exhausted");
    State.StackTop -= total;
    // Operands are copied from the deepest entry to the top, which puts the callee or receiver
    // ahead of the arguments.
    for (uint32_t i = 0; i < total; ++i)
        operands[i] = State.pStack[State.StackTop + i];
    TraceOpNode* node = Factory.NewNode(kind, sub, operands, total, pushes ? 1 : 0, type);
    if (!node) return Services.Refuse(1000, "tracer arena exhausted");
    // Calls by value carry only their argument count: it is their first operand word.
    node->Index = kind == Tracer::Node_Call ? argCount : index;
    node->Extra = argCount;
    node->Flags |= NodeFlag_Keep;
    // Both tables are indexed by sub, each with the subkinds of its own node kind, so their order
    // must match the enums. A new subkind needs an entry here too.
    static constexpr Opcode callOps[] = {Op_newobject,      Op_newarray,           Op_construct,
                                         Op_construct_flag, Op_constructsuper,     Op_callobject,
                                         Op_call,           Op_callmethod_vt,      Op_callsuper_vt,
                                         Op_callgetter_vt,  Op_callsupergetter_vt, Op_applytype};
    static constexpr Opcode propOps[] = {Op_constructprop, Op_callproplex, Op_callpropvoid,
                                         Op_callproperty,  Op_callsuper,   Op_callsupervoid};
    const Opcode op = kind == Tracer::Node_Call ? callOps[sub] : propOps[sub];
    if (!Append(node, op)) return false;
    return !pushes || Push(node->GetValue());
}

bool BlockTranslator::TraceReturn(bool value)
{
    TraceOpNode* node = nullptr;
    if (value)
    {
        const Traits* cls = nullptr;
        if (!Services.ResolveReturnType(cls)) return false;
        // The conversion to the declared return type happens while the value is still on the
        // stack, because Coerce works on a slot; the converted value is then popped.
        if (!Coerce(0, cls)) return false;
        IRValue* v = Pop();
        if (!v) return false;
        node = Factory.NewNode(Tracer::Node_Terminator, Term_ReturnValue, &v, 1, 0, nullptr);
        if (!Append(node, Op_returnvalue)) return false;
    }
    else
    {
        node = Factory.NewNode(Tracer::Node_Terminator, Term_ReturnVoid, nullptr, 0, 0, nullptr);
        if (!Append(node, Op_returnvoid)) return false;
    }
    // Nothing left on the stacks or in registers is needed after a return, so producers without
    // uses can go. StackTop is lowered before each drop. For v and a dup of v, the dup goes first
    // while v still counts as held, and v is dropped in the next round. The register loop leaves
    // register 0 alone.
    while (State.StackTop)
        DropValue(State.pStack[--State.StackTop]);
    while (State.ScopeTop)
        DropValue(State.pScope[--State.ScopeTop]);
    for (uint32_t r = 1; r < State.RegisterCount; ++r)
        DropValue(State.pRegisters[r]);
    return true;
}

bool BlockTranslator::TraceSwitch(uint32_t& pos)
{
    // Switch offsets count from the start of the instruction, unlike those of branches and jumps,
    // which count from the byte after the offset.
    const uint32_t base = State.Position;
    int32_t defaultOffset = 0;
    uint32_t caseCount = 0;
    if (!ReadS24(pCode, CodeLength, pos, defaultOffset) || !ReadU30(pos, caseCount))
        return Services.Refuse(1012, "switch past the end of the code");
    // The table holds caseCount + 1 offsets of three bytes. The first test bounds the count before
    // 1 is added, so that a count of 0xFFFFFFFF cannot wrap to 0. With 10 bytes left it refuses 4
    // and above; the second test then refuses 3, which needs 12 bytes, and accepts 2, which needs
    // 9.
    if (caseCount >= (CodeLength - pos) / 3 + 1 || uint64_t(caseCount + 1) * 3 > CodeLength - pos)
        return Services.Refuse(1012, "switch cases past the end of the code");
    const uint32_t casesAt = pos;
    pos += (caseCount + 1) * 3;
    // Decodes one case offset on demand, straight from the code. No bounds test is needed, because
    // the whole table was checked above and i stays within 0 to caseCount.
    auto caseTarget = [&](uint32_t i)
    {
        const uint8_t* p = pCode + casesAt + i * 3;
        const uint32_t u = p[0] | p[1] << 8 | p[2] << 16;
        return uint32_t(int64_t(base) + (int32_t(u << 8) >> 8));
    };
    const uint32_t defaultTarget = uint32_t(int64_t(base) + defaultOffset);

    // The index is an int; a constant one of another class converts now as ToInt32 does.
    if (!Services.CheckStackPop(State.StackTop, 1)) return false;
    if (Services.Classify(Peek()->pType) != ValueClass::Int &&
        !Coerce(0, Services.GetConversionClass(ValueClass::Int)))
        return false;
    IRValue* index = Pop();
    if (!index) return false;
    int32_t v = 0;
    if (Services.IsConstant(index->pType) && Services.GetIntConstant(index->pType, v))
    {
        DropValue(index);
        // caseCount is the last valid index, not the number of cases. With caseCount 2 the indices
        // 0, 1 and 2 have targets, while 3 and -1 go to the default. The block continues into that
        // one successor, and no switch node is made.
        return Services.MergeIntoSuccessor(v >= 0 && uint32_t(v) <= caseCount ? caseTarget(uint32_t(v))
                                                                              : defaultTarget);
    }
    TraceOpNode* node = Factory.NewNode(Tracer::Node_Switch, 0, &index, 1, 0, nullptr);
    // Slot 0 is the default and slot i + 1 is case i, hence caseCount + 2 edges. With caseCount 2
    // that makes four.
    IREdge** edges = Factory.NewEdgeArray(caseCount + 2);
    if (!node || !edges) return Services.Refuse(1000, "tracer arena exhausted");
    node->Extra = caseCount;
    node->pEdges = edges;
    node->EdgeCount = caseCount + 2;
    if (!Append(node, Op_lookupswitch)) return false;
    if (!(edges[0] = Services.LinkEdge(defaultTarget))) return false;
    for (uint32_t i = 0; i <= caseCount; ++i)
    {
        const uint32_t target = caseTarget(i);
        // A case that goes to the default target shares the default's edge instead of linking
        // another one to the same block.
        if (target == defaultTarget)
            edges[i + 1] = edges[0];
        else if (!(edges[i + 1] = Services.LinkEdge(target)))
            return false;
    }
    return true;
}

// Takes the ABC opcode with pos just behind it and moves pos over the operands. Changes to the
// abstract stack, scopes and registers are not rolled back on failure, so after a false return the
// state cannot be used to go on translating.
bool BlockTranslator::TraceOp(uint8_t opcode, uint32_t& pos)
{
    uint32_t a = 0, b = 0;
    auto u30 = [&](uint32_t& v) { return ReadU30(pos, v); };
    auto bad = [&] { return Services.Refuse(1001, "opcode not accepted"); };
    auto stmt = [&](StatementSub sub, IRValue* v, Opcode op, uint32_t index)
    {
        // A null v makes a statement without operands, as popscope needs. A failed allocation is
        // not reported here: the field writes are skipped and Append refuses the null node.
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Statement, sub, &v, v ? 1 : 0, 0, nullptr);
        if (node)
        {
            node->Index = index;
            node->Flags |= NodeFlag_Keep;
        }
        return Append(node, op);
    };
    auto pushNode = [&](TraceOpNode* node, Opcode op) { return Append(node, op) && Push(node->GetValue()); };
    // getdescendants and deleteproperty: a name (with its run-time parts) read off an object.
    auto namedRead = [&](PropReadSub sub, Opcode op, TracedBuiltin type)
    {
        if (!u30(a)) return false;
        IRValue* ns = nullptr;
        IRValue* name = nullptr;
        // Run-time name parts lie above the object on the stack and must come off before it. A
        // part that is not filled in stays null and is passed on as an empty operand, so object,
        // namespace and name keep fixed positions.
        if (!PopMultinameParts(a, ns, name)) return false;
        IRValue* object = Pop();
        if (!object) return false;
        IRValue* operands[] = {object, ns, name};
        TraceOpNode* node =
            Factory.NewNode(Tracer::Node_PropertyRead, sub, operands, 3, 1, Services.GetBuiltinType(type));
        if (node) node->Index = a;
        return pushNode(node, op);
    };
    switch (opcode)
    {
    case Op_nop:
    case Op_label:
        return true;
    case Op_throw:
    {
        IRValue* v = Pop();
        if (!v) return false;
        if (!Append(Factory.NewNode(Tracer::Node_Terminator, Term_Throw, &v, 1, 0, nullptr), Op_throw))
            return false;
        // As after a return, the remaining stack and scope values are dead. The registers are not
        // dropped here, since a handler in the same method can still read them.
        while (State.StackTop)
            DropValue(State.pStack[--State.StackTop]);
        while (State.ScopeTop)
            DropValue(State.pScope[--State.ScopeTop]);
        return true;
    }
    case Op_dxns:
    case Op_dxnslate:
        if (!Services.HasXmlSupport() || !(Services.GetMethodFlags() & 0x40)) return bad();
        if (opcode == Op_dxns)
        {
            if (!u30(a)) return false;
            TraceOpNode* node = Factory.NewNode(Tracer::Node_Dxns, 0, nullptr, 0, 0, nullptr);
            if (node) node->Index = a;
            return Append(node, Op_dxns);
        }
        else
        {
            IRValue* v = Pop();
            return v && stmt(Stmt_DxnsLate, v, Op_dxnslate, 0);
        }
    case Op_kill:
    {
        if (!u30(a)) return false;
        if (a >= State.RegisterCount) return Services.Refuse(1025, "register out of range");
        // The marker constant is not put into any block, so a kill emits no code; it only changes
        // what the register is known to hold. The old value is dropped after the slot is
        // overwritten, as in TraceSetLocal.
        TraceOpNode* killed = Factory.NewConstant(Services.GetKilled());
        if (!killed) return Services.Refuse(1000, "tracer arena exhausted");
        IRValue* old = State.pRegisters[a];
        State.pRegisters[a] = killed->GetValue();
        DropValue(old);
        return true;
    }
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    {
        int32_t offset = 0;
        if (!ReadS24(pCode, CodeLength, pos, offset)) return Services.Refuse(1012, "branch past the end");
        // Maps three opcode ranges onto one branch numbering: 17 and 18 become 0 and 1, 12 to 15
        // become 2 to 5, and 19 to 26 become 6 to 13. Only the first two test a single value; the
        // others compare two.
        const uint32_t kind = (opcode >= 19 ? opcode - 13 : opcode >= 17 ? opcode - 17 : opcode - 10);
        const uint32_t operands = kind <= Tracer::Branch_IfFalse ? 1 : 2;
        // The driver takes the operands off the stack and makes the node (NewBranchNode).
        if (!Services.CheckStackPop(State.StackTop, operands)) return false;
        // Both successors are passed on: the target, counted from behind the offset, and pos
        // itself for falling through.
        return Services.TraceConditionalBranch(kind, uint32_t(int64_t(pos) + offset), pos);
    }
    case Op_jump:
    {
        int32_t offset = 0;
        if (!ReadS24(pCode, CodeLength, pos, offset)) return Services.Refuse(1012, "branch past the end");
        // An unconditional jump needs no node; the current block simply continues into its target.
        return Services.MergeIntoSuccessor(uint32_t(int64_t(pos) + offset));
    }
    case Op_lookupswitch:
        return TraceSwitch(pos);
    case Op_pushwith:
        return TraceUnaryOp(Un_PushWith);
    case Op_pushscope:
        return TraceUnaryOp(Un_PushScope);
    case Op_popscope:
    {
        if (!Services.CheckScopePop(State.ScopeTop)) return false;
        IRValue* v = State.pScope[--State.ScopeTop];
        // If the scope push itself can be removed there is nothing to undo at run time. Otherwise
        // a popscope is emitted, without an operand, because it acts on the scope stack.
        if (v && HasNoUse(v) && RemoveUnusedNode(v->pProducer)) return true;
        return stmt(Stmt_PopScope, nullptr, Op_popscope, 0);
    }
    case Op_nextname:
        return TraceBinaryOp(Bin_NextName);
    case Op_hasnext:
        return TraceBinaryOp(Bin_HasNext);
    case Op_nextvalue:
        return TraceBinaryOp(Bin_NextValue);
    case Op_pushnull:
        return PushConstant(Services.GetNull());
    case Op_pushundefined:
        return PushConstant(Services.GetUndefined());
    case Op_pushtrue:
        return PushConstant(Services.GetConstBool(true));
    case Op_pushfalse:
        return PushConstant(Services.GetConstBool(false));
    case Op_pushnan:
        return PushConstant(Services.GetNaN());
    case Op_pushbyte:
        if (pos >= CodeLength) return Services.Refuse(1012, "instruction past the end of the code");
        // The operand is one signed byte, so 0xFF pushes -1 and not 255.
        return PushConstant(Services.GetConstInt(int8_t(pCode[pos++])));
    case Op_pushshort:
        return u30(a) && PushConstant(Services.GetConstInt(int32_t(a)));
    case Op_pushstring:
    case Op_pushint:
    case Op_pushuint:
    case Op_pushdouble:
    case Op_pushnamespace:
    {
        if (!u30(a)) return false;
        TypeRef type = Services.GetPoolConstant(opcode, a);
        return type && PushConstant(type);
    }
    case Op_pop:
    {
        IRValue* v = Pop();
        return v && stmt(Stmt_Pop, v, Op_pop, 0);
    }
    case Op_dup:
        return TraceUnaryOp(Un_Dup);
    case Op_swap:
    {
        IRValue* top = Pop();
        IRValue* below = top ? Pop() : nullptr;
        if (!below) return false;
        IRValue* operands[] = {below, top};
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Swap, 0, operands, 2, 2, top->pType);
        if (!Append(node, Op_swap)) return false;
        // Output 0 is the old top, now lower down, and output 1 is the old lower value, now on
        // top. NewNode gave both the top's type, so the second is corrected here, after Append has
        // ruled out a null node.
        node->pOutputs[1].pType = below->pType;
        return Push(&node->pOutputs[0]) && Push(&node->pOutputs[1]);
    }
    case Op_hasnext2:
    {
        if (!u30(a) || !u30(b)) return false;
        if (a >= State.RegisterCount || b >= State.RegisterCount)
            return Services.Refuse(1025, "register out of range");
        // The operands come from two registers and not from the stack, which is why
        // RemoveUnusedNode emits no pops for this node. Outputs 0 and 1 become the new contents of
        // those registers, and only output 2, the Boolean, is pushed.
        IRValue* operands[] = {State.pRegisters[a], State.pRegisters[b]};
        TraceOpNode* node = Factory.NewNode(Tracer::Node_HasNext2, 0, operands, 2, 3,
                                            operands[0] ? operands[0]->pType : nullptr);
        if (!node) return Services.Refuse(1000, "tracer arena exhausted");
        node->Index = a;
        node->Extra = b;
        node->pOutputs[1].pType = Services.GetBuiltinType(TracedBuiltin::Int);
        node->pOutputs[2].pType = Services.GetBuiltinType(TracedBuiltin::Boolean);
        if (!Append(node, Op_hasnext2)) return false;
        State.pRegisters[a] = &node->pOutputs[0];
        State.pRegisters[b] = &node->pOutputs[1];
        return Push(&node->pOutputs[2]);
    }
    case Op_newfunction:
    {
        if (!u30(a)) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, Find_NewFunction, nullptr, 0, 1,
                                            Services.GetBuiltinType(TracedBuiltin::Function));
        if (node) node->Index = a;
        return pushNode(node, Op_newfunction);
    }
    case Op_call:
    {
        if (!u30(a) || !Services.CheckStackPop(State.StackTop, a + 2)) return false;
        // The function lies below the receiver and the arguments. With one argument and five
        // values on the stack it is entry 2, the receiver is 3 and the argument is 4. It is only
        // looked at here, for the result type; TraceCall takes everything off.
        IRValue* function = State.pStack[State.StackTop - a - 2];
        return TraceCall(Tracer::Node_Call, Call_Call, 0, a, 2, Services.GetCallResultType(function), true);
    }
    case Op_construct:
        if (Services.IsSpecialising())
        {
            bool taken = false;
            // When it declines, pos must still be at the argument count, because the general path
            // below reads that operand itself.
            if (!SpecialiseConstruct(opcode, pos, taken)) return false;
            if (taken) return true;
        }
        return u30(a) && TraceCall(Tracer::Node_Call, Call_Construct, 0, a, 1,
                                   Services.GetBuiltinType(TracedBuiltin::Object), true);
    case Op_constructsuper:
        return u30(a) && TraceCall(Tracer::Node_Call, Call_ConstructSuper, 0, a, 1, nullptr, false);
    case Op_applytype:
    {
        if (!u30(a) || !Services.CheckStackPop(State.StackTop, a + 1)) return false;
        // The generic type lies directly below its a type arguments, so with a = 1 it is the
        // second entry from the top.
        IRValue* factory = State.pStack[State.StackTop - a - 1];
        TypeRef applied = Services.ApplyTypeConstant(factory, a);
        if (applied && Services.IsConstant(applied))
        {
            for (uint32_t i = 0; i <= a; ++i)
                DropValue(State.pStack[--State.StackTop]);
            return PushConstant(applied);
        }
        return TraceCall(Tracer::Node_Call, Call_ApplyType, 0, a, 1,
                         Services.GetBuiltinType(TracedBuiltin::Any), true);
    }
    case Op_newobject:
        if (!u30(a)) return false;
        // Each property takes a name and a value, so 2a entries are popped. Above 0x7FFFFFFF the
        // doubling would wrap, 0x80000000 becoming 0, so an impossible pop count is checked
        // instead.
        if (a > 0x7FFFFFFF) return Services.CheckStackPop(State.StackTop, 0xFFFFFFFF);
        return TraceCall(Tracer::Node_Call, Call_NewObject, 0, a, a,
                         Services.GetBuiltinType(TracedBuiltin::Object), true);
    case Op_newarray:
        return u30(a) && TraceCall(Tracer::Node_Call, Call_NewArray, 0, a, 0,
                                   Services.GetBuiltinType(TracedBuiltin::Array), true);
    case Op_newactivation:
    {
        const Traits* traits = Services.GetActivationTraits();
        if (!traits)
            return Services.IsExceptionPending() ? false : Services.Refuse(1001, "no activation traits");
        TraceOpNode* node = Factory.NewNode(Tracer::Node_ScopeValue, Scope_Activation, nullptr, 0, 1,
                                            Services.GetClassType(traits, true));
        if (node) node->pTraits = traits;
        return pushNode(node, Op_newactivation);
    }
    case Op_newclass:
    {
        if (!u30(a)) return false;
        IRValue* base = Pop();
        if (!base) return false;
        TypeRef type = Services.GetNewClassType(a);
        if (!type) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, Find_NewClass, &base, 1, 1, type);
        if (node) node->Index = a;
        return pushNode(node, Op_newclass);
    }
    case Op_getdescendants:
    {
        if (!Services.HasXmlSupport()) return bad();
        return namedRead(PropRead_Descendants, Op_getdescendants, TracedBuiltin::XMLList);
    }
    case Op_newcatch:
    {
        if (!u30(a)) return false;
        const Traits* traits = Services.GetCatchTraits(a);
        if (!traits) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_ScopeValue, Scope_Catch, nullptr, 0, 1,
                                            Services.GetClassType(traits, true));
        if (node)
        {
            node->Index = a;
            node->pTraits = traits;
        }
        return pushNode(node, Op_newcatch);
    }
    case Op_getlocal:
        return u30(a) && TraceRegister(Reg_GetLocal, a);
    case Op_getlocal0:
    case Op_getlocal1:
    case Op_getlocal2:
    case Op_getlocal3:
        return TraceRegister(Reg_GetLocal, opcode - Op_getlocal0);
    case Op_setlocal:
        return u30(a) && TraceSetLocal(a);
    case Op_setlocal1:
    case Op_setlocal2:
    case Op_setlocal3:
        return TraceSetLocal(opcode - Op_setlocal0);
    case Op_getglobalscope:
    {
        bool empty = false;
        // The global object can be pushed as a constant only if the outer scope is not empty and
        // its first type is a known constant; otherwise it is fetched at run time.
        if (TypeRef outer = Services.GetOuterScopeConstant(empty);
            outer && !empty && Services.IsConstant(outer))
            return PushConstant(outer);
        TraceOpNode* node = Factory.NewNode(Tracer::Node_ScopeValue, Scope_GlobalScope, nullptr, 0, 1,
                                            Services.GetGlobalScopeType());
        return pushNode(node, Op_getglobalscope);
    }
    case Op_getscopeobject:
    {
        if (pos >= CodeLength) return Services.Refuse(1012, "instruction past the end of the code");
        a = pCode[pos++];
        if (!Services.CheckScopeIndex(State.ScopeTop, a)) return false;
        // The scope slot may hold the special type given by pushwith. It is stripped here because
        // the object itself is pushed, not the scope entry.
        TraceOpNode* node = Factory.NewNode(Tracer::Node_Find, Find_ScopeObject, nullptr, 0, 1,
                                            Services.StripWithScope(State.pScope[a]->pType));
        if (node) node->Index = a;
        return pushNode(node, Op_getscopeobject);
    }
    case Op_deleteproperty:
        return namedRead(PropRead_Delete, Op_deleteproperty, TracedBuiltin::Boolean);
    case Op_getslot:
    {
        if (!u30(a)) return false;
        IRValue* object = Pop();
        TypeRef type = nullptr;
        if (!object || !Services.InferTypeOp(TypeOp_GetSlot, object, nullptr, a, type)) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_TypeOp, TypeOp_GetSlot, &object, 1, 1, type);
        if (node) node->Index = a;
        return pushNode(node, Op_getslot);
    }
    case Op_setslot:
    {
        if (!u30(a)) return false;
        IRValue* value = Pop();
        IRValue* object = value ? Pop() : nullptr;
        if (!object) return false;
        IRValue* operands[] = {object, value};
        TraceOpNode* node =
            Factory.NewNode(Tracer::Node_SlotStore, SlotStore_SetSlot, operands, 2, 0, nullptr);
        if (node)
        {
            node->Index = a;
            node->Flags |= NodeFlag_Keep;
        }
        return Append(node, Op_setslot);
    }
    case Op_getglobalslot:
    {
        if (!u30(a)) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_ScopeValue, Scope_GlobalSlot, nullptr, 0, 1,
                                            Services.GetGlobalSlotType(a));
        if (node) node->Index = a;
        return pushNode(node, Op_getglobalslot);
    }
    case Op_setglobalslot:
    {
        if (!u30(a)) return false;
        IRValue* v = Pop();
        return v && stmt(Stmt_SetGlobalSlot, v, Op_setglobalslot, a);
    }
    case Op_convert_s:
        if (!Services.CheckStackPop(State.StackTop, 1)) return false;
        if (Services.Classify(Peek()->pType) == ValueClass::String) return true;
        return TraceUnaryOp(Un_ConvertS);
    case Op_esc_xelem:
        return TraceUnaryOp(Un_EscXElem);
    case Op_esc_xattr:
        return TraceUnaryOp(Un_EscXAttr);
    case Op_convert_o:
        return TraceUnaryOp(Un_ConvertO);
    case Op_checkfilter:
        return TraceUnaryOp(Un_CheckFilter);
    case Op_convert_i:
    case Op_convert_u:
    case Op_convert_d:
    case Op_convert_b:
    case Op_coerce_s:
    {
        // Indexed from Op_convert_i, so the order here must follow the consecutive opcodes for
        // int, uint, double and boolean. Op_coerce_s lies outside that run and is handled apart.
        static constexpr ValueClass targets[] = {ValueClass::Int, ValueClass::Uint, ValueClass::Number,
                                                 ValueClass::Boolean};
        const ValueClass target = opcode == Op_coerce_s ? ValueClass::String : targets[opcode - Op_convert_i];
        return Services.CheckStackPop(State.StackTop, 1) && Coerce(0, Services.GetConversionClass(target));
    }
    case Op_coerce:
    {
        const Traits* cls = nullptr;
        return u30(a) && Services.ResolveClass(a, cls) && Services.CheckStackPop(State.StackTop, 1) &&
               Coerce(0, cls);
    }
    case 0x82: // coerce_a (the word code reuses the number)
    {
        // The value is examined without being popped. Only Int and Uint are changed, to Number;
        // everything else stays in place with its type and no node is made.
        if (!Services.CheckStackPop(State.StackTop, 1)) return false;
        const ValueClass c = Services.Classify(Peek()->pType);
        if (c != ValueClass::Int && c != ValueClass::Uint) return true;
        return Coerce(0, Services.GetConversionClass(ValueClass::Number));
    }
    case Op_astype:
    case Op_istype:
    {
        const Traits* cls = nullptr;
        if (!u30(a) || !Services.ResolveClass(a, cls)) return false;
        IRValue* v = Pop();
        const TypeOpSub sub = opcode == Op_astype ? TypeOp_AsType : TypeOp_IsType;
        TypeRef type = nullptr;
        if (!v || !Services.InferTypeOp(sub, v, cls, 0, type)) return false;
        TraceOpNode* node = Factory.NewNode(Tracer::Node_TypeOp, sub, &v, 1, 1, type);
        if (node) node->pTraits = cls;
        return pushNode(node, Opcode(opcode));
    }
    case Op_astypelate:
        return TraceBinaryOp(Bin_AsTypeLate);
    case Op_istypelate:
        return TraceBinaryOp(Bin_IsTypeLate);
    case Op_instanceof:
        return TraceBinaryOp(Bin_InstanceOf);
    case Op_in:
        return TraceBinaryOp(Bin_In);
    case Op_negate:
        return TraceUnaryOp(Un_Negate);
    case Op_increment:
        return TraceUnaryOp(Un_Increment);
    case Op_decrement:
        return TraceUnaryOp(Un_Decrement);
    case Op_typeof:
        return TraceUnaryOp(Un_TypeOf);
    case Op_not:
        return TraceUnaryOp(Un_Not);
    case Op_bitnot:
        return TraceUnaryOp(Un_BitNot);
    case Op_increment_i:
        return TraceUnaryOp(Un_IncrementI);
    case Op_decrement_i:
        return TraceUnaryOp(Un_DecrementI);
    case Op_negate_i:
        return TraceUnaryOp(Un_NegateI);
    case Op_inclocal:
        return u30(a) && TraceRegister(Reg_IncLocal, a);
    case Op_declocal:
        return u30(a) && TraceRegister(Reg_DecLocal, a);
    case Op_inclocal_i:
        return u30(a) && TraceRegister(Reg_IncLocalI, a);
    case Op_declocal_i:
        return u30(a) && TraceRegister(Reg_DecLocalI, a);
    case Op_add_i:
        return TraceBinaryOp(Bin_AddI);
    case Op_subtract_i:
        return TraceBinaryOp(Bin_SubtractI);
    case Op_multiply_i:
        return TraceBinaryOp(Bin_MultiplyI);
    case Op_returnvoid:
        return TraceReturn(false);
    case Op_returnvalue:
        return TraceReturn(true);
    case 239: // debug: u8, u30, u8, u30
        // The operands are read only to move pos past them. The two single bytes need their own
        // bounds checks, since ReadU30 checks just the bytes it reads itself.
        if (pos >= CodeLength) return Services.Refuse(1012, "instruction past the end of the code");
        ++pos;
        if (!u30(a)) return false;
        if (pos >= CodeLength) return Services.Refuse(1012, "instruction past the end of the code");
        ++pos;
        return u30(a);
    case 240:
    case 241:
    case 242:
        return u30(a);
    default:
        break;
    }
    if (opcode >= 160 && opcode <= 176)
    {
        // One entry for each opcode from 160 to 176, in opcode order: 165 is index 5, Bin_LShift,
        // and 171 is index 11, Bin_Equals. The enum is ordered differently, so the kind cannot be
        // computed from the opcode.
        static constexpr BinaryKind kinds[] = {
            Bin_Add,          Bin_Subtract, Bin_Multiply,   Bin_Divide,      Bin_Modulo,       Bin_LShift,
            Bin_RShift,       Bin_URShift,  Bin_BitAnd,     Bin_BitOr,       Bin_BitXor,       Bin_Equals,
            Bin_StrictEquals, Bin_LessThan, Bin_LessEquals, Bin_GreaterThan, Bin_GreaterEquals};
        return TraceBinaryOp(kinds[opcode - 160]);
    }
    // The memory and sign-extension opcodes, callmethod, callstatic, setlocal0 outside the increment
    // fusion, the ABC-only coercions and anything unknown.
    return bad();
}

} // namespace Lodestone::Fx::AS3
