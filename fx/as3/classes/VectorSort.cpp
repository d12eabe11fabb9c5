// The vector sort: by a script compare function or by Array's option bits, on Array's range
// quicksort. It sorts counted copies of the elements taken at the start and writes them back at
// the end, so a compare function that resizes or empties the vector cannot leave the sort reading
// freed storage; the vector then holds the sorted copies.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/ArraySort.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "kernel/Alg.h"
#include "kernel/Array.h"

#include <type_traits>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

struct NumberKey
{
    double Key;
    uint32_t Index;
};

struct TextKey
{
    const ASStringNode* Key;
    uint32_t Index;
};

// Numbers are copied as they are; strings and Values as counted Values.
template <class T>
using SortCopy = std::conditional_t<std::is_arithmetic_v<T>, T, Value>;
template <class T>
using SortCopies = std::conditional_t<std::is_arithmetic_v<T>, ArrayPOD<T>, Lodestone::Array<Value>>;

template <class T>
Value AsValue(const SortCopy<T>& copy)
{
    if constexpr (std::is_arithmetic_v<T>)
    {
        Value v;
        VectorElement<T>::Read(copy, v);
        return v;
    }
    else
        return copy;
}

template <class T>
T Raw(const SortCopy<T>& copy)
{
    if constexpr (std::is_arithmetic_v<T>)
        return copy;
    else
        return VectorElement<T>::FromTyped(copy);
}

// Function kinds and objects are compare candidates; anything else gives the option bits.
bool IsCompareCandidate(const Value& v)
{
    const Value::Kind k = v.GetKind();
    return (k >= Value::kThunk && k <= Value::kVTableInd) || k >= Value::kObject;
}

// The sorted copies (in order) back into the vector, or into a new vector of its class.
template <class T>
void Deliver(VM& vm, instance::TypedVector<T>& v, const Value& self, Value& result,
             const SortCopies<T>& copies, const uint32_t* order, uint64_t count, bool intoNew)
{
    if (intoNew)
    {
        Value made;
        v.GetInstanceTraits().MakeObject(made);
        auto* out = AsVector<T>(made);
        if (!out) return ThrowMemoryError(vm);
        if (!out->GetStore().Reserve(count)) return;
        for (uint64_t i = 0; i < count; ++i)
            if (!out->GetStore().Append(Raw<T>(copies[order[i]]))) return;
        result.Swap(made);
        return;
    }
    // The length may have changed under a compare function: it becomes the sorted count, with no
    // fixed-length check.
    VectorBase<T>& store = v.GetStore();
    if (!store.ResizeUnchecked(count)) return;
    for (uint64_t i = 0; i < count; ++i)
        store.Replace(i, Raw<T>(copies[order[i]]));
    result.Assign(self);
}

} // namespace

template <class T>
void VectorSort(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    instance::TypedVector<T>* v = AsVector<T>(self);
    if (!v) return ThrowTypeError(vm, 1034);
    const Value holder = HoldValue(self);
    Value function;
    uint32_t options = 0;
    if (argc > 0)
    {
        const Value& argument = argv[0];
        if (IsCompareCandidate(argument))
        {
            if (!argument.IsNull()) function = HoldValue(argument);
        }
        else if (!argument.IsUndefined())
        {
            int32_t bits;
            if (!argument.ToInt32(bits))
            {
                vm.ClearException();
                return ThrowTypeError(vm, 1034);
            }
            options = uint32_t(bits);
        }
    }

    const VectorBase<T>& store = v->GetStore();
    const uint64_t count = store.GetLength();
    SortCopies<T> copies;
    ArrayPOD<uint32_t> order;
    if (!copies.Reserve(count) || !order.Resize(count)) return ThrowMemoryError(vm);
    for (uint64_t i = 0; i < count; ++i)
    {
        if constexpr (std::is_arithmetic_v<T>)
            (void)copies.PushBack(store.At(i));
        else
        {
            Value e;
            store.GetValueUnsafe(i, e);
            (void)copies.PushBack(e);
        }
        order[i] = uint32_t(i);
    }
    const bool intoNew = (options & Sort_ReturnIndexedArray) != 0;

    if (!function.IsUndefined())
    {
        const FunctionCompare compare(vm, function);
        Alg::QuickSortRange(order.GetDataPtr(), 0, count, [&](uint32_t x, uint32_t y)
                            { return compare(AsValue<T>(copies[x]), AsValue<T>(copies[y])) < 0; });
        // A comparison that raised made every later one read 0: the order reached still goes back.
        return Deliver<T>(vm, *v, self, result, copies, order.GetDataPtr(), count, intoNew);
    }

    const bool unique = (options & Sort_UniqueSort) != 0;
    if (options & Sort_Numeric)
    {
        ArrayPOD<NumberKey> keys;
        if (!keys.Resize(count)) return ThrowMemoryError(vm);
        for (uint64_t i = 0; i < count; ++i)
        {
            double key;
            if constexpr (std::is_arithmetic_v<T>)
                key = double(copies[i]);
            else if (!copies[i].ToNumber(key) || vm.IsException())
                return; // the vector is left as it was
            keys[i] = {key, uint32_t(i)};
        }
        if (options & Sort_Descending)
            Alg::QuickSortRange(keys.GetDataPtr(), 0, count,
                                [](const NumberKey& x, const NumberKey& y) { return x.Key > y.Key; });
        else
            Alg::QuickSortRange(keys.GetDataPtr(), 0, count,
                                [](const NumberKey& x, const NumberKey& y) { return x.Key < y.Key; });
        for (uint64_t i = 0; i < count; ++i)
        {
            // Neither less nor greater: equal (NaN included).
            if (unique && i + 1 < count && !(keys[i].Key < keys[i + 1].Key) &&
                !(keys[i].Key > keys[i + 1].Key))
                return result.SetNull();
            order[i] = keys[i].Index;
        }
        return Deliver<T>(vm, *v, self, result, copies, order.GetDataPtr(), count, intoNew);
    }

    Lodestone::Array<ASString> texts;
    ArrayPOD<TextKey> keys;
    if (!texts.Reserve(count) || !keys.Resize(count)) return ThrowMemoryError(vm);
    for (uint64_t i = 0; i < count; ++i)
    {
        ASString s = vm.GetStringManager().CreateEmptyString();
        if (!AsValue<T>(copies[i]).ToString(s) || vm.IsException()) return;
        (void)texts.PushBack(s);
        keys[i] = {s.GetNode(), uint32_t(i)};
    }
    Alg::QuickSortRange(keys.GetDataPtr(), 0, count,
                        [options](const TextKey& x, const TextKey& y)
                        { return CompareSortText(x.Key, y.Key, options) < 0; });
    for (uint64_t i = 0; i < count; ++i)
    {
        if (unique && i + 1 < count && CompareSortText(keys[i].Key, keys[i + 1].Key, options) == 0)
            return result.SetNull();
        order[i] = keys[i].Index;
    }
    Deliver<T>(vm, *v, self, result, copies, order.GetDataPtr(), count, intoNew);
}

template void VectorSort<int32_t>(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*);
template void VectorSort<uint32_t>(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*);
template void VectorSort<double>(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*);
template void VectorSort<ASStringNode*>(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*);
template void VectorSort<Value>(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*);

} // namespace Lodestone::Fx::AS3::Classes
