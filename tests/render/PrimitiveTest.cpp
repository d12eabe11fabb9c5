// Primitives and their batches: the insertion rules, removal, stale and refreshed start numbers,
// seeded random edits against a plain list, edits refused for want of memory, the HAL's image list;
// and the matrix lists of the tree cache's items.
#include "render/Primitive.h"
#include "render/Filters.h"
#include "render/MeshCache.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Supplies a recording HAL, four meshes and one untextured primitive that the tests edit.
// CheckBatches states the rules that must hold after an edit, and Prepare plays the part of the
// render queue, so tests can see which edits throw prepared work away.
class PrimitiveTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // Made before the fill and the primitive, because the fill comes from this HAL's manager
        // and prepared batches join its cache.
        Hal.Adopt(new RecordingHAL());
        Provider.Adopt(new LsTest::ScriptedFillProvider());
        for (uint32_t i = 0; i < 4; ++i)
        {
            Meshes[i].Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, 0, 0));
            // Mesh i has 10 x (i + 1) vertices and 30 x (i + 1) indices, so a batch's totals
            // reveal which meshes were counted.
            Meshes[i]->VertexCount = 10 * (i + 1);
            Meshes[i]->IndexCount = 30 * (i + 1);
        }
        Fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
            PrimitiveFillData(PrimFill_VColor, &VertexFormat::Default)));
        Prim.Adopt(new Primitive(Fill.GetPtr()));
    }
    void TearDown() override
    {
        // The primitive goes first, while the cache its batches may be listed in still exists. The
        // HAL goes after the meshes and the fill.
        Prim.Clear();
        Fill.Clear();
        for (Ptr<Mesh>& m : Meshes)
            m.Clear();
        Provider.Clear();
        Hal.Clear();
        KernelFixture::TearDown();
    }

    void Insert(unsigned index, unsigned mesh)
    {
        // A fatal assertion in a helper leaves only the helper, so the calling test carries on
        // after a failed insertion.
        ASSERT_TRUE(Prim->InsertMesh(Hal.GetPtr(), index, Meshes[mesh].GetPtr(), HMatrix()));
    }
    std::vector<PrimitiveBatch*> Batches()
    {
        // A snapshot of the list. An edit can free batches or add new ones, so tests take a fresh
        // one after each edit instead of using old pointers.
        std::vector<PrimitiveBatch*> out;
        for (PrimitiveBatch* b = Prim->GetFirstBatch(); b != Prim->GetBatchEnd(); b = b->pNext)
            out.push_back(b);
        return out;
    }
    // The way the render queue would prepare a batch.
    void Prepare(PrimitiveBatch* b, int32_t kind)
    {
        // Kind and cache membership change together, because a batch must be in the cache exactly
        // when its kind is not pending.
        b->Kind = kind;
        b->JoinCache(&Hal->Cache);
    }
    // Batches cover the entries once and in order; instanced ones hold one mesh; start numbers agree
    // once refreshed.
    void CheckBatches()
    {
        unsigned total = 0;
        for (PrimitiveBatch* b : Batches())
        {
            // A batch that loses its last mesh must be removed, not kept empty.
            EXPECT_GT(b->MeshCount, 0u);
            EXPECT_EQ(b->pPrimitive, Prim.GetPtr());
            EXPECT_EQ(b->IsInCache(), b->Kind != PrimitiveBatch::Kind_Pending);
            total += b->MeshCount;
        }
        // Fatal on failure, since the entry lookups below would run past the end if the batches
        // claimed more meshes than there are.
        ASSERT_EQ(total, Prim->GetMeshCount());
        Prim->UpdateBatchStarts();
        // Entries from the modified index on may have stale starts, so once all are refreshed it
        // equals the mesh count.
        EXPECT_EQ(Prim->GetModifiedIndex(), Prim->GetMeshCount());
        unsigned start = 0;
        for (PrimitiveBatch* b : Batches())
        {
            // The running sum is computed apart from the stored starts, so gaps and overlaps both
            // show up.
            EXPECT_EQ(b->MeshIndex, start);
            if (b->Kind == PrimitiveBatch::Kind_Instanced)
            {
                for (unsigned i = 1; i < b->MeshCount; ++i)
                    EXPECT_EQ(Prim->GetMeshEntry(start + i).pMesh, Prim->GetMeshEntry(start).pMesh);
            }
            start += b->MeshCount;
        }
    }

    Ptr<RecordingHAL> Hal;
    Ptr<LsTest::ScriptedFillProvider> Provider;
    Ptr<Mesh> Meshes[4];
    Ptr<PrimitiveFill> Fill;
    Ptr<Primitive> Prim;
};

