// Shape nodes through the tree cache on the recording HAL: which cache nodes a provider's layers make,
// the flags they inherit, their render keys, mesh keys and meshes, hinted-stroke snapping, 3-D key
// matrices, bounds of shape nodes and their clones.
#include "render/treecache/TreeCacheShape.h"
#include "render/FillData.h"
#include "render/Filters.h"
#include "render/Mesh.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/tree/RenderItemKinds.h"
#include "render/treecache/MeshKey.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// Layers of fills (solid colours) or strokes; counts the fill questions the cache asks.
class FakeProvider final : public MeshProvider
{
public:
    // The defaults decide what a test's braces mean: {} is a layer with one fill, {3} has three
    // fills, and {1, 0} is a stroke without flags. Zero is a real stroke value, so only a negative
    // number can stand for a fill layer.
    struct Layer
    {
        unsigned Fills = 1;
        int StrokeFlags = -1; // a stroke layer with these flags, or a fill layer
    };

    explicit FakeProvider(std::vector<Layer> layers, RectF box = {0, 0, 200, 100})
        : Layers(std::move(layers)), Box(box)
    {
    }
    // The handle lent out by GetKeyHandle is a member of the provider, so it is released here
    // while the provider's other members still exist.
    ~FakeProvider() override { Handle.Release(); }

    unsigned GetLayerCount() const override { return unsigned(Layers.size()); }
    // A mask request reports one fill whatever the layer holds: a {3} layer answers 3 normally and
    // 1 with MeshFlag_Mask set.
    unsigned GetFillCount(unsigned layer, unsigned meshFlags) const override
    {
        return (meshFlags & MeshFlag_Mask) ? 1 : Layers[layer].Fills;
    }
    // The layer number goes into the low bits of an opaque colour, so layers 0 and 1 give the
    // different colours 0xFF000000 and 0xFF000001. The call count lets a test see whether the
    // cache asked for its fills again.
    void GetFillData(FillData* out, unsigned layer, unsigned, unsigned) const override
    {
        ++FillDataCalls;
        *out = FillData(Fill_SolidColor);
        out->SetColor(0xFF000000u + layer);
    }
    // The matrix is deliberately not the identity, so a test can tell a texture matrix that came
    // from here from one that was left at its initial value.
    void GetFillMatrix(HAL*, const MeshRequest&, Matrix2x4* out, unsigned, unsigned, unsigned) const override
    {
        ++FillMatrixCalls;
        *out = Matrix2x4(2, 0, 0, 2, 7, 7);
    }
    RectF GetIdentityBounds() const override { return Box; }
    DeferredReleaseHandle* GetKeyHandle() override { return &Handle; }
    // Tests for >= 0 rather than for set bits, because a stroke with no flags is still a stroke.
    unsigned GetLayerStrokeStyle(unsigned layer) const override
    {
        return Layers[layer].StrokeFlags >= 0 ? 1 : 0;
    }
    // Returns false for a fill layer and leaves the output untouched. For a stroke only Flags is
    // written, so the other fields keep what the caller put there.
    bool GetLayerStroke(unsigned layer, float, StrokeStyleType* out) const override
    {
        if (Layers[layer].StrokeFlags < 0) return false;
        out->Flags = uint32_t(Layers[layer].StrokeFlags);
        return true;
    }
    bool HasMorphGradientFills() const override { return MorphGradients; }

    std::vector<Layer> Layers;
    RectF Box;
    bool MorphGradients = false;
    mutable int FillDataCalls = 0;
    mutable int FillMatrixCalls = 0;
    DeferredReleaseHandle Handle;
};

Ptr<FakeProvider> Provider(std::vector<FakeProvider::Layer> layers)
{
    Ptr<FakeProvider> p;
    p.Adopt(new FakeProvider(std::move(layers)));
    return p;
}

using LsTest::CacheOf;

