// Meshes: a complex mesh's fill records from its provider's descriptions (order, offsets, totals,
// pictures, the HAL's image list), its failures, fill matrices, fill updates, a HAL that dies first,
// and a plain mesh's cache items.
#include "render/Mesh.h"
#include "render/MeshCache.h"
#include "render/RecordingHAL.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Drives meshes through a recording HAL and a scripted fill provider, with no real renderer behind
// them. SetUp builds the texture manager, the HAL, two pictures, a gradient and a provider
// offering a plain colour, a picture and a gradient as fills 0, 1 and 2. The tests hand InitFills
// hand-written vertex records that name those indices, then read back the fill records, the HAL's
// image list and its fill manager. The later tests drop the HAL before the mesh, and use plain
// meshes with stack-allocated cache items and a staging list.
class MeshTest : public LsTest::KernelFixture
{
protected:
    // The base fixture is set up first and torn down last, so every member is made and released in
    // between. If InitHAL fails, the assertion returns early and the remaining pointers stay
    // empty, which TearDown accepts.
    void SetUp() override
    {
        KernelFixture::SetUp();
        Textures.Adopt(new LsTest::CpuTextureManager());
        Hal.Adopt(new RecordingHAL());
        HALInitParams params;
        params.pTextureManager = Textures.GetPtr();
        ASSERT_TRUE(Hal->InitHAL(params));
        Picture.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
        Other.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
        Ramp.Adopt(new GradientData(Gradient_Linear, 2));
        Ramp->At(1) = {255, Color(0xFFFFFFFF)};
        Provider.Adopt(new LsTest::ScriptedFillProvider());
        Provider->Fills = {FillData(Fill_VColor), FillData(Picture.GetPtr(), 0x0101),
                           FillData(Ramp.GetPtr())};
    }
    // Releases in the reverse of the order in SetUp. The HAL goes before the texture manager
    // because its init parameters hold a raw pointer to that manager.
    void TearDown() override
    {
        Provider.Clear();
        Ramp.Clear();
        Other.Clear();
        Picture.Clear();
        Hal.Clear();
        Textures.Clear();
        KernelFixture::TearDown();
    }

    // Returns a raw new mesh, so the caller must Adopt it.
    ComplexMesh* MakeMesh(const Matrix2x4& view = Matrix2x4::Identity)
    {
        return new ComplexMesh(Provider.GetPtr(), Hal->GetPrimitiveFillManager(), view, 0.0f, 0, 0);
    }
    static VertexOutputFill Record(uint32_t vertices, uint32_t indices, uint32_t fill0, uint32_t fill1,
                                   uint32_t merge)
    {
        VertexOutputFill r;
        r.VertexCount = vertices;
        r.IndexCount = indices;
        r.pFormat = &VertexFormat::Default;
        r.FillIndex0 = fill0;
        r.FillIndex1 = fill1;
        r.MergeFlags = merge;
        return r;
    }

    Ptr<LsTest::CpuTextureManager> Textures;
    Ptr<RecordingHAL> Hal;
    Ptr<RawImage> Picture, Other;
    Ptr<GradientData> Ramp;
    Ptr<LsTest::ScriptedFillProvider> Provider;
};

