/*
 * Stores a script array as a block of pointers to separately allocated Values, with null for an
 * absent element, and builds resizing, text conversion, concatenation, sorting and member access
 * on it. Size changes pass through ResizeStorage, which moves pointers but frees no values; the
 * callers that shrink release the values first through DropElement. A sort works on private
 * pointer blocks in a SortSession while script sees the array and a working copy. During that time
 * pSort makes NoteChange and DropElement record changes and keep the starting values alive, until
 * Close hands the blocks over and clears pSort.
 */
#include "fx/as2/ArrayObject.h"

#include "fx/ASUtils.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

enum class IndexName
{
    Plain,           // not all digits (and not starting with one), or above INT32_MAX
    Index,           // all digits; the empty name is element 0
    DigitsThenOther, // leading digits followed by other characters
};

// Sorts a member name into one of the three kinds and writes index only for Index. "12" gives 12
// and "007" gives 7; "12a" is DigitsThenOther, "a1" is Plain, and "2147483648" is Plain because it
// passes INT32_MAX.
IndexName ParseIndex(const ASString& name, uint32_t* index)
{
    const char* text = name.ToCStr();
    const unsigned size = name.GetSize();
    uint64_t value = 0;
    bool overflow = false;
    for (unsigned i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9') return i > 0 ? IndexName::DigitsThenOther : IndexName::Plain;
        // After the limit is passed the value stops growing, so it cannot wrap, but the scan goes
        // on: a later non-digit must still give DigitsThenOther.
        if (!overflow)
        {
            value = value * 10 + unsigned(c - '0');
            overflow = value > uint64_t(INT32_MAX);
        }
    }
    if (overflow) return IndexName::Plain;
    *index = uint32_t(value);
    return IndexName::Index;
}

// Elements are built by placement new in a raw block, so the destructor and the release of the
// memory are two separate steps.
void FreeElement(Value* element)
{
    element->~Value();
    Memory::Free(element);
}

} // namespace

ArrayObject::~ArrayObject()
{
    ReleaseArrayParts(ReleaseMode::Destroy);
}

void ArrayObject::Finalize()
{
    ReleaseArrayParts(ReleaseMode::Finalize);
    Object::Finalize();
}

// Shared by the destructor and Finalize; mode decides how much of each value is still to be
// released. A second call finds null fields and does nothing.
void ArrayObject::ReleaseArrayParts(ReleaseMode mode)
{
    if (pText)
    {
        Memory::Free(pText);
        pText = nullptr;
    }
    // The fields are detached before the first release, so code reached through a release sees an
    // empty array and not slots that are being freed.
    Value** elements = pElements;
    const uint64_t size = Size;
    pElements = nullptr;
    Size = 0;
    Capacity = 0;
    for (uint64_t i = 0; i < size; ++i)
    {
        Value* element = elements[i];
        if (!element) continue;
        // During a sort the session still points at the values it began with; DropElement spares
        // those and frees the others.
        if (pSort)
            DropElement(element);
        else if (mode == ReleaseMode::Destroy)
            FreeElement(element);
        else
        {
            // Objects, functions and properties were children: the collector dropped them.
            Detail::ReleaseValueForOwner(*element);
            Memory::Free(element);
        }
    }
    if (elements) Memory::Free(elements);
}

void ArrayObject::ForEachChild(RefCountCollector* collector, Operation op)
{
    ForEachPlainChild(collector, op);
    for (uint64_t i = 0; i < Size; ++i)
        if (const Value* element = pElements[i]) ForEachValueChild(collector, op, *element);
}

// ---- storage

bool ArrayObject::Reallocate(uint64_t capacity)
{
    // Capacities are kept in multiples of four: 5 becomes 8, 8 stays 8 and 0 stays 0.
    // SortSession::Open rounds the same way, so its blocks can become array storage.
    capacity = (capacity + 3) / 4 * 4;
    if (capacity == Capacity) return true;
    if (capacity == 0)
    {
        Memory::Free(pElements);
        pElements = nullptr;
        Capacity = 0;
        return true;
    }
    AllocInfo info(StatId_ActionScript);
    auto** block =
        static_cast<Value**>(Memory::AllocAutoHeap(this, size_t(capacity * sizeof(Value*)), &info));
    // The old block is freed only after the new one is there, so a refusal leaves elements, Size
    // and Capacity as they were.
    if (!block) return false;
    const uint64_t keep = Size < capacity ? Size : capacity;
    if (keep) std::memcpy(block, pElements, size_t(keep * sizeof(Value*)));
    Memory::Free(pElements);
    pElements = block;
    Capacity = capacity;
    return true;
}

