// The routines of the property and slot instructions.
//
// Every routine that names a property builds the run-time multiname from the file's record and
// pops its run-time parts first (getproperty and the stores take a name without run-time parts
// from the file, built once); the receiver then sits on top, is checked, and its stack slot
// becomes the result. getproperty keeps a two-entry cache of {traits, slot index + 1} in its own
// operand words, filled once per site and never cleared: a traits never changes its slot layout.
// Dynamic values are never cached there; a plain object's are read and replaced in its table
// without the general protocol, which would find the same entry.
//
// Dictionary, XML and XMLList objects answer every read themselves; ByteArray, the vectors and
// Proxy answer what their fixed slots do not.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/InlineRoutines.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdio>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

bool AnswersEveryRead(int32_t kind)
{
    return kind == Traits::Kind_Dictionary || kind == Traits::Kind_XML || kind == Traits::Kind_XMLList;
}

bool AnswersMissedReads(int32_t kind)
{
    return kind == Traits::Kind_ByteArray ||
           (kind >= Traits::Kind_VectorInt && kind <= Traits::Kind_Vector) || kind == Traits::Kind_Proxy;
}

// The file's record for a multiname operand; null with VerifyError 1032 for an index the pool has not.
const AbcMultiname* Record(VM& vm, CallFrame& frame, uint64_t word)
{
    VMAbcFile& file = *frame.GetFile();
    const uint32_t index = uint32_t(word);
    if (index >= file.GetAbcFile().ConstPool.Multinames.GetSize())
    {
        vm.ThrowVerifyError(FormatErrorText(1032, vm));
        return nullptr;
    }
    return &file.GetMultiname(index);
}

bool IsIndex(const Value& v)
{
    const Value::Kind k = v.GetKind();
    return k == Value::kInt || k == Value::kUInt || k == Value::kNumber;
}

// The element index a number names on an Array: a non-negative int, a uint or an integral Number,
// below 2^32 - 1. Other numbers (negative, fractional, 2^32 - 1 and beyond) name ordinary
// properties there; the other array-like classes take any number's ToUInt32.
bool IndexOnReceiver(const Object& object, const Value& v, uint32_t& index)
{
    if (object.GetTraits().GetBuiltinKind() != Traits::Kind_Array)
    {
        (void)v.ToUInt32(index); // numbers convert without running code
        return true;
    }
    return GetArrayIndex(v, index, IndexNames::Array);
}

// The element at index of any non-null value: objects by their own read, others by the digits' name.
bool ReadIndexed(VM& vm, const Value& o, uint32_t index, Value& result)
{
    if (Object* object = NonNullObject(o)) return object->GetIndexedValue(result, index);
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%u", index);
    Multiname mn(&vm.GetPublicNamespace(),
                 Value::ConstructString(vm.GetStringManager().CreateStringN(digits, size_t(n))));
    PropRef ref;
    FindValueProperty(ref, vm, o, mn, FindGet);
    if (!ref.IsFound()) return !vm.IsException();
    return ref.GetSlotValue(result, vm);
}

// The slot an ABC slot number names on the receiver's traits; null with VerifyError 1026 past its
// slots (word code may name a slot of another class than the receiver's).
SlotInfo* SlotByNumber(VM& vm, Traits& traits, uint64_t number)
{
    SlotInfo* slot = traits.GetSlotInfoByAbcId(number);
    if (!slot) vm.ThrowVerifyError(FormatErrorText(1026, vm));
    return slot;
}

SlotInfo* SlotByIndex(VM& vm, Traits& traits, uint64_t ref)
{
    if (ref == 0 || ref > traits.GetSlotCount())
    {
        vm.ThrowVerifyError(FormatErrorText(1026, vm));
        return nullptr;
    }
    return &traits.GetSlotInfo(int64_t(ref - 1));
}

Traits& TraitsOf(VM& vm, const Value& v)
{
    if (Object* object = NonNullObject(v)) return object->GetTraits();
    return vm.GetInstanceTraitsOfValue(v);
}

