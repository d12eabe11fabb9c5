// Mesh keys: scale-and-rotation keys of matrices, matching bands, reuse and release of keys, their
// key sets and the deferred release of the sets.
#include "render/treecache/MeshKey.h"
#include "render/Mesh.h"
#include "render/Scale9Grid.h"
#include "render/ToleranceParams.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A provider that owns a handle, as shape providers do.
class KeyedProvider final : public MeshProvider
{
public:
    ~KeyedProvider() override { Handle.Release(); }
    unsigned GetLayerCount() const override { return 3; }
    DeferredReleaseHandle Handle;
};

class MeshKeys : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        List.Adopt(new DeferredReleaseList());
        Provider.Adopt(new KeyedProvider());
    }
    void TearDown() override
    {
        Meshes.clear();
        Provider.Clear();
        List->DestroyAll();
        List.Clear();
        KernelFixture::TearDown();
    }
    // The key for values, given a mesh of layer 0 when it has none (as a client builds one).
    MeshKey* Key(unsigned flags, std::vector<float> values, unsigned layer = 0)
    {
        values.resize(17, 0.0f);
        MeshKey* key = MeshKey::FindOrCreate(List.GetPtr(), &Provider->Handle, Provider.GetPtr(), layer,
                                             flags, values.data(), Tolerances);
        if (key && !key->GetMesh())
        {
            Ptr<Mesh> mesh;
            mesh.Adopt(new Mesh(key->GetKeySet(), Matrix2x4::Identity, 0.0f, int32_t(layer), 0));
            key->SetMesh(mesh.GetPtr());
            Meshes.push_back(mesh);
        }
        return key;
    }
    static std::vector<float> Scale(float sx, float sy, float last = 0.0f)
    {
        float k[4] = {0, 0, 0, last};
        EXPECT_TRUE(Matrix2x4::GetScaleRotationKey(Matrix2x4::Scaling(sx, sy), k, nullptr));
        return {k[0], k[1], k[2], k[3]};
    }
    MeshKeySet* Set() const { return static_cast<MeshKeySet*>(Provider->Handle.pItem); }

    ToleranceParams Tolerances;
    Ptr<DeferredReleaseList> List;
    Ptr<KeyedProvider> Provider;
    std::vector<Ptr<Mesh>> Meshes;
};

TEST(ScaleRotationKey, DegenerateMatricesHaveNoKey)
{
    const float nan = std::nanf("");
    struct Case
    {
        Matrix2x4 M;
        bool Plain, WithResidual, Fast;
    };
    const Case cases[] = {
        {Matrix2x4(2, 0, 0, 3, 5, 5), true, true, true},
        {Matrix2x4(0, 0, 1, 1, 0, 0), false, false, false},   // zero first column
        {Matrix2x4(1, 1, 2, 2, 0, 0), false, false, false},   // zero determinant
        {Matrix2x4(1, 0, 1, 1e-9f, 0, 0), true, false, true}, // h below 1e-8
        {Matrix2x4(nan, 0, 0, 1, 0, 0), false, false, false}, // NaN never keys
        {Matrix2x4(INFINITY, 0, 0, 1, 0, 0), false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.M.M[0][0] << " " << c.M.M[1][0] << " " << c.M.M[0][1] << " " << c.M.M[1][1]);
        float k[4] = {};
        Matrix2x4 r;
        EXPECT_EQ(Matrix2x4::GetScaleRotationKey(c.M, k, nullptr), c.Plain);
        EXPECT_EQ(Matrix2x4::GetScaleRotationKey(c.M, k, &r), c.WithResidual);
        EXPECT_EQ(Matrix2x4::GetScaleRotationKeyFast(c.M, k), c.Fast);
    }
}

// The residual keeps the matrix's shape (column lengths and their angle): only a rotation is left to
// the draw; the fast form agrees with the exact one within 0.1 %.
TEST(ScaleRotationKey, ResidualReproducesTheMatrixUpToARotation)
{
    const Matrix2x4 table[] = {
        Matrix2x4(2, 0, 0, 3, 0, 0),    Matrix2x4(0.7f, 0.7f, -0.7f, 0.7f, 9, 9),
        Matrix2x4(1, 0, 0.5f, 1, 0, 0), Matrix2x4(1, 0.3f, -0.8f, 0.4f, 0, 0),
        Matrix2x4(-2, 0, 0, 1, 0, 0),   Matrix2x4(0.01f, 0.02f, -3, 40, 0, 0),
    };
    for (const Matrix2x4& m : table)
    {
        float k[4] = {}, fast[3] = {};
        Matrix2x4 r;
        ASSERT_TRUE(Matrix2x4::GetScaleRotationKey(m, k, &r));
        ASSERT_TRUE(Matrix2x4::GetScaleRotationKeyFast(m, fast));
        const float a = m.M[0][0], b = m.M[0][1], c = m.M[1][0], d = m.M[1][1];
        const float ra = r.M[0][0], rb = r.M[0][1], rc = r.M[1][0], rd = r.M[1][1];
        const float scale = a * a + b * b + c * c + d * d;
        EXPECT_NEAR(ra * ra + rc * rc, a * a + c * c, 1e-4f * scale);
        EXPECT_NEAR(rb * rb + rd * rd, b * b + d * d, 1e-4f * scale);
        EXPECT_NEAR(ra * rb + rc * rd, a * b + c * d, 1e-4f * scale);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(fast[i], k[i], 1e-3f * std::fabs(k[i]));
    }
}