// Changes the number of slots without freeing any element. A caller that shrinks must have
// released or moved the pointers past the new end, or they are lost.
bool ArrayObject::ResizeStorage(uint64_t size)
{
    if (size > MaxElements) return false;
    NoteChange();
    // The block shrinks only when less than half would be used. With Capacity 16, a size of 8
    // keeps the block, while 7 moves to a block of 8.
    if (size < Size)
    {
        // A refused smaller block keeps the larger one.
        if (size < Capacity / 2) Reallocate(size);
        Size = size;
        return true;
    }
    // Growth asks for a quarter more than needed, so repeated appends do not reallocate each time:
    // size 9 asks for 11, which rounds up to 12.
    if (size > Capacity && !Reallocate(size + size / 4)) return false;
    // Slots gained here may hold old pointers or raw memory; they must read as absent.
    for (uint64_t i = Size; i < size; ++i)
        pElements[i] = nullptr;
    Size = size;
    return true;
}

// Copies value into a block of its own and answers null when memory is refused; callers must check
// before they give up what the slot held.
Value* ArrayObject::NewElement(const Value& value)
{
    AllocInfo info(StatId_ActionScript);
    void* block = Memory::AllocAutoHeap(this, sizeof(Value), &info);
    return block ? new (block) Value(value) : nullptr;
}

bool ArrayObject::Resize(int64_t size)
{
    // A negative size counts as 0. A size above MaxElements is refused here, before any element is
    // released.
    const uint64_t n = size < 0 ? 0 : uint64_t(size);
    if (n > MaxElements) return false;
    // Released last first; each slot is cleared before its release can reach this array.
    for (uint64_t i = Size; i > n; --i)
    {
        Value* element = pElements[i - 1];
        pElements[i - 1] = nullptr;
        if (element) DropElement(element);
    }
    return ResizeStorage(n);
}

// Writes one element and grows the array when index lies past the end. Writing index 5 in an array
// of 2 leaves slots 2 to 4 absent and makes the size 6.
bool ArrayObject::SetElement(uint64_t index, const Value& value)
{
    const uint64_t oldSize = Size;
    if (index >= Size && !ResizeStorage(index + 1)) return false;
    if (!pElements[index])
    {
        Value* element = NewElement(value);
        if (!element)
        {
            // Takes back the growth made above, so a failed write does not leave a longer array.
            if (Size != oldSize) ResizeStorage(oldSize);
            return false;
        }
        pElements[index] = element;
    }
    else if (pSort)
    {
        // A value a running sort reads is replaced, never changed in place.
        Value* element = NewElement(value);
        if (!element) return false;
        Value* old = pElements[index];
        pElements[index] = element;
        DropElement(old);
    }
    else
        *pElements[index] = value;
    return true;
}

bool ArrayObject::PushBack(const Value& value)
{
    return SetElement(Size, value);
}

bool ArrayObject::PushBackAbsent()
{
    return ResizeStorage(Size + 1);
}

// Opens count absent slots in front of index, which may be at most the current size. The new slots
// are set to null without a release, because their old pointers now live further up.
bool ArrayObject::InsertAbsent(uint64_t index, uint64_t count)
{
    const uint64_t oldSize = Size;
    // count is tested by itself first so that the sum cannot wrap around and pass the limit in
    // ResizeStorage.
    if (count > MaxElements || !ResizeStorage(oldSize + count)) return false;
    // Moves from the back so that no pointer is overwritten before it has moved. With size 3,
    // index 1 and count 2, slot 2 goes to 4 and slot 1 to 3.
    for (uint64_t i = oldSize; i > index; --i)
        pElements[i - 1 + count] = pElements[i - 1];
    for (uint64_t i = 0; i < count; ++i)
        pElements[index + i] = nullptr;
    return true;
}

void ArrayObject::RemoveFirst()
{
    if (Size) RemoveElements(0, 1);
}

// Releases the range and closes the gap. The range must lie inside the array on entry, since the
// first loop does not test it against Size.
void ArrayObject::RemoveElements(uint64_t index, uint64_t count)
{
    if (!Size || count == 0) return;
    // Taken out first: a release may reach script that looks at this array.
    for (uint64_t i = 0; i < count; ++i)
    {
        Value* element = pElements[index + i];
        pElements[index + i] = nullptr;
        if (element) DropElement(element);
    }
    // Slots past the end may have moved under a release that changed the size.
    if (index + count > Size) count = index < Size ? Size - index : 0;
    // Moves forward, as the target lies below the source. With size 5, index 1 and count 2, slots
    // 3 and 4 go to 1 and 2, and the size becomes 3.
    for (uint64_t i = index + count; i < Size; ++i)
        pElements[i - count] = pElements[i];
    ResizeStorage(Size - count);
}

