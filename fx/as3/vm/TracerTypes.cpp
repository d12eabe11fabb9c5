/*
 * Interns the value types an AS3 tracer reasons with, so that equal types share one address and
 * can be compared by pointer. A type is a flags word, a traits pointer and, for constants, 64
 * payload bits; Intern looks that key up in an open-addressed table kept in the tracer's arena.
 * Merging and inference build on it: inference folds operations on constants where it can and
 * otherwise answers with a class-level type. The Tracer methods at the end mostly forward to the
 * table through pTypes, so InitTypes has to succeed first. A per-thread generation counter stands
 * apart from all this.
 */
#include "fx/as3/vm/TracerTypes.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/MemoryHeap.h"

#include <bit>
#include <cmath>

namespace Lodestone::Fx::AS3
{

// ---- generations

namespace
{
// Each thread counts on its own, so a number has meaning only on the thread that drew it.
thread_local uint32_t Generation = 0;
}

// Returns 1 up to TracerGenerationLimit, never 0, because the counter is raised before it is
// returned. Once the limit has been handed out, the next call starts again at 1 and reports a
// wrap: from there on numbers repeat, and a stamp kept from before can equal a new one. The
// wrapped pointer may be null.
uint32_t NextTracerGeneration(bool* wrapped)
{
    bool wrap = false;
    if (Generation >= TracerGenerationLimit)
    {
        Generation = 0;
        wrap = true;
    }
    if (wrapped) *wrapped = wrap;
    return ++Generation;
}

// Sets the number last handed out, so the next draw gives value + 1, or 1 with a wrap if value is
// at or above the limit.
void SetTracerGeneration(uint32_t value)
{
    Generation = value;
}

// ---- type table

namespace
{
const Traits* InstanceTraitsOf(const VM& vm, VM::CoreClass which)
{
    ClassTraits* ct = vm.GetClassTraits(which);
    return ct ? &ct->GetInstanceTraits() : nullptr;
}
} // namespace

// The traits pointers are fetched first because the types interned after them use them in their
// keys.
Tracer::TypeTable::TypeTable(VM& vm, TracerArena& arena) : Vm(vm), Arena(arena)
{
    pAnyTraits = InstanceTraitsOf(vm, VM::Core_Class);
    pVoidTraits = InstanceTraitsOf(vm, VM::Core_void);
    pObjectTraits = InstanceTraitsOf(vm, VM::Core_Object);
    pBooleanTraits = InstanceTraitsOf(vm, VM::Core_Boolean);
    pNumberTraits = InstanceTraitsOf(vm, VM::Core_Number);
    pIntTraits = InstanceTraitsOf(vm, VM::Core_int);
    pUIntTraits = InstanceTraitsOf(vm, VM::Core_uint);
    pStringTraits = InstanceTraitsOf(vm, VM::Core_String);
    pNamespaceTraits = InstanceTraitsOf(vm, VM::Core_Namespace);

    constexpr uint32_t NotNull = TracerType_NotNull;
    // The literals carry the kind in steps of 8, with the null flags or-ed in: 32 is kind 4 (a
    // Boolean constant), 72 is kind 9 (a Value constant) and 0x50 is kind 10 (a class type without
    // a constant).
    pNullObject = Intern(0x50 | TracerType_Null, pObjectTraits, 0);
    pUndefined = Intern(0, pVoidTraits, 0);
    pUnassigned = Intern(8, pAnyTraits, 0);
    pNoInfo = Intern(16, pAnyTraits, 0);
    pNoValue = Intern(24, pAnyTraits, 0);
    // True and false share flags and traits and differ only in the payload, 1 against 0.
    pTrue = Intern(32 | NotNull, pBooleanTraits, 1);
    pFalse = Intern(32 | NotNull, pBooleanTraits, 0);
    pBoolean = Intern(0x50 | NotNull, pBooleanTraits, 0);
    pNumber = Intern(0x50 | NotNull, pNumberTraits, 0);
    pInt = Intern(0x50 | NotNull, pIntTraits, 0);
    pUInt = Intern(0x50 | NotNull, pUIntTraits, 0);
    pFunction = Intern(0x50 | NotNull, vm.GetFunctionTraits(), 0);
    const TracerType* any = Intern(0x50, pAnyTraits, 0);
    // pAny is assigned last, and only if all the other shared types could be made, so a set pAny
    // vouches for the whole group.
    if (pNullObject && pUndefined && pUnassigned && pNoInfo && pNoValue && pTrue && pFalse && pBoolean &&
        pNumber && pInt && pUInt && pFunction)
        pAny = any;
}

// The held nodes were placed in raw arena memory, so their references are dropped here by explicit
// destructor calls. Only the Held member is destroyed, which leaves pNext readable for the loop
// step; the node memory itself stays with the arena.
Tracer::TypeTable::~TypeTable()
{
    for (HeldString* h = pHeldStrings; h; h = h->pNext)
        h->Held.~ASString();
    for (HeldObject* h = pHeldObjects; h; h = h->pNext)
        h->Held.~SPtr<GcObject>();
}

namespace
{
// The table's own hash: agrees with TracerTypeEqual (the constant counts for kinds 4-9 only, no
// field for kinds 11-15) and costs a few instructions against a byte hash's dozens.
uint64_t SlotHash(const TracerType& key)
{
    const unsigned kind = key.GetKind();
    // Flags and traits are left out as well, so that keys of such a kind that compare equal start
    // probing at the same slot.
    if (kind > 10) return kind;
    uint64_t h = (uint64_t(key.Flags) * 0x9e3779b97f4a7c15ull) ^ uint64_t(uintptr_t(key.pTraits));
    // Mixing in the payload for another kind would give equal keys different hashes, and Intern
    // would then make a second entry for one type.
    if (kind >= 4 && kind <= 9) h = (h * 0xff51afd7ed558ccdull) ^ key.Const.Bits;
    h *= 0xc4ceb9fe1a85ec53ull;
    // The slot index is taken from the low bits, so the high bits are folded down into them.
    return h ^ (h >> 31);
}
} // namespace

// Starts at 64 slots and doubles, which keeps the capacity a power of two so that capacity - 1
// works as an index mask. Only slots are moved, never the entries they point to, so type pointers
// already handed out stay valid. If the allocation fails the old table is left as it was.
bool Tracer::TypeTable::GrowSlots()
{
    const uint64_t capacity = pSlots ? (SlotMask + 1) * 2 : 64;
    Slot* slots = Arena.NewArray<Slot>(capacity);
    if (!slots) return false;
    const uint64_t mask = capacity - 1;
    for (uint64_t i = 0; pSlots && i <= SlotMask; ++i)
    {
        if (!pSlots[i].pEntry) continue;
        // The stored hash spares rehashing the key. No equality test is needed, since the old
        // table holds no duplicates; the first free slot will do. This relies on NewArray
        // returning slots with a null pEntry.
        uint64_t at = pSlots[i].Hash & mask;
        while (slots[at].pEntry)
            at = (at + 1) & mask;
        slots[at] = pSlots[i];
    }
    pSlots = slots;
    SlotMask = mask;
    return true;
}

// Returns the one entry for this key, making it on first use, or null when the arena is exhausted.
// The created flag is written only when an entry is made, so the caller must set it to false
// beforehand.
const TracerType* Tracer::TypeTable::Intern(uint32_t flags, const Traits* traits, uint64_t bits,
                                            bool* created)
{
    TracerType key;
    key.Flags = flags;
    key.pTraits = traits;
    key.Const.Bits = bits;
    // Keeps the table at most half full, so the probe below always meets an empty slot and ends.
    // With 64 slots, 32 entries fit; adding a 33rd gives 66 > 64 and grows. This must come before
    // the index is computed, because growing changes SlotMask.
    if ((EntryCount + 1) * 2 > SlotMask + 1 && !GrowSlots()) return nullptr;
    const uint64_t hash = SlotHash(key);
    uint64_t at = hash & SlotMask;
    for (; pSlots[at].pEntry; at = (at + 1) & SlotMask)
        if (pSlots[at].Hash == hash && TracerTypeEqual(*pSlots[at].pEntry, key)) return pSlots[at].pEntry;
    auto* entry = Arena.New<Tracer::TypeEntry>();
    if (!entry) return nullptr;
    // Only the key part is assigned; whatever else a TypeEntry carries keeps its initial value.
    static_cast<TracerTypeKey&>(*entry) = key;
    pSlots[at] = {hash, entry};
    ++EntryCount;
    if (created) *created = true;
    return entry;
}

// Asking for a type may insert it, hence the const_cast. The result has neither null flag set, so
// the string may be null, unlike Object() below, which is marked not null.
const TracerType* Tracer::TypeTable::String() const
{
    return const_cast<TracerTypeTable*>(this)->GetInstanceType(pStringTraits);
}

const TracerType* Tracer::TypeTable::Object() const
{
    return const_cast<TracerTypeTable*>(this)->GetType(pObjectTraits, TracerType_NotNull);
}

// Nullness is masked to the two null flags so that a caller passing a whole flags word can't slip
// other bits into the key. Passing 0 means the value may or may not be null.
const TracerType* Tracer::TypeTable::GetType(const Traits* traits, uint32_t nullness, bool withScope)
{
    return Intern(0x50 | (nullness & (TracerType_Null | TracerType_NotNull)) |
                      (withScope ? uint32_t(TracerType_WithScope) : 0u),
                  traits, 0);
}

// int, uint, Number and Boolean values can't be null in AS3, so these types are marked not null;
// with other traits the nullness stays open.
const TracerType* Tracer::TypeTable::GetInstanceType(const Traits* traits, bool withScope)
{
    const bool notNull = traits && (traits == pIntTraits || traits == pUIntTraits ||
                                    traits == pNumberTraits || traits == pBooleanTraits);
    return GetType(traits, notNull ? uint32_t(TracerType_NotNull) : 0u, withScope);
}

const TracerType* Tracer::TypeTable::GetTypeOrAny(const Traits* traits, bool withScope)
{
    return GetInstanceType(traits ? traits : pAnyTraits, withScope);
}

// Keeps the traits, nullness and constant and changes only the scope flag, so a constant remains a
// constant.
const TracerType* Tracer::TypeTable::GetWithVariant(const TracerType* type, bool withScope)
{
    const uint32_t flags =
        withScope ? type->Flags | TracerType_WithScope : type->Flags & ~TracerType_WithScope;
    if (flags == type->Flags) return type;
    return Intern(flags, type->pTraits, type->Const.Bits);
}

const TracerType* Tracer::TypeTable::GetNullType(const Traits* traits)
{
    return Intern(0x50 | TracerType_Null, traits, 0);
}

// The constant's payload is the object's address, so two values give the same type only if they
// refer to the same object.
const TracerType* Tracer::TypeTable::GetConstValueType(const Value& v)
{
    GcObject* object = v.GetObject();
    const Traits* traits = &Vm.GetInstanceTraitsOfValue(v);
    bool created = false;
    // The created flag limits the reference below to the first time an object is seen; later
    // lookups add no further one.
    const TracerType* t = Intern(72 | TracerType_NotNull, traits, uint64_t(uintptr_t(object)), &created);
    // The global object outlives every translation; others are held while the trace runs (from the
    // entry's making on).
    if (created && object && v.GetKind() == Value::kObject && &v != &Vm.GetGlobalObjectValue() &&
        object != Vm.GetGlobalObjectValue().GetObject())
    {
        void* p = Arena.AllocRaw(sizeof(HeldObject), alignof(HeldObject));
        if (p) pHeldObjects = new (p) HeldObject{pHeldObjects, SPtr<GcObject>(object)};
    }
    return t;
}

// Keyed by the node's address, not by its characters. A null node becomes the null String type and
// not a constant. As with objects, the reference is taken only when the entry is new.
const TracerType* Tracer::TypeTable::GetConstStringType(ASStringNode* node)
{
    if (!node) return GetNullType(pStringTraits);
    bool created = false;
    const TracerType* t = Intern(64 | TracerType_NotNull, pStringTraits, uint64_t(uintptr_t(node)), &created);
    if (created)
        if (void* p = Arena.AllocRaw(sizeof(HeldString), alignof(HeldString)))
            pHeldStrings = new (p) HeldString{pHeldStrings, ASString(node)};
    return t;
}

const TracerType* Tracer::TypeTable::GetConstNumberType(double d)
{
    // The key is the bit pattern, not the numeric value: 0.0 and -0.0 become different constants,
    // as they must since 1 / x tells them apart, and a NaN finds its own entry again although it
    // doesn't equal itself.
    return Intern(40 | TracerType_NotNull, pNumberTraits, std::bit_cast<uint64_t>(d));
}

const TracerType* Tracer::TypeTable::GetConstIntType(int32_t i)
{
    // Going through uint32_t zero-extends the payload: -1 is stored as 0x00000000FFFFFFFF, not
    // with all 64 bits set.
    return Intern(48 | TracerType_NotNull, pIntTraits, uint32_t(i));
}

const TracerType* Tracer::TypeTable::GetConstUIntType(uint32_t u)
{
    return Intern(56 | TracerType_NotNull, pUIntTraits, u);
}

const TracerType* Tracer::TypeTable::GetConstNamespaceType(Namespace* ns)
{
    // Namespaces share kind 9 with objects. The tag bit marks the payload as a namespace pointer,
    // and MaterializeConstant must strip it before using the address.
    return Intern(72 | TracerType_NotNull, pNamespaceTraits, uint64_t(uintptr_t(ns)) | TaggedNamespaceBit);
}

// Picks the narrowest type for a value: a constant where the kind allows it, and the null Object
// type for an object value that holds nothing.
const TracerType* Tracer::TypeTable::GetValueType(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kUndefined:
        return pUndefined;
    case Value::kBoolean:
        return v.AsBool() ? pTrue : pFalse;
    case Value::kInt:
        return GetConstIntType(v.AsInt());
    case Value::kUInt:
        return GetConstUIntType(v.AsUInt());
    case Value::kNumber:
        return GetConstNumberType(v.AsNumber());
    case Value::kString:
        return GetConstStringType(v.GetStringNode());
    case Value::kNamespace:
        return GetConstNamespaceType(v.GetNamespace());
    case Value::kInstanceTraits:
    case Value::kClassTraits:
        // Traits values get a plain instance type without a constant, so nothing is folded on
        // them.
        return GetInstanceType(&Vm.GetInstanceTraitsOfValue(v));
    case Value::kObject:
        if (!v.GetObject()) return GetNullType(pObjectTraits);
        return GetConstValueType(v);
    default:
        return GetConstValueType(v);
    }
}