// Reads slot of o (moved out of result's place) into result.
bool ReadSlot(VM& vm, const SlotInfo& slot, const Value& o, Value& result)
{
    if (Object* object = NonNullObject(o)) return slot.GetSlotValue(result, object);
    return slot.GetValue(result, vm, o, nullptr, false);
}

bool StoreSlot(VM& vm, const SlotInfo& slot, const Value& o, const Value& value)
{
    if (Object* object = NonNullObject(o)) return slot.SetSlotValue(vm, value, object);
    return slot.SetSlotValue(vm, o, value, nullptr);
}

} // namespace

bool IsPlainDynamicName(const Traits& traits, const VMAbcFile::ConstantName& name, uint64_t epoch)
{
    if (traits.GetBuiltinKind() != Traits::Kind_Object || !traits.IsDynamic() || !name.Public ||
        !IsNamedByString(name.Mn.GetName()))
        return false;
    // A name some slot has takes the full fixed lookup.
    if (traits.GetSlots().FindNameIndex(name.Mn.GetName().GetStringNode())) return false;
    name.pPlainTraits = &traits;
    name.PlainEpoch = epoch;
    return true;
}

Value* FindPlainDynamicValue(DynAttrHash& table, const VMAbcFile::ConstantName& name)
{
    const int64_t entry = table.FindEntry(name.Mn.GetName().GetStringNode());
    if (entry < 0) return nullptr;
    name.pLastTable = &table;
    name.LastEntry = uint64_t(entry);
    return &table.GetValue(uint64_t(entry));
}

// The property reads keep calling the local copy, which stays inlined in them.
const AbcMultiname* ReadOperandRecord(VM& vm, CallFrame& frame, uint64_t word)
{
    return Record(vm, frame, word);
}

bool ReadOperandMultiname(VM& vm, CallFrame& frame, uint64_t word, Multiname& mn)
{
    const AbcMultiname* record = Record(vm, frame, word);
    if (!record) return false;
    mn = Multiname::FromAbc(*frame.GetFile(), *record);
    PagedValueStack& stack = vm.GetOperandStack();
    Value* top = stack.GetTop();
    const bool ok = mn.PopRuntimeParts(top, vm);
    stack.SetTop(top);
    return ok;
}

// ---- properties

