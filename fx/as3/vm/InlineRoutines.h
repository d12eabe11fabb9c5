#pragma once
// The common cases of the arithmetic and slot routines, inline for the interpreter loop. Each answers
// false without touching anything when its operands are not the common case, and the full routine
// runs. Operands here are primitives or plain object references: no conversion can call script
// code, so the routines' conversion orders are not visible and need not be kept.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/Value.h"

#include <cmath>
#include <cstdint>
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

// The Object a Value refers to strongly and plainly; null for everything else (weak references and
// scope-flagged values take the routine).
[[gnu::always_inline]] inline Object* PlainObject(const Value& v)
{
    return v.GetFlags() == Value::kObject ? static_cast<Object*>(v.GetObject()) : nullptr;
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