bool Tracer::TypeTable::IsPrimitiveType(const TracerType* t) const
{
    const Traits* tr = t->pTraits;
    return tr && (tr == pIntTraits || tr == pUIntTraits || tr == pNumberTraits || tr == pBooleanTraits);
}

bool Tracer::TypeTable::IsNumericType(const TracerType* t) const
{
    const Traits* tr = t->pTraits;
    return tr && (tr == pIntTraits || tr == pUIntTraits || tr == pNumberTraits);
}

// Strings are not primitive by IsPrimitiveType, so a string type that isn't known to be null
// answers false here.
bool Tracer::TypeTable::HoldsNoObject(const TracerType* t) const
{
    return !t->pTraits || IsNullType(t) || IsPrimitiveType(t);
}

// The inverse of the GetConst functions. A type without a payload gives null or undefined, and a
// plain int type would also come out as undefined, so callers test IsConstantType first.
void Tracer::TypeTable::MaterializeConstant(const TracerType* t, Value& result) const
{
    switch (t->GetKind())
    {
    case TypeKind_Boolean:
        result.SetBool(t->Const.Bits != 0);
        return;
    case TypeKind_Number:
        result.SetNumber(t->Const.NValue);
        return;
    case TypeKind_Int:
        result.SetInt(t->Const.IValue);
        return;
    case TypeKind_UInt:
        result.SetUInt32(uint32_t(t->Const.Bits));
        return;
    case TypeKind_String:
        result.SetStringNode(static_cast<ASStringNode*>(const_cast<void*>(t->Const.pConst)));
        return;
    case TypeKind_Value:
    {
        const uint64_t bits = t->Const.Bits;
        if (bits & TaggedNamespaceBit)
        {
            result.SetNamespace(reinterpret_cast<Namespace*>(uintptr_t(bits & ~TaggedNamespaceBit)));
        }
        else
            result.SetObject(reinterpret_cast<GcObject*>(uintptr_t(bits)));
        return;
    }
    default:
        if (IsNullType(t))
            result.SetNull();
        else
            result.Assign(Value::GetUndefined());
        return;
    }
}

