// Render-item kinds and their groups: the kind table, blend keys, CheckNext codes, how keys hold their
// data, one group per entry freed with its last, mesh-pair runs, and every item's calls on the
// recording HAL as call sequences (blends, filters accepted or refused, masks under the skip flag,
// 3-D matrices, user data, equal data emitted once).
#include "render/tree/RenderItemKinds.h"
#include "render/Filters.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using Lines = std::vector<std::string>;

namespace
{

// Gives each test its own recording HAL, a queue processor bound to it, a fill provider for
// meshes, and cache nodes it owns. Tests build render entries from a key and a node, prepare and
// draw them, and compare the recorded lines.
class RenderItemKindsTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new RecordingHAL());
        Processor = std::make_unique<LsTest::RecordingProcessor>(Hal.GetPtr());
        Provider.Adopt(new LsTest::ScriptedFillProvider());
    }
    // Torn down in order of dependence: the nodes hold matrix handles from the HAL's pool and the
    // processor was built on the HAL's raw pointer, so the HAL goes last.
    void TearDown() override
    {
        Nodes.clear();
        Processor.reset();
        Provider.Clear();
        Hal.Clear();
        KernelFixture::TearDown();
    }

    // A node with its own matrix handle and one effect item of each code, each with its handle.
    LsTest::FakeCacheNode* Node(MeshBase* mesh = nullptr)
    {
        Nodes.push_back(std::make_unique<LsTest::FakeCacheNode>());
        LsTest::FakeCacheNode* n = Nodes.back().get();
        n->pMesh.SetPtr(mesh);
        // The count already includes this node, so the first moves by 1 and the second by 2, and
        // no two nodes of a test share a translation.
        n->M = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4::Translation(float(Nodes.size()), 0));
        // Each effect has a handle separate from the node's own matrix, so a test can tell which
        // of them an item picked up.
        for (uint32_t code : {TreeCacheItem_Blend, TreeCacheItem_Filter, TreeCacheItem_Mask})
            n->AddItem(code, Hal->GetMatrixPool()->CreateMatrix(Matrix2x4::Scaling(float(code), 1)));
        return n;
    }
    // Draws the entry (and its group) and runs the queue: the HAL's lines.
    Lines DrawAndRun(RenderEntry& entry)
    {
        EXPECT_TRUE(entry.Prepare(Hal.GetPtr()));
        // A queue starts each run afresh (a freed item's address may come back).
        Processor->pLastEmittedData = nullptr;
        // Cleared for the same reason: a leftover pointer could match a new item and skip its
        // preparation.
        Processor->pLastPrepared = nullptr;
        // Drops lines recorded by earlier steps and by Prepare, so the result starts with the
        // draw.
        Hal->TakeLines();
        entry.Draw(Hal.GetPtr());
        Processor->RunQueue(*Hal);
        return Hal->TakeLines();
    }

    Ptr<RecordingHAL> Hal;
    std::unique_ptr<LsTest::RecordingProcessor> Processor;
    Ptr<LsTest::ScriptedFillProvider> Provider;
    std::vector<std::unique_ptr<LsTest::FakeCacheNode>> Nodes;
};

