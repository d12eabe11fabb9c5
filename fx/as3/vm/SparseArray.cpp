/*
 * Stores a script array in two parts: indices below DenseSize lie in one contiguous block, the
 * others in a hash table keyed by index, while Length also counts holes. Low and High bracket the
 * table's keys so that lookups and range walks can stop early; they may be wider than the keys
 * actually held. When Set writes at the dense end, Optimize pulls adjoining keys out of the table
 * into the block. Removal either closes the gap (RemoveMultiple) or leaves a hole (CutMultiple).
 * Values often move as raw bytes, so every such move must leave exactly one owner.
 */
#include "fx/as3/vm/SparseArray.h"

#include "fx/as3/vm/VMArray.h"
#include "kernel/Stats.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{
// Counts the table lookups and entry visits of the range walks and of SparseTake, separately for
// each thread. Single reads through AtSparse and IsPresentSparse are not counted.
thread_local uint64_t KeyProbes = 0;

// Moves a value's bytes: the source is left as raw memory.
inline void Relocate(Value* to, Value* from)
{
    // No reference count changes, so ownership passes with the bytes. The caller must construct a
    // new Value over the source without destroying the old one, or the same reference would be
    // released twice.
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(Value));
}
} // namespace

uint64_t SparseArray::GetKeyProbeCount()
{
    return KeyProbes;
}

SparseArray::~SparseArray()
{
    // The values are destroyed first, because SetDenseCapacity deals with the block alone and runs
    // no destructors.
    DenseCut(0);
    SetDenseCapacity(0);
}

void SparseArray::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    for (uint64_t i = 0; i < DenseSize; ++i)
        Dense[i].ForEachChild_GC(collector, visitor);
    for (uint64_t i = 0, n = Sparse.GetCapacity(); i < n; ++i)
    {
        const auto& entry = Sparse.EntryAt(i);
        // A free entry has no value to visit. The cast is needed because EntryAt gives a const
        // entry here while the visit takes a mutable value.
        if (!entry.IsFree()) const_cast<Value&>(entry.Value.Second).ForEachChild_GC(collector, visitor);
    }
}

// ---- the dense part

bool SparseArray::SetDenseCapacity(uint64_t capacity)
{
    // The block is resized through a local pointer, and Dense is updated only on success. Callers
    // that shrink must already have destroyed the values beyond the new capacity.
    void* data = Dense;
    if (!Detail::SetBlockCapacity(&data, &DenseCapacity, capacity, sizeof(Value), pHeap, this,
                                  Stat_Mem_General))
        return false;
    Dense = static_cast<Value*>(data);
    return true;
}

bool SparseArray::ReserveDense(uint64_t size)
{
    // Appends double the block: a long run of pushes copies each value about once.
    if (size <= DenseCapacity) return true;
    // The larger of twice the old capacity and the request plus a quarter wins. With capacity 8, a
    // request for 9 gives 16 (against 11), while a request for 100 gives 125 (against 16).
    const uint64_t grown = DenseCapacity * 2;
    return SetDenseCapacity(grown > size + size / 4 ? grown : size + size / 4);
}

bool SparseArray::DensePush(const Value& value)
{
    if (DenseSize == DenseCapacity)
    {
        // value may live in the block being moved.
        const Value copy(value);
        if (!ReserveDense(DenseSize + 1)) return false;
        new (Dense + DenseSize++) Value(copy);
        return true;
    }
    // Nothing moves when there is room, so value can be read in place even if it is an element of
    // this array.
    new (Dense + DenseSize++) Value(value);
    return true;
}

void SparseArray::DenseCut(uint64_t size)
{
    while (DenseSize > size)
        Dense[--DenseSize].~Value();
    // The block shrinks to fit once less than half is used: with capacity 16, a cut to 8 keeps the
    // block and a cut to 7 reduces it to 7. A failed shrink can be ignored, as the old block still
    // serves.
    if (DenseSize < DenseCapacity / 2) SetDenseCapacity(DenseSize);
}

// ---- the sparse part

const Value& SparseArray::AtSparse(uint64_t index) const
{
    // Cleared bounds are both 0 and would let index 0 through, so the table size is tested as
    // well. A hole and a stored undefined read the same here.
    if (index >= Low && index <= High && Sparse.GetSize() != 0)
        if (const Value* v = Sparse.Get(index)) return *v;
    return Value::GetUndefined();
}

