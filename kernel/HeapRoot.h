#pragma once
// The heap root: what all heaps share. The system allocator, the root lock, the page table that
// leads from any small-block page to its descriptor, the runs that pages are carved from, and the
// address-ordered tree of every large block of every heap.
//
// Threading: everything here is guarded by the root lock (the caller holds it) except FindPage,
// which reads page tags without a lock: a page's tags stay in place while any block in it is live.
// Lock order: a heap's lock before the root lock; never a heap lock while holding the root lock.
// Ownership: the root lives in static storage between SysAllocator::InitHeapEngine and
// ShutdownHeapEngine. Page-table segments go back to the system only when the root is destroyed.
#include "kernel/HeapBins.h"
#include "kernel/Lock.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class MemoryHeap;
class PagedMemoryHeap;
class SysAllocator;
struct HeapDesc;

// Circular doubly linked list links; both all-ones when in no list.
struct HeapListNode
{
    HeapListNode* pPrev;
    HeapListNode* pNext;

    void InitHead() { pPrev = pNext = this; }
    bool IsEmptyHead() const { return pNext == this; }
    // Before the first node: at the back of the list that starts at the first node.
    void PushFront(HeapListNode* node) { pNext->PushBack(node); }
    void PushBack(HeapListNode* node)
    {
        node->pPrev = pPrev;
        node->pNext = this;
        pPrev->pNext = node;
        pPrev = node;
    }
    void Unlink()
    {
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
        pPrev = pNext = reinterpret_cast<HeapListNode*>(~uintptr_t(0));
    }
};

struct HeapPageRun;

// One per small-block page: in the root's free list (heap null, page 0) or in one engine's page list.
struct HeapPageDesc : HeapListNode
{
    MemoryHeap* pHeap;
    uintptr_t Page;    // the page's 4096 bytes inside its run
    HeapPageRun* pRun; // the run holding the page; null while free
};

// Pages come from the system in runs: one system block (alignment 8) of PageCount pages, with this
// record after the last page. Pages are handed out in address order the first time, then from a list
// of returned pages linked through their first word. A run whose pages are all back goes back to the
// system at once.
struct HeapPageRun : HeapListNode // in the root's list of runs with a page to give, else unlinked
{
    static constexpr uint32_t MinPages = 16;  // 64 KB
    static constexpr uint32_t MaxPages = 256; // 1 MB

    uintptr_t Base;
    uintptr_t FreeHead; // returned pages, 0 when none
    uint32_t PageCount;
    uint32_t FreshCount; // pages never handed out: the last FreshCount of the run
    uint32_t LiveCount;  // pages held by heaps

    bool HasPage() const { return FreshCount != 0 || FreeHead != 0; }
    // The system block's size for a run of pages.
    static std::size_t BlockSize(uint32_t pages)
    {
        return std::size_t(pages) * HeapPageSize + sizeof(HeapPageRun);
    }
};

struct HeapPageSegment
{
    HeapPageDesc* pBase;
    uint64_t Mask; // descriptor count - 1; 0 for an unused entry (which points at the empty descriptor)
};

// Trails each large block. The tree is a digital search tree on the nodes' own addresses: at depth
// d a node hangs below child (bit 63 - d of its address). The root node's parent is the address of
// the root's tree-root field.
struct HeapLargeNode
{
    HeapLargeNode* pParent;
    HeapLargeNode* pChild[2];
    uintptr_t HeapAndCode; // owning heap | alignment code (0: 4 or less, 1: 8, 2: 16, 3: in Align)
    uint64_t Size;         // the block's rounded size: the block starts Size bytes before the node
    uint64_t Align;        // present only when the code is 3

    MemoryHeap* GetHeap() const { return reinterpret_cast<MemoryHeap*>(HeapAndCode & ~uintptr_t(3)); }
    std::size_t GetAlign() const
    {
        unsigned code = HeapAndCode & 3;
        return code == 3 ? std::size_t(Align) : std::size_t(4) << code;
    }
    uintptr_t BlockStart() const { return uintptr_t(this) - Size; }
    // Also the header allowance the engine charges to the footprint.
    static std::size_t NodeSize(std::size_t align) { return align <= 16 ? 40 : 48; }
};

class HeapRoot
{
public:
    static constexpr unsigned MaxSegments = 128;
    static HeapRoot* GetRoot() { return pRoot; }
    // Constructs the root in its static storage bound to alloc; false when one exists.
    static bool Create(SysAllocator* alloc);
    // Returns every page-table segment and clears the root pointer.
    static void Destroy();

    Lock* GetLock() { return &RootLock; }
    SysAllocator* GetAllocator() const { return pSysAlloc; }

