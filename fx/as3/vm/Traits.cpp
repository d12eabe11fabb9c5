/*
 * Gives script types their properties: finds a slot by name and namespace, reads or writes its
 * value in an object's memory or through a method table, and builds these tables while a type is
 * set up. Traits joins a SlotContainer, whose name table leads to a chain of slots sharing a name,
 * with a VTable made on first use. Both start from a copy of the parent's names and method
 * entries, so a parent has to be complete before its children are made. ValueInd ties the parts
 * together: it is a place in the object for data slots and a method table entry for methods and
 * accessors. Slots are added first, LayoutSlots then hands out offsets, and after that GetValue
 * and Store dispatch on the binding kind.
 */
#include "fx/as3/vm/Traits.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// A closure value of kind k over object (one reference added).
void SetBound(Value& result, Value::Kind k, uint64_t w0, GcObject* object, uint32_t extraFlags)
{
    // The closure is built in a local and swapped in, so the old content of result goes away with
    // v, after object has gained its reference. This keeps object alive even when result held the
    // last reference to it.
    Value v;
    v.SetFlags(uint32_t(k) | extraFlags);
    v.GetPayload().W0.Bits = w0;
    v.GetPayload().W1.pObject = object;
    if (object) object->AddRef();
    result.Swap(v);
}

// The caller vouches for both the offset and T: the offset has to come from a slot whose binding
// kind stores exactly this type, since nothing is checked here.
template <class T>
T& At(uint8_t* base, int32_t offset)
{
    return *reinterpret_cast<T*>(base + offset);
}

// Decides between two error numbers when a store hits a method: these kinds have no object of
// their own to carry the property.
bool IsPrimitiveReceiver(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kUndefined:
    case Value::kBoolean:
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
    case Value::kString:
        return true;
    default:
        return false;
    }
}

// Releases the object word of binding kind 3: a tagged word owned no reference.
void ReleaseObjectWord(uintptr_t& word)
{
    // Bit 0 marks a word that holds no reference, so it is cleared and nothing is released. Bit 1
    // marks a namespace and plays no part in ownership, which is why both low bits are masked off
    // before the pointer is used.
    if (word & 1)
    {
        word &= ~uintptr_t(1);
        return;
    }
    if (GcObject* p = reinterpret_cast<GcObject*>(word & ~uintptr_t(3))) p->Release();
}

} // namespace

// ---- SlotInfo

SlotInfo::SlotInfo(Namespace* ns, ASStringNode* name, uint32_t attributes, int32_t valueIndex)
    : Attributes(attributes), ValueInd(valueIndex), pNs(ns), pName(name)
{
    if (pName) pName->AddRef();
}

// The name is a raw counted node, so each copy adds its own reference, which the destructor gives
// back.
SlotInfo::SlotInfo(const SlotInfo& other)
    : Attributes(other.Attributes), ValueInd(other.ValueInd), pNs(other.pNs), pDataType(other.pDataType),
      pFile(other.pFile), pAbcTrait(other.pAbcTrait), pName(other.pName)
{
    if (pName) pName->AddRef();
}

// The new name gains its reference before the old one is released. When both slots share one node,
// the reverse order could free it in between.
SlotInfo& SlotInfo::operator=(const SlotInfo& other)
{
    if (this == &other) return *this;
    Attributes = other.Attributes;
    ValueInd = other.ValueInd;
    pNs = other.pNs;
    pDataType = other.pDataType;
    pFile = other.pFile;
    pAbcTrait = other.pAbcTrait;
    if (other.pName) other.pName->AddRef();
    if (pName) pName->Release();
    pName = other.pName;
    return *this;
}

SlotInfo::~SlotInfo()
{
    if (pName) pName->Release();
}

void SlotInfo::SetDataType(ClassTraits* type)
{
    pDataType = type;
}

// Reports what the slot description itself refers to. The overload that takes an object reports
// the value the slot holds in that object instead.
void SlotInfo::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    pFile.Visit(collector, visitor);
    pNs.Visit(collector, visitor);
    pDataType.Visit(collector, visitor);
}

// Visits the kinds that can hold collectable objects. Numbers, booleans, strings and method
// bindings fall to the default, as they keep no such reference in the object's memory. An ObjectAS
// field is passed by address as a tagged word, because its low bits have to be told apart from the
// pointer.
void SlotInfo::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const
{
    uint8_t* mem = object.GetMemory();
    switch (GetBindingType())
    {
    case BT_ValueArray:
        if (Value* values = object.GetValueArray()) values[ValueInd].ForEachChild_GC(collector, visitor);
        break;
    case BT_Value:
        At<Value>(mem, ValueInd).ForEachChild_GC(collector, visitor);
        break;
    case BT_ObjectAS:
        VisitTaggedWord(collector, visitor, &At<uintptr_t>(mem, ValueInd));
        break;
    case BT_ObjectCpp:
        At<SPtr<GcObject>>(mem, ValueInd).Visit(collector, visitor);
        break;
    default:
        break;
    }
}

// Reads the field that ValueInd locates: an index for a value array, a byte offset for the other
// data kinds. Method and accessor kinds have no field and are passed on to GetValue with the
// object as receiver. False means the value array is absent, the kind is unknown, or a getter
// failed.
bool SlotInfo::GetSlotValue(Value& result, Object* object) const
{
    uint8_t* mem = object->GetMemory();
    switch (GetBindingType())
    {
    case BT_ValueArray:
    {
        Value* values = object->GetValueArray();
        if (!values) return false;
        result.Assign(values[ValueInd]);
        return true;
    }
    case BT_Value:
        result.Assign(At<Value>(mem, ValueInd));
        return true;
    case BT_ObjectAS:
    {
        // The two low bits are tags, not address. With bit 1 set the pointer is a Namespace and
        // has to become a namespace value; a null pointer becomes a null object whatever the tags
        // say.
        const uintptr_t word = At<uintptr_t>(mem, ValueInd);
        GcObject* p = reinterpret_cast<GcObject*>(word & ~uintptr_t(3));
        if (p && (word & 2))
        {
            result.Assign(Value::GetUndefined());
            result.SetNamespace(static_cast<Namespace*>(p));
        }
        else
            result.SetObject(p);
        return true;
    }
    case BT_ObjectCpp:
        result.SetObject(At<SPtr<GcObject>>(mem, ValueInd).GetPtr());
        return true;
    case BT_Boolean:
        result.SetBool(At<uint8_t>(mem, ValueInd) != 0);
        return true;
    case BT_Int:
        result.SetInt(At<int32_t>(mem, ValueInd));
        return true;
    case BT_UInt:
        result.SetUInt32(At<uint32_t>(mem, ValueInd));
        return true;
    case BT_Number:
        result.SetNumber(At<double>(mem, ValueInd));
        return true;
    case BT_String:
    {
        // A null node stands for the null string, which needs its own value form rather than a
        // string value without a node.
        ASStringNode* node = At<ASStringNode*>(mem, ValueInd);
        if (node)
            result.SetStringNode(node);
        else
            result.SetNull();
        return true;
    }
    case BT_ConstChar:
    {
        // The field is a plain C string, so a read makes a script string from it through the
        // manager. Stores to this kind are refused with 1074.
        const char* text = At<const char*>(mem, ValueInd);
        result.SetString(object->GetVM().GetStringManager().CreateString(text));
        return true;
    }
    case BT_Code:
    case BT_Get:
    case BT_Set:
    case BT_GetSet:
    {
        const Value receiver = Value::ConstructObject(object);
        return GetValue(result, object->GetVM(), receiver, nullptr, false);
    }
    default:
        return false;
    }
}

// Data kinds need a real object and are read from its memory. Methods and accessors also work on a
// primitive receiver, whose method table comes from the instance traits the VM gives for that
// value. Passing vt overrides the table, so a caller can read through another type's methods than
// those of the receiver.
bool SlotInfo::GetValue(Value& result, VM& vm, const Value& receiver, const VTable* vt, bool unbound) const
{
    const BindingKind kind = GetBindingType();
    if (kind < BT_ValueArray || kind > BT_GetSet) return false;
    Object* object = receiver.IsObject() ? static_cast<Object*>(receiver.GetObject()) : nullptr;
    if (kind < BT_Code) return object ? GetSlotValue(result, object) : false;

    // An object brings the table of its own traits, so an override found there wins over the entry
    // of the type that declared the slot.
    if (!vt) vt = &(object ? object->GetTraits() : vm.GetInstanceTraitsOfValue(receiver)).GetVTable();
    switch (kind)
    {
    case BT_Code:
        // A method read from an object is normally bound to it, so that it can be called later
        // without naming the receiver. With unbound set, or without an object, the bare table
        // entry is returned.
        if (!object || unbound)
            vt->GetMethod(result, ValueInd);
        else
            vt->GetMethodClosure(result, ValueInd, object, false);
        return true;
    case BT_Get:
    case BT_GetSet:
    {
        // The getter writes to a local that is swapped in after success, so result stays as it was
        // when the call raises. The exception check is separate from the return value, and either
        // one makes the read fail.
        Value getter;
        vt->GetMethod(getter, ValueInd);
        Value value;
        if (!vm.ExecuteValue(getter, receiver, value, 0, nullptr, false) || vm.IsException()) return false;
        result.Swap(value);
        return true;
    }
    default: // setter only
        vm.ThrowReferenceError(FormatErrorText(1077, vm));
        return false;
    }
}