// Unlike AtSparse, this tells a hole from a stored undefined: the latter has an entry and counts
// as present.
bool SparseArray::IsPresentSparse(uint64_t index) const
{
    return index >= Low && index <= High && Sparse.GetSize() != 0 && Sparse.Get(index);
}

void SparseArray::ClearSparse()
{
    Sparse.Clear();
    Low = High = 0;
}

bool SparseArray::SparseInsert(uint64_t key, const Value& value)
{
    return Sparse.Set(key, value);
}

bool SparseArray::SparseTake(uint64_t key, Value& out)
{
    ++KeyProbes;
    Value* v = Sparse.Get(key);
    if (!v) return false;
    // The stored value is handed over by exchange; the former content of out goes into the entry
    // and is dropped with it. The bounds are left for the caller to correct.
    out.Swap(*v);
    Sparse.Remove(key);
    return true;
}

// Gathers the held keys of first .. last in ascending order, which the shifting and removing
// callers depend on. keys should come in empty, since the wide path sorts the whole list. False
// means the list could not grow; the table is untouched.
bool SparseArray::CollectKeys(uint64_t first, uint64_t last, ArrayPOD<uint64_t>& keys) const
{
    if (first > last || Sparse.GetSize() == 0) return true;
    // A narrow range is probed index by index; a wide one is answered by scanning the table's
    // entries, so a few keys spread over a huge range do not cost a probe per index.
    if (!IsWide(first, last))
    {
        for (uint64_t k = first;; ++k)
        {
            ++KeyProbes;
            if (Sparse.Get(k) && !keys.PushBack(k)) return false;
            // The end is tested after the work rather than in the loop condition, so k cannot step
            // past last and wrap.
            if (k == last) break;
        }
        return true;
    }
    for (uint64_t i = 0, n = Sparse.GetCapacity(); i < n; ++i)
    {
        ++KeyProbes;
        const auto& entry = Sparse.EntryAt(i);
        if (!entry.IsFree() && entry.Value.First >= first && entry.Value.First <= last &&
            !keys.PushBack(entry.Value.First))
            return false;
    }
    // The scan meets keys in table order, not index order.
    std::sort(keys.GetDataPtr(), keys.GetDataPtr() + keys.GetSize());
    return true;
}

// Returns the greatest key at or below from, or -1. It does not change the bounds, so callers can
// use it to repair High after removing keys.
int64_t SparseArray::FindHighestKey(uint64_t from) const
{
    if (Sparse.GetSize() == 0 || from < Low) return -1;
    if (!IsWide(Low, from))
    {
        for (uint64_t k = from;; --k)
        {
            ++KeyProbes;
            if (Sparse.Get(k)) return int64_t(k);
            // Stopping at Low before the decrement keeps k from wrapping when Low is 0.
            if (k == Low) return -1;
        }
    }
    int64_t best = -1;
    for (uint64_t i = 0, n = Sparse.GetCapacity(); i < n; ++i)
    {
        ++KeyProbes;
        const auto& entry = Sparse.EntryAt(i);
        if (!entry.IsFree() && entry.Value.First <= from && int64_t(entry.Value.First) > best)
            best = int64_t(entry.Value.First);
    }
    return best;
}

// Returns the smallest key in from .. to, or to + 1 when there is none, so callers test the result
// against the upper bound they passed.
uint64_t SparseArray::FindLowestKey(uint64_t from, uint64_t to) const
{
    if (Sparse.GetSize() == 0 || from > to) return to + 1;
    if (!IsWide(from, to))
    {
        for (uint64_t k = from;; ++k)
        {
            ++KeyProbes;
            if (Sparse.Get(k)) return k;
            if (k == to) return to + 1;
        }
    }
    uint64_t best = to + 1;
    for (uint64_t i = 0, n = Sparse.GetCapacity(); i < n; ++i)
    {
        ++KeyProbes;
        const auto& entry = Sparse.EntryAt(i);
        if (!entry.IsFree() && entry.Value.First >= from && entry.Value.First <= to &&
            entry.Value.First < best)
            best = entry.Value.First;
    }
    return best;
}

// Rebuilds exact bounds by visiting every entry. Reverse needs this because mirroring changes both
// ends at once.
void SparseArray::RecomputeBounds()
{
    if (Sparse.GetSize() == 0)
    {
        ClearSparse();
        return;
    }
    uint64_t low = ~uint64_t(0), high = 0;
    ForEachSparseElement(
        [&](uint64_t key, const Value&)
        {
            low = std::min(low, key);
            high = std::max(high, key);
            return true;
        });
    Low = low;
    High = high;
}