    // The heap object, its engine and its name in one system block (alignment 8); null when refused.
    PagedMemoryHeap* CreateHeap(const char* name, MemoryHeap* parent, const HeapDesc& desc);
    // Runs the destructor and returns the block. Pages and large blocks of the heap are not visited.
    void DestroyHeap(MemoryHeap* heap);

    // A page for heap with its tags' magic written; null when the table or the system refuses. The page
    // comes from a run with a page to give, else from a new run (smaller ones tried when the system
    // refuses a larger one).
    HeapPageDesc* AllocPage(MemoryHeap* heap);
    // The page goes back to its run, and a run with no page left in use goes back to the system.
    void FreePage(HeapPageDesc* desc);
    bool GrowPageTable();
    // segment | position << 7; all ones for a descriptor outside every segment.
    uint32_t GetDescIndex(const HeapPageDesc* desc) const;
    static HeapPageDesc* DecodeIndex(uint32_t index)
    {
        const HeapPageSegment& seg = PageTable[index & 0x7F];
        return seg.pBase + ((index >> 7) & seg.Mask);
    }
    // The page holding p, or null (a large block or foreign memory). No lock.
    static HeapPageDesc* FindPage(const void* p);

    // Writes the node at block + size and links it.
    HeapLargeNode* AddLargeBlock(void* block, std::size_t size, std::size_t align, MemoryHeap* heap);
    void RemoveLargeBlock(HeapLargeNode* node);
    // The node with the smallest address not below p, or null.
    HeapLargeNode* FindLargeBlock(const void* p) const;
    // Takes every large block of heap out of the tree, handing each to release (node, block start).
    template <class F>
    void RemoveLargeBlocksOf(const MemoryHeap* heap, F&& release);
    // The large block whose bytes hold p (block start <= p < node), or null.
    HeapLargeNode* FindLargeOwner(const void* p) const
    {
        HeapLargeNode* node = FindLargeBlock(p);
        return node && node->BlockStart() <= uintptr_t(p) && uintptr_t(p) < uintptr_t(node) ? node : nullptr;
    }

    // State, open to the engine and its tests.
    SysAllocator* pSysAlloc;
    Lock RootLock;
    HeapListNode FreePages;
    HeapListNode Runs; // runs with a page to give: those with pages given back first
    uint32_t RunCount; // runs held from the system
    uint64_t RunBytes; // their system blocks' bytes
    uint32_t SegmentCount;
    HeapLargeNode* pTreeRoot;

    static HeapPageSegment PageTable[MaxSegments];
    static HeapPageDesc EmptyDesc;

private:
    explicit HeapRoot(SysAllocator* alloc);
    HeapPageRun* AddRun();
    void FreeRun(HeapPageRun* run);
    ~HeapRoot();
    HeapLargeNode* TreeRootAsParent() { return reinterpret_cast<HeapLargeNode*>(&pTreeRoot); }

    static HeapRoot* pRoot;
};

template <class F>
void HeapRoot::RemoveLargeBlocksOf(const MemoryHeap* heap, F&& release)
{
    // Depth first over the slots that hold nodes. Removing a node moves a leaf of its own subtree
    // into its slot, which is looked at again; the pending slots lie outside that subtree. Depth is
    // at most 64 (one level per address bit), so the pending slots fit a fixed stack.
    HeapLargeNode** pending[2 * 66];
    unsigned count = 0;
    pending[count++] = &pTreeRoot;
    while (count)
    {
        HeapLargeNode** slot = pending[--count];
        while (HeapLargeNode* node = *slot)
        {
            if (node->GetHeap() != heap)
            {
                for (HeapLargeNode*& child : node->pChild)
                    if (child) pending[count++] = &child;
                break;
            }
            const uintptr_t block = node->BlockStart();
            RemoveLargeBlock(node);
            release(node, block);
        }
    }
}

// The page-tag read at the 4096-byte boundary below p is deliberate: the word may lie outside p's
// own block (in the neighbouring system block), which is mapped because it shares p's 4096-byte page.
__attribute__((no_sanitize("address", "thread"))) inline HeapPageDesc* HeapRoot::FindPage(const void* p)
{
    uintptr_t addr = uintptr_t(p);
    uintptr_t b = addr & ~uintptr_t(HeapPageSize - 1);
    const HeapPageTag* at = reinterpret_cast<const HeapPageTag*>(b);
    if (at->Magic == HeapPageMagic)
    {
        HeapPageDesc* desc = DecodeIndex(at->DescIndex);
        if (addr - desc->Page < HeapPageSize) return desc;
    }
    const HeapPageTag* before = reinterpret_cast<const HeapPageTag*>(b + HeapPageSize - 16);
    if (before->Magic == HeapPageMagic)
    {
        HeapPageDesc* desc = DecodeIndex(before->DescIndex);
        if (addr - desc->Page < HeapPageSize) return desc;
    }
    return nullptr;
}

} // namespace Lodestone
