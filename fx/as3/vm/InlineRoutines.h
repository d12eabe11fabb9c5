#pragma once
// The common cases of the arithmetic and slot routines, inline for the interpreter loop. Each answers
// false without touching anything when its operands are not the common case, and the full routine
// runs. Operands here are primitives or plain object references: no conversion can call script
// code, so the routines' conversion orders are not visible and need not be kept.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/Value.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

// A result written as the whole 16-byte payload in one store: a Value is copied 16 bytes at a
// time, and a copy that reads a narrower store just made waits for it to reach the cache.
[[gnu::always_inline]] inline void StorePayloadWide(Value& v, uint64_t bits)
{
    typedef uint64_t Wide __attribute__((vector_size(16)));
    const Wide payload = {bits, 0};
    __builtin_memcpy(&v.GetPayload(), &payload, sizeof payload);
}
[[gnu::always_inline]] inline void SetIntWide(Value& v, int32_t i)
{
    v.SetInt(i);
    StorePayloadWide(v, uint32_t(i));
}

// A Number result written over an int, uint or Number: nothing to release, the other flag bits kept.
[[gnu::always_inline]] inline void SetNumberOverNumeric(Value& v, double d)
{
    v.SetFlags((v.GetFlags() & ~uint32_t(Value::KindMask)) | Value::kNumber);
    StorePayloadWide(v, std::bit_cast<uint64_t>(d));
}

// Both Values ints, in one test of their kinds.
[[gnu::always_inline]] inline bool BothInts(const Value& a, const Value& b)
{
    return ((a.GetFlags() & Value::KindMask) | (b.GetFlags() & Value::KindMask) << 8) ==
           (uint32_t(Value::kInt) | uint32_t(Value::kInt) << 8);
}

// The Number an int, uint or Number Value stands for.
[[gnu::always_inline]] inline bool NumericPrimitive(const Value& v, double& d)
{
    switch (v.GetKind())
    {
    case Value::kInt:
        d = v.AsInt();
        return true;
    case Value::kNumber:
        d = v.AsNumber();
        return true;
    case Value::kUInt:
        d = v.AsUInt();
        return true;
    default:
        return false;
    }
}

// fmod's result, bit for bit: whole operands below 2^53 take the integer remainder, which is exact
// and several times faster; a zero remainder keeps the dividend's sign as fmod does.
inline double Remainder(double a, double b)
{
    constexpr double Exact = 9007199254740992.0; // 2^53
    if (std::fabs(a) <= Exact && std::fabs(b) <= Exact && b != 0)
    {
        const int64_t ia = int64_t(a), ib = int64_t(b);
        if (double(ia) == a && double(ib) == b)
        {
            int64_t r;
            if (ia == int32_t(ia) && ib == int32_t(ib))
                r = ib == -1 ? 0 : int32_t(ia) % int32_t(ib); // INT32_MIN % -1 traps
            else
                r = ia % ib;
            return r == 0 ? std::copysign(0.0, a) : double(r);
        }
    }
    return std::fmod(a, b);
}

// ToInt32 of a Number inside the int range is truncation; the rest goes the long way.
[[gnu::always_inline]] inline bool Int32OfNumber(double d, int32_t& i)
{
    if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
    i = int32_t(d);
    return true;
}

// dividend % divisor for a positive int divisor, written over the dividend, when the dividend is a
// whole Number in the int range or an int: the int remainder, with a zero one keeping the dividend's
// sign (-0). False, nothing touched, for every other dividend.
[[gnu::always_inline]] inline bool IntRemainderInline(Value& dividend, int32_t divisor)
{
    const Value::Kind kind = dividend.GetKind();
    int32_t i;
    if (kind == Value::kInt)
        i = dividend.AsInt();
    else if (kind != Value::kNumber || !Int32OfNumber(dividend.AsNumber(), i) ||
             double(i) != dividend.AsNumber())
        return false;
    const int32_t r = i % divisor;
    SetNumberOverNumeric(dividend, r != 0                ? double(r)
                                   : kind == Value::kInt ? (i < 0 ? -0.0 : 0.0)
                                                         : std::copysign(0.0, dividend.AsNumber()));
    return true;
}

// The Object a Value refers to strongly and plainly; null for everything else (weak references and
// scope-flagged values take the routine).
[[gnu::always_inline]] inline Object* PlainObject(const Value& v)
{
    return v.GetFlags() == Value::kObject ? static_cast<Object*>(v.GetObject()) : nullptr;
}

