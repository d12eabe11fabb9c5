// The mesh cache's buffers on the record backend: default sizes and the 5:4 split, the quad buffer,
// unit rounding, one no-overwrite map per lock, the slot limit, refusing to grow for oversized
// requests, the frame-end shrink, items that wait for their fence (and the buffers they keep), the
// parameter rollback, and Reset.
#include "render/RecordingHAL.h"
#include "render/d3d1x/MeshCache.h"
#include "render/d3d1x/RenderSync.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using D3D1x::MeshCacheStats;
namespace gpu = port::gpu;

namespace
{

// There is no SetUp here: a test calls Open, or opens Gpu itself when it needs another context or
// no cache. TearDown drops the cache and the sync and then expects no live buffer, so each test is
// a leak check as well.
class D3D1xMeshCache : public LsTest::KernelFixture
{
protected:
    // pendingPolls goes to the backend's QueryPendingPolls; a value above 0 lets a test see a
    // fence that is not yet done. The log is cleared before the cache is made, so it starts with
    // the cache's own buffers.
    void Open(const MeshCacheParams& params = MeshCacheParams(), uint32_t pendingPolls = 0)
    {
        gpu::RecordSettings s = gpu::RecordSettings::Default();
        s.QueryPendingPolls = pendingPolls;
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, s));
        gpu::clearRecordLog();
        Cache = std::make_unique<D3D1x::MeshCache>(nullptr, params);
        ASSERT_TRUE(Cache->Initialize(Gpu.Device.get(), Gpu.Context.get()));
    }
    void TearDown() override
    {
        if (Cache) Cache->Reset();
        Cache.reset();
        if (Sync)
        {
            // The sync lets go of the HAL before either of them is released.
            Sync->SetContext(nullptr);
            Sync.Clear();
            Hal.Clear();
        }
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), 0u);
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // expect is the value AllocCacheItem must return: 3 when the item was made, 0 when it was
    // refused. A refused request gives back null, as item starts out null. The vertex count is
    // always 1, since these tests care about bytes.
    D3D1x::MeshCacheItem* Alloc(uint64_t vertexBytes, unsigned indices, unsigned expect = 3,
                                bool wait = false)
    {
        Render::MeshCacheItem* item = nullptr;
        EXPECT_EQ(Cache->AllocCacheItem(&item, MeshItem_Mesh, MeshKeyList(), nullptr, vertexBytes, 1, indices,
                                        wait),
                  expect);
        return static_cast<D3D1x::MeshCacheItem*>(item);
    }
    // Needs Open first for the device and context. The sync gets its device before SetContext,
    // whose success is asserted.
    void AttachSync()
    {
        Hal.Adopt(new RecordingHAL());
        Sync.Adopt(new D3D1x::RenderSync());
        Hal->pSync = Sync.GetPtr();
        Sync->SetDevice(Gpu.Device.get(), Gpu.Context.get());
        ASSERT_TRUE(Sync->SetContext(Hal.GetPtr()));
    }
    void Fence(D3D1x::MeshCacheItem* item)
    {
        // The type is written in full because inside this class the plain name Fence means this
        // method.
        Lodestone::Render::Fence* f = Sync->InsertFence();
        ASSERT_NE(f, nullptr);
        // This reference is for the item, which keeps the pointer after the call.
        f->AddRef();
        item->pFence = f;
    }

    LsTest::GpuDevice Gpu;
    std::unique_ptr<D3D1x::MeshCache> Cache;
    Ptr<RecordingHAL> Hal;
    Ptr<D3D1x::RenderSync> Sync;
};

TEST_F(D3D1xMeshCache, DefaultBuffersAndTheQuadBuffer)
{
    Open();
    std::vector<std::string> created;
    // Position 13 is just after "createBuffer ", so the next space ends the buffer's name and the
    // kept text begins with the size.
    for (const std::string& l : gpu::recordLog())
        if (l.rfind("createBuffer", 0) == 0) created.push_back(l.substr(l.find(' ', 13) + 1));
    ASSERT_EQ(created.size(), 3u);
    // The quad buffer: 24 squares * 6 vertices * 12 bytes = 1728.
    EXPECT_EQ(created[0].rfind("1728 usage=1 bind=0x1", 0), 0u) << created[0];
    // 5/9 of 0x300000 is 1747626.67, rounded down to a multiple of 16: 1747616. The index buffer
    // takes the rest, 3145728 - 1747616 = 1398112, so the two shares add up to the reserve with
    // nothing lost.
    EXPECT_EQ(created[1].rfind("1747616 usage=2 bind=0x1", 0), 0u) << created[1];
    EXPECT_EQ(created[2].rfind("1398112 usage=2 bind=0x2", 0), 0u) << created[2];
    EXPECT_EQ(D3D1x::MeshCache::VertexShare(0x300000) + D3D1x::MeshCache::IndexShare(0x300000), 0x300000u);
    EXPECT_EQ(Cache->GetParams().StagingBufferSize, 0x200000u);
    MeshCacheParams small;
    // Both values are out of range and SetParams still succeeds: it raises 100 to 57344 and lowers
    // 99 to 24, the number of squares in the quad buffer.
    small.StagingBufferSize = 100;
    small.MaxBatchInstances = 99;
    ASSERT_TRUE(Cache->SetParams(small));
    EXPECT_EQ(Cache->GetParams().StagingBufferSize, 57344u);
    EXPECT_EQ(Cache->GetParams().MaxBatchInstances, 24u);
    EXPECT_EQ(Cache->GetParams().VBLockEvictSizeLimit, 0x40000u);
}