TEST_F(PrimitiveTest, ThreeMeshesAtTheEndMakeOnePendingBatch)
{
    EXPECT_EQ(Prim->GetTextureSlots(), 1u);
    // The first insertion creates the batch, and the next two land at its end while it is still
    // pending, so it grows to three.
    for (unsigned i = 0; i < 3; ++i)
        Insert(i, i);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->Kind, PrimitiveBatch::Kind_Pending);
    EXPECT_EQ(batches[0]->MeshCount, 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(Prim->GetMeshEntry(i).pMesh, Meshes[i]);
    CheckBatches();
}

TEST_F(PrimitiveTest, InsertingIntoAPreparedBatch)
{
    // A low limit lets a fourth copy of one mesh cross it.
    Hal->Cache.Params.MaxBatchInstances = 3;
    // Merged, then a mesh in its middle: pending again, off the cache's list.
    Insert(0, 0);
    Insert(1, 1);
    Prepare(Batches()[0], PrimitiveBatch::Kind_Merged);
    // Position 1 lies inside the batch of two. The batch is not split: it takes the mesh and as a
    // whole loses its prepared state.
    Insert(1, 2);
    ASSERT_EQ(Batches().size(), 1u);
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Pending);
    EXPECT_TRUE(Hal->Cache.PreparedBatches.IsEmpty());
    // Removes everything, so the next part starts without batches.
    Prim->RemoveMeshes(0, 3);
    EXPECT_EQ(Prim->GetBatchCount(), 0u);

    // Instanced: the same mesh stays instanced up to the limit, another mesh or one more does not.
    Insert(0, 0);
    Insert(1, 0);
    Prepare(Batches()[0], PrimitiveBatch::Kind_Instanced);
    // Third copy with a limit of 3, so the batch still fits and keeps its place in the cache.
    Insert(1, 0);
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Instanced);
    EXPECT_TRUE(Batches()[0]->IsInCache());
    // The fourth copy exceeds the limit although the mesh is the same.
    Insert(1, 0);
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Pending);
    EXPECT_FALSE(Batches()[0]->IsInCache());
    Prepare(Batches()[0], PrimitiveBatch::Kind_Instanced);
    // Raised well above the five meshes, so the different mesh is the only possible reason for
    // losing the instanced state.
    Hal->Cache.Params.MaxBatchInstances = 24;
    Insert(2, 1);
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Pending);

    // At a batch boundary: a pending neighbour grows, a prepared one gets a new pending batch beside.
    Prepare(Batches()[0], PrimitiveBatch::Kind_Merged);
    // The first of these finds a merged batch before the end and opens a new pending one, and the
    // second then joins it. The merged batch of five is left alone.
    Insert(Prim->GetMeshCount(), 2);
    Insert(Prim->GetMeshCount(), 3);
    ASSERT_EQ(Batches().size(), 2u);
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Merged);
    EXPECT_EQ(Batches()[1]->MeshCount, 2u);
    // Position 0 lies before the merged batch, so the mesh gets a batch of its own in front. The
    // sizes are now 1, 5 and 2.
    Insert(0, 3);
    ASSERT_EQ(Batches().size(), 3u);
    EXPECT_EQ(Batches()[0]->MeshCount, 1u);
    EXPECT_EQ(Batches()[1]->Kind, PrimitiveBatch::Kind_Merged);
    CheckBatches();
}

