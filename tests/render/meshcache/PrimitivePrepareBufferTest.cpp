// Primitive batch preparation: splitting pending batches into instanced, merged and single pieces
// within the limits, cache items found by key list or prepared, and the prepared batches drawn.
#include "render/meshcache/PrimitivePrepareBuffer.h"
#include "render/tree/RenderQueueProcessor.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshCache.h"

#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::MeshCacheTestHAL;
using LsTest::SizedMeshProvider;

namespace
{

class PrimitiveBatches : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new MeshCacheTestHAL());
        ASSERT_TRUE(Hal->Cache.InitStaging(nullptr, 256 * 1024));
        Provider.Adopt(new SizedMeshProvider());
        // Layer 2 is over the staging limit (8 KB of vertices).
        Provider->Layers = {{4, 6}, {8, 12}, {2000, 3000}, {300, 900}};
        Fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
            PrimitiveFillData(PrimFill_VColor, &ShapeVertexFormat)));
        Prim.Adopt(new Primitive(Fill.GetPtr()));
    }
    void TearDown() override
    {
        Prim.Clear();
        Meshes.clear();
        Fill.Clear();
        Hal.Clear();
        Provider.Clear();
        KernelFixture::TearDown();
    }
    Mesh* NewMesh(int32_t layer)
    {
        Ptr<Mesh> m;
        m.Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, layer, 0));
        Meshes.push_back(m);
        return m.GetPtr();
    }
    // A new primitive: nothing of the last one stays under way (the queue clears this after each run).
    void NewPrimitive()
    {
        RenderQueueProcessor* p = Hal->GetRenderQueueProcessor();
        p->PrepareBuffer.Reset();
        p->EmitRecord = PrimitiveEmitRecord();
        Prim.Adopt(new Primitive(Fill.GetPtr()));
    }
    void Add(Mesh* m) { ASSERT_TRUE(Prim->InsertMesh(Hal.GetPtr(), Prim->GetMeshCount(), m, HMatrix())); }
    unsigned Prepare(const RenderQueueEntry& entry, bool wait = false)
    {
        return Hal->GetRenderQueueProcessor()->PreparePrimitive(Prim.GetPtr(),
                                                                const_cast<RenderQueueEntry&>(entry), wait);
    }
    // "kind:count" per batch.
    std::string Batches()
    {
        std::string s;
        for (PrimitiveBatch* b = Prim->GetFirstBatch(); b != Prim->GetBatchEnd(); b = b->pNext)
            s += (s.empty() ? "" : " ") + std::to_string(b->Kind) + ":" + std::to_string(b->MeshCount);
        return s;
    }

    Ptr<MeshCacheTestHAL> Hal;
    Ptr<SizedMeshProvider> Provider;
    Ptr<PrimitiveFill> Fill;
    Ptr<Primitive> Prim;
    std::vector<Ptr<Mesh>> Meshes;
};