// ---- merges

const TracerType* Tracer::TypeTable::Widen(const TracerType* t)
{
    if (t->GetKind() >= TypeKind_Boolean && t->GetKind() <= TypeKind_Value)
        return GetInstanceType(t->pTraits, (t->Flags & TracerType_WithScope) != 0);
    return t;
}

// Climbs b's chain from the most derived class and returns the first class also on a's chain, so
// the result is the nearest shared base. If a is an interface that a class on b's chain
// implements, a itself is the answer. Both arguments must be non-null.
const Traits* Tracer::TypeTable::CommonBase(const Traits* a, const Traits* b)
{
    // Bases are few: a linear scan of a's chain beats marking for the depths classes have.
    for (const Traits* y = b; y; y = y->GetParent())
    {
        for (const Traits* x = a; x; x = x->GetParent())
            if (x == y) return x;
        if (a->IsInterface() && Traits::ImplementsInterface(*y, *a)) return a;
    }
    return nullptr;
}

// Folds incoming into current. A false return means either that a VerifyError has been thrown or
// that the arena could not supply the merged type; current is then unchanged. The tests below run
// from special to general, and their order matters.
bool Tracer::TypeTable::MergeTypes(const TracerType*& current, const TracerType* incoming, bool keepNumeric)
{
    if (incoming->GetKind() == TypeKind_NoInfo) return true;
    if (current->GetKind() == TypeKind_NoInfo)
    {
        current = incoming;
        return true;
    }
    // A with scope and an ordinary value can't share a place, even when one of them is the any
    // type, so this comes before the type rules.
    if ((current->Flags ^ incoming->Flags) & TracerType_WithScope)
    {
        Vm.ThrowVerifyError(FormatErrorText(1068, Vm));
        return false;
    }
    // Interning makes this pointer test enough to recognise equal types.
    if (current == incoming) return true;
    constexpr uint32_t NullBits = TracerType_Null | TracerType_NotNull;
    // Nullness survives only if both sides agree: not null with not null stays not null, while
    // null with not null leaves it open.
    const uint32_t d =
        (current->Flags & NullBits) == (incoming->Flags & NullBits) ? current->Flags & NullBits : 0;
    const bool with = (current->Flags & TracerType_WithScope) != 0;
    const TracerType* result = nullptr;
    // Equal traits with different constants meet here: int 3 and int 4 merge to plain int, because
    // GetType takes no constant.
    if (current->pTraits == incoming->pTraits)
        result = current->pTraits ? GetType(current->pTraits, d, with) : pAny;
    else if (current->GetKind() == TypeKind_Unassigned)
        result = incoming;
    else if (IsAnyType(current) && current->GetKind() == TypeKind_Class && !IsNullType(current))
        result = current;
    else if (IsAnyType(incoming) && incoming->GetKind() == TypeKind_Class && !IsNullType(incoming))
        result = incoming;
    else if (!keepNumeric && IsNumericType(current) && IsNumericType(incoming))
        result = pNumber;
    else
    {
        // Reached by unrelated types, and by mixed numeric types when keepNumeric is set: int with
        // uint then gives the any type, marked not null, and not Number. A shared base is sought
        // only for two non-primitive types of kind String or above.
        const Traits* base = nullptr;
        if (!IsPrimitiveType(current) && !IsPrimitiveType(incoming) && current->pTraits &&
            incoming->pTraits && current->GetKind() >= TypeKind_String &&
            incoming->GetKind() >= TypeKind_String)
            base = CommonBase(current->pTraits, incoming->pTraits);
        result = base ? GetType(base, 0, with) : GetType(pAnyTraits, d, false);
    }
    if (!result) return false;
    current = result;
    return true;
}