// Tests build a tree with Container and Shape, push it through with Deliver, and then inspect the
// cache nodes found by CacheOf or MeshNode. A change to the tree is not reflected in the cache
// until the next Deliver, so each change needs one before its effects are checked.
class TreeCacheShapeTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new RecordingHAL);
        // Set before InitHAL, so that the HAL already has tree caching switched on when it
        // initialises.
        Hal->CacheTrees = true;
        Hal->InitHAL(HALInitParams());
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(Viewport(100, 100, 0, 0, 100, 100));
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
    }
    // Undoes SetUp in reverse: nodes go newest first, then the root and its display handle, all
    // before the context that created them is deleted. The HAL is shut down before the last
    // pointer to it is cleared, and the base fixture goes last.
    void TearDown() override
    {
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Hal->ShutdownHAL();
        Hal.Clear();
        KernelFixture::TearDown();
    }
    // The order matters: Capture fixes the tree's current state, NextCapture makes that state the
    // one to display, and Display then updates and draws the cache from it.
    void Deliver()
    {
        Ctx->Capture();
        Handle.NextCapture(Hal.GetPtr());
        Hal->Display(Root);
    }
    // The creation reference stays in Nodes until TearDown, so a test may use the pointer even
    // after the node has left the tree. A null parent leaves the container detached.
    TreeContainer* Container(TreeContainer* parent)
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        if (parent) parent->Add(c);
        return c;
    }
    // Like Container, it keeps the creation reference in Nodes. Pass a null parent for a shape
    // that is to be attached in another way, such as through SetMaskNode. An identity matrix is
    // not written at all.
    TreeShape* Shape(TreeContainer* parent, MeshProvider* provider, const Matrix2x4& m = {})
    {
        TreeShape* s = Ctx->CreateTreeShape();
        Nodes.push_back(s);
        s->SetShape(provider);
        if (!m.IsIdentity()) s->SetMatrix(m);
        if (parent) parent->Add(s);
        return s;
    }
    // Gives null when the shape's cache node is a group, so the result also tells which of the two
    // forms the cache chose. It must be fetched again after a change that can swap one form for
    // the other.
    static TreeCacheShapeMesh* MeshNode(const TreeNode* n)
    {
        return dynamic_cast<TreeCacheShapeMesh*>(CacheOf(n));
    }

    Ptr<RecordingHAL> Hal;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    std::vector<TreeNode*> Nodes;
};

TEST_F(TreeCacheShapeTest, LayersMakeOneMeshNodeOrAGroupOfThemInLayerOrder)
{
    const Ptr<FakeProvider> providers[] = {Provider({}), Provider({{}}), Provider({{}, {}})};
    TreeShape* shapes[3];
    for (int i = 0; i < 3; ++i)
        shapes[i] = Shape(Root, providers[i].GetPtr(), Matrix2x4::Translation(float(i) * 10, 0));
    Deliver();
    // No layers: an empty group, never a mesh node reading layer 0.
    auto* empty = dynamic_cast<TreeCacheShapeGroup*>(CacheOf(shapes[0]));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetFirstChild(), nullptr);
    // One layer: a mesh node owning the entry.
    TreeCacheShapeMesh* one = MeshNode(shapes[1]);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->pNode, shapes[1]);
    EXPECT_EQ(one->GetLayer(), 0u);
    // Two: a group with children of layers 0 and 1, without tree nodes, drawn in that order.
    auto* group = dynamic_cast<TreeCacheShapeGroup*>(CacheOf(shapes[2]));
    ASSERT_NE(group, nullptr);
    std::vector<unsigned> layers;
    for (TreeCacheNode* k = group->GetFirstChild(); k; k = group->GetNextChild(k))
    {
        auto* m = dynamic_cast<TreeCacheShapeMesh*>(k);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->pNode, nullptr);
        EXPECT_EQ(m->pParent, group);
        EXPECT_EQ(m->Depth, group->Depth + 1);
        EXPECT_EQ(m->pRoot, group->pRoot);
        layers.push_back(m->GetLayer());
    }
    EXPECT_EQ(layers, (std::vector<unsigned>{0, 1}));
    // Every layer is drawn with a mesh of its own layer.
    auto* root = static_cast<TreeCacheRoot*>(CacheOf(Root));
    std::vector<int32_t> drawn;
    // The entry list may go on past this root's range, so the walk ends after pLast rather than at
    // a null pNext alone.
    for (RenderEntry* e = root->Range.pFirst; e; e = e->pNext)
    {
        // Entries drawn together hang off the first one through pChain, so both directions must be
        // followed to meet every drawn layer.
        for (RenderEntry* c = e; c; c = c->pChain)
        {
            Ptr<MeshBase> mesh;
            mesh.Adopt(c->pOwner->GetMesh(Hal.GetPtr()));
            ASSERT_TRUE(mesh);
            drawn.push_back(mesh->LayerIndex);
        }
        if (e == root->Range.pLast) break;
    }
    // Batching may put entries in another order than the layers, so only the set is compared. The
    // one-layer shape gives a 0, the two-layer shape a 0 and a 1, and the shape without layers
    // gives nothing.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<int32_t>{0, 0, 1}));
}

