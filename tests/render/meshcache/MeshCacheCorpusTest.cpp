// Shapes of real content end to end: corpus shapes' layers are keyed under a zoom, their meshes built
// by the real tessellator into the staging ring and batched into the fake cache's items; each item
// must hold exactly what a direct GetData of its meshes gives, converted into the batch format, with
// each mesh's indices moved by its base vertex.
#include "render/Mesh.h"
#include "render/ShapeData.h"
#include "render/meshcache/VertexConversion.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "render/treecache/MeshKey.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/CorpusShapeProviders.h"
#include "tests/render/support/FakeMeshCache.h"

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Upper limit handed to the corpus loader, which bounds how many shapes are tessellated at each
// zoom.
constexpr size_t MaxShapes = 150;

// What a provider writes for fill 0.
class Capture final : public VertexOutput
{
public:
    // Has to run before the setters: it keeps the fill's counts and format and sizes both buffers
    // from them, so that later writes may land at any offset.
    bool Begin(const VertexOutputFill* fills, unsigned, const Matrix2x4&) override
    {
        Fill = fills[0];
        Vertices.assign(size_t(Fill.VertexCount) * Fill.pFormat->Size, 0);
        Indices.assign(Fill.IndexCount, 0);
        return true;
    }
    void SetVertices(unsigned fill, unsigned first, const void* v, unsigned count) override
    {
        // Positions arrive counted in vertices and are turned into bytes with the format's vertex
        // size. Other fills are ignored, as their counts were never used for sizing.
        if (fill == 0)
            std::memcpy(Vertices.data() + size_t(first) * Fill.pFormat->Size, v, count * Fill.pFormat->Size);
    }
    void SetIndices(unsigned fill, unsigned first, const uint16_t* idx, unsigned count) override
    {
        // Indices are 16-bit, hence two bytes for each one copied.
        if (fill == 0) std::memcpy(Indices.data() + first, idx, count * 2);
    }
    void End() override {}

    VertexOutputFill Fill;
    std::vector<uint8_t> Vertices;
    std::vector<uint16_t> Indices;
};

class MeshCacheCorpus : public LsTest::KernelFixture
{
};