// The vector an element read by an int index at or above 0 goes straight to: the vector reads
// its element itself (a RangeError past its end), so no index conversion or name is made. Null for
// any other receiver or index, which the routine takes.
[[gnu::always_inline]] inline Object* IndexedVectorReceiver(const Value* sp)
{
    if (sp->GetKind() != Value::kInt || sp->AsInt() < 0) return nullptr;
    Object* const object = PlainObject(sp[-1]);
    if (!object || Detail::IsTagged(object)) return nullptr;
    const Traits& traits = object->GetTraits();
    const int32_t kind = traits.GetBuiltinKind();
    return !traits.IsClassTraits() && kind >= Traits::Kind_VectorInt && kind <= Traits::Kind_Vector ? object
                                                                                                    : nullptr;
}

// Whether a constant name reaches traits' objects' own dynamic values straight from their tables:
// public, a string, on a dynamic plain object's traits with no slot of that name in any namespace
// (only the global object's traits have a lookup hook). Remembers the traits on success.
bool IsPlainDynamicName(const Traits& traits, const VMAbcFile::ConstantName& name, uint64_t epoch);
// The name's entry in table by hashing, remembered for the next look-up; null when absent.
Value* FindPlainDynamicValue(DynAttrHash& table, const VMAbcFile::ConstantName& name);

// The name's entry in a plain object's table, the one found last while the table still holds the
// name there.
[[gnu::always_inline]] inline Value* PlainTableValue(Object& object, const VMAbcFile::ConstantName& name)
{
    DynAttrHash& table = object.GetDynamicTable();
    const uint64_t entry = name.LastEntry;
    if (name.pLastTable == &table && table.IsUsed(entry) &&
        table.GetKey(entry).pName == name.Mn.GetName().GetStringNode())
        return &table.GetValue(entry);
    return FindPlainDynamicValue(table, name);
}

// The own dynamic value of a plain object under a constant public name; null when the general
// protocol must answer (another class, a fixed property, a name not in the table yet). The traits
// test is remembered while no slot table changes.
inline Value* PlainDynamicValue(Object& object, const VMAbcFile::ConstantName& name)
{
    const Traits& traits = object.GetTraits();
    const uint64_t epoch = SlotContainer::GetEpoch();
    if ((name.pPlainTraits != &traits) | (name.PlainEpoch != epoch))
        if (!IsPlainDynamicName(traits, name, epoch)) return nullptr;
    return PlainTableValue(object, name);
}

// PlainDynamicValue for the interpreter's inline paths: only on the traits the name remembers, so
// that other objects pay a compare before their routine, never the full test.
[[gnu::always_inline]] inline Value* RememberedDynamicValue(Object& object,
                                                            const VMAbcFile::ConstantName& name)
{
    if ((name.pPlainTraits != &object.GetTraits()) | (name.PlainEpoch != SlotContainer::GetEpoch()))
        return nullptr;
    return PlainTableValue(object, name);
}

// The own dynamic value a getproperty of a constant name reads from receiver, when the routine
// answered the name the same way before; null otherwise.
[[gnu::always_inline]] inline const Value* RememberedReceiverValue(const VMAbcFile& file,
                                                                   const Value& receiver, uint64_t nameWord)
{
    Object* const object = PlainObject(receiver);
    if (!object || Detail::IsTagged(object)) return nullptr;
    const VMAbcFile::ConstantName* const name = file.PeekConstantName(uint32_t(nameWord));
    if (!name) return nullptr;
    return RememberedDynamicValue(*object, *name);
}

// getproperty on the top: the receiver is replaced by a copy of its dynamic value.
[[gnu::always_inline]] inline bool ReadPlainDynamicInline(const VMAbcFile& file, Value& top,
                                                          uint64_t nameWord)
{
    const Value* const v = RememberedReceiverValue(file, top, nameWord);
    if (!v) return false;
    // Copied over the receiver before its reference goes: it may be the object's last.
    GcObject* const object = top.GetObject();
    new (&top) Value(*v);
    object->Release();
    return true;
}

// getlocal then getproperty: the register's dynamic value is pushed into slot without counting the
// object in and out.
[[gnu::always_inline]] inline bool PushPlainDynamicInline(const VMAbcFile& file, const Value& receiver,
                                                          uint64_t nameWord, Value* slot)
{
    const Value* const v = RememberedReceiverValue(file, receiver, nameWord);
    if (!v) return false;
    new (slot) Value(*v);
    return true;
}

