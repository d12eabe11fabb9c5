/*
 * Manages one caller-supplied work area as a list of blocks that lie side by side in address
 * order. Front allocations are cut from the low end of the free middle (a free block of kind NONE)
 * and back allocations from its high end, so the middle shrinks from both sides and grows when
 * neighbours are freed. The public calls run the same four operations, either under one
 * process-wide lock made by the first initialise call or without it. A table of those operations
 * lets a heap be used through the generic interface, on which the placed objects at the end are
 * built.
 */
#include "vix/base/VixHeap.h"

#include "vix/base/VixBase.h"
#include "vix/base/VixCsInline.h"

#include <climits>
#include <cstring>

// Indexed by a block's Kind. DYNA has no entry because no block is ever given that kind.
const char* const vixHeap_KindLabels[3] = {"NONE", "FIX ", "TEMP"};
const char* const vixHeap_StateLabels[2] = {"FREE", "ALOC"};
const char* const vixHeap_NoName = "(no name)";

namespace
{

constexpr uint32_t headerSize = VIX_HEAP_BLOCK_HEADER_SIZE;
constexpr uint32_t minimumBlock = headerSize + 2; // a free block's header and its 8-alignment pad
constexpr uint32_t largestAlignment = 0x8000;     // pads and slack are 16-bit

// Initialise calls not yet matched by a finalise call; the lock is made on the way up from 0 and
// destroyed on the way back to 0.
int32_t initCount = 0;
alignas(8) unsigned char heapLockArea[VIX_CS_WORK_SIZE];
// One lock for all heaps, so locked operations on different heaps also wait for each other.
VixCs* heapLock = nullptr;

uintptr_t addressOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Bytes needed between the header and the data so that the data address is a multiple of
// alignment. For a block at 0x1000 and alignment 8, the header ends at 0x1026 and the pad is 2,
// giving data at 0x1028. The outer remainder turns a full alignment into 0 when the header already
// ends on a boundary.
uint32_t padFor(uintptr_t block, uint32_t alignment)
{
    return uint32_t((alignment - (block + headerSize) % alignment) % alignment);
}

unsigned char* dataOf(VixHeapBlock* b)
{
    return reinterpret_cast<unsigned char*>(b) + headerSize + b->FrontPad;
}

// Header, pad, data and slack together. A block plus its extent is exactly the address of the next
// block, so whoever changes one of these fields must keep the sum or relink the neighbours.
uint64_t extentOf(const VixHeapBlock* b)
{
    return uint64_t(headerSize) + b->FrontPad + b->Size + b->TailSlack;
}

uintptr_t endOf(const VixHeapBlock* b)
{
    return addressOf(b) + uintptr_t(extentOf(b));
}

// Marks a block as handed out and charges its whole extent, not only its data, to UsedSize. Pad,
// Size and TailSlack must be final before this call. The name is kept as a pointer, so the string
// has to outlive the block.
void take(VixHeap* heap, VixHeapBlock* b, uint32_t kind, const char* name)
{
    b->InUse = 1;
    b->Kind = uint8_t(kind);
    b->Name = name;
    const uint32_t back = headerSize + b->FrontPad;
    // The word before the data holds the distance back to the header. With a pad of 2 it is 40 and
    // covers the last two bytes of Reserved and the two pad bytes.
    std::memcpy(dataOf(b) - 4, &back, 4);
    heap->UsedSize += uint32_t(extentOf(b));
    if (heap->UsedSize > heap->PeakSize) heap->PeakSize = heap->UsedSize;
}

// Links fresh after b.
void linkAfter(VixHeap* heap, VixHeapBlock* b, VixHeapBlock* fresh)
{
    // b->Next must still name the old neighbour here, so b's own link is changed last.
    fresh->Prev = b;
    fresh->Next = b->Next;
    if (b->Next)
        b->Next->Prev = fresh;
    else
        heap->Last = fresh;
    b->Next = fresh;
}

// A free block of kind 0 from block to end, with its 8-alignment pad and no slack.
void layFree(VixHeapBlock* b, uintptr_t end)
{
    b->InUse = 0;
    b->Kind = VIX_HEAP_KIND_NONE;
    b->FrontPad = uint16_t(padFor(addressOf(b), 8));
    b->TailSlack = 0;
    // The caller guarantees at least minimumBlock bytes up to end; with exactly 40 the size is 0.
    // Prev and Next are left alone, so linking is a separate step.
    b->Size = uint32_t(end - addressOf(b) - headerSize - b->FrontPad);
    b->Name = nullptr;
}

// low takes up over its whole extent.
void absorb(VixHeap* heap, VixHeapBlock* low, VixHeapBlock* up)
{
    // The end of up is read before any field changes, since up's header becomes plain data of low.
    const uintptr_t end = endOf(up);
    low->Next = up->Next;
    if (up->Next)
        up->Next->Prev = low;
    else
        heap->Last = low;
    low->TailSlack = 0;
    low->Size = uint32_t(end - addressOf(dataOf(low)));
    // Joining with the free middle makes the result part of the middle; otherwise low keeps its
    // kind.
    if (up->Kind == VIX_HEAP_KIND_NONE) low->Kind = VIX_HEAP_KIND_NONE;
    if (!up->Name) low->Name = nullptr;
}

// Blocks start on multiples of 8, so with an alignment of 8 the pad is always 2.
uint32_t effectiveAlignment(uint32_t alignment)
{
    return alignment < 8 ? 8 : alignment;
}

// First-fit walk from the low end. A freed FIX or TEMP block is reused only when size and pad
// match exactly; otherwise the search goes on to the free middle and cuts the block from its
// start. Example: a middle at 0x1000, size 100, alignment 8 gives data at 0x1028 ending at 0x108C,
// the new middle at 0x1090, and a slack of 4.
void* allocFront(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    if (!heap) return nullptr;
    alignment = effectiveAlignment(alignment);
    if (alignment > largestAlignment) return nullptr;
    for (VixHeapBlock* b = heap->First; b; b = b->Next)
    {
        if (b->InUse) continue;
        const uint32_t pad = padFor(addressOf(b), alignment);
        const bool exact = b->Size == size && b->FrontPad == pad;
        if (!exact && b->Kind != VIX_HEAP_KIND_NONE) continue;
        if (exact)
        {
            // The free middle is never handed out whole.
            if (b->Kind == VIX_HEAP_KIND_NONE) return nullptr;
            take(heap, b, VIX_HEAP_KIND_FIX, name);
            return dataOf(b);
        }
        const uintptr_t end = endOf(b);
        // Computed in 64 bits so that a size near the 32-bit limit cannot wrap and pass the check
        // below.
        const uint64_t dataEnd = uint64_t(addressOf(b)) + headerSize + pad + size;
        const uint64_t rest = (dataEnd + 7) & ~uint64_t(7);
        // The middle must keep room for its own header and pad. If it can't, the search ends here
        // and later blocks are not tried.
        if (rest + minimumBlock > end) return nullptr;
        auto* fresh = reinterpret_cast<VixHeapBlock*>(uintptr_t(rest));
        b->FrontPad = uint16_t(pad);
        b->Size = size;
        b->TailSlack = uint16_t(rest - dataEnd);
        linkAfter(heap, b, fresh);
        layFree(fresh, end);
        take(heap, b, VIX_HEAP_KIND_FIX, name);
        return dataOf(b);
    }
    return nullptr;
}

// Walks from the high end and places the data as high as alignment allows. It considers the free
// middle and freed TEMP blocks, never freed FIX ones, and unlike allocFront it may split a freed
// TEMP block.
void* allocBack(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    if (!heap) return nullptr;
    alignment = effectiveAlignment(alignment);
    if (alignment > largestAlignment) return nullptr;
    for (VixHeapBlock* b = heap->Last; b; b = b->Prev)
    {
        if (b->InUse || (b->Kind != VIX_HEAP_KIND_NONE && b->Kind != VIX_HEAP_KIND_TEMP)) continue;
        const uintptr_t base = addressOf(b);
        const uint32_t pad = padFor(base, alignment);
        // Compares everything behind the header, since the old pad and slack can be used again.
        // This also ensures that end - size below can't fall under the block's header.
        if (uint64_t(b->Size) + b->TailSlack + b->FrontPad < uint64_t(size) + pad) continue;
        const bool exact = b->Size == size && b->FrontPad == pad;
        if (exact)
        {
            if (b->Kind == VIX_HEAP_KIND_NONE) return nullptr;
            take(heap, b, VIX_HEAP_KIND_TEMP, name);
            return dataOf(b);
        }
        const uintptr_t end = endOf(b);
        // Rounding down may leave slack above the data. With end 0x2000, size 100 and alignment
        // 16, the data starts at 0x1F90, the header at 0x1F68, the pad is 2 and the slack 12.
        const uintptr_t dataStart = (end - size) / alignment * alignment;
        const uintptr_t at = (dataStart - headerSize) & ~uintptr_t(7);
        const uint32_t lowerPad = padFor(base, 8);
        // What stays below the new header must still hold a header and pad of its own. If not, a
        // freed TEMP block is handed out whole, with the surplus recorded as slack so that its
        // extent does not change; the free middle is refused instead.
        if (at < base + headerSize + (b->FrontPad > lowerPad ? b->FrontPad : lowerPad))
        {
            if (b->Kind == VIX_HEAP_KIND_NONE) return nullptr;
            const uint64_t slack = uint64_t(end) - base - headerSize - pad - size;
            if (slack > 0xFFFF) return nullptr;
            b->FrontPad = uint16_t(pad);
            b->Size = size;
            b->TailSlack = uint16_t(slack);
            take(heap, b, VIX_HEAP_KIND_TEMP, name);
            return dataOf(b);
        }
        auto* fresh = reinterpret_cast<VixHeapBlock*>(at);
        linkAfter(heap, b, fresh);
        fresh->FrontPad = uint16_t(dataStart - at - headerSize);
        fresh->Size = size;
        fresh->TailSlack = uint16_t(end - dataStart - size);
        // The lower part stays free with its old kind and is measured afresh up to the new header.
        b->FrontPad = uint16_t(lowerPad);
        b->TailSlack = 0;
        b->Size = uint32_t(at - base - headerSize - lowerPad);
        take(heap, fresh, VIX_HEAP_KIND_TEMP, name);
        return dataOf(fresh);
    }
    return nullptr;
}

void* allocDyna(VixHeap*, uint32_t, const char*, uint32_t)
{
    vixErr_NotifyText(0, "E2009030950:Dynamic memory allocation is not supported yet.");
    return nullptr;
}

// Returns the data size of the freed block, or 0 on failure; a block of size 0 also gives 0.
uint32_t freeBlock(VixHeap* heap, void* pointer)
{
    if (!heap) return 0;
    if (!pointer)
    {
        vixErr_NotifyText(0, "E08062600H:Pointer was NULL.");
        return 0;
    }
    // Only the start of a live block is accepted: anything else (a double free included) changes nothing.
    VixHeapBlock* b = nullptr;
    const uintptr_t p = addressOf(pointer);
    // Blocks lie in address order: the walk starts at the nearer end and stops once past the pointer
    // (FIX blocks sit at the front, TEMP blocks at the back, so either is found in a few steps).
    // An empty TEMP block at the very end has its data pointer at the area's end.
    const uintptr_t low = addressOf(heap), high = low + heap->TotalSize;
    // The data lies at least a header beyond its block, so a block starting at or above p can't be
    // the one sought.
    if (p > low && p <= high && p - low <= high - p)
    {
        for (VixHeapBlock* walk = heap->First; walk && addressOf(walk) < p; walk = walk->Next)
            if (addressOf(dataOf(walk)) == p)
            {
                if (walk->InUse) b = walk;
                break;
            }
    }
    else if (p > low && p <= high)
        for (VixHeapBlock* walk = heap->Last; walk; walk = walk->Prev)
        {
            if (addressOf(dataOf(walk)) == p)
            {
                if (walk->InUse) b = walk;
                break;
            }
            if (addressOf(walk) < p) break; // every earlier block ends at or below this one's start
        }
    if (!b)
    {
        vixErr_NotifyText(0, "E08021402H:Bad pointer was appointed.");
        return 0;
    }
    // Read now, because the merging below may rewrite this field.
    const uint32_t size = b->Size;
    if (b->Kind == VIX_HEAP_KIND_TEMP)
    {
        // The extent is taken off before merging, while it still describes this block alone.
        heap->UsedSize -= uint32_t(extentOf(b));
        b->InUse = 0;
        VixHeapBlock* merged = b;
        // A freed TEMP block joins a free neighbour on either side at once, so it returns to the
        // middle as soon as the two touch.
        if (b->Prev && !b->Prev->InUse)
        {
            merged = b->Prev;
            absorb(heap, merged, b);
        }
        if (merged->Next && !merged->Next->InUse) absorb(heap, merged, merged->Next);
    }
    else if (b->Kind == VIX_HEAP_KIND_FIX)
    {
        heap->UsedSize -= uint32_t(extentOf(b));
        b->InUse = 0;
        VixHeapBlock* middle = b->Next;
        // A freed FIX block merges only when the free middle directly follows. The walk back then
        // gathers every free block below it: with A, B, C before the middle, freeing A and B
        // leaves two holes, and freeing C joins all three to the middle.
        if (middle && middle->Kind == VIX_HEAP_KIND_NONE && !middle->InUse)
        {
            VixHeapBlock* low = b;
            while (low->Prev && !low->Prev->InUse)
                low = low->Prev;
            const uintptr_t end = endOf(middle);
            low->Next = middle->Next;
            if (middle->Next)
                middle->Next->Prev = low;
            else
                heap->Last = low;
            layFree(low, end);
        }
        else if (!middle)
        {
            // With no block after it, the freed block becomes free middle itself.
            b->Kind = VIX_HEAP_KIND_NONE;
            b->Name = nullptr;
        }
    }
    else
        return 0xFFFFFFFFu;
    return size;
}

// Runs one operation under the shared lock. Before initialisation, or after the last finalise, a
// notice is raised before and after, and the operation still runs.
template <class R, class... A>
R withLock(R (*operation)(VixHeap*, A...), VixHeap* heap, A... args)
{
    if (heapLock)
        vixCsEnterInline(heapLock);
    else
        vixErr_NotifyText(0, "E08052300H:VIX Heap is not initialized.");
    R result = operation(heap, args...);
    if (heapLock)
        vixCsLeaveInline(heapLock);
    else
        vixErr_NotifyText(0, "E08052301H:VIX Heap is not initialized.");
    return result;
}

VixHeap* asHeap(void* heapIf)
{
    return static_cast<VixHeap*>(heapIf);
}

// The locked group must stay first: VixHeapIf reads its four slots from the start of this table.
// The second group goes straight to the operations and takes no lock.
const VixHeapOps heapOps = {
    {
        [](void* h, uint32_t s, const char* n, uint32_t a) { return vixHeap_AllocFix(asHeap(h), s, n, a); },
        [](void* h, uint32_t s, const char* n, uint32_t a) { return vixHeap_AllocTemp(asHeap(h), s, n, a); },
        [](void* h, uint32_t s, const char* n, uint32_t a) { return vixHeap_AllocDyna(asHeap(h), s, n, a); },
        [](void* h, void* p) { return vixHeap_Free(asHeap(h), p); },
    },
    {
        [](void* h, uint32_t s, const char* n, uint32_t a) { return allocFront(asHeap(h), s, n, a); },
        [](void* h, uint32_t s, const char* n, uint32_t a) { return allocBack(asHeap(h), s, n, a); },
        [](void* h, uint32_t s, const char* n, uint32_t a) { return allocDyna(asHeap(h), s, n, a); },
        [](void* h, void* p) { return freeBlock(asHeap(h), p); },
    },
};

} // namespace

