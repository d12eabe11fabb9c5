// Render tree nodes: every operation's change bits and queueing, child lists in their three forms,
// copy-before-change of shared blocks, masks, filter margins, bounds propagation, 3-D ancestors,
// CloneTree, release order and trees too deep for recursion, viewports and the cache-node flag rule.
#include "render/tree/TreeNode.h"
#include "render/Filters.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;
using LsTest::RecordingNotify;

namespace
{

// Drives render tree nodes through the capture cycle and checks what reaches the render side. The
// fixture starts from a three-level tree, Root holding Parent holding Node, already delivered
// once, so a test sees only records of its own changes. A test changes nodes, may look at the
// active data at once, then calls Deliver to capture, take the snapshot and get the change bits by
// node. Until that call the display data still shows the previous version, which the
// copy-before-change tests rely on. The fixture keeps its creation references on the three nodes
// until TearDown.
class TreeNodeTest : public LsTest::KernelFixture
{
public:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Notify = std::make_unique<RecordingNotify>();
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
        Parent = Ctx->CreateTreeContainer();
        Node = Ctx->CreateTreeContainer();
        Root->Add(Parent);
        Parent->Add(Node);
        Deliver();
    }
    // The order matters: node references go first, then the display handle on Root, then the
    // context that created them. Notify is freed last, after the context is gone.
    void TearDown() override
    {
        Parent->Release();
        Node->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Notify.reset();
        KernelFixture::TearDown();
    }
    // Captures and takes the snapshot: the bits each entry's record carried.
    std::map<const void*, uint32_t> Deliver()
    {
        // Changes is cleared between the capture and NextCapture, so the map holds only what this
        // delivery reports. Destroyed is not cleared and keeps growing across calls. Indexing the
        // returned map with a node that has no record yields 0, so a test that must tell "no
        // record" from "no bits" uses count.
        Ctx->Capture();
        Notify->Changes.clear();
        Handle.NextCapture(Notify.get());
        std::map<const void*, uint32_t> bits;
        for (const auto& c : Notify->Changes)
            if (c.pEntry) bits[c.pEntry] = c.Bits;
        return bits;
    }
    // The local Ptr to the filter lets go on return, so the set must hold its own reference.
    // Callers often pass the temporary's pointer straight to SetFilters; that Ptr lasts only to
    // the end of the statement, after which the node's state keeps the set alive.
    Ptr<FilterSet> Blur(float blur = 40.0f)
    {
        FilterParams p(Filter_Blur);
        p.BlurX = p.BlurY = blur;
        Ptr<Filter> f;
        f.Adopt(new BlurFilter(p));
        Ptr<FilterSet> set;
        set.Adopt(new FilterSet(f.GetPtr()));
        return set;
    }

    std::unique_ptr<RecordingNotify> Notify;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    TreeContainer* Parent = nullptr;
    TreeContainer* Node = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
};

