#pragma once
// The containers of the geometry tools, all over a LinearHeap: elements never move once written,
// growth never copies elements (only page tables and list headers), and nothing is freed until the
// heap is rewound or released as a whole.
//
// - ArrayPagedLH: pages of P elements (a power of two), a page table that doubles from an initial
//   capacity; element i lives at page i / P, slot i % P.
// - ArrayPlainLH: a plain array whose Resize zero-fills what it adds (style counters, bit sets).
// - TriangleLists: one paged list of triangles per mesh; Cut hands the tail pages of a list to a new
//   list that shares the page table.
//
// Errors: an append or resize the heap refuses stores nothing and answers false; the heap remembers
// the refusal (LinearHeap::HasRefused), which the owning tool turns into its sticky failure.
// After the heap is rewound or released every container on it must be Reset.
#include "render/LinearHeap.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Lodestone
{

// {initial page-table capacity, elements per page}.
struct PageGeometry
{
    uint32_t InitialTable;
    uint32_t PerPage;
};

// The geometry of every element type of the tessellator, the strokers and their sinks.
namespace PagedGeometry
{
// Input points, TessEdge, stroker-mode edges, corner records, stroker point arrays.
inline constexpr PageGeometry Points{16, 16};
// The active chain list and its snapshot; the edge anti-aliasing's left and right node lists.
inline constexpr PageGeometry References{8, 16};
// Nodes of the triangulation run.
inline constexpr PageGeometry RunNodes{2, 16};
// Scan-beam indices and the other u32 lists of the sweep.
inline constexpr PageGeometry SweepIndices{16, 16};
// The edge anti-aliasing's break lists.
inline constexpr PageGeometry BreakLists{4, 8};
inline constexpr PageGeometry Paths{4, 16};
inline constexpr PageGeometry Vertices{16, 16};
inline constexpr PageGeometry Intersections{4, 16};
// MonoVertexNode, fringe-edge records, seam pairs.
inline constexpr PageGeometry Nodes{16, 16};
inline constexpr PageGeometry MergeEntries{4, 16};
inline constexpr PageGeometry Spans{8, 16};
inline constexpr PageGeometry Triangles{16, 16};
// The edge anti-aliasing's sort buffer.
inline constexpr PageGeometry SortBuffer{4, 8};
// TessMesh, PendingMerge.
inline constexpr PageGeometry Meshes{4, 16};
inline constexpr PageGeometry Pieces{16, 16};
inline constexpr PageGeometry Chains{16, 16};
// The sweep's pending order checks.
inline constexpr PageGeometry PairChecks{16, 64};
// Path records of the stroke point sink.
inline constexpr PageGeometry SinkPaths{16, 4};
} // namespace PagedGeometry

namespace PagedDetail
{
constexpr unsigned Log2(uint32_t v)
{
    unsigned s = 0;
    while ((1u << s) < v)
        ++s;
    return s;
}

// Makes room for page k in a table of capacity *capacity: a new table of twice the capacity (the old
// one stays in the heap) or the initial one. False when the heap refuses.
template <class T>
bool GrowTable(Render::LinearHeap* heap, T*** table, uint64_t* capacity, uint64_t k, uint32_t initial)
{
    uint64_t c = *capacity ? *capacity * 2 : initial;
    while (c <= k)
        c *= 2;
    auto* t = static_cast<T**>(heap->Alloc(c * sizeof(T*)));
    if (!t) return false;
    if (*capacity) std::memcpy(static_cast<void*>(t), *table, *capacity * sizeof(T*));
    *table = t;
    *capacity = c;
    return true;
}
} // namespace PagedDetail

template <class T, PageGeometry G>
class ArrayPagedLH
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(G.PerPage && (G.PerPage & (G.PerPage - 1)) == 0, "pages hold a power of two");

public:
    using ValueType = T;
    static constexpr unsigned Shift = PagedDetail::Log2(G.PerPage);
    static constexpr uint64_t Mask = G.PerPage - 1;
    static constexpr uint32_t PerPage = G.PerPage;
    static constexpr uint32_t InitialTable = G.InitialTable;

    explicit ArrayPagedLH(Render::LinearHeap* heap) : pHeap(heap) {}
    ArrayPagedLH(const ArrayPagedLH&) = delete;
    ArrayPagedLH& operator=(const ArrayPagedLH&) = delete;

    uint64_t GetSize() const { return Size; }
    bool IsEmpty() const { return Size == 0; }
    uint64_t GetPageCount() const { return PageCount; }
    uint64_t GetTableCapacity() const { return TableCapacity; }

    T& operator[](uint64_t i) { return pTable[i >> Shift][i & Mask]; }
    const T& operator[](uint64_t i) const { return pTable[i >> Shift][i & Mask]; }
    T& Back() { return (*this)[Size - 1]; }
    const T& Back() const { return (*this)[Size - 1]; }

    // False (nothing stored) when the heap refuses a page or a table.
    bool PushBack(const T& v)
    {
        T* slot = Append();
        if (!slot) return false;
        *slot = v;
        return true;
    }
    // The slot of a new last element, its content undefined; null when the heap refuses.
    T* Append()
    {
        if ((Size >> Shift) >= PageCount) [[unlikely]]
            if (!addPage()) return nullptr;
        T* slot = &pTable[Size >> Shift][Size & Mask];
        ++Size;
        return slot;
    }
    // The free slots of the page that holds the next element, [*first, *end), for a writer that
    // fills them in order and counts each with AppendCounted: millions of appends without the
    // table lookup. Empty when that page is not allocated yet.
    void GetRoom(T** first, T** end) const
    {
        const uint64_t k = Size >> Shift;
        if (k >= PageCount)
        {
            *first = *end = nullptr;
            return;
        }
        *first = pTable[k] + (Size & Mask);
        *end = pTable[k] + PerPage;
    }
    // Counts an element written into the room; its index.
    uint64_t AppendCounted() { return Size++; }
    void PopBack() { --Size; }
    // Drops the elements from n on; their pages are reused by later appends.
    void Cut(uint64_t n)
    {
        if (n < Size) Size = n;
    }
    // Empty, pages kept.
    void Clear() { Size = 0; }
    // Empty and forgetting its pages: after the heap was rewound or released.
    void Reset()
    {
        Size = PageCount = TableCapacity = 0;
        pTable = nullptr;
    }

    // f on elements first .. first + count - 1, page by page.
    template <class F>
    void ForRange(uint64_t first, uint64_t count, F&& f) const
    {
        for (const uint64_t end = first + count; first < end;)
        {
            const T* page = &pTable[first >> Shift][first & Mask];
            const uint64_t inPage = PerPage - (first & Mask);
            const uint64_t n = end - first < inPage ? end - first : inPage;
            for (uint64_t i = 0; i < n; ++i)
                f(page[i]);
            first += n;
        }
    }

    template <class F>
    void ForEach(F&& f)
    {
        for (uint64_t p = 0, left = Size; left; ++p)
        {
            const uint64_t n = left < PerPage ? left : PerPage;
            for (uint64_t i = 0; i < n; ++i)
                f(pTable[p][i]);
            left -= n;
        }
    }

private:
    bool addPage()
    {
        const uint64_t k = Size >> Shift;
        if (k >= TableCapacity && !PagedDetail::GrowTable(pHeap, &pTable, &TableCapacity, k, InitialTable))
            return false;
        auto* page = static_cast<T*>(pHeap->Alloc(uint64_t(PerPage) * sizeof(T)));
        if (!page) return false;
        pTable[k] = page;
        PageCount = k + 1;
        return true;
    }

    Render::LinearHeap* pHeap;
    uint64_t Size = 0;
    uint64_t PageCount = 0;
    uint64_t TableCapacity = 0;
    T** pTable = nullptr;
};