TEST_F(MeshCacheCorpus, ItemsHoldTheConvertedMeshesOfCorpusShapes)
{
    // Filled by the loader and declared before the providers, so the movies are destroyed after
    // them.
    std::vector<Ptr<Fx::MovieData>> movies;
    std::vector<Ptr<ShapeMeshProvider>> providers =
        LsTest::CorpusShapeProviders(LsTest::ConformanceSwfFiles(), MaxShapes, movies);
    // Guards against a missing or nearly empty corpus, with which the loops below would pass
    // without comparing much.
    ASSERT_GE(providers.size(), 20u);

    // The HAL keeps a bare pointer to this generator, so it is declared first and outlives the
    // HAL.
    MeshGeneratorImpl generator(Memory::GetGlobalHeap());
    Ptr<LsTest::MeshCacheTestHAL> hal;
    hal.Adopt(new LsTest::MeshCacheTestHAL());
    hal->pMeshGenerator = &generator;
    ASSERT_TRUE(hal->Cache.InitStaging(nullptr, 1 << 20));
    Ptr<PrimitiveFill> fill;
    fill.Adopt(
        hal->GetPrimitiveFillManager()->CreateFill(PrimitiveFillData(PrimFill_VColor, &ShapeVertexFormat)));
    Ptr<DeferredReleaseList> list;
    list.Adopt(new DeferredReleaseList());
    const ToleranceParams tolerances;

    unsigned batches = 0, meshesChecked = 0;
    // Each zoom is a pass of its own with a fresh primitive and a fresh key list, while the
    // providers, the cache and the fill are shared by the three passes.
    for (const float zoom : {1.0f, 1.3f, 1.9f})
    {
        SCOPED_TRACE(zoom);
        const Matrix2x4 view = Matrix2x4::Scaling(zoom, zoom);
        float k[4] = {};
        // The key values in k come from the view matrix, so the zoom takes part in finding each
        // mesh key.
        ASSERT_TRUE(Matrix2x4::GetScaleRotationKey(view, k, nullptr));
        Ptr<Primitive> prim;
        prim.Adopt(new Primitive(fill.GetPtr()));
        std::vector<MeshKey*> keys;
        for (const Ptr<ShapeMeshProvider>& p : providers)
            for (unsigned layer = 0; layer < p->GetLayerCount(); ++layer)
            {
                // One fill per mesh: meshes of several fills are complex meshes, drawn otherwise.
                if (p->GetFillCount(layer, MeshFlag_EdgeAA) != 1) continue;
                MeshKey* key = MeshKey::FindOrCreate(list.GetPtr(), p->GetKeyHandle(), p.GetPtr(), layer,
                                                     MeshKey::Key_EdgeAA | 1, k, tolerances);
                ASSERT_NE(key, nullptr);
                // A key that was found rather than created may already hold a mesh. That mesh is
                // used as it is, with the view matrix it was built for, which need not be this
                // pass's view.
                if (!key->GetMesh())
                {
                    Ptr<Mesh> mesh;
                    mesh.Adopt(new Mesh(key->GetKeySet(), view, 0.0f, int32_t(layer), MeshFlag_EdgeAA));
                    key->SetMesh(mesh.GetPtr());
                }
                // Remembered so that the reference taken by FindOrCreate can be given back at the
                // end of the pass.
                keys.push_back(key);
                // Inserting at the current count appends, so meshes stand in the primitive in the
                // order of the keys.
                ASSERT_TRUE(prim->InsertMesh(hal.GetPtr(), prim->GetMeshCount(),
                                             static_cast<Mesh*>(key->GetMesh()), HMatrix()));
            }
        const RenderQueueEntry entry{RenderQueueItem{prim.GetPtr(), prim.GetPtr()}, 0};
        hal->GetRenderQueueProcessor()->PrepareBuffer.Reset(); // a new run for each primitive
        ASSERT_EQ(hal->GetRenderQueueProcessor()->PreparePrimitive(prim.GetPtr(),
                                                                   const_cast<RenderQueueEntry&>(entry), 0),
                  0u);
        // Comes before the walk, which finds a batch's meshes through its MeshIndex.
        prim->UpdateBatchStarts();
        for (PrimitiveBatch* b = prim->GetFirstBatch(); b != prim->GetBatchEnd(); b = b->pNext)
        {
            // Counted before the check for an item, so the printed total includes batches that are
            // not drawn.
            ++batches;
            if (!b->pItem) continue; // meshes that cannot be described are not drawn
            const auto* item = static_cast<const LsTest::FakeBlockItem*>(b->pItem);
            const VertexFormat* format = item->pFormat;
            ASSERT_NE(format, nullptr);
            // An instanced batch holds its geometry once however many meshes it draws, so just its
            // first mesh is compared.
            const unsigned n = b->Kind == PrimitiveBatch::Kind_Instanced ? 1 : b->MeshCount;
            // Running vertex and index offsets into the item. With meshes of 4 and 8 vertices, the
            // second begins at vertex 4 and leaves vo at 12.
            unsigned vo = 0, io = 0;
            for (unsigned i = 0; i < n; ++i)
            {
                const Mesh* m = prim->GetMeshEntry(b->MeshIndex + i).pMesh.GetPtr();
                Capture direct;
                MeshRequest req;
                req.Layer = unsigned(m->LayerIndex);
                // Taken from the mesh and not from this pass's view, since a reused mesh may have
                // been built under another zoom.
                req.ViewMatrix = m->ViewMatrix;
                // Asks the provider directly, past the ring and the cache, with the mesh's own
                // layer, matrix and flags. The result is the reference for the item's content.
                ASSERT_TRUE(m->pProvider->GetData(hal.GetPtr(), req, &direct, unsigned(m->MeshGenFlags)));
                const unsigned vc = direct.Fill.VertexCount, ic = direct.Fill.IndexCount;
                // Checked first, because the byte comparison below would otherwise read past the
                // item's vertices.
                ASSERT_LE(vo + vc, item->VertexCount);
                // Own items are written whole (unconverted bytes zeroed); batch items attribute by
                // attribute over the fresh block's 0xEE.
                std::vector<uint8_t> converted(size_t(vc) * format->Size,
                                               b->pItem->Type == MeshItem_Mesh ? 0 : 0xEE);
                // The last argument is the mesh's position within its batch, or 0 for an item of
                // its own.
                direct.Fill.pFormat->ConvertVertices(direct.Vertices.data(), format, converted.data(), vc,
                                                     b->pItem->Type == MeshItem_Mesh ? 0 : i);
                ASSERT_EQ(std::memcmp(item->Vertices.data() + size_t(vo) * format->Size, converted.data(),
                                      converted.size()),
                          0)
                    << "batch " << batches << " mesh " << i;
                // Index 2 of a mesh whose vertices start at 4 must be stored as 6 in a batch item,
                // while an item of type 1 keeps it as 2. The sum is cut to 16 bits like the stored
                // indices.
                for (unsigned j = 0; j < ic; ++j)
                    ASSERT_EQ(item->Indices[io + j],
                              uint16_t(direct.Indices[j] + (b->pItem->Type == 1 ? 0 : vo)));
                vo += vc;
                io += ic;
                ++meshesChecked;
            }
        }
        // Gives back one reference for each FindOrCreate call above, including calls that returned
        // a key already in the list.
        for (MeshKey* key : keys)
            key->Release();
        prim.Clear();
        // Closes the pass as a frame, so the next zoom meets the cache's items already aged.
        hal->Cache.EndFrame();
    }
    // Batches without an item are skipped silently, so this makes sure that enough meshes really
    // were compared.
    EXPECT_GT(meshesChecked, 100u);
    std::printf("[ corpus ] %zu shapes, %u batches, %u meshes checked, %u items\n", providers.size(), batches,
                meshesChecked, hal->Cache.GetItemCount());
    // The order matters: cached items go first, then the providers, then whatever waits on the
    // release list. The fill is dropped before the HAL whose manager created it.
    hal->Cache.EvictAll();
    providers.clear();
    list->ProcessPending();
    list->DestroyAll();
    fill.Clear();
    hal.Clear();
}

} // namespace