TEST_F(TreeNodeTest, EveryOperationRecordsItsBitsAndQueues)
{
    struct Case
    {
        const char* Name;
        std::function<void(TreeNodeTest&)> Do;
        uint32_t Bits;
        bool Queued;
    };
    // The rows run in order on the same node and their effects add up, so moving a row can change
    // what a later one records. ResetMatrix, for instance, yields 0x2001 rather than a plain
    // matrix bit because the row before made the node 3-D.
    const Case cases[] = {
        {"SetMatrix", [](TreeNodeTest& t) { t.Node->SetMatrix(Matrix2x4::Translation(1, 2)); }, 0x1, true},
        {"SetMatrix3D", [](TreeNodeTest& t) { t.Node->SetMatrix3D(Matrix3x4()); }, 0x2001, true},
        // The node is 3-D from the row before.
        {"ResetMatrix", [](TreeNodeTest& t) { t.Node->ResetMatrix(); }, 0x2001, false},
        {"SetVisible", [](TreeNodeTest& t) { t.Node->SetVisible(false); }, 0x4, false},
        {"SetEdgeAAMode", [](TreeNodeTest& t) { t.Node->SetEdgeAAMode(8); }, 0x20, false},
        {"SetBlendMode", [](TreeNodeTest& t) { t.Node->SetBlendMode(Blend_Multiply); }, 0x20000, true},
        {"SetScale9Grid",
         [](TreeNodeTest& t) {
             t.Node->SetScale9Grid({0, 0, 10, 10});
         },
         0x10000, false},
        {"SetFilters", [](TreeNodeTest& t) { t.Node->SetFilters(t.Blur().GetPtr()); }, 0x200002, true},
        {"SetInvertedMask", [](TreeNodeTest& t) { t.Node->SetInvertedMask(true); }, 0x40000, true},
        {"SetViewMatrix3D", [](TreeNodeTest& t) { t.Node->SetViewMatrix3D(Matrix3x4()); }, 0x80000, false},
        {"SetProjectionMatrix3D", [](TreeNodeTest& t) { t.Node->SetProjectionMatrix3D(Matrix4x4()); },
         0x100000, false},
        {"SetFormerParent", [](TreeNodeTest& t) { t.Node->SetFormerParent(t.Root); }, 0x10000, true},
        {"SetRendererString", [](TreeNodeTest& t) { t.Node->SetRendererString("x"); }, 0x400000, false},
        {"SetRendererFloat", [](TreeNodeTest& t) { t.Node->SetRendererFloat(2); }, 0x400000, false},
        {"DisableBatching", [](TreeNodeTest& t) { t.Node->DisableBatching(true); }, 0x400000, false},
        {"Insert",
         [](TreeNodeTest& t)
         {
             TreeContainer* c = t.Ctx->CreateTreeContainer();
             t.Node->Insert(0, c);
             c->Release();
         },
         0x100, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        c.Do(*this);
        // Read before Deliver, since delivering empties the propagate queue. ResetMatrix shows
        // this: it expects false right after SetMatrix3D had queued the same node.
        EXPECT_EQ(Node->IsQueuedForPropagate(), c.Queued);
        const auto bits = Deliver();
        ASSERT_TRUE(bits.count(Node));
        // Exact equality, so an extra bit fails the row as much as a missing one. 0x2001, for
        // example, is 0x2000 for the change to 3-D together with 0x1 for the matrix.
        EXPECT_EQ(bits.at(Node), c.Bits);
    }
    // Removing the inserted child, a shape's content and a root's viewport.
    Node->Remove(0, 1);
    EXPECT_TRUE(Node->IsQueuedForPropagate());
    EXPECT_EQ(Deliver()[Node], 0x200u);
    TreeShape* shape = Ctx->CreateTreeShape();
    Node->Add(shape);
    Deliver();
    Ptr<MeshProvider> provider;
    provider.Adopt(new MeshProvider);
    shape->SetShape(provider.GetPtr());
    // The shape's insertion was delivered beforehand, so both the queue flag and the 0x400 below
    // can only come from SetShape.
    EXPECT_TRUE(shape->IsQueuedForPropagate());
    EXPECT_EQ(Deliver()[shape], 0x400u);
    EXPECT_EQ(provider->GetRefCount(), 2);
    Node->Remove(0, 1);
    shape->Release();
    Root->SetViewport(Viewport(10, 10, 0, 0, 10, 10));
    EXPECT_EQ(Deliver()[Root], 0x1000u);
}

// Each setter gets the value the node already has: visible, mode 0, no filters, the root's own
// viewport. An empty filter set counts as no filters, both when there are none to remove and when
// it replaces a real set.
TEST_F(TreeNodeTest, UnchangedValuesRecordNothing)
{
    Node->SetVisible(true);
    Node->SetEdgeAAMode(0);
    Node->SetFilters(nullptr);
    Ptr<FilterSet> empty;
    empty.Adopt(new FilterSet);
    Node->SetFilters(empty.GetPtr());
    Root->SetViewport(Root->GetReadOnlyData()->VP);
    EXPECT_TRUE(Deliver().empty());
    // An empty set removes filters that are there.
    Node->SetFilters(Blur().GetPtr());
    Deliver();
    Node->SetFilters(empty.GetPtr());
    EXPECT_EQ(Node->GetState(State_Filters), nullptr);
    EXPECT_FALSE(Node->GetReadOnlyData()->Flags & NodeFlag_HasFilters);
}

TEST_F(TreeNodeTest, ANewRootHoldsAUnitViewportAndEveryFieldCounts)
{
    const Viewport& vp = Root->GetReadOnlyData()->VP;
    EXPECT_EQ(vp.Width, 1);
    EXPECT_EQ(vp.Height, 1);
    EXPECT_EQ(vp.BufferWidth, 0);
    EXPECT_EQ(vp.Scale, 1.0f);
    EXPECT_EQ(vp.AspectRatio, 1.0f);
    // Thirteen passes cover the ten values from BufferWidth on, then Flags, Scale and AspectRatio.
    // Each pass copies the current viewport and alters one field, so that field alone must make
    // SetViewport record a change. A field added to Viewport needs a pass of its own.
    for (int field = 0; field < 13; ++field)
    {
        SCOPED_TRACE(field);
        Viewport next = Root->GetReadOnlyData()->VP;
        if (field < 10)
            (&next.BufferWidth)[field] += 1;
        else if (field == 10)
            next.Flags ^= 1;
        else if (field == 11)
            next.Scale += 1;
        else
            next.AspectRatio += 1;
        Root->SetViewport(next);
        EXPECT_EQ(Deliver()[Root], 0x1000u);
    }
}

// Up to two children sit inline and the third moves the list to a block. The order goes from [0]
// to [1, 0] to [1, 2, 0], and removing two from the front leaves [0], inline again. A reference
// count of 2 is the test's own plus the parent's.
TEST_F(TreeNodeTest, ChildListsGoInlineToBlocksAndBack)
{
    std::vector<TreeContainer*> kids;
    for (int i = 0; i < 3; ++i)
        kids.push_back(Ctx->CreateTreeContainer());
    EXPECT_TRUE(Node->Add(kids[0]));
    EXPECT_TRUE(Node->Insert(0, kids[1])); // index 0 moves the first child to the tail
    EXPECT_FALSE(Node->GetReadOnlyData()->IsBlock());
    EXPECT_EQ(Node->GetAt(0), kids[1]);
    EXPECT_EQ(Node->GetAt(1), kids[0]);
    EXPECT_TRUE(Node->Insert(1, kids[2]));
    EXPECT_TRUE(Node->GetReadOnlyData()->IsBlock());
    EXPECT_EQ(Node->GetReadOnlyData()->GetCapacity(), 6u);
    EXPECT_EQ(Node->GetAt(1), kids[2]);
    EXPECT_EQ(kids[2]->GetParent(), Node);
    EXPECT_EQ(kids[2]->GetRefCount(), 2u);
    EXPECT_FALSE(Node->Insert(5, kids[0])); // past the count: nothing changes
    EXPECT_EQ(Node->GetChildCount(), 3u);
    // The range starts inside the list but ends at 7, past the count of 3. It is refused as a
    // whole, not cut down to the one child it does cover.
    Node->Remove(2, 5); // past the count
    EXPECT_EQ(Node->GetChildCount(), 3u);
    Node->Remove(0, 2);
    EXPECT_FALSE(Node->GetReadOnlyData()->IsBlock());
    EXPECT_EQ(Node->GetChildCount(), 1u);
    EXPECT_EQ(Node->GetAt(0), kids[0]);
    EXPECT_EQ(kids[1]->GetParent(), nullptr);
    EXPECT_EQ(kids[1]->GetRefCount(), 1u);
    Node->Remove(0, 1);
    EXPECT_EQ(Node->GetChildCount(), 0u);
    for (auto* k : kids)
        k->Release();
}

TEST_F(TreeNodeTest, BlocksGrowByHalfAndShrinkWhenSparse)
{
    std::vector<TreeContainer*> kids;
    for (int i = 0; i < 20; ++i)
    {
        kids.push_back(Ctx->CreateTreeContainer());
        Node->Add(kids.back());
    }
    // 6, then (n + n/2 + 1) with the low bits cleared and bit 1 set: 10, 18, 30.
    EXPECT_EQ(Node->GetReadOnlyData()->GetCapacity(), 30u);
    Node->Remove(0, 8); // 12 left of 30: at most half and above 10: a new block of 14
    EXPECT_EQ(Node->GetReadOnlyData()->GetCapacity(), 14u);
    // The survivors move to the front in their old order, so index 0 is the former ninth child and
    // index 11 the last one.
    EXPECT_EQ(Node->GetAt(0), kids[8]);
    EXPECT_EQ(Node->GetAt(11), kids[19]);
    Node->Remove(0, 12);
    for (auto* k : kids)
        k->Release();
}

TEST_F(TreeNodeTest, AChangedContainerCopiesItsSharedBlockBeforeInserting)
{
    std::vector<TreeContainer*> kids;
    for (int i = 0; i < 4; ++i)
    {
        kids.push_back(Ctx->CreateTreeContainer());
        if (i < 3) Node->Add(kids.back());
    }
    Deliver();
    Node->SetMatrix(Matrix2x4::Translation(1, 0)); // the clone shares the block
    // A capacity of 0 marks the block as shared with the displayed version. The next insertion
    // must copy it first; writing in place would make the fourth child appear in the displayed
    // list before it is delivered.
    EXPECT_EQ(Node->GetReadOnlyData()->GetCapacity(), 0u);
    Node->Add(kids[3]);
    EXPECT_EQ(Node->GetChildCount(), 4u);
    EXPECT_EQ(Node->GetDisplayData()->GetChildCount(), 3u); // the displayed list is unchanged
    Deliver();
    EXPECT_EQ(Node->GetDisplayData()->GetChildCount(), 4u);
    Node->Remove(0, 4);
    for (auto* k : kids)
        k->Release();
}

// Replace and Swap leave the list, parents and counts as the matching Remove and Insert would, in
// every list form; a shared block is copied, never changed under the displayed version.
TEST_F(TreeNodeTest, ReplaceAndSwapActAsRemoveThenInsertInEveryListForm)
{
    // One and two children use the inline forms, three and seven use blocks, seven being more than
    // the first block's capacity of 6. The shared passes change the matrix first, so the active
    // data is a clone that still shares its list with the displayed version.
    for (uint32_t n : {1u, 2u, 3u, 7u})
        for (bool shared : {false, true})
        {
            SCOPED_TRACE(testing::Message() << n << " children, shared " << shared);
            std::vector<TreeContainer*> kids;
            for (uint32_t i = 0; i < n; ++i)
            {
                kids.push_back(Ctx->CreateTreeContainer());
                Node->Add(kids.back());
            }
            TreeContainer* extra = Ctx->CreateTreeContainer();
            Deliver();
            if (shared) Node->SetMatrix(Matrix2x4::Translation(float(n), 0));
            const uint32_t last = n - 1;
            EXPECT_TRUE(Node->Replace(0, Node->GetAt(0))); // itself: nothing moves, counts stay
            EXPECT_EQ(kids[0]->GetRefCount(), 2u);
            ASSERT_TRUE(Node->Replace(last, extra));
            EXPECT_EQ(Node->GetAt(last), extra);
            EXPECT_EQ(extra->GetParent(), Node);
            EXPECT_EQ(extra->GetRefCount(), 2u);
            EXPECT_EQ(kids[last]->GetParent(), nullptr);
            // The removed child is down to the test's reference although the displayed version
            // still lists it. Only the active list counts its children; the displayed one holds
            // plain pointers.
            EXPECT_EQ(kids[last]->GetRefCount(), 1u);
            EXPECT_EQ(Node->GetDisplayData()->GetAt(last), kids[last]);
            std::vector<TreeNode*> want(kids.begin(), kids.end());
            want[last] = extra;
            if (n > 1)
            {
                // With three children the list is now [0, 1, extra] and becomes [extra, 1, 0].
                // Swapping keeps parents and counts as they are.
                ASSERT_TRUE(Node->Swap(0, last));
                std::swap(want[0], want[last]);
                EXPECT_EQ(kids[0]->GetParent(), Node);
                EXPECT_EQ(kids[0]->GetRefCount(), 2u);
            }
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(Node->GetAt(i), want[i]) << i;
            EXPECT_EQ(Node->GetChildCount(), n);
            EXPECT_TRUE(Node->IsQueuedForPropagate());
            // Masked to the insert bit 0x100 and the remove bit 0x200, because the shared passes
            // also carry the matrix change.
            EXPECT_EQ(Deliver()[Node] & 0x300u, 0x300u);
            EXPECT_EQ(Node->GetDisplayData()->GetAt(0), want[0]);
            // Out of range or null: refused, nothing recorded.
            EXPECT_FALSE(Node->Replace(n, kids[last]));
            EXPECT_FALSE(Node->Replace(0, nullptr));
            EXPECT_FALSE(Node->Swap(0, n));
            EXPECT_EQ(Deliver().count(Node), 0u);
            Node->Remove(0, n);
            for (auto* k : kids)
                k->Release();
            extra->Release();
        }
}

TEST_F(TreeNodeTest, MasksAreCountedOnceAndReleasedOnce)
{
    TreeContainer* a = Ctx->CreateTreeContainer();
    TreeContainer* b = Ctx->CreateTreeContainer();
    Node->SetMaskNode(a);
    // One count is the test's and one the owner's. The mask's link back to its owner,
    // State_MaskOwner, must not count the owner, or the two would keep each other alive.
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(a->GetParent(), Node);
    EXPECT_TRUE(a->GetReadOnlyData()->Flags & NodeFlag_IsMask);
    EXPECT_TRUE(Node->GetReadOnlyData()->Flags & NodeFlag_HasMask);
    ASSERT_NE(a->GetState(State_MaskOwner), nullptr);
    auto bits = Deliver();
    EXPECT_EQ(bits[a] & 0x80u, 0x80u);
    EXPECT_EQ(bits[Node], 0x40000u);
    Node->SetMaskNode(b); // the replaced mask is released once and stops being a mask
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_FALSE(a->GetReadOnlyData()->Flags & NodeFlag_IsMask);
    EXPECT_EQ(a->GetState(State_MaskOwner), nullptr);
    EXPECT_EQ(b->GetRefCount(), 2u);
    Node->SetMaskNode(nullptr);
    EXPECT_EQ(b->GetRefCount(), 1u);
    EXPECT_FALSE(Node->GetReadOnlyData()->Flags & NodeFlag_HasMask);
    // A dying node lets go of its mask.
    TreeContainer* owner = Ctx->CreateTreeContainer();
    owner->SetMaskNode(a);
    // This drops the owner's last reference. The mask outlives it and must lose its count and its
    // mask flag, so that it can serve as an ordinary node or as another node's mask.
    owner->Release();
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_FALSE(a->GetReadOnlyData()->Flags & NodeFlag_IsMask);
    a->Release();
    b->Release();
}

TEST_F(TreeNodeTest, FilterMarginsFollowTheirKinds)
{
    struct Case
    {
        const char* Name;
        uint32_t Type;
        float Blur, OffsetX;
        uint32_t Passes;
        RectF Expected;
    };
    // Expected rectangles start from 0, 0, 100, 100. For the shadow, 15.5 rounds up to 16 and the
    // final step adds 10, giving -26 on the left. For the bevel the margin is 30 on each side, and
    // the offset of 3 counts twice, so only the right edge reaches 136.
    const Case cases[] = {
        // One pixel and one pass: only the final 10-twip step.
        {"one-pixel blur", Filter_Blur, 20, 0, 1, {-10, -10, 110, 110}},
        {"blur 40 twice", Filter_Blur, 40, 0, 2, {-30, -30, 130, 130}},
        // The left edge moves out by ceil(15.5) before the final step; the right edge does not.
        {"drop shadow left", Filter_DropShadow, 20, -15.5f, 1, {-26, -10, 110, 110}},
        {"bevel doubles", Filter_Bevel, 40, 3, 1, {-30, -30, 136, 130}},
        {"glow ignores offsets", Filter_Glow, 20, 50, 1, {-10, -10, 110, 110}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FilterParams p(c.Type);
        p.BlurX = p.BlurY = c.Blur;
        p.Passes = c.Passes;
        p.OffsetX = c.OffsetX;
        Ptr<Filter> f;
        if (c.Type == Filter_Blur)
            f.Adopt(new BlurFilter(p));
        else if (c.Type == Filter_Glow)
            f.Adopt(new GlowFilter(p));
        else if (c.Type == Filter_DropShadow)
            f.Adopt(new DropShadowFilter(p, 0, 0));
        else
            f.Adopt(new BevelFilter(p, 0, 0));
        // Written into the finished filter, so the row's offset holds whatever the constructor
        // made of its parameters. The cast is unchecked and relies on the kinds built above
        // deriving from ParamsFilter.
        static_cast<ParamsFilter*>(f.GetPtr())->Params.OffsetX = c.OffsetX;
        RectF r{0, 0, 100, 100};
        ExpandBoundsByFilter(f.GetPtr(), &r);
        EXPECT_EQ(r, c.Expected);
    }
    Ptr<Filter> d;
    // The arguments -4 and 2 push the right edge out by 40 and the bottom by 20, ten per unit with
    // the sign ignored. The left and top edges stay.
    d.Adopt(new DisplacementMapFilter(nullptr, {}, 1, 1, 0, -4, 2, Color()));
    RectF r{0, 0, 100, 100};
    ExpandBoundsByFilter(d.GetPtr(), &r);
    EXPECT_EQ(r, (RectF{0, 0, 140, 120}));
}

// Shapes of the mesh subsystem compute their own bounds; this one has fixed ones.
struct BoxData : TreeShape::NodeData
{
    BoxData() { Bounds = ParentBounds = {0, 0, 100, 50}; }
    // Has to allocate and copy a full BoxData. Cloning as the base type would lose the overrides
    // below, and the box would stop having fixed bounds after its first change. Returns null when
    // the heap has no room.
    ContextImpl::EntryData* Clone(MemoryHeap* heap) const override
    {
        void* b = heap->Alloc(sizeof(BoxData), alignof(BoxData));
        return b ? new (b) BoxData(*this) : nullptr;
    }
    // Leaves the fixed bounds alone and only reports whether the box counts towards its parent,
    // which is how hiding it later empties the container.
    bool PropagateUp(ContextImpl::Entry*) const override { return IsVisible(); }
};

TEST_F(TreeNodeTest, BoundsPropagateThroughFiltersAndMatrices)
{
    void* block = Ctx->GetHeap()->Alloc(sizeof(BoxData), alignof(BoxData));
    auto* box = static_cast<TreeShape*>(Ctx->CreateEntry(new (block) BoxData));
    Node->Add(box);
    Node->SetMatrix(Matrix2x4::Translation(10, 20));
    Node->SetFilters(Blur(20).GetPtr());
    auto bits = Deliver();
    // The blur of 20 adds 10 on each side: 0, 0, 100, 50 becomes -10, -10, 110, 60. The
    // translation by 10, 20 then gives 0, 10, 120, 80 in the parent's space. Parent and Root have
    // no matrix of their own, so they repeat that box.
    EXPECT_EQ(Node->GetReadOnlyData()->Bounds, (RectF{-10, -10, 110, 60}));
    EXPECT_EQ(Node->GetReadOnlyData()->ParentBounds, (RectF{0, 10, 120, 80}));
    EXPECT_EQ(bits[Node] & 0x9u, 0x9u);
    EXPECT_EQ(Parent->GetReadOnlyData()->Bounds, (RectF{0, 10, 120, 80}));
    EXPECT_EQ(Root->GetReadOnlyData()->Bounds, (RectF{0, 10, 120, 80}));
    const State* raw = Node->GetState(State_UnfilteredBounds);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetData<UnfilteredBoundsState>()->Bounds, (RectF{0, 0, 100, 50}));
    // Unchanged bounds stop at the first node.
    Node->SetBlendMode(Blend_Add);
    bits = Deliver();
    // The blend mode queues the node, but its recomputed bounds come out the same, so no bounds
    // bit is added and the parent gets no record.
    EXPECT_EQ(bits[Node], 0x20000u);
    EXPECT_FALSE(bits.count(Parent));
    // A container whose children are all invisible gets zero bounds.
    box->SetVisible(false);
    Deliver();
    // Node still has its blur and translation here, yet an empty container gets neither margin nor
    // offset.
    EXPECT_EQ(Node->GetReadOnlyData()->Bounds, RectF{});
    EXPECT_EQ(Root->GetReadOnlyData()->Bounds, RectF{});
    Node->Remove(0, 1);
    box->Release();
}

TEST_F(TreeNodeTest, ThreeDimensionalNodesMarkTheirAncestorsOnce)
{
    TreeContainer* leaf = Ctx->CreateTreeContainer();
    Node->Add(leaf);
    Deliver();
    leaf->SetMatrix3D(Matrix3x4());
    // Checked before Deliver: the flag reaches the ancestors within SetMatrix3D itself, not during
    // the capture.
    for (TreeNode* a :
         {static_cast<TreeNode*>(Node), static_cast<TreeNode*>(Parent), static_cast<TreeNode*>(Root)})
        EXPECT_TRUE(a->GetReadOnlyData()->Flags & NodeFlag_3DDescendant);
    auto bits = Deliver();
    EXPECT_EQ(bits[Node], 0x2001u);
    EXPECT_EQ(bits[Root], 0x2001u);
    // The leaf is already 3-D, so only its matrix bit is recorded and the walk up to the ancestors
    // has nothing to mark.
    leaf->SetMatrix3D(Matrix3x4());
    bits = Deliver();
    EXPECT_FALSE(bits.count(Node));
    EXPECT_EQ(bits[leaf], 0x1u);
    leaf->ResetMatrix();
    EXPECT_EQ(Deliver()[leaf], 0x2001u);
    Node->Remove(0, 1);
    leaf->Release();
}

TEST_F(TreeNodeTest, CloneTreeClonesMasksAndSkipsTheMaskOwner)
{
    TreeContainer* mask = Ctx->CreateTreeContainer();
    TreeContainer* child = Ctx->CreateTreeContainer();
    Node->SetMaskNode(mask);
    Node->Add(child);
    Node->SetBlendMode(Blend_Screen);
    Node->SetMatrix(Matrix2x4::Translation(3, 4));
    Context other;
    TreeNode* copy = Node->CloneTree(other);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetRefCount(), 1u);
    EXPECT_EQ(copy->GetContext(), &other);
    auto* c = static_cast<TreeContainer*>(copy);
    EXPECT_EQ(c->GetChildCount(), 1u);
    EXPECT_NE(c->GetAt(0), child);
    const State* m = copy->GetState(State_MaskNode);
    ASSERT_NE(m, nullptr);
    auto* maskCopy = static_cast<TreeNode*>(m->GetData<ContextImpl::Entry>());
    EXPECT_NE(maskCopy, mask);
    // The copied mask is held by its new owner alone, while the copy itself carries one reference
    // that belongs to the caller.
    EXPECT_EQ(maskCopy->GetRefCount(), 1u);
    EXPECT_EQ(copy->GetState(State_MaskOwner), nullptr);
    EXPECT_EQ(copy->GetState(State_BlendMode)->Data, uintptr_t(Blend_Screen));
    EXPECT_EQ(copy->GetMatrix().M[0][3], 3.0f);
    copy->Release();
    other.Capture();
    Node->Remove(0, 1);
    Node->SetMaskNode(nullptr);
    mask->Release();
    child->Release();
}

