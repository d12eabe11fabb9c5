#pragma once
// The device-independent base of the back end's mesh cache. Cache items are GPU allocations keyed by
// the meshes they hold (a batch's mesh list) or owned by one mesh; the base keeps them in a hash set
// by key list and in six state lists with byte totals, ages them at the end of every frame, evicts
// them, stages small meshes in a ring buffer before they are batched, and fills an item with a whole
// batch of meshes converted into the batch's vertex format.
//
// What the base leaves to the back end: allocating an item (AllocCacheItem: 0 try later, 1 the mesh
// cannot be cached, 2 not this frame, 3 done), locking its vertex and index memory, and evicting one
// item. The base answers as a cache without memory (every allocation "not this frame").
//
// Threading: the render thread only. Ownership: items belong to the cache; meshes list the items
// that hold them, and a dying mesh evicts them. Errors: bool and result codes; nothing is logged.
#include "render/HAL.h"
#include "render/Mesh.h"
#include "render/RenderList.h"
#include "render/meshcache/QueueLockRecord.h"

#include <cstdint>

namespace Lodestone::Render
{

class Fence;
class MeshCache;
class MeshCacheListSet;
class PrimitiveBatch;

enum MeshCacheItemType : uint32_t
{
    MeshItem_MeshList = 0, // keyed by the meshes of a batch
    MeshItem_Mesh = 1,     // owned by one mesh
    MeshItem_Destroyed = 2,
};

// List states: 1 used this frame, 2 generated this frame, 3 and 4 aged by EndFrame, 5 still read by
// the GPU (evicted only after its fence).
enum MeshCacheListState : uint32_t
{
    MeshList_New = 0,
    MeshList_Used = 1,
    MeshList_Generated = 2,
    MeshList_LastFrame = 3,
    MeshList_Older = 4,
    MeshList_InFlight = 5,
    MeshList_Count = 6,
};

// AllocCacheItem's answers.
enum MeshCacheAllocResult : unsigned
{
    MeshAlloc_TryLater = 0,
    MeshAlloc_Refused = 1,
    MeshAlloc_NotNow = 2,
    MeshAlloc_Done = 3,
};

struct MeshCacheLinks
{
    MeshCacheLinks* pNext;
    MeshCacheLinks* pPrev;
};

// The meshes an item is keyed by, with their hash (XOR of pointer >> 5).
struct MeshKeyList
{
    Mesh* const* pKeys = nullptr;
    unsigned Count = 0;
    uint32_t Hash = 0;

    static uint32_t HashOf(Mesh* const* keys, unsigned count);
};

class MeshCacheItem : public MeshCacheLinks
{
public:
    MeshCacheItem();
    virtual ~MeshCacheItem();
    MeshCacheItem(const MeshCacheItem&) = delete;
    MeshCacheItem& operator=(const MeshCacheItem&) = delete;

    static MeshCacheLinks* Unlinked() { return reinterpret_cast<MeshCacheLinks*>(~uintptr_t(0)); }

    // The mesh is dying: the owning cache evicts the item.
    virtual void OnMeshDestroyed(MeshBase* mesh);
    // The public state code (4 used this frame, 3 generated, 2 last frame, 1 older, 0 otherwise).
    virtual uint32_t GetCacheValue() const;
    void Evict(MeshBase* mesh);
    Mesh* GetKey(unsigned i) const { return pKeys[i]; }
    bool IsLinked() const { return pNext != Unlinked(); }

    Fence* pFence = nullptr; // released by the destructor
    RenderList Batches;      // the primitive batches drawn from this item
    uint32_t Type = MeshItem_MeshList;
    uint32_t KeyHash = 0;
    MeshCacheListSet* pListSet = nullptr;
    uint32_t ListState = MeshList_New;
    Mesh** pKeys = nullptr; // in the item's own block
    uint64_t AllocSize = 0;
    uint32_t KeyCount = 0;
    uint32_t VertexCount = 0;
    uint32_t IndexCount = 0;
    MeshCache* pCache = nullptr;
    MeshCacheItem* pHashNext = nullptr;
    const VertexFormat* pFormat = nullptr; // the format the item's vertices are in
};

// Six lists, newest first, each with the bytes of its items.
class MeshCacheListSet
{
public:
    struct List
    {
        MeshCacheLinks Head;
        uint64_t Bytes = 0;
    };

