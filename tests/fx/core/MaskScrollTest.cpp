// Masks, the scroll rectangle, scale-9 grid owners and render options of display objects, on a real
// movie's render tree.
#include "fx/core/DisplayList.h"
#include "fx/load/PlaceInfo.h"
#include "render/Filters.h"
#include "render/Scale9Grid.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::DisplayListScene;
using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::PointF;
using Render::TreeNode;

namespace
{

class MaskScrollTest : public LsTest::KernelFixture
{
};

TreeNode* MaskOf(const DisplayObject* o)
{
    const Render::State* s = o->RenderNode->GetState(Render::State_MaskNode);
    return s ? static_cast<TreeNode*>(s->GetData<Render::ContextImpl::Entry>()) : nullptr;
}

std::string Tree(DisplayListScene& s)
{
    const std::string fault = FakeCore::CheckRenderSync(s.List(), s.RenderContainer());
    return fault.empty() ? s.DescribeTree() : "out of step: " + fault;
}

TEST_F(MaskScrollTest, AMaskMovesFromOneObjectToAnother)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    DisplayObject* b = s.Place(2);
    DisplayObject* d = s.Place(3);
    Matrix3x4 tilted;
    tilted.M[2][0] = 0.5f; // a 3-D matrix the detached node must give back
    tilted.M[0][3] = 40;
    b->SetMatrix3D(tilted);

    a->SetMask(b, true);
    EXPECT_EQ(a->GetMask(), b);
    EXPECT_TRUE(b->IsUsedAsMask());
    EXPECT_EQ(MaskOf(a), b->RenderNode);
    EXPECT_EQ(Tree(s), "1 3");

    d->SetMask(b, true);
    EXPECT_EQ(a->GetMask(), nullptr);
    EXPECT_EQ(MaskOf(a), nullptr);
    EXPECT_EQ(d->GetMask(), b);
    EXPECT_EQ(MaskOf(d), b->RenderNode);
    EXPECT_EQ(b->GetMask(), nullptr); // a mask answers no mask of its own
    EXPECT_EQ(Tree(s), "1 3");

    d->SetMask(nullptr, true);
    EXPECT_FALSE(b->IsUsedAsMask());
    EXPECT_FALSE(b->Flags & DisplayObjectBase::Flag_NodeDetached);
    EXPECT_EQ(b->DetachedMatrix, nullptr);
    EXPECT_EQ(s.Movie->FindDetachedNode(b).Object.GetPtr(), nullptr);
    EXPECT_EQ(Tree(s), "1 2 3");
    EXPECT_TRUE(b->RenderNode->GetReadOnlyData()->Is3D());
    EXPECT_EQ(b->RenderNode->GetMatrix(), tilted);
}

// The masked object's end gives the mask its place in the tree back.
TEST_F(MaskScrollTest, AMaskOutlivingItsOwnerIsReattached)
{
    DisplayListScene s;
    DisplayObject* a = s.Make(9);
    DisplayObject* b = s.Place(2);
    DisplayObject* c = s.Place(3);
    const Matrix2x4 m(1, 0, 0, 1, 7, 8);
    b->SetMatrix(m);
    a->SetMask(b, true);
    ASSERT_TRUE(b->IsUsedAsMask());
    EXPECT_EQ(Tree(s), "3");

    a->Release();
    EXPECT_FALSE(b->IsUsedAsMask());
    EXPECT_FALSE(b->Flags & DisplayObjectBase::Flag_NodeDetached);
    EXPECT_EQ(b->DetachedMatrix, nullptr);
    EXPECT_EQ(s.Movie->FindDetachedNode(b).Object.GetPtr(), nullptr);
    EXPECT_EQ(Tree(s), "2 3");
    EXPECT_EQ(b->RenderNode->GetReadOnlyData()->GetMatrix2D(), m);
    // It can mask again.
    c->SetMask(b, true);
    EXPECT_EQ(MaskOf(c), b->RenderNode);
}

// A mask made before it is on any display list (as a script's new shape or bitmap) is still recorded,
// so that once both are placed the movie keeps it where its own container would draw it.
TEST_F(MaskScrollTest, AMaskMadeOffTheListIsDrawnWhereItsContainerPutsIt)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    a->SetMatrix(Matrix2x4(1, 0, 0, 1, 20, 0));
    Ptr<DisplayObject> b;
    b.Adopt(s.Make(2));
    b->Parent = nullptr;
    a->SetMask(b.GetPtr(), true);
    ASSERT_EQ(a->GetMask(), b.GetPtr());
    EXPECT_EQ(s.Movie->FindDetachedNode(b.GetPtr()).Object.GetPtr(), b.GetPtr());

    b->Parent = s.Owner;
    CharPosInfo pos;
    pos.Depth = 2;
    pos.CharacterId = 2;
    s.List().AddDisplayObject(s.Owner, pos, b.GetPtr(), false);
    EXPECT_EQ(Tree(s), "1");
    b->SetMatrix(Matrix2x4(1, 0, 0, 1, 25, 5));
    s.Movie->Capture(false);
    // Under the masked object's node, at the masked object's offset taken back out.
    EXPECT_EQ(b->RenderNode->GetReadOnlyData()->GetMatrix2D(), Matrix2x4(1, 0, 0, 1, 5, 5));
}