TEST_F(RenderItemKindsTest, KindsHaveTheirTypesAndFlags)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    // Type and Flags are the numbers each kind must report. Both blend begins share type 6 and
    // differ only in their flags.
    struct Case
    {
        const RenderItemKind* Kind;
        uint32_t Type, Flags;
    };
    const Case cases[] = {
        {k.Primitive[0], 1, 0x6000},   {k.Primitive[1], 1, 0x6000},     {k.MeshPairs[0], 2, 0x2000},
        {k.MeshPairs[1], 2, 0x2000},   {k.MaskBegin, 4, 0x3000},        {k.MaskEnd, 5, 0x2000},
        {k.BlendBegin, 6, 0x3000},     {k.BlendBeginLayer, 6, 0x9000},  {k.BlendEnd, 7, 0x2000},
        {k.FilterBegin, 8, 0x3000},    {k.FilterEnd, 9, 0x2000},        {k.ViewMatrixBegin, 10, 0x3000},
        {k.ViewMatrixEnd, 11, 0x2000}, {k.ProjectionBegin, 12, 0x3000}, {k.ProjectionEnd, 13, 0x2000},
        {k.UserDataBegin, 14, 0x3000}, {k.UserDataEnd, 15, 0x2000},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.Kind->Type, c.Type);
        EXPECT_EQ(c.Kind->Flags, c.Flags) << c.Type;
    }
    // Two kinds of each family, equal but distinct.
    EXPECT_NE(k.Primitive[0], k.Primitive[1]);
    EXPECT_NE(k.MeshPairs[0], k.MeshPairs[1]);
    // Blend begins: the modes drawn through a layer of their own take the 0x9000 kind; every end is one kind.
    for (uint32_t mode = 0; mode < 24; ++mode)
    {
        const bool layer = mode == 2 || mode == 5 || mode == 6 || mode == 7 || mode == 13 || mode == 14;
        const RenderKey begin = MakeBlendKey(RenderItem_BlendBegin, mode);
        EXPECT_EQ(begin.GetKind(), layer ? k.BlendBeginLayer : k.BlendBegin) << mode;
        // The mode is stored in the data pointer itself; it is a number there and must not be
        // followed.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(begin.GetData()), mode);
        EXPECT_EQ(MakeBlendKey(RenderItem_BlendEnd, mode).GetKind(), k.BlendEnd);
    }
    // Masks: begin, end, end; inverted adds 0x80.
    EXPECT_EQ(MakeMaskKey(0, false).GetKind(), k.MaskBegin);
    EXPECT_EQ(MakeMaskKey(2, false).GetKind(), k.MaskEnd);
    // Index 1 with the inverted bit: 0x01 | 0x80 = 0x81.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(MakeMaskKey(1, true).GetData()), 0x81u);
}

// The first key's kind judges the key that follows. A begin followed by its own end gives 2,
// except for masks, where begin then end gives 1 and end then end gives 2; the other pairs listed
// give 0.
TEST_F(RenderItemKindsTest, CheckNextCodes)
{
    Ptr<FilterSet> set;
    set.Adopt(new FilterSet());
    struct Case
    {
        const char* Name;
        RenderKey First, Next;
        int Code;
    };
    // The end's value does not matter to a blend begin: both 20 and 21 close it. Two equal
    // primitive keys still give 0, so equality alone is no match.
    const Case cases[] = {
        {"blend begin, its end", MakeBlendKey(6, 3), MakeBlendKey(7, 20), 2},
        {"layered blend begin, its end", MakeBlendKey(6, 2), MakeBlendKey(7, 21), 2},
        {"filter begin, its end", MakeFilterKey(8, set.GetPtr()), MakeFilterKey(9, nullptr), 2},
        {"view begin, its end", MakeViewMatrixKey(10, nullptr), MakeViewMatrixKey(11, nullptr), 2},
        {"projection begin, its end", MakeProjectionKey(12, nullptr), MakeProjectionKey(13, nullptr), 2},
        {"user data begin, its end", MakeUserDataKey(14, nullptr), MakeUserDataKey(15, nullptr), 2},
        {"blend begin, another end", MakeBlendKey(6, 3), MakeFilterKey(9, nullptr), 0},
        {"mask begin, mask end", MakeMaskKey(0, false), MakeMaskKey(1, false), 1},
        {"mask end, mask end", MakeMaskKey(1, false), MakeMaskKey(2, false), 2},
        {"mask begin, blend", MakeMaskKey(0, false), MakeBlendKey(6, 3), 0},
        {"an end, anything", MakeBlendKey(7, 20), MakeBlendKey(7, 20), 0},
        {"primitive", MakePrimitiveKey(nullptr), MakePrimitiveKey(nullptr), 0},
        {"mesh pairs", MakeMeshPairKey(nullptr), MakeMaskKey(1, false), 0},
    };
    // Passes the first key's data along with the whole next key.
    for (const Case& c : cases)
        EXPECT_EQ(c.First.GetKind()->CheckNext(c.First.GetData(), c.Next), c.Code) << c.Name;
}