// Replaces the contents with separate copies of source's values; absent elements stay absent.
// Copying an array to itself must stop at once, since the old elements are released before the
// source is read.
bool ArrayObject::CopyElementsFrom(const ArrayObject* source)
{
    if (source == this) return true;
    const uint64_t size = source->Size;
    if (size > MaxElements) return false;
    // Room first: a refused block leaves the array as it was.
    if (size > Capacity && !Reallocate(size + size / 4)) return false;
    for (uint64_t i = Size; i > 0; --i)
    {
        Value* element = pElements[i - 1];
        pElements[i - 1] = nullptr;
        if (element) DropElement(element);
    }
    if (!ResizeStorage(size)) return false;
    for (uint64_t i = 0; i < size; ++i)
    {
        const Value* element = source->pElements[i];
        if (!element) continue;
        // When a copy fails, the array is cut to what was copied so far: a failure at i = 3 leaves
        // three elements.
        if (!(pElements[i] = NewElement(*element)))
        {
            (void)Resize(int64_t(i));
            return false;
        }
    }
    return true;
}

// Gives this array its own copies in place of pointers it shares with another array. It must run
// before anything releases an element here, or the other array would lose the value too.
bool ArrayObject::DuplicateElements()
{
    for (uint64_t i = 0; i < Size; ++i)
    {
        if (!pElements[i]) continue;
        Value* copy = NewElement(*pElements[i]);
        // After a failure the slots before i hold owned copies and the rest are absent; Size does
        // not change.
        if (!copy)
        {
            // The rest belong to another array: forgotten, not released.
            for (uint64_t j = i; j < Size; ++j)
                pElements[j] = nullptr;
            return false;
        }
        pElements[i] = copy;
    }
    return true;
}

// Takes over the pointers and not the values, so both arrays refer to the same Values. This array
// must later forget or duplicate them instead of freeing them.
bool ArrayObject::ShareElementsFrom(const ArrayObject* source)
{
    ForgetElements();
    if (!ResizeStorage(source->Size)) return false;
    if (Size) std::memcpy(pElements, source->pElements, size_t(Size * sizeof(Value*)));
    return true;
}

// Frees the pointer block but no element, which is right only when the elements belong to someone
// else or there are none.
void ArrayObject::ForgetElements()
{
    NoteChange();
    Memory::Free(pElements);
    pElements = nullptr;
    Size = 0;
    Capacity = 0;
}

// ---- text and concatenation

bool ArrayObject::EnterNesting(ScriptEnvironment* env)
{
    // The count goes up even when the answer is false, so the caller must call LeaveNesting in
    // both cases, as GetOwnText and Concat do.
    if (++Nesting < int32_t(MaxConversionNesting)) return true;
    if (env) env->LogScriptError("256 levels of recursion is reached\n");
    return false;
}

// Writes the elements' texts into buffer with separator between them. An absent element is written
// out as a word: 1, absent, "a" with "," gives "1,undefined,a".
void ArrayObject::Join(ScriptEnvironment* env, StringBuffer* buffer, const char* separator)
{
    LengthSet = 0;
    buffer->Clear();
    // The size is read each time: a toString may change the array.
    for (uint64_t i = 0; i < Size; ++i)
    {
        if (i > 0) buffer->AppendString(separator);
        if (!pElements[i])
        {
            buffer->AppendString("undefined");
            continue;
        }
        // Numbers are written as their texts would read, without interning each text.
        char number[64];
        if (pElements[i]->GetKind() == ValueKind::Number)
        {
            buffer->AppendString(NumberUtil::ToString(pElements[i]->GetNumber(), number, sizeof number, 10));
            continue;
        }
        if (pElements[i]->GetKind() == ValueKind::Integer)
        {
            buffer->AppendString(NumberUtil::IntToString(pElements[i]->GetInteger(), number, sizeof number));
            continue;
        }
        // A copy: the conversion may run script that frees the element.
        const Value element = *pElements[i];
        const ASString text = element.ToString(env, -1);
        buffer->AppendString(text.ToCStr(), intptr_t(text.GetSize()));
    }
}

// Answers the elements joined by commas. The text belongs to the array and lasts until a later
// call replaces it or the array releases its parts; too deep nesting or refused memory gives an
// empty text.
const char* ArrayObject::GetOwnText(ScriptEnvironment* env)
{
    // Conversions can run script that drops the last other reference to this array, so it is held
    // until the end.
    const CollectorRef<Object> hold(this);
    const char* result = "";
    if (EnterNesting(env))
    {
        StringBuffer buffer;
        Join(env, &buffer, ",");
        const size_t size = buffer.GetSize();
        AllocInfo info(StatId_ActionScript);
        if (auto* text = static_cast<char*>(Memory::Alloc(size + 1, &info)))
        {
            if (size) std::memcpy(text, buffer.ToCStr(), size);
            text[size] = 0;
            if (pText) Memory::Free(pText);
            pText = text;
            result = pText;
        }
    }
    LeaveNesting();
    return result;
}