void SparseArray::AdvanceLow()
{
    // Holes and explicit undefined values at the low bound go; the first real value stops it.
    while (Low <= High)
    {
        const uint64_t k = FindLowestKey(Low, High);
        if (k > High)
        {
            // Nothing is left in the bounds: Low ends up one above High, which Optimize takes as
            // the sign to clear the table.
            Low = k;
            return;
        }
        Low = k;
        const Value* v = Sparse.Get(k);
        if (!v->IsUndefined()) return;
        Sparse.Remove(k);
        ++Low;
    }
}

void SparseArray::Optimize()
{
    // Runs while the lowest key adjoins the block. With DenseSize 3 and keys 3, 4 and 7, the
    // values at 3 and 4 move over, DenseSize becomes 5, and the miss at 5 sends Low on to 7, which
    // ends the loop.
    while (Sparse.GetSize() != 0 && DenseSize == Low && Low <= High)
    {
        Value v;
        // Low may name an index with no entry, since the bounds can be loose; the search then
        // moves on to the next real value.
        if (!SparseTake(Low, v))
        {
            ++Low;
            AdvanceLow();
            continue;
        }
        ++Low;
        if (v.IsUndefined())
        {
            // An explicit undefined at the boundary is dropped: it becomes a hole.
            AdvanceLow();
            break;
        }
        if (!DensePush(v))
        {
            // Out of memory: the value goes back where it was.
            --Low;
            (void)SparseInsert(Low, v);
            return;
        }
    }
    if (Sparse.GetSize() == 0 || High < Low) ClearSparse();
}

void SparseArray::RemoveKeys(uint64_t start, uint64_t count)
{
    if (count == 0 || Sparse.GetSize() == 0) return;
    const uint64_t last = start + count - 1;
    if (!IsWide(start, last))
    {
        for (uint64_t k = start;; ++k)
        {
            ++KeyProbes;
            Sparse.Remove(k);
            if (k == last) break;
        }
        return;
    }
    // The index advances only when nothing was removed, and the capacity is read again on each
    // pass.
    for (uint64_t i = 0; i < Sparse.GetCapacity();)
    {
        ++KeyProbes;
        const auto& entry = Sparse.EntryAt(i);
        if (!entry.IsFree() && entry.Value.First >= start && entry.Value.First <= last)
        {
            // A removed chain head takes its successor into this entry: look again.
            const uint64_t key = entry.Value.First;
            Sparse.Remove(key);
            continue;
        }
        ++i;
    }
}

// Moves every key at or above from up by count. The caller adjusts Low and High afterwards.
bool SparseArray::ShiftKeysUp(uint64_t from, uint64_t count)
{
    ArrayPOD<uint64_t> keys;
    if (!CollectKeys(from, High, keys)) return false;
    // The highest key goes first, so a moved key cannot land on one still waiting. For keys 5 and
    // 6 shifted by 1, 6 goes to 7 before 5 goes to 6.
    for (uint64_t i = keys.GetSize(); i-- > 0;)
    {
        Value v;
        (void)SparseTake(keys[i], v);
        if (!SparseInsert(keys[i] + count, v)) return false;
    }
    return true;
}

// Appends the range to the end of another array with its holes kept. count must be at least 1,
// because last is computed as start + count - 1.
bool SparseArray::CopyRangeTo(uint64_t start, uint64_t count, SparseArray& to) const
{
    const uint64_t last = start + count - 1;
    // Set lengthens the destination as it goes, so the base is fixed beforehand. With a
    // destination of length 4, index 11 of a range starting at 10 goes to 5.
    const uint64_t base = to.GetLength();
    for (uint64_t i = start; i < DenseSize && i <= last; ++i)
        if (!to.Set(base + (i - start), Dense[i])) return false;
    if (Sparse.GetSize() != 0 && last >= Low && start <= High)
    {
        ArrayPOD<uint64_t> keys;
        if (!CollectKeys(std::max(Low, start), std::min(High, last), keys)) return false;
        for (uint64_t i = 0; i < keys.GetSize(); ++i)
            if (!to.Set(base + (keys[i] - start), *Sparse.Get(keys[i]))) return false;
    }
    // Holes at the end of the range write nothing, so the length is set explicitly.
    return to.Resize(base + count);
}

