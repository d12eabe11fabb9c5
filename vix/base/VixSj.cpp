#include "vix/base/VixSj.h"

#include "vix/base/VixCsInline.h"

#include <atomic>
#include <cstring>

namespace
{

constexpr const char* sjBanner = "\nVIX Stream Joint/PCx64 Ver.1.01.00 Build:Jun  1 2016 13:17:48\n";
std::atomic<const char*> recordedBanner{nullptr};

constexpr uint64_t align8(uint64_t n)
{
    return (n + 7) & ~uint64_t(7);
}

// Uses division rather than a bit mask, so alignments that are not powers of two work too; 0
// counts as 1.
uint8_t* alignUp(uint8_t* p, uint32_t alignment)
{
    const uintptr_t a = alignment ? alignment : 1;
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) / a * a);
}

// Holds the joint's lock for the length of a scope, so early returns release it as well. A joint
// created without a lock has a null pointer here and nothing is entered.
struct Hold
{
    explicit Hold(VixSj* sj) : lock(sj->Lock)
    {
        if (lock) vixCsEnterInline(lock);
    }
    ~Hold()
    {
        if (lock) vixCsLeaveInline(lock);
    }
    VixCs* lock;
};

constexpr VixSjChunk emptyChunk{nullptr, 0};

bool isEmpty(const VixSjChunk& c)
{
    return c.size == 0 || c.data == nullptr;
}

// Carves the pieces upward from the work area; null when they do not fit.
struct Carver
{
    // Start of the unused space; it moves only when a piece fits.
    uint8_t* at;
    uint8_t* end;
    uint8_t* take(uint64_t size, uint32_t alignment)
    {
        uint8_t* p = alignUp(at, alignment);
        // p is compared with end first because aligning may have moved it beyond the area, which
        // would make the difference negative. A size of 0 succeeds and returns a pointer.
        if (p > end || uint64_t(end - p) < size) return nullptr;
        at = p + size;
        return p;
    }
};

// Common tail of allocated creation: the allocator just before the joint.
template <class Joint, class Config, class InWork, class WorkSize>
Joint* createAllocated(VixHeapIf* allocator, const Config* config, uint32_t kind, const char* name,
                       const char* allocFailCode, InWork inWork, WorkSize workSize)
{
    // The 8 extra bytes hold the allocator pointer. A work size of 0 means the configuration is
    // unusable or too large.
    const uint64_t size = uint64_t(workSize(config)) + 8;
    if (workSize(config) == 0 || size > 0xFFFFFFFFu)
    {
        vixErr_NotifyCode(0, allocFailCode, VIX_ERR_ALLOC);
        return nullptr;
    }
    // Alignment 8 matters beyond speed: the joint then starts exactly at memory + 8, and
    // destroyJoint steps back 8 bytes from the joint to find the block.
    auto* memory = static_cast<uint8_t*>(vixHeapIf_Alloc(allocator, uint32_t(size), name, 8, kind));
    if (!memory)
    {
        vixErr_NotifyCode(0, allocFailCode, VIX_ERR_ALLOC);
        return nullptr;
    }
    std::memcpy(memory, &allocator, sizeof allocator);
    Joint* joint = inWork(config, memory + 8, uint32_t(size - 8));
    if (!joint)
    {
        vixHeapIf_Free(allocator, memory);
        return nullptr;
    }
    // Set only now, because building the joint clears its head. A failed build therefore never
    // looks allocated, and its memory is given back above.
    joint->Base.Allocated = 1;
    return joint;
}

// The head of a joint built in a work area: its lock (when asked for), table and type.
bool initHead(VixSj* head, uint8_t* lockArea, const char* lockFailText, const VixSjOps* ops, const char* type)
{
    // Without a lock area, Lock keeps the null that the caller's clearing left there.
    if (lockArea)
    {
        head->Lock = vixCs_Create(lockArea, VIX_CS_WORK_SIZE);
        if (!head->Lock)
        {
            vixErr_NotifyText(0, lockFailText);
            return false;
        }
    }
    // The table is set last, after the lock; the public calls treat a joint without a table as
    // absent.
    head->Ops = ops;
    head->Type = type;
    return true;
}