TEST_F(PrimitiveTest, RemovingMeshesFreesWholeBatchesAndKeepsNeighbours)
{
    // [merged 0 1][instanced 2 2][merged 3 3]
    Insert(0, 0);
    Insert(1, 1);
    Prepare(Batches()[0], PrimitiveBatch::Kind_Merged);
    Insert(2, 2);
    Insert(3, 2);
    Prepare(Batches()[1], PrimitiveBatch::Kind_Instanced);
    Insert(4, 3);
    Insert(5, 3);
    Prepare(Batches()[2], PrimitiveBatch::Kind_Merged);
    ASSERT_EQ(Batches().size(), 3u);

    // Entries 2 and 3 are exactly the instanced batch. It disappears as a whole, and its two
    // merged neighbours stay prepared and are not joined.
    Prim->RemoveMeshes(2, 2);
    auto batches = Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]->Kind, PrimitiveBatch::Kind_Merged);
    EXPECT_EQ(batches[1]->Kind, PrimitiveBatch::Kind_Merged);
    EXPECT_EQ(Hal->Cache.PreparedBatches.GetCount(), 2u);
    // The later batch's start is stale until refreshed; counting refreshes it.
    EXPECT_EQ(batches[1]->MeshIndex, 4u);
    uint32_t vertices, indices;
    // The batch holds mesh 3 twice: 2 x 40 = 80 vertices and 2 x 120 = 240 indices. Counting with
    // the stale start 4 would read past the four entries left.
    batches[1]->GetMeshCounts(&vertices, &indices);
    EXPECT_EQ(batches[1]->MeshIndex, 2u);
    EXPECT_EQ(vertices, 80u);
    EXPECT_EQ(indices, 240u);
    CheckBatches();

    // Cut batches shrink and must be prepared again, unless instanced.
    Insert(2, 2);
    Insert(3, 2);
    Prepare(Batches()[1], PrimitiveBatch::Kind_Instanced);
    // Takes the last entry of the first batch and the first of the instanced one. The entries [0
    // 1][2 2][3 3] become [0][2][3 3]. Fewer copies of one mesh are still a valid instanced batch,
    // while merged contents no longer match.
    Prim->RemoveMeshes(1, 2);
    batches = Batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0]->Kind, PrimitiveBatch::Kind_Pending);
    EXPECT_EQ(batches[1]->Kind, PrimitiveBatch::Kind_Instanced);
    EXPECT_EQ(batches[1]->MeshCount, 1u);
    batches[1]->GetMeshCounts(&vertices, &indices);
    EXPECT_EQ(vertices, 30u);
    // Ranges are clamped to the entries there are.
    Prim->RemoveMeshes(9, 1);
    EXPECT_EQ(Prim->GetMeshCount(), 4u);
    // Only entry 3 exists in this range, so the count drops by one and not by 100.
    Prim->RemoveMeshes(3, 100);
    EXPECT_EQ(Prim->GetMeshCount(), 3u);
    CheckBatches();
    // SetMesh: the entry's batch must be prepared again.
    Prim->SetMesh(1, Meshes[0].GetPtr());
    // Pending even though a batch of one entry still holds a single mesh kind: what was prepared
    // belongs to the old mesh.
    EXPECT_EQ(Batches()[1]->Kind, PrimitiveBatch::Kind_Pending);
    EXPECT_EQ(Prim->GetMeshEntry(1).pMesh, Meshes[0]);
}