// Returns the new count. The count rises even when the lock can't be created, so each call needs
// its finalise call either way.
int32_t vixHeap_Initialize()
{
    if (initCount++ == 0)
    {
        vixBanner_Record(VIX_BANNER_HEAP);
        vixBanner_Record(VIX_BANNER_BASE);
        heapLock = vixCs_Create(heapLockArea, sizeof heapLockArea);
        if (!heapLock) vixErr_NotifyText(0, "E08021401H:Faild to create critical section.");
    }
    return initCount;
}

// Only the call that brings the count to 0 destroys the lock; calls beyond that return 0 and
// change nothing.
int32_t vixHeap_Finalize()
{
    if (initCount <= 0) return 0;
    if (--initCount == 0 && heapLock)
    {
        vixCs_Destroy(heapLock);
        heapLock = nullptr;
    }
    return initCount;
}

// The area may start at any address and must stay in place while the heap is used, since all
// records live in it. For base 0x1000 and size 1024 the first block is at 0x1028 with 944 usable
// bytes.
VixHeap* vixHeap_Create(void* work, uint32_t size)
{
    if (!work || size <= VIX_HEAP_HEADER_SIZE) return nullptr;
    const uintptr_t base = addressOf(work);
    const uintptr_t first = (base + VIX_HEAP_HEADER_SIZE + 7) & ~uintptr_t(7);
    // Room for at least one free block; a smaller area yields no heap.
    if (first + minimumBlock > base + size) return nullptr;
    auto* heap = static_cast<VixHeap*>(work);
    std::memset(heap, 0, VIX_HEAP_HEADER_SIZE);
    heap->TotalSize = size;
    auto* block = reinterpret_cast<VixHeapBlock*>(first);
    block->Prev = nullptr;
    block->Next = nullptr;
    layFree(block, base + size);
    heap->First = heap->Last = block;
    // The heap header and the rounding gap count as used from the start, 40 bytes in the example
    // above.
    heap->UsedSize = heap->PeakSize = uint32_t(first - base);
    heap->Ops = &heapOps;
    return heap;
}