TEST_F(TreeCacheShapeTest, EdgeModeMaskAndGridDecideTheMeshGenerationFlags)
{
    // ParentMode, OwnMode, Mask and Grid are the inputs; Mode is the edge mode expected in the
    // cache flags and GenFlags the mesh flags expected from it. In the rows below mode 4 gives 1
    // outside a mask, a mask gives 2, and a grid adds 8: a mask under a grid is 2 + 8 = 10, and
    // mode 8 under a grid is 0 + 8 = 8.
    struct Case
    {
        uint16_t ParentMode, OwnMode;
        bool Mask, Grid;
        uint16_t Mode;
        unsigned GenFlags;
    };
    const Case cases[] = {
        {0, 0, false, false, 4, 1},     // inherits the root's anti-aliasing
        {0xC, 4, false, false, 0xC, 0}, // the parent's 0xC wins over the node's own 4
        {8, 0, false, false, 8, 0},     {8, 4, false, false, 4, 1},
        {0, 0, true, false, 4, 2}, // part of a mask: 2, never 1
        {0, 0, true, true, 4, 10}, // and under a grid
        {0, 8, false, true, 8, 8},
    };
    Ptr<FakeProvider> p = Provider({{}});
    for (const Case& c : cases)
    {
        TreeContainer* parent = Container(Root);
        parent->SetEdgeAAMode(c.ParentMode);
        // A mask shape is made detached because SetMaskNode, not Add, ties it to the parent. The
        // parent is still the one whose mode it is tested against.
        TreeShape* s = Shape(c.Mask ? nullptr : parent, p.GetPtr());
        s->SetEdgeAAMode(c.OwnMode);
        if (c.Grid) s->SetScale9Grid({10, 10, 50, 50});
        if (c.Mask) parent->SetMaskNode(s);
        Deliver();
        TreeCacheShapeMesh* m = MeshNode(s);
        ASSERT_NE(m, nullptr);
        SCOPED_TRACE(testing::Message()
                     << "parent " << c.ParentMode << " own " << c.OwnMode << " mask " << c.Mask);
        EXPECT_EQ(m->Flags & CacheFlag_EdgeAAMask, c.Mode);
        EXPECT_EQ(m->GetMeshGenFlags(), c.GenFlags);
    }
}

TEST_F(TreeCacheShapeTest, NoParentAndNoModeIsAntiAliased)
{
    Ptr<FakeProvider> p = Provider({{}});
    TreeShape* s = Shape(Root, p.GetPtr());
    Deliver();
    // Taken while the shape is still displayed; the calls below make cache nodes from this data
    // directly, without another Deliver.
    const TreeNode::NodeData* d = s->GetDisplayData();
    Root->Remove(0, 1);
    // A detached shape's cache node made without a parent.
    TreeCacheNode* n = CacheOf(s);
    n->RemoveFromParent(Hal.GetPtr());
    // A shape that still has a cache node gets that same node back. Only after EntryDestroy does
    // the same call build a new one, which is the node whose default mode is checked.
    EXPECT_EQ(d->CreateCacheNode(Hal.GetPtr(), nullptr, nullptr, s, 0), n);
    TreeCacheRoots::EntryDestroy(s);
    TreeCacheNode* fresh = d->CreateCacheNode(Hal.GetPtr(), nullptr, nullptr, s, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Flags & CacheFlag_EdgeAAMask, 4);
    // The fresh node was never given a parent, so the test destroys it itself.
    TreeCacheRoots::EntryDestroy(s);
}

TEST_F(TreeCacheShapeTest, OneFillDrawsAPrimitiveFillSeveralAComplexMeshWhoseFillMatrixStays)
{
    // Layer 0 has one fill and layer 1 has three, so one shape yields both a primitive and a
    // complex mesh node side by side in its group.
    Ptr<FakeProvider> p = Provider({{1}, {3}});
    TreeShape* s = Shape(Root, p.GetPtr(), Matrix2x4::Translation(5, 5));
    Deliver();
    auto* group = static_cast<TreeCacheShapeGroup*>(CacheOf(s));
    auto* simple = static_cast<TreeCacheShapeMesh*>(group->GetFirstChild());
    auto* complex = static_cast<TreeCacheShapeMesh*>(group->GetNextChild(simple));
    const RenderItemKindTable& kinds = GetRenderItemKinds();
    EXPECT_EQ(simple->Entry.Key.GetKind(), kinds.Primitive[0]);
    EXPECT_NE(simple->Entry.Key.GetData(), nullptr);
    EXPECT_FALSE(simple->IsComplex());
    EXPECT_EQ(complex->Entry.Key.GetKind(), kinds.MeshPairs[0]);
    EXPECT_EQ(complex->Entry.Key.GetData(), p.GetPtr());
    EXPECT_TRUE(complex->IsComplex());
    Ptr<MeshBase> mesh;
    mesh.Adopt(complex->GetMesh(Hal.GetPtr()));
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->IsComplex());
    // The simple layer's texture matrix came from the provider; the complex one's never does.
    EXPECT_EQ(simple->M.GetTextureMatrix(0), Matrix2x4(2, 0, 0, 2, 7, 7));
    EXPECT_EQ(complex->M.GetTextureMatrix(0), Matrix2x4::Identity);
    // Each pass changes the matrix and the morph ratio together (scale 2 with ratio 0.5, then 3
    // with 0.75), so that both kinds of change reach the complex layer before its texture matrix
    // is checked again.
    for (float scale : {2.0f, 3.0f})
    {
        s->SetMatrix(Matrix2x4::Scaling(scale, scale));
        s->GetWritableData(Change_ShapeParam)->ShapeParam = scale / 4;
        Deliver();
    }
    EXPECT_EQ(complex->M.GetTextureMatrix(0), Matrix2x4::Identity);
    // A 3-D shape draws with the second family of kinds.
    s->SetMatrix3D(Matrix3x4());
    Deliver();
    EXPECT_EQ(simple->Entry.Key.GetKind(), kinds.Primitive[1]);
    EXPECT_EQ(complex->Entry.Key.GetKind(), kinds.MeshPairs[1]);
}

