#include "fx/as3/classes/ArraySort.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/Alg.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

FunctionCompare::FunctionCompare(VM& vm, const Value& function) : Vm(vm)
{
    vm.PrepareCall(Call, function, Value::GetUndefined());
}

int FunctionCompare::operator()(const Value& a, const Value& b) const
{
    if (Vm.IsException()) return 0;
    // Bit images: the sort's copies keep the elements alive, and the call copies what it keeps.
    alignas(Value) unsigned char images[2 * sizeof(Value)];
    std::memcpy(images, static_cast<const void*>(&a), sizeof(Value));
    std::memcpy(images + sizeof(Value), static_cast<const void*>(&b), sizeof(Value));
    const Value* args = reinterpret_cast<const Value*>(images);
    Value called;
    if (!Vm.CallPrepared(Call, called, 2, args) || Vm.IsException()) return 0;
    double d;
    if (called.GetKind() == Value::kNumber)
        d = called.AsNumber();
    else if (!called.ToNumber(d) || Vm.IsException())
        return 0;
    return d < 0 || (d == 0 && std::signbit(d)) ? -1 : 1;
}

namespace
{

// The present elements as counted copies, in visiting order (dense part, then the hash in table
// order), with their pre-sort indices. Slots number the copies.
struct SortInput
{
    Lodestone::Array<Value> Copies;
    ArrayPOD<uint32_t> Indices;
    uint64_t Length = 0;
    // A dense array of primitives sorted by key runs no script: its elements are read in place
    // and permuted in place (slots are then the indices).
    Value* InPlace = nullptr;

    const Value& At(uint32_t slot) const { return InPlace ? InPlace[slot] : Copies[slot]; }
    uint32_t IndexOf(uint32_t slot) const { return InPlace ? slot : Indices[slot]; }

    // For the key modes: collects nothing when the array qualifies for the in-place sort.
    bool CollectForKeys(SparseArray& s)
    {
        if (s.GetLength() == s.GetDenseSize() && s.GetLength() <= 0xFFFFFFFFu)
        {
            Value* dense = s.GetDenseData();
            bool primitive = true;
            for (uint64_t i = 0; i < s.GetDenseSize() && primitive; ++i)
                primitive = dense[i].IsPrimitive();
            if (primitive)
            {
                Length = s.GetLength();
                InPlace = dense;
                return true;
            }
        }
        return Collect(s);
    }