// The receiver form serves primitives as well as objects and passes on the caller's method table.
// It also applies the read-only rule without the exception made for activation objects.
bool SlotInfo::SetSlotValue(VM& vm, const Value& receiver, const Value& value, const VTable* vt) const
{
    Object* object = receiver.IsObject() ? static_cast<Object*>(receiver.GetObject()) : nullptr;
    return Store(vm, receiver, object, value, vt, true);
}

// The object form takes the table from the object's own traits and may write read-only slots of an
// activation object.
bool SlotInfo::SetSlotValue(VM& vm, const Value& value, Object* object) const
{
    const Value receiver = Value::ConstructObject(object);
    return Store(vm, receiver, object, value, nullptr, false);
}

// Works in three steps: refuse read-only slots, coerce the value to the declared type for data
// kinds, then write by binding kind. The order matters, as a refused store must not run a
// conversion first. A false answer does not always come with an exception: an unknown kind, a
// missing object or a missing value array just fails.
bool SlotInfo::Store(VM& vm, const Value& receiver, Object* object, const Value& value, const VTable* vt,
                     bool receiverForm) const
{
    const BindingKind kind = GetBindingType();
    if (kind < BT_ValueArray || kind > BT_GetSet) return false;

    // A read-only slot may be written while the VM is inside a property initialisation, which is
    // how constants get their first value. Outside of that, the object form still lets activation
    // objects through.
    if (IsReadOnly() && vm.GetInitPropertyDepth() == 0 &&
        (receiverForm || !object || object->GetTraits().GetBuiltinKind() != Traits::Kind_Activation))
    {
        vm.ThrowReferenceError(FormatErrorText(1074, vm));
        return false;
    }

    Value coerced;
    const Value* v = &value;
    if (kind < BT_Code)
    {
        // A class object skips the coercion and goes to the write as it is. Other values are
        // checked against the slot's declared type first.
        const bool isClassObject = value.IsObject() && value.GetObject() &&
                                   static_cast<Object*>(value.GetObject())->GetTraits().IsClassTraits();
        if (!isClassObject)
        {
            ClassTraits* type = GetDataType(vm);
            // A type that cannot be resolved may have left its own exception pending; 1014 is
            // raised just when there is none, so that the first error is the one reported.
            if (!type)
            {
                if (!vm.IsException()) vm.ThrowVerifyError(FormatErrorText(1014, vm));
                return false;
            }
            // The class of Class stands for the any type: nothing to check.
            if (type != vm.GetClassTraits(VM::Core_Class))
            {
                if (!type->Coerce(value, coerced))
                {
                    vm.ThrowTypeError(FormatErrorText(1034, vm));
                    return false;
                }
                v = &coerced;
            }
        }
    }

    // The data kinds below write through mem, which is null without an object. ConstChar is let
    // through because its case raises 1074 without touching memory.
    if (kind < BT_Code && kind != BT_ConstChar && !object) return false;
    uint8_t* mem = object ? object->GetMemory() : nullptr;
    switch (kind)
    {
    case BT_ValueArray:
    {
        Value* values = object->GetValueArray();
        if (!values) return false;
        values[ValueInd].Assign(*v);
        return true;
    }
    case BT_Value:
        At<Value>(mem, ValueInd).Assign(*v);
        return true;
    case BT_ObjectAS:
    {
        uintptr_t word = 0;
        if (v->GetKind() == Value::kObject && v->GetObject())
            word = reinterpret_cast<uintptr_t>(v->GetObject());
        else if (v->GetKind() == Value::kNamespace && v->GetObject())
            word = reinterpret_cast<uintptr_t>(v->GetObject()) | 2;
        // The new reference is taken first and the old one dropped last, after the field has
        // changed. Storing the object already held therefore cannot free it, and whatever the
        // release sets off finds the new word in the field.
        if (word) reinterpret_cast<GcObject*>(word & ~uintptr_t(3))->AddRef();
        uintptr_t& field = At<uintptr_t>(mem, ValueInd);
        uintptr_t old = field;
        field = word;
        ReleaseObjectWord(old);
        return true;
    }
    case BT_ObjectCpp:
        At<SPtr<GcObject>>(mem, ValueInd) = v->IsObject() ? v->GetObject() : nullptr;
        return true;
    case BT_Boolean:
        At<uint8_t>(mem, ValueInd) = v->AsBool() ? 1 : 0;
        return true;
    case BT_Int:
        At<int32_t>(mem, ValueInd) = v->AsInt();
        return true;
    case BT_UInt:
        At<uint32_t>(mem, ValueInd) = v->AsUInt();
        return true;
    case BT_Number:
        At<double>(mem, ValueInd) = v->AsNumber();
        return true;
    case BT_String:
    {
        ASStringNode*& field = At<ASStringNode*>(mem, ValueInd);
        // A null or non-string value is stored as a null node, the form GetSlotValue turns back
        // into null. As with objects, the new node gains its reference before the old one loses
        // its own.
        ASStringNode* node = v->IsString() && !v->IsNull() ? v->GetStringNode() : nullptr;
        if (node) node->AddRef();
        if (field) field->Release();
        field = node;
        return true;
    }
    case BT_ConstChar:
    case BT_Get:
        vm.ThrowReferenceError(FormatErrorText(1074, vm));
        return false;
    case BT_Code:
        // Methods cannot be overwritten through a slot. The number depends on the receiver: 1056
        // for a primitive in the receiver form, 1037 otherwise.
        vm.ThrowReferenceError(
            FormatErrorText(receiverForm && IsPrimitiveReceiver(receiver) ? 1056 : 1037, vm));
        return false;
    default: // BT_Set, BT_GetSet
    {
        // The setter sits one entry after the getter, hence ValueInd + 1. It receives the value as
        // the caller passed it, since the coercion above covers data kinds alone. With ValueInd 5,
        // the getter is entry 5 and the setter entry 6.
        if (!vt) vt = &(object ? object->GetTraits() : vm.GetInstanceTraitsOfValue(receiver)).GetVTable();
        Value setter;
        vt->GetMethod(setter, ValueInd + 1);
        Value ignored;
        return vm.ExecuteValue(setter, receiver, ignored, 1, &value, true) && !vm.IsException();
    }
    }
}

// Copies one field between two blocks of the same layout. The destination has to hold valid
// content already, zeroes included, because its old object or string is released. Kinds outside
// the switch, such as value arrays and methods, are left untouched.
void SlotInfo::CopySlotValue(const uint8_t* source, uint8_t* destination) const
{
    uint8_t* src = const_cast<uint8_t*>(source);
    switch (GetBindingType())
    {
    case BT_Value:
        At<Value>(destination, ValueInd).Assign(At<Value>(src, ValueInd));
        break;
    case BT_ObjectAS:
    {
        // Bit 0 is dropped from the copied word because the destination takes a reference of its
        // own, whether or not the source owned one. The namespace tag in bit 1 is kept.
        const uintptr_t word = At<uintptr_t>(src, ValueInd) & ~uintptr_t(1);
        if (GcObject* p = reinterpret_cast<GcObject*>(word & ~uintptr_t(3))) p->AddRef();
        uintptr_t old = At<uintptr_t>(destination, ValueInd);
        At<uintptr_t>(destination, ValueInd) = word;
        ReleaseObjectWord(old);
        break;
    }
    case BT_ObjectCpp:
        At<SPtr<GcObject>>(destination, ValueInd) = At<SPtr<GcObject>>(src, ValueInd);
        break;
    case BT_Boolean:
        At<uint8_t>(destination, ValueInd) = At<uint8_t>(src, ValueInd);
        break;
    case BT_Int:
    case BT_UInt:
        At<uint32_t>(destination, ValueInd) = At<uint32_t>(src, ValueInd);
        break;
    case BT_Number:
    case BT_ConstChar:
        // Both kinds are eight bytes without ownership: a double, or a pointer to text that stays
        // where it is.
        std::memcpy(destination + ValueInd, src + ValueInd, 8);
        break;
    case BT_String:
    {
        ASStringNode* node = At<ASStringNode*>(src, ValueInd);
        if (node) node->AddRef();
        ASStringNode*& field = At<ASStringNode*>(destination, ValueInd);
        if (field) field->Release();
        field = node;
        break;
    }
    default:
        break;
    }
}

