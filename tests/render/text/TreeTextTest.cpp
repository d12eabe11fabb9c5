// Text nodes: the layout rebuilt once per snapshot from the document view, bounds from the layout, the
// text filter as filter descriptors, and snapshot copies keeping the old view and layout.
#include "render/text/TreeText.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// A view that lays out one rectangle of its bounds, counting formats and layouts.
class FakeView final : public Text::DocumentViewBase
{
public:
    void AddViewRef() override { ++Refs; }
    void ReleaseViewRef() override { --Refs; }
    uint8_t GetReformatFlags() const override { return Reformat; }
    // Clears the flags as it counts, so GetReformatFlags answers 0 afterwards until a test sets
    // Reformat again.
    void Format() override
    {
        ++Formats;
        Reformat = 0;
    }
    // Fills in only bounds and a colour, no glyphs; the node bounds the tests compare come
    // straight from the Bounds field.
    void CreateTextLayout(Text::TextLayoutBuilder* b) override
    {
        ++Layouts;
        b->Bounds = Bounds;
        b->SetColor(0xFF000000);
    }
    const Text::TextFilter& GetTextFilter() const override { return Filter; }

    // Starts at 1 for the fixture's own hold, so a count of 2 means the node's data holds one
    // more.
    std::atomic<int> Refs{1};
    uint8_t Reformat = 0;
    int Formats = 0, Layouts = 0;
    RectF Bounds{0, 0, 100, 40};
    Text::TextFilter Filter;
};

// Drives one text node under a root from a single thread: a test edits the node, then Deliver
// captures and takes the snapshot at once, so both the editing and the display side can be
// inspected in turn.
class TreeTextTest : public LsTest::KernelFixture
{
public:
    // Ends with a delivery so that the changes from creating and adding the node are used up here;
    // the bits a test reads later come from its own edits.
    void SetUp() override
    {
        KernelFixture::SetUp();
        Notify = std::make_unique<LsTest::RecordingNotify>();
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
        Text = TreeText::Create(*Ctx);
        ASSERT_NE(Text, nullptr);
        Root->Add(Text);
        Deliver();
    }
    // The node, root, handle and context go before the view's count is read, because data versions
    // may hold a view reference until the context is gone.
    void TearDown() override
    {
        Text->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        EXPECT_EQ(View.Refs, 1) << "every data version gave its view reference back";
        Notify.reset();
        KernelFixture::TearDown();
    }
    // Captures and takes one snapshot, returning the change bits by entry. An entry that did not
    // change is missing from the map, so indexing it gives 0.
    std::map<const void*, uint32_t> Deliver()
    {
        Ctx->Capture();
        // Emptied first, or the map would also pick up the bits of earlier snapshots.
        Notify->Changes.clear();
        Handle.NextCapture(Notify.get());
        std::map<const void*, uint32_t> bits;
        for (const auto& c : Notify->Changes)
            if (c.pEntry) bits[c.pEntry] = c.Bits;
        return bits;
    }

    FakeView View; // outlives the snapshots that hold it
    std::unique_ptr<LsTest::RecordingNotify> Notify;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    TreeText* Text = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
};

} // namespace

TEST_F(TreeTextTest, NewNodeHasNoBounds)
{
    EXPECT_EQ(Text->GetReadOnlyData()->Type, NodeType_Text);
    // With neither view nor layout the parent bounds must stay empty too, not become a point at
    // (5, 5).
    Text->SetMatrix(Matrix2x4(1, 0, 0, 1, 5, 5));
    Deliver();
    EXPECT_EQ(Text->GetReadOnlyData()->Bounds, RectF());
    EXPECT_EQ(Text->GetReadOnlyData()->ParentBounds, RectF());
    TreeText::FilterDesc d[3];
    EXPECT_EQ(Text->GetFilters(d, 3), 0u);
}