// Shared by both implementations. The lock goes first, since its record lies in the memory
// released below. No other thread may still be using the joint, as nothing is held here.
void destroyJoint(VixSj* sj)
{
    if (sj->Lock) vixCs_Destroy(sj->Lock);
    if (sj->Allocated)
    {
        auto* memory = reinterpret_cast<uint8_t*>(sj) - 8;
        VixHeapIf* allocator;
        // The allocator is read out before the block that stores it is freed.
        std::memcpy(&allocator, memory, sizeof allocator);
        sj->Ops = nullptr;
        vixHeapIf_Free(allocator, memory);
        return;
    }
    // For a joint in a work area, later calls find no table and do nothing; the area stays with
    // its owner.
    sj->Ops = nullptr;
}

// ---- VixSjUni ----------------------------------------------------------------------------------------

VixSjUni* uni(VixSj* sj)
{
    // Valid only while Base lies at the very start of the joint.
    return reinterpret_cast<VixSjUni*>(sj);
}

bool validLine(int32_t line)
{
    return line >= 0 && line < int32_t(VIXSJ_LINE_COUNT);
}

// Returns null when all nodes are queued. The caller holds the lock, as for giveNode, so that list
// and NumFree stay in step.
VixSjUniNode* takeNode(VixSjUni* u)
{
    VixSjUniNode* n = u->FreeNodes;
    if (n)
    {
        u->FreeNodes = n->Next;
        --u->NumFree;
    }
    return n;
}

void giveNode(VixSjUni* u, VixSjUniNode* n)
{
    n->Next = u->FreeNodes;
    u->FreeNodes = n;
    ++u->NumFree;
}

// Putting and ungetting return nothing, so this count is how a caller can learn that a chunk was
// lost. A reset doesn't clear it.
void dropped(VixSjUni* u)
{
    ++u->Dropped;
#ifndef NDEBUG
    vixErr_NotifyText(1, "E09021218B:No free node: the chunk was not recorded.");
#endif
}

// Forgets all queued chunks without touching their bytes. Also used by creation to build the free
// list.
void uniReset(VixSj* sj)
{
    VixSjUni* u = uni(sj);
    Hold hold(sj);
    for (uint32_t line = 0; line < VIXSJ_LINE_COUNT; ++line)
        u->Heads[line] = u->Tails[line] = nullptr;
    u->FreeNodes = nullptr;
    u->NumFree = 0;
    // Runs from the last node to the first, so that Nodes[0] is the first to be taken.
    for (uint32_t i = u->NodeCount; i-- > 0;)
        giveNode(u, &u->Nodes[i]);
}

// Looks only at the first chunk of the line. If it exceeds maxBytes, merge mode 1 cuts off its
// front, while other modes return an empty chunk and leave it queued. With 100 bytes queued and a
// limit of 30, mode 1 returns 30 and keeps 70.
void uniGetChunk(VixSj* sj, int32_t line, uint32_t maxBytes, VixSjChunk* out)
{
    *out = emptyChunk;
    if (!validLine(line)) return;
    VixSjUni* u = uni(sj);
    Hold hold(sj);
    VixSjUniNode* first = u->Heads[line];
    if (!first) return;
    if (maxBytes >= first->Chunk.size)
    {
        *out = first->Chunk;
        u->Heads[line] = first->Next;
        // Taking the only chunk must clear the tail too, or the next put would append to a node
        // already on the free list.
        if (!first->Next) u->Tails[line] = nullptr;
        giveNode(u, first);
    }
    else if (u->MergeMode == 1)
    {
        *out = {first->Chunk.data, maxBytes};
        first->Chunk.data += maxBytes;
        first->Chunk.size -= maxBytes;
    }
}

void uniPutChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if (!validLine(line) || isEmpty(chunk)) return;
    VixSjUni* u = uni(sj);
    Hold hold(sj);
    VixSjUniNode* last = u->Tails[line];
    // In merge mode 1 a chunk that starts where the last one ends just lengthens it and needs no
    // node: 16 bytes at 0x100 followed by 8 at 0x110 become 24 at 0x100. The sum must fit the
    // 32-bit size.
    if (u->MergeMode == 1 && last && last->Chunk.data + last->Chunk.size == chunk.data &&
        uint64_t(last->Chunk.size) + chunk.size <= 0xFFFFFFFFu)
    {
        last->Chunk.size += chunk.size;
        return;
    }
    VixSjUniNode* n = takeNode(u);
    if (!n)
    {
        dropped(u);
        return;
    }
    n->Chunk = chunk;
    n->Next = nullptr;
    if (last)
        last->Next = n;
    else
        u->Heads[line] = n;
    u->Tails[line] = n;
}