// Gives up what a field owns when its instance goes away. The field is not reset, so a slot may be
// released once per instance; a second call would drop a reference that is already gone.
void SlotInfo::ReleaseSlotValue(uint8_t* instance) const
{
    switch (GetBindingType())
    {
    case BT_Value:
        At<Value>(instance, ValueInd).~Value();
        break;
    case BT_ObjectAS:
        ReleaseObjectWord(At<uintptr_t>(instance, ValueInd));
        break;
    case BT_String:
        if (ASStringNode* node = At<ASStringNode*>(instance, ValueInd)) node->Release();
        break;
    default:
        break;
    }
}

bool SlotInfo::IsConst() const
{
    return IsReadOnly();
}

bool SlotInfo::IsSerializable() const
{
    // Plain data and complete getter and setter pairs qualify. A lone getter could not be written
    // back and a lone setter could not be read. Slots marked read-only and those declared const in
    // a loaded file are refused as well.
    const BindingKind kind = GetBindingType();
    if (!((kind >= BT_Unknown && kind <= BT_String) || kind == BT_GetSet)) return false;
    if (Attributes & (Attr_ReadOnly | Attr_ReadOnly2)) return false;
    return !pAbcTrait || (pAbcTrait->KindByte & 0x0F) != AbcTrait_Const;
}

bool SlotInfo::IsClass() const
{
    return GetBindingType() == BT_ValueArray;
}

bool SlotInfo::IsClassType() const
{
    return false;
}

// The answer is remembered in pDataType once found. Slots from a loaded file resolve their
// declared name, while native slots get a core class chosen by binding kind. The result is null
// for a trait that is neither a variable nor a constant, and for a name that cannot be resolved
// yet.
ClassTraits* SlotInfo::GetDataType(VM& vm) const
{
    if (pDataType) return static_cast<ClassTraits*>(pDataType.GetPtr());
    // Script-defined slots get their type from their loaded file. A type named by a block loaded
    // after this one is not known when the traits are built, so it is looked up again on use.
    if (pAbcTrait)
    {
        const uint8_t traitKind = pAbcTrait->GetKind();
        if ((traitKind != AbcTrait_Slot && traitKind != AbcTrait_Const) || !pFile) return nullptr;
        auto* file = static_cast<VMAbcFile*>(pFile.GetPtr());
        ClassTraits* type = file->GetClassTraitsOfMultiname(pAbcTrait->Index);
        // A failed look-up is not remembered, so the next use asks again and can succeed once the
        // class has been loaded.
        if (type) pDataType = type;
        return type;
    }
    VM::CoreClass core;
    switch (GetBindingType())
    {
    case BT_ObjectAS:
    case BT_ObjectCpp:
        core = VM::Core_Object;
        break;
    case BT_Boolean:
        core = VM::Core_Boolean;
        break;
    case BT_Int:
        core = VM::Core_int;
        break;
    case BT_UInt:
        core = VM::Core_uint;
        break;
    case BT_Number:
        core = VM::Core_Number;
        break;
    case BT_String:
    case BT_ConstChar:
        core = VM::Core_String;
        break;
    case BT_Code:
    case BT_Get:
    case BT_Set:
    case BT_GetSet:
        core = VM::Core_Function;
        break;
    default:
        // Covers the general Value kind among others. Store reads this class as "no declared type"
        // and leaves the value unconverted.
        core = VM::Core_Class;
        break;
    }
    ClassTraits* type = vm.GetClassTraits(core);
    pDataType = type;
    return type;
}

// ---- SlotNameTable

SlotNameTable::~SlotNameTable()
{
    Clear();
}

void SlotNameTable::Clear()
{
    if (!pPairs) return;
    Memory::Free(pPairs);
    pPairs = nullptr;
    Mask = 0;
    Count = 0;
}

// The capacity has to be a power of two, since capacity - 1 serves as the probe mask. Zeroed pairs
// are free ones, as a null name marks a free place. The old table is freed after the pairs have
// moved, so a failed allocation leaves it intact.
bool SlotNameTable::Rehash(uint64_t capacity)
{
    AllocInfo info(Stat_VM_SlotInfo);
    auto* pairs = static_cast<Pair*>(Memory::Alloc(sizeof(Pair) * capacity, &info));
    if (!pairs) return false;
    std::memset(static_cast<void*>(pairs), 0, sizeof(Pair) * capacity);
    const uint64_t mask = capacity - 1;
    if (pPairs)
    {
        for (uint64_t i = 0; i <= Mask; ++i)
        {
            if (!pPairs[i].pName) continue;
            // Positions depend on the mask, so the pairs are probed in again rather than copied
            // over. The names are distinct already and need no comparison.
            uint64_t k = pPairs[i].pName->GetHash() & mask;
            while (pairs[k].pName)
                k = (k + 1) & mask;
            pairs[k] = pPairs[i];
        }
        Memory::Free(pPairs);
    }
    pPairs = pairs;
    Mask = mask;
    return true;
}

bool SlotNameTable::Reserve(uint64_t count)
{
    // Grows until count fills at most three quarters of the table. Six names fit in 8 places (24 >
    // 24 is false), while seven need 16 (28 > 24). The free places are also what ends a probe for
    // a missing name.
    uint64_t capacity = pPairs ? Mask + 1 : 8;
    while (count * 4 > capacity * 3)
        capacity *= 2;
    return (pPairs && capacity == Mask + 1) || Rehash(capacity);
}

bool SlotNameTable::Set(ASStringNode* name, int64_t value)
{
    // A known name gets its value replaced and Count stays the same. The room check comes after
    // this, so overwriting cannot fail for lack of memory.
    if (int64_t* found = Find(name))
    {
        *found = value;
        return true;
    }
    const uint64_t capacity = pPairs ? Mask + 1 : 0;
    if ((Count + 1) * 4 > capacity * 3 && !Rehash(capacity ? capacity * 2 : 8)) return false;
    uint64_t i = name->GetHash() & Mask;
    while (pPairs[i].pName)
        i = (i + 1) & Mask;
    pPairs[i] = Pair{name, value};
    ++Count;
    return true;
}

// Looks up and inserts in one probe. The answer is the previous value, -1 for a new name, or -2
// when memory ran out. This works because the stored values are slot indices and thus not
// negative.
int64_t SlotNameTable::Exchange(ASStringNode* name, int64_t value)
{
    if (pPairs)
    {
        uint64_t i = name->GetHash() & Mask;
        for (; pPairs[i].pName; i = (i + 1) & Mask)
        {
            if (pPairs[i].pName != name) continue;
            const int64_t old = pPairs[i].Value;
            pPairs[i].Value = value;
            return old;
        }
        // The probe stopped at a free place, so the pair can go right there if the load stays
        // within three quarters. Otherwise Set grows the table and probes again, as i means
        // nothing under the new mask.
        if ((Count + 1) * 4 <= (Mask + 1) * 3)
        {
            pPairs[i] = Pair{name, value};
            ++Count;
            return -1;
        }
    }
    return Set(name, value) ? -1 : -2;
}

// Removes without leaving a marker: later pairs of the same run move back to close the hole, so
// that a probe does not stop early at it. An unknown name changes nothing.
void SlotNameTable::Remove(const ASStringNode* name)
{
    if (!pPairs) return;
    uint64_t i = name->GetHash() & Mask;
    while (pPairs[i].pName != name)
    {
        if (!pPairs[i].pName) return;
        i = (i + 1) & Mask;
    }
    --Count;
    // Pairs after the hole that could not sit at their home move back into it.
    for (uint64_t j = (i + 1) & Mask; pPairs[j].pName; j = (j + 1) & Mask)
    {
        const uint64_t home = pPairs[j].pName->GetHash() & Mask;
        // home lies cyclically in (i, j]: the pair stays.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        pPairs[i] = pPairs[j];
        i = j;
    }
    pPairs[i] = Pair{nullptr, 0};
}