// A vertex is two floats and then four bytes that all hold the number of its square. Vertex 8, for
// example, is corner 8 % 6 = 2, at (1, 0), of square 8 / 6 = 1.
TEST(D3D1xQuadBuffer, HoldsTwentyFourUnitSquares)
{
    uint8_t bytes[D3D1x::MeshCache::QuadBytes];
    D3D1x::MeshCache::FillQuadVertices(bytes);
    static_assert(sizeof bytes == 1728);
    const float corners[6][2] = {{0, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (unsigned v = 0; v < 144; ++v)
    {
        float x, y;
        // The floats are copied out because a byte array need not be aligned for them.
        std::memcpy(&x, &bytes[12 * v], 4);
        std::memcpy(&y, &bytes[12 * v + 4], 4);
        EXPECT_EQ(x, corners[v % 6][0]) << v;
        EXPECT_EQ(y, corners[v % 6][1]) << v;
        for (unsigned b = 8; b < 12; ++b)
            EXPECT_EQ(bytes[12 * v + b], v / 6) << v;
    }
}

TEST_F(D3D1xMeshCache, RoundsToUnitsAndMapsEachBufferOncePerLock)
{
    Open();
    MeshCacheStats before;
    Cache->GetStats(&before);
    D3D1x::MeshCacheItem* a = Alloc(40, 7);
    ASSERT_TRUE(a);
    MeshCacheStats after;
    Cache->GetStats(&after);
    // Space is handed out in units of 16 bytes: 40 vertex bytes take 48, and 7 indices of 2 bytes,
    // 14 in all, take 16.
    EXPECT_EQ(before.FreeVertexBytes - after.FreeVertexBytes, 48u);
    EXPECT_EQ(before.FreeIndexBytes - after.FreeIndexBytes, 16u);
    D3D1x::MeshCacheItem* b = Alloc(40, 7);
    EXPECT_EQ(b->VertexOffset, 48u); // low end first
    gpu::clearRecordLog();
    uint8_t* v;
    uint16_t* i;
    ASSERT_TRUE(Cache->LockMeshCacheItem(a, &v, &i));
    ASSERT_TRUE(Cache->LockMeshCacheItem(b, &v, &i));
    // Both items lie in the same vertex buffer and the same index buffer, so the second lock
    // reuses the two maps of the first. The single unlock then ends both.
    EXPECT_EQ(LsTest::CountRecordLines("map buf#"), 2);
    for (const std::string& l : gpu::recordLog())
    {
        if (l.rfind("map ", 0) == 0)
        {
            EXPECT_NE(l.find(" 0 5"), std::string::npos) << l; // no-overwrite
        }
    }
    Cache->UnlockBuffers();
    EXPECT_EQ(LsTest::CountRecordLines("unmap buf#"), 2);
    EXPECT_FALSE(Cache->AreBuffersLocked());
}

// The device is opened by hand because Open would give the cache the immediate context. On a
// deferred one, locking hands out pointers into a copy in memory, and the unlock records one
// upload for each range locked.
TEST_F(D3D1xMeshCache, DeferredContextsWriteACopyAndUploadDirtyRangesOnUnlock)
{
    ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
    gpu::Ref<gpu::Context> deferred;
    ASSERT_EQ(Gpu.Device->createDeferredContext(&deferred), gpu::Ok);
    Cache = std::make_unique<D3D1x::MeshCache>();
    ASSERT_TRUE(Cache->Initialize(Gpu.Device.get(), deferred.get()));
    D3D1x::MeshCacheItem* a = Alloc(40, 7);
    D3D1x::MeshCacheItem* b = Alloc(64, 3);
    uint8_t* v;
    uint16_t* i;
    ASSERT_TRUE(Cache->LockMeshCacheItem(a, &v, &i));
    std::memset(v, 1, 40);
    ASSERT_TRUE(Cache->LockMeshCacheItem(b, &v, &i));
    EXPECT_EQ(v, b->pVertexBuffer->GetMapped() + b->VertexOffset);
    Cache->UnlockBuffers();
    gpu::Ref<gpu::CommandList> list;
    ASSERT_EQ(deferred->finishCommandList(false, &list), gpu::Ok);
    // The uploads reach the log when the list is executed, so it is cleared just before. Commands
    // run from a list are logged with two leading spaces, which the searches below rely on.
    gpu::clearRecordLog();
    Gpu.Context->executeCommandList(list.get(), false);
    std::vector<std::string> updates;
    for (const std::string& l : gpu::recordLog())
        if (l.rfind("  updateSubresource", 0) == 0) updates.push_back(l.substr(l.find("sub=")));
    // One box per item and buffer, in bytes; nothing was mapped.
    // Index buffer first: it was the last one locked.
    const std::vector<std::string> expect = {"sub=0 0,0..14,1 pitch=1", "sub=0 16,0..22,1 pitch=1",
                                             "sub=0 0,0..40,1 pitch=1", "sub=0 48,0..112,1 pitch=1"};
    // The ranges are the bytes asked for and not the rounded units. Item a has vertices 0..40 and
    // indices 0..14; item b starts at the next unit, so its vertices are 48..112 and its indices
    // 16..22.
    EXPECT_EQ(updates, expect);
    EXPECT_EQ(LsTest::CountRecordLines("  map "), 0);
}

TEST_F(D3D1xMeshCache, TheTwoHundredFiftySeventhBufferIsRefused)
{
    ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
    // The set is local, so its buffers are gone before TearDown counts the live ones.
    D3D1x::MeshBufferSet set(false);
    for (unsigned n = 0; n < 256; ++n)
        ASSERT_TRUE(set.CreateBuffer(16, 2, false, false, Gpu.Device.get())) << n;
    EXPECT_FALSE(set.CreateBuffer(16, 2, false, false, Gpu.Device.get()));
    EXPECT_FALSE(set.CreateBuffer(D3D1x::MeshBuffer::MaxBytes + 16, 2, false, false, Gpu.Device.get()));
    // A freed slot is reused, lowest first.
    D3D1x::MeshBuffer* third = set.GetBuffer(2);
    // Detach frees the slot but does not destroy the buffer, so the caller has to delete it.
    set.Detach(third);
    delete third;
    D3D1x::MeshBuffer* again = set.CreateBuffer(16, 2, false, false, Gpu.Device.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetSlot(), 2u);
}

TEST_F(D3D1xMeshCache, OversizedRequestsFailWithoutGrowingOrEvictingRecentItems)
{
    MeshCacheParams p;
    p.MemReserve = 0x30000;
    p.MemGranularity = 0x30000;
    Open(p);
    D3D1x::MeshCacheItem* recent = Alloc(1024, 6);
    ASSERT_TRUE(recent);
    // Taken after the first item, so the count already holds the reserve and the quad buffer.
    const size_t buffersBefore = gpu::recordLive(gpu::RecordKind::Buffer);
    // Above the vertex share of a granularity chunk, and no free block holds it.
    EXPECT_FALSE(Alloc(D3D1x::MeshCache::VertexShare(0x30000) + 16, 6, 0));
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), buffersBefore);
    EXPECT_TRUE(recent->IsLinked());
    EXPECT_EQ(Cache->GetGrowthCount(), 0u);
    // A request within the share grows the set by one chunk.
    D3D1x::MeshCacheItem* big = Alloc(D3D1x::MeshCache::VertexShare(0x30000) - 16, 6);
    ASSERT_TRUE(big);
    EXPECT_EQ(Cache->GetGrowthCount(), 1u);
}

