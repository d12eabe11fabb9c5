// The untyped operators, conversions in place and comparisons of word code. Operands sit on the
// machine's operand stack, the left one below; the order in which the operands are converted is
// visible to script code (valueOf may log or raise), so every routine keeps the order it documents.
// Int arithmetic wraps through unsigned operations: signed overflow must not happen in C++.
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/InlineRoutines.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace
{

// Pops the right operand of a two-operand step (released) and answers the left one.
Value& PopRight(PagedValueStack& stack)
{
    // The destructor drops whatever reference the right operand holds before the top moves down.
    // The left operand is then the new top, so the returned reference stays usable.
    Value* top = stack.GetTop();
    top->~Value();
    stack.SetTop(top - 1);
    return top[-1];
}

bool IsNumeric(Value::Kind k)
{
    return k == Value::kInt || k == Value::kUInt || k == Value::kNumber;
}

double NumberOf(const Value& v)
{
    // The default case reads the payload as a Number, so callers must have checked the kind with
    // IsNumeric first.
    switch (v.GetKind())
    {
    case Value::kInt:
        return v.AsInt();
    case Value::kUInt:
        return v.AsUInt();
    default:
        return v.AsNumber();
    }
}

int32_t WrapAdd(int32_t a, int32_t b)
{
    // Unsigned arithmetic wraps modulo 2^32: 2147483647 + 1 gives -2147483648.
    return int32_t(uint32_t(a) + uint32_t(b));
}
int32_t WrapSub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}
int32_t WrapMul(int32_t a, int32_t b)
{
    // The low 32 bits of the product are kept, so 65536 * 65536 gives 0.
    return int32_t(uint32_t(a) * uint32_t(b));
}

// The relation a hint selects, on payloads already known to be of that kind. Answers false for a
// hint it does not read.
enum class Rel
{
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
};

template <class T>
bool Holds(Rel rel, T a, T b)
{
    // On doubles each of the four tests is false when a NaN takes part, which agrees with
    // RelationHolds on the generic path.
    switch (rel)
    {
    case Rel::Less:
        return a < b;
    case Rel::LessEqual:
        return a <= b;
    case Rel::Greater:
        return a > b;
    default:
        return a >= b;
    }
}

bool HintedRelation(bool& result, Rel rel, uint64_t hint, const Value& a, const Value& b)
{
    // The hint is trusted to describe both operands; their kinds are not checked here. When the
    // answer is false, result has not been written and the caller must compare generically.
    switch (hint)
    {
    case Value::kInt:
        result = Holds(rel, a.AsInt(), b.AsInt());
        return true;
    case Value::kUInt:
        result = Holds(rel, a.AsUInt(), b.AsUInt());
        return true;
    case Value::kNumber:
        result = Holds(rel, a.AsNumber(), b.AsNumber());
        return true;
    default:
        return false;
    }
}

// undefined: a NaN took part. a > b and a <= b are b < a with the operands swapped.
bool GenericRelation(CompareResult& result, Rel rel, const Value& a, const Value& b)
{
    if (rel == Rel::Less || rel == Rel::GreaterEqual) return AbstractLessThan(result, a, b);
    return AbstractLessThan(result, b, a);
}

bool RelationHolds(Rel rel, CompareResult r)
{
    // Testing for Compare_False instead of negating keeps undefined out, so NaN <= 1 does not
    // hold. For 3 <= 5, GenericRelation asks 5 < 3, gets Compare_False, and the relation holds.
    return (rel == Rel::Less || rel == Rel::Greater) ? r == Compare_True : r == Compare_False;
}

