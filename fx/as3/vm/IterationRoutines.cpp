// The routines of the enumeration instructions.
//
// An enumeration's state is a cursor (0 starts, 0 ends) and the object being enumerated; the
// machine keeps nothing between steps. hasnext2 moves on along the class chain's prototypes when
// an object runs out, replacing its object register by the prototype that answers.
//
// A Value below the cursor that is neither an object nor (for nextname and nextvalue) a Namespace
// raises TypeError 1009: its payload is never taken for a pointer.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// A strong, untagged, non-null object Value's object, else null: the ones the fast paths take.
Object* PlainHeldObject(const Value& v)
{
    if (v.GetKind() != Value::kObject || v.IsWeak()) return nullptr;
    GcObject* p = v.GetObject();
    return p && !Detail::IsTagged(p) ? static_cast<Object*>(p) : nullptr;
}

// Whether object's class keeps Object's own enumeration, so that a step may read its dynamic table
// directly instead of making the virtual calls. Compares the functions the object's vtable would
// call; where the compiler cannot name them, every object takes the virtual calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#define LS_KEEPS(object, member)                                                                             \
    (reinterpret_cast<void (*)()>((object).*(member)) == reinterpret_cast<void (*)()>(member))
#else
#define LS_KEEPS(object, member) ((void)(object), false)
#endif

bool KeepsNextIndex(Object& o)
{
    return LS_KEEPS(o, &Object::GetNextDynPropIndex);
}
bool KeepsNextName(Object& o)
{
    return LS_KEEPS(o, &Object::GetNextPropertyName);
}
bool KeepsNextValue(Object& o)
{
    return LS_KEEPS(o, &Object::GetNextPropertyValue) && LS_KEEPS(o, &Object::GetDynamicValue);
}

#undef LS_KEEPS
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Cursors are ints or uints, which convert to each other bit for bit and own nothing.
bool IsInteger(const Value& v)
{
    return v.GetKind() == Value::kInt || v.GetKind() == Value::kUInt;
}

// The cursor register as a uint, its payload stored in one piece: the next step copies the register
// whole, and a wide read of a slot just written narrowly stalls.
void SetCursor(Value& r, uint32_t cursor)
{
    using Words = uint64_t __attribute__((vector_size(16)));
    r.Release();
    r.SetFlags((r.GetFlags() & ~uint32_t(Value::KindMask | Value::Flag_Weak)) | Value::kUInt);
    const Words payload = {cursor, 0};
    std::memcpy(static_cast<void*>(&r.GetPayload()), &payload, sizeof(payload));
}

[[gnu::always_inline]] inline void PushBool(PagedValueStack& stack, bool b)
{
    Value* top = stack.GetTop() + 1;
    new (top) Value();
    top->SetBool(b);
    stack.SetTop(top);
}

// Converts the cursor on top to an int in place and pops it; false (nothing popped) when the
// conversion raised.
bool PopCursor(PagedValueStack& stack, uint32_t& cursor)
{
    Value* top = stack.GetTop();
    if (IsInteger(*top))
        cursor = top->AsUInt();
    else
    {
        if (!top->ConvertToInt32()) return false;
        cursor = uint32_t(top->AsInt());
        top->~Value();
    }
    stack.SetTop(top - 1);
    return true;
}

// The first cursor of the prototypes of traits' class chain from traits upwards, with the prototype
// that gave it; 0 when none did. A prototype that is skip itself is passed over: it has just been
// enumerated, and taking it again would start it over for ever.
uint32_t FirstPrototypeIndex(Traits* traits, const Object* skip, Object*& prototype)
{
    for (; traits; traits = traits->GetParent())
    {
        Class* c = traits->GetConstructor();
        if (!c) continue;
        Object& p = c->GetPrototype();
        if (&p == skip) continue;
        if (const uint32_t n = uint32_t(p.GetNextDynPropIndex(0)))
        {
            prototype = &p;
            return n;
        }
    }
    return 0;
}

