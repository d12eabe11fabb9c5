#pragma once
// Inserting into and removing from kernel arrays (kernel/Array.h) whose elements move by their bytes
// (plain records, counted pointers, matrix handles). Both keep the array as it was when memory is
// short.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Lodestone::Render
{

// Inserts value at index (clamped to the size); false, nothing changed, when the array cannot grow.
template <class Array, class T>
[[nodiscard]] bool ArrayInsertAt(Array& array, uint64_t index, const T& value)
{
    const uint64_t n = array.GetSize();
    if (index > n) index = n;
    T copy(value); // value may be an element of the array
    if (!array.Resize(n + 1)) return false;
    T* data = array.GetDataPtr();
    data[n].~T();
    std::memmove(static_cast<void*>(data + index + 1), static_cast<const void*>(data + index),
                 size_t(n - index) * sizeof(T));
    new (data + index) T(std::move(copy));
    return true;
}

// Removes the elements of [index, index + count) that exist.
template <class Array>
void ArrayRemoveRange(Array& array, uint64_t index, uint64_t count)
{
    using T = std::remove_reference_t<decltype(array[0])>;
    const uint64_t n = array.GetSize();
    if (index >= n || count == 0) return;
    if (count > n - index) count = n - index;
    T* data = array.GetDataPtr();
    for (uint64_t i = index; i < index + count; ++i)
        data[i].~T();
    std::memmove(static_cast<void*>(data + index), static_cast<const void*>(data + index + count),
                 size_t(n - index - count) * sizeof(T));
    // The tail's old bytes were moved: fresh elements stand in them for the shrink to drop.
    for (uint64_t i = n - count; i < n; ++i)
        new (data + i) T();
    array.Resize(n - count);
}

} // namespace Lodestone::Render