bool SlotNameTable::CopyFrom(const SlotNameTable& other)
{
    // The old content goes first, so a failed allocation leaves an empty table. The block is
    // copied as it is, which works because capacity and mask stay the same and the pairs hold
    // plain name pointers without a reference count.
    Clear();
    if (!other.pPairs) return true;
    AllocInfo info(Stat_VM_SlotInfo);
    const uint64_t capacity = other.Mask + 1;
    pPairs = static_cast<Pair*>(Memory::Alloc(sizeof(Pair) * capacity, &info));
    if (!pPairs) return false;
    std::memcpy(static_cast<void*>(pPairs), other.pPairs, sizeof(Pair) * capacity);
    Mask = other.Mask;
    Count = other.Count;
    return true;
}

// ---- SlotContainer

std::atomic<uint64_t> SlotContainer::Epoch{1};

SlotContainer::~SlotContainer()
{
    // A later table may take this one's address.
    Changed();
    for (uint64_t i = Count; i-- > 0;)
        pEntries[i].Info.~SlotInfo();
    Memory::Free(pEntries);
}

bool SlotContainer::InitFromBase(SlotContainer* base)
{
    Changed();
    pBase = base;
    // Numbering goes on where the base ends: with a base of 10 slots, the first slot here is
    // number 10, and lower numbers lead into the base. The base must not gain slots after this
    // point, or its new numbers would overlap the ones used here.
    FirstIndex = base->FirstIndex + base->Count;
    // The base's name table as it stands: the same heads, without adding them one by one.
    return Names.CopyFrom(base->Names);
}

bool SlotContainer::Reserve(uint64_t count)
{
    // Names and entries are grown together, so that adding up to count slots afterwards needs no
    // further allocation. The number passed is the container's own slot count, without the base's.
    // Growing moves the entries, which ends the life of SlotInfo pointers taken earlier.
    if (count <= Capacity) return true;
    // Each new slot may bring a new name.
    if (!Names.Reserve(Names.GetSize() + (count - Count))) return false;
    AllocInfo info(Stat_VM_SlotInfo);
    auto* entries = static_cast<Entry*>(Memory::Alloc(sizeof(Entry) * count, &info));
    if (!entries) return false;
    // Entries hold no pointers into themselves: moving the bytes moves them.
    if (Count)
        std::memcpy(static_cast<void*>(entries), static_cast<const void*>(pEntries), sizeof(Entry) * Count);
    Memory::Free(pEntries);
    pEntries = entries;
    Capacity = count;
    return true;
}

bool SlotContainer::Grow()
{
    if (Count < Capacity) return true;
    return Reserve(Capacity ? Capacity * 2 : 4);
}

int64_t SlotContainer::LinkName(ASStringNode* name, int64_t index)
{
    return Names.Exchange(name, index);
}

// Appends a slot and makes it the head of its name's chain; the former head becomes its PrevIndex.
// A search therefore meets a type's own slot before an inherited one of the same name. Returns the
// slot number, or -1 when memory ran out.
int64_t SlotContainer::Add(ASStringNode* name, const SlotInfo& info)
{
    Changed();
    if (!Grow()) return -1;
    const int64_t index = int64_t(FirstIndex + Count);
    const int64_t prev = LinkName(name, index);
    // -1 means the name is new and ends the chain, while -2 is a failed insertion. The test has to
    // leave -1 alone.
    if (prev < -1) return -1;
    Entry* e = new (&pEntries[Count]) Entry{prev, info};
    e->Info.SetName(name);
    ++Count;
    return index;
}

// Does the same as Add but builds the SlotInfo in place from its parts, without a temporary to
// copy.
int64_t SlotContainer::Emplace(ASStringNode* name, Namespace* ns, uint32_t attributes, int32_t valueIndex)
{
    Changed();
    if (!Grow()) return -1;
    const int64_t index = int64_t(FirstIndex + Count);
    const int64_t prev = LinkName(name, index);
    if (prev < -1) return -1;
    Entry* e = &pEntries[Count];
    e->PrevIndex = prev;
    new (&e->Info) SlotInfo(ns, name, attributes, valueIndex);
    ++Count;
    return index;
}

bool SlotContainer::AddPlaceholder(ASStringNode* emptyName)
{
    Changed();
    if (!Grow()) return false;
    // The placeholder takes a slot number but is not entered in the name table, so a look-up by
    // name cannot reach it. Replace turns it into a real slot later.
    Entry* e = new (&pEntries[Count]) Entry{-1, SlotInfo()};
    e->Info.SetName(emptyName);
    ++Count;
    return true;
}

void SlotContainer::Replace(int64_t index, ASStringNode* name, const SlotInfo& info)
{
    Changed();
    // The index counts the base's slots too, so the base's share is subtracted. An index below
    // FirstIndex belongs to the base and must not be passed here.
    Entry& e = pEntries[uint64_t(index) - FirstIndex];
    // The entry's old name, held while the slot is overwritten.
    const ASString oldName(e.Info.GetName());
    e.Info = info;
    e.Info.SetName(name);
    if (oldName.GetNode() == name) return;
    // The old name no longer leads here: its chain head moves past this entry.
    int64_t* oldHead = Names.Find(oldName.GetNode());
    if (oldHead && *oldHead == index)
    {
        if (e.PrevIndex >= 0)
            *oldHead = e.PrevIndex;
        else
            Names.Remove(oldName.GetNode());
    }
    // The slot becomes the head of its new name's chain, whatever its number. The old head has to
    // be read before Set overwrites it.
    const int64_t* head = FindNameIndex(name);
    e.PrevIndex = head ? *head : -1;
    (void)Names.Set(name, index);
}

// Follows the chain from the given slot to older ones and returns the first whose namespace
// matches. A negative index ends the chain, so starting from -1 is allowed and gives -1.
int64_t SlotContainer::FindSlotIndexFrom(int64_t index, const Namespace& ns) const
{
    for (; index >= 0; index = GetNextSlotIndex(index))
        if (SlotNamespaceMatches(GetSlotInfo(index).GetNamespace(), ns)) return index;
    return -1;
}

int64_t SlotContainer::FindSlotIndex(const ASStringNode* name, const Namespace& ns) const
{
    const int64_t* head = FindNameIndex(name);
    return head ? FindSlotIndexFrom(*head, ns) : -1;
}

// ---- VTable

VTable::VTable(Traits& traits, uint64_t extra) : pTraits(&traits), Methods(uint64_t(0))
{
    if (Traits* parent = traits.GetParent())
    {
        // Asking the parent for its table builds it if need be, up to the root. The entries are
        // copied, so methods the parent gains later do not show up here, while replacing an entry
        // here leaves the parent alone. Counted is copied along because these assignments do not
        // pass through Store.
        const VTable& base = parent->GetVTable();
        if (extra) (void)Methods.SetCapacity(nullptr, base.GetSize() + extra);
        if (Methods.ResizeDestroying(base.GetSize()))
        {
            for (uint64_t i = 0; i < base.GetSize(); ++i)
                Methods[i].Assign(base.Methods[i]);
            Counted = base.Counted;
        }
    }
    else if (extra)
        (void)Methods.SetCapacity(nullptr, extra);
}

VTable::~VTable()
{
    // Without counted entries the values need no visit: the block is dropped as it is.
    if (!Counted) (void)Methods.Resize(0);
}

void VTable::Store(uint64_t index, const Value& entry)
{
    // Call targets the VM remembers may come from the entry about to change. Writing through Store
    // is what keeps them from outliving it.
    pTraits->GetVM().ForgetCallTargets();
    if (entry.GetKind() > Value::kClassTraits) Counted = true;
    Methods[index].Assign(entry);
}

void VTable::GetMethod(Value& result, int32_t index) const
{
    const Value& entry = Methods[uint64_t(index)];
    // An entry that names a file method is turned into one that names its place in the table,
    // together with the traits recorded in the entry. Thunks and other values are handed out as
    // they are.
    if (entry.GetKind() == Value::kMethodInd)
    {
        Value v;
        v.SetFlags(Value::kVTableInd);
        v.GetPayload().W0.Bits = 0;
        v.GetPayload().W0.Index = uint32_t(index);
        v.GetPayload().W1.pTraits = entry.GetPayload().W1.pTraits;
        result.Swap(v);
        return;
    }
    result.Assign(entry);
}

bool VTable::Reserve(uint64_t count)
{
    return count <= Methods.GetCapacity() || Methods.SetCapacity(nullptr, count);
}