    MeshCacheListSet();
    MeshCacheListSet(const MeshCacheListSet&) = delete;
    MeshCacheListSet& operator=(const MeshCacheListSet&) = delete;

    void MoveToList(MeshCacheItem* item, uint32_t state);
    void Link(MeshCacheItem* item, uint32_t state);
    void Unlink(MeshCacheItem* item);
    // Every item of from takes state to and the whole list goes in front of to's.
    void MoveAllToFront(uint32_t from, uint32_t to);
    MeshCacheItem* GetFirst(uint32_t state);
    MeshCacheItem* GetNext(MeshCacheItem* item, uint32_t state);
    uint64_t GetBytes(uint32_t state) const { return Lists[state].Bytes; }
    unsigned GetCount(uint32_t state) const;

    List Lists[MeshList_Count];
};

class MeshCache : public QueueLockRecord::Holder
{
public:
    explicit MeshCache(MemoryHeap* heap = nullptr, const MeshCacheParams& params = MeshCacheParams());
    ~MeshCache() override;
    MeshCache(const MeshCache&) = delete;
    MeshCache& operator=(const MeshCache&) = delete;

    const MeshCacheParams& GetParams() const { return Params; }
    // The HAL's frame steps. EndFrame ages the state lists.
    virtual void BeginFrame() {}
    virtual void EndFrame();

    // Whether meshes can be held at all (the base holds them only in its staging ring): a cache
    // without storage is not asked to prepare anything.
    virtual bool HasStorage() const { return pStaging != nullptr; }
    // Read by the queue processor at begin-frame: 1 keeps buffers locked across pushes.
    virtual uint32_t GetLockMode() const { return 0; }
    // Whether the queue's record may be marked locked.
    virtual bool LockForQueue(QueueLockRecord* record)
    {
        (void)record;
        return false;
    }
    virtual uint32_t GetItemState(const MeshCacheItem* item) const;
    // Gives batch an item holding its meshes (keys) in the batch's format; false only when the
    // allocation asked to try later.
    virtual bool PrepareBatch(HAL* hal, PrimitiveBatch* batch, const MeshKeyList& keys, bool wait);
    // Converts count source vertices into the item's format at vertex first of dest.
    virtual void WriteVertices(MeshCacheItem* item, unsigned first, const void* source, unsigned count,
                               const VertexFormat* sourceFormat, uint8_t* dest);
    virtual bool WriteIndices(MeshCacheItem* item, unsigned first, const uint16_t* source, unsigned count,
                              uint16_t* dest);
    // The back end's: an item of type for keys, made with InitItem; MeshCacheAllocResult.
    virtual unsigned AllocCacheItem(MeshCacheItem** out, uint32_t type, const MeshKeyList& keys,
                                    const VertexFormat* format, unsigned vertexCount, unsigned indexCount);
    virtual bool LockBuffers(MeshCacheItem* item, uint8_t** vertices, uint16_t** indices);
    virtual void UnlockBuffers() {}
    // The back end's eviction of one item (the base destroys it).
    virtual void EvictItem(MeshCacheItem* item, unsigned flags, MeshBase* mesh);
    // Frees an item's block after DestroyItem (the base: the global heap).
    virtual void FreeItem(MeshCacheItem* item);
    void ResetMode() { Mode = 0; }

    // Links the queue processor's record (once per frame).
    void AttachQueueRecord(QueueLockRecord* record);
    QueueLockRecord* GetQueueRecord() const { return pQueueRecord; }