TEST_F(TreeCacheShapeTest, KeyFlagsFollowTheLayerAndItsStroke)
{
    struct Case
    {
        int StrokeFlags;
        bool Grid;
        unsigned Flags;
    };
    // Hinting adds 0x01 to a stroke, so 0x22 becomes 0x23. A no-scale flag takes 0x20 away, which
    // leaves 0x02, or 0x03 together with hinting.
    const Case cases[] = {
        {-1, false, 0x01},
        {0, false, 0x22},
        {StrokeFlag_PixelHinting, false, 0x23},
        {StrokeFlag_NoVScale, false, 0x02},
        {StrokeFlag_NoHScale | StrokeFlag_PixelHinting, false, 0x03},
        {StrokeFlag_NoHScale, true, 0x11}, // a grid keys every style alike
        {-1, true, 0x11},
    };
    for (const Case& c : cases)
    {
        Ptr<FakeProvider> p = Provider({{1, c.StrokeFlags}});
        TreeShape* s = Shape(Root, p.GetPtr());
        if (c.Grid) s->SetScale9Grid({10, 10, 50, 50});
        Deliver();
        TreeCacheShapeMesh* m = MeshNode(s);
        // Sized for the longer grid key, whose morph ratio sits at index 16; without a grid the
        // ratio is at index 3.
        float key[17];
        Ptr<Scale9MeshInfo> info;
        // Called directly with a matrix and ratio of the test's own, so the result shows the
        // layer's flags without the 0x40 that the node's stored key carries.
        EXPECT_EQ(m->ComputeMeshKey(p.GetPtr(), Matrix2x4::Scaling(2, 2), 0, key, &info, 0.25f), c.Flags)
            << c.StrokeFlags << " " << c.Grid;
        EXPECT_EQ(key[c.Grid ? 16 : 3], 0.25f);
        EXPECT_EQ(bool(info), c.Grid);
        // A degenerate matrix still keys, flagged (a grid key counts as valid).
        EXPECT_EQ(m->ComputeMeshKey(p.GetPtr(), Matrix2x4::Scaling(0, 0), 0, key, &info, 0.0f),
                  c.Flags | (c.Grid ? 0u : 0x8000u));
        // The key the node holds adds anti-aliasing (0x40); a mesh made under a grid keeps the grid.
        ASSERT_NE(m->GetMeshKey(), nullptr);
        EXPECT_EQ(m->GetMeshKey()->GetFlags(), c.Flags | 0x40);
        const Scale9MeshInfo* grid = m->GetMeshKey()->GetMesh()->GetScale9Info();
        EXPECT_EQ(grid != nullptr, c.Grid);
        if (grid) EXPECT_EQ(grid->Grid, (RectF{10, 10, 50, 50}));
    }
}

TEST_F(TreeCacheShapeTest, TheGridWalkFollowsAFormerParent)
{
    // root > a (grid) > b > shape, and c (another grid) beside a; b names c as its former parent.
    Ptr<FakeProvider> p = Provider({{}});
    TreeContainer* a = Container(Root);
    a->SetScale9Grid({0, 0, 10, 10});
    TreeContainer* c = Container(Root);
    c->SetScale9Grid({5, 5, 50, 50});
    c->SetMatrix(Matrix2x4::Translation(7, 0));
    TreeContainer* b = Container(a);
    b->SetMatrix(Matrix2x4::Scaling(2, 2));
    TreeShape* s = Shape(b, p.GetPtr(), Matrix2x4::Translation(0, 3));
    for (bool redirected : {false, true})
    {
        // Null removes the redirection, so the first pass walks b's real parent a and the second
        // walks c instead. The grid and its matrix must then both come from c.
        b->SetFormerParent(redirected ? c : nullptr);
        Deliver();
        TreeCacheShapeMesh* m = MeshNode(s);
        ASSERT_NE(m->GetMeshKey(), nullptr);
        const Scale9MeshInfo* info = m->GetMeshKey()->GetMesh()->GetScale9Info();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Grid, redirected ? (RectF{5, 5, 50, 50}) : (RectF{0, 0, 10, 10}));
        EXPECT_EQ(info->GridMatrix, redirected ? Matrix2x4::Translation(7, 0) : Matrix2x4::Identity);
        // The shape's matrix, then b's.
        EXPECT_EQ(info->ShapeMatrix, Matrix2x4(2, 0, 0, 2, 0, 6));
    }
}