bool HintedEqual(bool& result, uint64_t hint, const Value& a, const Value& b)
{
    switch (hint)
    {
    case Value::kInt:
        result = a.AsInt() == b.AsInt();
        return true;
    case Value::kUInt:
        result = a.AsUInt() == b.AsUInt();
        return true;
    case Value::kNumber:
        result = a.AsNumber() == b.AsNumber();
        return true;
    case Value::kString:
        // Equal strings share one interned node, so comparing the addresses is enough.
        result = a.GetStringNode() == b.GetStringNode();
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- two operands

namespace
{

// Drops the reference a value holds to node, when it holds one.
void DropString(Value& v, ASStringNode* node)
{
    // Swapping with a temporary leaves a default Value in v, and the temporary releases the string
    // as it goes.
    if (v.GetKind() == Value::kString && v.GetStringNode() == node) Value().Swap(v);
}

// Drops the reference a slot holds to node, when it holds one.
void DropSlotString(const SlotInfo* slot, Object* object, ASStringNode* node)
{
    if (!slot || !object || slot->IsReadOnly() || !slot->IsLaidOut()) return;
    uint8_t* const at = object->GetMemory() + slot->GetValueInd();
    // A slot stores either a whole Value or a bare node pointer, and each form needs its own way
    // of giving up the reference.
    if (slot->GetBindingType() == SlotInfo::BT_Value)
        DropString(*reinterpret_cast<Value*>(at), node);
    else if (slot->GetBindingType() == SlotInfo::BT_String)
    {
        ASStringNode*& field = *reinterpret_cast<ASStringNode**>(at);
        if (field != node) return;
        // The field is cleared before the release, so the slot does not point at a node it no
        // longer holds a reference to.
        field = nullptr;
        node->Release();
    }
}

} // namespace

// Serves code such as s = s + x, where next points at the instruction after the addition. The
// store that follows overwrites s anyway, so its reference to the old string can go early. That
// leaves the operand stack as the sole holder, the state in which a string can be extended without
// another holder seeing it.
void VM::DropAppendHome(CallFrame& frame, Value* regs, const uint64_t* next)
{
    Value* const right = OperandStack.GetTop();
    const Value& left = right[-1];
    if (left.GetKind() != Value::kString || left.IsNull()) return;
    ASStringNode* const node = left.GetStringNode();
    // One reference belongs to the left operand and the other may belong to the variable. With a
    // third holder, as in s = s + s where both operands hold the node, dropping the variable's
    // reference would not leave a single one.
    if (node->Refs != 2) return;
    // The right operand must be of a kind whose conversion runs no script code. An object's
    // valueOf could read the variable while it is already emptied, or raise and leave it so.
    const Value::Kind rk = right->GetKind();
    if (!((rk == Value::kString && !right->IsNull()) || rk == Value::kInt || rk == Value::kUInt ||
          rk == Value::kNumber))
        return;
    // A string conversion of the sum changes nothing.
    if (GetOpcode(next[0]) == Op_convert_s)
        next += 1;
    else if (GetOpcode(next[0]) == Op_coerce_s && OperandDepth(next[1]) == 0)
        next += 2;
    // The conversion, if there was one, has been skipped: one word for convert_s, two for coerce_s
    // with its operand. next[0] is now the instruction that may be the store.
    const Opcode op = GetOpcode(next[0]);
    if (op == Op_setlocal) return DropString(regs[OperandU32(next[1])], node);
    // The short forms carry the register in the opcode itself: Op_setlocal2 - Op_setlocal1 + 1 is
    // register 2.
    if (op >= Op_setlocal1 && op <= Op_setlocal3) return DropString(regs[op - Op_setlocal1 + 1], node);
    if (op == Op_setglobalslot)
    {
        if (Object* global = frame.GetGlobalObject())
            DropSlotString(global->GetTraits().GetSlotInfoByAbcId(OperandU32(next[1])), global, node);
        return;
    }
    // The object the store writes into lies below the two operands.
    if (right - 2 < OperandStack.GetAreaStart()) return;
    // From the bottom up the stack holds the object, the left operand and the right operand, so
    // the object is two below the top.
    Object* const object = PlainObject(right[-2]);
    if (!object) return;
    if (op == Op_setslot)
        DropSlotString(object->GetTraits().GetSlotInfoByAbcId(OperandU32(next[1])), object, node);
    else if (op == Op_setslotindex)
        DropSlotString(PlainSlot(object, next[1]), object, node);
}

void VM::Exec_add()
{
    Value* right = OperandStack.GetTop();
    Value& left = right[-1];
    // Two numeric operands are added as doubles even when both are ints, so 2147483647 + 1 gives
    // 2147483648 and does not wrap. Other kinds go to Add, which writes its result over the left
    // operand. The right operand is popped whether or not that succeeds.
    if (IsNumeric(left.GetKind()) && IsNumeric(right->GetKind()))
        left.SetNumber(NumberOf(left) + NumberOf(*right));
    else
        (void)Add(GetStringManager(), left, left, *right);
    PopRight(OperandStack);
}

void VM::Exec_subtract()
{
    Value* right = OperandStack.GetTop();
    Value& left = right[-1];
    double a = 0, b = 0;
    // The left operand is converted first, and when that fails the right one is not converted at
    // all, so its valueOf does not run. The pop below happens in either case.
    if (left.ToNumber(a) && right->ToNumber(b)) left.SetNumber(a - b);
    PopRight(OperandStack);
}

void VM::Exec_multiply()
{
    Value* right = OperandStack.GetTop();
    Value& left = right[-1];
    double a = 0, b = 0;
    if (left.ToNumber(a) && right->ToNumber(b)) left.SetNumber(a * b);
    PopRight(OperandStack);
}

void VM::Exec_divide()
{
    Value* top = OperandStack.GetTop();
    // The helper converts the left operand in its slot and moves top down past the right one. The
    // new top is stored even on failure, which keeps the stack depth the same on both paths.
    const BinaryOperands<double> r = ConvertBinaryOperandsNumber(top);
    OperandStack.SetTop(top);
    // No test for zero is needed: with IEEE doubles 1 / 0 gives Infinity and 0 / 0 gives NaN.
    if (r.Success) r.Left->W0.NValue = r.Left->W0.NValue / r.Right;
}

void VM::Exec_modulo()
{
    Value* top = OperandStack.GetTop();
    const BinaryOperands<double> r = ConvertBinaryOperandsNumber(top);
    OperandStack.SetTop(top);
    if (r.Success) r.Left->W0.NValue = Remainder(r.Left->W0.NValue, r.Right);
}

namespace
{

// The count is ToUInt32 of the right operand, converted first; the shifted value ToInt32 of the left.
bool ShiftOperands(PagedValueStack& stack, uint32_t& count, Value*& left)
{
    Value* right = stack.GetTop();
    left = right - 1;
    // If converting the count fails, the left operand is left unconverted. The left pointer
    // outlives the pop because its slot becomes the new top.
    const bool ok = right->ToUInt32(count) && left->ConvertToInt32();
    PopRight(stack);
    // Only the low five bits count, so a shift by 33 shifts by 1. In C++ a shift of a 32-bit value
    // by 32 or more is undefined.
    count &= 31;
    return ok;
}

} // namespace

void VM::Exec_lshift()
{
    uint32_t count = 0;
    Value* left = nullptr;
    // The bits are shifted as unsigned, which is defined for negative values too: -1 << 1 gives
    // -2.
    if (ShiftOperands(OperandStack, count, left)) left->SetInt(int32_t(left->AsUInt() << count));
}

void VM::Exec_rshift()
{
    uint32_t count = 0;
    Value* left = nullptr;
    // The signed read makes the shift copy the sign bit: -8 >> 1 gives -4.
    if (ShiftOperands(OperandStack, count, left)) left->SetInt(left->AsInt() >> count);
}

void VM::Exec_urshift()
{
    Value* top = OperandStack.GetTop();
    const BinaryOperands<uint32_t> r = ConvertBinaryOperandsUInt32(top);
    OperandStack.SetTop(top);
    // The left slot is a uint by now and stays one, so -1 >>> 0 gives 4294967295.
    if (r.Success) r.Left->W0.UIValue = r.Left->W0.UIValue >> (r.Right & 31);
}

// Builds an int operator from an expression over a and b. The conversion has already made the left
// slot an int, so writing the payload is enough, and on failure the result is not computed.
#define LS_AS3_INT_BINARY(name, expr)                                                                        \
    void VM::Exec_##name()                                                                                   \
    {                                                                                                        \
        Value* top = OperandStack.GetTop();                                                                  \
        const BinaryOperands<int32_t> r = ConvertBinaryOperandsInt32(top);                                   \
        OperandStack.SetTop(top);                                                                            \
        if (r.Success)                                                                                       \
        {                                                                                                    \
            const int32_t a = r.Left->W0.IValue, b = r.Right;                                                \
            r.Left->W0.IValue = (expr);                                                                      \
        }                                                                                                    \
    }
LS_AS3_INT_BINARY(bitand, a& b)
LS_AS3_INT_BINARY(bitor, a | b)
LS_AS3_INT_BINARY(bitxor, a ^ b)
LS_AS3_INT_BINARY(add_i, WrapAdd(a, b))
LS_AS3_INT_BINARY(subtract_i, WrapSub(a, b))
LS_AS3_INT_BINARY(multiply_i, WrapMul(a, b))
#undef LS_AS3_INT_BINARY

// ---- one operand

void VM::Exec_negate()
{
    Value& v = *OperandStack.GetTop();
    // Negating the double turns 0 into -0, which subtracting from 0 would not do. If the
    // conversion fails, the payload is not touched.
    if (v.ConvertToNumber()) v.GetPayload().W0.NValue = -v.AsNumber();
}

void VM::Exec_negate_i()
{
    Value& v = *OperandStack.GetTop();
    // Subtracting with wrap-around maps -2147483648 to itself, where a plain minus would overflow.
    if (v.ConvertToInt32()) v.GetPayload().W0.IValue = WrapSub(0, v.AsInt());
}

void VM::Exec_increment()
{
    Value& v = *OperandStack.GetTop();
    // The value becomes a Number first, so an int 2147483647 steps to 2147483648, unlike in
    // Exec_increment_i.
    if (v.ConvertToNumber()) v.GetPayload().W0.NValue += 1.0;
}

void VM::Exec_decrement()
{
    Value& v = *OperandStack.GetTop();
    if (v.ConvertToNumber()) v.GetPayload().W0.NValue -= 1.0;
}

void VM::Exec_increment_i()
{
    Value& v = *OperandStack.GetTop();
    if (v.ConvertToInt32()) v.GetPayload().W0.IValue = WrapAdd(v.AsInt(), 1);
}

void VM::Exec_decrement_i()
{
    Value& v = *OperandStack.GetTop();
    if (v.ConvertToInt32()) v.GetPayload().W0.IValue = WrapSub(v.AsInt(), 1);
}

void VM::Exec_bitnot()
{
    Value& v = *OperandStack.GetTop();
    if (v.ConvertToInt32()) v.GetPayload().W0.IValue = ~v.AsInt();
}

void VM::Exec_not()
{
    Value& v = *OperandStack.GetTop();
    v.SetBool(!v.ToBoolean());
}

// ---- registers

void VM::Exec_inclocal(uint32_t r)
{
    // r must name a register of the running frame, since it indexes the array directly.
    Value& v = RegisterFile.GetRegisters()[r];
    if (v.ConvertToNumber()) v.GetPayload().W0.NValue += 1.0;
}

void VM::Exec_declocal(uint32_t r)
{
    Value& v = RegisterFile.GetRegisters()[r];
    if (v.ConvertToNumber()) v.GetPayload().W0.NValue -= 1.0;
}

namespace
{

// An int register changes directly, a uint one becomes an int of its payload plus delta; anything
// else is converted first.
void StepInt(Value& v, int32_t delta)
{
    // Reinterpreting the payload avoids a conversion: uint 4294967295 reads as -1, and a step of 1
    // gives int 0.
    if (v.GetKind() == Value::kUInt)
        v.SetInt(WrapAdd(v.AsInt(), delta));
    else if (v.GetKind() == Value::kInt || v.ConvertToInt32())
        v.GetPayload().W0.IValue = WrapAdd(v.AsInt(), delta);
}

void StepUInt(Value& v, int32_t delta)
{
    // A delta of -1 becomes 4294967295, and adding that modulo 2^32 subtracts one: 5 gives 4, and
    // 0 wraps to 4294967295.
    if (v.GetKind() == Value::kInt)
        v.SetUInt32(v.AsUInt() + uint32_t(delta));
    else if (v.GetKind() == Value::kUInt || v.ConvertToUInt32())
        v.GetPayload().W0.UIValue = v.AsUInt() + uint32_t(delta);
}

} // namespace

void VM::Exec_inclocal_i(uint32_t r)
{
    StepInt(RegisterFile.GetRegisters()[r], 1);
}
void VM::Exec_declocal_i(uint32_t r)
{
    StepInt(RegisterFile.GetRegisters()[r], -1);
}
void VM::Exec_inclocal_u(uint32_t r)
{
    StepUInt(RegisterFile.GetRegisters()[r], 1);
}
void VM::Exec_declocal_u(uint32_t r)
{
    StepUInt(RegisterFile.GetRegisters()[r], -1);
}

// ---- conversions in place

void VM::Exec_convert_i(uint32_t depth)
{
    (void)OperandStack.GetTop()[-int64_t(depth)].ConvertToInt32();
}
// A depth of 0 is the top of the stack and 1 the value below it. The index is widened to a signed
// type before it is negated; an unsigned 1 would become 4294967295.
void VM::Exec_convert_u(uint32_t depth)
{
    (void)OperandStack.GetTop()[-int64_t(depth)].ConvertToUInt32();
}
void VM::Exec_convert_d(uint32_t depth)
{
    (void)OperandStack.GetTop()[-int64_t(depth)].ConvertToNumber();
}
void VM::Exec_convert_b(uint32_t depth)
{
    Value& v = OperandStack.GetTop()[-int64_t(depth)];
    v.SetBool(v.ToBoolean());
}

// ---- comparisons

bool VM::Exec_equals(uint64_t hint)
{
    // Answers true when the comparison raised and false when the result is in the left slot, so
    // the return value is not the outcome of the comparison.
    Value* right = OperandStack.GetTop();
    Value& left = right[-1];
    bool result = false;
    if (HintedEqual(result, hint, left, *right))
    {
        // Hinted operands are primitives; a String hint compares interned nodes.
        if (hint == Value::kString)
        {
            // Both strings hold references: the right one is released here, the left one when
            // SetBool replaces it.
            right->~Value();
            OperandStack.SetTop(right - 1);
            left.SetBool(result);
            return false;
        }
        // The remaining hints are int, uint and Number, which own nothing, so the right slot can
        // be given up without a destructor call.
        OperandStack.SetTop(right - 1);
        left.SetBool(result);
        return false;
    }
    // Both operands stay on the stack while the comparison may run script code, which keeps them
    // alive until it is done.
    const bool ok = AbstractEqual(result, left, *right);
    PopRight(OperandStack);
    if (!ok) return true;
    left.SetBool(result);
    return false;
}

void VM::Exec_strictequals(uint64_t hint)
{
    Value* right = OperandStack.GetTop();
    Value& left = right[-1];
    bool result = false;
    // With a String hint the raw payload words are compared, without going through the checks of
    // the generic comparison.
    if (hint == Value::kString)
        result = left.GetPayload().W0.Bits == right->GetPayload().W0.Bits;
    else if (!HintedEqual(result, hint, left, *right))
        result = StrictEqual(left, *right);
    PopRight(OperandStack);
    left.SetBool(result);
}

namespace
{

// The relation into the left slot; true when the generic comparison failed.
bool Relation(PagedValueStack& stack, Rel rel, uint64_t hint)
{
    Value* right = stack.GetTop();
    Value& left = right[-1];
    bool result = false;
    if (HintedRelation(result, rel, hint, left, *right))
    {
        // HintedRelation accepts numeric hints alone, so there is no reference to release in the
        // right slot.
        stack.SetTop(right - 1);
        left.SetBool(result);
        return false;
    }
    CompareResult r = Compare_Undefined;
    const bool ok = GenericRelation(r, rel, left, *right);
    PopRight(stack);
    // After a failure the left operand keeps its place on the stack and no result is written over
    // it.
    if (!ok) return true;
    left.SetBool(RelationHolds(rel, r));
    return false;
}

} // namespace

bool VM::Exec_lessthan(uint64_t hint)
{
    return Relation(OperandStack, Rel::Less, hint);
}
bool VM::Exec_lessequals(uint64_t hint)
{
    return Relation(OperandStack, Rel::LessEqual, hint);
}
bool VM::Exec_greaterthan(uint64_t hint)
{
    return Relation(OperandStack, Rel::Greater, hint);
}
bool VM::Exec_greaterequals(uint64_t hint)
{
    return Relation(OperandStack, Rel::GreaterEqual, hint);
}

// ---- comparing branches

namespace
{

void PopBoth(PagedValueStack& stack)
{
    Value* top = stack.GetTop();
    // A branch leaves no result behind, so both operands are released and the stack shrinks by
    // two.
    top->~Value();
    top[-1].~Value();
    stack.SetTop(top - 2);
}

// Whether the relation holds; raised is set when a generic comparison failed.
bool BranchRelation(PagedValueStack& stack, Rel rel, uint64_t hint, bool& holds)
{
    Value* right = stack.GetTop();
    Value& left = right[-1];
    bool ok = true;
    // HintedRelation answers each of these three hints, so its return value carries no news and
    // holds has been set.
    if (hint == Value::kInt || hint == Value::kUInt || hint == Value::kNumber)
        (void)HintedRelation(holds, rel, hint, left, *right);
    else
    {
        CompareResult r = Compare_Undefined;
        ok = GenericRelation(r, rel, left, *right);
        // A failed comparison counts as not holding; the caller must look at the return value
        // before it uses holds.
        holds = ok && RelationHolds(rel, r);
    }
    PopBoth(stack);
    return ok;
}

int32_t BranchWhen(PagedValueStack& stack, Rel rel, bool negated, uint64_t hint, int32_t offset)
{
    bool holds = false;
    // An offset of 0 means either that the branch is not taken or that the comparison raised, so
    // the number alone does not tell the two apart.
    if (!BranchRelation(stack, rel, hint, holds)) return 0;
    // The negated forms jump when the relation does not hold, and that includes a NaN.
    return holds != negated ? offset : 0;
}

} // namespace

int32_t VM::Exec_iflt(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::Less, false, hint, offset);
}
int32_t VM::Exec_ifle(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::LessEqual, false, hint, offset);
}
int32_t VM::Exec_ifgt(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::Greater, false, hint, offset);
}
int32_t VM::Exec_ifge(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::GreaterEqual, false, hint, offset);
}
int32_t VM::Exec_ifnlt(uint64_t hint, int32_t offset)
{
    // This is not the same as Exec_ifge: for NaN and 1 the relation Less does not hold, so this
    // one jumps while Exec_ifge falls through.
    return BranchWhen(OperandStack, Rel::Less, true, hint, offset);
}
int32_t VM::Exec_ifnle(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::LessEqual, true, hint, offset);
}
int32_t VM::Exec_ifngt(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::Greater, true, hint, offset);
}
int32_t VM::Exec_ifnge(uint64_t hint, int32_t offset)
{
    return BranchWhen(OperandStack, Rel::GreaterEqual, true, hint, offset);
}

namespace
{

int32_t BranchEqual(PagedValueStack& stack, bool negated, uint64_t hint, int32_t offset)
{
    Value* right = stack.GetTop();
    Value& left = right[-1];
    bool equal = false;
    bool ok = true;
    // The generic comparison runs when HintedEqual does not know the hint, and it alone can fail.
    if (!HintedEqual(equal, hint, left, *right)) ok = AbstractEqual(equal, left, *right);
    PopBoth(stack);
    if (!ok) return 0;
    // NaN equals nothing, itself included, so Exec_ifne jumps for two NaN operands and Exec_ifeq
    // does not.
    return equal != negated ? offset : 0;
}

} // namespace

int32_t VM::Exec_ifeq(uint64_t hint, int32_t offset)
{
    return BranchEqual(OperandStack, false, hint, offset);
}
int32_t VM::Exec_ifne(uint64_t hint, int32_t offset)
{
    return BranchEqual(OperandStack, true, hint, offset);
}

} // namespace Lodestone::Fx::AS3