// A plain array over a linear heap.
template <class T>
class ArrayPlainLH
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ArrayPlainLH(Render::LinearHeap* heap) : pHeap(heap) {}
    ArrayPlainLH(const ArrayPlainLH&) = delete;
    ArrayPlainLH& operator=(const ArrayPlainLH&) = delete;

    uint64_t GetSize() const { return Count; }
    T& operator[](uint64_t i) { return pData[i]; }
    const T& operator[](uint64_t i) const { return pData[i]; }
    T* GetData() { return pData; }
    const T* GetData() const { return pData; }

    // Growing takes a new block, zeroes it and copies the old elements over (the old block stays in
    // the heap); shrinking only lowers the count. False, unchanged, when the heap refuses.
    bool Resize(uint64_t n)
    {
        if (n > Count)
        {
            if (n > ~uint64_t(0) / sizeof(T)) return false;
            auto* data = static_cast<T*>(pHeap->Alloc(n * sizeof(T)));
            if (!data) return false;
            std::memset(static_cast<void*>(data), 0, n * sizeof(T));
            if (Count) std::memcpy(static_cast<void*>(data), pData, Count * sizeof(T));
            pData = data;
        }
        Count = n;
        return true;
    }
    // The same without zeroing what it adds: for an array the caller fills entirely.
    bool ResizeForOverwrite(uint64_t n)
    {
        if (n > Count)
        {
            if (n > ~uint64_t(0) / sizeof(T)) return false;
            auto* data = static_cast<T*>(pHeap->Alloc(n * sizeof(T)));
            if (!data) return false;
            if (Count) std::memcpy(static_cast<void*>(data), pData, Count * sizeof(T));
            pData = data;
        }
        Count = n;
        return true;
    }
    void Reset()
    {
        Count = 0;
        pData = nullptr;
    }