// Offsets and starts are running sums over the records before each one. With 12 bytes a vertex,
// record 2 starts at vertex 3 + 4 = 7, so byte 84, and at index 6 + 6 = 12.
TEST_F(MeshTest, InitFillsMakesOneRecordPerSourceRecordInOrder)
{
    LsTest::GradientFactoryScope maker;
    Provider->FillMatrices = 3;
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(MakeMesh());
    // Records 1 and 2 both name the picture fill: merge flag 1 gives a texture alone, and 3 gives
    // a texture with vertex colour.
    const VertexOutputFill records[] = {Record(3, 6, 0, 0, 1), Record(4, 6, 1, 0, 1), Record(5, 9, 1, 0, 3),
                                        Record(2, 3, 2, 0, 1)};
    // Starting at 99 shows that InitFills overwrites its totals rather than adding to them.
    uint32_t bytes = 99, vertices = 99, indices = 99;
    // The mesh was made with the identity view, so a factor of 2 in its fill matrices can only
    // come from this argument.
    const Matrix2x4 view = Matrix2x4::Scaling(2, 2);
    ASSERT_TRUE(mesh->InitFills(Hal.GetPtr(), records, 4, view, &bytes, &vertices, &indices));
    EXPECT_EQ(bytes, 14u * 12);
    EXPECT_EQ(vertices, 14u);
    EXPECT_EQ(indices, 24u);
    struct Expected
    {
        uint32_t Type, Start, Offset;
        bool Picture;
    };
    const Expected expected[] = {{PrimFill_VColor_EAlpha, 0, 0, false},
                                 {PrimFill_Texture_EAlpha, 6, 36, false},
                                 {PrimFill_Texture_VColor_EAlpha, 12, 84, false},
                                 {PrimFill_Texture_EAlpha, 21, 144, true}};
    ASSERT_EQ(mesh->GetFillCount(), 4u);
    for (unsigned i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const ComplexMesh::FillRecord& r = mesh->GetFillRecord(i);
        ASSERT_TRUE(r.pFill);
        EXPECT_EQ(r.pFill->GetType(), expected[i].Type);
        EXPECT_EQ(r.StartIndex, expected[i].Start);
        EXPECT_EQ(r.VertexOffset, expected[i].Offset);
        EXPECT_EQ(r.IndexCount, records[i].IndexCount);
        EXPECT_EQ(r.VertexCount, records[i].VertexCount);
        EXPECT_EQ(r.MergeFlags, records[i].MergeFlags);
        EXPECT_EQ(r.pFormats[0], &VertexFormat::Default);
        // Only the gradient record keeps an image of its own; the picture records reach theirs
        // through the fill's texture.
        EXPECT_EQ(r.GradientImages[0].GetPtr() != nullptr, expected[i].Picture);
    }
    EXPECT_EQ(mesh->GetFillRecord(1).pFill->GetTexture(0), Picture->GetTexture(Textures.GetPtr()));
    // Two records use images; the mesh joined the HAL's image list once.
    EXPECT_EQ(Hal->GetImageUsers().GetCount(), 1u);
    EXPECT_TRUE(mesh->IsInImageList());
    // Fill matrices: the provider's, each applied after the view matrix.
    ASSERT_EQ(mesh->GetFillMatrixCount(), 3u);
    for (unsigned i = 0; i < 3; ++i)
    {
        // The x offset is i and not 2i, because the view's scale does not touch a translation
        // applied after it.
        const Matrix2x4 want(2, 0, 0, 2, float(i), 0);
        EXPECT_TRUE(mesh->GetFillMatrix(i) == want) << i;
    }
    // Dropping the last reference must leave the image list, release every fill and destroy the
    // one gradient image.
    mesh.Clear();
    EXPECT_TRUE(Hal->GetImageUsers().IsEmpty());
    EXPECT_EQ(Hal->GetPrimitiveFillManager()->GetFillCount(), 0u);
    EXPECT_EQ(LsTest::CountingGradientImage::Destroyed.load(), 1);
}