// Drops the keys inside the range and moves those above it down by count. keys must hold, in
// ascending order, every key from start upwards. Removing 11 .. 13 from keys 10, 12 and 15 leaves
// 10 alone, drops 12 and moves 15 to 12, so High falls from 15 to 12.
void SparseArray::RemoveSparseRange(uint64_t start, uint64_t count, const ArrayPOD<uint64_t>& keys)
{
    const uint64_t last = start + count - 1;
    for (uint64_t i = 0; i < keys.GetSize(); ++i)
    {
        const uint64_t k = keys[i];
        Value v;
        (void)SparseTake(k, v);
        // Keys go in ascending order: the one put back takes a place just freed, so the table
        // never grows here.
        if (k > last && !v.IsUndefined()) (void)SparseInsert(k - count, v);
    }
    // The bounds move with the keys above the range; with none above, the high bound falls to just
    // below the range, so the length keeps the holes before it.
    High = High > last ? High - count : (start > 0 ? std::min(High, start - 1) : 0);
    if (Low > last)
        Low -= count;
    else if (Low >= start)
        Low = start;
    // No key lies below the dense end.
    if (Low < DenseSize) Low = DenseSize;
}

// ---- element access

bool SparseArray::Set(uint64_t index, const Value& value)
{
    // Growing only raises Length, so the index is in range before a part is chosen.
    if (index >= Length && !Resize(index + 1)) return false;
    if (index < DenseSize)
    {
        Dense[index].Assign(value);
        return true;
    }
    if (index == DenseSize)
    {
        if (!DensePush(value)) return false;
        // A removal may have left a key at the dense end: the appended value replaces it.
        if (Sparse.GetSize() != 0 && Sparse.Remove(index) && Low == index) ++Low;
        // The block now ends one index later, so the next keys may adjoin it.
        Optimize();
        return true;
    }
    if (!SparseInsert(index, value)) return false;
    // A size of 1 means this is the only key, and whatever Low held before no longer applies.
    if (index < Low || Sparse.GetSize() == 1) Low = index;
    if (index > High) High = index;
    return true;
}

bool SparseArray::PushBack(const Value& value)
{
    // Equal lengths mean there are no holes and no keys, so the block can take the value.
    // Otherwise it goes into the table at Length: with DenseSize 3 and Length 5 it becomes key 5,
    // and the gap stays.
    if (Length == DenseSize)
    {
        if (!DensePush(value)) return false;
    }
    else
    {
        if (!SparseInsert(Length, value)) return false;
        if (Sparse.GetSize() == 1) Low = Length;
        High = Length;
    }
    ++Length;
    return true;
}

bool SparseArray::PushBackMove(Value& value)
{
    if (Length == DenseSize && DenseSize < DenseCapacity)
    {
        Relocate(Dense + DenseSize++, &value);
        // The bytes now belong to the block, so the source is made undefined without being
        // released.
        new (&value) Value();
        ++Length;
        return true;
    }
    // Without spare room the value is copied first and released only after success, so a failure
    // leaves the caller's value intact.
    if (!PushBack(value)) return false;
    value.Release();
    new (&value) Value();
    return true;
}

bool SparseArray::Append(const Value* values, uint64_t count)
{
    if (Length == DenseSize)
    {
        // Reserving for the whole run means the loop cannot fail part-way.
        if (!ReserveDense(DenseSize + count)) return false;
        for (uint64_t i = 0; i < count; ++i)
            new (Dense + DenseSize++) Value(values[i]);
        Length = DenseSize;
        return true;
    }
    for (uint64_t i = 0; i < count; ++i)
        if (!PushBack(values[i])) return false;
    return true;
}

bool SparseArray::AppendMove(Value* values, uint64_t count)
{
    if (Length == DenseSize)
    {
        if (!ReserveDense(DenseSize + count)) return false;
        for (uint64_t i = 0; i < count; ++i)
        {
            Relocate(Dense + DenseSize++, values + i);
            new (values + i) Value();
        }
        Length = DenseSize;
        return true;
    }
    for (uint64_t i = 0; i < count; ++i)
        if (!PushBackMove(values[i])) return false;
    return true;
}