void* vixHeap_AllocFix(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return withLock(allocFront, heap, size, name, alignment);
}

void* vixHeap_AllocTemp(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return withLock(allocBack, heap, size, name, alignment);
}

void* vixHeap_AllocDyna(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return withLock(allocDyna, heap, size, name, alignment);
}

uint32_t vixHeap_Free(VixHeap* heap, void* pointer)
{
    return withLock(freeBlock, heap, pointer);
}

void* vixHeap_AllocFixUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return allocFront(heap, size, name, alignment);
}

void* vixHeap_AllocTempUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return allocBack(heap, size, name, alignment);
}

void* vixHeap_AllocDynaUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment)
{
    return allocDyna(heap, size, name, alignment);
}

uint32_t vixHeap_FreeUnlocked(VixHeap* heap, void* pointer)
{
    return freeBlock(heap, pointer);
}

void* vixHeap_Alloc(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment, uint32_t kind)
{
    switch (kind)
    {
    case VIX_HEAP_KIND_FIX:
        return vixHeap_AllocFix(heap, size, name, alignment);
    case VIX_HEAP_KIND_TEMP:
        return vixHeap_AllocTemp(heap, size, name, alignment);
    case VIX_HEAP_KIND_DYNA:
        return vixHeap_AllocDyna(heap, size, name, alignment);
    default:
        vixErr_NotifyText(0, "E2009030951:Specified memory allocation method is invalid.");
        return nullptr;
    }
}