TEST_F(RenderItemKindsTest, KeysHoldTheirDataAsTheirKindCounts)
{
    Ptr<PrimitiveFill> fill;
    fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
        PrimitiveFillData(PrimFill_VColor, &VertexFormat::Default)));
    Ptr<FilterSet> set;
    set.Adopt(new FilterSet());
    Ptr<UserDataState> user;
    user.Adopt(new UserDataState());
    {
        // Each key takes one reference to its object, and copying a key takes another.
        const RenderKey keys[] = {MakePrimitiveKey(fill.GetPtr(), true), MakeFilterKey(8, set.GetPtr()),
                                  MakeUserDataKey(14, user.GetPtr()), MakeMeshPairKey(Provider.GetPtr())};
        RenderKey copy = keys[0];
        // The local pointer, keys[0] and the copy.
        EXPECT_EQ(fill->GetRefCount(), 3);
        EXPECT_EQ(set->GetRefCount(), 2);
        EXPECT_EQ(user->GetRefCount(), 2);
        EXPECT_EQ(Provider->GetRefCount(), 2);
        EXPECT_TRUE(copy == keys[0]);
        // Ends hold nothing.
        EXPECT_EQ(MakeFilterKey(9, set.GetPtr()).GetData(), nullptr);
    }
    // With the keys and the copy gone, only the local pointers are left.
    EXPECT_EQ(fill->GetRefCount(), 1);
    EXPECT_EQ(set->GetRefCount(), 1);
    EXPECT_EQ(user->GetRefCount(), 1);
    EXPECT_EQ(Provider->GetRefCount(), 1);
}

TEST_F(RenderItemKindsTest, OneGroupPerEntryFreedWithItsLastEntry)
{
    Ptr<PrimitiveFill> fill;
    fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
        PrimitiveFillData(PrimFill_VColor, &VertexFormat::Default)));
    Ptr<Mesh> meshes[3];
    for (Ptr<Mesh>& m : meshes)
        m.Adopt(new Mesh(Provider.GetPtr(), Matrix2x4::Identity, 0.0f, 0, 0));
    std::vector<std::unique_ptr<RenderEntry>> entries;
    // All three entries share one fill but have a node and a mesh each, which is what lets them
    // form one primitive.
    for (Ptr<Mesh>& m : meshes)
        entries.push_back(std::make_unique<RenderEntry>(MakePrimitiveKey(fill.GetPtr()), Node(m.GetPtr())));
    // Links each entry to the next; writing i + 1 on the left avoids wrapping below zero for an
    // empty list.
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i]->pChain = entries[i + 1].get();

    // The head's preparation makes the group and gathers the chain into it.
    ASSERT_TRUE(entries[0]->Prepare(Hal.GetPtr()));
    auto* group = static_cast<PrimitiveGroup*>(entries[0]->GetGroup());
    ASSERT_TRUE(group);
    for (auto& e : entries)
        EXPECT_EQ(e->GetGroup(), group);
    // Preparing members again must neither make a second group nor add their meshes twice; the
    // count below stays 3.
    for (auto& e : entries)
        e->Prepare(Hal.GetPtr());
    EXPECT_EQ(entries[2]->GetGroup(), group);
    Primitive* prim = group->GetPrimitive();
    ASSERT_EQ(prim->GetMeshCount(), 3u);
    for (unsigned i = 0; i < 3; ++i)
    {
        // The primitive keeps the meshes in chain order, each with its own node's matrix.
        EXPECT_EQ(prim->GetMeshEntry(i).pMesh, meshes[i]);
        EXPECT_EQ(prim->GetMeshEntry(i).M, Nodes[i]->M);
    }
    // A new mesh for a node reaches the primitive.
    Nodes[1]->pMesh.SetPtr(meshes[0].GetPtr());
    // Changing the node alone does not alter the primitive; the group has to be told to read that
    // entry's mesh again.
    group->UpdateValue(Hal.GetPtr(), entries[1].get());
    EXPECT_EQ(prim->GetMeshEntry(1).pMesh, meshes[0]);
    // Drawn: the primitive, handed to the processor.
    EXPECT_EQ(DrawAndRun(*entries[0]), Lines{"Draw index=0"});
    EXPECT_EQ(Processor->Log, (Lines{"PreparePrimitive 0", "EmitPrimitive 0"}));

    // An entry outside the chain gets a group of its own.
    RenderEntry alone(MakePrimitiveKey(fill.GetPtr()), Node(meshes[2].GetPtr()));
    // It shares the fill but is not linked to the chain, and grouping follows the links and not
    // equal keys.
    alone.Prepare(Hal.GetPtr());
    EXPECT_NE(alone.GetGroup(), group);
    EXPECT_EQ(alone.GetGroup()->GetEntryCount(), 1u);

    // The group goes with its last entry; so do its primitive and their fill references.
    EXPECT_EQ(fill->GetRefCount(), 1 + 4 + 2);
    entries.clear();
    // The three chained keys and their primitive are gone, leaving the local pointer, the lone key
    // and its primitive.
    EXPECT_EQ(fill->GetRefCount(), 1 + 1 + 1);
}