// Appends one entry for a method and two for an accessor, and returns the first. A setter goes to
// the second of its pair. In a table of 5 entries, a new setter makes it 7 long, is stored at 6,
// and 5 is returned, which leaves entry 5 for a getter.
int32_t VTable::AddMethod(const Value& method, SlotInfo::BindingKind kind)
{
    const uint64_t first = Methods.GetSize();
    const uint64_t n = kind == SlotInfo::BT_Code ? 1 : 2;
    if (!Methods.ResizeDestroying(first + n)) return -1;
    Value entry(method);
    // An unsigned integer is a method number of the loaded file. It means nothing without its
    // owner, so the entry records these traits beside it.
    if (method.GetKind() == Value::kUInt)
    {
        entry.SetFlags(Value::kMethodInd);
        entry.GetPayload().W1.pTraits = pTraits;
    }
    Store(kind == SlotInfo::BT_Set ? first + 1 : first, entry);
    return int32_t(first);
}

bool VTable::Append(const VTable& other)
{
    const uint64_t first = Methods.GetSize();
    if (!Methods.ResizeDestroying(first + other.GetSize())) return false;
    for (uint64_t i = 0; i < other.GetSize(); ++i)
        Store(first + i, other.Methods[i]);
    return true;
}

bool VTable::SetMethod(int32_t index, const Value& method, SlotInfo::BindingKind kind)
{
    // A slot of a damaged file can name an entry this table never had.
    const uint64_t target = uint64_t(index) + (kind == SlotInfo::BT_Set ? 1 : 0);
    // The sign needs its own test: for a setter, index -1 plus 1 wraps round to entry 0 and would
    // pass the size check.
    if (index < 0 || target >= Methods.GetSize()) return false;
    Value entry(method);
    if (method.GetKind() == Value::kUInt)
    {
        entry.SetFlags(Value::kMethodInd);
        entry.GetPayload().W1.pTraits = pTraits;
    }
    Store(target, entry);
    return true;
}

// Binds the entry to object. A thunk closure carries the thunk itself, while a file method is
// bound by its table index, with a flag when it was reached through super. Other entries are
// copied without being bound.
void VTable::GetMethodClosure(Value& result, int32_t index, GcObject* object, bool super) const
{
    const Value& entry = Methods[uint64_t(index)];
    switch (entry.GetKind())
    {
    case Value::kThunk:
        SetBound(result, Value::kThunkClosure, reinterpret_cast<uint64_t>(entry.GetPayload().W0.pThunk),
                 object, 0);
        break;
    case Value::kMethodInd:
        SetBound(result, Value::kVTableIndClosure, uint32_t(index), object,
                 super ? uint32_t(Value::Flag_SuperBound) : 0u);
        break;
    default:
        result.Assign(entry);
        break;
    }
}

void VTable::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Methods.ForEachChild_GC(collector, visitor);
}

// ---- PropRef

bool PropRef::GetSlotValue(Value& result, VM& vm, bool unbound) const
{
    // Low tag bits in Target tell what the reference leads to: a slot of Holder, a value stored
    // elsewhere, or an object. Without one of these tags, SlotIndex is an element number of
    // Holder. If there is no such element to ask, the answer is true and result stays untouched.
    switch (GetTag())
    {
    case Tag_Slot:
        if (SlotInfo* slot = GetSlotInfo()) return slot->GetValue(result, vm, Holder, nullptr, unbound);
        return false;
    case Tag_Value:
        result.Assign(*GetValuePtr());
        return true;
    case Tag_Object:
        result.SetObject(reinterpret_cast<GcObject*>(Target & ~TagMask));
        return true;
    default:
        if (Holder.IsObject() && Holder.GetObject() && SlotIndex >= 0)
            return static_cast<Object*>(Holder.GetObject())->GetIndexedValue(result, uint32_t(SlotIndex));
        return true;
    }
}

bool PropRef::SetSlotValue(VM& vm, const Value& value) const
{
    switch (GetTag())
    {
    case Tag_Slot:
        if (SlotInfo* slot = GetSlotInfo()) return slot->SetSlotValue(vm, Holder, value, nullptr);
        return false;
    case Tag_Value:
        GetValuePtr()->Assign(value);
        return true;
    case Tag_Object:
        return false;
    default:
        // An element is written as a public property named by its number, so the object's own
        // SetProperty decides what happens. Without an object or a valid index the store does
        // nothing and answers true.
        if (Holder.IsObject() && Holder.GetObject() && SlotIndex >= 0)
        {
            Value name;
            name.SetUInt32(uint32_t(SlotIndex));
            return static_cast<Object*>(Holder.GetObject())
                ->SetProperty(Multiname(&vm.GetPublicNamespace(), name), value);
        }
        return true;
    }
}

// ---- Traits

Traits::Traits(VM& vm, Traits* parent, bool dynamic, bool final)
    : GcObject(vm.GetCollector()), pVM(&vm), pParent(parent)
{
    SetClassFlags(Flag_FreeLast);
    Flags = (dynamic ? Flag_Dynamic : 0) | (final ? Flag_Final : 0);
    if (parent)
    {
        // A child takes over its parent's kind and array-like flag, but not whether the parent is
        // dynamic or final; those come from the arguments. SlotCountAtConstruction is read after
        // the base is linked, because slot numbers from a loaded file count from there.
        Kind = parent->Kind;
        Flags |= parent->Flags & Flag_ArrayLike;
        Slots.InitFromBase(&parent->Slots);
        SlotCountAtConstruction = Slots.GetTotalCount();
        Reserved = parent->Reserved;
    }
}

bool Traits::HidesInheritedStatic(int64_t index) const
{
    // Climbs to the root and compares with its slot count. If the root has 3 slots, indices 0 to 2
    // answer false and 3 upwards answer true, including the slots of these traits themselves.
    const Traits* root = this;
    while (root->pParent)
        root = root->pParent.GetPtr();
    return uint64_t(index) >= root->GetSlotCount();
}

void Traits::AdoptParent(Traits& parent)
{
    // A parent can be adopted while there is none yet and no own slot exists, as linking the base
    // changes the number at which own slots begin. Otherwise the call does nothing. Kind is left
    // alone here, unlike in the constructor.
    if (pParent || Slots.GetOwnCount() != 0) return;
    pParent = &parent;
    Flags |= parent.Flags & Flag_ArrayLike;
    (void)Slots.InitFromBase(&parent.Slots);
    SlotCountAtConstruction = Slots.GetTotalCount();
    Reserved = parent.Reserved;
    TouchLayout();
}

Traits::~Traits()
{
    // A later traits object may take this address: calls must not find this one's targets.
    pVM->ForgetCallTargets();
    FreeRecycledBlocks();
    Value::DestroyArray(pStoredScope, StoredScopeSize);
    Memory::Free(pStoredScope);
    // The table lives in storage inside this object, so its destructor is called directly and no
    // memory is freed for it.
    if (pVTable) pVTable->~VTable();
}

void Traits::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // Starts at the first own slot: inherited ones belong to the parent, which is visited below.
    for (uint64_t i = Slots.GetFirstIndex(); i < Slots.GetTotalCount(); ++i)
    {
        Slots.GetSlotInfo(int64_t(i)).ForEachChild_GC(collector, visitor);
    }
    pConstructor.Visit(collector, visitor);
    pParent.Visit(collector, visitor);
    if (pVTable) pVTable->ForEachChild_GC(collector, visitor);
    for (uint64_t i = 0; i < StoredScopeSize; ++i)
        pStoredScope[i].ForEachChild_GC(collector, visitor);
    // Recycled blocks are spare memory rather than live objects, so a visit by the collector is
    // also used to hand them back.
    FreeRecycledBlocks();
}

void Traits::ForEachSlot_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const
{
    if (IsInstanceTraits())
        static_cast<const InstanceTraits*>(this)->ForEachInstanceSlot_GC(collector, visitor, object);
    else
        WalkSlots_GC(collector, visitor, object);
}

void Traits::WalkSlots_GC(RefCountCollector* collector, GcVisitor visitor, Object& object) const
{
    // Native members (not laid out) live in fields their own class reports.
    Slots.ForEachSlot(
        [&](int64_t, const SlotInfo& slot)
        {
            // A slot from a loaded file has ValueInd -1 until LayoutSlots runs. It has no place in
            // the object before that and must be passed over.
            if (slot.IsLaidOut() && slot.GetValueInd() >= 0) slot.ForEachChild_GC(collector, visitor, object);
            return true;
        });
}

ASString Traits::GetName() const
{
    return pVM->GetStringManager().CreateEmptyString();
}