TEST_F(PrimitiveTest, SeededRandomEditsKeepBatchesCoveringEntriesInOrder)
{
    Hal->Cache.Params.MaxBatchInstances = 4;
    // The fixed seed repeats the same edits in each run, so a reported step can be reached again.
    std::mt19937 rng(76);
    // The expected meshes in order. Each edit is applied here as well, with plain vector
    // operations.
    std::vector<const Mesh*> model;
    for (int step = 0; step < 3000; ++step)
    {
        const unsigned n = unsigned(model.size());
        // Of ten values, five insert, two remove, one replaces a mesh and two prepare batches. An
        // empty list always inserts, which also keeps the modulo by n below from dividing by zero.
        const unsigned op = rng() % 10;
        if (op < 5 || n == 0)
        {
            const unsigned at = rng() % (n + 1), mesh = rng() % 4;
            Insert(at, mesh);
            model.insert(model.begin() + at, Meshes[mesh].GetPtr());
        }
        else if (op < 7)
        {
            // Reaches one past the end and includes a count of 0, so the clamping and the empty
            // range are exercised too.
            const unsigned at = rng() % (n + 2), count = rng() % 5;
            Prim->RemoveMeshes(at, count);
            // The vector needs the clamping done by hand: with n = 5, at = 4 and count = 3, the
            // end is min(5, 7) = 5 and one element goes.
            if (at < n) model.erase(model.begin() + at, model.begin() + std::min(n, at + count));
        }
        else if (op < 8)
        {
            const unsigned at = rng() % n, mesh = rng() % 4;
            Prim->SetMesh(at, Meshes[mesh].GetPtr());
            model[at] = Meshes[mesh].GetPtr();
        }
        else
        {
            // The queue prepares the pending batches: one mesh kind instanced, the rest merged.
            Prim->UpdateBatchStarts();
            // The starts were refreshed just before, because the loop uses MeshIndex to look into
            // the plain list and a stale one would compare the wrong meshes.
            for (PrimitiveBatch* b : Batches())
            {
                if (b->Kind != PrimitiveBatch::Kind_Pending) continue;
                // The same 4 as the instance limit set above. A batch of one mesh also counts as
                // instanced.
                bool same = b->MeshCount <= 4;
                for (unsigned i = 1; same && i < b->MeshCount; ++i)
                    same = model[b->MeshIndex + i] == model[b->MeshIndex];
                Prepare(b, same ? PrimitiveBatch::Kind_Instanced : PrimitiveBatch::Kind_Merged);
            }
        }
        ASSERT_EQ(Prim->GetMeshCount(), model.size()) << step;
        for (unsigned i = 0; i < model.size(); ++i)
            ASSERT_EQ(Prim->GetMeshEntry(i).pMesh.GetPtr(), model[i]) << step;
        // CheckBatches refreshes the starts itself. Running it only at each seventh step lets
        // stale starts build up over several edits, and the last nine steps are all checked.
        if (step % 7 == 0 || step > 2990)
        {
            CheckBatches();
            // Assertions inside CheckBatches do not stop this loop, so the first bad step is
            // caught here and named.
            if (HasFailure()) FAIL() << "step " << step;
        }
    }
}

TEST_F(PrimitiveTest, AnEditThatCannotGetMemoryChangesNothing)
{
    Insert(0, 0);
    Prepare(Batches()[0], PrimitiveBatch::Kind_Merged);
    // Both positions are edges of the one merged batch, before it and after it, so each insertion
    // also needs a new batch beside it.
    for (unsigned at : {0u, 1u})
    {
        SCOPED_TRACE(at);
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        EXPECT_FALSE(Prim->InsertMesh(Hal.GetPtr(), at, Meshes[1].GetPtr(), HMatrix()));
        // Shows that memory was really asked for, so the failure is due to the refusal and not to
        // some earlier check.
        EXPECT_GT(counter.Heap.Allocs + counter.Heap.Reallocs, 0);
    }
    EXPECT_EQ(Prim->GetMeshCount(), 1u);
    ASSERT_EQ(Batches().size(), 1u);
    // The neighbour must not be pushed back to pending by an edit that did not happen.
    EXPECT_EQ(Batches()[0]->Kind, PrimitiveBatch::Kind_Merged);
    // Only the fixture's own reference is left, so the failed insertion gave back any it had
    // taken.
    EXPECT_EQ(Meshes[1]->GetRefCount(), 1);
    CheckBatches();
}

TEST_F(PrimitiveTest, ATexturedPrimitiveJoinsTheImageListOnce)
{
    Insert(0, 0);
    // The untextured primitive has a mesh but no image to watch, so it stays off the list.
    EXPECT_TRUE(Hal->GetImageUsers().IsEmpty());
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    Ptr<LsTest::CpuTextureManager> textures;
    textures.Adopt(new LsTest::CpuTextureManager());
    {
        Ptr<PrimitiveFill> fill;
        fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(PrimitiveFillData(
            PrimFill_Texture, &VertexFormat::Default, image->GetTexture(textures.GetPtr()), 0)));
        Ptr<Primitive> textured;
        textured.Adopt(new Primitive(fill.GetPtr()));
        // One more slot than the untextured primitive has.
        EXPECT_EQ(textured->GetTextureSlots(), 2u);
        for (unsigned i = 0; i < 3; ++i)
            ASSERT_TRUE(textured->InsertMesh(Hal.GetPtr(), i, Meshes[i].GetPtr(), HMatrix()));
        // Three insertions but one entry: later meshes must not list the primitive again.
        EXPECT_EQ(Hal->GetImageUsers().GetCount(), 1u);
    }
    // The primitive died with the block and took itself off the list, which would otherwise keep a
    // dangling pointer.
    EXPECT_TRUE(Hal->GetImageUsers().IsEmpty());
    image.Clear();
    textures.Clear();
}