TEST_F(RenderItemKindsTest, MeshPairsDrawRunsOfOneMesh)
{
    Ptr<ComplexMesh> a, b;
    a.Adopt(new ComplexMesh(Provider.GetPtr(), Hal->GetPrimitiveFillManager(), Matrix2x4::Identity, 0, 0, 0));
    b.Adopt(new ComplexMesh(Provider.GetPtr(), Hal->GetPrimitiveFillManager(), Matrix2x4::Identity, 0, 0, 0));
    // The order a, a, b, a gives runs of 2, 1 and 1: the last a cannot join the first two because
    // b stands between them.
    ComplexMesh* order[] = {a.GetPtr(), a.GetPtr(), b.GetPtr(), a.GetPtr()};
    std::vector<std::unique_ptr<RenderEntry>> entries;
    for (ComplexMesh* m : order)
        entries.push_back(std::make_unique<RenderEntry>(MakeMeshPairKey(Provider.GetPtr()), Node(m)));
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i]->pChain = entries[i + 1].get();
    ASSERT_TRUE(entries[0]->Prepare(Hal.GetPtr()));
    auto* group = static_cast<MeshPairGroup*>(entries[0]->GetGroup());
    // All four pairs are kept; runs only mark where neighbours share a mesh.
    ASSERT_EQ(group->GetPairCount(), 4u);
    EXPECT_EQ(group->GetPair(3).M, Nodes[3]->M);

    // One queue item per run, at the index of its first pair (0, 2 and 3), then one processed draw
    // per run with its length as the count.
    EXPECT_EQ(DrawAndRun(*entries[0]), (Lines{"Draw index=0", "Draw index=2", "Draw index=3",
                                              "DrawProcessedComplexMeshes count=2 stride=16",
                                              "DrawProcessedComplexMeshes count=1 stride=16",
                                              "DrawProcessedComplexMeshes count=1 stride=16"}));
    // One mesh per run, so a appears twice.
    EXPECT_EQ(Hal->LastMeshes, (std::vector<const void*>{a.GetPtr(), b.GetPtr(), a.GetPtr()}));

    // A mesh that cannot be prepared yet: the entry prepared last is not drawn. While the processor
    // skips, nothing is.
    Processor->ComplexMeshReady = false;
    Processor->Log.clear();
    EXPECT_EQ(DrawAndRun(*entries[0]), (Lines{"Draw index=0", "Draw index=2", "Draw index=3",
                                              "DrawProcessedComplexMeshes count=2 stride=16",
                                              "DrawProcessedComplexMeshes count=1 stride=16"}));
    // Each run asks for preparation once, three requests for four pairs.
    EXPECT_EQ(Processor->Log, (Lines{"PrepareComplexMesh", "PrepareComplexMesh", "PrepareComplexMesh"}));
    Processor->ComplexMeshReady = true;
    Processor->Flags = RenderQueueProcessor::Flag_Skip;
    EXPECT_EQ(DrawAndRun(*entries[0]), (Lines{"Draw index=0", "Draw index=2", "Draw index=3"}));
    Processor->Flags = RenderQueueProcessor::Flag_NoPrepare;
    Processor->Log.clear();
    // Three draws and three processed draws, as in the normal run, while the empty log shows that
    // no preparation was asked for.
    EXPECT_EQ(DrawAndRun(*entries[0]).size(), 6u);
    EXPECT_TRUE(Processor->Log.empty());

    // Removing the middle entries joins the runs.
    entries[0]->pChain = entries[3].get();
    // Needed so that the next Prepare gathers the chain again; the group already exists and holds
    // four pairs.
    group->MarkChanged();
    entries[0]->Prepare(Hal.GetPtr());
    ASSERT_EQ(group->GetPairCount(), 2u);
    // The remaining two pairs both use a and now stand side by side, so they form a single run of
    // 2.
    EXPECT_EQ(group->GetRunLength(0), 2u);
}

