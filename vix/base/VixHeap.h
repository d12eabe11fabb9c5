#pragma once
// The video library's memory: the allocator interface every module allocates through, and the heap
// that lives entirely inside one caller-supplied work area (one implementation of that interface).
//
// A heap serves kind 1 ("FIX") from the low end of its free space and kind 2 ("TEMP") from the high
// end; kind 3 ("DYNA") is refused. Allocation and free are linear walks over the block list.
// Threading: the locked operations (interface slots 1-4) share one process-wide lock created by
// vixHeap_Initialize; the unlocked ones (slots 5-8) are for an owner that holds its own lock.
// Initialise and finalise the module from one thread.
// Errors: coded texts through vixErr_Notify; null (allocation) or 0 (free); nothing changes on a failure.
#include <cstddef>
#include <cstdint>

typedef void* (*VixHeapIfAllocFunc)(void* heapIf, uint32_t size, const char* name, uint32_t alignment);
typedef uint32_t (*VixHeapIfFreeFunc)(void* heapIf, void* pointer);

// The four operations of an allocator interface, in slot order.
struct VixHeapIfOps
{
    VixHeapIfAllocFunc AllocFix;
    VixHeapIfAllocFunc AllocTemp;
    VixHeapIfAllocFunc AllocDyna;
    VixHeapIfFreeFunc Free;
};

// Any object whose first word points to its operations.
struct VixHeapIf
{
    const VixHeapIfOps* Ops;
};

enum : uint32_t
{
    VIX_HEAP_KIND_NONE = 0,
    VIX_HEAP_KIND_FIX = 1,
    VIX_HEAP_KIND_TEMP = 2,
    VIX_HEAP_KIND_DYNA = 3,

    VIX_HEAP_HEADER_SIZE = 36,
    VIX_HEAP_BLOCK_HEADER_SIZE = 38,
};

#pragma pack(push, 1)
struct VixHeapBlock
{
    VixHeapBlock* Prev;
    VixHeapBlock* Next;
    uint32_t Size; // data bytes (a free block: its usable size)
    uint8_t InUse;
    uint8_t Kind;
    uint16_t FrontPad;
    uint16_t TailSlack;
    const char* Name;
    // Spare: the back-offset word before a block's data may lie here (the front pad can be 0).
    uint32_t Reserved;
};

// The heap's table: the four operations with the global lock, then the same without it.
struct VixHeapOps
{
    VixHeapIfOps Locked;
    VixHeapIfOps Unlocked;
};

struct VixHeap
{
    const VixHeapOps* Ops; // first word: usable wherever an allocator interface is expected
    uint32_t TotalSize;
    uint32_t PeakSize;
    uint32_t UsedSize;
    VixHeapBlock* First;
    VixHeapBlock* Last;
};
#pragma pack(pop)
static_assert(sizeof(VixHeap) == VIX_HEAP_HEADER_SIZE);
static_assert(sizeof(VixHeapBlock) == VIX_HEAP_BLOCK_HEADER_SIZE);

// Labels of kinds and states for diagnostic dumps.
extern const char* const vixHeap_KindLabels[3];  // "NONE", "FIX ", "TEMP"
extern const char* const vixHeap_StateLabels[2]; // "FREE", "ALOC"
extern const char* const vixHeap_NoName;         // "(no name)"

int32_t vixHeap_Initialize();
int32_t vixHeap_Finalize(); // the remaining count

VixHeap* vixHeap_Create(void* work, uint32_t size);
// As an allocator interface.
inline VixHeapIf* vixHeap_AsIf(VixHeap* heap)
{
    return reinterpret_cast<VixHeapIf*>(heap);
}

void* vixHeap_AllocFix(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
void* vixHeap_AllocTemp(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
void* vixHeap_AllocDyna(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
// Any kind: 3 and unknown kinds fail with their texts.
void* vixHeap_Alloc(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment, uint32_t kind);
uint32_t vixHeap_Free(VixHeap* heap, void* pointer);
// The same without the global lock.
void* vixHeap_AllocFixUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
void* vixHeap_AllocTempUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
void* vixHeap_AllocDynaUnlocked(VixHeap* heap, uint32_t size, const char* name, uint32_t alignment);
uint32_t vixHeap_FreeUnlocked(VixHeap* heap, void* pointer);
// Releases every block: the heap is as vixHeap_Create left it.
void vixHeap_FreeAll(VixHeap* heap);
uint32_t vixHeap_CalculateOverhead(uint32_t alignment);

// ---- allocator interface -----------------------------------------------------------------------------

void* vixHeapIf_AllocFix(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment);
void* vixHeapIf_AllocTemp(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment);
void* vixHeapIf_Alloc(VixHeapIf* heapIf, uint32_t size, const char* name, uint32_t alignment, uint32_t kind);
uint32_t vixHeapIf_Free(VixHeapIf* heapIf, void* pointer);

// ---- placed objects ----------------------------------------------------------------------------------

// size bytes for the object, then the interface pointer; zeroed. Null when size + 8 exceeds the largest
// signed 32-bit value or the interface fails.
void* vixHeapIf_NewObject(size_t size, VixHeapIf* heapIf, uint32_t kind, const char* name,
                          uint32_t alignment);
void vixHeapIf_DeleteObject(void* object, size_t size);
void vixHeapIf_DeleteObjectWith(void* object, VixHeapIf* heapIf);

// Base of the library's class objects: placed through an allocator interface, deleted through the one
// stored behind the object.
class VixAllocator
{
public:
    virtual ~VixAllocator() = default;

    static void* operator new(size_t size, VixHeapIf* heapIf, const char* name) noexcept
    {
        return vixHeapIf_NewObject(size, heapIf, VIX_HEAP_KIND_FIX, name, 8);
    }
    static void operator delete(void* object, VixHeapIf* heapIf, const char*) noexcept
    {
        vixHeapIf_DeleteObjectWith(object, heapIf);
    }
    static void operator delete(void* object, size_t size) noexcept { vixHeapIf_DeleteObject(object, size); }
};