void VM::Exec_getproperty(CallFrame& frame, const uint64_t* operands)
{
    const AbcMultiname* record = Record(*this, frame, operands[0]);
    if (!record) return;
    auto* cache = const_cast<uint64_t*>(operands + 1);
    Value* top = OperandStack.GetTop();
    const uint32_t kind = record->Kind;

    if (kind == (Multiname::Flag_NamespaceSet | Multiname::Flag_RTName) && IsIndex(top[0]))
    {
        Object* object = NonNullObject(top[-1]);
        uint32_t index = 0;
        if (object && (object->GetTraits().GetFlags() & Traits::Flag_ArrayLike) &&
            IndexOnReceiver(*object, top[0], index))
        {
            OperandStack.SetTop(top - 1);
            Value o = Value::Take(top[-1]);
            (void)object->GetIndexedValue(top[-1], index);
            return;
        }
    }

    // A site without run-time parts may take its cache before the multiname is built: nothing would
    // be popped.
    const bool cacheable = (kind & (Multiname::Flag_RTNamespace | Multiname::Flag_RTName)) == 0;
    if (cacheable)
        if (Object* object = NonNullObject(*top))
        {
            const uint64_t traits = uint64_t(uintptr_t(&object->GetTraits()));
            const uint64_t* entry = cache[0] == traits ? cache : cache[2] == traits ? cache + 2 : nullptr;
            if (entry)
            {
                const SlotInfo& slot = object->GetTraits().GetSlotInfo(int64_t(entry[1] - 1));
                Value o = Value::Take(*top);
                (void)slot.GetSlotValue(*top, object);
                return;
            }
            // A plain object's own dynamic value is copied over the receiver, whose reference is
            // then dropped: moving a value just pushed out of its slot would stall on the store.
            if (!top->IsWeak() && !Detail::IsTagged(object))
                if (const VMAbcFile::ConstantName* constant =
                        frame.GetFile()->GetConstantName(uint32_t(operands[0])))
                    if (const Value* v = PlainDynamicValue(*object, *constant))
                    {
                        new (top) Value(*v);
                        object->Release();
                        return;
                    }
        }

    // A name without run-time parts is the file's, built once.
    const VMAbcFile::ConstantName* constant =
        cacheable ? frame.GetFile()->GetConstantName(uint32_t(operands[0])) : nullptr;
    Multiname built;
    if (!constant)
    {
        built = Multiname::FromAbc(*frame.GetFile(), *record);
        if (!built.PopRuntimeParts(top, *this))
        {
            OperandStack.SetTop(top);
            return;
        }
        OperandStack.SetTop(top);
    }
    const Multiname& mn = constant ? constant->Mn : built;
    Value o = Value::Take(*top);
    Value& result = *top;
    if (!CheckObject(o)) return;

    bool found = false;
    if (Object* object = NonNullObject(o))
    {
        Traits& traits = object->GetTraits();
        const int32_t builtin = traits.GetBuiltinKind();
        if (AnswersEveryRead(builtin))
            found = object->GetProperty(mn, result);
        else
        {
            int64_t index = -1;
            if (SlotInfo* slot = FindFixedProperty(traits, mn, index, object))
            {
                if (cacheable && (cache[0] == 0 || cache[2] == 0))
                {
                    uint64_t* empty = cache[0] == 0 ? cache : cache + 2;
                    empty[0] = uint64_t(uintptr_t(&traits));
                    empty[1] = uint64_t(index + 1);
                }
                (void)slot->GetSlotValue(result, object);
                return;
            }
            if (IsException()) return;
            // A plain object's own dynamic property: read straight from its table.
            if (builtin == Traits::Kind_Object && traits.IsDynamic() && IsNamedByString(mn.GetName()) &&
                (constant ? constant->Public : mn.ContainsNamespace(GetPublicNamespace())))
                if (const Value* v = object->GetDynamicTable().Find(mn.GetName().GetStringNode()))
                {
                    result.Assign(*v);
                    return;
                }
            if (AnswersMissedReads(builtin))
                found = object->GetProperty(mn, result);
            else
            {
                PropRef ref;
                FindValueDynamicProperty(ref, *this, object, traits, mn, FindGet);
                found = ref.IsFound();
                if (found) (void)ref.GetSlotValue(result, *this);
            }
        }
    }
    else
    {
        PropRef ref;
        FindValueProperty(ref, *this, o, mn, FindGet);
        found = ref.IsFound();
        if (found) (void)ref.GetSlotValue(result, *this);
    }
    if (found || IsException()) return;
    // A primitive has no such property; nor has a class object one of its bases' statics.
    if (o.IsPrimitive() || NamesBaseClassStatic(o, mn)) ThrowReferenceError(FormatErrorText(1069, *this));
}

namespace
{

void StoreProperty(VM& vm, CallFrame& frame, const uint64_t* operands)
{
    PagedValueStack& stack = vm.GetOperandStack();
    const AbcMultiname* record = Record(vm, frame, operands[0]);
    const VMAbcFile::ConstantName* constant =
        record ? frame.GetFile()->GetConstantName(uint32_t(operands[0])) : nullptr;
    if (constant)
    {
        // Replacing a plain object's dynamic value runs no code: stored in place from the stack.
        Value* top = stack.GetTop();
        Object* object = top[-1].IsWeak() ? nullptr : NonNullObject(top[-1]);
        if (object && !Detail::IsTagged(object))
            if (Value* stored = PlainDynamicValue(*object, *constant))
            {
                stored->Assign(top[0]);
                top[0].~Value();
                top[-1].~Value();
                stack.SetTop(top - 2);
                return;
            }
    }
    Value v;
    PopInto(stack, v);
    if (!record) return;
    Multiname built;
    if (!constant && !ReadOperandMultiname(vm, frame, operands[0], built)) return;
    Value o;
    PopInto(stack, o);
    if (vm.CheckObject(o)) (void)vm.SetPropertyOnValue(o, constant ? constant->Mn : built, v);
}

} // namespace