// Every pointer handed out becomes invalid, and PeakSize starts over too. No lock is taken, so the
// caller must keep other users away.
void vixHeap_FreeAll(VixHeap* heap)
{
    // Every block merged back into one free middle: the area serves both ends again.
    if (heap) vixHeap_Create(heap, heap->TotalSize);
}

// Alignments below 8 count as 8, as in the allocators: 0 and 8 give 54, 64 gives 110. For 8, a
// front block needs at most 38 + 2 + 7 = 47 bytes besides its data.
uint32_t vixHeap_CalculateOverhead(uint32_t alignment)
{
    return alignment < 8 ? 54 : alignment + 46;
}

// ---- allocator interface -----------------------------------------------------------------------------

void* vixHeapIf_AllocFix(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment)
{
    if (!heapIf || !heapIf->Ops || !heapIf->Ops->AllocFix)
    {
        vixErr_NotifyText(0, "E05063002H");
        return nullptr;
    }
    return heapIf->Ops->AllocFix(heapIf, size, name, alignment);
}

void* vixHeapIf_AllocTemp(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment)
{
    if (!heapIf || !heapIf->Ops || !heapIf->Ops->AllocTemp)
    {
        vixErr_NotifyText(0, "E05063003H");
        return nullptr;
    }
    return heapIf->Ops->AllocTemp(heapIf, size, name, alignment);
}