TEST_F(TreeCacheShapeTest, TranslationKeepsTheMeshKeyAndMeshAScaleDoesNot)
{
    Ptr<FakeProvider> p = Provider({{}});
    TreeShape* s = Shape(Root, p.GetPtr());
    Deliver();
    TreeCacheShapeMesh* m = MeshNode(s);
    // Key and mesh are compared by address below: the point is that the very same objects are
    // kept, not that equal ones are made again.
    MeshKey* key = m->GetMeshKey();
    ASSERT_NE(key, nullptr);
    MeshBase* mesh = key->GetMesh();
    // Large, negative and fractional offsets are tried because none of them may enter the key.
    // Only the entry's matrix takes the new position, as the M[0][3] check shows.
    for (float t : {100.0f, -37.5f, 1e4f})
    {
        s->SetMatrix(Matrix2x4::Translation(t, t / 2));
        Deliver();
        EXPECT_EQ(m->GetMeshKey(), key);
        EXPECT_EQ(m->GetMeshKey()->GetMesh(), mesh);
        EXPECT_EQ(m->M.GetMatrix2D().M[0][3], t);
    }
    s->SetMatrix(Matrix2x4::Scaling(3, 3));
    Deliver();
    EXPECT_NE(m->GetMeshKey(), key);
    ASSERT_NE(m->GetMeshKey(), nullptr);
    EXPECT_EQ(m->GetMeshKey()->GetMesh()->ViewMatrix, Matrix2x4::Scaling(3, 3));
}

TEST_F(TreeCacheShapeTest, HintedStrokesSnapToWholePixelsIn2DOnly)
{
    struct Case
    {
        int StrokeFlags;
        bool Is3D;
        float X, Y;
    };
    // The halves show the rounding rule: 10.5 becomes 11 and -3.5 becomes -4, so ties go away from
    // zero. Rounding ties to even would give 10, and rounding them up would give -3.
    const Case cases[] = {
        {StrokeFlag_PixelHinting, false, 11, -4},
        {StrokeFlag_PixelHinting, true, 10.5f, -3.5f},
        {0, false, 10.5f, -3.5f},
        {-1, false, 10.5f, -3.5f},
    };
    for (const Case& c : cases)
    {
        Ptr<FakeProvider> p = Provider({{1, c.StrokeFlags}});
        TreeShape* s = Shape(Root, p.GetPtr());
        Deliver(); // the first draw makes the mesh key
        if (c.Is3D)
        {
            Matrix3x4 m;
            // Only the translation is set, so the 3-D case has the same position as the 2-D ones
            // and differs in the kind of matrix alone.
            m.M[0][3] = 10.5f, m.M[1][3] = -3.5f;
            s->SetMatrix3D(m);
        }
        else
            s->SetMatrix(Matrix2x4::Translation(10.5f, -3.5f));
        Deliver();
        TreeCacheShapeMesh* n = MeshNode(s);
        ASSERT_NE(n->GetMeshKey(), nullptr);
        SCOPED_TRACE(testing::Message() << c.StrokeFlags << " 3-D " << c.Is3D);
        EXPECT_EQ(n->M.Has3D(), c.Is3D);
        const float x = c.Is3D ? n->M.GetMatrix3D().M[0][3] : n->M.GetMatrix2D().M[0][3];
        const float y = c.Is3D ? n->M.GetMatrix3D().M[1][3] : n->M.GetMatrix2D().M[1][3];
        EXPECT_EQ(x, c.X);
        EXPECT_EQ(y, c.Y);
    }
}