// An object masked by its own child, removed by a script and dropped, goes with its whole subtree:
// the movie's record of the detached mask does not keep the object alive.
TEST_F(MaskScrollTest, AnObjectMaskedByItsOwnChildIsFreedOnceDropped)
{
    DisplayListScene s;
    auto* box = static_cast<DisplayObjContainer*>(s.Place(1, FakeCore::ContainerIdBase + 1));
    Ptr<DisplayObject> child;
    child.Adopt(s.Make(2));
    child->Parent = box;
    CharPosInfo pos;
    pos.Depth = 1;
    box->GetDisplayList().AddDisplayObject(box, pos, child.GetPtr(), false);
    box->SetMask(child.GetPtr(), true);
    ASSERT_EQ(box->GetMask(), child.GetPtr());
    ASSERT_EQ(s.Movie->DetachedNodes.GetSize(), 1u);

    WeakPtr<DisplayObject> boxGone(static_cast<DisplayObject*>(box));
    WeakPtr<DisplayObject> childGone(child);
    child.Clear();
    s.Owner->RemoveChildObject(box);
    EXPECT_FALSE(boxGone.GetPtr());
    EXPECT_FALSE(childGone.GetPtr());
    EXPECT_EQ(s.Movie->DetachedNodes.GetSize(), 0u);
    EXPECT_EQ(Tree(s), "");
}

// A mask that holds the masked object is refused; a scroll rectangle and a mask exclude each other;
// an object in use as a mask takes no scroll rectangle.
TEST_F(MaskScrollTest, MasksAndScrollRectanglesExcludeEachOther)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    DisplayObject* b = s.Place(2);
    a->SetMask(s.Owner, true);
    EXPECT_EQ(a->GetMask(), nullptr);
    EXPECT_FALSE(s.Owner->IsUsedAsMask());

    const double window[4] = {0, 0, 50, 50};
    a->SetScrollRect(window);
    ASSERT_NE(a->ScrollRect, nullptr);
    a->SetMask(b, true);
    EXPECT_EQ(a->ScrollRect, nullptr);
    EXPECT_EQ(MaskOf(a), b->RenderNode);

    b->SetScrollRect(window);
    EXPECT_EQ(b->ScrollRect, nullptr);
    EXPECT_EQ(a->GetMask(), b);

    a->SetScrollRect(window);
    EXPECT_EQ(a->GetMask(), nullptr);
    EXPECT_FALSE(b->IsUsedAsMask());
    EXPECT_NE(a->ScrollRect, nullptr);
    EXPECT_EQ(Tree(s), "1 2");
    a->SetScrollRect(nullptr);
    EXPECT_EQ(a->ScrollRect, nullptr);
    EXPECT_EQ(MaskOf(a), nullptr);
}

TEST_F(MaskScrollTest, TheScrollWindowShowsItsRectangleAtTheOrigin)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    const double window[4] = {10, 20, 110, 70};
    a->SetScrollRect(window);
    EXPECT_TRUE(a->GetMatrix().IsIdentity());
    EXPECT_EQ(a->RenderNode->GetReadOnlyData()->GetMatrix2D(), Matrix2x4::Translation(-10, -20));
    TreeNode* clip = MaskOf(a);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetReadOnlyData()->GetMatrix2D(), Matrix2x4::Translation(10, 20));

    struct Case
    {
        PointF Stage, Content;
        bool Inside;
    };
    const Case cases[] = {{{5, 5}, {15, 25}, true}, {{-1, 5}, {9, 25}, false}, {{101, 5}, {111, 25}, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Stage.x);
        PointF out;
        EXPECT_EQ(a->TransformPointToLocalClipped(&out, c.Stage, true, nullptr), c.Inside);
        EXPECT_FLOAT_EQ(out.x, c.Content.x);
        EXPECT_FLOAT_EQ(out.y, c.Content.y);
    }

    // Moves keep the shift: the node stays one window origin behind the object's matrix.
    a->SetMatrix(Matrix2x4::Translation(100, 0));
    a->SetY(3);
    EXPECT_EQ(a->GetMatrix(), Matrix2x4::Translation(100, 60));
    EXPECT_EQ(a->RenderNode->GetReadOnlyData()->GetMatrix2D(), Matrix2x4::Translation(90, 40));
    a->SetScrollRect(nullptr);
    EXPECT_EQ(a->RenderNode->GetReadOnlyData()->GetMatrix2D(), Matrix2x4::Translation(100, 60));
}