TEST_F(PrimitiveBatches, RunsAreInstancedAndTheRestMerged)
{
    struct Case
    {
        const char* Name;
        std::vector<int> Meshes; // indexes into a pool of four small meshes; -1 the oversized one
        std::string Expected;
    };
    const Case cases[] = {
        {"six identical and one", {0, 0, 0, 0, 0, 0, 1}, "2:6 0:1"},
        {"four identical alone", {0, 0, 0, 0}, "2:4"},
        {"three identical and one", {0, 0, 0, 1}, "1:4"},
        {"an oversized mesh alone", {0, -1, 1}, "0:1 0:1 0:1"},
        {"different meshes", {0, 1, 2, 3, 0}, "1:5"},
        {"runs either side", {0, 1, 1, 1, 1, 1, 2, 2}, "0:1 2:5 2:2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        NewPrimitive();
        Meshes.clear();
        Mesh* pool[4] = {NewMesh(0), NewMesh(1), NewMesh(0), NewMesh(1)};
        Mesh* big = NewMesh(2);
        for (int i : c.Meshes)
            Add(i < 0 ? big : pool[i]);
        const RenderQueueEntry entry{RenderQueueItem{Prim.GetPtr(), Prim.GetPtr()}, 0};
        ASSERT_EQ(Prepare(entry), 0u);
        EXPECT_EQ(Batches(), c.Expected);
        for (PrimitiveBatch* b = Prim->GetFirstBatch(); b != Prim->GetBatchEnd(); b = b->pNext)
        {
            ASSERT_NE(b->pItem, nullptr);
            EXPECT_EQ(b->pItem->ListState, MeshList_Used);
        }
    }
}

TEST_F(PrimitiveBatches, MergedItemsHoldTheConvertedMeshesWithTheirBaseVertices)
{
    Mesh* a = NewMesh(0);
    Mesh* b = NewMesh(1);
    Add(a);
    Add(b);
    const RenderQueueEntry entry{RenderQueueItem{Prim.GetPtr(), Prim.GetPtr()}, 0};
    ASSERT_EQ(Prepare(entry), 0u);
    ASSERT_EQ(Batches(), "1:2");
    const auto* item = static_cast<const LsTest::FakeBlockItem*>(Prim->GetFirstBatch()->pItem);
    ASSERT_EQ(item->KeyCount, 2u);
    ASSERT_EQ(item->Indices.size(), 18u);
    EXPECT_EQ(item->Indices[5], 1);      // mesh a: 0..3
    EXPECT_EQ(item->Indices[6], 4 + 0);  // mesh b starts at vertex 4
    EXPECT_EQ(item->Indices[17], 4 + 3); // 11 % 8
    const auto* v = reinterpret_cast<const ShapeVertex*>(item->Vertices.data());
    EXPECT_EQ(v[5].x, 1); // b's vertex 1: (layer 1, 1)
    EXPECT_EQ(v[5].y, 1);

    // Another primitive of the same meshes, prepared the same frame, finds the item by its key list.
    const unsigned before = Hal->Cache.Allocations;
    Ptr<Primitive> first = Prim;
    NewPrimitive();
    Add(a);
    Add(b);
    const RenderQueueEntry again{RenderQueueItem{Prim.GetPtr(), Prim.GetPtr()}, 1};
    ASSERT_EQ(Prepare(again), 0u);
    EXPECT_EQ(Hal->Cache.Allocations, before);
    EXPECT_EQ(Prim->GetFirstBatch()->pItem, item);
    EXPECT_EQ(item->Batches.GetCount(), 2u);

    // Executing draws every prepared batch once.
    Hal->GetRenderQueueProcessor()->EmitPrimitive(Prim.GetPtr(), const_cast<RenderQueueEntry&>(again));
    EXPECT_EQ(Hal->Draws, std::vector<std::string>{"draw 1:2"});
    first.Clear();
}

TEST_F(PrimitiveBatches, ACacheThatAsksToWaitIsRetriedAndDrawingResumesWhereItStopped)
{
    for (unsigned i = 0; i < 6; ++i)
        Add(NewMesh(3)); // 3,600 vertex bytes each: four fit the 16 KB of a batch
    Add(NewMesh(0));
    Hal->Cache.AllocScript = {MeshAlloc_Done, MeshAlloc_TryLater};
    const RenderQueueEntry entry{RenderQueueItem{Prim.GetPtr(), Prim.GetPtr()}, 0};
    ASSERT_EQ(Prepare(entry), 1u);
    EXPECT_EQ(Batches(), "1:4 1:3");
    // Executing now draws what is prepared so far; after the retry, only the rest.
    RenderQueueProcessor* p = Hal->GetRenderQueueProcessor();
    p->EmitPrimitive(Prim.GetPtr(), const_cast<RenderQueueEntry&>(entry));
    ASSERT_EQ(Prepare(entry, true), 0u);
    p->EmitPrimitive(Prim.GetPtr(), const_cast<RenderQueueEntry&>(entry));
    EXPECT_EQ(Hal->Draws, (std::vector<std::string>{"draw 1:4", "draw 1:3"}));
    EXPECT_EQ(Hal->Cache.Log.back(), "alloc type=0 keys=3 v=604 i=1806 -> 3");
}

// Seeded primitives of 1-500 meshes with repeats, sizes over the limits, meshes that cannot be
// described, caches that ask to wait and batch limits down to 0: every mesh lands in exactly one
// prepared batch, in order, and every piece respects its kind.
TEST_F(PrimitiveBatches, SeededPrimitivesCoverEveryMeshOnceInOrder)
{
    std::mt19937 rng(86);
    for (unsigned round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        NewPrimitive();
        Meshes.clear();
        Hal->MaxMeshes = rng() % 4 == 0 ? 0 : 1 + rng() % 30;
        Hal->NoInstancing = rng() % 5 == 0;
        std::vector<Mesh*> pool;
        for (unsigned i = 0; i < 12; ++i)
        {
            pool.push_back(NewMesh(int32_t(rng() % 4)));
            if (rng() % 10 == 0) pool.back()->PrepFlags |= MeshBase::Prepare_Bad;
        }
        const unsigned count = 1 + rng() % 500;
        std::vector<Mesh*> order;
        while (order.size() < count)
        {
            Mesh* m = pool[rng() % pool.size()];
            const unsigned repeat = rng() % 3 == 0 ? 1 + rng() % 9 : 1;
            for (unsigned r = 0; r < repeat && order.size() < count; ++r)
                order.push_back(m);
        }
        for (Mesh* m : order)
            Add(m);
        for (unsigned i = 0; i < 4; ++i)
            if (rng() % 3 == 0) Hal->Cache.AllocScript.push_back(MeshAlloc_TryLater);
        const RenderQueueEntry entry{RenderQueueItem{Prim.GetPtr(), Prim.GetPtr()}, 0};
        unsigned result = Prepare(entry);
        for (unsigned tries = 0; result != 0 && tries < 10; ++tries)
            result = Prepare(entry, true);
        ASSERT_EQ(result, 0u);

        Prim->UpdateBatchStarts();
        unsigned next = 0;
        const MeshCacheParams& params = Hal->Cache.GetParams();
        for (PrimitiveBatch* b = Prim->GetFirstBatch(); b != Prim->GetBatchEnd(); b = b->pNext)
        {
            ASSERT_EQ(b->MeshIndex, next);
            ASSERT_GT(b->MeshCount, 0u);
            ASSERT_NE(b->Kind, PrimitiveBatch::Kind_Pending);
            // Every batch but those of meshes that cannot be described holds an item used this frame.
            if (b->Kind != PrimitiveBatch::Kind_Unbatchable)
            {
                EXPECT_NE(b->pFormat, nullptr);
                ASSERT_NE(b->pItem, nullptr)
                    << "kind " << b->Kind << " count " << b->MeshCount << " flags "
                    << int(order[next]->PrepFlags) << " layer " << order[next]->LayerIndex << " max "
                    << Hal->MaxMeshes << " " << Batches();
                EXPECT_EQ(b->pItem->ListState, MeshList_Used);
            }
            if (b->Kind == PrimitiveBatch::Kind_Instanced)
            {
                EXPECT_LE(b->MeshCount, Hal->MaxMeshes);
                for (unsigned i = 1; i < b->MeshCount; ++i)
                    ASSERT_EQ(order[next + i], order[next]);
            }
            if (b->Kind == PrimitiveBatch::Kind_Merged)
            {
                EXPECT_LE(b->MeshCount, Hal->MaxMeshes);
                uint64_t bytes = 0, indices = 0;
                for (unsigned i = 0; i < b->MeshCount; ++i)
                {
                    bytes += uint64_t(order[next + i]->VertexCount) * ShapeVertexFormat.Size;
                    indices += order[next + i]->IndexCount;
                    EXPECT_EQ(order[next + i]->PrepFlags & MeshBase::Prepare_Bad, 0);
                }
                EXPECT_LE(bytes, params.MaxBatchVertexBytes);
                EXPECT_LE(indices, params.MaxBatchIndices);
            }
            if (Hal->MaxMeshes == 0)
            {
                EXPECT_EQ(b->MeshCount, 1u);
            }
            next += b->MeshCount;
        }
        ASSERT_EQ(next, count);
    }
}

} // namespace