// Only FIX and TEMP pass; DYNA ends in the same error as an unknown kind.
void* vixHeapIf_Alloc(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment, uint32_t kind)
{
    if (kind == VIX_HEAP_KIND_FIX) return vixHeapIf_AllocFix(heapIf, size, name, alignment);
    if (kind == VIX_HEAP_KIND_TEMP) return vixHeapIf_AllocTemp(heapIf, size, name, alignment);
    vixErr_NotifyText(0, "E08032601H:Invalid allocation type.");
    return nullptr;
}

uint32_t vixHeapIf_Free(VixHeapIf* heapIf, void* pointer)
{
    if (!heapIf || !heapIf->Ops || !heapIf->Ops->Free)
    {
        vixErr_NotifyText(0, "E05063005H");
        return 0;
    }
    return heapIf->Ops->Free(heapIf, pointer);
}

// ---- placed objects ----------------------------------------------------------------------------------

void* vixHeapIf_NewObject(size_t size, VixHeapIf* heapIf, uint32_t kind, const char* name, uint32_t alignment)
{
    if (size + sizeof(VixHeapIf*) > size_t(INT32_MAX)) return nullptr;
    auto* memory = static_cast<unsigned char*>(
        vixHeapIf_Alloc(heapIf, uint32_t(size + sizeof(VixHeapIf*)), name, alignment, kind));
    if (!memory) return nullptr;
    // Cleared before the interface pointer is stored, so a constructor starts from zeroed memory.
    std::memset(memory, 0, size + sizeof(VixHeapIf*));
    // Copied bytewise, since the place may be unaligned: for a size of 20 the pointer occupies
    // bytes 20 to 27.
    std::memcpy(memory + size, &heapIf, sizeof heapIf);
    return memory;
}

// The size must be the one given at creation, because it locates the interface pointer behind the
// object.
void vixHeapIf_DeleteObject(void* object, size_t size)
{
    if (!object) return;
    VixHeapIf* heapIf;
    std::memcpy(&heapIf, static_cast<unsigned char*>(object) + size, sizeof heapIf);
    vixHeapIf_Free(heapIf, object);
}

// For callers that know the interface, such as the operator delete paired with the placement new;
// the stored pointer is not read.
void vixHeapIf_DeleteObjectWith(void* object, VixHeapIf* heapIf)
{
    if (object) vixHeapIf_Free(heapIf, object);
}