TEST_F(TreeCacheShapeTest, MorphGradientsRebuildEveryLayersKeyOtherRatiosOnlyQueue)
{
    for (bool gradients : {false, true})
    {
        Ptr<FakeProvider> p = Provider({{}, {}, {}});
        p->MorphGradients = gradients;
        TreeShape* s = Shape(Root, p.GetPtr());
        Deliver();
        auto* group = static_cast<TreeCacheShapeGroup*>(CacheOf(s));
        // Read after the first Deliver, so that the questions asked while building the group do
        // not count.
        const int before = p->FillDataCalls;
        s->GetWritableData(Change_ShapeParam)->ShapeParam = 0.5f;
        Deliver();
        // With morphing gradients the fill itself depends on the ratio, so each of the three
        // layers asks for its fill data once more. Otherwise the new ratio only needs another
        // mesh.
        EXPECT_EQ(p->FillDataCalls - before, gradients ? 3 : 0);
        // Either way every layer is drawn at the new ratio.
        for (TreeCacheNode* k = group->GetFirstChild(); k; k = group->GetNextChild(k))
        {
            auto* m = static_cast<TreeCacheShapeMesh*>(k);
            ASSERT_NE(m->GetMeshKey(), nullptr);
            EXPECT_EQ(m->GetMeshKey()->GetMesh()->MorphRatio, 0.5f);
            EXPECT_EQ(bool(m->GetMeshKey()->GetFlags() & 0x100), gradients);
        }
    }
}

TEST_F(TreeCacheShapeTest, ThreeDKeyMatrixIsUniformWhenFlatAndForStrokes)
{
    struct Case
    {
        float A, B; // the view-projection's x and y scale
        bool Stroke;
        Matrix2x4 Key;
    };
    const float s = 0.70710677f;
    // The viewport is 100 pixels wide and high, so one clip unit is 50 pixels: 0.02 * 50 = 1 pixel
    // per unit, with y flipped and the centre at 50. In the flat row the 100 by 100 box becomes
    // 100 by 0, and 100 / 141.42, the ratio of the diagonals, is 0.7071. In the last row that
    // ratio is about 0.007, so the floor of 0.05 applies.
    const Case cases[] = {
        {0.02f, 0.02f, false, Matrix2x4(1, 0, 0, -1, 50, 50)},
        {0.02f, 0.0f, false, Matrix2x4::Scaling(s, s)},          // flat: a uniform scale
        {0.02f, 0.02f, true, Matrix2x4::Scaling(1, 1)},          // strokes: always uniform
        {0.0002f, 0.0f, true, Matrix2x4::Scaling(0.05f, 0.05f)}, // never below the floor
    };
    for (const Case& c : cases)
    {
        Ptr<FakeProvider> p = Provider({{1, c.Stroke ? 0 : -1}});
        // The square box makes the expected scales easy to derive, and must be set before the
        // shape takes its bounds from the provider.
        p->Box = {0, 0, 100, 100};
        TreeShape* shape = Shape(Root, p.GetPtr());
        Deliver();
        Matrix4x4 vp;
        vp.M[0][0] = c.A, vp.M[1][1] = c.B;
        Matrix2x4 k;
        MeshNode(shape)->GetKeyMatrix3D(Hal.GetPtr(), &k, vp);
        for (int i = 0; i < 2; ++i)
            for (int j : {0, 1, 3})
                EXPECT_NEAR(k.M[i][j], c.Key.M[i][j], 1e-4f) << c.A << " " << c.B << " " << c.Stroke;
    }
}

TEST(Projection3D, ViewProjectionIsTheIdentityUnlessBothArePresent)
{
    Matrix3x4 view;
    view.M[0][3] = 5;
    Matrix4x4 projection;
    projection.M[3][2] = 2;
    Matrix4x4 product;
    // The projection is the left factor. The two matrices do not commute, so swapping them would
    // give another product.
    product.SetToMultiply(projection, view);
    struct Case
    {
        const Matrix3x4* View;
        const Matrix4x4* Projection;
        Matrix4x4 Expected;
    };
    const Case cases[] = {{nullptr, nullptr, Matrix4x4::Identity},
                          {&view, nullptr, Matrix4x4::Identity},
                          {nullptr, &projection, Matrix4x4::Identity},
                          {&view, &projection, product}};
    for (const Case& c : cases)
    {
        Projection3D p;
        // Checked before anything is set, so each case starts from a known identity and not from a
        // product left over.
        EXPECT_EQ(p.GetViewProjMatrix(), Matrix4x4::Identity);
        if (c.View) p.SetView(c.View);
        if (c.Projection) p.SetProjection(c.Projection);
        EXPECT_EQ(p.GetViewProjMatrix(), c.Expected);
    }
}