TEST_F(MeshKeys, MatchingBandsByKind)
{
    struct Case
    {
        unsigned Flags;
        std::vector<float> First, Second;
        bool Reused;
    };
    const Case cases[] = {
        {1, Scale(1, 1), Scale(1.9f, 1.9f), true},
        {1, Scale(1, 1), Scale(2.1f, 2.1f), false},
        {1 | 0x40, Scale(1, 1), Scale(1.4f, 1.4f), true}, // edge anti-aliasing narrows the band
        {1 | 0x40, Scale(1, 1), Scale(1.45f, 1.45f), false},
        {1 | 0x40 | 0x80, Scale(1, 1), Scale(1.9f, 1.9f), true}, // a mask keeps the wide band
        {2 | 0x20, Scale(1, 1), Scale(1.3f, 1.3f), true},        // uniform scaling widens kind 2
        {2 | 0x20, Scale(1, 1), Scale(1.3f, 1), false},          // x alone does not
        {2, Scale(1, 1), Scale(1.3f, 1.3f), false},
        {2, Scale(1, 1), Scale(1.009f, 1.009f), true},
        {3, Scale(1, 1), Scale(1.002f, 1.002f), false},
        {0x8000 | 1, Scale(1, 1), Scale(9, 9), true},
        {1, Scale(1, 1, 100), Scale(1, 1, 100.005f), true}, // the last value within 0.01 %
        {1, Scale(1, 1, 100), Scale(1, 1, 100.02f), false},
        {1, Scale(1, 1, -100), Scale(1, 1, -100.005f), true}, // negative values have a band too
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.Flags << std::dec << " " << c.Second[0]
                                        << " " << c.Second[1] << " " << c.Second[3]);
        MeshKey* first = Key(c.Flags, c.First);
        ASSERT_NE(first, nullptr);
        MeshKey* second = Key(c.Flags, c.Second);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first == second, c.Reused);
        // Another layer or other flags never share a key.
        MeshKey* otherLayer = Key(c.Flags, c.Second, 1);
        EXPECT_NE(otherLayer, first);
        otherLayer->Release();
        second->Release();
        first->Release();
        EXPECT_EQ(Provider->Handle.pItem, nullptr);
    }
}

TEST_F(MeshKeys, LongKeysCompareExactlyAndByRatio)
{
    std::vector<float> v(17, 1.0f);
    MeshKey* first = Key(0x10, v);
    ASSERT_EQ(first->GetValueCount(), 17u);
    std::vector<float> w = v;
    w[9] = 1.004f; // scale within the band
    w[13] = 7.0f;  // ignored
    EXPECT_EQ(Key(0x10, w), first);
    w[12] = 1.0001f; // compared exactly
    MeshKey* other = Key(0x10, w);
    EXPECT_NE(other, first);
    other->Release();
    first->Release();
    first->Release();
    // Long keys go with their last use even with a cached mesh.
    EXPECT_EQ(List->GetLiveCount(), 0u);
}

// The long key of a scale-9 mesh: the grid, the bounds and the morph ratio exactly, the view's scale
// within the scale-9 band.
TEST_F(MeshKeys, ScaleNineKeysFollowTheView)
{
    const Scale9GridInfo info({10, 10, 90, 90}, Matrix2x4::Identity, Matrix2x4::Scaling(2, 2), {0, 0, 100, 100});
    auto keyFor = [&](float zoom, float morph) {
        std::vector<float> v(17);
        info.GetMeshKey(Matrix2x4::Scaling(zoom, zoom), morph, v.data());
        return v;
    };
    const std::vector<float> base = keyFor(1, 0);
    EXPECT_EQ(base[2], 90.0f);
    EXPECT_NEAR(base[8], 1.0f, 1e-3f);
    EXPECT_NEAR(base[12], 2.0f, 2e-3f);
    MeshKey* key = Key(0x10, base);
    EXPECT_EQ(Key(0x10, keyFor(1.004f, 0)), key);
    MeshKey* zoomed = Key(0x10, keyFor(1.02f, 0));
    MeshKey* morphed = Key(0x10, keyFor(1, 0.5f));
    EXPECT_NE(zoomed, key);
    EXPECT_NE(morphed, key);
    for (MeshKey* k : {key, key, zoomed, morphed})
        k->Release();
    EXPECT_EQ(List->GetLiveCount(), 0u);
}