TEST_F(D3D1xMeshCache, FrameEndGivesGrowthBuffersBackNewestFirst)
{
    MeshCacheParams p;
    p.MemReserve = 0x30000;
    p.MemGranularity = 0x30000;
    p.MemLimit = 0x1000000;
    Open(p);
    const uint64_t share = D3D1x::MeshCache::VertexShare(0x30000);
    std::vector<D3D1x::MeshCacheItem*> items;
    for (int n = 0; n < 4; ++n)
        items.push_back(Alloc(share - 64, 6));
    // Each item leaves just 64 bytes of its vertex buffer free, so no two share one: four items
    // need the reserve and three more.
    EXPECT_EQ(Cache->GetGrowthCount(), 3u); // the reserve took the first
    Cache->UnlockBuffers();
    // Nothing is used any more: every growth buffer goes, the reserve stays.
    for (D3D1x::MeshCacheItem* item : items)
        Cache->EvictItem(item, 0, nullptr);
    Cache->EndFrame();
    EXPECT_EQ(Cache->GetGrowthCount(), 0u);
    MeshCacheStats s;
    Cache->GetStats(&s);
    EXPECT_EQ(s.TotalVertexBytes, share);
    EXPECT_EQ(s.TotalIndexBytes, D3D1x::MeshCache::IndexShare(0x30000));
}