bool SparseArray::AppendRange(const SparseArray& other, uint64_t start, uint64_t count)
{
    // Clips the range to the other array. With length 5, start 3 and count 10, 2 is less than 10,
    // so end is 5 and two values are taken. A start past the length makes the subtraction wrap;
    // the second test catches that and the range comes out empty.
    const uint64_t end = other.Length - start < count || start > other.Length ? other.Length : start + count;
    if (start >= end) return true;
    if (Length == DenseSize && !ReserveDense(DenseSize + (end - start))) return false;
    for (uint64_t i = start; i < end; ++i)
        if (!PushBack(other.At(i))) return false;
    return true;
}

// Takes the top count values off a stack whose pointer addresses the last value. The array must
// have no holes or keys, as Length is set to the dense size afterwards. On failure the stack is
// unchanged.
bool SparseArray::AppendFromStack(Value** top, uint64_t count)
{
    if (count == 0) return true;
    if (!ReserveDense(DenseSize + count)) return false;
    // With top at slot 9 and count 3, slots 7 to 9 are taken and top ends at 6. The bytes change
    // owner, so the stack slots are neither destroyed nor reset.
    Value* first = *top + 1 - count;
    std::memcpy(static_cast<void*>(Dense + DenseSize), static_cast<const void*>(first),
                count * sizeof(Value));
    DenseSize += count;
    Length = DenseSize;
    *top -= count;
    return true;
}

bool SparseArray::Insert(uint64_t pos, uint64_t count, const Value* values)
{
    if (count == 0) return true;
    const bool hasSparse = Sparse.GetSize() != 0;
    if (pos <= DenseSize)
    {
        if (!ReserveDense(DenseSize + count)) return false;
        // The tail moves as raw bytes. The gap still holds stale copies of it, so fresh values are
        // constructed there before Assign replaces them; assigning over the stale bytes would
        // release what the tail now owns.
        std::memmove(static_cast<void*>(Dense + pos + count), static_cast<const void*>(Dense + pos),
                     (DenseSize - pos) * sizeof(Value));
        for (uint64_t i = 0; i < count; ++i)
            new (Dense + pos + i) Value();
        DenseSize += count;
        for (uint64_t i = 0; i < count; ++i)
            Dense[pos + i].Assign(values[i]);
        if (hasSparse)
        {
            // Every key lies at or above the dense end, so all of them move up with the insertion.
            if (!ShiftKeysUp(Low, count)) return false;
            Low += count;
            High += count;
        }
    }
    else
    {
        if (hasSparse)
        {
            // Only keys at or above pos move. For an insertion of 2 at 8 with the lowest key at
            // 10, that key goes to 12, the new values take 8 and 9, and Low becomes 8.
            if (!ShiftKeysUp(pos < Low ? Low : pos, count)) return false;
            if (pos < Low) Low = pos;
            High = pos > High ? pos + count - 1 : High + count;
        }
        else
        {
            Low = pos;
            High = pos + count - 1;
        }
        for (uint64_t i = 0; i < count; ++i)
            if (!SparseInsert(pos + i, values[i])) return false;
    }
    Length += count;
    return true;
}

// ---- removal

bool SparseArray::RemoveMultiple(uint64_t start, uint64_t count, SparseArray* removedTo)
{
    // Only indices below the length go; the length falls by as many, trailing holes kept.
    count = start < Length ? std::min(count, Length - start) : 0;
    if (count == 0) return true;
    const uint64_t length = Length - count;
    // The removed values are copied out first: a destination that runs out of memory leaves this
    // array whole and the destination as it was.
    const uint64_t had = removedTo ? removedTo->GetLength() : 0;
    if (removedTo && !CopyRangeTo(start, count, *removedTo))
    {
        (void)removedTo->Resize(had);
        return false;
    }
    // The keys to move are gathered before anything is released: the one other step that allocates.
    const bool hasSparse = Sparse.GetSize() != 0 || Low != 0 || High != 0;
    ArrayPOD<uint64_t> keys;
    if (hasSparse && !CollectKeys(std::max(Low, start), High, keys))
    {
        if (removedTo) (void)removedTo->Resize(had);
        return false;
    }
    if (start < DenseSize)
    {
        // The part of the range inside the block: with DenseSize 6, start 4 and count 5 it is 2,
        // and the other three indices are left to RemoveSparseRange.
        const uint64_t c = std::min(count, DenseSize - start);
        for (uint64_t i = start; i < start + c; ++i)
            Dense[i].~Value();
        std::memmove(static_cast<void*>(Dense + start), static_cast<const void*>(Dense + start + c),
                     (DenseSize - start - c) * sizeof(Value));
        DenseSize -= c;
        if (DenseSize < DenseCapacity / 2) SetDenseCapacity(DenseSize);
    }
    if (hasSparse) RemoveSparseRange(start, count, keys);
    Length = length;
    // With no key left, the bounds go back to 0 so that they do not outlive the keys.
    if (Sparse.GetSize() == 0) ClearSparse();
    return true;
}