// ---- inference

namespace
{
// int arithmetic that wraps like the interpreter's int instructions.
int32_t WrapInt(uint32_t v)
{
    return int32_t(v);
}
} // namespace

// Folds the operation if the operand is a constant, else answers from the operand's class. False
// means a conversion failed; true with a null result means that nothing is known.
bool Tracer::TypeTable::InferUnaryType(TracerUnaryOp op, const TracerType* operand, const TracerType*& result)
{
    result = nullptr;
    if (!operand) return true;
    // The four operations excluded here use the general rules below even for constants.
    if (AS3::IsConstantType(operand) && op != Unary_pushwith && op != Unary_checkfilter &&
        op != Unary_esc_xelem && op != Unary_convert_o)
    {
        Value v;
        MaterializeConstant(operand, v);
        switch (op)
        {
        case Unary_not:
            result = v.ToBoolean() ? pFalse : pTrue;
            return true;
        case Unary_negate:
        {
            double d;
            if (!v.ToNumber(d)) return false;
            // The result is a Number even for an int constant, since negating 0 gives -0, which an
            // int can't hold.
            result = GetConstNumberType(-d);
            return true;
        }
        case Unary_increment:
        case Unary_decrement:
        {
            // The interpreter steps in Number, so int.MAX_VALUE + 1 is 2147483648: an int constant
            // stays int only while the result does.
            double d;
            if (!v.ToNumber(d)) return false;
            d = op == Unary_increment ? d + 1 : d - 1;
            // Only an int constant can stay int: int 5 steps to int 6, but uint 5 steps to Number
            // 6.
            if (v.GetKind() == Value::kInt && d >= INT32_MIN && d <= INT32_MAX)
                result = GetConstIntType(int32_t(d));
            else
                result = GetConstNumberType(d);
            return true;
        }
        case Unary_negate_i:
        case Unary_increment_i:
        case Unary_decrement_i:
        case Unary_bitnot:
        {
            int32_t i;
            if (!v.ToInt32(i)) return false;
            // Unsigned arithmetic wraps where signed overflow would be undefined in C++:
            // increment_i on 2147483647 gives -2147483648, and negate_i on -2147483648 gives the
            // same value back.
            const uint32_t u = uint32_t(i);
            const uint32_t r = op == Unary_negate_i      ? 0u - u
                               : op == Unary_increment_i ? u + 1u
                               : op == Unary_decrement_i ? u - 1u
                                                         : ~u;
            result = GetConstIntType(WrapInt(r));
            return true;
        }
        case Unary_convert_s:
        case Unary_esc_xattr:
        {
            // The attribute escaping runs at run time: only the plain conversion folds here.
            if (op == Unary_esc_xattr) break;
            ASString s(Vm.GetStringManager().GetBuiltin(Builtin_empty_));
            if (!v.ToString(s)) return false;
            result = GetConstStringType(s.GetNode());
            return true;
        }
        case Unary_typeof:
        {
            BuiltinType name = Builtin_object;
            if (!GetPrimitiveTypeOfName(v, name))
            {
                // Objects answer by their class: left to the interpreter.
                result = String();
                return true;
            }
            result = GetConstStringType(Vm.GetStringManager().GetBuiltin(name).GetNode());
            return true;
        }
        case Unary_dup:
        case Unary_pushscope:
            result = operand;
            return true;
        // Operations without a folding rule continue in the second switch as if the operand were
        // not constant.
        default:
            break;
        }
    }
    switch (op)
    {
    case Unary_not:
        result = pBoolean;
        break;
    case Unary_negate:
        result = pNumber;
        break;
    case Unary_negate_i:
    case Unary_increment_i:
    case Unary_decrement_i:
    case Unary_bitnot:
        result = pInt;
        break;
    case Unary_increment:
    case Unary_decrement:
        // Number even on an int: the step may leave the int range, and a convert_i after it must stay.
        result = pNumber;
        break;
    case Unary_convert_o:
        // A known class survives the conversion and gains the not-null mark, though a constant is
        // lost. Null, undefined and primitive operands become a non-null Object.
        if (operand->pTraits && !IsNullType(operand) && !IsPrimitiveType(operand) &&
            operand->pTraits != pVoidTraits && operand->GetKind() >= TypeKind_String)
            result = GetType(operand->pTraits, TracerType_NotNull);
        else
            result = Object();
        break;
    case Unary_convert_s:
    case Unary_typeof:
    case Unary_esc_xattr:
    case Unary_esc_xelem:
        result = GetType(pStringTraits, TracerType_NotNull);
        break;
    case Unary_pushwith:
        // The scope flag set here is what MergeTypes compares when two types meet.
        result = GetWithVariant(operand, true);
        break;
    default:
        // Operations not listed keep the operand's type, constant included.
        result = operand;
        break;
    }
    return true;
}