// The same for an object's whole chain: an object made by a function goes on along its links, then
// the class prototypes of the last one.
uint32_t FirstChainIndex(Object* object, Object*& prototype)
{
    while (Object* link = object->GetPrototypeLink())
    {
        if (const uint32_t n = uint32_t(link->GetNextDynPropIndex(0)))
        {
            prototype = link;
            return n;
        }
        object = link;
    }
    return FirstPrototypeIndex(&object->GetTraits(), object, prototype);
}

} // namespace

void VM::Exec_hasnext(CallFrame&, const uint64_t*)
{
    uint32_t cursor = 0;
    if (!PopCursor(OperandStack, cursor)) return;
    Value& o = *OperandStack.GetTop();
    Object* object = NonNullObject(o);
    if (!object)
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    const uint32_t next = uint32_t(object->GetNextDynPropIndex(cursor));
    o.SetUInt32(next);
}

namespace
{

// nextname and nextvalue: the name or value at the popped cursor replaces the object below it.
template <bool Name>
[[gnu::noinline]] void ReadAtCursorGeneral(VM& vm, PagedValueStack& stack)
{
    uint32_t cursor = 0;
    if (!PopCursor(stack, cursor)) return;
    Value& o = *stack.GetTop();
    GcObject* held = o.GetKind() == Value::kObject && !o.IsWeak() ? o.GetObject() : nullptr;
    if (held && !Detail::IsTagged(held))
    {
        // The slot's reference is taken over by hand and the answer written in place: moving the
        // Value out whole would read back bytes just stored narrowly, which stalls.
        o.SetFlags(Value::kUndefined);
        auto* object = static_cast<Object*>(held);
        if constexpr (Name)
            object->GetNextPropertyName(o, cursor);
        else
            object->GetNextPropertyValue(o, cursor);
        held->Release();
        return;
    }
    Value result;
    if (o.GetKind() == Value::kNamespace && o.GetNamespace())
    {
        InstanceTraits& traits = vm.GetClassTraits(VM::Core_Namespace)->GetInstanceTraits();
        if constexpr (Name)
            traits.GetNamespaceName(result, *o.GetNamespace(), cursor);
        else
            traits.GetNamespaceValue(result, *o.GetNamespace(), cursor);
    }
    else if (Object* object = NonNullObject(o))
    {
        if constexpr (Name)
            object->GetNextPropertyName(result, cursor);
        else
            object->GetNextPropertyValue(result, cursor);
    }
    else
    {
        vm.ThrowTypeError(FormatErrorText(1009, vm));
        return;
    }
    o.Swap(result);
}

// The common step inline: an integer cursor over a plain object, whose table is read directly.
template <bool Name>
[[gnu::always_inline]] inline void ReadAtCursor(VM& vm, PagedValueStack& stack)
{
    Value* top = stack.GetTop();
    Value& o = top[-1];
    Object* object = IsInteger(*top) ? PlainHeldObject(o) : nullptr;
    if (!object || !(Name ? KeepsNextName(*object) : KeepsNextValue(*object)))
    {
        ReadAtCursorGeneral<Name>(vm, stack);
        return;
    }
    const uint32_t cursor = top->AsUInt();
    stack.SetTop(top - 1);
    // The slot's reference to the object is dropped after the answer is in.
    o.SetFlags(Value::kUndefined);
    DynAttrHash& table = object->GetDynamicTable();
    if (cursor != 0 && table.IsUsed(cursor - 1))
    {
        if constexpr (Name)
            o.SetStringNodeNoRelease(table.GetKey(cursor - 1).pName);
        else
            Value::CopyInto(&o, table.GetValue(cursor - 1));
    }
    object->Release();
}

} // namespace

void VM::Exec_nextname(CallFrame&, const uint64_t*)
{
    ReadAtCursor<true>(*this, OperandStack);
}

void VM::Exec_nextvalue(CallFrame&, const uint64_t*)
{
    ReadAtCursor<false>(*this, OperandStack);
}

