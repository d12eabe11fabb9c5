#pragma once
// What the tracer knows about a value while it translates one body: interned type entries, their
// merge at joins, result types and constant folding of operations, and the generation
// marks of the tracer's walks. Everything here lives in the translation's arena.
//
// Ownership: the type table holds a counted reference to every string and object a constant type
// names until the table dies; the arena frees every entry at once.
// Errors: inference that runs a conversion answers false with the machine's exception pending.
// Threading: one translation per thread at a time; the generation counter is per thread.
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

class VM;
class Traits;
class Namespace;
class GcObject;

// An interned type entry: compare by pointer.
using TracerType = TracerTypeKey;

enum : uint32_t
{
    TracerType_WithScope = 0x01,
    TracerType_Null = 0x02,
    TracerType_NotNull = 0x04,
};

enum TracerTypeKind : unsigned
{
    TypeKind_Undefined = 0,
    TypeKind_Unassigned = 1,
    TypeKind_NoInfo = 2,
    TypeKind_NoValue = 3,
    TypeKind_Boolean = 4,
    TypeKind_Number = 5,
    TypeKind_Int = 6,
    TypeKind_UInt = 7,
    TypeKind_String = 8,
    TypeKind_Value = 9,
    TypeKind_Class = 10,
};

inline bool IsNullType(const TracerType* t)
{
    return (t->Flags & (TracerType_Null | TracerType_NotNull)) == TracerType_Null;
}
// Constant kinds and the null type: their value is known while tracing.
inline bool IsConstantType(const TracerType* t)
{
    return t->GetKind() < TypeKind_Class || IsNullType(t);
}

// The walks' marks: a node carrying the current generation has been seen. 27 bits; Next reports a
// wrap so the caller clears the marks it can reach before counting again.
constexpr uint32_t TracerGenerationLimit = 0x7ffffff;
uint32_t NextTracerGeneration(bool* wrapped = nullptr);
// For tests of the wrap.
void SetTracerGeneration(uint32_t value);

// Operations whose result type the table infers (folding constant operands).
enum TracerUnaryOp : unsigned
{
    Unary_not,
    Unary_negate,
    Unary_negate_i,
    Unary_increment,
    Unary_increment_i,
    Unary_decrement,
    Unary_decrement_i,
    Unary_convert_o,
    Unary_convert_s,
    Unary_typeof,
    Unary_bitnot,
    Unary_dup,
    Unary_pushscope,
    Unary_pushwith,
    Unary_checkfilter,
    Unary_esc_xattr,
    Unary_esc_xelem,
};

enum TracerBinaryOp : unsigned
{
    Binary_add,
    Binary_add_i,
    Binary_subtract,
    Binary_subtract_i,
    Binary_multiply,
    Binary_multiply_i,
    Binary_divide,
    Binary_modulo,
    Binary_bitor,
    Binary_bitxor,
    Binary_bitand,
    Binary_lshift,
    Binary_rshift,
    Binary_urshift,
    Binary_nextvalue,
    Binary_astypelate,
    Binary_equals,
    Binary_strictequals,
    Binary_lessthan,
    Binary_lessequals,
    Binary_greaterthan,
    Binary_greaterequals,
    Binary_nextname,
    Binary_in,
    Binary_instanceof,
    Binary_istypelate,
    Binary_hasnext,
};

enum TracerLocalOp : unsigned
{
    Local_inclocal,
    Local_inclocal_i,
    Local_inclocal_u,
    Local_declocal,
    Local_declocal_i,
    Local_declocal_u,
    Local_setlocal,
    Local_getlocal,
};

// Every entry the table makes is a Tracer::TypeEntry.
struct Tracer::TypeEntry : TracerTypeKey
{
};

// The per-translation type cache.
class Tracer::TypeTable
{
public:
    TypeTable(VM& vm, TracerArena& arena);
    ~TypeTable();
    TypeTable(const TypeTable&) = delete;
    TypeTable& operator=(const TypeTable&) = delete;

    // False when the predefined entries could not be made.
    [[nodiscard]] bool Ok() const { return pAny != nullptr; }
    VM& GetVM() const { return Vm; }

    // Predefined entries.
    const TracerType* NullObject() const { return pNullObject; }
    const TracerType* Undefined() const { return pUndefined; }
    const TracerType* Unassigned() const { return pUnassigned; }
    const TracerType* NoInfo() const { return pNoInfo; }
    const TracerType* NoValue() const { return pNoValue; }
    const TracerType* True() const { return pTrue; }
    const TracerType* False() const { return pFalse; }
    const TracerType* Boolean() const { return pBoolean; }
    const TracerType* Number() const { return pNumber; }
    const TracerType* Int() const { return pInt; }
    const TracerType* UInt() const { return pUInt; }
    const TracerType* Function() const { return pFunction; }
    const TracerType* Any() const { return pAny; }
    const TracerType* String() const;
    const TracerType* Object() const;