TEST_F(TreeTextTest, LayoutIsRebuiltOncePerSnapshot)
{
    FakeView& view = View;
    view.Reformat = Text::DocumentViewBase::Reformat_Full;
    Text->SetDocumentView(&view);
    EXPECT_EQ(view.Refs, 2);
    Text->SetMatrix(Matrix2x4(2, 0, 0, 2, 10, 20));
    // Setting the view and ten notifications are all pending at once; no layout may run until the
    // capture, and then just one.
    for (int i = 0; i < 10; ++i)
        Text->NotifyLayoutChanged();
    EXPECT_EQ(view.Layouts, 0);
    auto bits = Deliver();
    EXPECT_EQ(view.Formats, 1);
    EXPECT_EQ(view.Layouts, 1);
    const TreeText::NodeData* d = Text->GetReadOnlyData();
    ASSERT_NE(d->pLayout, nullptr);
    EXPECT_EQ(Memory::GetAllocHeap(d->pLayout->pData), Memory::GetAllocHeap(d)) << "in the node's heap";
    EXPECT_EQ(d->LayoutFlagBits, 0);
    EXPECT_EQ(d->Bounds, (RectF{0, 0, 100, 40}));
    // Scale 2 then offset (10, 20): x runs from 0 * 2 + 10 = 10 to 100 * 2 + 10 = 210, y from 20
    // to 40 * 2 + 20 = 100.
    EXPECT_EQ(d->ParentBounds, (RectF{10, 20, 210, 100}));
    EXPECT_EQ(bits[Text], uint32_t(Change_Matrix | Change_Content | Change_Bounds));
    EXPECT_EQ(Text->GetDisplayData()->pLayout, d->pLayout);

    // Unchanged bounds record no change; a moved node does.
    Text->NotifyLayoutChanged();
    bits = Deliver();
    EXPECT_EQ(view.Layouts, 2);
    EXPECT_EQ(bits[Text], uint32_t(Change_Content));
    Text->SetTranslation(0, 0);
    bits = Deliver();
    // No content bit: moving the node changes its parent bounds but does not rebuild the layout.
    EXPECT_EQ(bits[Text], uint32_t(Change_Matrix | Change_Bounds));
    // Only x moved, from 10 to 0, so the right edge is 200 while y keeps 20 to 100.
    EXPECT_EQ(Text->GetReadOnlyData()->ParentBounds, (RectF{0, 20, 200, 100}));

    Text->SetDocumentView(nullptr);
    Deliver();
    EXPECT_EQ(Text->GetReadOnlyData()->pView, nullptr);
}

TEST_F(TreeTextTest, SnapshotCopiesKeepTheOldLayout)
{
    Text::TextLayoutBuilder b;
    b.Bounds = RectF{0, 0, 50, 10};
    Text->SetLayout(b);
    Deliver();
    // Holds its own reference, so the old layout stays readable after the node has moved on to the
    // next one.
    Ptr<Text::TextLayout> shown = Text->GetDisplayData()->pLayout;
    ASSERT_NE(shown, nullptr);
    b.Bounds = RectF{0, 0, 70, 10};
    Text->SetLayout(b);
    // Until the next snapshot the render side still draws the old layout.
    EXPECT_EQ(Text->GetDisplayData()->pLayout, shown);
    // SetLayout puts a new object in place and does not edit the shown one, which still reads 50
    // while 70 is pending.
    EXPECT_EQ(shown->Bounds.x2, 50.0f);
    Deliver();
    EXPECT_EQ(Text->GetDisplayData()->pLayout->Bounds.x2, 70.0f);
    EXPECT_EQ(Text->GetReadOnlyData()->Bounds.x2, 70.0f);
}