// Adds nothing to RenderTarget. The test needs only objects whose references it can count.
struct FakeTarget final : RenderTarget
{
};

TEST_F(PrimitiveTest, MatrixListsAndCachedTargets)
{
    MatrixPool* pool = Hal->GetMatrixPool();
    Ptr<BlendItem> item;
    item.Adopt(new BlendItem(Blend_Multiply));
    HMatrix area = pool->CreateMatrix(Matrix2x4::Scaling(5, 5));
    // Each of the three matrices of this area has a different value, so the checks can tell which
    // one was copied where.
    ASSERT_TRUE(area.SetTextureMatrix(Matrix2x4::Translation(1, 2), 0));
    ASSERT_TRUE(area.SetTextureMatrix(Matrix2x4::Scaling(3, 3), 1));
    HMatrix plain = pool->CreateMatrix(Matrix2x4::Scaling(7, 7));
    ASSERT_TRUE(item->InsertMatrix(0, plain));
    // Inserted at 0 again, so it pushes the plain matrix to position 1 and becomes the first area.
    ASSERT_TRUE(item->InsertMatrix(0, area));
    ASSERT_TRUE(item->InsertMatrix(9, HMatrix())); // clamped to the end
    ASSERT_EQ(item->GetMatrixCount(), 3u);
    EXPECT_EQ(item->GetMatrix(0), area);
    EXPECT_TRUE(item->GetMatrix(2).IsNull());

    // Targets: references taken and given back; state 0 resets the first area.
    Ptr<RenderTarget> t0, t1;
    t0.Adopt(new FakeTarget());
    t1.Adopt(new FakeTarget());
    RenderTarget* both[] = {t0.GetPtr(), t1.GetPtr()};
    item->SetTargets(2, both, 2);
    EXPECT_EQ(t1->GetRefCount(), 2);
    // A state other than 0 stores the targets and leaves the area as it was.
    EXPECT_TRUE(area.GetMatrix2D() == Matrix2x4::Scaling(5, 5));
    RenderTarget* out[2] = {};
    item->GetTargets(out, 2);
    EXPECT_EQ(out[1], t1.GetPtr());
    // Passes only the first target, so the item gives up its reference to the second and keeps one
    // to the first.
    item->SetTargets(0, both, 1);
    EXPECT_EQ(t1->GetRefCount(), 1);
    EXPECT_EQ(item->State, 0);
    // The reset moves texture matrix 0 into the 2D matrix and sets texture matrix 1 to zeros, so
    // the scale of 5 is gone.
    EXPECT_TRUE(area.GetMatrix2D() == Matrix2x4::Translation(1, 2));
    const float zeros[4] = {};
    EXPECT_TRUE(area.GetTextureMatrix(1) == Matrix2x4(zeros, zeros));

    // Removal resets each area first and clamps its range.
    ASSERT_TRUE(area.SetTextureMatrix(Matrix2x4::Translation(4, 4), 0));
    // The range also covers the null matrix in the last position, which the reset has to cope
    // with.
    item->RemoveMatrices(0, 100);
    EXPECT_EQ(item->GetMatrixCount(), 0u);
    EXPECT_TRUE(area.GetMatrix2D() == Matrix2x4::Translation(4, 4));
    // This matrix was never given texture matrices, and its reset leaves it unchanged.
    EXPECT_TRUE(plain.GetMatrix2D() == Matrix2x4::Scaling(7, 7));
    // Only the local handle is left, so the list gave back its reference.
    EXPECT_EQ(area.GetRefCount(), 1u);
    // An empty list of targets releases the one still held, and the null array is acceptable
    // because the count is 0.
    item->SetTargets(1, nullptr, 0);
    EXPECT_EQ(t0->GetRefCount(), 1);
}

} // namespace