// Empties a range without moving later elements to new indices. For ten dense values, cutting 2 at
// index 4 leaves 0 .. 3 in the block and 6 .. 9 in the table, with the length still 10.
bool SparseArray::CutMultiple(uint64_t start, uint64_t count, bool keepLength)
{
    if (count == 0) return true;
    const uint64_t end = start + count;
    if (start < DenseSize)
    {
        if (end < DenseSize)
        {
            // The tail keeps its indices: it moves into the hash.
            const bool wasEmpty = Sparse.GetSize() == 0;
            for (uint64_t i = end; i < DenseSize; ++i)
                if (!SparseInsert(i, Dense[i]))
                {
                    // The copies made so far go again: the array stays as it was.
                    RemoveKeys(end, i - end);
                    if (wasEmpty) ClearSparse();
                    return false;
                }
            if (wasEmpty || end < Low) Low = end;
            if (DenseSize - 1 > High) High = DenseSize - 1;
        }
        DenseCut(start);
    }
    if (Sparse.GetSize() != 0 && Low < end && High >= start)
    {
        if (Low >= start && High < end)
            ClearSparse();
        else
        {
            const uint64_t from = std::max(Low, start);
            RemoveKeys(from, end - from);
            if (Sparse.GetSize() == 0)
                ClearSparse();
            else
            {
                // The range reaches past the old high bound and its keys are gone, so the new high
                // is the greatest key before start. One exists: Low lies below start here and the
                // table is not empty.
                if (High < end) High = uint64_t(FindHighestKey(start));
                // The mirror case: the range covered the low bound, so the lowest key now lies at
                // or after end.
                if (Low >= start) Low = FindLowestKey(end, High);
            }
        }
    }
    // Only a cut that reaches the end of the array can shorten it, and only when the caller allows
    // it.
    if (!keepLength && end >= Length) Length = start;
    return true;
}

bool SparseArray::Resize(uint64_t n)
{
    // The table's keys all lie at or above the dense end, so a length within the block removes
    // every one of them.
    if (n <= DenseSize)
    {
        DenseCut(n);
        ClearSparse();
    }
    else if (Sparse.GetSize() != 0 && n <= High)
    {
        if (n < Low)
            ClearSparse();
        else
        {
            // Keys from n upwards go, then High drops to the greatest one left. With keys 4 and 9
            // and n 6, 9 is removed and High becomes 4.
            RemoveKeys(n, High - n + 1);
            const int64_t high = FindHighestKey(n - 1);
            if (high < 0)
                ClearSparse();
            else
                High = uint64_t(high);
        }
    }
    Length = n;
    return true;
}

bool SparseArray::Reverse()
{
    if (Length == DenseSize)
    {
        ReverseValues(Dense, DenseSize);
        return true;
    }
    uint64_t back = Length - 1;
    uint64_t front = 0;
    // The dense size is fixed here because Set may lengthen the block during the loop.
    const uint64_t dense = DenseSize;
    for (; front < dense && front < back; ++front, --back)
    {
        // Both values are copied before either is written, as the first Set overwrites the element
        // at front.
        const Value held(At(front));
        const Value mirrored(At(back));
        if (!Set(front, mirrored) || !Set(back, held)) return false;
    }
    if (front >= back || Sparse.GetSize() == 0) return true;
    // The rest lies in the hash: every key k in front .. back goes to front + back - k.
    ArrayPOD<uint64_t> keys;
    if (!CollectKeys(front, back, keys)) return false;
    Lodestone::Array<Value> values;
    if (!values.Resize(keys.GetSize())) return false;
    // All values are taken out before any goes back, so a mirrored key cannot overwrite one not
    // yet moved. With front 2 and back 7, key 3 goes to 6.
    for (uint64_t i = 0; i < keys.GetSize(); ++i)
        (void)SparseTake(keys[i], values[i]);
    const uint64_t mirror = front + back;
    for (uint64_t i = 0; i < keys.GetSize(); ++i)
        if (!SparseInsert(mirror - keys[i], values[i])) return false;
    if (!keys.GetSize()) return true;
    RecomputeBounds();
    return true;
}