    // The staging ring. False when the buffer cannot be allocated (meshes then go to items directly).
    [[nodiscard]] bool InitStaging(MemoryHeap* heap, uint64_t size);
    void FreeStaging();
    // The offset of n free bytes, making room by moving pinned blocks and dropping others; -1 when
    // n is above half the buffer or every live block was visited without making room.
    int64_t AllocStaging(uint64_t n);
    // Takes a block for a mesh of these counts (vertices first, indices after); false without room.
    bool StageMesh(MeshStagingNode* owner, unsigned vertexCount, unsigned vertexSize, unsigned indexCount);
    uint8_t* GetStagingBuffer() const { return pStaging; }
    uint64_t GetStagingSize() const { return StagingSize; }
    uint64_t GetPinnedBytes() const { return PinnedBytes; }

    // Sets up a new item in memory the back end allocated (of itemSize, with room for the keys after
    // it) and links it as the newest of list 0; false when the hash set cannot grow.
    [[nodiscard]] bool InitItem(MeshCacheItem* item, uint32_t type, const MeshKeyList& keys, size_t itemSize,
                                uint64_t allocSize, unsigned vertexCount, unsigned indexCount);
    MeshCacheItem* FindItem(const MeshKeyList& keys) const;
    // Unlinks the item and lets its meshes and batches forget it (except: a mesh already dying).
    void DestroyItem(MeshCacheItem* item, MeshBase* except, bool freeMemory);
    void EvictAll();
    // Evicts from the front of the list until one eviction freed at least needed bytes (true), or the
    // list emptied or fell to limit bytes (false).
    bool EvictUntil(uint32_t state, uint64_t needed, uint64_t limit = 0);
    void EvictInFlight(bool wait);
    // Whether the GPU may still read the item; waiting for its fence, true once passed.
    virtual bool IsFencePending(const MeshCacheItem* item) const;
    virtual bool WaitFence(MeshCacheItem* item);
    unsigned GetItemCount() const { return HashCount; }

    // Pins the batch's meshes (staging the unstaged ones first through their providers).
    void PinMeshes(HAL* hal, PrimitiveBatch* batch, MeshCacheItem* item);
    void UnpinMeshes(PrimitiveBatch* batch);
    // Generates mesh through its provider into the staging ring or an item of its own. Output states:
    // 0 staged, 1 own item, 2 no staging room, 3 try later, 5 refused, 7 not this frame.
    unsigned StageOrGenerate(HAL* hal, Mesh* mesh, const VertexFormat* single, bool hasBatchFormat);
    // One mesh alone in an item of its own; false when it could not be generated.
    bool PrepareMesh(HAL* hal, Mesh* mesh, const VertexFormat* format);

    MeshCacheParams Params;
    MeshCacheListSet Lists;
    // Members are primitive batches prepared without an item (the base cache has none).
    RenderList PreparedBatches;
    // The staging ring's live blocks, oldest first.
    RenderList StagingList;
    uint16_t VertexAlignment = 16, IndexAlignment = 16, AllocAlignment = 16;
    uint64_t Mode = 0;

protected:
    bool hashInsert(MeshCacheItem* item);
    void hashRemove(MeshCacheItem* item);
    void releaseBlock(MeshStagingNode* block);
    // Writes a batch's meshes into a locked item.
    void writeBatch(HAL* hal, PrimitiveBatch* batch, MeshCacheItem* item, uint8_t* vertices,
                    uint16_t* indices);

    MemoryHeap* pHeap;
    QueueLockRecord* pQueueRecord = nullptr;
    uint8_t* pStaging = nullptr;
    MemoryHeap* pStagingHeap = nullptr;
    uint64_t StagingSize = 0;
    uint64_t PinnedBytes = 0;
    uint64_t StagingMaxAlloc = 0;
    MeshCacheItem** pBuckets = nullptr;
    unsigned BucketCount = 0;
    unsigned HashCount = 0;
};

} // namespace Lodestone::Render