private:
    Render::LinearHeap* pHeap;
    uint64_t Count = 0;
    T* pData = nullptr;
};

// The per-mesh triangle lists: pages of 16 triangles, page tables of 16 entries doubling, and a header
// array with room for 16 lists, doubling.
template <class T>
class TriangleLists
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr uint32_t PerPage = PagedGeometry::Triangles.PerPage;
    static constexpr unsigned Shift = PagedDetail::Log2(PerPage);
    static constexpr uint64_t Mask = PerPage - 1;
    static constexpr uint64_t InitialHeaders = 16;

    struct List
    {
        uint64_t Size;
        uint64_t PageCount;
        uint64_t TableCapacity;
        T** pTable;

        T& operator[](uint64_t i) { return pTable[i >> Shift][i & Mask]; }
        const T& operator[](uint64_t i) const { return pTable[i >> Shift][i & Mask]; }
        uint64_t GetSize() const { return Size; }
    };

    explicit TriangleLists(Render::LinearHeap* heap) : pHeap(heap) {}
    TriangleLists(const TriangleLists&) = delete;
    TriangleLists& operator=(const TriangleLists&) = delete;

    uint64_t GetCount() const { return Count; }
    List& operator[](uint64_t k) { return pHeaders[k]; }
    const List& operator[](uint64_t k) const { return pHeaders[k]; }

    // Appends an empty list; false when the heap refuses.
    bool AppendList()
    {
        if (Count == Capacity)
        {
            const uint64_t capacity = Capacity ? Capacity * 2 : InitialHeaders;
            auto* headers = static_cast<List*>(pHeap->Alloc(capacity * sizeof(List)));
            if (!headers) return false;
            if (Count) std::memcpy(static_cast<void*>(headers), pHeaders, Count * sizeof(List));
            pHeaders = headers;
            Capacity = capacity;
        }
        pHeaders[Count++] = List{0, 0, 0, nullptr};
        return true;
    }

    // False (nothing stored) when the heap refuses.
    bool Append(uint64_t k, const T& triangle)
    {
        List& l = pHeaders[k];
        const uint64_t page = l.Size >> Shift;
        if (page >= l.PageCount) [[unlikely]]
        {
            if (page >= l.TableCapacity && !PagedDetail::GrowTable(pHeap, &l.pTable, &l.TableCapacity, page,
                                                                   PagedGeometry::Triangles.InitialTable))
                return false;
            auto* p = static_cast<T*>(pHeap->Alloc(uint64_t(PerPage) * sizeof(T)));
            if (!p) return false;
            l.pTable[page] = p;
            l.PageCount = page + 1;
        }
        l[l.Size++] = triangle;
        return true;
    }

    // Cuts list k at p rounded down to a whole page: k keeps its first p / 16 pages, a new list
    // appended at the end takes the rest, its page table a view into k's. False when p is not below
    // k's size (nothing happens) or the heap refuses the new header.
    bool Cut(uint64_t k, uint64_t p)
    {
        if (p >= pHeaders[k].Size || !AppendList()) return false;
        List& l = pHeaders[k];
        List& n = pHeaders[Count - 1];
        const uint64_t pages = p >> Shift;
        n.Size = l.Size - (pages << Shift);
        n.PageCount = l.PageCount - pages;
        n.TableCapacity = l.TableCapacity - pages;
        n.pTable = l.pTable + pages;
        l.Size = pages << Shift;
        l.PageCount = l.TableCapacity = pages;
        return true;
    }

    void Reset()
    {
        Count = Capacity = 0;
        pHeaders = nullptr;
    }

private:
    Render::LinearHeap* pHeap;
    List* pHeaders = nullptr;
    uint64_t Count = 0;
    uint64_t Capacity = 0;
};

} // namespace Lodestone