// Follows the same contract as InferUnaryType: false for a failed conversion, and true with a null
// result if an operand is unknown.
bool Tracer::TypeTable::InferBinaryType(TracerBinaryOp op, const TracerType* left, const TracerType* right,
                                        const TracerType*& result)
{
    result = nullptr;
    if (!left || !right) return true;
    // These range tests rely on the order of the TracerBinaryOp values: an operation placed up to
    // Binary_urshift, or between equals and greaterequals, is folded and needs a matching case
    // below.
    const bool folds = op <= Binary_urshift || (op >= Binary_equals && op <= Binary_greaterequals);
    if (folds && AS3::IsConstantType(left) && AS3::IsConstantType(right))
    {
        Value x, y;
        MaterializeConstant(left, x);
        MaterializeConstant(right, y);
        switch (op)
        {
        case Binary_add:
        {
            Value r;
            if (!Add(Vm.GetStringManager(), r, x, y)) return false;
            // The sum may be a string or a number, so its type is taken from the value. This
            // happens while r still holds the string, giving the table the chance to take its own
            // reference.
            result = GetValueType(r);
            return result != nullptr;
        }
        case Binary_subtract:
        case Binary_multiply:
        case Binary_divide:
        case Binary_modulo:
        {
            double a, b;
            if (!x.ToNumber(a) || !y.ToNumber(b)) return false;
            // Plain double arithmetic: 1 / 0 folds to Infinity, and fmod takes the sign of the
            // dividend, so -5 % 3 gives -2.
            const double r = op == Binary_subtract   ? a - b
                             : op == Binary_multiply ? a * b
                             : op == Binary_divide   ? a / b
                                                     : std::fmod(a, b);
            result = GetConstNumberType(r);
            return true;
        }
        case Binary_urshift:
        {
            uint32_t a, b;
            if (!x.ToUInt32(a) || !y.ToUInt32(b)) return false;
            // The count is taken modulo 32, so a shift by 33 shifts by 1. The result is uint
            // because -1 >>> 0 is 4294967295, beyond the int range.
            result = GetConstUIntType(a >> (b & 31));
            return true;
        }
        case Binary_equals:
        case Binary_strictequals:
        case Binary_lessthan:
        case Binary_lessequals:
        case Binary_greaterthan:
        case Binary_greaterequals:
        {
            bool r = false;
            bool ok = true;
            switch (op)
            {
            case Binary_equals:
                ok = AbstractEqual(r, x, y);
                break;
            case Binary_strictequals:
                r = StrictEqual(x, y);
                break;
            case Binary_lessthan:
                ok = LessThan(r, x, y);
                break;
            case Binary_lessequals:
                ok = LessOrEqual(r, x, y);
                break;
            case Binary_greaterthan:
                ok = GreaterThan(r, x, y);
                break;
            default:
                ok = GreaterOrEqual(r, x, y);
                break;
            }
            if (!ok) return false;
            result = r ? pTrue : pFalse;
            return true;
        }
        default:
        {
            // The int operations: ToInt32 of both, unsigned arithmetic so that overflow wraps.
            int32_t a, b;
            if (!x.ToInt32(a)) return false;
            if (op == Binary_lshift || op == Binary_rshift)
            {
                uint32_t s;
                if (!y.ToUInt32(s)) return false;
                // Only the low five bits count; a shift by 32 or more would be undefined in C++.
                // The left shift works on unsigned bits, so 1 << 31 gives -2147483648, while the
                // right shift keeps the sign: -8 >> 1 is -4.
                s &= 0x1f;
                result = GetConstIntType(op == Binary_lshift ? WrapInt(uint32_t(a) << s) : a >> s);
                return true;
            }
            if (!y.ToInt32(b)) return false;
            const uint32_t ua = uint32_t(a), ub = uint32_t(b);
            // Just the low 32 bits of the result are kept, so 65536 * 65536 folds to 0.
            uint32_t r = 0;
            switch (op)
            {
            case Binary_add_i:
                r = ua + ub;
                break;
            case Binary_subtract_i:
                r = ua - ub;
                break;
            case Binary_multiply_i:
                r = ua * ub;
                break;
            case Binary_bitor:
                r = ua | ub;
                break;
            case Binary_bitxor:
                r = ua ^ ub;
                break;
            default:
                r = ua & ub;
                break;
            }
            result = GetConstIntType(WrapInt(r));
            return true;
        }
        }
    }
    switch (op)
    {
    case Binary_add:
        // The string test comes first because one string operand turns the addition into
        // concatenation, whatever the other side is.
        if (IsStringType(left) || IsStringType(right))
            result = GetType(pStringTraits, TracerType_NotNull);
        else if (IsNumericType(left) && IsNumericType(right))
            result = pNumber;
        else
        {
            // Boolean and undefined convert to numbers when added, so true + 1 is a Number. With
            // other operands the sum may turn out to be a string or a number, and only Object
            // covers both.
            auto numericOperand = [this](const TracerType* t)
            { return IsNumericType(t) || t->pTraits == pBooleanTraits || t->pTraits == pVoidTraits; };
            result = numericOperand(left) && numericOperand(right) ? pNumber : Object();
        }
        break;
    case Binary_add_i:
    case Binary_subtract_i:
    case Binary_multiply_i:
    case Binary_bitor:
    case Binary_bitxor:
    case Binary_bitand:
    case Binary_lshift:
    case Binary_rshift:
    case Binary_hasnext:
        result = pInt;
        break;
    case Binary_urshift:
        // The interpreter's urshift leaves a uint.
        result = pUInt;
        break;
    case Binary_subtract:
        result = IsIntType(left) && IsIntType(right) ? pInt : pNumber;
        break;
    case Binary_multiply:
    case Binary_divide:
    case Binary_modulo:
        result = pNumber;
        break;
    case Binary_nextvalue:
    case Binary_nextname:
        result = GetType(pObjectTraits, 0);
        break;
    case Binary_astypelate:
    {
        const Traits* t = right->pTraits;
        if (!t)
        {
            result = nullptr;
            break;
        }
        // Only a constant class object tells which class is meant; with a class known merely by
        // type the answer falls back to any.
        if (right->GetKind() == TypeKind_Value && t->IsClassTraits())
        {
            // A known class object: the result is of its instances.
            auto* object = reinterpret_cast<GcObject*>(uintptr_t(right->Const.Bits));
            Value cls;
            cls.SetObject(object);
            result = GetAsType(&Vm.GetTraitsDescribingValue(cls));
        }
        else
            result = pAny;
        break;
    }
    default:
        result = pBoolean;
        break;
    }
    return true;
}