TEST_F(MeshKeys, UnusedKeysWithCachedMeshesStayUntilTheMeshGoes)
{
    MeshKey* key = Key(1, Scale(1, 1));
    Mesh* mesh = static_cast<Mesh*>(key->GetMesh());
    int staged = 0;
    mesh->pStagingData = &staged; // the mesh holds cached geometry
    key->Release();
    EXPECT_EQ(key->GetUseCount(), 0);
    ASSERT_EQ(List->GetLiveCount(), 1u);
    EXPECT_EQ(Key(1, Scale(1.5f, 1.5f)), key); // found again from the pool
    key->Release();
    EXPECT_EQ(mesh->pProvider.GetPtr(), Set());
    // The cache lets the mesh go: its unused key, and with it the set, go too.
    mesh->OnEvict();
    EXPECT_EQ(List->GetLiveCount(), 0u);
    EXPECT_EQ(mesh->pProvider.GetPtr(), nullptr);
    EXPECT_EQ(Provider->Handle.pItem, nullptr);
    EXPECT_EQ(Provider->Handle.pList.load(), nullptr);
    // 0x100 keys go at once.
    MeshKey* marked = Key(1 | 0x100, Scale(1, 1));
    static_cast<Mesh*>(marked->GetMesh())->pStagingData = &staged;
    marked->Release();
    EXPECT_EQ(List->GetLiveCount(), 0u);
    for (Ptr<Mesh>& m : Meshes)
        m->pStagingData = nullptr;
}

TEST_F(MeshKeys, KeySetsForwardWhileTheProviderLivesAndAnswerEmptyAfter)
{
    MeshKey* key = Key(1, Scale(1, 1));
    MeshKeySet* set = key->GetKeySet();
    EXPECT_EQ(set->GetLayerCount(), 3u);
    EXPECT_TRUE(set->IsValid());
    Provider.Clear(); // the provider dies: its set waits for the next frame
    EXPECT_EQ(List->GetPendingCount(), 1u);
    EXPECT_EQ(List->GetLiveCount(), 0u);
    EXPECT_FALSE(set->IsValid());
    EXPECT_EQ(set->GetLayerCount(), 0u);
    EXPECT_EQ(Meshes[0]->pProvider.GetPtr(), set);
    List->ProcessPending();
    EXPECT_EQ(List->GetPendingCount(), 0u);
    EXPECT_EQ(Meshes[0]->pProvider.GetPtr(), nullptr);
}

TEST_F(MeshKeys, ReleasingHandlesInEveryOrder)
{
    // An empty handle: nothing happens.
    DeferredReleaseHandle empty;
    empty.Release();
    EXPECT_EQ(empty.pList.load(), nullptr);

    // The render thread destroyed the set first (its last key went): the owner's release finds
    // nothing left.
    MeshKey* key = Key(1, Scale(1, 1));
    key->Release();
    EXPECT_EQ(List->GetLiveCount(), 0u);
    EXPECT_EQ(Provider->Handle.pList.load(), nullptr);
    Provider->Handle.Release();
    EXPECT_EQ(List->GetPendingCount(), 0u);

    // A released set lives until the next frame starts.
    Key(1, Scale(1, 1));
    Provider->Handle.Release();
    Provider->Handle.Release();
    EXPECT_EQ(List->GetPendingCount(), 1u);
    EXPECT_EQ(List->GetRefCount(), 2); // this test's and the pending set's
    List->ProcessPending();
    EXPECT_EQ(List->GetPendingCount(), 0u);
    EXPECT_EQ(List->GetRefCount(), 1);

    // Shutdown destroys live sets and empties their owners' handles.
    Key(1, Scale(1, 1));
    List->DestroyAll();
    EXPECT_EQ(Provider->Handle.pItem, nullptr);
    EXPECT_EQ(Provider->Handle.pList.load(), nullptr);
    EXPECT_EQ(List->GetRefCount(), 1);
}

// A client keys each frame's matrix: frames whose matrix has no key (NaN) make no key at all.
TEST_F(MeshKeys, ThousandNaNFramesKeepKeysBounded)
{
    const float nan = std::nanf("");
    for (unsigned frame = 0; frame < 1000; ++frame)
    {
        const Matrix2x4 m =
            frame % 2 ? Matrix2x4(nan, 0, 0, 1, 0, 0) : Matrix2x4::Scaling(1 + frame * 1e-4f, 1);
        float k[4] = {};
        if (!Matrix2x4::GetScaleRotationKey(m, k, nullptr)) continue;
        MeshKey* key = Key(1, {k[0], k[1], k[2], k[3]});
        ASSERT_NE(key, nullptr);
        static_cast<Mesh*>(key->GetMesh())->pStagingData = &frame;
        key->Release();
        EXPECT_LE(Set()->GetKeyCount(), 1u);
    }
    for (Ptr<Mesh>& m : Meshes)
        m->pStagingData = nullptr;
}

} // namespace