ASString Traits::GetQualifiedName(bool) const
{
    return GetName();
}

void Traits::TouchLayout()
{
    pVM->BumpLayoutEpoch();
}

VTable& Traits::GetVTable()
{
    // The table is made on the first request and copies the parent's entries at that moment, so
    // the parent's methods have to be in place by then.
    if (!pVTable) pVTable = new (VTableStorage) VTable(*this);
    return *pVTable;
}

bool Traits::ReserveVTable(uint64_t extra)
{
    if (!pVTable)
    {
        pVTable = new (VTableStorage) VTable(*this, extra);
        // The constructor does not report a failed allocation, so the capacity is compared with
        // what was asked for.
        return pVTable->GetCapacity() >= pVTable->GetSize() + extra;
    }
    return pVTable->Reserve(pVTable->GetSize() + extra);
}

Class* Traits::GetConstructor()
{
    // Makes the class object on first use. PeekConstructor answers null instead, for callers that
    // must not set off its creation.
    if (!pConstructor) MakeConstructor();
    return static_cast<Class*>(pConstructor.GetPtr());
}

Class* Traits::PeekConstructor() const
{
    return static_cast<Class*>(pConstructor.GetPtr());
}

void Traits::SetConstructor(Class* c)
{
    // Class look-ups remembered by name answer with the class object.
    VMAppDomain::AdvanceClassEpoch();
    pConstructor = c;
}

VMAppDomain& Traits::GetAppDomain() const
{
    return *pVM->GetSystemAppDomain();
}

// Copies the scope values that methods of this type will see. The first call fixes the capacity at
// count + extra, and later values fit within that. With 3 values and an extra of 1,
// AddStoredScopeValue succeeds once and then answers false.
bool Traits::StoreScopeStack(const Value* first, uint64_t count, uint64_t extra)
{
    if (!pStoredScope)
    {
        const uint64_t capacity = count + extra;
        if (capacity == 0) return true;
        pStoredScope = static_cast<Value*>(Memory::Alloc(sizeof(Value) * capacity));
        if (!pStoredScope) return false;
        StoredScopeCapacity = capacity;
    }
    for (uint64_t i = 0; i < count && StoredScopeSize < StoredScopeCapacity; ++i)
        new (&pStoredScope[StoredScopeSize++]) Value(first[i]);
    return true;
}

bool Traits::AddStoredScopeValue(const Value& v)
{
    if (StoredScopeSize >= StoredScopeCapacity) return false;
    new (&pStoredScope[StoredScopeSize++]) Value(v);
    return true;
}

namespace
{

// The namespace a descriptor names: the builtin one for its URI, else kind and URI, else (no text)
// kind with the empty URI, or the public namespace for kind 0.
SPtr<Namespace> DescriptorNamespace(VM& vm, const char* text, unsigned kind, const char* fallbackUri)
{
    if (text && *text)
    {
        // The pointer comparison settles the usual case of a shared constant; the text is compared
        // for descriptors that carry their own copy.
        if (text == BuiltinNamespaceURI || std::strcmp(text, BuiltinNamespaceURI) == 0)
            return SPtr<Namespace>(&vm.GetBuiltinNamespace());
        return vm.MakeNamespace(kind, text);
    }
    if (fallbackUri) return vm.MakeNamespace(kind, fallbackUri);
    if (kind != 0) return vm.MakeNamespace(kind, "");
    return SPtr<Namespace>(&vm.GetPublicNamespace());
}

} // namespace

bool Traits::AddMember(const MemberInfo& member)
{
    TouchLayout();
    const ASString name = pVM->GetStringManager().CreateConstString(member.Name);
    const int kind = member.GetNamespaceKind();
    SPtr<Namespace> ns = DescriptorNamespace(*pVM, member.NamespaceName, unsigned(kind & 0xF), nullptr);
    // The offset points into the native object and is fixed by its class. Attr_NotLaidOut keeps
    // LayoutSlots from moving it and WalkSlots_GC from visiting it.
    SlotInfo slot(ns.GetPtr(), name.GetNode(),
                  SlotInfo::Attr_Made | SlotInfo::Attr_NotLaidOut |
                      (member.IsReadOnly() ? SlotInfo::Attr_ReadOnly : 0),
                  int32_t(member.GetOffset()));
    slot.SetBindingType(SlotInfo::BindingKind(member.GetBindingKind()));
    return Slots.Add(name.GetNode(), slot) >= 0;
}

bool Traits::AddThunk(const ClassInfo* info, const ThunkInfo& thunk)
{
    const ASString name = pVM->GetStringManager().CreateConstString(thunk.Name);
    return AddThunk(info, thunk, name.GetNode());
}

bool Traits::AddThunk(const ClassInfo* info, const ThunkInfo& thunk, ASStringNode* name)
{
    const unsigned kind = thunk.GetNamespaceKind();
    const char* packageUri = nullptr;
    // A type with a package name but no name of its own stands for the package. Its functions get
    // the package's URI, unless the thunk names a namespace itself.
    if (info && info->Type && (!info->Type->Name || !*info->Type->Name) && info->Type->PkgName &&
        *info->Type->PkgName)
        packageUri = info->Type->PkgName;
    SPtr<Namespace> ns = DescriptorNamespace(*pVM, thunk.NamespaceName, kind, packageUri);
    Value method;
    method.SetFlags(Value::kThunk);
    // The entry keeps the address of the thunk descriptor, so the descriptor has to outlive these
    // traits and the values made from them.
    method.GetPayload().W0.pThunk = &thunk;
    method.GetPayload().W1.Bits = 0;
    SlotInfo::BindingKind bk = SlotInfo::BT_Code;
    if (thunk.GetAccessor() == ThunkInfo::Accessor_Getter)
        bk = SlotInfo::BT_Get;
    else if (thunk.GetAccessor() == ThunkInfo::Accessor_Setter)
        bk = SlotInfo::BT_Set;
    if (AddMethod(name, *ns, method, bk)) return true;
    pVM->ThrowVerifyError(FormatErrorText(1053, *pVM));
    return false;
}

// Overrides, completes an accessor pair or adds a new slot, depending on what the name and
// namespace already lead to. A data slot of that name makes it fail. Afterwards a public method is
// also written to the entries of interface slots with the same name, so that calls through the
// interface reach it.
bool Traits::AddMethod(ASStringNode* name, Namespace& ns, const Value& method, SlotInfo::BindingKind kind)
{
    VTable& vt = GetVTable();
    const int64_t* head = Slots.FindNameIndex(name);
    // A name met for the first time: no slot to override and no interface slot to fill.
    const bool named = head != nullptr;
    const int64_t index = named ? Slots.FindSlotIndexFrom(*head, ns) : -1;
    bool bound = false;
    if (index >= 0)
    {
        SlotInfo& slot = Slots.GetSlotInfo(index);
        const SlotInfo::BindingKind existing = slot.GetBindingType();
        if (existing >= SlotInfo::BT_ValueArray && existing <= SlotInfo::BT_ConstChar) return false;
        // A getter and a setter of one name share a slot. Meeting the other half counts as
        // completing the pair, where a method meeting an accessor would get a slot of its own.
        const bool accessors = (existing >= SlotInfo::BT_Get && existing <= SlotInfo::BT_GetSet) &&
                               (kind == SlotInfo::BT_Get || kind == SlotInfo::BT_Set);
        if (existing == kind || accessors)
        {
            // An override, or the partner of an accessor: the entries are replaced in place.
            if (!vt.SetMethod(slot.GetValueInd(), method, kind)) return false;
            if (accessors && existing != kind && existing != SlotInfo::BT_GetSet)
            {
                // An own slot can simply change its kind. For an inherited getter at entry 5, the
                // setter has just gone to entry 6 of this table, and the new slot keeps ValueInd
                // 5.
                if (uint64_t(index) >= Slots.GetFirstIndex())
                    slot.SetBindingType(SlotInfo::BT_GetSet);
                else
                {
                    // An inherited half: the pair becomes a slot of these traits on the same entries,
                    // leaving the base's slot as it was.
                    SlotInfo pair(slot);
                    pair.SetBindingType(SlotInfo::BT_GetSet);
                    if (Slots.Add(name, pair) < 0) return false;
                }
            }
            bound = true;
        }
    }
    if (!bound)
    {
        const int32_t first = vt.AddMethod(method, kind);
        if (first < 0) return false;
        const int64_t added =
            Slots.Emplace(name, &ns, SlotInfo::Attr_Made | SlotInfo::Attr_NotLaidOut, first);
        if (added < 0) return false;
        Slots.GetSlotInfo(added).SetBindingType(kind);
    }

    // A public method implements the interface method of the same name (a new name's chain holds
    // only the slot just added, whose entry already is the method).
    if (named && ns.GetKind() == NS_Public && ns.GetUri() == pVM->GetPublicNamespace().GetUri())
    {
        // The head is looked up again, because adding a slot may have changed it or moved the name
        // table, which would leave the earlier pointer dangling.
        const int64_t* first = Slots.FindNameIndex(name);
        for (int64_t i = first ? *first : -1; i >= 0; i = Slots.GetNextSlotIndex(i))
        {
            SlotInfo& other = Slots.GetSlotInfo(i);
            Namespace* otherNs = other.GetNamespace();
            // Interface slots without a table entry have nothing to fill. Slots of ordinary
            // namespaces keep their own methods even though the name is the same.
            if (!otherNs || !otherNs->GetIsInterface() || other.GetValueInd() < 0) continue;
            if (other.GetBindingType() == SlotInfo::BT_Code && kind != SlotInfo::BT_Code) continue;
            if (!vt.SetMethod(other.GetValueInd(), method, kind)) return false;
        }
    }
    return true;
}