// The counterpart of putting, at the head of the line: the chunk becomes the next one to be got.
// It isn't checked against what was taken, so the order of several returned chunks is up to the
// caller.
void uniUngetChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if (!validLine(line) || isEmpty(chunk)) return;
    VixSjUni* u = uni(sj);
    Hold hold(sj);
    VixSjUniNode* first = u->Heads[line];
    if (u->MergeMode == 1 && first && chunk.data + chunk.size == first->Chunk.data &&
        uint64_t(first->Chunk.size) + chunk.size <= 0xFFFFFFFFu)
    {
        first->Chunk.data = chunk.data;
        first->Chunk.size += chunk.size;
        return;
    }
    VixSjUniNode* n = takeNode(u);
    if (!n)
    {
        dropped(u);
        return;
    }
    n->Chunk = chunk;
    n->Next = first;
    u->Heads[line] = n;
    // On an empty line the node is both head and tail.
    if (!first) u->Tails[line] = n;
}

uint32_t uniTotal(VixSj* sj, int32_t line)
{
    if (!validLine(line)) return 0;
    Hold hold(sj);
    uint64_t total = 0;
    for (VixSjUniNode* n = uni(sj)->Heads[line]; n; n = n->Next)
        total += n->Chunk.size;
    // Stops at the largest 32-bit value instead of wrapping.
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
}

// Filled by position. Unget and put have the same signature, so swapping them here would compile
// without complaint.
const VixSjOps uniOps = {destroyJoint, uniReset, uniGetChunk, uniUngetChunk, uniPutChunk, uniTotal};

// ---- VixSjRbf ----------------------------------------------------------------------------------------

VixSjRbf* rbf(VixSj* sj)
{
    return reinterpret_cast<VixSjRbf*>(sj);
}

// Makes the whole ring free and starts both positions at 0. Chunks still in a user's hands are no
// longer accounted for, so none should be outstanding.
void rbfReset(VixSj* sj)
{
    VixSjRbf* r = rbf(sj);
    Hold hold(sj);
    r->DataBytes = 0;
    r->FreeBytes = r->BufferSize;
    r->FreePos = r->DataPos = 0;
    std::memset(r->Counters, 0, sizeof r->Counters);
}

void rbfGetChunk(VixSj* sj, int32_t line, uint32_t maxBytes, VixSjChunk* out)
{
    *out = emptyChunk;
    if (line != 0 && line != 1) return;
    VixSjRbf* r = rbf(sj);
    Hold hold(sj);
    // Getting lowers the line's count at once. Bytes in a user's hands are thus in neither count,
    // and FreeBytes + DataBytes is the ring size minus what is outstanding.
    uint32_t& count = line == 0 ? r->FreeBytes : r->DataBytes;
    uint32_t& pos = line == 0 ? r->FreePos : r->DataPos;
    uint32_t size = count;
    // A chunk may run past the ring's end into the extra area. With a ring of 1000, 200 extra,
    // position 900 and 500 bytes available, the chunk gets 300 bytes and the position becomes 200.
    const uint32_t contiguous = r->BufferSize + r->ExtraSize - pos;
    if (contiguous < size) size = contiguous;
    if (maxBytes < size) size = maxBytes;
    if (size == 0) return;
    *out = {r->Buffer + pos, size};
    pos += size; // below buffer + extra size, at most twice the buffer size
    if (pos >= r->BufferSize) pos -= r->BufferSize;
    count -= size;
    // Each line has a pair of counters: bytes got at line * 2, bytes put at line * 2 + 1.
    r->Counters[line * 2] += size;
}

// The chunk lies inside buffer and extra area.
bool inside(const VixSjRbf* r, const VixSjChunk& c)
{
    // The lower bound is tested first, so the offset below it is never negative. The sums are
    // 64-bit to avoid wrapping.
    return c.data >= r->Buffer &&
           uint64_t(c.data - r->Buffer) + c.size <= uint64_t(r->BufferSize) + r->ExtraSize;
}

void rbfPutChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if ((line != 0 && line != 1) || isEmpty(chunk)) return;
    VixSjRbf* r = rbf(sj);
    if (!inside(r, chunk)) return;
    const uint32_t B = r->BufferSize, X = r->ExtraSize;
    if (line == 1)
    {
        // Keep the mirror of the ring's start in the extra area, and the ring's start in step with
        // bytes written into the extra area (copied before the lock: the writer owns these bytes).
        const uint64_t off = uint64_t(chunk.data - r->Buffer);
        // Bytes written near the ring's start are repeated behind its end. With a ring of 1000 and
        // 200 extra, a chunk at 50 of 100 bytes is copied to 1050.
        if (off < X)
        {
            const uint64_t n = chunk.size < X - off ? chunk.size : X - off;
            if (off + B + n <= uint64_t(B) + X) std::memmove(r->Buffer + B + off, chunk.data, size_t(n));
        }
        const uint64_t end = off + chunk.size;
        // Bytes written beyond the ring's end belong to its start. A chunk at 900 of 250 bytes
        // ends at 1150, so its last 150 bytes are copied to offset 0. For a chunk lying wholly in
        // the extra area, n is its full size.
        if (end > B)
        {
            const uint64_t n = chunk.size < end - B ? chunk.size : end - B;
            std::memmove(r->Buffer + (end - n - B), chunk.data + (chunk.size - n), size_t(n));
        }
    }
    Hold hold(sj);
    if (uint64_t(r->DataBytes) + r->FreeBytes + chunk.size > B) return; // more than the ring holds
    if (line == 1)
        r->DataBytes += chunk.size;
    else
        r->FreeBytes += chunk.size;
    r->Counters[line * 2 + 1] += chunk.size;
}

// Undoes the latest get on a line, or the tail end of it. Several chunks must go back in reverse
// order; one that doesn't end at the current position is ignored.
void rbfUngetChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if ((line != 0 && line != 1) || isEmpty(chunk)) return;
    VixSjRbf* r = rbf(sj);
    Hold hold(sj);
    const uint32_t B = r->BufferSize;
    if (!inside(r, chunk) || uint64_t(r->DataBytes) + r->FreeBytes + chunk.size > B) return;
    uint32_t& count = line == 0 ? r->FreeBytes : r->DataBytes;
    uint32_t& pos = line == 0 ? r->FreePos : r->DataPos;
    // The count check above limits the chunk to the ring size, so this can't go below zero. With
    // position 200, ring 1000 and 300 bytes, it gives 900.
    const uint32_t back = uint32_t((uint64_t(pos) + B - chunk.size) % B);
    uint64_t offset = uint64_t(chunk.data - r->Buffer);
    // An offset in the extra area stands for the same place at the ring's start.
    if (offset >= B) offset -= B;
    if (back != offset) return; // not the chunk taken last
    pos = back;
    count += chunk.size;
    r->Counters[line * 2] -= chunk.size;
}

uint32_t rbfTotal(VixSj* sj, int32_t line)
{
    VixSjRbf* r = rbf(sj);
    Hold hold(sj);
    return line == 1 ? r->DataBytes : line == 0 ? r->FreeBytes : 0;
}

const VixSjOps rbfOps = {destroyJoint, rbfReset, rbfGetChunk, rbfUngetChunk, rbfPutChunk, rbfTotal};

} // namespace

// ---- through the table ---------------------------------------------------------------------------------

void vixSj_Destroy(VixSj* sj)
{
    // Recorded even when the joint is null. Nothing else here sets it, so vixSj_GetBanner returns
    // null until the first destroy call.
    recordedBanner.store(sjBanner, std::memory_order_relaxed);
    if (sj && sj->Ops) sj->Ops->Destroy(sj);
}

const char* vixSj_GetBanner()
{
    return recordedBanner.load(std::memory_order_relaxed);
}

void vixSj_Reset(VixSj* sj)
{
    if (sj && sj->Ops) sj->Ops->Reset(sj);
}

void vixSj_GetChunk(VixSj* sj, int32_t line, uint32_t maxBytes, VixSjChunk* out)
{
    if (!out) return;
    *out = emptyChunk;
    // The result was emptied beforehand, so a null or destroyed joint yields an empty chunk rather
    // than old contents.
    if (sj && sj->Ops) sj->Ops->GetChunk(sj, line, maxBytes, out);
}

void vixSj_UngetChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if (sj && sj->Ops) sj->Ops->UngetChunk(sj, line, chunk);
}

void vixSj_PutChunk(VixSj* sj, int32_t line, VixSjChunk chunk)
{
    if (sj && sj->Ops) sj->Ops->PutChunk(sj, line, chunk);
}

uint32_t vixSj_GetTotalSize(VixSj* sj, int32_t line)
{
    return sj && sj->Ops ? sj->Ops->GetTotalSize(sj, line) : 0;
}