namespace
{

// Every other hasnext2 step, out of line so that the common one stays small.
[[gnu::noinline]] void Hasnext2General(VM& vm, uint32_t ro, uint32_t ri)
{
    PagedValueStack& registers = vm.GetRegisterFile();
    PagedValueStack& stack = vm.GetOperandStack();
    if (ro == ri)
    {
        vm.ThrowTypeError(FormatErrorText(1124, vm));
        return;
    }
    {
        const Value& o = registers.GetRegisters()[ro];
        if (o.IsUndefined() || o.IsNull())
        {
            PushBool(stack, false);
            return;
        }
    }
    uint32_t cursor = 0;
    if (const Value& index = registers.GetRegisters()[ri]; IsInteger(index))
        cursor = index.AsUInt();
    else if (!index.ToUInt32(cursor))
        return;
    // The conversion may have run script code: the registers are read again.
    Value* regs = registers.GetRegisters();
    Value& o = regs[ro];
    uint32_t next = 0;
    Object* prototype = nullptr;
    if (o.GetKind() == Value::kNamespace && o.GetNamespace())
    {
        next = vm.GetClassTraits(VM::Core_Namespace)
                   ->GetInstanceTraits()
                   .GetNextNamespaceIndex(*o.GetNamespace(), cursor);
    }
    else if (Object* object = NonNullObject(o))
    {
        next = uint32_t(object->GetNextDynPropIndex(cursor));
        if (next == 0)
        {
            next = FirstChainIndex(object, prototype);
            if (next == 0)
                o.SetNull();
            else if (prototype != object)
                o.SetObject(prototype);
        }
    }
    else
    {
        Traits& traits = vm.GetInstanceTraitsOfValue(o);
        if (traits.GetBuiltinKind() == Traits::Kind_Namespace && !traits.IsClassTraits() && cursor <= 1)
        {
            SetCursor(regs[ri], cursor + 1);
            PushBool(stack, true);
            return;
        }
        next = FirstPrototypeIndex(&traits, nullptr, prototype);
        const Value::Kind kind = o.GetKind();
        if (next == 0 && (kind == Value::kInt || kind == Value::kUInt))
            next = FirstPrototypeIndex(&vm.GetClassTraits(VM::Core_Number)->GetInstanceTraits(), nullptr,
                                       prototype);
        if (next == 0)
            o.SetNull();
        else
            o.SetObject(prototype);
    }
    SetCursor(regs[ri], next);
    PushBool(stack, next != 0);
}

// A step that has to search past a gap in the table, out of line and entered only by tail calls:
// the common step then saves no registers.
[[gnu::noinline]] void Hasnext2AfterGap(VM& vm, const DynAttrHash& table, uint32_t ro, uint32_t ri)
{
    Value& index = vm.GetRegisterFile().GetRegisters()[ri];
    const uint32_t next = uint32_t(table.NextEnumerable(index.AsUInt()));
    if (next == 0)
    {
        Hasnext2General(vm, ro, ri);
        return;
    }
    SetCursor(index, next);
    PushBool(vm.GetOperandStack(), true);
}

} // namespace

void VM::Exec_hasnext2(CallFrame&, const uint64_t* operands)
{
    const uint32_t ro = OperandU32(operands[0]), ri = OperandU32(operands[1]);
    // The common step inline: an integer cursor over a plain object with entries left.
    if (ro != ri)
    {
        Value* regs = RegisterFile.GetRegisters();
        Value& index = regs[ri];
        Object* object = IsInteger(index) ? PlainHeldObject(regs[ro]) : nullptr;
        if (object && KeepsNextIndex(*object))
        {
            // Tables are mostly dense, so the entry at the cursor is tried first: its test is a
            // well-predicted branch, and the next cursor then waits on no load of the table.
            const DynAttrHash& table = object->GetDynamicTable();
            const uint32_t cursor = index.AsUInt();
            if (!table.IsUsed(cursor) || (table.GetKey(cursor).Attributes & DynAttrHash::Attr_DontEnum))
            {
                Hasnext2AfterGap(*this, table, ro, ri);
                return;
            }
            SetCursor(index, cursor + 1);
            PushBool(OperandStack, true);
            return;
        }
    }
    Hasnext2General(*this, ro, ri);
}

} // namespace Lodestone::Fx::AS3
