// State bags: the three forms, the reference protocol of node and counted states, copies, and how
// counts follow snapshot versions of a node.
#include "render/tree/States.h"
#include "render/Filters.h"
#include "render/tree/TreeNode.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;
using ContextImpl::Entry;
using LsTest::CountedData;

namespace
{

class StatesTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Ctx = std::make_unique<Context>();
        Mask = Ctx->CreateEntry(CountedData::Make(Ctx->GetHeap()));
        Other = Ctx->CreateEntry(CountedData::Make(Ctx->GetHeap()));
        Filters.Adopt(new FilterSet);
    }
    void TearDown() override
    {
        Mask->Release();
        Other->Release();
        Filters.Clear();
        Ctx.reset();
        KernelFixture::TearDown();
    }
    static uintptr_t V(Entry* e) { return reinterpret_cast<uintptr_t>(e); }
    uintptr_t F() const { return reinterpret_cast<uintptr_t>(static_cast<RefCountImpl*>(Filters.GetPtr())); }

    std::unique_ptr<Context> Ctx;
    Entry* Mask = nullptr;
    Entry* Other = nullptr;
    Ptr<FilterSet> Filters;
};

TEST_F(StatesTest, TheInterfaceTableCoversElevenTypes)
{
    for (uint32_t t = 0; t < State_TypeCount; ++t)
    {
        ASSERT_NE(State::GetInterface(StateType(t)), nullptr);
        EXPECT_EQ(State::GetInterface(StateType(t))->Type, t);
    }
    EXPECT_EQ(State::GetInterface(StateType(11)), nullptr);
}

TEST_F(StatesTest, EmptyAndOneStateBagsAllocateNothing)
{
    const size_t used = Memory::GetGlobalHeap()->GetTotalUsedSpace();
    {
        StateBag bag;
        EXPECT_TRUE(bag.SetState(State_Filters, F()));
        EXPECT_TRUE(bag.SetState(State_Filters, F())); // same type: replaced in place
        StateBag copy(bag);
        StateBag empty;
        StateBag emptyCopy(empty);
        EXPECT_EQ(Memory::GetGlobalHeap()->GetTotalUsedSpace(), used);
        EXPECT_EQ(Filters->GetRefCount(), 3);
        EXPECT_EQ(copy.GetCount(), 1u);
    }
    EXPECT_EQ(Filters->GetRefCount(), 1);
}

TEST_F(StatesTest, ASecondTypeMakesAnArrayAndRemovingGoesBack)
{
    for (StateType removed : {State_BlendMode, State_Filters})
    {
        SCOPED_TRACE(removed);
        StateBag bag;
        bag.SetState(State_BlendMode, Blend_Add);
        bag.SetState(State_Filters, F());
        ASSERT_EQ(bag.GetCount(), 2u);
        EXPECT_EQ(bag.GetStateAt(0)->GetType(), State_BlendMode); // the first state first
        EXPECT_EQ(bag.GetStateAt(1)->GetType(), State_Filters);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bag.GetStateAt(1)) % alignof(State), 0u);
        EXPECT_EQ(Filters->GetRefCount(), 2);
        bag.RemoveState(removed);
        EXPECT_EQ(bag.GetCount(), 1u);
        EXPECT_EQ(bag.GetState(removed), nullptr);
        EXPECT_EQ(Filters->GetRefCount(), removed == State_Filters ? 1 : 2);
        bag.RemoveState(State_Scale9); // absent: nothing
        EXPECT_EQ(bag.GetCount(), 1u);
    }
    EXPECT_EQ(Filters->GetRefCount(), 1);
}

TEST_F(StatesTest, ANodeStateIsCountedOncePerLogicalState)
{
    StateBag bag;
    bag.SetState(State_BlendMode, 2);
    bag.SetState(State_MaskNode, V(Mask));
    EXPECT_EQ(Mask->GetRefCount(), 2u);
    bag.SetState(State_MaskNode, V(Other)); // replacing releases the old once, counts the new once
    EXPECT_EQ(Mask->GetRefCount(), 1u);
    EXPECT_EQ(Other->GetRefCount(), 2u);
    bag.SetState(State_Filters, F());
    {
        StateBag copy(bag); // a data version: nodes unchanged, counted objects + 1
        EXPECT_EQ(Other->GetRefCount(), 2u);
        EXPECT_EQ(Filters->GetRefCount(), 3);
    }
    EXPECT_EQ(Other->GetRefCount(), 2u);
    EXPECT_EQ(Filters->GetRefCount(), 2);
    // Removal from a larger array moves each kind by exactly one.
    bag.RemoveState(State_MaskNode);
    EXPECT_EQ(Other->GetRefCount(), 1u);
    bag.SetState(State_MaskNode, V(Other));
    bag.ReleaseNodes(); // a dying node: nodes let go, counted objects stay with the version
    EXPECT_EQ(Other->GetRefCount(), 1u);
    EXPECT_EQ(Filters->GetRefCount(), 2);
    EXPECT_EQ(bag.GetCount(), 3u);
}

TEST_F(StatesTest, SnapshotVersionsCountFilterSetsPerVersionAndMasksOnce)
{
    LsTest::RecordingNotify notify;
    TreeRoot* root = Ctx->CreateTreeRoot();
    ContextImpl::DisplayHandle<TreeRoot> handle(root);
    TreeContainer* mask = Ctx->CreateTreeContainer();
    root->SetMaskNode(mask);
    Ptr<Filter> blur;
    blur.Adopt(new BlurFilter(FilterParams()));
    Filters->AddFilter(blur.GetPtr());
    root->SetFilters(Filters.GetPtr());
    FilterSet* held = root->GetState(State_Filters)->GetData<FilterSet>();
    held->AddRef();
    for (int i = 0; i < 5; ++i)
    {
        root->SetMatrix(Matrix2x4::Translation(float(i), 0)); // a new version each snapshot
        Ctx->Capture();
    }
    // Versions alive: the one per captured snapshot (untaken) and the active one.
    EXPECT_EQ(mask->GetRefCount(), 2u);
    EXPECT_EQ(held->GetRefCount(), 1 + 5);
    handle.NextCapture(&notify);
    Ctx->Capture();
    EXPECT_EQ(held->GetRefCount(), 1 + 2); // the displayed version and the one it replaced
    root->SetMaskNode(nullptr);
    EXPECT_EQ(mask->GetRefCount(), 1u);
    held->Release();
    mask->Release();
    root->Release();
    handle.Clear();
}

} // namespace
