// The mesh cache base: the staging ring, items with their hash set and state lists, ageing,
// eviction with fences, and generating meshes into the ring or an item of their own.
#include "render/meshcache/MeshCache.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshCache.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::FakeMeshCache;
using LsTest::SizedMeshProvider;

namespace
{

// The least a staging block can be: it owns no memory and counts how often the ring drops it. A
// null pStagingData marks it as no longer staged.
struct Block final : MeshStagingNode
{
    void OnEvict() override
    {
        pStagingData = nullptr;
        ++Evicted;
    }
    int Evicted = 0;
};

class MeshCacheTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Cache = std::make_unique<FakeMeshCache>();
        Provider.Adopt(new SizedMeshProvider());
        // Vertex and index counts by layer. The first two are small enough to stage, and the
        // third, with 2000 x 12 = 24000 vertex bytes, has to get an item of its own.
        Provider->Layers = {{4, 6}, {8, 12}, {2000, 3000}};
    }
    // Meshes go first, because a dying mesh evicts the items that hold it and needs the cache for
    // that. The provider is released last, after the meshes and the cache.
    void TearDown() override
    {
        Meshes.clear();
        Cache.reset();
        Provider.Clear();
        KernelFixture::TearDown();
    }
    // Meshes keeps the reference, so the returned pointer is good until its entry is erased or the
    // test ends. Entries stand in order of creation.
    Mesh* NewMesh(int32_t layer)
    {
        Ptr<Mesh> m;
        m.Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, layer, 0));
        Meshes.push_back(m);
        return m.GetPtr();
    }
    // Links a block into the ring by hand, without AllocStaging. PushBack makes it the newest, so
    // blocks must be placed from oldest to newest.
    void Place(Block& b, uint64_t offset, uint64_t size, bool pinned)
    {
        b.StagingOffset = offset;
        b.StagingSize = size;
        b.pStagingData = Cache->GetStagingBuffer() + offset;
        b.PinCount = pinned ? 1 : 0;
        Cache->StagingList.PushBack(&b);
    }

    std::unique_ptr<FakeMeshCache> Cache;
    Ptr<SizedMeshProvider> Provider;
    std::vector<Ptr<Mesh>> Meshes;
};

TEST_F(MeshCacheTest, StagingRingPlacesMovesAndDropsBlocks)
{
    ASSERT_TRUE(Cache->InitStaging(nullptr, 400));
    // Half of 400 is 200, so 201 is the first size to be refused outright, even with the ring
    // empty.
    EXPECT_EQ(Cache->AllocStaging(201), -1); // over half the buffer
    EXPECT_EQ(Cache->AllocStaging(0), 0);

    struct Case
    {
        bool PinFirst, PinSecond;
        uint64_t Request;
        int64_t Offset;
        int FirstEvicted, SecondEvicted;
    };
    const Case cases[] = {
        {false, false, 100, 300, 0, 0}, // after the newest block
        {false, false, 150, 0, 1, 0},   // the oldest goes, then the space before the newest serves
        {true, false, 150, 100, 0, 1},  // the pinned oldest moves; the next oldest goes
        {true, true, 150, -1, 0, 0},    // only movable blocks: each is visited once, then failure
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.PinFirst << c.PinSecond << " " << c.Request);
        Block first, second;
        // Two blocks of 100 at 0 and 200 leave two gaps of 100, so a request for 150 cannot fit
        // until something goes. When both are pinned they are 150 each and leave 100 bytes free in
        // total, so moving them cannot help either.
        const uint64_t secondAt = c.PinSecond ? 150 : 200;
        Place(first, 0, c.PinSecond ? 150 : 100, c.PinFirst);
        Place(second, secondAt, c.PinSecond ? 150 : 100, c.PinSecond);
        // Marks the first block's leading 100 bytes, so that the check of byte 99 can tell whether
        // a move took the content along.
        std::memset(Cache->GetStagingBuffer(), 7, 100);
        EXPECT_EQ(Cache->AllocStaging(c.Request), c.Offset);
        EXPECT_EQ(first.Evicted, c.FirstEvicted);
        EXPECT_EQ(second.Evicted, c.SecondEvicted);
        if (c.PinFirst)
        {
            EXPECT_EQ(static_cast<uint8_t*>(first.pStagingData)[99], 7); // moved with its bytes
        }
        // The blocks live on the stack and are linked into the cache's list, so they must leave it
        // before the scope ends. This is also called on blocks already evicted.
        first.LeaveStagingList();
        second.LeaveStagingList();
    }
}

