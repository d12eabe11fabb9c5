#pragma once
// The element store of script Arrays and of argument arrays: a dense run of values for the indices
// 0 .. n-1 and a hash keyed by index for everything past the first hole, with a length of its own
// (an array may end in holes).
//
// Invariants: the dense part has no holes and its size is at most the length; every hashed key is
// at least the dense size, below the length and inside [low, high]. The bounds are conservative
// (they enclose every key but need not be tight); low = high = 0 with an empty hash is the empty
// sparse part. A hole reads as the shared undefined; an explicit undefined is an element.
//
// Range walks over the hash (removal, shifting, enumeration, reversal) probe key by key only while
// the range is no wider than the table; a wider range walks the table's live entries instead, so
// a[10] beside a[4294967294] costs the entries, not four billion probes.
//
// Threading: the movie's script thread. Ownership: one reference per held value; moves between the
// parts move the reference. Errors: operations that allocate answer false when memory ran out and
// leave the array valid (a partly applied step may have stored some of its values).
#include "fx/as3/vm/Value.h"
#include "kernel/Hash.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

// Exchanges element i with element count-1-i, whole values (no count touched).
void ReverseValues(Value* values, uint64_t count);

class SparseArray
{
public:
    using ValueHash = Hash<uint64_t, Value, HashSDBM<uint64_t>, ArrayHeapLocal>;

    // heap: where the dense block comes from (null: the heap holding the array, else the global one).
    explicit SparseArray(MemoryHeap* heap = nullptr) : pHeap(heap) {}
    ~SparseArray();
    SparseArray(const SparseArray&) = delete;
    SparseArray& operator=(const SparseArray&) = delete;

    // Copies other's length, bounds and both parts; false (this left empty) when memory ran out.
    [[nodiscard]] bool Assign(const SparseArray& other);
    // Exchanges the whole contents (heaps stay with their arrays).
    void Swap(SparseArray& other);

    uint64_t GetLength() const { return Length; }
    uint64_t GetDenseSize() const { return DenseSize; }
    uint64_t GetSparseCount() const { return Sparse.GetSize(); }
    uint64_t GetLow() const { return Low; }
    uint64_t GetHigh() const { return High; }
    Value* GetDenseData() { return Dense; }
    const Value* GetDenseData() const { return Dense; }

    const Value& At(uint64_t index) const
    {
        if (index < DenseSize) return Dense[index];
        return AtSparse(index);
    }
    // Whether index holds an element (an explicit undefined included); holes do not.
    bool IsPresent(uint64_t index) const { return index < DenseSize || IsPresentSparse(index); }
    // Stores a copy at index, growing the length past it.
    [[nodiscard]] bool Set(uint64_t index, const Value& value);
    [[nodiscard]] bool PushBack(const Value& value);
    // Moves value in (it is left undefined).
    [[nodiscard]] bool PushBackMove(Value& value);
    [[nodiscard]] bool Append(const Value* values, uint64_t count);
    // Moves the values in (each left undefined).
    [[nodiscard]] bool AppendMove(Value* values, uint64_t count);
    // other's elements start .. start+count-1 (stopping at its length), holes as undefined.
    [[nodiscard]] bool AppendRange(const SparseArray& other, uint64_t start, uint64_t count);
    // The last count values pushed on an operand stack (the top at *top), moved in push order onto
    // the dense end of an array with no holes; *top is lowered by count, no count changes.
    [[nodiscard]] bool AppendFromStack(Value** top, uint64_t count);
    // Inserts count values at pos, moving everything from pos up by count.
    [[nodiscard]] bool Insert(uint64_t pos, uint64_t count, const Value* values);
    // Takes start .. start+count-1 (below the length) out and moves what follows down; the length
    // falls by the count taken. When given, removedTo gets the run appended at its end, each value
    // at its place in the run and its holes kept. Out of memory, both arrays stay as they were.
    [[nodiscard]] bool RemoveMultiple(uint64_t start, uint64_t count, SparseArray* removedTo);
    // Makes start .. start+count-1 holes without moving anything else; without keepLength a cut
    // reaching the end shortens the length to start. Out of memory, the array stays as it was.
    [[nodiscard]] bool CutMultiple(uint64_t start, uint64_t count, bool keepLength);
    [[nodiscard]] bool Resize(uint64_t newLength);
    // Element i moves to length-1-i; a hole mirrored onto the dense part becomes undefined.
    [[nodiscard]] bool Reverse();
    // The next present index after previous (-1 starts), or -1 at the end.
    int64_t GetNextArrayIndex(int64_t previous) const;
    // The smallest present index >= from and the largest <= from; -1 when none.
    int64_t NextPresentIndex(uint64_t from) const;
    int64_t PrevPresentIndex(uint64_t from) const;

    // Visitors: f(index, const Value&) -> bool; false stops the walk, which then answers false.
    template <class F>
    bool ForEachDenseElement(F&& f) const
    {
        for (uint64_t i = 0; i < DenseSize; ++i)
            if (!f(i, Dense[i])) return false;
        return true;
    }
    // In table order.
    template <class F>
    bool ForEachSparseElement(F&& f) const
    {
        for (uint64_t i = 0, n = Sparse.GetCapacity(); i < n; ++i)
        {
            const auto& entry = Sparse.EntryAt(i);
            if (entry.IsFree()) continue;
            if (!f(entry.Value.First, entry.Value.Second)) return false;
        }
        return true;
    }
    template <class F>
    bool ForEachElement(F&& f) const
    {
        return ForEachDenseElement(f) && ForEachSparseElement(f);
    }

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);

    // Hash look-ups made by the range walks on this thread (a test counts them).
    static uint64_t GetKeyProbeCount();

private:
    const Value& AtSparse(uint64_t index) const;
    bool IsPresentSparse(uint64_t index) const;
    bool SetDenseCapacity(uint64_t capacity);
    bool ReserveDense(uint64_t size);
    bool DensePush(const Value& value);
    void DenseCut(uint64_t size);
    void ClearSparse();
    bool SparseInsert(uint64_t key, const Value& value);
    // Takes the value of key out of the hash into out; false when absent.
    bool SparseTake(uint64_t key, Value& out);

    void Optimize();
    void AdvanceLow();
    // The largest key <= from (-1 when none) and the smallest key in from .. to (to + 1 when none).
    int64_t FindHighestKey(uint64_t from) const;
    uint64_t FindLowestKey(uint64_t from, uint64_t to) const;
    void RemoveKeys(uint64_t start, uint64_t count);
    bool ShiftKeysUp(uint64_t from, uint64_t count);
    // Drops the keys in start .. start+count-1 and moves those above down by count; keys: the held
    // keys from max(low, start) to high, ascending. Allocates nothing.
    void RemoveSparseRange(uint64_t start, uint64_t count, const ArrayPOD<uint64_t>& keys);
    // Appends start .. start+count-1 to to: each present value at its place, holes kept.
    bool CopyRangeTo(uint64_t start, uint64_t count, SparseArray& to) const;
    // The present keys in first .. last, ascending, into keys; false when memory ran out.
    bool CollectKeys(uint64_t first, uint64_t last, ArrayPOD<uint64_t>& keys) const;
    bool IsWide(uint64_t first, uint64_t last) const { return last - first >= Sparse.GetCapacity(); }
    void RecomputeBounds();

    uint64_t Length = 0;
    uint64_t Low = 0;
    uint64_t High = 0;
    Value* Dense = nullptr;
    uint64_t DenseSize = 0;
    uint64_t DenseCapacity = 0;
    MemoryHeap* pHeap;
    ValueHash Sparse;
};

} // namespace Lodestone::Fx::AS3