// Appends an array's elements one level deep, or any other value as a single element: [1] with [2,
// [3]] becomes [1, 2, [3]].
bool ArrayObject::Concat(ScriptEnvironment* env, const Value& value)
{
    const CollectorRef<Object> hold(this);
    LengthSet = 0;
    bool done = false;
    if (EnterNesting(env))
    {
        Object* object = value.ToObject(env);
        if (object && object->GetObjectType() == ObjectType_Array)
        {
            auto* source = static_cast<ArrayObject*>(object);
            const CollectorRef<Object> holdSource(source);
            const uint64_t oldSize = Size;
            // Read before this array grows, so an array appended to itself copies its old elements
            // once and does not chase its own end.
            const uint64_t count = source->Size;
            done = count == 0 || ResizeStorage(oldSize + count);
            // Both sizes are tested at each step as well as the count taken above, so the loop
            // stops if either array has become shorter.
            for (uint64_t i = 0; done && i < count && i < source->Size && oldSize + i < Size; ++i)
            {
                const Value* element = source->pElements[i];
                if (!element) continue;
                // A failed copy removes all that this call added, back to oldSize.
                if (!(pElements[oldSize + i] = NewElement(*element)))
                {
                    (void)Resize(int64_t(oldSize));
                    done = false;
                }
            }
        }
        else
            done = PushBack(value);
    }
    LeaveNesting();
    return done;
}

// ---- comparison

namespace
{

// A number when the value is one or its text reads whole as one.
bool NumericValue(ScriptEnvironment* env, const Value& v, double* out)
{
    if (v.GetKind() == ValueKind::Number || v.GetKind() == ValueKind::Integer)
    {
        *out = v.ToNumber(env);
        return true;
    }
    const ASString text = v.ToString(env, -1);
    const char* p = text.ToCStr();
    const char c = p[0];
    // A text has to begin like a number, which turns away empty texts, leading blanks and words
    // before ReadDecimal is tried. The test below then demands that nothing follows the number.
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
    char* end = nullptr;
    *out = Value::ReadDecimal(p, &end);
    return end && *end == 0;
}

// Compares as unsigned bytes, so bytes above 127 come after ASCII. Equal bytes at the stop mean
// both texts ended; "ab" against "abc" compares 0 with 'c' and gives -1.
int CompareBytes(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y)
        ++x, ++y;
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

// Without a compare function: numbers when asked and both read as numbers, else texts.
int CompareByOptions(ScriptEnvironment* env, int32_t options, const Value& a, const Value& b)
{
    // One side that is not a number sends both to the text comparison. Numerically "10" comes
    // after "9", but as texts "10" comes before "9a". A NaN is neither above nor below, so it
    // gives 0.
    if (options & SortOption_Numeric)
    {
        double x = 0;
        double y = 0;
        if (NumericValue(env, a, &x) && NumericValue(env, b, &y)) return x > y ? 1 : (x < y ? -1 : 0);
    }
    const ASString ta = a.ToString(env, -1);
    const ASString tb = b.ToString(env, -1);
    if (options & SortOption_Locale)
        return ta.LocaleCompare(tb.ToCStr(), intptr_t(tb.GetSize()), !(options & SortOption_CaseInsensitive));
    if (options & SortOption_CaseInsensitive) return String::CompareNoCase(ta.ToCStr(), tb.ToCStr());
    return CompareBytes(ta.ToCStr(), tb.ToCStr());
}

// Lets an absent element be compared as a reference to undefined; the one static value is shared
// and must not be changed.
const Value& ElementOrUndefined(const Value* v)
{
    static const Value undefined;
    return v ? *v : undefined;
}

} // namespace

// Orders two elements by the sign of the result, through the script function when there is one,
// else by the options.
int ArrayObject::Compare(const ElementComparator& cmp, const Value* a, const Value* b)
{
    ScriptEnvironment* env = cmp.pEnv;
    int result = 0;
    if (!cmp.Function.IsNull())
    {
        // b is pushed first so that a lies on top, at the index CallFunction is given. Both are
        // dropped again after the call to keep the stack level.
        env->Push(ElementOrUndefined(b));
        env->Push(ElementOrUndefined(a));
        Value answer;
        env->CallFunction(cmp.Function, cmp.pThis, 2, env->GetStack().GetTopIndex(), &answer, nullptr);
        env->Drop(2);
        result = answer.ToInt32(env);
    }
    else
        result = CompareByOptions(env, cmp.Options, ElementOrUndefined(a), ElementOrUndefined(b));
    // Negated without overflow: only the sign counts.
    if (cmp.Options & SortOption_Descending) result = result > 0 ? -1 : (result < 0 ? 1 : 0);
    return result;
}