void VM::Exec_setproperty(CallFrame& frame, const uint64_t* operands)
{
    StoreProperty(*this, frame, operands);
}

void VM::Exec_initproperty(CallFrame& frame, const uint64_t* operands)
{
    EnterInitProperty();
    StoreProperty(*this, frame, operands);
    LeaveInitProperty();
}

void VM::Exec_deleteproperty(CallFrame& frame, const uint64_t* operands)
{
    Multiname mn;
    if (!ReadOperandMultiname(*this, frame, operands[0], mn)) return;
    Value& top = *OperandStack.GetTop();
    if (!CheckObject(top)) return;
    if (Object* name = NonNullObject(mn.GetName()); name && GetXMLSupport().IsXMLListObject(*name))
    {
        ThrowTypeError(FormatErrorText(1119, *this));
        return;
    }
    if (top.IsPrimitive())
    {
        ThrowReferenceError(FormatErrorText(1120, *this));
        return;
    }
    bool deleted = false;
    // Dictionaries and proxies delete by their own rules, sealed subclasses included.
    if (Object* object = NonNullObject(top))
    {
        const Traits& traits = object->GetTraits();
        const int32_t kind = traits.GetBuiltinKind();
        if (traits.IsDynamic() ||
            (!traits.IsClassTraits() && (kind == Traits::Kind_Dictionary || kind == Traits::Kind_Proxy)))
            deleted = object->DeleteProperty(mn);
    }
    top.SetBool(deleted);
}

void VM::Exec_getsuper(CallFrame& frame, const uint64_t* operands)
{
    Multiname mn;
    if (!ReadOperandMultiname(*this, frame, operands[0], mn)) return;
    Value* top = OperandStack.GetTop();
    Value o = Value::Take(*top);
    if (!CheckObject(o)) return;
    if (!GetSuperProperty(frame.GetOriginationTraits(), o, mn, *top, false) && !IsException())
        ThrowReferenceError(FormatErrorText(1035, *this));
}

void VM::Exec_setsuper(CallFrame& frame, const uint64_t* operands)
{
    Value v;
    PopInto(OperandStack, v);
    Multiname mn;
    if (!ReadOperandMultiname(*this, frame, operands[0], mn)) return;
    Value o;
    PopInto(OperandStack, o);
    if (!CheckObject(o)) return;
    if (!SetSuperProperty(frame.GetOriginationTraits(), o, mn, v) && !IsException())
        ThrowReferenceError(FormatErrorText(1035, *this));
}

void VM::Exec_getindexed(CallFrame&, const uint64_t*)
{
    Value i;
    PopInto(OperandStack, i);
    Value* top = OperandStack.GetTop();
    if (top->IsUndefined() || top->IsNull())
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    uint32_t index = 0;
    Object* object = NonNullObject(*top);
    if (object && IsIndex(i) && !IndexOnReceiver(*object, i, index))
    {
        // A number that is no element index of an Array names an ordinary property.
        ASString name = GetStringManager().CreateEmptyString();
        if (!i.ToString(name)) return;
        const Multiname mn(&GetPublicNamespace(), Value::ConstructString(name));
        PropRef ref;
        FindValueProperty(ref, *this, *top, mn, FindGet);
        Value o = Value::Take(*top);
        // Nothing found leaves undefined in the receiver's place.
        if (ref.IsFound()) (void)ref.GetSlotValue(*top, *this);
        return;
    }
    if (!i.ToUInt32(index)) return;
    Value o = Value::Take(*top);
    (void)ReadIndexed(*this, o, index, *top);
}

// ---- slots