TEST_F(TreeNodeTest, AReleasedSubtreeReachesTheRenderSideChildrenFirst)
{
    TreeContainer* a = Ctx->CreateTreeContainer();
    TreeContainer* b = Ctx->CreateTreeContainer();
    TreeContainer* c = Ctx->CreateTreeContainer();
    TreeContainer* mask = Ctx->CreateTreeContainer();
    a->Add(b);
    a->Add(c);
    b->SetMaskNode(mask);
    Node->Add(a);
    // Gives up the creation references, so the tree is the only holder and the single Remove below
    // destroys all four nodes.
    for (TreeContainer* n : {a, b, c, mask})
        n->Release();
    Deliver();
    const size_t before = Notify->Destroyed.size();
    Node->Remove(0, 1);
    Deliver();
    // Takes only the entries added since the count above, because Deliver does not clear
    // Destroyed. The checks fix a mask before its owner and children before their parent, but
    // leave the order of the siblings b and c open.
    const std::vector<ContextImpl::Entry*> destroyed(Notify->Destroyed.begin() + before,
                                                     Notify->Destroyed.end());
    ASSERT_EQ(destroyed.size(), 4u);
    auto at = [&](TreeNode* n)
    { return std::find(destroyed.begin(), destroyed.end(), n) - destroyed.begin(); };
    EXPECT_LT(at(mask), at(b));
    EXPECT_LT(at(b), at(a));
    EXPECT_LT(at(c), at(a));
}