// Compares field by field, and the first field that differs decides. With names "age" and "name",
// equal ages leave the decision to the names. Each field uses its own options, so one may descend
// while another ascends.
int ArrayObject::CompareFields(const FieldsComparator& cmp, const Value* a, const Value* b)
{
    ScriptEnvironment* env = cmp.pEnv;
    for (uint64_t i = 0; i < cmp.Names.GetSize(); ++i)
    {
        MemberInterface* x = ElementOrUndefined(a).ToMemberInterface(env);
        MemberInterface* y = ElementOrUndefined(b).ToMemberInterface(env);
        // An element without members, or a member that either side cannot answer, makes this field
        // count as equal.
        if (!x || !y) continue;
        // As a script reads them: through the prototype chain and the members objects answer
        // themselves (a Point's length, a Rectangle's corners).
        Value fx;
        Value fy;
        if (!x->GetMember(env, cmp.Names[i], &fx) || !y->GetMember(env, cmp.Names[i], &fy)) continue;
        if (const int result = Compare(cmp.Fields[i], &fx, &fy)) return result;
    }
    return 0;
}

namespace
{

// Sorts the half-open range in place, without recursion. It moves pointers by swaps alone, so even
// after false, the answer to a contradictory compare function, each pointer is still there exactly
// once. Equal elements may change their order.
template <class Comparator, int (*CompareFn)(const Comparator&, const Value*, const Value*)>
bool QuickSortWith(Value** e, uint64_t rangeStart, uint64_t rangeEnd, const Comparator& cmp)
{
    if (rangeEnd <= rangeStart || rangeEnd - rangeStart < 2) return true;
    const auto less = [&](int64_t x, int64_t y) { return CompareFn(cmp, e[x], e[y]) < 0; };
    const auto swap = [&](int64_t x, int64_t y) { std::swap(e[x], e[y]); };
    struct Range
    {
        int64_t Start, End;
    };
    // The smaller part is sorted next and the larger one waits here, so each waiting range at
    // least halves the work in hand; 40 entries cover more than 2^40 elements.
    Range pending[40];
    int depth = 0;
    int64_t start = int64_t(rangeStart);
    int64_t end = int64_t(rangeEnd);
    for (;;)
    {
        if (end - start >= 10)
        {
            // Puts the median of the first two and the last candidate at start as the pivot. With
            // middle 3, i at 7 and j at 5, the swaps leave 3 at i, 5 at start and 7 at j, and the
            // outer two then stop the scans.
            swap(start + (end - start) / 2, start);
            int64_t i = start + 1;
            int64_t j = end - 1;
            if (less(j, i)) swap(i, j);
            if (less(start, i)) swap(start, i);
            if (less(j, start)) swap(j, start);
            for (;;)
            {
                // Both scans also stop at elements equal to the pivot. The bounds tests matter
                // when the compare function contradicts itself and the stopping elements no longer
                // hold.
                do
                    if (++i >= end) return false;
                while (less(i, start));
                do
                    if (--j < 0) return false;
                while (less(start, j));
                if (i > j) break;
                swap(i, j);
            }
            // j is the pivot's final place; only the parts before j and from i on are left to
            // sort.
            swap(start, j);
            if (depth == 40) return false; // unreachable: the larger part waits
            if (j - start > end - i)
            {
                pending[depth++] = {start, j};
                start = i;
            }
            else
            {
                pending[depth++] = {i, end};
                end = j;
            }
            continue;
        }
        // Fewer than ten elements are finished by insertion. Neighbours swap only when strictly
        // less, so equal ones do not pass each other here.
        for (int64_t p = start + 1; p < end; ++p)
            for (int64_t m = p; m > start && less(m, m - 1); --m)
                swap(m, m - 1);
        if (depth == 0) return true;
        --depth;
        start = pending[depth].Start;
        end = pending[depth].End;
    }
}

} // namespace

bool ArrayObject::QuickSort(Value** elements, uint64_t start, uint64_t end, const ElementComparator& cmp)
{
    return QuickSortWith<ElementComparator, &ArrayObject::Compare>(elements, start, end, cmp);
}

bool ArrayObject::QuickSort(Value** elements, uint64_t start, uint64_t end, const FieldsComparator& cmp)
{
    return QuickSortWith<FieldsComparator, &ArrayObject::CompareFields>(elements, start, end, cmp);
}

// ---- sort sessions

// The state of one sort: the values it began with (in their starting order) and the order it
// reaches. Both blocks are sized as array storage, so handing them over never allocates.
struct SortSession
{
    ArrayObject* pArray = nullptr;
    ArrayObject* pCopy = nullptr;
    // The block being sorted. It is separate from both arrays' storage, so script that changes an
    // array from the compare function does not disturb the running sort.
    Value** Sorted = nullptr;
    // Serves to restore the array, and to tell the values the sort began with from those added
    // later.
    Value** Starting = nullptr;
    Value** ByAddress = nullptr;
    uint64_t Count = 0;
    uint64_t Capacity = 0;
    // Set through NoteChange by a change to the array or to the copy; tells Close that their
    // storage cannot be taken as it stands.
    bool Mutated = false;

