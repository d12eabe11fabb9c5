#pragma once
// Vertex and index data of cached meshes in pooled GPU buffers. Each set (vertices, indices) holds up
// to 256 buffers whose free space one BufferSpaceAllocator tracks in 16-byte units. Items are carved
// from it; buffers grow in granularity chunks (split 5:4 between vertices and indices) up to the memory
// limit, old items are evicted when space runs out (never before their fence passed: such items wait
// in the pending list), and the frame-end shrink gives growth buffers back, newest first, while the
// cache holds much more than the recent working set.
//
// Writing: a buffer is mapped once between LockBuffers and UnlockBuffers with no-overwrite; with a
// deferred context nothing is mapped: writes go to a CPU copy whose dirty ranges are uploaded on
// unlock. Also owns the static buffer of 24 unit quads for instanced rectangles.
//
// Threading: the render thread only. Errors: bool and the base's result codes.
#include "port/gpu/Device.h"
#include "render/d3d1x/BufferSpaceAllocator.h"
#include "render/meshcache/MeshCache.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Lodestone::Render::D3D1x
{

class MeshBuffer
{
public:
    enum Arena : uint32_t
    {
        Arena_Reserve = 1,
        Arena_Growth = 2,
    };
    struct Range
    {
        uint64_t Offset, Size;
    };
    // Buffers stay below 2^24 units so that addresses of neighbouring slots never touch.
    static constexpr uint64_t MaxBytes = (uint64_t(1) << 28) - 16;

    MeshBuffer(uint64_t size, uint32_t arena, bool indexBuffer, bool copyMode, bool workaround);
    ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    bool CreateBuffer(port::gpu::Device* device);
    bool Lock(port::gpu::Context* context, uint64_t offset, uint64_t size);
    void Unlock(port::gpu::Context* context);
    bool IsIndexBuffer() const { return Index; }
    bool IsMapped() const { return pMapped != nullptr; }
    uint8_t* GetMapped() const { return pMapped; }
    uint64_t GetSize() const { return Size; }
    uint32_t GetArena() const { return BufferArena; }
    uint64_t GetSlot() const { return Slot; }
    port::gpu::Buffer* GetDeviceBuffer() const { return pBuffer.get(); }
    const std::vector<Range>& GetDirtyRanges() const { return Dirty; }

    MeshBuffer* pGrowthPrev = nullptr;
    MeshBuffer* pGrowthNext = nullptr;
    MeshBuffer* pLockedNext = nullptr;

private:
    friend class MeshBufferSet;
    uint32_t BufferArena;
    uint64_t Size;
    uint8_t* pMapped = nullptr;
    std::vector<Range> Dirty;
    uint64_t Slot = 0;
    port::gpu::Ref<port::gpu::Buffer> pBuffer;
    uint8_t* pCpuCopy = nullptr;
    bool Index;
    bool CopyMode;
    bool Workaround;
};

class MeshBufferSet
{
public:
    static constexpr unsigned MaxBuffers = 256;
    explicit MeshBufferSet(bool indices) : Indices(indices) {}
    ~MeshBufferSet();

    MeshBuffer* CreateBuffer(uint64_t size, uint32_t arena, bool deferred, bool workaround,
                             port::gpu::Device* device);
    // Takes the buffer's whole range out of the allocator and frees its slot (the object is the
    // caller's).
    void Detach(MeshBuffer* buffer);
    MeshBuffer* GetBuffer(uint64_t slot) const { return slot < Buffers.size() ? Buffers[slot] : nullptr; }
    static uint64_t Address(const MeshBuffer* buffer, uint64_t offset)
    {
        return (buffer->GetSlot() << 24) | (offset / 16);
    }

    std::vector<MeshBuffer*> Buffers;
    BufferSpaceAllocator Allocator;
    uint64_t GranularityShare = 0;
    uint64_t TotalBytes = 0;
    bool Indices;
};

class MeshCacheItem final : public Render::MeshCacheItem
{
public:
    MeshBuffer* pVertexBuffer = nullptr;
    MeshBuffer* pIndexBuffer = nullptr;
    uint64_t VertexOffset = 0, VertexBytes = 0;
    uint64_t IndexOffset = 0, IndexBytes = 0;
    // Ranges already given back while the item waits for its fence (its buffer was retired).
    bool VertexFreed = false, IndexFreed = false;
    // The complex mesh whose vertices the item holds (it forgets the item when the item goes).
    ComplexMesh* pComplex = nullptr;
};

struct MeshCacheStats
{
    uint64_t TotalVertexBytes = 0;
    uint64_t TotalIndexBytes = 0;
    uint64_t FreeVertexBytes = 0;
    uint64_t FreeIndexBytes = 0;
};

class MeshCache final : public Render::MeshCache
{
public:
    static constexpr uint64_t EvictionLimit = 0x40000;
    static constexpr uint64_t Slack = 0x4000;
    static constexpr unsigned QuadInstances = 24;
    static constexpr unsigned QuadBytes = QuadInstances * 6 * 12;
    enum AllocResult : unsigned
    {
        Result_NoSpace = MeshAlloc_TryLater,
        Result_Failed = MeshAlloc_Refused,
        Result_Allocated = MeshAlloc_Done,
    };

    explicit MeshCache(MemoryHeap* heap = nullptr, const MeshCacheParams& params = MeshCacheParams());
    ~MeshCache() override;

    bool Initialize(port::gpu::Device* device, port::gpu::Context* context);
    void Reset();

    // The vertex and index parts of a buffer pair made for size bytes.
    static uint64_t VertexShare(uint64_t size) { return (size / 16) * 5 / 9 * 16; }
    static uint64_t IndexShare(uint64_t size) { return (size & ~uint64_t(15)) - VertexShare(size); }

    // The instance quad buffer's contents: vertex i at byte 12 i is x, y (floats) and four bytes of
    // its instance number i / 6.
    static void FillQuadVertices(uint8_t (&out)[QuadBytes]);

    bool HasStorage() const override { return pDevice && Render::MeshCache::HasStorage(); }
    bool PrepareBatch(Render::HAL* hal, PrimitiveBatch* batch, const MeshKeyList& keys, bool wait) override;
    unsigned AllocCacheItem(Render::MeshCacheItem** out, uint32_t type, const MeshKeyList& keys,
                            const VertexFormat* format, unsigned vertexCount, unsigned indexCount) override;
    // The same with the vertex bytes given and the fence rule (wait) for making space.
    unsigned AllocCacheItem(Render::MeshCacheItem** out, uint32_t type, const MeshKeyList& keys,
                            const VertexFormat* format, uint64_t vertexBytes, unsigned vertexCount,
                            unsigned indexCount, bool wait);
    bool LockBuffers(Render::MeshCacheItem* item, uint8_t** vertices, uint16_t** indices) override
    {
        return LockMeshCacheItem(item, vertices, indices);
    }
    bool LockMeshCacheItem(Render::MeshCacheItem* item, uint8_t** vertices, uint16_t** indices);
    bool LockBuffers();
    void UnlockBuffers() override;
    bool AreBuffersLocked() const { return Locked; }
    void EvictItem(Render::MeshCacheItem* item, unsigned flags, MeshBase* mesh) override;
    // Bytes of the free block the eviction made in allocator (both when null); 0 while the fence is
    // pending (the item then waits in the pending list).
    uint64_t Evict(Render::MeshCacheItem* item, BufferSpaceAllocator* allocator = nullptr,
                   MeshBase* mesh = nullptr);
    bool MakeSpace(MeshBufferSet& set, uint64_t bytes, bool wait);
    void EndFrame() override;

    // Configuration: false (old values kept) when the new staging size or reserve cannot be made.
    bool SetParams(const MeshCacheParams& params);
    const MeshCacheParams& GetParams() const { return Params; }
    void ClearCache();
    void GetStats(MeshCacheStats* out) const;

    MeshBufferSet& GetVertexSet() { return VertexSet; }
    MeshBufferSet& GetIndexSet() { return IndexSet; }
    port::gpu::Buffer* GetQuadBuffer() const { return pQuadBuffer.get(); }
    size_t GetGrowthCount() const;
    size_t GetRetiredCount() const { return Retired.size(); }
    uint64_t GetEvictionBytes() const { return EvictionBytes; }

private:
    bool MakePair(uint64_t size, uint32_t arena);
    void RetireAll();
    void ReleaseRetired();
    // Evicts every item lying in the buffer; true when one of them still waits for its fence.
    bool EvictItemsIn(MeshBuffer* buffer);
    void DeleteBuffer(MeshBuffer* buffer, MeshBufferSet& set);
    void ApplyParams(MeshCacheParams& p) const;
    // Frees an item's ranges that are still counted in the allocators.
    uint64_t FreeRanges(MeshCacheItem* item, BufferSpaceAllocator* allocator);
    bool EvictFromTail(uint32_t state, MeshBufferSet& set, uint64_t bytes, uint64_t keepAbove);
    bool EvictWalking(uint32_t state, MeshBufferSet& set, uint64_t bytes, bool wait);
    bool CreateQuadBuffer();

    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
    MeshBufferSet VertexSet{false};
    MeshBufferSet IndexSet{true};
    bool Locked = false;
    uint64_t EvictionBytes = 0;
    MeshBuffer* pLocked = nullptr;
    MeshBuffer* pGrowthFirst = nullptr; // oldest
    MeshBuffer* pGrowthLast = nullptr;  // newest
    std::vector<MeshBuffer*> Retired;
    port::gpu::Ref<port::gpu::Buffer> pQuadBuffer;
    bool Deferred = false;
    bool Workaround = false;
    bool AllocWait = false;
};

} // namespace Lodestone::Render::D3D1x