void ReverseValues(Value* values, uint64_t count)
{
    // Also keeps count - 1 from wrapping for an empty run. With an odd count the middle value
    // stays put.
    if (count < 2) return;
    for (uint64_t i = 0, j = count - 1; i < j; ++i, --j)
        values[i].Swap(values[j]);
}

// Steps through the held indices; a negative previous starts the walk and -1 ends it. With
// DenseSize 3 and keys 5 and 9 the walk gives 0, 1, 2, 5, 9, -1.
int64_t SparseArray::GetNextArrayIndex(int64_t previous) const
{
    // The bounds are conservative: the first position is the lowest key actually held.
    const auto firstSparse = [this]() -> int64_t
    {
        if (Sparse.GetSize() == 0) return -1;
        const uint64_t k = FindLowestKey(Low, High);
        return k > High ? -1 : int64_t(k);
    };
    if (previous < 0) return DenseSize != 0 ? 0 : firstSparse();
    if (uint64_t(previous) + 1 < DenseSize) return previous + 1;
    if (uint64_t(previous) + 1 == DenseSize) return firstSparse();
    if (Sparse.GetSize() == 0 || uint64_t(previous) < Low || uint64_t(previous) >= High) return -1;
    const uint64_t next = FindLowestKey(uint64_t(previous) + 1, High);
    return next > High ? -1 : int64_t(next);
}

// The search includes from itself, unlike GetNextArrayIndex.
int64_t SparseArray::NextPresentIndex(uint64_t from) const
{
    if (from < DenseSize) return int64_t(from);
    if (Sparse.GetSize() == 0 || from > High) return -1;
    const uint64_t k = FindLowestKey(std::max(from, Low), High);
    return k > High ? -1 : int64_t(k);
}

// Also includes from. The table is searched first because its keys lie above the block; with
// DenseSize 3 and a single key 8, starting at 7 falls through to 2.
int64_t SparseArray::PrevPresentIndex(uint64_t from) const
{
    if (Sparse.GetSize() != 0 && from >= Low)
    {
        const int64_t k = FindHighestKey(std::min(from, High));
        if (k >= 0) return k;
    }
    if (DenseSize == 0) return -1;
    return int64_t(std::min(from, DenseSize - 1));
}

// ---- whole-array operations

bool SparseArray::Assign(const SparseArray& other)
{
    // Without this test, self-assignment would destroy the values before copying them.
    if (&other == this) return true;
    DenseCut(0);
    ClearSparse();
    Length = 0;
    if (!ReserveDense(other.DenseSize)) return false;
    for (uint64_t i = 0; i < other.DenseSize; ++i)
        new (Dense + i) Value(other.Dense[i]);
    DenseSize = other.DenseSize;
    if (other.Sparse.GetSize() != 0)
    {
        // Sizing the table for a quarter more than the number of values, 10 for 8, leaves it some
        // slack and avoids growing it key by key.
        if (!Sparse.SetRawCapacity(other.Sparse.GetSize() * 5 / 4)) return false;
        const bool ok =
            other.ForEachSparseElement([&](uint64_t key, const Value& v) { return Sparse.Add(key, v); });
        if (!ok) return false;
    }
    Length = other.Length;
    Low = other.Low;
    High = other.High;
    return true;
}

// Exchanges the storage itself, so no value is copied and no memory is needed.
void SparseArray::Swap(SparseArray& other)
{
    std::swap(Length, other.Length);
    std::swap(Low, other.Low);
    std::swap(High, other.High);
    std::swap(Dense, other.Dense);
    std::swap(DenseSize, other.DenseSize);
    std::swap(DenseCapacity, other.DenseCapacity);
    // The table object is its block pointer alone: exchanging the bytes exchanges the tables.
    static_assert(sizeof(ValueHash) == sizeof(void*));
    alignas(ValueHash) unsigned char held[sizeof(ValueHash)];
    std::memcpy(held, static_cast<void*>(&Sparse), sizeof(ValueHash));
    std::memcpy(static_cast<void*>(&Sparse), static_cast<void*>(&other.Sparse), sizeof(ValueHash));
    std::memcpy(static_cast<void*>(&other.Sparse), held, sizeof(ValueHash));
}

} // namespace Lodestone::Fx::AS3
