/*
 * Lets mesh cache code run with its item memory on the heap and records what happens as text.
 * MeshCacheTestHAL owns a FakeMeshCache and returns it from GetMeshCache; the cache logs
 * allocations, evictions, fence waits and queue unlocks, while the HAL logs draws in a list of its
 * own. SizedMeshProvider answers GetData by filling a VertexOutput with a predictable pattern. The
 * public fields, such as AllocScript, LockQueue, Layers or MaxMeshes, are read at the time of each
 * call, so a test has to set them before the call they should affect.
 */
#pragma once
// A mesh cache over plain memory with a scripted allocation, a provider of meshes of chosen sizes
// and a HAL that hands out that cache and logs the batches it is asked to draw, so that the mesh
// cache base, the render queue and the primitive batches can be driven without a device.
#include "render/HAL.h"
#include "render/Mesh.h"
#include "render/Primitive.h"
#include "render/ShapeData.h"
#include "render/meshcache/MeshCache.h"
#include "render/meshcache/PrimitivePrepareBuffer.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace LsTest
{

// Item memory a test can read back.
struct FakeBlockItem final : Lodestone::Render::MeshCacheItem
{
    std::vector<uint8_t> Vertices;
    std::vector<uint16_t> Indices;
};

class FakeMeshCache final : public Lodestone::Render::MeshCache
{
public:
    using MeshCache::MeshCache;
    // EvictAll is called here, while the overrides of this class can still be reached; in the base
    // destructor virtual calls would no longer get to them.
    ~FakeMeshCache() override { EvictAll(); }

    // Answers of AllocCacheItem in order; once empty every allocation succeeds.
    std::deque<unsigned> AllocScript;
    std::vector<std::string> Log;
    uint32_t LockModeValue = 0;
    bool LockQueue = false;
    unsigned Allocations = 0;

    template <class... A>
    void Add(const char* format, A... args)
    {
        char line[160];
        std::snprintf(line, sizeof(line), format, args...);
        Log.push_back(line);
    }

    bool HasStorage() const override { return true; }
    uint32_t GetLockMode() const override { return LockModeValue; }
    bool LockForQueue(Lodestone::Render::QueueLockRecord*) override { return LockQueue; }
    void UnlockQueue() override { Add("unlock queue"); }

    unsigned AllocCacheItem(Lodestone::Render::MeshCacheItem** out, uint32_t type,
                            const Lodestone::Render::MeshKeyList& keys,
                            const Lodestone::Render::VertexFormat* format, unsigned vertexCount,
                            unsigned indexCount) override
    {
        unsigned result = Lodestone::Render::MeshAlloc_Done;
        if (!AllocScript.empty())
        {
            result = AllocScript.front();
            AllocScript.pop_front();
        }
        // Logged before the result is acted on, so refused allocations appear too. An allocation
        // that InitItem turns down afterwards still reads as done here.
        Add("alloc type=%u keys=%u v=%u i=%u -> %u", type, keys.Count, vertexCount, indexCount, result);
        *out = nullptr;
        if (result != Lodestone::Render::MeshAlloc_Done) return result;
        const size_t itemSize = sizeof(FakeBlockItem);
        // The block holds the item, rounded up to a multiple of 8, and 8 bytes per key behind it:
        // an item of 100 bytes with 3 keys would take 104 + 24 = 128 bytes. The item is built in
        // place, so a plain delete would not match how it was made.
        void* block = Lodestone::Memory::Alloc(((itemSize + 7) & ~size_t(7)) + 8 * size_t(keys.Count));
        auto* item = new (block) FakeBlockItem();
        // Memory the caller leaves unwritten keeps the 0xEE pattern. Without a format the vertex
        // size is 0 and there are no vertex bytes.
        item->Vertices.assign(size_t(vertexCount) * (format ? format->Size : 0), 0xEE);
        item->Indices.assign(indexCount, 0xEEEE);
        item->pFormat = format;
        // The byte count passed on is the vertex bytes plus 2 per index: 4 vertices of 12 bytes
        // and 6 indices make 48 + 12 = 60.
        if (!InitItem(item, type, keys, itemSize, item->Vertices.size() + 2 * item->Indices.size(),
                      vertexCount, indexCount))
        {
            FreeItem(item);
            return Lodestone::Render::MeshAlloc_NotNow;
        }
        ++Allocations;
        *out = item;
        return result;
    }
    bool LockBuffers(Lodestone::Render::MeshCacheItem* item, uint8_t** vertices, uint16_t** indices) override
    {
        auto* fake = static_cast<FakeBlockItem*>(item);
        *vertices = fake->Vertices.data();
        *indices = fake->Indices.data();
        ++Locks;
        return true;
    }
    void UnlockBuffers() override { --Locks; }
    void EvictItem(Lodestone::Render::MeshCacheItem* item, unsigned,
                   Lodestone::Render::MeshBase* mesh) override
    {
        // The log line reads the item, so it has to come before DestroyItem.
        Add("evict keys=%u state=%u", item->KeyCount, item->ListState);
        DestroyItem(item, mesh, true);
    }
    // Items listed here have a fence the GPU has not passed until waited for.
    std::vector<const Lodestone::Render::MeshCacheItem*> Pending;
    bool IsFencePending(const Lodestone::Render::MeshCacheItem* item) const override
    {
        for (const auto* p : Pending)
            if (p == item) return true;
        return false;
    }
    bool WaitFence(Lodestone::Render::MeshCacheItem* item) override
    {
        Add("wait fence keys=%u", item->KeyCount);
        // Removes each matching entry, so IsFencePending is false for this item afterwards even if
        // it was listed twice.
        std::erase(Pending, item);
        return true;
    }

    // LockBuffers raises this and UnlockBuffers lowers it, so it is 0 when the calls are balanced.
    int Locks = 0;
};

// Meshes of chosen sizes per layer: vertex i of layer L is (L, i) with colour 0x11223344.
class SizedMeshProvider final : public Lodestone::Render::MeshProvider
{
public:
    struct Size
    {
        unsigned Vertices, Indices;
    };
    std::vector<Size> Layers;
    const Lodestone::Render::VertexFormat* pFormat = &Lodestone::Render::ShapeVertexFormat;
    mutable unsigned Calls = 0;
    int Evictions = 0;

    bool GetData(Lodestone::Render::HAL*, const Lodestone::Render::MeshRequest& request,
                 Lodestone::Render::VertexOutput* output, unsigned) const override
    {
        // Counted before the checks, so requests for a missing layer and refused outputs are
        // included.
        ++Calls;
        if (request.Layer >= Layers.size()) return false;
        const Size s = Layers[request.Layer];
        Lodestone::Render::VertexOutputFill fill;
        fill.VertexCount = s.Vertices;
        fill.IndexCount = s.Indices;
        fill.pFormat = pFormat;
        // After a refused Begin nothing is written and End is not called.
        if (!output->Begin(&fill, 1, Lodestone::Render::Matrix2x4::Identity)) return false;
        std::vector<Lodestone::Render::ShapeVertex> v(s.Vertices);
        // The position is stored in 16 bits, so the index reads back unchanged only up to 32767.
        for (unsigned i = 0; i < s.Vertices; ++i)
            v[i] = {int16_t(request.Layer), int16_t(i), 0x11223344u, 0, 0, {0, 0}};
        std::vector<uint16_t> idx(s.Indices);
        // Indices cycle through the vertices: 4 vertices and 6 indices give 0 1 2 3 0 1. With no
        // vertices they are all 0, which avoids a division by zero.
        for (unsigned i = 0; i < s.Indices; ++i)
            idx[i] = uint16_t(s.Vertices ? i % s.Vertices : 0);
        output->SetVertices(0, 0, v.data(), s.Vertices);
        output->SetIndices(0, 0, idx.data(), s.Indices);
        output->End();
        return true;
    }
    void OnMeshEvicted(Lodestone::Render::MeshBase*) override { ++Evictions; }
    unsigned GetLayerCount() const override { return unsigned(Layers.size()); }
};

// A HAL with the fake cache: batch formats and the batch size limit are the test's, and every
// DrawPrimitiveBatches call is logged as "draw K:N K:N ..." (kind and mesh count per batch).
class MeshCacheTestHAL final : public Lodestone::Render::HAL
{
public:
    MeshCacheTestHAL() : Cache(nullptr, Lodestone::Render::MeshCacheParams()) {}
    // Cache is a member and is destroyed after this body, so it still exists while ShutdownHAL
    // runs.
    ~MeshCacheTestHAL() override { ShutdownHAL(); }

    Lodestone::Render::TextureManager* GetTextureManager() const override { return nullptr; }
    Lodestone::Render::MeshCache* GetMeshCache() override { return &Cache; }
    Lodestone::Render::MeshGenerator* GetMeshGenerator() override { return pMeshGenerator; }
    // NoFormats turns off all three results and NoInstancing only the instanced one. The batched
    // format is the source unless pBatchFormat is set.
    void mapVertexFormat(uint32_t, const Lodestone::Render::VertexFormat* source,
                         const Lodestone::Render::VertexFormat** single,
                         const Lodestone::Render::VertexFormat** batched,
                         const Lodestone::Render::VertexFormat** instanced, unsigned) override
    {
        *single = NoFormats ? nullptr : source;
        *batched = NoFormats ? nullptr : (pBatchFormat ? pBatchFormat : source);
        *instanced = NoFormats || NoInstancing ? nullptr : source;
    }
    unsigned GetMaxBatchMeshes(const Lodestone::Render::Primitive*) const override { return MaxMeshes; }
    void DrawPrimitiveBatches(Lodestone::Render::Primitive*, Lodestone::Render::PrimitiveBatch* first,
                              Lodestone::Render::PrimitiveBatch* end,
                              Lodestone::Render::PrimitiveEmitRecord*) override
    {
        std::string line = "draw";
        for (Lodestone::Render::PrimitiveBatch* b = first; b != end; b = b->pNext)
            line += " " + std::to_string(b->Kind) + ":" + std::to_string(b->MeshCount);
        Draws.push_back(line);
    }

    FakeMeshCache Cache;
    Lodestone::Render::MeshGenerator* pMeshGenerator = nullptr;
    const Lodestone::Render::VertexFormat* pBatchFormat = nullptr;
    bool NoFormats = false;
    bool NoInstancing = false;
    unsigned MaxMeshes = 24;
    std::vector<std::string> Draws;
};

} // namespace LsTest