TEST_F(MeshCacheTest, ItemsKeyedByMeshesLeaveEveryVectorAndTheHash)
{
    Mesh* a = NewMesh(0);
    Mesh* b = NewMesh(1);
    Mesh* keys[2] = {a, b};
    const MeshKeyList list{keys, 2, MeshKeyList::HashOf(keys, 2)};
    MeshCacheItem* item = nullptr;
    // The counts are the sums over both layers: 4 + 8 vertices and 6 + 12 indices.
    ASSERT_EQ(Cache->AllocCacheItem(&item, MeshItem_MeshList, list, &ShapeVertexFormat, 12, 18),
              MeshAlloc_Done);
    EXPECT_EQ(Cache->FindItem(list), item);
    // Allocation registers the item with each mesh in its key, which is how a mesh later finds the
    // items to evict.
    EXPECT_EQ(a->GetCacheItemCount(), 1u);
    EXPECT_EQ(b->GetCacheItem(0), item);
    Mesh* reversed[2] = {b, a};
    // The order of the meshes is part of the key, so the same two meshes swapped are a different
    // item.
    EXPECT_EQ(Cache->FindItem(MeshKeyList{reversed, 2, MeshKeyList::HashOf(reversed, 2)}), nullptr);

    // Many more items: the hash set grows and still finds each.
    std::vector<MeshCacheItem*> items;
    std::vector<Mesh*> singles;
    for (unsigned i = 0; i < 100; ++i)
    {
        // These follow a and b in Meshes, so they take entries 2 to 101.
        singles.push_back(NewMesh(0));
        MeshCacheItem* it = nullptr;
        ASSERT_EQ(
            Cache->AllocCacheItem(&it, MeshItem_MeshList,
                                  MeshKeyList{&singles.back(), 1, MeshKeyList::HashOf(&singles.back(), 1)},
                                  &ShapeVertexFormat, 4, 6),
            MeshAlloc_Done);
        items.push_back(it);
    }
    // Each look-up builds a new key list, and singles may have been reallocated since the item was
    // made, so a match must rest on the mesh pointers and not on the array's address.
    for (unsigned i = 0; i < 100; ++i)
        ASSERT_EQ(Cache->FindItem(MeshKeyList{&singles[i], 1, MeshKeyList::HashOf(&singles[i], 1)}),
                  items[i]);

    // The counter runs on from earlier events, so the check below compares against this starting
    // value.
    const int before = Provider->Evictions;
    Cache->DestroyItem(item, nullptr, true);
    EXPECT_EQ(a->GetCacheItemCount(), 0u);
    EXPECT_EQ(b->GetCacheItemCount(), 0u);
    EXPECT_EQ(Cache->FindItem(list), nullptr);
    // Both meshes share one provider, so telling each owner once raises its counter by two.
    EXPECT_EQ(Provider->Evictions, before + 2); // each owner told once
    EXPECT_EQ(Cache->GetItemCount(), 100u);

    // A dying mesh evicts the items that hold it.
    Meshes.erase(Meshes.begin() + 2);
    EXPECT_EQ(Cache->GetItemCount(), 99u);
}