    // Takes the snapshots and ties both arrays to this session. On false neither array is tied and
    // the sorted array is unchanged. An empty array opens without blocks.
    bool Open(ArrayObject* array, ArrayObject* copy)
    {
        pArray = array;
        pCopy = copy;
        Count = array->Size;
        Capacity = (Count + 3) / 4 * 4;
        if (Capacity)
        {
            AllocInfo info(StatId_ActionScript);
            const size_t bytes = size_t(Capacity * sizeof(Value*));
            Sorted = static_cast<Value**>(Memory::AllocAutoHeap(array, bytes, &info));
            Starting = static_cast<Value**>(Memory::AllocAutoHeap(array, bytes, &info));
            if (!Sorted || !Starting || !copy->ShareElementsFrom(array))
            {
                // The copy may hold shared pointers by now, and it must not free them when it goes
                // away.
                copy->ForgetElements();
                FreeBlocks();
                return false;
            }
            std::memcpy(Sorted, array->pElements, size_t(Count * sizeof(Value*)));
            std::memcpy(Starting, array->pElements, size_t(Count * sizeof(Value*)));
        }
        // Tied last, so that filling the copy above does not count as a change made during the
        // sort.
        array->pSort = this;
        copy->pSort = this;
        return true;
    }

    // Tells by address, not by content, whether element is one the sort began with. The ordered
    // table is built at the first question, and without memory for it a plain search gives the
    // same answer.
    bool Contains(const Value* element)
    {
        if (!ByAddress && Count)
        {
            ByAddress = static_cast<Value**>(Memory::Alloc(size_t(Count * sizeof(Value*))));
            if (ByAddress)
            {
                std::memcpy(ByAddress, Starting, size_t(Count * sizeof(Value*)));
                std::sort(ByAddress, ByAddress + Count);
            }
        }
        if (ByAddress) return std::binary_search(ByAddress, ByAddress + Count, element);
        for (uint64_t i = 0; i < Count; ++i)
            if (Starting[i] == element) return true;
        return false;
    }

    // What script put into a after the sort began is freed; a keeps no element.
    void FreeGained(ArrayObject* a)
    {
        if (Mutated)
            for (uint64_t i = 0; i < a->Size; ++i)
                if (Value* element = a->pElements[i]; element && !Contains(element)) FreeElement(element);
        Memory::Free(a->pElements);
        a->pElements = nullptr;
        a->Size = 0;
        a->Capacity = 0;
    }

    // Gives a block to an array and clears the session's pointer to it, so that FreeBlocks does
    // not free it too. The array's former storage must already be gone.
    static void Hand(ArrayObject* a, Value**& block, uint64_t count, uint64_t capacity)
    {
        a->pElements = block;
        a->Size = count;
        a->Capacity = capacity;
        block = nullptr;
    }

    // Ends the session: the array takes the sorted order (or, when it is to stay unchanged, its
    // starting order); the copy takes the sorted order when it is the result, else nothing.
    void Close(bool arrayTakesSorted, bool copyTakesSorted)
    {
        // Both arrays are untied first, because the session ends here. At most one of them may
        // take Sorted, since Hand clears it.
        pArray->pSort = nullptr;
        pCopy->pSort = nullptr;
        // An array that keeps its order and saw no noted change still has the right storage. After
        // a change it gets Starting back, which undoes what script did to it during the sort.
        if (arrayTakesSorted || Mutated)
        {
            FreeGained(pArray);
            Hand(pArray, arrayTakesSorted ? Sorted : Starting, Count, Capacity);
        }
        // The copy's storage holds pointers to the array's values, so they are dropped here
        // without being freed.
        FreeGained(pCopy);
        if (copyTakesSorted) Hand(pCopy, Sorted, Count, Capacity);
        FreeBlocks();
    }

    void FreeBlocks()
    {
        Memory::Free(Sorted);
        Memory::Free(Starting);
        Memory::Free(ByAddress);
        Sorted = Starting = ByAddress = nullptr;
    }
};

// Defined after SortSession because it needs the complete type.
void ArrayObject::NoteChange()
{
    if (pSort) pSort->Mutated = true;
}

// Releases an element taken out of a slot. A value the running sort began with stays alive, since
// Sorted and Starting still point at it, and it returns to the array when the session closes.
void ArrayObject::DropElement(Value* element)
{
    NoteChange();
    if (pSort && pSort->Contains(element)) return;
    FreeElement(element);
}