TEST_F(MaskScrollTest, BlendFiltersAndRendererOptions)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    a->SetBlendMode(1);
    EXPECT_EQ(a->GetBlendMode(), 0); // normal is stored as no blend state
    a->SetBlendMode(3);
    EXPECT_EQ(a->GetBlendMode(), 3);
    FakeCore::TestShape loose(nullptr, nullptr, 1); // no movie: no node can be made
    loose.SetBlendMode(1);
    EXPECT_EQ(loose.GetBlendMode(), 1);

    a->SetCacheAsBitmap(false);
    EXPECT_EQ(a->GetFilters(), nullptr);
    a->SetCacheAsBitmap(true);
    EXPECT_TRUE(a->GetCacheAsBitmap());
    a->SetCacheAsBitmap(false);
    EXPECT_FALSE(a->GetCacheAsBitmap());

    a->SetInvertedMask(true);
    a->SetBatchingDisabled(true);
    a->SetRendererFloat(2.5f);
    a->SetRendererString("glow");
    EXPECT_TRUE(a->GetInvertedMask());
    EXPECT_TRUE(a->IsBatchingDisabled());
    EXPECT_EQ(a->GetRendererFloat(), 2.5f);
    EXPECT_STREQ(a->GetRendererString().ToCStr(), "glow");
}

TEST_F(MaskScrollTest, ShapesTakeTheGridOfTheNearestOwner)
{
    struct Case
    {
        bool GridOnInner;
        Matrix2x4 ShapeMatrix; // shape to grid owner
    };
    const Case cases[] = {{true, Matrix2x4::Translation(5, 5)}, {false, Matrix2x4(2, 0, 0, 2, 10, 10)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.GridOnInner);
        DisplayListScene s;
        DisplayObject* inner = s.Place(1, FakeCore::ContainerIdBase + 1);
        inner->SetMatrix(Matrix2x4::Scaling(2, 2));
        auto* box = static_cast<DisplayObjContainer*>(inner);
        Ptr<DisplayObject> shape;
        shape.Adopt(s.Make(2));
        CharPosInfo pos;
        pos.Depth = 1;
        box->GetDisplayList().AddDisplayObject(box, pos, shape.GetPtr(), false);
        shape->SetMatrix(Matrix2x4::Translation(5, 5));
        shape->Parent = inner;
        EXPECT_EQ(shape->CreateScale9GridInfo(), nullptr);

        const Render::RectF grid{0, 0, 100, 100};
        DisplayObject* owner = c.GridOnInner ? inner : s.Owner;
        owner->SetScale9Grid(grid);
        EXPECT_EQ(owner->GetScale9Grid(), grid);
        Ptr<Render::Scale9GridInfo> info;
        info.Adopt(shape->CreateScale9GridInfo());
        ASSERT_NE(info.GetPtr(), nullptr);
        EXPECT_EQ(info->Grid, grid);
        EXPECT_EQ(info->GridMatrix, owner->GetMatrix());
        EXPECT_EQ(info->ShapeMatrix, c.ShapeMatrix);
    }
}

TEST_F(MaskScrollTest, ARefusedRecordChangesNothing)
{
    DisplayListScene s;
    DisplayObject* a = s.Place(1);
    DisplayObject* b = s.Place(2);
    const Matrix2x4 m(2, 0, 0, 2, 40, 60);
    a->SetMatrix(m);
    const double window[4] = {10, 20, 110, 70};
    {
        LsTest::GlobalHeapCounter refusing;
        refusing.Heap.RefuseAllocs = true;
        a->SetScrollRect(window);
        a->SetMask(b, true);
    }
    EXPECT_EQ(a->ScrollRect, nullptr);
    EXPECT_EQ(a->GetMask(), nullptr);
    EXPECT_FALSE(b->IsUsedAsMask());
    EXPECT_EQ(b->DetachedMatrix, nullptr);
    EXPECT_EQ(MaskOf(a), nullptr);
    EXPECT_EQ(a->GetMatrix(), m);
    EXPECT_EQ(a->RenderNode->GetReadOnlyData()->GetMatrix2D(), m);
    EXPECT_EQ(Tree(s), "1 2");
}

} // namespace