// A chain of containers, each holding the next as its child or (every other level) as its mask.
struct DeepChain
{
    static constexpr uint32_t Levels = 1000000;
    uint32_t Built = 0, Cloned = 0, ClonedMasks = 0;
    // Starts at a value no release can leave, so a run that ends early cannot pass for a leaf that
    // reached 0.
    uint64_t LeafCountAfterRelease = ~uint64_t(0);

    static int Run(Thread*, void* data)
    {
        auto* self = static_cast<DeepChain*>(data);
        Context ctx;
        // Built from the leaf up, so that each insertion's own-subtree check looks at one node.
        TreeContainer* leaf = ctx.CreateTreeContainer();
        TreeContainer* top = leaf;
        self->Built = 1;
        // Odd steps attach the chain so far as a child, even steps as a mask. Releasing top after
        // attaching it leaves the new node as its only holder, so one release at the end takes
        // down the entire chain. A failed creation ends the loop, and Built then shows how far it
        // got.
        for (uint32_t i = 1; i < Levels && top; ++i)
        {
            TreeContainer* next = ctx.CreateTreeContainer();
            if (!next) break;
            if (i % 2)
                next->Add(top);
            else
                next->SetMaskNode(top);
            top->Release();
            top = next;
            ++self->Built;
        }
        TreeNode* copy = top->CloneTree(ctx);
        // Follows the copy downwards without recursion. Each level has either a mask or one child,
        // and the leaf has neither, which ends the loop.
        for (TreeNode* n = copy; n; ++self->Cloned)
        {
            auto* container = static_cast<TreeContainer*>(n);
            const State* m = n->GetState(State_MaskNode);
            self->ClonedMasks += m != nullptr;
            n = m                            ? static_cast<TreeNode*>(m->GetData<ContextImpl::Entry>())
                : container->GetChildCount() ? container->GetAt(0)
                                             : nullptr;
        }
        top->Release();
        // Entries stay addressable until their snapshot is freed.
        self->LeafCountAfterRelease = leaf->GetRefCount();
        if (copy) copy->Release();
        return 0;
    }
};