namespace
{

// Runs one sort of array: the compare function's this is a working copy that shares the values.
template <class Comparator, int (*CompareFn)(const Comparator&, const Value*, const Value*)>
void RunSort(CallRecord& call, ArrayObject* array, Comparator& cmp, int32_t options, bool reportFailure)
{
    ScriptEnvironment* env = call.pEnv;
    array->ClearLengthWasSet();
    if (array->IsBeingSorted())
    {
        // Sorted again from its own compare function: the running sort's order replaces it anyway.
        call.pResult->SetObject(array);
        return;
    }
    ArrayObject* copy = env->CreateArray();
    if (!copy) return;
    // The copy is held before Release gives up the reference it came with; in the other order it
    // could be freed at once.
    const CollectorRef<Object> holdCopy(copy);
    copy->Release();
    const CollectorRef<Object> holdArray(array);
    SortSession session;
    if (!session.Open(array, copy)) return;
    cmp.pThis = copy;
    // A failed sort is reported at most and its order is still used, since it holds all the
    // values.
    if (!QuickSortWith<Comparator, CompareFn>(session.Sorted, 0, session.Count, cmp) && reportFailure)
        env->LogScriptError("Array.sort - sorting failed, check your sort functor");
    // After sorting, equal elements are neighbours, so comparing each pair is enough. For 3, 1, 3
    // the sorted order has 3 next to 3: the array stays 3, 1, 3 and the result is 0.
    if (options & SortOption_Unique)
    {
        for (uint64_t i = 1; i < session.Count; ++i)
            if (CompareFn(cmp, session.Sorted[i - 1], session.Sorted[i]) == 0)
            {
                session.Close(false, false);
                call.pResult->SetInt(0);
                return;
            }
    }
    if (options & SortOption_ReturnCopy)
    {
        // The array keeps its order and the copy receives the sorted pointers, which still belong
        // to the array. DuplicateElements must follow directly to give the copy values of its own.
        session.Close(false, true);
        (void)copy->DuplicateElements();
        call.pResult->SetObject(copy);
        return;
    }
    session.Close(true, false);
    call.pResult->SetObject(array);
}

ArrayObject* ThisArray(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Array))
    {
        call.ReportBadThis("Array");
        return nullptr;
    }
    return static_cast<ArrayObject*>(call.pThis);
}

} // namespace

// Accepts a compare function with optional options, or options alone. The same options go to the
// comparator, for the order, and to RunSort, for the unique and copy results.
void ArrayObject::Sort(CallRecord& call)
{
    ArrayObject* array = ThisArray(call);
    if (!array) return;
    ScriptEnvironment* env = call.pEnv;
    ElementComparator cmp;
    cmp.pEnv = env;
    const Value* first = call.ArgCount > 0 ? call.Arg(0) : nullptr;
    const Value* second = call.ArgCount > 1 ? call.Arg(1) : nullptr;
    if (first && (first->GetKind() == ValueKind::Function || first->GetKind() == ValueKind::FunctionName))
    {
        cmp.Function = first->ToFunction(env);
        // A function value naming nothing sorts by default: its options are not read either.
        if (second && !cmp.Function.IsNull()) cmp.Options = second->ToInt32(env);
    }
    else if (first)
        cmp.Options = first->ToInt32(env);
    RunSort<ElementComparator, &ArrayObject::Compare>(call, array, cmp, cmp.Options, true);
}

void ArrayObject::SortOn(CallRecord& call)
{
    ArrayObject* array = ThisArray(call);
    if (!array) return;
    ScriptEnvironment* env = call.pEnv;
    const Value* first = call.ArgCount > 0 ? call.Arg(0) : nullptr;
    if (!first)
    {
        call.pResult->SetUndefined();
        return;
    }
    FieldsComparator cmp;
    cmp.pEnv = env;
    Object* namesObject = first->ToObject(env);
    if (namesObject && namesObject->GetObjectType() == ObjectType_Array)
    {
        const auto* names = static_cast<ArrayObject*>(namesObject);
        // Names keeps one entry for each element, absent ones included, so that its positions
        // match those of an options array.
        for (uint64_t i = 0; i < names->GetSize(); ++i)
        {
            const Value* name = names->GetElement(i);
            if (!cmp.Names.PushBack(name ? name->ToString(env, -1)
                                         : env->GetGlobals()->GetBuiltin(Builtin_angleUndefined)))
                return;
        }
    }
    else if (!cmp.Names.PushBack(first->ToString(env, -1)))
        return;
    if (!cmp.Fields.Resize(cmp.Names.GetSize())) return;
    // CompareFields passes these on to Compare one at a time, and Compare takes the environment
    // from the field's own comparator.
    for (ElementComparator& field : cmp.Fields)
        field.pEnv = env;
    int32_t options = 0;
    if (const Value* second = call.ArgCount > 1 ? call.Arg(1) : nullptr)
    {
        Object* optionsObject = second->ToObject(env);
        if (optionsObject && optionsObject->GetObjectType() == ObjectType_Array)
        {
            // Options are matched by position: surplus ones are ignored and fields without one
            // keep their default. The common options stay 0 here, so RunSort sees neither the
            // unique nor the copy option.
            const auto* given = static_cast<ArrayObject*>(optionsObject);
            for (uint64_t i = 0; i < given->GetSize() && i < cmp.Fields.GetSize(); ++i)
                if (const Value* o = given->GetElement(i)) cmp.Fields[i].Options = o->ToInt32(env);
        }
        else
        {
            options = second->ToInt32(env);
            for (ElementComparator& field : cmp.Fields)
                field.Options = options;
        }
    }
    RunSort<FieldsComparator, &ArrayObject::CompareFields>(call, array, cmp, options, false);
}