TEST_F(TreeTextTest, FiltersAsDescriptors)
{
    FakeView& view = View;
    Text->SetDocumentView(&view);
    // A reference into the view, so each case's edits are seen by GetFilters without a capture.
    Text::TextFilter& f = view.Filter;
    struct Case
    {
        const char* Name;
        float Blur, ShadowBlur, Angle, Distance;
        // Room offered to GetFilters. The blur comes first, so with room for one the shadow is the
        // one left out.
        unsigned MaxCount;
        std::vector<uint32_t> Kinds;
    } cases[] = {
        {"none", 0, 0, 0, 0, 3, {}},
        {"blur and shadow, room for one", 40, 20, 0.5f, 4, 1, {TreeText::FilterDesc::Kind_Blur}},
        {"glow", 0, 20, 0, 0, 3, {TreeText::FilterDesc::Kind_Glow}},
        {"both",
         40,
         20,
         float(M_PI / 4),
         4,
         3,
         {TreeText::FilterDesc::Kind_Blur, TreeText::FilterDesc::Kind_DropShadow}},
    };
    for (const Case& c : cases)
    {
        // The cases share one filter, so each starts from the default shadow before setting the
        // fields it varies.
        f.SetDefaultShadow();
        f.BlurX = f.BlurY = c.Blur;
        f.ShadowBlurX = f.ShadowBlurY = c.ShadowBlur;
        f.ShadowAngle = c.Angle;
        f.ShadowDistance = c.Distance;
        f.ShadowColor = 0x00112233;
        f.ShadowAlpha = 0x80;
        TreeText::FilterDesc d[3];
        // Gives known values to the fields GetFilters leaves alone; the glow's distance check
        // relies on this.
        for (TreeText::FilterDesc& x : d)
            TreeText::FilterDesc::Reset(&x);
        const unsigned n = Text->GetFilters(d, c.MaxCount);
        // Fatal on a mismatch, because the loop below indexes Kinds with n.
        ASSERT_EQ(n, c.Kinds.size()) << c.Name;
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(d[i].FilterKind, c.Kinds[i]) << c.Name;
        if (n && d[0].FilterKind == TreeText::FilterDesc::Kind_Blur)
        {
            // Lengths come out divided by 20: a blur of 40 reads 2, a shadow blur of 20 reads 1.
            EXPECT_FLOAT_EQ(d[0].BlurX, 2.0f) << c.Name;
        }
        // The shadow or glow is last when present; with no descriptors, index 0 keeps the access
        // inside the array.
        const TreeText::FilterDesc& s = d[n ? n - 1 : 0];
        if (s.FilterKind == TreeText::FilterDesc::Kind_Glow)
        {
            // The alpha 0x80 is placed above the colour 0x112233.
            EXPECT_EQ(s.Color, 0x80112233u);
            EXPECT_FLOAT_EQ(s.Distance, 0.2f) << "left at the reset value";
        }
        if (s.FilterKind == TreeText::FilterDesc::Kind_DropShadow)
        {
            // The filter's angle is in radians and the descriptor's in degrees: pi / 4 becomes 45.
            EXPECT_FLOAT_EQ(s.Angle, 45.0f);
            EXPECT_FLOAT_EQ(s.Distance, 0.2f);
            EXPECT_FLOAT_EQ(s.BlurY, 1.0f);
        }
    }
    TreeText::FilterDesc r;
    TreeText::FilterDesc::Reset(&r);
    EXPECT_EQ(r.FilterKind, 0u);
    EXPECT_EQ(r.Color, 0xFF000000u);
    EXPECT_EQ(r.Flags, 0x80);
    EXPECT_FLOAT_EQ(r.Strength, 100.0f);
    EXPECT_FLOAT_EQ(r.Distance, 0.2f);
}

TEST_F(TreeTextTest, AClonedNodeSharesTheViewAndLayout)
{
    FakeView& view = View;
    Text->SetDocumentView(&view);
    Text->NotifyLayoutChanged();
    Deliver();
    TreeNode* copy = Text->CloneTree(*Ctx);
    ASSERT_NE(copy, nullptr);
    const auto* d = static_cast<const TreeText::NodeData*>(copy->GetReadOnlyData());
    EXPECT_EQ(d->Type, NodeType_Text);
    EXPECT_EQ(d->pView, &view);
    // Compares pointers: the clone refers to the same layout object, not to an equal copy.
    EXPECT_EQ(d->pLayout, Text->GetReadOnlyData()->pLayout);
    EXPECT_EQ(d->Bounds, Text->GetReadOnlyData()->Bounds);
    // The clone was not added to a parent, so the test gives up its own reference here.
    copy->Release();
    Text->SetDocumentView(nullptr);
    Deliver();
}
