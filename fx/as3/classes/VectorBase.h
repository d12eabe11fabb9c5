#pragma once
// The element store of the vector classes: one typed array per element type (int, uint, double,
// counted string nodes, script Values) with the growth rules, the element conversions and the
// fixed-length checks. Elements are stored unboxed; type-independent code (the callback methods,
// join, conversions between vectors) reads and appends through the VectorAccess table instead of
// per-type copies.
//
// Threading: the movie's script thread. Errors: operations answer false with a script error
// pending (RangeError 1125/1126, TypeError 1034, MemoryError 1000 when the array cannot grow); the
// store keeps what was done before the error.
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include "fx/as3/vm/Conversions.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Lodestone::Fx::AS3
{

// The element-access table: what code that does not know the element type uses.
class VectorAccess
{
public:
    virtual ~VectorAccess() = default;
    virtual uint32_t GetSize() const = 0;
    // The element at index into result, releasing what result held.
    virtual void GetValue(uint64_t index, Value& result) const = 0;
    // The same into a value that holds nothing.
    virtual void GetValueUnsafe(uint64_t index, Value& result) const = 0;
    // Appends a value that already has the element type (no conversion, no fixed check).
    [[nodiscard]] virtual bool PushBackValue(const Value& value) = 0;
};

namespace VectorDetail
{

inline void Throw(VM& vm, int32_t id, bool range)
{
    if (range)
        vm.ThrowRangeError(FormatErrorText(id, vm));
    else
        vm.ThrowTypeError(FormatErrorText(id, vm));
}

// Capacity for n elements: 0, else n rounded up to a multiple of 4.
constexpr uint64_t RoundCapacity(uint64_t n)
{
    return (n + 3) & ~uint64_t(3);
}

// Makes out a number of that kind, releasing what it held; the payload is the caller's to write.
// The flags word is written whole: patching only the kind bits would read it back first, and in a
// loop reading into one value that chains every read to the store of the one before.
inline Value::Word0& StoreNumberKind(Value& out, uint32_t kind)
{
    out.ReleaseRef();
    out.SetFlags(kind);
    return out.GetPayload().W0;
}

// The largest element block a vector asks for. A script length near 2^32 would otherwise have the
// heap commit tens of gigabytes before anything fails; beyond this it is refused at once.
inline constexpr uint64_t MaxVectorBytes = uint64_t(1) << 32;

} // namespace VectorDetail

// Per element type: how an element is kept, released, read into a Value and converted from one.
// Held is what a conversion produces (owning its reference while in transit).
template <class T>
struct VectorElement;

template <>
struct VectorElement<int32_t>
{
    using Held = int32_t;
    static Held Blank(VM&) { return 0; }
    static int32_t Initial(VM&) { return 0; }
    static void Construct(int32_t* slot, int32_t e) { *slot = e; }
    static void Destroy(int32_t*) {}
    static int32_t Raw(int32_t h) { return h; }
    static void Read(int32_t e, Value& out) { VectorDetail::StoreNumberKind(out, Value::kInt).IValue = e; }
    static bool Convert(VM&, const ClassTraits*, const Value& v, int32_t& out) { return v.ToInt32(out); }
    // Numbers convert without running script.
    static int32_t FromTyped(const Value& v)
    {
        int32_t r = 0;
        if (v.GetKind() == Value::kInt || v.GetKind() == Value::kUInt) return v.AsInt();
        (void)v.ToInt32(r);
        return r;
    }
    static bool Same(int32_t a, int32_t b) { return a == b; }
};

template <>
struct VectorElement<uint32_t>
{
    using Held = uint32_t;
    static Held Blank(VM&) { return 0; }
    static uint32_t Initial(VM&) { return 0; }
    static void Construct(uint32_t* slot, uint32_t e) { *slot = e; }
    static void Destroy(uint32_t*) {}
    static uint32_t Raw(uint32_t h) { return h; }
    static void Read(uint32_t e, Value& out) { VectorDetail::StoreNumberKind(out, Value::kUInt).UIValue = e; }
    static bool Convert(VM&, const ClassTraits*, const Value& v, uint32_t& out) { return v.ToUInt32(out); }
    static uint32_t FromTyped(const Value& v)
    {
        uint32_t r = 0;
        if (v.GetKind() == Value::kInt || v.GetKind() == Value::kUInt) return v.AsUInt();
        (void)v.ToUInt32(r);
        return r;
    }
    static bool Same(uint32_t a, uint32_t b) { return a == b; }
};

template <>
struct VectorElement<double>
{
    using Held = double;
    static Held Blank(VM&) { return 0; }
    static double Initial(VM&) { return 0.0; }
    static void Construct(double* slot, double e) { *slot = e; }
    static void Destroy(double*) {}
    static double Raw(double h) { return h; }
    static void Read(double e, Value& out) { VectorDetail::StoreNumberKind(out, Value::kNumber).NValue = e; }
    static bool Convert(VM&, const ClassTraits*, const Value& v, double& out) { return v.ToNumber(out); }
    static double FromTyped(const Value& v)
    {
        switch (v.GetKind())
        {
        case Value::kInt:
            return double(v.AsInt());
        case Value::kUInt:
            return double(v.AsUInt());
        default:
            return v.AsNumber();
        }
    }
    static bool Same(double a, double b) { return a == b; }
};

// String elements: a node holding one reference; a null pointer and the manager's null node both
// stand for null.
template <>
struct VectorElement<ASStringNode*>
{
    using Held = ASString;
    static Held Blank(VM& vm) { return vm.GetStringManager().CreateNullString(); }
    static ASStringNode* Initial(VM& vm) { return vm.GetStringManager().CreateNullString().GetNode(); }
    static void Construct(ASStringNode** slot, ASStringNode* e)
    {
        if (e) e->AddRef();
        *slot = e;
    }
    static void Destroy(ASStringNode** slot)
    {
        if (*slot) (*slot)->Release();
    }
    static ASStringNode* Raw(const ASString& h) { return h.GetNode(); }
    static void Read(ASStringNode* e, Value& out)
    {
        if (!e)
            out.SetNull();
        else
            out.SetStringNode(e);
    }
    static bool Convert(VM& vm, const ClassTraits*, const Value& v, ASString& out)
    {
        if (IsNothingValue(v))
        {
            out = vm.GetStringManager().CreateNullString();
            return true;
        }
        return v.ToString(out);
    }
    static ASStringNode* FromTyped(const Value& v) { return v.IsString() ? v.GetStringNode() : nullptr; }
    static bool Same(const ASStringNode* a, const ASStringNode* b)
    {
        if (a == b) return true;
        const bool aNull = !a || a == a->pOwner->GetNullStringNode();
        const bool bNull = !b || b == b->pOwner->GetNullStringNode();
        if (aNull || bNull) return aNull && bNull;
        return a->ByteSize == b->ByteSize && std::memcmp(a->pText, b->pText, a->ByteSize) == 0;
    }
    static bool IsNothingValue(const Value& v) { return v.IsUndefined() || v.IsNull(); }
};

template <>
struct VectorElement<Value>
{
    using Held = Value;
    static Held Blank(VM&) { return Value(); }
    static Value Initial(VM&) { return Value::GetNull(); }
    static void Construct(Value* slot, const Value& e) { new (slot) Value(e); }
    static void Destroy(Value* slot) { slot->~Value(); }
    static const Value& Raw(const Value& h) { return h; }
    static void Read(const Value& e, Value& out) { out.Assign(e); }
    static bool Convert(VM& vm, const ClassTraits* element, const Value& v, Value& out)
    {
        if (!element)
        {
            out.Assign(v);
            return true;
        }
        if (element->Coerce(v, out)) return true;
        if (!vm.IsException()) VectorDetail::Throw(vm, 1034, false);
        return false;
    }
    static const Value& FromTyped(const Value& v) { return v; }
    static bool Same(const Value& a, const Value& b) { return StrictEqual(a, b); }
};

template <class T>
class VectorBase final : public VectorAccess
{
public:
    using Rules = VectorElement<T>;
    using Held = typename Rules::Held;

    explicit VectorBase(VM& vm) : pVM(&vm), pHeap(vm.GetHeap()) {}
    ~VectorBase() override { Clear(); }
    VectorBase(const VectorBase&) = delete;
    VectorBase& operator=(const VectorBase&) = delete;

    // ---- the element-access table
    uint32_t GetSize() const override { return uint32_t(Size); }
    void GetValue(uint64_t index, Value& result) const override { Rules::Read(Data[index], result); }
    void GetValueUnsafe(uint64_t index, Value& result) const override { Rules::Read(Data[index], result); }
    bool PushBackValue(const Value& value) override { return Append(Rules::FromTyped(value)); }

    uint64_t GetLength() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    T* GetData() { return Data; }
    const T* GetData() const { return Data; }
    const T& At(uint64_t index) const { return Data[index]; }
    bool IsFixed() const { return Fixed; }
    void SetFixed(bool on) { Fixed = on; }
    VM& GetVM() const { return *pVM; }

    // RangeError 1126 on a fixed vector.
    [[nodiscard]] bool CheckFixed()
    {
        if (!Fixed) return true;
        VectorDetail::Throw(*pVM, 1126, true);
        return false;
    }

    // Room for n elements in all; MemoryError 1000 when the heap refuses. Reserving first keeps a
    // huge length from filling anything before it fails.
    [[nodiscard]] bool Reserve(uint64_t n)
    {
        if (n <= Capacity) return true;
        return SetCapacity(VectorDetail::RoundCapacity(n));
    }

    [[nodiscard]] bool Resize(uint64_t n) { return CheckFixed() && ResizeUnchecked(n); }
    // Without the fixed check (the sort's write-back keeps the length).
    [[nodiscard]] bool ResizeUnchecked(uint64_t n)
    {
        if (n > Size)
        {
            if (n > Capacity && !SetCapacity(VectorDetail::RoundCapacity(n + n / 4))) return false;
            const T initial = Rules::Initial(*pVM);
            for (uint64_t i = Size; i < n; ++i)
                Rules::Construct(Data + i, initial);
            Size = n;
            return true;
        }
        for (uint64_t i = Size; i-- > n;)
            Rules::Destroy(Data + i);
        Size = n;
        if (n == 0)
            (void)SetCapacity(0);
        else if (n < Capacity / 2)
            (void)SetCapacity(VectorDetail::RoundCapacity(n));
        return true;
    }

    [[nodiscard]] bool PushBack(const T& e)
    {
        if (Size < Capacity && !Fixed) [[likely]]
        {
            Rules::Construct(Data + Size, e);
            ++Size;
            return true;
        }
        return CheckFixed() && Append(e);
    }
    // Appends one element by the growth rule; no fixed check.
    [[nodiscard]] bool Append(const T& e)
    {
        if (Size == Capacity && !Grow(Size + 1)) return false;
        Rules::Construct(Data + Size, e);
        ++Size;
        return true;
    }

    // Inserts count values (already of the element type) at pos, in order.
    [[nodiscard]] bool InsertValues(uint64_t pos, const Value* values, uint64_t count)
    {
        if (count == 0) return true;
        if (Size + count > Capacity && !Grow(Size + count)) return false;
        std::memmove(static_cast<void*>(Data + pos + count), static_cast<const void*>(Data + pos),
                     (Size - pos) * sizeof(T));
        for (uint64_t i = 0; i < count; ++i)
            Rules::Construct(Data + pos + i, Rules::FromTyped(values[i]));
        Size += count;
        return true;
    }

    // Removes [pos, pos + count): released from the last backwards, the rest moves down.
    void RemoveRange(uint64_t pos, uint64_t count)
    {
        if (count == 0) return;
        for (uint64_t i = pos + count; i-- > pos;)
            Rules::Destroy(Data + i);
        std::memmove(static_cast<void*>(Data + pos), static_cast<const void*>(Data + pos + count),
                     (Size - pos - count) * sizeof(T));
        Size -= count;
        if (Size == 0)
            (void)SetCapacity(0);
        else if (Size < Capacity / 2)
            (void)SetCapacity(VectorDetail::RoundCapacity(Size));
    }

    // Replaces the element at index (in range).
    void Replace(uint64_t index, const T& e)
    {
        // Built beside the slot first: e may be the element being replaced.
        alignas(T) unsigned char fresh[sizeof(T)];
        Rules::Construct(reinterpret_cast<T*>(fresh), e);
        Rules::Destroy(Data + index);
        std::memcpy(static_cast<void*>(Data + index), fresh, sizeof(T));
    }

    void SwapElements(uint64_t a, uint64_t b)
    {
        alignas(T) unsigned char tmp[sizeof(T)];
        std::memcpy(tmp, static_cast<const void*>(Data + a), sizeof(T));
        std::memcpy(static_cast<void*>(Data + a), static_cast<const void*>(Data + b), sizeof(T));
        std::memcpy(static_cast<void*>(Data + b), tmp, sizeof(T));
    }

    // The value converted to the element type; TypeError 1034 on a refusal, or the conversion's own
    // error.
    [[nodiscard]] bool CoerceElement(const ClassTraits* element, const Value& value, Held& out)
    {
        return Rules::Convert(*pVM, element, value, out);
    }

    // Every value's class is the element class or derives from it; TypeError 1034 at the first that
    // is not. Nothing is converted.
    [[nodiscard]] bool CheckCorrectType(uint64_t count, const Value* values, const ClassTraits& element)
    {
        for (uint64_t i = 0; i < count; ++i)
            if (!Traits::IsParentTypeOf(element, pVM->GetClassTraitsOfValue(values[i])))
            {
                VectorDetail::Throw(*pVM, 1034, false);
                return false;
            }
        return true;
    }

    // v[index] = value.
    [[nodiscard]] bool SetAt(uint32_t index, const Value& value, const ClassTraits* element)
    {
        if ((Fixed && index >= Size) || index > Size)
        {
            VectorDetail::Throw(*pVM, 1125, true);
            return false;
        }
        if (index == Size && !Resize(uint64_t(Size) + 1)) return false;
        Held held = Rules::Blank(*pVM);
        if (!CoerceElement(element, value, held)) return false;
        // The conversion may have run script that shortened the vector.
        if (index >= Size)
        {
            VectorDetail::Throw(*pVM, 1125, true);
            return false;
        }
        Replace(index, Rules::Raw(held));
        return true;
    }

    // The element at index; RangeError 1125 past the end; a negative index leaves result alone.
    [[nodiscard]] bool GetValueAt(int64_t index, Value& result) const
    {
        // One unsigned test takes the in-range case: a negative index reads as a huge one.
        if (uint64_t(index) < Size) [[likely]]
        {
            Rules::Read(Data[index], result);
            return true;
        }
        return index < 0 || ThrowOutOfRange();
    }

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
    {
        if constexpr (std::is_same_v<T, Value>)
            for (uint64_t i = 0; i < Size; ++i)
                Data[i].ForEachChild_GC(collector, visitor);
        (void)collector, (void)visitor;
    }

private:
    [[gnu::cold, gnu::noinline]] bool ThrowOutOfRange() const
    {
        VectorDetail::Throw(*pVM, 1125, true);
        return false;
    }

    bool Grow(uint64_t n) { return SetCapacity(VectorDetail::RoundCapacity(n + n / 4)); }

    bool SetCapacity(uint64_t capacity)
    {
        if (capacity == Capacity) return true;
        if (capacity == 0)
        {
            if (Data) pHeap->Free(Data);
            Data = nullptr;
            Capacity = 0;
            return true;
        }
        // Elements are moved bytewise: every element type is relocatable.
        void* moved = nullptr;
        if (capacity <= VectorDetail::MaxVectorBytes / sizeof(T))
            moved = Data ? pHeap->Realloc(Data, capacity * sizeof(T)) : pHeap->Alloc(capacity * sizeof(T));
        if (!moved)
        {
            Classes::ThrowMemoryError(*pVM);
            return false;
        }
        Data = static_cast<T*>(moved);
        Capacity = capacity;
        return true;
    }

    void Clear()
    {
        for (uint64_t i = Size; i-- > 0;)
            Rules::Destroy(Data + i);
        Size = 0;
        (void)SetCapacity(0);
    }

    bool Fixed = false;
    VM* pVM;
    T* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
    MemoryHeap* pHeap;
};

} // namespace Lodestone::Fx::AS3