// A mask begin has a group that holds its matrix, while a mask end is emitted from its key alone.
// The same entries are then drawn under the skip flag, where they are queued but emit nothing.
TEST_F(RenderItemKindsTest, MaskItemsFollowTheirDataAndTheSkipFlag)
{
    RenderEntry begin(MakeMaskKey(0, false), Node()), inverted(MakeMaskKey(0, true), Node());
    EXPECT_EQ(DrawAndRun(begin), (Lines{"Draw index=0", "PushMask_BeginSubmit inverted=0"}));
    EXPECT_EQ(DrawAndRun(inverted), (Lines{"Draw index=0", "PushMask_BeginSubmit inverted=1"}));
    auto* group = static_cast<MaskGroup*>(begin.GetGroup());
    ASSERT_EQ(group->GetItem()->GetMatrixCount(), 1u);
    // The mask effect's handle is used, not the node's own matrix.
    EXPECT_EQ(group->GetItem()->GetMatrix(0), Nodes[0]->GetItemMatrix(TreeCacheItem_Mask));

    struct Case
    {
        // Index 1 finishes submitting the mask and index 2 pops it.
        unsigned Index;
        bool Inverted;
        Lines Expected;
    };
    const Case ends[] = {
        {1, false, {"Draw index=0", "EndMaskSubmit"}},
        {2, false, {"Draw index=0", "PopMask"}},
        // Ends of an inverted mask carry 0x80 and emit nothing.
        {1, true, {"Draw index=0"}},
        {2, true, {"Draw index=0"}},
    };
    for (const Case& c : ends)
    {
        RenderEntry end(MakeMaskKey(c.Index, c.Inverted), Node());
        EXPECT_EQ(DrawAndRun(end), c.Expected) << c.Index << c.Inverted;
        // Ends need no matrix, and preparing one succeeds without making a group.
        EXPECT_EQ(end.GetGroup(), nullptr);
    }
    // Stays set to the end of the test; the next test gets a new processor.
    Processor->Flags = RenderQueueProcessor::Flag_Skip;
    RenderEntry end(MakeMaskKey(1, false), Node());
    EXPECT_EQ(DrawAndRun(begin), Lines{"Draw index=0"});
    EXPECT_EQ(DrawAndRun(end), Lines{"Draw index=0"});
}