TEST_F(TreeNodeTest, AMillionDeepChainClonesAndReleasesOnAnEightMegabyteStack)
{
    DeepChain chain;
    Ptr<Thread> worker;
    // 8 << 20 is 8388608 bytes, about eight per level, so a clone or release that recursed once
    // per level would overflow this stack.
    worker.Adopt(new Thread(&DeepChain::Run, &chain, 8 << 20));
    ASSERT_TRUE(worker->Start());
    // The worker writes its results into chain, a local here, so it must finish before they are
    // read and before chain goes out of scope.
    worker->Wait(WaitForever);
    EXPECT_EQ(chain.Built, DeepChain::Levels);
    EXPECT_EQ(chain.Cloned, DeepChain::Levels);
    // Masks come from the even steps between 1 and 999999, which makes 499999 of them.
    EXPECT_EQ(chain.ClonedMasks, (DeepChain::Levels - 1) / 2);
    EXPECT_EQ(chain.LeafCountAfterRelease, 0u);
}

TEST_F(TreeNodeTest, CopyRenderPropertiesTakesTheVisibleLook)
{
    TreeContainer* src = Ctx->CreateTreeContainer();
    src->SetVisible(false);
    src->SetMatrix3D(Matrix3x4());
    src->SetProjectionMatrix3D(Matrix4x4());
    src->SetBlendMode(Blend_Darken);
    src->SetScale9Grid({1, 1, 5, 5});
    // Gives Node a blend mode of its own first, to show that the copy replaces an existing state
    // and does not only fill in absent ones.
    Node->SetBlendMode(Blend_Add);
    Node->CopyRenderProperties(src);
    const auto* d = Node->GetReadOnlyData();
    EXPECT_FALSE(d->IsVisible());
    EXPECT_TRUE(d->Is3D());
    EXPECT_TRUE(d->Flags & NodeFlag_HasProjection);
    EXPECT_EQ(Node->GetState(State_BlendMode)->Data, uintptr_t(Blend_Darken));
    ASSERT_NE(Node->GetState(State_Scale9), nullptr);
    src->Release();
}