int64_t Traits::AddSlot(ASStringNode* name, Namespace* ns, SlotInfo::BindingKind kind, int32_t offset,
                        bool readOnly)
{
    // The slot takes part in layout, so LayoutSlots replaces the offset given here if the kind
    // belongs to one of its groups.
    TouchLayout();
    SlotInfo slot(ns, name, SlotInfo::Attr_Made | (readOnly ? SlotInfo::Attr_ReadOnly : 0), offset);
    slot.SetBindingType(kind);
    return Slots.Add(name, slot);
}

int64_t Traits::AddSlotOfType(ASStringNode* name, Namespace* ns, ClassTraits* type,
                              SlotInfo::BindingKind kind, int32_t offset, bool readOnly)
{
    // The type is given, so GetDataType has nothing to look up. The slot stays out of layout and
    // keeps its offset.
    TouchLayout();
    SlotInfo slot(ns, name,
                  SlotInfo::Attr_Made | SlotInfo::Attr_NotLaidOut | (readOnly ? SlotInfo::Attr_ReadOnly : 0),
                  offset);
    slot.SetBindingType(kind);
    slot.SetDataType(type);
    return Slots.Add(name, slot);
}

SlotInfo* Traits::AddSlotAtIndex(uint64_t slotNumber, uint64_t bound, ASStringNode* name, Namespace* ns,
                                 GcObject* file, const AbcTraitInfo* trait, bool readOnly)
{
    TouchLayout();
    // The bound limits how many placeholders a slot number read from a file can bring about.
    if (slotNumber >= bound) return nullptr;
    // Numbers from the file start after the inherited slots. With 3 of those, slotNumber 2 becomes
    // index 5; if no own slot exists yet, 3 and 4 are filled with placeholders first. A later
    // slotNumber 0 then replaces the placeholder at 3. The returned pointer is good until the next
    // slot is added, as growing moves the entries.
    const uint64_t index = slotNumber + SlotCountAtConstruction;
    ASStringNode* empty = pVM->GetStringManager().GetBuiltin(Builtin_empty_).GetNode();
    while (Slots.GetTotalCount() < index)
        if (!Slots.AddPlaceholder(empty)) return nullptr;
    const uint32_t attributes = SlotInfo::Attr_Made | (readOnly ? SlotInfo::Attr_ReadOnly : 0);
    if (index == Slots.GetTotalCount())
    {
        if (Slots.Emplace(name, ns, attributes, -1) < 0) return nullptr;
        SlotInfo& added = Slots.GetSlotInfo(int64_t(index));
        added.SetAbcSource(file, trait);
        return &added;
    }
    SlotInfo slot(ns, name, attributes, -1);
    slot.SetAbcSource(file, trait);
    Slots.Replace(int64_t(index), name, slot);
    return &Slots.GetSlotInfo(int64_t(index));
}

// Gives own slots their byte offsets after baseSize and sets InstanceSize. With a base of 41 and
// one Boolean, one int and one Number, they land at 41, 44 and 48. The data ends at 56, and
// aligning for the empty 32-byte group makes the size 64. Slots have to be complete before this
// runs.
void Traits::LayoutSlots(uint32_t baseSize)
{
    TouchLayout();
    // Booleans, then 4-byte, 8-byte and 32-byte values, each group aligned to its size and in slot
    // order: one pass counts the groups, the second hands out the offsets.
    auto group = [](int k)
    {
        switch (k)
        {
        case SlotInfo::BT_Boolean:
            return 0;
        case SlotInfo::BT_Int:
        case SlotInfo::BT_UInt:
            return 1;
        case SlotInfo::BT_Number:
        case SlotInfo::BT_String:
        case SlotInfo::BT_ObjectAS:
            return 2;
        case SlotInfo::BT_Value:
            return 3;
        default:
            return -1;
        }
    };
    static constexpr uint64_t Sizes[4] = {1, 4, 8, 32};
    const uint64_t first = Slots.GetFirstIndex();
    const uint64_t end = Slots.GetTotalCount();
    uint64_t counts[4] = {0, 0, 0, 0};
    for (uint64_t i = first; i < end; ++i)
    {
        const SlotInfo& slot = Slots.GetSlotInfo(int64_t(i));
        if (!slot.IsLaidOut()) continue;
        const int g = group(slot.GetBindingType());
        if (g >= 0) ++counts[g];
    }
    uint64_t next[4];
    uint64_t offset = baseSize;
    for (int g = 0; g < 4; ++g)
    {
        // Rounds up to the group's size, which works because the sizes are powers of two: 42
        // becomes (42 + 3) & ~3 = 44. An empty group still aligns the offset.
        offset = (offset + Sizes[g] - 1) & ~(Sizes[g] - 1);
        next[g] = offset;
        offset += counts[g] * Sizes[g];
    }
    for (uint64_t i = first; i < end; ++i)
    {
        SlotInfo& slot = Slots.GetSlotInfo(int64_t(i));
        if (!slot.IsLaidOut()) continue;
        const int g = group(slot.GetBindingType());
        if (g < 0) continue;
        slot.SetValueInd(int32_t(next[g]));
        next[g] += Sizes[g];
    }
    InstanceSize = uint32_t(offset);
}

// Fills empty traits with the native methods of another type instead of building them one by one.
// Neither side may have a parent and the target table must be empty, so that slot numbers and
// table entries mean the same on both sides and ValueInd can be copied unchanged.
bool Traits::CopyThunkMembers(const Traits& source, uint64_t entries)
{
    if (pParent || source.pParent || Slots.GetTotalCount() != 0 || !source.pVTable ||
        source.pVTable->GetSize() != entries || (pVTable && pVTable->GetSize() != 0))
        return false;
    const VTable& from = *source.pVTable;
    for (uint64_t i = 0; i < from.GetSize(); ++i)
    {
        // File methods are refused because their entries name the traits they belong to. Undefined
        // is accepted, as an accessor with one half leaves its other entry unfilled.
        const Value::Kind k = from.GetRaw(int32_t(i)).GetKind();
        if (k != Value::kThunk && k != Value::kUndefined) return false;
    }
    if (!GetVTable().Append(from)) return false;
    for (uint64_t i = 0; i < source.Slots.GetOwnCount(); ++i)
    {
        const SlotInfo& info = source.Slots.GetSlotInfo(int64_t(i));
        if (Slots.Add(info.GetName(), info) < 0) return false;
    }
    return true;
}

// Tries the remembered look-ups first, then the name's chain. A matching slot that
// HidesInheritedSlot rejects is passed over and the walk goes on. The index is an output that
// counts when a slot is found.
SlotInfo* Traits::FindSlotInfo(const ASStringNode* name, const Namespace& ns, int64_t& index,
                               Object* hook) const
{
    SlotInfo* found = Slots.FindRemembered(name, ns, index);
    if (!found)
        if (const int64_t* head = Slots.FindNameIndex(name))
        {
            for (int64_t i = *head; i >= 0;)
            {
                index = i;
                SlotContainer::Entry& e = Slots.EntryAt(i);
                if (SlotNamespaceMatches(e.Info.GetNamespace(), ns) && !HidesInheritedSlot(i))
                {
                    found = &e.Info;
                    Slots.Remember(name, ns, i);
                    break;
                }
                i = e.PrevIndex;
            }
        }
    // The hook of a global object may replace the result, found or not. It runs after Remember, so
    // its answer is not stored and it is asked again next time.
    if (hook && Kind == Kind_Global) found = hook->OnFixedLookup(found, name, ns, index);
    return found;
}