// Runs blend begins and ends through the queue. Only layered modes and their ends ask for
// cacheable preparation, and they do so before the push or pop.
TEST_F(RenderItemKindsTest, BlendItemsPrepareLayersAndPushOnce)
{
    struct Case
    {
        const char* Name;
        uint32_t Type, Mode;
        Lines Expected;
    };
    // Whether an item pushes or pops follows from its type, not its value: 19 given as a begin is
    // still pushed.
    const Case cases[] = {
        {"plain mode", RenderItem_BlendBegin, Blend_Multiply, {"Draw index=0", "PushBlendMode 3"}},
        {"layered mode",
         RenderItem_BlendBegin,
         Blend_Layer,
         {"Draw index=0", "PrepareCacheable end=0", "PushBlendMode 2"}},
        {"value 19 begins", RenderItem_BlendBegin, 19, {"Draw index=0", "PushBlendMode 19"}},
        {"end of a plain mode", RenderItem_BlendEnd, BlendEnd_Plain, {"Draw index=0", "PopBlendMode"}},
        {"end of a layered mode",
         RenderItem_BlendEnd,
         BlendEnd_Layer,
         {"Draw index=0", "PrepareCacheable end=1", "PopBlendMode"}},
    };
    for (const Case& c : cases)
    {
        RenderEntry entry(MakeBlendKey(c.Type, c.Mode), Node());
        EXPECT_EQ(DrawAndRun(entry), c.Expected) << c.Name;
        auto* group = static_cast<BlendGroup*>(entry.GetGroup());
        // Begins and ends alike take the blend effect's matrix from their node.
        EXPECT_EQ(group->GetItem()->GetMatrix(0), Nodes.back()->GetItemMatrix(TreeCacheItem_Blend)) << c.Name;
    }
    // The same data emitted twice in a row: once.
    RenderEntry entry(MakeBlendKey(RenderItem_BlendBegin, Blend_Screen), Node());
    entry.Prepare(Hal.GetPtr());
    // Draws twice after a single Prepare, so the queue holds two items with the same data.
    entry.Draw(Hal.GetPtr());
    entry.Draw(Hal.GetPtr());
    // Drops the two draw lines, leaving only what running the queue records.
    Hal->TakeLines();
    // The loop above left its last item here, and a freed item's address could match this one and
    // suppress even the first push.
    Processor->pLastEmittedData = nullptr;
    // Set to a value other than 0, so that the zero checked below shows that running the queue
    // reset it.
    Processor->StepCount = 5;
    Processor->RunQueue(*Hal);
    EXPECT_EQ(Hal->TakeLines(), Lines{"PushBlendMode 4"});
    EXPECT_EQ(Processor->StepCount, 0u);
}

TEST_F(RenderItemKindsTest, FilterItemsAcceptedOrRefused)
{
    Ptr<FilterSet> set;
    set.Adopt(new FilterSet());
    Ptr<Filter> blur;
    blur.Adopt(new BlurFilter(FilterParams()));
    // One filter in the set, which is the 1 in the expected PushFilters line.
    set->AddFilter(blur.GetPtr());
    for (bool accepted : {true, false})
    {
        SCOPED_TRACE(accepted);
        // Sets the HAL's answer to the shouldRenderFilters question it records for both the begin
        // and the end.
        Hal->RenderFilters = accepted;
        RenderEntry begin(MakeFilterKey(RenderItem_FilterBegin, set.GetPtr()), Node());
        // The set is passed here as well, but an end key does not keep it.
        RenderEntry end(MakeFilterKey(RenderItem_FilterEnd, set.GetPtr()), Node());
        if (accepted)
        {
            EXPECT_EQ(DrawAndRun(begin), (Lines{"Draw index=0", "shouldRenderFilters",
                                                "PrepareCacheable end=0", "PushFilters 1"}));
            EXPECT_EQ(DrawAndRun(end),
                      (Lines{"Draw index=0", "shouldRenderFilters", "PrepareCacheable end=1", "PopFilters"}));
        }
        else
        {
            // A refusal leaves out only the cacheable preparation. The push and the pop are still
            // sent, so the filter stack stays balanced.
            EXPECT_EQ(DrawAndRun(begin), (Lines{"Draw index=0", "shouldRenderFilters", "PushFilters 1"}));
            EXPECT_EQ(DrawAndRun(end), (Lines{"Draw index=0", "shouldRenderFilters", "PopFilters"}));
        }
        auto* group = static_cast<FilterGroup*>(begin.GetGroup());
        EXPECT_EQ(group->GetItem()->GetFilters(), set.GetPtr());
        // The node for end was added after the one for begin, so begin's node is the last but one.
        EXPECT_EQ(group->GetItem()->GetMatrix(0),
                  Nodes[Nodes.size() - 2]->GetItemMatrix(TreeCacheItem_Filter));
    }
    // The entries of both passes are gone, and with them the references held by their keys and
    // groups.
    EXPECT_EQ(set->GetRefCount(), 1);
}