    bool Collect(const SparseArray& s)
    {
        Length = s.GetLength();
        const uint64_t n = s.GetDenseSize() + s.GetSparseCount();
        if (!Copies.Reserve(n) || !Indices.Reserve(n)) return false;
        return s.ForEachElement(
            [this](uint64_t index, const Value& v)
            { return Copies.PushBack(HoldValue(v)) && Indices.PushBack(uint32_t(index)); });
    }
    uint32_t Count() const { return InPlace ? uint32_t(Length) : uint32_t(Copies.GetSize()); }
};

struct NumberRecord
{
    double Key;
    uint32_t Slot;
    // The element's kind when it is a number (its key then makes it again), else kUndefined.
    uint8_t Kind;
};
struct TextRecord
{
    // The first eight bytes, most significant first and zero-padded: unequal prefixes order the
    // texts as the byte comparison does, so most comparisons never reach the text.
    uint64_t Prefix;
    const ASStringNode* Key;
    uint32_t Slot;
};

uint64_t TextPrefix(const ASStringNode* node)
{
    uint8_t bytes[8] = {};
    std::memcpy(bytes, node->pText, node->ByteSize < 8 ? node->ByteSize : 8);
    uint64_t prefix = 0;
    for (uint8_t b : bytes)
        prefix = prefix << 8 | b;
    return prefix;
}

// Ordinal byte order of two records (ascending).
bool TextBefore(const TextRecord& x, const TextRecord& y)
{
    if (x.Prefix != y.Prefix) return x.Prefix < y.Prefix;
    const uint32_t a = x.Key->ByteSize, b = y.Key->ByteSize;
    const int c = std::memcmp(x.Key->pText, y.Key->pText, a < b ? a : b);
    return c != 0 ? c < 0 : a < b;
}

int CompareBytes(const char* a, uint32_t aSize, const char* b, uint32_t bSize, bool noCase)
{
    const uint32_t n = aSize < bSize ? aSize : bSize;
    for (uint32_t i = 0; i < n; ++i)
    {
        unsigned x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (noCase)
        {
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return aSize == bSize ? 0 : aSize < bSize ? -1 : 1;
}

// Three-way text comparison by the option bits (case, locale, descending).
int CompareText(const ASStringNode* a, const ASStringNode* b, uint32_t options)
{
    int c;
    if (options & Sort_Locale)
        c = ASString(const_cast<ASStringNode*>(a))
                .LocaleCompare(b->pText, intptr_t(b->ByteSize), !(options & Sort_CaseInsensitive));
    else
        c = CompareBytes(a->pText, a->ByteSize, b->pText, b->ByteSize, (options & Sort_CaseInsensitive) != 0);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return (options & Sort_Descending) ? -c : c;
}

// sortOn's comparison over its fields; a field missing on either side counts as equal.
class FieldCompare
{
public:
    FieldCompare(VM& vm, const Lodestone::Array<ASString>& names, const ArrayPOD<uint32_t>& options)
        : Vm(vm), Names(names), Options(options)
    {
    }
    double operator()(const Value& a, const Value& b) const
    {
        double result = 0;
        for (uint64_t i = 0; i < Names.GetSize() && result == 0; ++i)
        {
            if (Vm.IsException()) return 0;
            Value x, y;
            if (!Read(a, Names[i], x) || !Read(b, Names[i], y))
            {
                if (Vm.IsException()) return result;
                continue;
            }
            const uint32_t options = Options[i];
            if (options & Sort_Numeric)
            {
                double nx, ny;
                if (!x.ToNumber(nx) || !y.ToNumber(ny) || Vm.IsException()) return result;
                result = nx - ny;
                // A NaN difference is not 0: it ends the walk, and is not below 0.
                if (result != result) return result;
                if (options & Sort_Descending) result = -result;
            }
            else
            {
                ASString sx = Vm.GetStringManager().CreateEmptyString();
                ASString sy = Vm.GetStringManager().CreateEmptyString();
                if (!x.ToString(sx) || !y.ToString(sy)) return result;
                result = CompareText(sx.GetNode(), sy.GetNode(), options);
            }
        }
        return result;
    }

private:
    bool Read(const Value& v, const ASString& name, Value& out) const
    {
        if (IsNothing(v)) return false;
        const Multiname mn(&Vm.GetPublicNamespace(), Value::ConstructString(name));
        PropRef ref;
        FindValueProperty(ref, Vm, v, mn, FindGet);
        return ref.IsFound() && ref.GetSlotValue(out, Vm);
    }

    VM& Vm;
    const Lodestone::Array<ASString>& Names;
    const ArrayPOD<uint32_t>& Options;
};

// Steps after the sort: the unique test and the rebuild from the slots in sorted order.
template <class SlotOf, class Equal>
void Finish(VM& vm, instance::Array& array, const Value& self, Value& result, SortInput& in, uint32_t options,
            uint32_t count, SlotOf&& slotOf, Equal&& equal)
{
    if ((options & Sort_UniqueSort) && count >= 2)
        for (uint32_t i = 0; i + 1 < count; ++i)
            if (equal(i, i + 1))
            {
                result.SetNull();
                return;
            }
    if (options & Sort_ReturnIndexedArray)
    {
        Value made;
        if (!vm.MakeArray(made))
        {
            if (!vm.IsException()) ThrowMemoryError(vm);
            return;
        }
        SparseArray& out = static_cast<instance::Array*>(made.GetObject())->GetStorage();
        for (uint32_t i = 0; i < count; ++i)
        {
            Value index;
            index.SetUInt32(in.IndexOf(slotOf(i)));
            if (!out.PushBack(index)) return ThrowMemoryError(vm);
        }
        if (count < in.Length && !out.Resize(in.Length)) return ThrowMemoryError(vm);
        result.Swap(made);
        return;
    }
    if (in.InPlace)
    {
        // Position i takes the value of slot slotOf(i): the permutation is followed cycle by cycle,
        // whole values moving bit for bit (no count changes), each position marked once filled.
        ArrayPOD<uint64_t> filled;
        if (!filled.Resize((uint64_t(count) + 63) / 64)) return ThrowMemoryError(vm);
        std::memset(filled.GetDataPtr(), 0, filled.GetSize() * sizeof(uint64_t));
        const auto mark = [&](uint32_t i) { filled[i / 64] |= uint64_t(1) << (i % 64); };
        const auto done = [&](uint32_t i) { return (filled[i / 64] >> (i % 64)) & 1; };
        alignas(Value) unsigned char held[sizeof(Value)];
        for (uint32_t start = 0; start < count; ++start)
        {
            if (done(start)) continue;
            std::memcpy(held, static_cast<const void*>(in.InPlace + start), sizeof(Value));
            uint32_t i = start;
            for (uint32_t from = slotOf(i); from != start; i = from, from = slotOf(i))
            {
                std::memcpy(static_cast<void*>(in.InPlace + i), static_cast<const void*>(in.InPlace + from),
                            sizeof(Value));
                mark(i);
            }
            std::memcpy(static_cast<void*>(in.InPlace + i), held, sizeof(Value));
            mark(i);
        }
        result.Assign(self);
        return;
    }
    SparseArray sorted;
    for (uint32_t i = 0; i < count; ++i)
        if (!sorted.PushBackMove(in.Copies[slotOf(i)])) return ThrowMemoryError(vm);
    if (count < in.Length && !sorted.Resize(in.Length)) return ThrowMemoryError(vm);
    array.GetStorage().Swap(sorted);
    result.Assign(self);
}

} // namespace

void ArraySort(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    instance::Array* array = AsArray(self);
    if (!array) return ThrowTypeError(vm, 1034);
    Value function;
    uint32_t options = 0;
    if (argc > 0)
    {
        if (IsObjectOrFunction(argv[0]))
            function = HoldValue(argv[0]);
        else
        {
            int32_t o;
            if (!argv[0].ToInt32(o)) return;
            options = uint32_t(o);
        }
    }
    if (argc > 1)
    {
        int32_t o;
        if (!argv[1].ToInt32(o)) return;
        options = uint32_t(o);
    }

    SortInput in;
    const bool byFunction = !IsNothing(function);
    if (!(byFunction ? in.Collect(array->GetStorage()) : in.CollectForKeys(array->GetStorage())))
        return ThrowMemoryError(vm);
    const uint32_t count = in.Count();
    const bool descending = (options & Sort_Descending) != 0;

    if (byFunction)
    {
        // Each record carries a bit image of its element (the copies own them and stay unchanged
        // while the sort runs): the partitions read the records in order rather than jumping to
        // the copies. The comparisons, and so the order, are those of sorting the slots alone.
        struct FunctionRecord
        {
            alignas(Value) unsigned char Image[sizeof(Value)];
            uint32_t Slot;
            const Value& Element() const { return *reinterpret_cast<const Value*>(Image); }
        };
        ArrayPOD<FunctionRecord> records;
        if (!records.Resize(count)) return ThrowMemoryError(vm);
        for (uint32_t i = 0; i < count; ++i)
        {
            std::memcpy(records[i].Image, static_cast<const void*>(&in.Copies[i]), sizeof(Value));
            records[i].Slot = i;
        }
        const FunctionCompare compare(vm, function);
        const auto cmp = [&](const FunctionRecord& x, const FunctionRecord& y)
        { return descending ? compare(y.Element(), x.Element()) : compare(x.Element(), y.Element()); };
        Alg::QuickSortRange(records.GetDataPtr(), 0, count,
                            [&](const FunctionRecord& x, const FunctionRecord& y) { return cmp(x, y) < 0; });
        Finish(
            vm, *array, self, result, in, options, count, [&](uint32_t i) { return records[i].Slot; },
            [&](uint32_t i, uint32_t j) { return cmp(records[i], records[j]) == 0; });
        return;
    }
    if (options & Sort_Numeric)
    {
        ArrayPOD<NumberRecord> records;
        if (!records.Resize(count)) return ThrowMemoryError(vm);
        bool numbers = in.InPlace != nullptr;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Keys are converted once; a conversion that raises leaves the array unchanged.
            const Value& v = in.At(i);
            if (!v.ToNumber(records[i].Key) || vm.IsException()) return;
            records[i].Slot = i;
            const Value::Kind kind = v.GetKind();
            const bool number = kind == Value::kInt || kind == Value::kUInt || kind == Value::kNumber;
            records[i].Kind = uint8_t(number ? kind : Value::kUndefined);
            numbers &= number;
        }
        if (descending)
            Alg::QuickSortRange(records.GetDataPtr(), 0, count,
                                [](const NumberRecord& x, const NumberRecord& y) { return x.Key > y.Key; });
        else
            Alg::QuickSortRange(records.GetDataPtr(), 0, count,
                                [](const NumberRecord& x, const NumberRecord& y) { return x.Key < y.Key; });
        // An array of numbers sorted in place is written from the records in order: each key with
        // its kind is its element again (a Number's key is its own bits), so the elements need not
        // be moved along the permutation, whose reads are scattered over the whole array.
        if (numbers && !(options & (Sort_UniqueSort | Sort_ReturnIndexedArray)))
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                const NumberRecord& r = records[i];
                Value& to = in.InPlace[i];
                if (r.Kind == Value::kNumber)
                    to.SetNumber(r.Key);
                else if (r.Kind == Value::kInt)
                    to.SetInt(int32_t(r.Key));
                else
                    to.SetUInt32(uint32_t(r.Key));
            }
            result.Assign(self);
            return;
        }
        Finish(
            vm, *array, self, result, in, options, count, [&](uint32_t i) { return records[i].Slot; },
            [&](uint32_t i, uint32_t j) { return records[i].Key == records[j].Key; });
        return;
    }
    // Strings are their own keys (nothing runs script while the keys sort, so the elements stay);
    // other values keep their converted text alive here.
    Lodestone::Array<ASString> keys;
    ArrayPOD<TextRecord> records;
    if (!records.Resize(count)) return ThrowMemoryError(vm);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Value& v = in.At(i);
        const ASStringNode* node;
        if (v.IsString() && !v.IsNull())
            node = v.GetStringNode();
        else
        {
            ASString s = vm.GetStringManager().CreateEmptyString();
            if (!v.ToString(s) || vm.IsException()) return;
            if (!keys.PushBack(s)) return ThrowMemoryError(vm);
            node = s.GetNode();
        }
        records[i] = {TextPrefix(node), node, i};
    }
    if (!(options & (Sort_CaseInsensitive | Sort_Locale)))
    {
        if (descending)
            Alg::QuickSortRange(records.GetDataPtr(), 0, count,
                                [](const TextRecord& x, const TextRecord& y) { return TextBefore(y, x); });
        else
            Alg::QuickSortRange(records.GetDataPtr(), 0, count, TextBefore);
    }
    else
        Alg::QuickSortRange(records.GetDataPtr(), 0, count,
                            [options](const TextRecord& x, const TextRecord& y)
                            { return CompareText(x.Key, y.Key, options) < 0; });
    Finish(
        vm, *array, self, result, in, options, count, [&](uint32_t i) { return records[i].Slot; },
        [&](uint32_t i, uint32_t j) { return CompareText(records[i].Key, records[j].Key, options) == 0; });
}