    // Interned entries; null only when memory ran out. nullness is TracerType_Null/NotNull or 0.
    const TracerType* GetType(const Traits* traits, uint32_t nullness, bool withScope = false);
    const TracerType* GetInstanceType(const Traits* traits, bool withScope = false);
    const TracerType* GetTypeOrAny(const Traits* traits, bool withScope = false);
    // The result of "as" the class of these instance traits: null when the value is not one, so a
    // value class (Boolean, void, int, uint, Number) gives Object.
    const TracerType* GetAsType(const Traits* instance);
    const TracerType* GetWithVariant(const TracerType* type, bool withScope);
    const TracerType* GetNullType(const Traits* traits);
    const TracerType* GetConstValueType(const Value& v);
    const TracerType* GetConstStringType(ASStringNode* node);
    const TracerType* GetConstNumberType(double d);
    const TracerType* GetConstIntType(int32_t i);
    const TracerType* GetConstUIntType(uint32_t u);
    const TracerType* GetConstNamespaceType(Namespace* ns);
    const TracerType* GetValueType(const Value& v);

    bool IsAnyType(const TracerType* t) const { return t->pTraits == pAnyTraits; }
    bool IsPrimitiveType(const TracerType* t) const;
    bool IsNumericType(const TracerType* t) const;
    bool IsIntType(const TracerType* t) const { return t->pTraits == pIntTraits; }
    bool IsUIntType(const TracerType* t) const { return t->pTraits == pUIntTraits; }
    bool IsStringType(const TracerType* t) const { return t->pTraits == pStringTraits; }
    // No object behind it: dup_plain and pop_plain will do.
    bool HoldsNoObject(const TracerType* t) const;

    // The value a constant type stands for (undefined for a non-constant).
    void MaterializeConstant(const TracerType* t, Value& result) const;

    // Merges incoming into current at a join. keepNumeric keeps int and Number apart (any instead).
    // False with VerifyError 1068 pending when one is a with-scope and the other not.
    [[nodiscard]] bool MergeTypes(const TracerType*& current, const TracerType* incoming, bool keepNumeric);
    // A constant widened to its class (a loop header met before its back edge).
    const TracerType* Widen(const TracerType* t);

    // Result types; false with an exception pending when a folding conversion raised.
    [[nodiscard]] bool InferUnaryType(TracerUnaryOp op, const TracerType* operand, const TracerType*& result);
    [[nodiscard]] bool InferBinaryType(TracerBinaryOp op, const TracerType* left, const TracerType* right,
                                       const TracerType*& result);
    // Null for an unknown sub-kind.
    const TracerType* InferLocalOpType(TracerLocalOp op, const TracerType* operand);

    uint64_t GetEntryCount() const { return EntryCount; }

private:
    // created: set when the entry is new (it holds nothing yet).
    const TracerType* Intern(uint32_t flags, const Traits* traits, uint64_t bits, bool* created = nullptr);
    bool GrowSlots();
    const TracerType* ConstOfValue(const Value& v);
    const Traits* CommonBase(const Traits* a, const Traits* b);

    VM& Vm;
    TracerArena& Arena;
    // Open addressing in the arena, at most half full: a translation's table lives and dies with it,
    // so it costs no heap calls.
    struct Slot
    {
        uint64_t Hash;
        const TracerType* pEntry; // null: free
    };
    Slot* pSlots = nullptr;
    uint64_t SlotMask = 0;
    uint64_t EntryCount = 0;
    // What constant entries name, held from the entry's making until the table dies (each entry is
    // made once, so the lists need no lookup).
    struct HeldString
    {
        HeldString* pNext;
        ASString Held;
    };
    struct HeldObject
    {
        HeldObject* pNext;
        SPtr<GcObject> Held;
    };
    HeldString* pHeldStrings = nullptr;
    HeldObject* pHeldObjects = nullptr;
    const Traits* pAnyTraits = nullptr;
    const Traits* pVoidTraits = nullptr;
    const Traits* pObjectTraits = nullptr;
    const Traits* pBooleanTraits = nullptr;
    const Traits* pNumberTraits = nullptr;
    const Traits* pIntTraits = nullptr;
    const Traits* pUIntTraits = nullptr;
    const Traits* pStringTraits = nullptr;
    const Traits* pNamespaceTraits = nullptr;
    const TracerType* pNullObject = nullptr;
    const TracerType* pUndefined = nullptr;
    const TracerType* pUnassigned = nullptr;
    const TracerType* pNoInfo = nullptr;
    const TracerType* pNoValue = nullptr;
    const TracerType* pTrue = nullptr;
    const TracerType* pFalse = nullptr;
    const TracerType* pBoolean = nullptr;
    const TracerType* pNumber = nullptr;
    const TracerType* pInt = nullptr;
    const TracerType* pUInt = nullptr;
    const TracerType* pFunction = nullptr;
    const TracerType* pAny = nullptr;
};

using TracerTypeTable = Tracer::TypeTable;

} // namespace Lodestone::Fx::AS3