TEST_F(TreeCacheShapeTest, BoundsStartFromTheProviderEveryTime)
{
    Ptr<FakeProvider> p = Provider({{}});
    TreeContainer* c = Container(Root);
    TreeShape* s = Shape(c, p.GetPtr(), Matrix2x4::Translation(10, 0));
    Ptr<FilterSet> filters;
    FilterParams params;
    params.BlurX = params.BlurY = 60;
    params.Passes = 1;
    Ptr<Filter> blur;
    blur.Adopt(new BlurFilter(params));
    filters.Adopt(new FilterSet(blur.GetPtr()));
    s->SetFilters(filters.GetPtr());
    // The expected box is the provider's, grown once by the filter. If a capture started from the
    // previous result instead, the box would grow again on every turn of the loop.
    RectF grown = p->Box;
    ExpandBoundsByFilter(filters->GetFilter(0), &grown);
    for (float x : {10.0f, 20.0f, 30.0f})
    {
        s->SetMatrix(Matrix2x4::Translation(x, 0));
        // Bounds are worked out during Capture, so nothing has to be displayed before they are
        // read.
        Ctx->Capture();
        const TreeNode::NodeData* d = s->GetReadOnlyData();
        EXPECT_EQ(d->Bounds, grown);
        EXPECT_EQ(d->ParentBounds, Matrix2x4::Translation(x, 0).EncloseTransform(grown));
        ASSERT_NE(d->States.GetState(State_UnfilteredBounds), nullptr);
        EXPECT_EQ(d->States.GetState(State_UnfilteredBounds)->GetData<UnfilteredBoundsState>()->Bounds,
                  p->Box);
        // The container has an identity matrix and this one child, so its own bounds are exactly
        // the child's bounds in parent space.
        EXPECT_EQ(c->GetReadOnlyData()->Bounds, d->ParentBounds);
    }
    // Another provider's bounds replace the old ones; no provider keeps what the owner stored.
    Ptr<FakeProvider> q;
    q.Adopt(new FakeProvider({{}}, {0, 0, 40, 40}));
    // The filter is removed so that the new bounds must equal the new provider's box with nothing
    // added.
    s->SetFilters(nullptr);
    s->SetShape(q.GetPtr());
    Ctx->Capture();
    EXPECT_EQ(s->GetReadOnlyData()->Bounds, q->Box);
}

TEST_F(TreeCacheShapeTest, ACloneDrawsTheSameProviderAtTheSameRatio)
{
    Ptr<FakeProvider> p = Provider({{}});
    TreeContainer* c = Container(Root);
    TreeShape* s = Shape(c, p.GetPtr(), Matrix2x4::Translation(3, 4));
    s->GetWritableData(Change_ShapeParam)->ShapeParam = 0.75f;
    TreeShape* mask = Shape(nullptr, p.GetPtr());
    // Setting and clearing the mask leaves the container as it was, without a mask, before its
    // child is cloned.
    c->SetMaskNode(mask);
    c->SetMaskNode(nullptr);
    s->SetScale9Grid({1, 1, 2, 2});
    TreeNode* copy = s->CloneTree(*Ctx);
    ASSERT_NE(copy, nullptr);
    // The clone is a node of its own with its own reference, so it joins the list that TearDown
    // releases.
    Nodes.push_back(copy);
    const auto* d = static_cast<const TreeShape::NodeData*>(copy->GetReadOnlyData());
    EXPECT_EQ(d->Type, NodeType_Shape);
    EXPECT_EQ(d->pProvider.GetPtr(), p.GetPtr());
    EXPECT_EQ(d->ShapeParam, 0.75f);
    EXPECT_EQ(d->GetMatrix2D(), Matrix2x4::Translation(3, 4));
    EXPECT_NE(d->States.GetState(State_Scale9), nullptr);
    static_cast<TreeContainer*>(Root)->Add(copy);
    Deliver();
    EXPECT_NE(MeshNode(copy), nullptr);
}

TEST_F(TreeCacheShapeTest, AnotherProviderRebuildsTheLayers)
{
    Ptr<FakeProvider> one = Provider({{}}), two = Provider({{}, {}});
    TreeShape* s = Shape(Root, two.GetPtr());
    Deliver();
    auto* group = static_cast<TreeCacheShapeGroup*>(CacheOf(s));
    // The temporary pointer is gone at the end of this statement, so from here on the shape node's
    // own reference keeps the provider alive. Both the old and the new provider need a group, and
    // the group pointer taken above is used again after the Deliver.
    s->SetShape(Provider({{}, {}, {}}).GetPtr());
    Deliver();
    unsigned n = 0;
    for (TreeCacheNode* k = group->GetFirstChild(); k; k = group->GetNextChild(k))
        ++n;
    EXPECT_EQ(n, 3u);
    // A mesh node keeps drawing its layer of the new provider.
    TreeShape* t = Shape(Root, one.GetPtr());
    Deliver();
    Ptr<FakeProvider> other = Provider({{}});
    t->SetShape(other.GetPtr());
    Deliver();
    ASSERT_NE(MeshNode(t)->GetMeshKey(), nullptr);
    // Keys live in a set that hangs off the provider's handle, so finding the node's key in the
    // new provider's set proves that it no longer draws from the old one.
    EXPECT_EQ(MeshNode(t)->GetMeshKey()->GetKeySet(), other->Handle.pItem);
    // Its provider gains a layer: it becomes a group at the same place, and back.
    Ptr<FakeProvider> both = Provider({{}, {}});
    for (MeshProvider* p :
         {static_cast<MeshProvider*>(both.GetPtr()), static_cast<MeshProvider*>(one.GetPtr())})
    {
        t->SetShape(p);
        Deliver();
        // Fetched anew on each turn, because going between one layer and two replaces the cache
        // node itself.
        TreeCacheNode* n = CacheOf(t);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->IsShapeGroup(), p == both.GetPtr());
        EXPECT_EQ(n->pParent, CacheOf(Root));
        // The first shape's group is the sibling before this one, so the replacement must take the
        // old node's place in the drawing order and not be appended elsewhere.
        EXPECT_EQ(static_cast<TreeCacheContainer*>(CacheOf(Root))->GetNextChild(group), n);
        EXPECT_EQ(LsTest::CheckMirror(Root), "");
    }
}