void ArraySortOn(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    instance::Array* array = AsArray(self);
    if (!array) return ThrowTypeError(vm, 1034);
    Lodestone::Array<ASString> names;
    const Value& nameArg = argv[0];
    if (instance::Array* list = AsArray(nameArg))
    {
        const SparseArray& s = list->GetStorage();
        for (uint64_t i = 0; i < s.GetLength(); ++i)
        {
            ASString name = vm.GetStringManager().CreateEmptyString();
            const Value element = HoldValue(s.At(i));
            if (!element.ToString(name)) return;
            if (!names.PushBack(name)) return ThrowMemoryError(vm);
        }
    }
    else
    {
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!nameArg.ToString(name)) return;
        if (!names.PushBack(name)) return ThrowMemoryError(vm);
    }
    if (names.GetSize() == 0)
    {
        result.SetNull();
        return;
    }
    ArrayPOD<uint32_t> options;
    if (!options.Resize(names.GetSize())) return ThrowMemoryError(vm);
    for (uint64_t i = 0; i < names.GetSize(); ++i)
        options[i] = 0;
    if (argc > 1 && !IsNothing(argv[1]))
    {
        if (instance::Array* list = AsArray(argv[1]))
        {
            // An options list of another length than the names leaves every field at 0.
            const SparseArray& s = list->GetStorage();
            if (s.GetLength() == names.GetSize())
                for (uint64_t i = 0; i < names.GetSize(); ++i)
                    if (!HoldValue(s.At(i)).ToUInt32(options[i])) return;
        }
        else
        {
            uint32_t all;
            if (!argv[1].ToUInt32(all)) return;
            for (uint64_t i = 0; i < names.GetSize(); ++i)
                options[i] = all;
        }
    }

    SortInput in;
    if (!in.Collect(array->GetStorage())) return ThrowMemoryError(vm);
    const uint32_t count = in.Count();
    ArrayPOD<uint32_t> slots;
    if (!slots.Resize(count)) return ThrowMemoryError(vm);
    for (uint32_t i = 0; i < count; ++i)
        slots[i] = i;
    const FieldCompare compare(vm, names, options);
    Alg::QuickSortRange(slots.GetDataPtr(), 0, count,
                        [&](uint32_t x, uint32_t y) { return compare(in.Copies[x], in.Copies[y]) < 0; });
    Finish(
        vm, *array, self, result, in, options[0], count, [&](uint32_t i) { return slots[i]; },
        [&](uint32_t i, uint32_t j) { return compare(in.Copies[slots[i]], in.Copies[slots[j]]) == 0; });
}

int CompareSortText(const ASStringNode* a, const ASStringNode* b, uint32_t options)
{
    return CompareText(a, b, options);
}

} // namespace Lodestone::Fx::AS3::Classes