SlotInfo* Traits::GetSlotInfoByAbcId(uint64_t id) const
{
    // Ids in the bytecode start at 1, and 0 means no slot. With 3 inherited slots, id 3 leads to
    // index 5, the same place AddSlotAtIndex uses for slotNumber 2.
    if (id == 0) return nullptr;
    const uint64_t index = id - 1 + SlotCountAtConstruction;
    return index < Slots.GetTotalCount() ? &Slots.GetSlotInfo(int64_t(index)) : nullptr;
}

SlotInfo* Traits::FindSlotInfoByAbcName(VMAbcFile& file, const AbcMultiname& record) const
{
    // Names completed at run time and names with a set of namespaces do not identify one slot by
    // themselves, so they are left to other look-ups.
    if (record.Kind & (AbcMn_RTNamespace | AbcMn_RTName | AbcMn_NamespaceSet)) return nullptr;
    const Namespace& ns = file.GetInternedNamespace(uint32_t(record.Index > 0 ? record.Index : 0));
    const ASString name = file.GetInternedString(uint32_t(record.Name));
    const int64_t index = Slots.FindSlotIndex(name.GetNode(), ns);
    return index < 0 ? nullptr : &Slots.GetSlotInfo(index);
}

bool Traits::SetSlotValue(int64_t index, const Value& value, Object* object)
{
    return Slots.GetSlotInfo(index).SetSlotValue(*pVM, value, object);
}

// Picks the storage for a declared type. Object and undeclared types need a full Value, since they
// can hold primitives too. Function does as well, because a bound method is a closure value rather
// than a plain object. Other classes fit in one object word.
int Traits::GetBindingType(VM& vm, ClassTraits* type)
{
    if (!type) return SlotInfo::BT_Value;
    switch (type->GetBuiltinKind())
    {
    case Kind_Boolean:
        return SlotInfo::BT_Boolean;
    case Kind_int:
        return SlotInfo::BT_Int;
    case Kind_uint:
        return SlotInfo::BT_UInt;
    case Kind_Number:
        return SlotInfo::BT_Number;
    case Kind_String:
        return SlotInfo::BT_String;
    case Kind_Function:
        return SlotInfo::BT_Value;
    default:
        return type == vm.GetClassTraits(VM::Core_Object) ? SlotInfo::BT_Value : SlotInfo::BT_ObjectAS;
    }
}

namespace
{

const Traits& InstanceSide(const Traits& t)
{
    // Class traits without instance traits are returned as they are, so the caller may still get
    // the class side back.
    if (t.IsClassTraits())
    {
        const auto& ct = static_cast<const ClassTraits&>(t);
        if (ct.HasInstanceTraits()) return ct.GetInstanceTraits();
    }
    return t;
}

// Vector.<*> (the object vector of Object) is the common type of the object vectors: a Vector.<T>
// goes where a Vector.<*> is declared, as the typed vectors of int, uint, Number and String do not.
bool TakesAnyObjectVector(const Traits& t, const Traits& x)
{
    if (t.GetBuiltinKind() != Traits::Kind_Vector || x.GetBuiltinKind() != Traits::Kind_Vector ||
        t.IsClassTraits() != x.IsClassTraits())
        return false;
    // The generic class shares the kind but holds no elements.
    const ClassTraits* generic = t.GetVM().GetClassTraits(VM::Core_Vector);
    if (generic && (&x == generic || &InstanceSide(x) == &InstanceSide(*generic))) return false;
    // Only object vectors carry this kind; each is named after its element class.
    return std::strcmp(InstanceSide(t).GetName().ToCStr(), "Vector$Object") == 0;
}

} // namespace

// Answers whether a value of type x may go where t is expected: by the parent chain, by an
// interface of a level on it, or by the special rules for functions and object vectors. Two
// function types match whichever they are.
bool Traits::IsParentTypeOf(const Traits& t, const Traits& x)
{
    for (const Traits* level = &x; level; level = level->GetParent())
    {
        if (level == &t) return true;
        if (level->Kind == Kind_Function && t.Kind == Kind_Function) return true;
        if (level->Kind == Kind_Vector) continue;
        if (ImplementsInterface(InstanceSide(*level), InstanceSide(t))) return true;
    }
    if (TakesAnyObjectVector(t, x)) return true;
    // Script class traits keep no parent of their own: their chain is read on the instance side.
    if (t.IsClassTraits() && x.IsClassTraits())
    {
        const Traits& ti = InstanceSide(t);
        const Traits& xi = InstanceSide(x);
        // Recursion happens when both sides really changed to instance traits. These are not class
        // traits, so the call goes no deeper than once.
        if (&ti != &t && &xi != &x) return IsParentTypeOf(ti, xi);
    }
    return false;
}

bool Traits::ImplementsInterface(const Traits& x, const Traits& iface)
{
    // Class traits are excluded before the cast, as they are not InstanceTraits. The search covers
    // the interfaces x lists and those they extend; interfaces of x's parent are found by the
    // caller's walk up the chain.
    if (x.Kind == Kind_Vector || x.IsClassTraits()) return false;
    const auto& it = static_cast<const InstanceTraits&>(x);
    for (uint64_t i = 0; i < it.GetImplementedCount(); ++i)
    {
        ClassTraits* found = it.FindImplemented(i);
        if (!found || !found->HasInstanceTraits()) continue;
        const InstanceTraits& candidate = found->GetInstanceTraits();
        if (&candidate == &iface || ImplementsInterface(candidate, iface)) return true;
    }
    return false;
}

namespace
{

// Visits interfaces depth first and stops as soon as visit answers true. An interface reached by
// two paths is visited twice, so a visitor has to tolerate repeats.
template <class F>
bool WalkInterfaces(Traits& x, F&& visit)
{
    if (x.IsClassTraits() || x.GetBuiltinKind() == Traits::Kind_Vector ||
        x.GetBuiltinKind() == Traits::Kind_Activation)
        return false;
    auto& it = static_cast<InstanceTraits&>(x);
    for (uint64_t i = 0; i < it.GetImplementedCount(); ++i)
    {
        ClassTraits* found = it.FindImplemented(i);
        if (!found || !found->HasInstanceTraits()) continue;
        if (visit(found->GetInstanceTraits())) return true;
        if (WalkInterfaces(found->GetInstanceTraits(), visit)) return true;
    }
    return false;
}

} // namespace

// Works as a pair with FindMarkedType to find a common type: mark x, search from y, then call
// again with mark false. The marks sit in the shared traits, so leaving them set would spoil the
// next search.
void Traits::MarkTypes(Traits& x, bool mark)
{
    for (Traits* level = &x; level; level = level->GetParent())
    {
        level->SetFlag(Flag_Mark, mark);
        WalkInterfaces(*level,
                       [mark](Traits& t)
                       {
                           t.SetFlag(Flag_Mark, mark);
                           return false;
                       });
    }
}

// Returns the nearest marked type on y's way up, trying each level before its interfaces. If
// nothing is marked, the root of y's chain is returned, so the answer is not null.
Traits* Traits::FindMarkedType(Traits& y)
{
    Traits* last = nullptr;
    for (Traits* level = &y; level; level = level->GetParent())
    {
        last = level;
        if (level->Flags & Flag_Mark) return level;
        Traits* hit = nullptr;
        WalkInterfaces(*level,
                       [&](Traits& t)
                       {
                           if (!(t.GetFlags() & Flag_Mark)) return false;
                           hit = &t;
                           return true;
                       });
        if (hit) return hit;
    }
    return last;
}

void Traits::PushRecycledBlock(void* block)
{
    *reinterpret_cast<void**>(static_cast<uint8_t*>(block) + Object::TraitsWordOffset()) = pRecycled;
    // The freed block itself carries the link, in the word where a live object keeps its traits.
    // The list thus needs no memory, but a block must be dead before it is pushed.
    pRecycled = block;
}

void* Traits::PopRecycledBlock()
{
    // Takes the block pushed last, or null when the list is empty. The link word still holds the
    // old pointer, so the new owner has to write it afresh.
    void* block = pRecycled;
    if (block)
        pRecycled = *reinterpret_cast<void**>(static_cast<uint8_t*>(block) + Object::TraitsWordOffset());
    return block;
}

void Traits::FreeRecycledBlocks()
{
    while (void* block = PopRecycledBlock())
        Memory::Free(block);
}

} // namespace Lodestone::Fx::AS3
