/*
 * Supplies heaps with pages, with the block each heap object lives in, and with a way back from an
 * address to its owner. A page handed out joins a free descriptor, taken from the page table's
 * segments, to memory carved from a run; giving it back parts the two again, and the run may go
 * with it. Large blocks take another path: their trailing nodes form a tree searched by address.
 * No function here takes the root lock, and Create must come before the rest.
 */
#include "kernel/HeapRoot.h"

#include "kernel/HeapEngine.h"
#include "kernel/PagedMemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <cstring>
#include <new>

namespace Lodestone
{

HeapRoot* HeapRoot::pRoot = nullptr;
HeapPageSegment HeapRoot::PageTable[HeapRoot::MaxSegments];
HeapPageDesc HeapRoot::EmptyDesc;

namespace
{
alignas(HeapRoot) unsigned char RootStorage[sizeof(HeapRoot)];

inline std::size_t SegmentDescCount(unsigned segment)
{
    // Segments 0 to 15 hold 128 descriptors, 16 to 31 hold 256, and so on up to 16384 for 112 to
    // 127. The count stays a power of two, so count - 1 can serve as the index mask.
    return std::size_t(128) << (segment / 16);
}

// Writes the magic into each page-tag place of the page that exists, or zeroes them.
void MarkPageTags(uintptr_t page, bool set)
{
    HeapPageLayout layout(page);
    for (HeapPageTag* tag : {layout.pTagBefore, layout.pTagAt})
        if (tag)
        {
            if (set)
                tag->Magic = HeapPageMagic;
            else
                std::memset(static_cast<void*>(tag), 0, sizeof(HeapPageTag));
        }
}
} // namespace

bool HeapRoot::Create(SysAllocator* alloc)
{
    if (pRoot) return false;
    pRoot = new (RootStorage) HeapRoot(alloc);
    return true;
}

void HeapRoot::Destroy()
{
    // The destructor clears pRoot, so a second call does nothing.
    if (pRoot) pRoot->~HeapRoot();
}

HeapRoot::HeapRoot(SysAllocator* alloc)
    : pSysAlloc(alloc), RootLock(0), RunCount(0), RunBytes(0), SegmentCount(0), pTreeRoot(nullptr)
{
    FreePages.InitHead();
    Runs.InitHead();
    EmptyDesc = HeapPageDesc{};
    // Unused entries lead to EmptyDesc, so a stray index decoded from foreign memory still gives a
    // readable descriptor. Its Page of 0 then fails the range check in FindPage.
    for (HeapPageSegment& seg : PageTable)
        seg = HeapPageSegment{&EmptyDesc, 0};
    pRoot = this;
}

HeapRoot::~HeapRoot()
{
    // Runs whose pages heaps still hold are not visited, as the heaps' own pages are not.
    Runs.InitHead();
    for (unsigned k = 0; k < SegmentCount; k++)
    {
        // The size is worked out from k again, just as GrowPageTable did when it allocated the
        // segment.
        pSysAlloc->Free(PageTable[k].pBase, SegmentDescCount(k) * sizeof(HeapPageDesc), 8);
        PageTable[k] = HeapPageSegment{&EmptyDesc, 0};
    }
    SegmentCount = 0;
    FreePages.InitHead();
    pRoot = nullptr;
}

PagedMemoryHeap* HeapRoot::CreateHeap(const char* name, MemoryHeap* parent, const HeapDesc& desc)
{
    if (!name) name = "";
    std::size_t nameLen = std::strlen(name);
    constexpr std::size_t engineOffset =
        (sizeof(PagedMemoryHeap) + alignof(HeapAllocEngine) - 1) & ~(alignof(HeapAllocEngine) - 1);
    constexpr std::size_t nameOffset = engineOffset + sizeof(HeapAllocEngine);
    // Rounds up to a multiple of 16 with room for the terminator: with a nameOffset of 200, a
    // 6-letter name needs 207 bytes and gets 208.
    std::size_t size = (nameOffset + nameLen + 1 + 15) & ~std::size_t(15);
    char* mem = static_cast<char*>(pSysAlloc->Alloc(size, 8));
    if (!mem) return nullptr;
    // The engine's constructor wants the heap's address, so the heap is built first with no engine
    // and given one next.
    PagedMemoryHeap* heap = new (mem) PagedMemoryHeap(nullptr);
    heap->pEngine = new (mem + engineOffset)
        HeapAllocEngine(pSysAlloc, heap, std::size_t(desc.MinAlign), std::size_t(desc.Limit));
    char* nameCopy = mem + nameOffset;
    std::memcpy(nameCopy, name, nameLen + 1);
    heap->Info.Desc = desc;
    heap->Info.pParent = parent;
    heap->Info.pName = nameCopy;
    heap->SelfSize = size;
    heap->UseLocks = (desc.Flags & HeapDesc::HeapFlag_SingleThreaded) == 0;
    return heap;
}

void HeapRoot::DestroyHeap(MemoryHeap* heap)
{
    // Read before the destructor runs, as the size is stored in the object being destroyed.
    std::size_t size = heap->SelfSize;
    heap->~MemoryHeap();
    pSysAlloc->Free(heap, size, 8);
}

HeapPageDesc* HeapRoot::AllocPage(MemoryHeap* heap)
{
    // The descriptor stays in the free list until a page is found too, so a refusal below loses
    // nothing.
    if (FreePages.IsEmptyHead() && !GrowPageTable()) return nullptr;
    HeapPageDesc* desc = static_cast<HeapPageDesc*>(FreePages.pNext);
    HeapPageRun* run = Runs.IsEmptyHead() ? AddRun() : static_cast<HeapPageRun*>(Runs.pNext);
    if (!run)
    {
        desc->pHeap = nullptr;
        desc->Page = 0;
        return nullptr;
    }
    uintptr_t page;
    // Without returned pages, a fresh one is cut: in a run of 16, FreshCount 16 gives page 0, then
    // 15 gives page 1.
    if (run->FreeHead)
    {
        page = run->FreeHead;
        run->FreeHead = *reinterpret_cast<uintptr_t*>(page);
    }
    else
        page = run->Base + uintptr_t(run->PageCount - run->FreshCount--) * HeapPageSize;
    ++run->LiveCount;
    // Only runs with a page to give may stay listed, since the first listed run is used without a
    // check.
    if (!run->HasPage()) run->Unlink();
    desc->Unlink();
    desc->pHeap = heap;
    desc->Page = page;
    desc->pRun = run;
    MarkPageTags(desc->Page, true);
    return desc;
}

void HeapRoot::FreePage(HeapPageDesc* desc)
{
    // Tags are cleared before the free link goes into the page's first word; the other way round,
    // a tag lying there would wipe the link. The caller must have unlinked desc already, as
    // PushBack overwrites its links.
    MarkPageTags(desc->Page, false);
    HeapPageRun* run = desc->pRun;
    // Taken before the page is returned, because HasPage is true for every run afterwards.
    const bool listed = run->HasPage();
    *reinterpret_cast<uintptr_t*>(desc->Page) = run->FreeHead;
    run->FreeHead = desc->Page;
    if (--run->LiveCount == 0)
    {
        if (listed) run->Unlink();
        FreeRun(run);
    }
    else if (!listed)
    {
        // Pages given back are handed out before fresh ones: their memory is in use already.
        Runs.PushFront(run);
    }
    desc->pHeap = nullptr;
    desc->Page = 0;
    desc->pRun = nullptr;
    FreePages.PushBack(desc);
}

// Each run held doubles the next one's size up to the largest; a refusal is retried at half the size
// down to the smallest, so that a tight system still gets pages.
HeapPageRun* HeapRoot::AddRun()
{
    // With 0, 1, 2, 3 and 4 or more runs held, this asks for 16, 32, 64, 128 and 256 pages.
    uint32_t pages = HeapPageRun::MinPages << (RunCount < 4 ? RunCount : 4);
    void* block = nullptr;
    for (;; pages /= 2)
    {
        block = pSysAlloc->Alloc(HeapPageRun::BlockSize(pages), 8);
        if (block || pages == HeapPageRun::MinPages) break;
    }
    if (!block) return nullptr;
    auto* run = new (static_cast<char*>(block) + std::size_t(pages) * HeapPageSize) HeapPageRun{};
    run->Base = uintptr_t(block);
    run->FreeHead = 0;
    run->PageCount = run->FreshCount = pages;
    run->LiveCount = 0;
    ++RunCount;
    RunBytes += HeapPageRun::BlockSize(pages);
    Runs.PushBack(run);
    return run;
}

void HeapRoot::FreeRun(HeapPageRun* run)
{
    const uint32_t pages = run->PageCount;
    --RunCount;
    RunBytes -= HeapPageRun::BlockSize(pages);
    // The run's record lies inside this block, so run is dead after the call.
    pSysAlloc->Free(reinterpret_cast<void*>(run->Base), HeapPageRun::BlockSize(pages), 8);
}

bool HeapRoot::GrowPageTable()
{
    unsigned n = SegmentCount;
    if (n == MaxSegments) return false;
    std::size_t count = SegmentDescCount(n);
    HeapPageDesc* base = static_cast<HeapPageDesc*>(pSysAlloc->Alloc(count * sizeof(HeapPageDesc), 8));
    if (!base) return false;
    // The table's 128 segments add up to 522240 descriptors, which caps the pages in use at 2040
    // MB.
    PageTable[n] = HeapPageSegment{base, count - 1};
    for (std::size_t i = 0; i < count; i++)
    {
        HeapPageDesc* desc = new (base + i) HeapPageDesc{};
        FreePages.PushBack(desc);
    }
    SegmentCount = n + 1;
    return true;
}

uint32_t HeapRoot::GetDescIndex(const HeapPageDesc* desc) const
{
    for (unsigned k = 0; k < SegmentCount; k++)
    {
        // For an address below the segment the subtraction wraps, hence the separate comparison.
        // Position 5 in segment 2 gives 2 | 5 << 7 = 642, which DecodeIndex splits back into 2 and
        // 5.
        uint64_t pos = uint64_t(uintptr_t(desc) - uintptr_t(PageTable[k].pBase)) / sizeof(HeapPageDesc);
        if (uintptr_t(desc) >= uintptr_t(PageTable[k].pBase) && pos <= PageTable[k].Mask)
            return uint32_t(k | pos << 7);
    }
    return ~uint32_t(0);
}

HeapLargeNode* HeapRoot::AddLargeBlock(void* block, std::size_t size, std::size_t align, MemoryHeap* heap)
{
    HeapLargeNode* node = reinterpret_cast<HeapLargeNode*>(static_cast<char*>(block) + size);
    // The code fits the two low bits of the heap's address, which are zero as heaps are allocated
    // at alignment 8. Align is written for code 3 alone, because the node is otherwise only 40
    // bytes long.
    unsigned code = align <= 4 ? 0 : align == 8 ? 1 : align == 16 ? 2 : 3;
    node->pChild[0] = node->pChild[1] = nullptr;
    node->HeapAndCode = uintptr_t(heap) | code;
    node->Size = size;
    if (code == 3) node->Align = align;
    if (!pTreeRoot)
    {
        node->pParent = TreeRootAsParent();
        pTreeRoot = node;
        return node;
    }
    uintptr_t key = uintptr_t(node);
    HeapLargeNode* r = pTreeRoot;
    // Distinct addresses differ in some bit, so the paths part and a free slot turns up.
    for (;;)
    {
        HeapLargeNode*& child = r->pChild[key >> 63];
        if (!child)
        {
            child = node;
            node->pParent = r;
            return node;
        }
        r = child;
        key <<= 1;
    }
}

void HeapRoot::RemoveLargeBlock(HeapLargeNode* node)
{
    // Any leaf below the node can replace it, as it shares the address bits that lead to this
    // slot.
    HeapLargeNode* leaf = nullptr;
    if (node->pChild[0] || node->pChild[1])
    {
        leaf = node->pChild[1] ? node->pChild[1] : node->pChild[0];
        while (leaf->pChild[0] || leaf->pChild[1])
            leaf = leaf->pChild[1] ? leaf->pChild[1] : leaf->pChild[0];
        HeapLargeNode* lp = leaf->pParent;
        // Detached before the node's children are copied; a leaf directly below the node would
        // otherwise become its own child.
        lp->pChild[lp->pChild[1] == leaf ? 1 : 0] = nullptr;
    }
    HeapLargeNode* parent = node->pParent;
    if (parent == TreeRootAsParent())
        pTreeRoot = leaf;
    else
        parent->pChild[parent->pChild[1] == node ? 1 : 0] = leaf;
    if (leaf)
    {
        leaf->pParent = parent;
        leaf->pChild[0] = node->pChild[0];
        leaf->pChild[1] = node->pChild[1];
        for (HeapLargeNode* c : leaf->pChild)
            if (c) c->pParent = leaf;
    }
    node->pParent = node->pChild[0] = node->pChild[1] = nullptr;
}

HeapLargeNode* HeapRoot::FindLargeBlock(const void* p) const
{
    uintptr_t addr = uintptr_t(p);
    HeapLargeNode* best = nullptr;
    uintptr_t distance = ~uintptr_t(0);
    uintptr_t key = addr;
    HeapLargeNode* remembered = nullptr;
    // Along the key's path, then down the leftmost path of the deepest subtree that branched off to
    // the right: it shares the longest prefix with the address among those above it.
    for (HeapLargeNode* r = pTreeRoot; r; key <<= 1)
    {
        uintptr_t ra = uintptr_t(r);
        if (ra >= addr && ra - addr < distance)
        {
            if (ra == addr) return r;
            best = r;
            distance = ra - addr;
        }
        // When the key's bit is 0 the path goes left, and the right subtree holds only larger
        // addresses. When it is 1, right equals r and is not remembered.
        HeapLargeNode* right = r->pChild[1];
        r = r->pChild[key >> 63];
        if (right && right != r) remembered = right;
    }
    // Nodes below child 0 have smaller addresses than those below child 1, so the subtree's
    // smallest lies on this path.
    for (HeapLargeNode* s = remembered; s; s = s->pChild[0] ? s->pChild[0] : s->pChild[1])
    {
        uintptr_t sa = uintptr_t(s);
        if (sa >= addr && sa - addr < distance)
        {
            best = s;
            distance = sa - addr;
        }
    }
    return best;
}

} // namespace Lodestone