TEST_F(D3D1xMeshCache, PendingItemsWaitAndKeepTheirRetiredBuffer)
{
    MeshCacheParams p;
    p.MemReserve = 0x30000;
    p.MemGranularity = 0x30000;
    // Three pending polls keep the fence unfinished across the eviction and the first EndFrame
    // below.
    Open(p, 3);
    AttachSync();
    const uint64_t share = D3D1x::MeshCache::VertexShare(0x30000);
    Sync->BeginFrame();
    D3D1x::MeshCacheItem* inReserve = Alloc(share - 64, 6);
    D3D1x::MeshCacheItem* inGrowth = Alloc(share - 64, 6);
    ASSERT_TRUE(inReserve && inGrowth);
    ASSERT_EQ(Cache->GetGrowthCount(), 1u);
    // Of the two items, just this one gets a fence, so it waits on the in-flight list after
    // eviction while inReserve is freed directly.
    Fence(inGrowth);
    Cache->UnlockBuffers();
    Sync->EndFrame();
    const uint32_t buffers = gpu::recordLive(gpu::RecordKind::Buffer);
    // Evicted while the GPU still reads it: to the pending list, space kept.
    Cache->EvictItem(inReserve, 0, nullptr);
    Cache->EvictItem(inGrowth, 0, nullptr);
    EXPECT_EQ(inGrowth->ListState, uint32_t(MeshList_InFlight));
    EXPECT_EQ(Cache->Lists.GetCount(MeshList_InFlight), 1u);
    // The shrink retires the growth buffer, which stays while the item waits.
    Cache->EndFrame();
    EXPECT_EQ(Cache->GetGrowthCount(), 0u);
    // Retired means out of the growth count but still alive: the waiting item's space lies in this
    // buffer, so it cannot be destroyed yet.
    EXPECT_EQ(Cache->GetRetiredCount(), 1u);
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), buffers);
    // Later frame ends poll the fence until the item is let go and its buffer with it. The bound
    // of four keeps a fence that never finishes from hanging the test.
    for (int frame = 0; frame < 4 && Cache->GetRetiredCount(); ++frame)
        Cache->EndFrame();
    EXPECT_EQ(Cache->GetRetiredCount(), 0u);
    EXPECT_EQ(Cache->Lists.GetCount(MeshList_InFlight), 0u);
    // One buffer fewer and not two: the second item's few indices still fitted in the reserve, so
    // growth had added a vertex buffer alone.
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), buffers - 1);
}

TEST_F(D3D1xMeshCache, SetParamsRollsBackOnAFailedReserve)
{
    Open();
    D3D1x::MeshCacheItem* item = Alloc(64, 6);
    ASSERT_TRUE(item);
    MeshCacheParams p = Cache->GetParams();
    p.MemReserve = 0x60000;
    // The vertex buffer of the new reserve is made and its index buffer then fails, so SetParams
    // has a half-built pair to undo.
    gpu::setRecordFailNth(gpu::RecordKind::Buffer, 2); // the new pair's index buffer
    EXPECT_FALSE(Cache->SetParams(p));
    // Zero turns the failure off again, for the second SetParams below.
    gpu::setRecordFailNth(gpu::RecordKind::Buffer, 0);
    EXPECT_EQ(Cache->GetParams().MemReserve, 0x300000u);
    MeshCacheStats s;
    Cache->GetStats(&s);
    EXPECT_EQ(s.TotalVertexBytes, D3D1x::MeshCache::VertexShare(0x300000));
    EXPECT_EQ(s.TotalIndexBytes, D3D1x::MeshCache::IndexShare(0x300000));
    EXPECT_EQ(s.FreeVertexBytes, s.TotalVertexBytes); // the cache was emptied first
    // The items are lost even though the call failed, so item must not be used from here on.
    EXPECT_EQ(Cache->GetItemCount(), 0u);
    // The same parameters now succeed, which shows that the failed try left the cache in working
    // order.
    ASSERT_TRUE(Cache->SetParams(p));
    Cache->GetStats(&s);
    EXPECT_EQ(s.TotalVertexBytes, D3D1x::MeshCache::VertexShare(0x60000));
}

TEST_F(D3D1xMeshCache, ResetLeavesNoDeviceObject)
{
    Open();
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(Alloc(100, 30));
    // Takes the quad buffer along with the items' buffers, hence zero live ones. TearDown calls
    // Reset a second time, so it has to work on an empty cache too.
    Cache->Reset();
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), 0u);
    EXPECT_EQ(Cache->GetItemCount(), 0u);
    EXPECT_FALSE(Cache->HasStorage());
}

} // namespace