// An `as` that fails yields null, which the primitive types can't represent. For those the result
// is therefore an Object that may be null; other classes keep their type with nullness left open.
const TracerType* Tracer::TypeTable::GetAsType(const Traits* instance)
{
    if (instance == pBooleanTraits || instance == pVoidTraits || IsNumericType(GetInstanceType(instance)))
        return GetType(pObjectTraits, 0);
    return GetType(instance, 0);
}

// The register's own type matters only for setlocal and getlocal; the stepping forms fix the
// result by their operation alone. An operation outside the list gives null.
const TracerType* Tracer::TypeTable::InferLocalOpType(TracerLocalOp op, const TracerType* operand)
{
    switch (op)
    {
    case Local_inclocal_i:
    case Local_declocal_i:
        return pInt;
    case Local_inclocal_u:
    case Local_declocal_u:
        return pUInt;
    case Local_setlocal:
    case Local_getlocal:
        return operand;
    case Local_inclocal:
    case Local_declocal:
        // The plain forms convert to Number, also on an int register.
        return pNumber;
    }
    return nullptr;
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

// ---- the tracer's type services

namespace
{
// The downcast holds because Intern allocates each type in the table as a TypeEntry. A null from a
// failed allocation passes through as null.
const Tracer::TypeEntry* Entry(const TracerType* t)
{
    return static_cast<const Tracer::TypeEntry*>(t);
}
} // namespace

bool Tracer::InitTypes()
{
    // The table holds references and heap tables: the tracer's destructor must run ~TypeTable.
    pTypes = Arena.New<TypeTable>(GetVM(), Arena);
    if (pTypes && pTypes->Ok()) return true;
    // An exception that is already pending is kept, so the first error is the one reported.
    if (!GetVM().IsException()) GetVM().ThrowError(FormatErrorText(1000, GetVM()));
    return false;
}

const Tracer::TypeEntry* Tracer::GetUnassignedType()
{
    return Entry(pTypes->Unassigned());
}

const Tracer::TypeEntry* Tracer::GetNoInfoType()
{
    return Entry(pTypes->NoInfo());
}

// The shared any type leaves nullness open, so the not-null variant is interned separately.
const Tracer::TypeEntry* Tracer::GetAnyType(bool notNull)
{
    return notNull ? Entry(pTypes->GetType(pTypes->Any()->pTraits, TracerType_NotNull))
                   : Entry(pTypes->Any());
}

// Takes the class and answers with the type of its instances, whereas GetTraitsType uses the
// traits it is given directly. In both, null stands for any.
const Tracer::TypeEntry* Tracer::GetInstanceType(ClassTraits* cls, bool notNull)
{
    if (!cls) return GetAnyType(notNull);
    const Traits* traits = &cls->GetInstanceTraits();
    return notNull ? Entry(pTypes->GetType(traits, TracerType_NotNull))
                   : Entry(pTypes->GetInstanceType(traits));
}

const Tracer::TypeEntry* Tracer::GetTraitsType(Traits* traits, bool notNull)
{
    if (!traits) return GetAnyType(notNull);
    return notNull ? Entry(pTypes->GetType(traits, TracerType_NotNull))
                   : Entry(pTypes->GetInstanceType(traits));
}

// Goes through GetValueType, not the table's function of the same name, so numbers, strings, null
// and undefined get their own types and not the object form.
const Tracer::TypeEntry* Tracer::GetConstValueType(const Value& value)
{
    return Entry(pTypes->GetValueType(value));
}

// Works on a local copy, so a is never altered. A null return means the merge failed. With
// keepNumeric off, int and uint merge to Number.
const Tracer::TypeEntry* Tracer::MergeTypes(const TypeEntry* a, const TypeEntry* b)
{
    const TracerType* result = a;
    if (!pTypes->MergeTypes(result, b, false)) return nullptr;
    return Entry(result);
}

const Tracer::TypeEntry* Tracer::WidenType(const TypeEntry* type)
{
    return Entry(pTypes->Widen(type));
}

bool Tracer::IsConstantType(const TypeEntry* type)
{
    return AS3::IsConstantType(type);
}

// Answers 1 if the branch is known to be taken, 0 if it is known to fall through and -1 if that
// must be decided at run time.
int Tracer::EvaluateConstantBranch(uint32_t kind, const TypeEntry* a, const TypeEntry* b)
{
    // The one-operand branches, up to Branch_IfFalse, ignore b, which may then be null.
    if (!AS3::IsConstantType(a) || (kind > Branch_IfFalse && (!b || !AS3::IsConstantType(b)))) return -1;
    if (kind <= Branch_IfFalse)
    {
        Value v;
        pTypes->MaterializeConstant(a, v);
        return v.ToBoolean() == (kind == Branch_IfTrue) ? 1 : 0;
    }
    // The negated comparisons and ifne/ifstrictne take the opposite of their comparison.
    static constexpr TracerBinaryOp Compare[] = {
        Binary_lessthan,    Binary_lessequals,    Binary_greaterthan,  Binary_greaterequals,
        Binary_equals,      Binary_equals,        Binary_lessthan,     Binary_lessequals,
        Binary_greaterthan, Binary_greaterequals, Binary_strictequals, Binary_strictequals,
    };
    // Negation is recorded apart from the comparison because of NaN: NaN < 1 is false, so the
    // negated branch is taken, yet testing NaN >= 1 instead would also be false and would not take
    // it.
    static constexpr bool Negated[] = {true,  true,  true,  true,  false, true,
                                       false, false, false, false, false, true};
    // Guards both tables, whose 12 entries cover the kinds from 2 to Branch_IfStrictNe in that
    // order.
    if (kind > Branch_IfStrictNe) return -1;
    const TracerType* r = nullptr;
    if (!pTypes->InferBinaryType(Compare[kind - 2], a, b, r) || !r || r->GetKind() != TypeKind_Boolean)
    {
        // A comparison that would run script code is left to run time.
        if (GetVM().IsException()) GetVM().ClearException();
        return -1;
    }
    // For constants 1 and 2, the first kind in the table compares 1 < 2, gets true, negates it and
    // answers 0.
    return (r->Const.Bits != 0) != Negated[kind - 2] ? 1 : 0;
}

} // namespace Lodestone::Fx::AS3