TEST_F(RenderItemKindsTest, MatrixAndUserDataItems)
{
    Matrix3x4 view;
    // A recognisable value in the translation column; it comes back as tx=7 in the recorded line.
    view.M[0][3] = 7;
    Matrix4x4 projection;
    projection.M[0][0] = 3;
    Ptr<ViewMatrix3DState> viewState;
    viewState.Adopt(new ViewMatrix3DState(view));
    Ptr<ProjectionMatrix3DState> projectionState;
    projectionState.Adopt(new ProjectionMatrix3DState(projection));
    Ptr<UserDataState> user;
    user.Adopt(new UserDataState());
    struct Case
    {
        const char* Name;
        // The key holds a reference to its state for as long as the table lives, so one table
        // serves both passes.
        RenderKey Key;
        Lines Expected;
    };
    const Case cases[] = {
        {"view",
         MakeViewMatrixKey(RenderItem_ViewMatrixBegin, viewState.GetPtr()),
         {"Draw index=0", "PushViewMatrix3D tx=7"}},
        {"view end",
         MakeViewMatrixKey(RenderItem_ViewMatrixEnd, nullptr),
         {"Draw index=0", "PopViewMatrix3D"}},
        {"projection",
         MakeProjectionKey(RenderItem_ProjectionBegin, projectionState.GetPtr()),
         {"Draw index=0", "PushProjectionMatrix3D m00=3"}},
        {"projection end",
         MakeProjectionKey(RenderItem_ProjectionEnd, nullptr),
         {"Draw index=0", "PopProjectionMatrix3D"}},
        {"user data (one object)",
         MakeUserDataKey(RenderItem_UserDataBegin, user.GetPtr()),
         {"Draw index=0", "PushUserData"}},
        {"user data end (none)",
         MakeUserDataKey(RenderItem_UserDataEnd, nullptr),
         {"Draw index=0", "PopUserData"}},
    };
    for (bool skipping : {false, true})
    {
        // The cast gives both branches one type, as the conditional operator needs.
        Processor->Flags = skipping ? uint32_t(RenderQueueProcessor::Flag_Skip) : 0u;
        for (const Case& c : cases)
        {
            // A new entry and node for each case, so no group is carried over from the pass
            // before.
            RenderEntry entry(c.Key, Node());
            EXPECT_EQ(DrawAndRun(entry), skipping ? Lines{"Draw index=0"} : c.Expected) << c.Name;
        }
    }
    // Pushed in the first pass only, hence one element. The cast to the base matters because a
    // base pointer can differ in address from the object's own.
    EXPECT_EQ(Hal->UserData, (std::vector<const void*>{static_cast<CountedState*>(user.GetPtr())}));
    // The matrices were copied: the states may go first.
    RenderEntry entry(MakeViewMatrixKey(RenderItem_ViewMatrixBegin, viewState.GetPtr()), Node());
    entry.Prepare(Hal.GetPtr());
    viewState.Clear();
    // Queued after the test has let go of its state pointer, so the push must work from what
    // Prepare stored.
    entry.Draw(Hal.GetPtr());
    // The last pass of the loop left the skip flag set, and with it the push would not be emitted.
    Processor->Flags = 0;
    Processor->pLastEmittedData = nullptr;
    // Removes the draw line, so only the push is compared.
    Hal->TakeLines();
    Processor->RunQueue(*Hal);
    EXPECT_EQ(Hal->TakeLines(), Lines{"PushViewMatrix3D tx=7"});
}

} // namespace
