#pragma once
// The in-place sorts of the geometry tools over anything indexable (paged arrays, plain arrays,
// triangle lists): quick sort with a median-of-three pivot and an explicit stack, insertion sort
// below 10 elements. Not stable; callers rely only on their predicate's order.
#include <cstdint>
#include <utility>

namespace Lodestone
{

inline constexpr uint64_t SortInsertionLimit = 10;
inline constexpr unsigned SortStackDepth = 40;

// Sorts [start, end) by moving each element down while it is less than its predecessor (shifting
// the ones it passes instead of swapping: the same comparisons, a third of the writes).
template <class Seq, class Less>
void PagedInsertionSort(Seq& a, uint64_t start, uint64_t end, Less less)
{
    for (uint64_t i = start + 1; i < end; ++i)
    {
        if (!less(a[i], a[i - 1])) continue;
        const auto v = a[i];
        uint64_t j = i;
        do
        {
            a[j] = a[j - 1];
            --j;
        } while (j > start && less(v, a[j - 1]));
        a[j] = v;
    }
}

template <class Seq, class Less>
void PagedSort(Seq& a, uint64_t start, uint64_t end, Less less)
{
    struct Range
    {
        uint64_t Start, End;
    };
    // The larger part is pushed and the smaller one continued, so the depth stays below log2(size).
    Range stack[SortStackDepth];
    unsigned top = 0;
    for (;;)
    {
        while (end > start && end - start >= SortInsertionLimit)
        {
            std::swap(a[start], a[start + (end - start) / 2]);
            if (less(a[end - 1], a[start + 1])) std::swap(a[end - 1], a[start + 1]);
            if (less(a[start], a[start + 1])) std::swap(a[start], a[start + 1]);
            if (less(a[end - 1], a[start])) std::swap(a[end - 1], a[start]);
            // a[start + 1] <= pivot <= a[end - 1] bound both scans. Each scan steps before it compares,
            // so elements equal to the pivot are passed and exchanged instead of stalling the loop.
            const auto pivot = a[start];
            uint64_t i = start + 1, j = end - 1;
            for (;;)
            {
                do
                    ++i;
                while (less(a[i], pivot));
                do
                    --j;
                while (less(pivot, a[j]));
                if (j < i) break;
                std::swap(a[i], a[j]);
            }
            std::swap(a[start], a[j]);
            if (j - start < end - i)
            {
                stack[top++] = {i, end};
                end = j;
            }
            else
            {
                stack[top++] = {start, j};
                start = i;
            }
        }
        if (end > start) PagedInsertionSort(a, start, end, less);
        if (!top) return;
        --top;
        start = stack[top].Start;
        end = stack[top].End;
    }
}

} // namespace Lodestone