// ---- element members

bool ArrayObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags)
{
    const NameContext names = env->GetNameContext();
    if (IsBuiltinName(names, name, Builtin_length))
    {
        // Converted without an environment: Undefined, Null and Unset give 0.
        if (!Resize(value.ToInt32(nullptr))) return false;
        // Matters while the array is empty: GetMemberDirect then leaves "length" to Object. A
        // write to an element or a read of the length clears it again.
        LengthSet = 1;
        return true;
    }
    uint32_t index = 0;
    if (ParseIndex(name, &index) == IndexName::Index)
    {
        if (!SetElement(index, value)) return false;
        LengthSet = 0;
        return true;
    }
    return Object::SetMember(env, name, value, flags);
}

// An index is answered here even when nothing is stored there, so it does not reach Object's
// members. The length comes from Size unless it was set and the array is empty.
bool ArrayObject::GetMemberDirect(const NameContext& names, const ASString& name, Value* out)
{
    uint32_t index = 0;
    if (ParseIndex(name, &index) == IndexName::Index)
    {
        if (index < Size && pElements[index])
            *out = *pElements[index];
        else
            out->SetUndefined();
        return true;
    }
    if (IsBuiltinName(names, name, Builtin_length) && !(LengthSet && Size == 0))
    {
        out->SetInt(int32_t(Size));
        LengthSet = 0;
        return true;
    }
    return Object::GetMemberDirect(names, name, out);
}

bool ArrayObject::DeleteMember(const NameContext& names, const ASString& name)
{
    const char first = name.GetSize() ? name.ToCStr()[0] : 0;
    // Tested before ParseIndex because that takes the empty name as element 0; deleting the empty
    // name must not clear the first element.
    if (first >= '0' && first <= '9')
    {
        uint32_t index = 0;
        switch (ParseIndex(name, &index))
        {
        // A name such as "3x" cannot be deleted, and Object is not asked.
        case IndexName::DigitsThenOther:
            return false;
        case IndexName::Index:
            // The element empties; the length stays.
            if (index < Size)
            {
                // Stores an undefined value instead of clearing the slot, so the element is still
                // visited by VisitMembers although HasMember denies it.
                if (!SetElement(index, Value())) return false;
                LengthSet = 0;
            }
            return true;
        // Digits above INT32_MAX are an ordinary member name and go to Object.
        case IndexName::Plain:
            break;
        }
    }
    return Object::DeleteMember(names, name);
}

bool ArrayObject::HasMember(const NameContext& names, const ASString& name, bool searchPrototypes)
{
    uint32_t index = 0;
    if (ParseIndex(name, &index) != IndexName::Index) return Object::HasMember(names, name, searchPrototypes);
    if (index >= Size || !pElements[index]) return false;
    // A stored undefined, null or unset value counts as missing, the same as an absent slot.
    const ValueKind kind = pElements[index]->GetKind();
    return kind != ValueKind::Undefined && kind != ValueKind::Null && kind != ValueKind::Unset;
}

void ArrayObject::VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                               MemberInterface* thisOverride)
{
    Object::VisitMembers(names, visitor, flags, thisOverride);
    const ScriptGlobals* globals = names.GetGlobals();
    // Element names come from the globals, so without them only Object's members are visited.
    if (!globals) return;
    // The size is read each time: a visitor may change the array.
    for (uint64_t i = 0; i < Size; ++i)
    {
        const Value* element = pElements[i];
        if (!element) continue;
        // The names "0" to "7" are built-in strings and need no new string; this relies on their
        // ids following Builtin_Digit0 in order.
        if (i < 8)
        {
            visitor->Visit(globals->GetBuiltin(BuiltinName(Builtin_Digit0 + i)), *element, 0);
            continue;
        }
        // A 64-bit number has at most 20 digits, so 24 characters hold it with its terminator.
        char text[24];
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(i));
        visitor->Visit(globals->GetStringManager()->CreateString(text), *element, 0);
    }
}

} // namespace Lodestone::Fx::AS2