// A cut at or beyond the end gives the whole chunk and an empty rest. Either output may be null,
// and either may be the variable that was passed in, since both parts are computed first.
void vixSj_SplitChunk(VixSjChunk chunk, uint32_t n, VixSjChunk* first, VixSjChunk* rest)
{
    const uint32_t cut = n < chunk.size ? n : chunk.size;
    const VixSjChunk head{chunk.data, cut};
    const VixSjChunk tail = cut < chunk.size ? VixSjChunk{chunk.data + cut, chunk.size - cut} : emptyChunk;
    if (first) *first = head;
    if (rest) *rest = tail;
}

void vixSj_GetFreeChunk(VixSj* sj, VixSjChunk* out)
{
    vixSj_GetChunk(sj, VIXSJ_LINE_FREE, VIXSJ_NO_LIMIT, out);
}

// Finishes a vixSj_GetFreeChunk after n bytes were written: of 300 bytes with n = 100, 100 become
// data and 200 return to the free line. Whichever part is empty is ignored by the joint. On a
// ring, no other get from the free line may come in between, or the rest no longer ends at the
// free position and is not taken back.
void vixSj_CommitFreeChunk(VixSj* sj, VixSjChunk chunk, uint32_t n)
{
    VixSjChunk filled, rest;
    vixSj_SplitChunk(chunk, n, &filled, &rest);
    vixSj_PutChunk(sj, VIXSJ_LINE_DATA, filled);
    vixSj_UngetChunk(sj, VIXSJ_LINE_FREE, rest);
}

// ---- VixSjUni creation ---------------------------------------------------------------------------------

uint32_t vixSjUni_CalculateWorkSize(int32_t lockFlag, int32_t, uint32_t nodeCount)
{
    // Mirrors the carving at creation and must change together with it. The leading 8 covers bytes
    // lost in aligning the start of the area. The merge mode needs no space and is ignored.
    const uint64_t size = 8 + align8(sizeof(VixSjUni)) + (lockFlag == 1 ? align8(VIX_CS_WORK_SIZE) : 0) +
                          align8(uint64_t(nodeCount) * sizeof(VixSjUniNode));
    // 0 reports a size too large for 32 bits.
    return size > 0xFFFFFFF0u ? 0 : uint32_t(size);
}

uint32_t vixSjUni_CalcWorkSizeByConfig(const VixSjUniConfig* config)
{
    return config ? vixSjUni_CalculateWorkSize(config->LockFlag, config->MergeMode, config->NodeCount) : 0;
}

VixSjUni* vixSjUni_CreateByConfigInWork(const VixSjUniConfig* config, void* work, uint32_t workSize)
{
    if (!config || !work) return nullptr;
    // Joint, lock and nodes are carved in this order. The pieces are checked together afterwards,
    // before any of them is written.
    Carver carve{static_cast<uint8_t*>(work), static_cast<uint8_t*>(work) + workSize};
    auto* u = reinterpret_cast<VixSjUni*>(carve.take(sizeof(VixSjUni), 8));
    uint8_t* lockArea = config->LockFlag == 1 ? carve.take(VIX_CS_WORK_SIZE, 8) : nullptr;
    auto* nodes =
        reinterpret_cast<VixSjUniNode*>(carve.take(uint64_t(config->NodeCount) * sizeof(VixSjUniNode), 8));
    if (!u || !nodes || (config->LockFlag == 1 && !lockArea))
    {
        vixErr_NotifyCode(0, "E09021217B", VIX_ERR_PARAM);
        return nullptr;
    }
    // Clearing has to precede initHead, since the lock is built inside this area.
    std::memset(work, 0, workSize);
    if (!initHead(&u->Base, lockArea, "E09021213:Failed in vixCs_Create().", &uniOps, "VixSjUni"))
        return nullptr;
    u->MergeMode = config->MergeMode;
    u->NodeCount = config->NodeCount;
    u->Nodes = nodes;
    // Needs Nodes and NodeCount, so it comes last. With a node count of 0 the joint is valid but
    // records no chunk.
    uniReset(&u->Base);
    return u;
}

VixSjUni* vixSjUni_CreateByConfig(VixHeapIf* allocator, const VixSjUniConfig* config, uint32_t kind)
{
    if (!config) return nullptr;
    return createAllocated<VixSjUni>(allocator, config, kind, "VixSjUni", "E09021217B",
                                     vixSjUni_CreateByConfigInWork, vixSjUni_CalcWorkSizeByConfig);
}