TEST_F(TreeNodeTest, UserDataSettersMakeNewBlocks)
{
    Node->SetRendererString("first");
    Deliver();
    // Points into the displayed version, which the setters below must not write to. Each of them
    // makes a new block that carries over the earlier values, so the active flags end as 7, one
    // bit per setter, while this block keeps only the string bit.
    const State* shown = Node->GetDisplayData()->States.GetState(State_UserData);
    Node->SetRendererFloat(2.5f);
    Node->DisableBatching(true);
    EXPECT_EQ(Node->GetRendererString(), String("first"));
    EXPECT_EQ(Node->GetRendererFloat(), 2.5f);
    EXPECT_TRUE(Node->IsBatchingDisabled());
    // The displayed version's block is untouched.
    EXPECT_EQ(shown->GetData<UserDataState>()->Flags, uint32_t(UserDataState::Data_String));
    EXPECT_EQ(Node->GetState(State_UserData)->GetData<UserDataState>()->Flags, 7u);
}

TEST(TreeContainerCacheFlags, EdgeAAMaskAndVisibility)
{
    struct Case
    {
        uint16_t Node;
        bool HasParent;
        uint16_t Parent;
        uint16_t Expected;
    };
    const uint16_t v = NodeFlag_Visible;
    // The two bits in 0xC hold the edge mode. A node's own mode wins over its parent's (4 stays 4
    // under a parent with 8), a node without one takes the parent's, and without a parent it falls
    // back to 4. The fifth row shows that an invisible node still inherits the mode but does not
    // become visible.
    for (const Case& c :
         {Case{v, false, 0, uint16_t(v | 4)}, Case{uint16_t(v | 8), false, 0, uint16_t(v | 8)},
          Case{v, true, 0xC, uint16_t(v | 0xC)}, Case{uint16_t(v | 4), true, 8, uint16_t(v | 4)},
          Case{0, true, 8, 8}, Case{uint16_t(NodeFlag_IsMask | NodeFlag_3D), false, 0, 0x264}})
    {
        SCOPED_TRACE(c.Node);
        EXPECT_EQ(TreeContainer::GetCacheNodeFlags(c.Node, c.HasParent ? &c.Parent : nullptr), c.Expected);
    }
}

} // namespace