TEST_F(MeshTest, InitFillsFailsWithoutAFillOrAFormat)
{
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(MakeMesh());
    uint32_t bytes, vertices, indices;
    // Fill index 7 has no description; a merge with no row gives no fill either.
    const VertexOutputFill missing[] = {Record(3, 3, 0, 0, 1), Record(3, 3, 7, 0, 1)};
    EXPECT_FALSE(mesh->InitFills(Hal.GetPtr(), missing, 2, Matrix2x4::Identity, &bytes, &vertices, &indices));
    // The first record is good and has 3 vertices, so zeros here mean that a failure part way
    // reports no partial totals.
    EXPECT_EQ(bytes + vertices + indices, 0u);
    const VertexOutputFill noRow[] = {Record(3, 3, 0, 1, 2)};
    EXPECT_FALSE(mesh->InitFills(Hal.GetPtr(), noRow, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    // A fill the HAL has no vertex layout for cannot be drawn.
    Hal->NoFormatForFillType = PrimFill_VColor_EAlpha;
    const VertexOutputFill plain[] = {Record(3, 3, 0, 0, 1)};
    EXPECT_FALSE(mesh->InitFills(Hal.GetPtr(), plain, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    Hal->NoFormatForFillType = 0;
    // The same mesh succeeds after three failed calls, so a failure leaves nothing behind that
    // blocks a retry.
    EXPECT_TRUE(mesh->InitFills(Hal.GetPtr(), plain, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    // A vertex colour fill uses no image, so the mesh has no reason to be listed.
    EXPECT_FALSE(mesh->IsInImageList());
}

// The first call uses a gradient and a picture, the second only a plain colour. The second must
// therefore leave the image list, destroy the gradient image and let go of both earlier fills,
// leaving one in the manager.
TEST_F(MeshTest, ASecondInitStartsFromEmptyRecords)
{
    LsTest::GradientFactoryScope maker;
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(MakeMesh());
    uint32_t bytes, vertices, indices;
    const VertexOutputFill first[] = {Record(3, 3, 2, 0, 1), Record(3, 3, 1, 0, 1)};
    ASSERT_TRUE(mesh->InitFills(Hal.GetPtr(), first, 2, Matrix2x4::Identity, &bytes, &vertices, &indices));
    EXPECT_TRUE(mesh->IsInImageList());
    const VertexOutputFill second[] = {Record(3, 3, 0, 0, 1)};
    ASSERT_TRUE(mesh->InitFills(Hal.GetPtr(), second, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    EXPECT_FALSE(mesh->IsInImageList());
    ASSERT_EQ(mesh->GetFillCount(), 1u);
    EXPECT_FALSE(mesh->GetFillRecord(0).GradientImages[0]);
    EXPECT_EQ(LsTest::CountingGradientImage::Destroyed.load(), 1);
    EXPECT_EQ(Hal->GetPrimitiveFillManager()->GetFillCount(), 1u);
}

TEST_F(MeshTest, FillsAreRemadeOnlyWhenTheProviderSaysTheyChanged)
{
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(MakeMesh());
    uint32_t bytes, vertices, indices;
    const VertexOutputFill records[] = {Record(3, 3, 1, 0, 1)};
    ASSERT_TRUE(mesh->InitFills(Hal.GetPtr(), records, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    // Kept as a bare address for comparing and never read through, since the mesh may release this
    // fill later.
    PrimitiveFill* before = mesh->GetFillRecord(0).pFill.GetPtr();
    Provider->Fills[1] = FillData(Other.GetPtr(), 0x0101);
    // The description has changed but the provider's flag has not, so the update succeeds and the
    // old fill stays.
    EXPECT_TRUE(mesh->UpdateFills(Hal.GetPtr()));
    EXPECT_EQ(mesh->GetFillRecord(0).pFill.GetPtr(), before);
    Provider->Changed = true;
    Provider->FillMatrices = 2;
    EXPECT_TRUE(mesh->UpdateFills(Hal.GetPtr()));
    const PrimitiveFill* after = mesh->GetFillRecord(0).pFill.GetPtr();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetTexture(0), Other->GetTexture(Textures.GetPtr()));
    EXPECT_EQ(mesh->GetFillMatrixCount(), 2u);
    // A description that now gives no fill keeps the old one.
    Provider->Fills[1] = FillData(0);
    mesh->RefreshImages(Hal.GetPtr());
    EXPECT_EQ(mesh->GetFillRecord(0).pFill.GetPtr(), after);
}

// The HAL may go before meshes that joined its image list (run under AddressSanitizer).
TEST_F(MeshTest, AMeshOutlivingItsHAL)
{
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(MakeMesh());
    uint32_t bytes, vertices, indices;
    const VertexOutputFill records[] = {Record(3, 3, 1, 0, 1)};
    ASSERT_TRUE(mesh->InitFills(Hal.GetPtr(), records, 1, Matrix2x4::Identity, &bytes, &vertices, &indices));
    ASSERT_TRUE(mesh->IsInImageList());
    // Drops the HAL while the mesh is still in its list. The HAL has to unlink the mesh and null
    // the fill's manager pointer, or the mesh's own release below would reach into freed memory.
    Hal.Clear();
    EXPECT_FALSE(mesh->IsInImageList());
    EXPECT_EQ(mesh->GetFillRecord(0).pFill->pManager, nullptr);
    mesh.Clear();
}

// Counts destruction notices and reports a fixed value. The test owns these items on its stack, so
// the mesh must not delete them.
struct FakeCacheItem final : MeshCacheItem
{
    explicit FakeCacheItem(uint32_t value) : Value(value) {}
    void OnMeshDestroyed(MeshBase*) override { ++Destroyed; }
    uint32_t GetCacheValue() const override { return Value; }
    uint32_t Value;
    int Destroyed = 0;
};

// The largest value has to follow removals: with 3, 9 and 5 it is 9, and 5 once b is gone.
TEST_F(MeshTest, PlainMeshCacheItemsEvictionAndDestruction)
{
    FakeCacheItem a(3), b(9), c(5);
    Ptr<Mesh> mesh;
    mesh.Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, 0, 0));
    EXPECT_TRUE(mesh->IsEmpty());
    EXPECT_EQ(mesh->GetMaxCacheItemValue(), 0u);
    for (FakeCacheItem* item : {&a, &b, &c})
        ASSERT_TRUE(mesh->AddCacheItem(item));
    EXPECT_FALSE(mesh->IsEmpty());
    EXPECT_EQ(mesh->GetMaxCacheItemValue(), 9u);
    mesh->RemoveCacheItem(&b);
    EXPECT_EQ(mesh->GetCacheItemCount(), 2u);
    EXPECT_EQ(mesh->GetMaxCacheItemValue(), 5u);
    // Evicted while buffers remain: the provider is not told.
    mesh->OnEvict();
    EXPECT_EQ(Provider->Evictions, 0);
    mesh->RemoveCacheItem(&a);
    mesh->RemoveCacheItem(&c);
    mesh->OnEvict();
    EXPECT_EQ(Provider->Evictions, 1);
    ASSERT_TRUE(mesh->AddCacheItem(&a));
    mesh.Clear();
    // One notice for a, although it was also removed once before: removal sends none, and only
    // items still attached hear of the mesh's end.
    EXPECT_EQ(a.Destroyed, 1);
    EXPECT_EQ(b.Destroyed + c.Destroyed, 0);
}

TEST_F(MeshTest, AStagedMeshLeavesTheStagingListWhenItDies)
{
    // Declared before the meshes so that it is destroyed after them; each mesh unlinks itself from
    // this list as it dies.
    MeshCache cache;
    Ptr<ComplexMesh> complex;
    complex.Adopt(MakeMesh());
    Ptr<Mesh> plain;
    plain.Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, 0, 0));
    cache.StagingList.PushBack(static_cast<MeshStagingNode*>(complex.GetPtr()));
    cache.StagingList.PushBack(static_cast<MeshStagingNode*>(plain.GetPtr()));
    int staged = 0;
    // Staging data alone keeps a mesh from counting as empty; no cache item was added here.
    complex->pStagingData = plain->pStagingData = &staged;
    EXPECT_FALSE(complex->IsEmpty());
    complex.Clear();
    EXPECT_EQ(cache.StagingList.GetCount(), 1u);
    EXPECT_EQ(RenderListMember<MeshStagingNode>::FromLink(cache.StagingList.GetFirst()),
              static_cast<MeshStagingNode*>(plain.GetPtr()));
    plain.Clear();
    EXPECT_TRUE(cache.StagingList.IsEmpty());
}

} // namespace