// Shortcut for a joint with a lock, allocated from the FIX end.
VixSjUni* vixSjUni_Create(VixHeapIf* allocator, int32_t mergeMode, uint32_t nodeCount)
{
    const VixSjUniConfig config{1, mergeMode, nodeCount};
    return vixSjUni_CreateByConfig(allocator, &config, VIX_HEAP_KIND_FIX);
}

uint32_t vixSjUni_GetNumFreeNodes(VixSjUni* sj)
{
    if (!sj) return 0;
    Hold hold(&sj->Base);
    return sj->NumFree;
}

uint32_t vixSjUni_GetNumDropped(VixSjUni* sj)
{
    if (!sj) return 0;
    Hold hold(&sj->Base);
    return sj->Dropped;
}

// ---- VixSjRbf creation ---------------------------------------------------------------------------------

uint32_t vixSjRbf_CalculateWorkSize(uint32_t bufferSize, uint32_t extraSize, uint32_t alignment,
                                    int32_t lockFlag)
{
    // The alignment is added in full, to cover the up to alignment - 1 bytes skipped before the
    // buffer.
    const uint64_t size = 8 + align8(sizeof(VixSjRbf)) + (lockFlag == 1 ? align8(VIX_CS_WORK_SIZE) : 0) +
                          uint64_t(alignment ? alignment : 1) + bufferSize + extraSize;
    return size > 0xFFFFFFF0u ? 0 : uint32_t(size);
}

uint32_t vixSjRbf_CalcWorkSizeByConfig(const VixSjRbfConfig* config)
{
    return config ? vixSjRbf_CalculateWorkSize(config->BufferSize, config->ExtraSize, config->Alignment,
                                               config->LockFlag)
                  : 0;
}

VixSjRbf* vixSjRbf_CreateByConfigInWork(const VixSjRbfConfig* config, void* work, uint32_t workSize)
{
    if (!config || !work) return nullptr;
    // Positions run modulo the buffer size: a ring of 0 bytes cannot exist. The mirror copies assume
    // the extra area is no larger than the ring.
    if (config->BufferSize == 0 || config->ExtraSize > config->BufferSize)
    {
        vixErr_NotifyCode(0, "E09021703B", VIX_ERR_PARAM);
        return nullptr;
    }
    Carver carve{static_cast<uint8_t*>(work), static_cast<uint8_t*>(work) + workSize};
    auto* r = reinterpret_cast<VixSjRbf*>(carve.take(sizeof(VixSjRbf), 8));
    uint8_t* lockArea = config->LockFlag == 1 ? carve.take(VIX_CS_WORK_SIZE, 8) : nullptr;
    // Ring and extra area are one piece, so a chunk can run across the ring's end without a gap.
    uint8_t* buffer = carve.take(uint64_t(config->BufferSize) + config->ExtraSize, config->Alignment);
    if (!r || !buffer || (config->LockFlag == 1 && !lockArea))
    {
        vixErr_NotifyCode(0, "E09021703B", VIX_ERR_PARAM);
        return nullptr;
    }
    // Only the joint's head is cleared; the buffer keeps whatever the area contained.
    std::memset(r, 0, sizeof(VixSjRbf));
    if (!initHead(&r->Base, lockArea, "E09021620B:Failed in vixCs_Create().", &rbfOps, "VixSjRbf"))
        return nullptr;
    r->Label = config->Label;
    r->Buffer = buffer;
    r->BufferSize = config->BufferSize;
    r->ExtraSize = config->ExtraSize;
    // Needs BufferSize, as the free count starts from it.
    rbfReset(&r->Base);
    return r;
}

VixSjRbf* vixSjRbf_CreateByConfig(VixHeapIf* allocator, const VixSjRbfConfig* config, uint32_t kind)
{
    if (!config) return nullptr;
    // Refused before anything is allocated. An extra area larger than the ring is found only while
    // building, after which the memory is returned.
    if (config->BufferSize == 0)
    {
        vixErr_NotifyCode(0, "E09021703B", VIX_ERR_PARAM);
        return nullptr;
    }
    return createAllocated<VixSjRbf>(allocator, config, kind, "VixSjRbf", "E09021703B",
                                     vixSjRbf_CreateByConfigInWork, vixSjRbf_CalcWorkSizeByConfig);
}

VixSjRbf* vixSjRbf_Create(VixHeapIf* allocator, uint32_t bufferSize, uint32_t extraSize, uint32_t alignment,
                          const char* label)
{
    const VixSjRbfConfig config{1, bufferSize, extraSize, alignment, label};
    return vixSjRbf_CreateByConfig(allocator, &config, VIX_HEAP_KIND_FIX);
}