TEST_F(MeshCacheTest, EndFrameAgesUsedItemsAndEvictionWaitsForFences)
{
    Mesh* a = NewMesh(0);
    MeshCacheItem* item = nullptr;
    ASSERT_EQ(Cache->AllocCacheItem(&item, MeshItem_MeshList, MeshKeyList{&a, 1, MeshKeyList::HashOf(&a, 1)},
                                    &ShapeVertexFormat, 4, 6),
              MeshAlloc_Done);
    EXPECT_EQ(item->ListState, MeshList_New);
    Cache->Lists.MoveToList(item, MeshList_Used);
    EXPECT_EQ(item->GetCacheValue(), 4u);
    // The item is alone in its list, so the list's byte total equals its size.
    EXPECT_EQ(Cache->Lists.GetBytes(MeshList_Used), item->AllocSize);
    Cache->EndFrame();
    // One EndFrame takes a used item to the older list and its cache value from 4 to 1. The second
    // call finds it there and leaves it.
    EXPECT_EQ(item->ListState, MeshList_Older);
    EXPECT_EQ(item->GetCacheValue(), 1u);
    Cache->EndFrame();
    EXPECT_EQ(item->ListState, MeshList_Older);
    // The byte totals move with the item: nothing stays behind on the list it left.
    EXPECT_EQ(Cache->Lists.GetBytes(MeshList_Used), 0u);
    EXPECT_EQ(Cache->Lists.GetBytes(MeshList_Older), item->AllocSize);
    // Generated this frame: last frame after one EndFrame.
    Mesh* b = NewMesh(1);
    MeshCacheItem* other = nullptr;
    ASSERT_EQ(Cache->AllocCacheItem(&other, MeshItem_MeshList, MeshKeyList{&b, 1, MeshKeyList::HashOf(&b, 1)},
                                    &ShapeVertexFormat, 8, 12),
              MeshAlloc_Done);
    Cache->Lists.MoveToList(other, MeshList_Generated);
    Cache->EndFrame();
    EXPECT_EQ(other->ListState, MeshList_LastFrame);

    // In flight with a fence the GPU has not passed: EvictAll waits for it first.
    Cache->Lists.MoveToList(item, MeshList_InFlight);
    // The fake treats items in Pending as having a fence that the GPU has not passed yet.
    Cache->Pending.push_back(item);
    Cache->EvictInFlight(false);
    EXPECT_EQ(Cache->GetItemCount(), 2u); // not waited for: kept
    // Drops earlier entries, so the comparison below sees just what EvictAll does.
    Cache->Log.clear();
    Cache->EvictAll();
    // The item that is not in flight goes at once. The one in flight is evicted only after the
    // wait on its fence.
    EXPECT_EQ(Cache->Log, (std::vector<std::string>{"evict keys=1 state=3", "wait fence keys=1",
                                                    "evict keys=1 state=5"}));
    EXPECT_EQ(Cache->GetItemCount(), 0u);
}

TEST_F(MeshCacheTest, GeneratingIntoTheRingOrAnItemOfTheMeshsOwn)
{
    ASSERT_TRUE(Cache->InitStaging(nullptr, 64 * 1024));
    Mesh* small = NewMesh(0);
    EXPECT_EQ(Cache->StageOrGenerate(nullptr, small, &ShapeVertexFormat, true), 0u);
    ASSERT_NE(small->pStagingData, nullptr);
    EXPECT_EQ(small->VertexCount, 4u);
    // Vertices and indices share one block, rounded up to 16: 4 x 12 + 6 x 2 = 60 bytes become 64.
    EXPECT_EQ(small->StagingSize, (4 * 12 + 6 * 2 + 15) / 16 * 16);
    const auto* staged = static_cast<const ShapeVertex*>(small->pStagingData);
    EXPECT_EQ(staged[3].y, 3);

    // Too many vertex bytes for the ring: an item of its own, after the cache's answer.
    struct Case
    {
        // Answer is what the fake cache replies to the next allocation, and State is what
        // StageOrGenerate must then return.
        unsigned Answer, State;
        bool Bad;
    };
    const Case cases[] = {{MeshAlloc_TryLater, 3, false},
                          {MeshAlloc_NotNow, 7, false},
                          {MeshAlloc_Refused, 5, true},
                          {MeshAlloc_Done, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Answer);
        // A new mesh for each case, so flags set by an earlier answer cannot leak into this one.
        Mesh* big = NewMesh(2);
        Cache->AllocScript = {c.Answer};
        EXPECT_EQ(Cache->StageOrGenerate(nullptr, big, &ShapeVertexFormat, true), c.State);
        // A refusal marks the mesh as bad. The two answers that put it off leave that flag clear,
        // though the direct flag is set in each case.
        EXPECT_EQ((big->PrepFlags & MeshBase::Prepare_Bad) != 0, c.Bad);
        EXPECT_NE(big->PrepFlags & MeshBase::Prepare_Direct, 0);
        EXPECT_EQ(big->pStagingData, nullptr);
        // Without MeshAlloc_Done there is no item to look at.
        if (c.State != 1) continue;
        ASSERT_NE(big->pOwnItem, nullptr);
        EXPECT_EQ(big->pOwnItem->ListState, MeshList_Generated);
        const auto* item = static_cast<const LsTest::FakeBlockItem*>(big->pOwnItem);
        // The layer's 3000 indices run over 2000 vertices and start again, so the last one is 2999
        // - 2000 = 999.
        EXPECT_EQ(item->Indices[2999], 2999 % 2000);
        // Buffers locked while the mesh was being written must be unlocked again by the time the
        // call returns.
        EXPECT_EQ(Cache->Locks, 0);
        // Prepared alone: marked used this frame.
        EXPECT_TRUE(Cache->PrepareMesh(nullptr, big, &ShapeVertexFormat));
        EXPECT_EQ(big->pOwnItem->ListState, MeshList_Used);
    }
}

} // namespace