// setproperty of a constant name replacing a plain object's own dynamic value, as the routine did
// before: top is the value, top[-1] the object; both are popped. Replacing runs no code.
[[gnu::always_inline]] inline bool StorePlainDynamicInline(const VMAbcFile& file, Value* top,
                                                           uint64_t nameWord)
{
    Object* const object = PlainObject(top[-1]);
    if (!object || Detail::IsTagged(object)) return false;
    const VMAbcFile::ConstantName* const name = file.PeekConstantName(uint32_t(nameWord));
    if (!name) return false;
    Value* const stored = RememberedDynamicValue(*object, *name);
    if (!stored) return false;
    // A value holding no reference is overwritten by the new one moved in whole.
    if (stored->GetKind() <= Value::kClassTraits)
        MoveValueBits(stored, top);
    else
    {
        stored->Assign(*top);
        top->~Value();
    }
    top[-1].~Value();
    return true;
}

// The laid-out data slot ref (1-based) of o; null when o or ref is not the plain case.
[[gnu::always_inline]] inline const SlotInfo* PlainSlot(Object* o, uint64_t ref)
{
    if (!o) return nullptr;
    Traits& traits = o->GetTraits();
    if (ref - 1 >= traits.GetSlotCount()) return nullptr;
    return &traits.GetSlotInfo(int64_t(ref - 1));
}

// getslotindex on an object whose slot holds an int, uint, Number, Boolean or Value: the object on
// top is replaced by the slot's value.
inline bool ReadSlotInline(Value& top, uint64_t ref)
{
    Object* const object = PlainObject(top);
    const SlotInfo* const slot = PlainSlot(object, ref);
    if (!slot) return false;
    uint8_t* const at = object->GetMemory() + slot->GetValueInd();
    // The object's reference is dropped only after the read: it may be the last one.
    switch (slot->GetBindingType())
    {
    case SlotInfo::BT_Int:
        top.SetInt(*reinterpret_cast<const int32_t*>(at));
        return true;
    case SlotInfo::BT_UInt:
        top.SetUInt32(*reinterpret_cast<const uint32_t*>(at));
        return true;
    case SlotInfo::BT_Number:
        top.SetNumber(*reinterpret_cast<const double*>(at));
        return true;
    case SlotInfo::BT_Boolean:
        top.SetBool(*at != 0);
        return true;
    case SlotInfo::BT_Value:
    {
        Value v(*reinterpret_cast<const Value*>(at));
        top.Swap(v);
        return true;
    }
    default:
        return false;
    }
}

// setslotindex of a value that needs no coercion beyond a numeric conversion, into a writable slot
// of a plain object. top is the value, top[-1] the object; both are popped.
inline bool StoreSlotInline(VM& vm, Value* top, uint64_t ref)
{
    Object* const object = PlainObject(top[-1]);
    const SlotInfo* const slot = PlainSlot(object, ref);
    if (!slot || slot->IsReadOnly()) return false;
    const Value& v = *top;
    uint8_t* const at = object->GetMemory() + slot->GetValueInd();
    const Value::Kind kind = v.GetKind();
    switch (slot->GetBindingType())
    {
    case SlotInfo::BT_Int:
    {
        int32_t i;
        if (kind == Value::kInt)
            i = v.AsInt();
        else if (kind != Value::kNumber || !Int32OfNumber(v.AsNumber(), i))
            return false;
        *reinterpret_cast<int32_t*>(at) = i;
        break;
    }
    case SlotInfo::BT_UInt:
        if (kind != Value::kUInt && kind != Value::kInt) return false;
        *reinterpret_cast<uint32_t*>(at) = v.AsUInt();
        break;
    case SlotInfo::BT_Number:
    {
        double d;
        if (!NumericPrimitive(v, d)) return false;
        *reinterpret_cast<double*>(at) = d;
        break;
    }
    case SlotInfo::BT_Boolean:
        if (kind != Value::kBoolean) return false;
        *at = v.AsBool() ? 1 : 0;
        break;
    case SlotInfo::BT_Value:
        // Only the any type takes a value unconverted (Object would turn undefined into null).
        if (slot->GetDataType(vm) != vm.GetClassTraits(VM::Core_Class)) return false;
        reinterpret_cast<Value*>(at)->Assign(v);
        break;
    default:
        return false;
    }
    top->~Value();
    top[-1].~Value();
    return true;
}

} // namespace Lodestone::Fx::AS3