TEST_F(TreeCacheShapeTest, AGroupRefusedForWantOfMemoryIsMadeAtTheNextPassThatChangesNothing)
{
    Ptr<FakeProvider> p = Provider({{1}});
    TreeContainer* box = Container(Root);
    TreeShape* s = Shape(box, p.GetPtr());
    Deliver();
    TreeCacheShapeMesh* m = MeshNode(s);
    ASSERT_NE(m, nullptr);
    DrawGroup* group = m->Entry.GetGroup();
    ASSERT_NE(group, nullptr);
    auto* root = static_cast<TreeCacheRoot*>(CacheOf(Root));
    // Runs only the cache's update, without a capture or a display, so allocations and group
    // changes seen below come from the update alone.
    auto pass = [&]
    {
        root->SortUpdatesByDepth();
        root->UpdateTree(Hal.GetPtr());
    };

    // Passes that change nothing keep the group and allocate nothing.
    {
        // The counter is scoped: it covers the one pass in this block, and the global heap is back
        // to normal when the block ends.
        LsTest::GlobalHeapCounter counter;
        pass();
        EXPECT_EQ(counter.Heap.Allocs, 0);
    }
    EXPECT_EQ(m->Entry.GetGroup(), group);

    // The entry leaves its group (as a new key makes it) in a pass that cannot allocate another.
    {
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        m->Entry.LeaveBatch();
        // Leaving the batch does not by itself schedule any work, so the container's range is
        // marked for update to make the pass try to form the group again.
        root->AddToUpdate(CacheOf(box), Update_Range);
        pass();
        EXPECT_EQ(m->Entry.GetGroup(), nullptr);
    }
    // Nothing changed since, yet the next pass makes it.
    pass();
    // Nothing was queued by the test before this pass, so the refused pass must itself have left
    // the work pending.
    EXPECT_NE(m->Entry.GetGroup(), nullptr);
}

TEST_F(TreeCacheShapeTest, AHundredThousandShapesMoveWithoutNewMeshes)
{
    constexpr uint32_t Count = 100000;
    Ptr<FakeProvider> p = Provider({{}});
    TreeContainer* top = Container(Root);
    std::vector<TreeShape*> shapes;
    shapes.reserve(Count);
    for (uint32_t i = 0; i < Count; ++i)
    {
        TreeShape* s = Ctx->CreateTreeShape();
        s->SetShape(p.GetPtr());
        // The x scale cycles through 1, 2 and 3 while the offsets vary freely. Offsets do not
        // enter the key, so 100000 shapes need just three mesh keys.
        s->SetMatrix(Matrix2x4(1 + float(i % 3), 0, 0, 1, float(i % 97), float(i % 89)));
        top->Add(s);
        // The container holds the shape from here on, so the raw pointer kept in the list stays
        // valid only as long as the container does.
        s->Release();
        shapes.push_back(s);
    }
    Deliver();
    std::vector<MeshKey*> keys(Count);
    for (uint32_t i = 0; i < Count; ++i)
    {
        keys[i] = MeshNode(shapes[i])->GetMeshKey();
        ASSERT_NE(keys[i], nullptr) << i;
    }
    auto* set = static_cast<MeshKeySet*>(p->Handle.pItem);
    ASSERT_NE(set, nullptr);
    const unsigned meshes = set->GetKeyCount();
    EXPECT_EQ(meshes, 3u);
    // Moving the parent changes the position of every shape but the scale of none, so neither the
    // number of keys nor any shape's key may change.
    top->SetMatrix(Matrix2x4::Translation(33.5f, -12));
    Deliver();
    EXPECT_EQ(set->GetKeyCount(), meshes);
    uint32_t same = 0;
    for (uint32_t i = 0; i < Count; ++i)
        same += MeshNode(shapes[i])->GetMeshKey() == keys[i];
    // Matches are counted and checked once, so a failure reports one number and not up to 100000
    // messages.
    EXPECT_EQ(same, Count);
}

} // namespace