void VM::Exec_getslot(CallFrame&, const uint64_t* operands)
{
    Value* top = OperandStack.GetTop();
    if (!CheckObject(*top)) return;
    SlotInfo* slot = SlotByNumber(*this, TraitsOf(*this, *top), uint32_t(operands[0]));
    if (!slot) return;
    Value o = Value::Take(*top);
    (void)ReadSlot(*this, *slot, o, *top);
}

void VM::Exec_setslot(CallFrame&, const uint64_t* operands)
{
    Value v, o;
    PopInto(OperandStack, v);
    PopInto(OperandStack, o);
    if (!CheckObject(o)) return;
    if (SlotInfo* slot = SlotByNumber(*this, TraitsOf(*this, o), uint32_t(operands[0])))
        (void)StoreSlot(*this, *slot, o, v);
}

void VM::Exec_getglobalslot(CallFrame& frame, const uint64_t* operands)
{
    Object* global = frame.GetGlobalObject();
    if (!global)
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    Value* top = OperandStack.GetTop() + 1;
    new (top) Value();
    OperandStack.SetTop(top);
    if (SlotInfo* slot = SlotByNumber(*this, global->GetTraits(), uint32_t(operands[0])))
        (void)slot->GetSlotValue(*top, global);
}

void VM::Exec_setglobalslot(CallFrame& frame, const uint64_t* operands)
{
    Value v;
    PopInto(OperandStack, v);
    Object* global = frame.GetGlobalObject();
    if (!global)
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    if (SlotInfo* slot = SlotByNumber(*this, global->GetTraits(), uint32_t(operands[0])))
        (void)slot->SetSlotValue(*this, v, global);
}

void VM::Exec_getslotindex(CallFrame&, const uint64_t* operands)
{
    Value* top = OperandStack.GetTop();
    if (Object* object = NonNullObject(*top); object && operands[0] - 1 < object->GetTraits().GetSlotCount())
    {
        const SlotInfo& slot = object->GetTraits().GetSlotInfo(int64_t(operands[0] - 1));
        Value o = Value::Take(*top);
        (void)slot.GetSlotValue(*top, object);
        return;
    }
    if (!CheckObject(*top)) return;
    SlotInfo* slot = SlotByIndex(*this, TraitsOf(*this, *top), operands[0]);
    if (!slot) return;
    Value o = Value::Take(*top);
    (void)ReadSlot(*this, *slot, o, *top);
}

namespace
{

void StoreSlotIndex(VM& vm, uint64_t ref)
{
    Value v, o;
    PopInto(vm.GetOperandStack(), v);
    PopInto(vm.GetOperandStack(), o);
    if (!vm.CheckObject(o)) return;
    if (SlotInfo* slot = SlotByIndex(vm, TraitsOf(vm, o), ref)) (void)StoreSlot(vm, *slot, o, v);
}

} // namespace

void VM::Exec_setslotindex(CallFrame&, const uint64_t* operands)
{
    StoreSlotIndex(*this, operands[0]);
}

void VM::Exec_initslotindex(CallFrame&, const uint64_t* operands)
{
    EnterInitProperty();
    StoreSlotIndex(*this, operands[0]);
    LeaveInitProperty();
}

void VM::Exec_getdescendants(CallFrame& frame, const uint64_t* operands)
{
    Multiname mn;
    if (!ReadOperandMultiname(*this, frame, operands[0], mn)) return;
    Value* top = OperandStack.GetTop();
    if (!CheckObject(*top)) return;
    XMLSupport& xml = GetXMLSupport();
    if (!xml.IsEnabled())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }
    Object* object = NonNullObject(*top);
    if (!object)
    {
        top->~Value();
        OperandStack.SetTop(top - 1);
        ThrowTypeError(FormatErrorText(1016, *this));
        return;
    }
    Value o = Value::Take(*top);
    if (!xml.MakeXMLList(*top)) return;
    if (Object* list = NonNullObject(*top)) (void)object->GetDescendants(*list, mn);
}

} // namespace Lodestone::Fx::AS3
