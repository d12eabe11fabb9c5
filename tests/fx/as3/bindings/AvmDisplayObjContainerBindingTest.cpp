// The script side's display-list operations, the events they dispatch, the play list's upkeep and
// the point search behind getObjectsUnderPoint.
#include "tests/fx/as3/bindings/BindingFixture.h"

#include "fx/load/DrawingContext.h"

namespace
{

using namespace BindingTest;
namespace AS3 = Lodestone::Fx::AS3;

using ContainerBinding = BindingFixture;

// Three named script sprites in a fresh container; the container is the first.
std::vector<AS3::BoundSprite*> Family(BindingScene& scene, const char* names)
{
    std::vector<AS3::BoundSprite*> out{scene.NewSprite()};
    for (const char* n = names; *n; ++n)
    {
        AS3::BoundSprite* s = scene.NewSprite();
        s->SetName(scene.Str(std::string(1, *n).c_str()));
        dynamic_cast<AS3::AvmDisplayObjContainerBinding*>(out[0]->GetBinding())->AddChild(s);
        out.push_back(s);
    }
    return out;
}

TEST_F(ContainerBinding, IndexOperationsKeepTheOrderScriptsExpect)
{
    struct Case
    {
        const char* Name;
        std::function<bool(AS3::AvmDisplayObjContainerBinding*, std::vector<AS3::BoundSprite*>&)> Op;
        bool Result;
        const char* Order;
    } cases[] = {
        {"addChild of the last child",
         [](auto* c, auto& f)
         {
             c->AddChild(f[3]);
             return true;
         },
         true, "x y z"},
        {"addChild of the first of three",
         [](auto* c, auto& f)
         {
             c->AddChild(f[1]);
             return true;
         },
         true, "y z x"},
        {"addChildAt past the end appends",
         [](auto* c, auto& f)
         {
             c->RemoveChild(f[1]);
             c->AddChildAt(f[1], 99);
             return true;
         },
         true, "y z x"},
        {"addChildAt 0 of the last",
         [](auto* c, auto& f)
         {
             c->AddChildAt(f[3], 0);
             return true;
         },
         true, "z x y"},
        {"setChildIndex", [](auto* c, auto& f) { return c->SetChildIndex(f[1], 2); }, true, "y z x"},
        {"setChildIndex past the end", [](auto* c, auto& f) { return c->SetChildIndex(f[1], 3); }, false,
         "x y z"},
        {"swapChildrenAt", [](auto* c, auto&) { return c->SwapChildrenAt(0, 2); }, true, "z y x"},
        {"swapChildrenAt out of range", [](auto* c, auto&) { return c->SwapChildrenAt(0, 3); }, false,
         "x y z"},
        {"swapChildren", [](auto* c, auto& f) { return c->SwapChildren(f[1], f[2]); }, true, "y x z"},
        {"removeChildAt past the end", [](auto* c, auto&) { return bool(c->RemoveChildAt(3)); }, false,
         "x y z"},
        {"removeChild of a stranger", [](auto* c, auto& f) { return bool(c->RemoveChild(f[0])); }, false,
         "x y z"},
        {"removeChildAt 1", [](auto* c, auto&) { return bool(c->RemoveChildAt(1)); }, true, "x z"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<AS3::BoundSprite*> f = Family(*Scene, "xyz");
        auto* container = Container(f[0]);
        EXPECT_EQ(c.Op(container, f), c.Result);
        EXPECT_EQ(Names(f[0]), c.Order);
        for (uint32_t i = 0; i < f[0]->GetNumChildren(); ++i)
        {
            EXPECT_EQ(f[0]->GetDisplayObject(i)->Parent, f[0]);
            EXPECT_EQ(f[0]->GetDisplayObject(i)->Depth, -1);
        }
    }
    // One child swapped with itself: the list's verdict, nothing else changes.
    std::vector<AS3::BoundSprite*> one = Family(*Scene, "q");
    EXPECT_TRUE(Container(one[0])->SwapChildrenAt(0, 0));
    EXPECT_EQ(Names(one[0]), "q");
    // A container takes neither itself nor an ancestor: the tree would loop.
    Container(one[1])->AddChild(one[0]);
    Container(one[1])->AddChild(one[1]);
    EXPECT_EQ(one[0]->Parent, nullptr);
    EXPECT_EQ(one[1]->GetNumChildren(), 0u);
}

TEST_F(ContainerBinding, MovingAChildBetweenContainersDispatchesRemovedThenAddedAndStageEventsReachTheSubtree)
{
    std::vector<AS3::BoundSprite*> from = Family(*Scene, "p");
    std::vector<AS3::BoundSprite*> grand = Family(*Scene, "g");
    AS3::BoundSprite* p = from[1];
    // p gets a child of its own, so the stage events have a subtree to reach.
    AS3::BoundSprite* g = grand[1];
    Container(grand[0])->RemoveChild(g);
    Container(p)->AddChild(g);
    // The script holds its objects, as the caller of addChild does.
    std::vector<AS3::SPtr<AS3::Object>> held;
    for (AS3::BoundSprite* s : {from[0], p, g})
    {
        ASSERT_TRUE(Binding(s)->CreateASInstance());
        held.emplace_back(Binding(s)->GetAS3Obj());
    }

    // The root is on stage when the Stage's binding is above it: a stage stand-in adopts it.
    AS3::BoundSprite* stage = Scene->NewSprite();
    alignas(AS3::AvmStageBinding) unsigned char storage[sizeof(AS3::AvmStageBinding)];
    AS3::AvmDisplayObj* own = stage->GetBinding();
    auto* stageBinding = new (storage) AS3::AvmStageBinding(stage);
    stage->SetBinding(stageBinding);
    stageBinding->AddChild(Root());

    Script().Dispatched.clear();
    Container(Root())->AddChild(p);
    EXPECT_EQ(p->Parent, Root());
    EXPECT_EQ(from[0]->GetNumChildren(), 0u);
    std::vector<std::pair<DisplayObject*, AS3::BindingEvent>> got;
    for (const DispatchedEvent& e : Script().Dispatched)
        got.emplace_back(e.Object, e.Event);
    const std::vector<std::pair<DisplayObject*, AS3::BindingEvent>> expected = {
        {p, AS3::BindingEvent::Removed},
        {p, AS3::BindingEvent::Added},
        {p, AS3::BindingEvent::AddedToStage},
        {g, AS3::BindingEvent::AddedToStage},
    };
    EXPECT_EQ(got, expected);

    // Off the stage again: removed, then removedFromStage to the whole subtree.
    Script().Dispatched.clear();
    Container(Root())->RemoveChild(p);
    got.clear();
    for (const DispatchedEvent& e : Script().Dispatched)
        got.emplace_back(e.Object, e.Event);
    const std::vector<std::pair<DisplayObject*, AS3::BindingEvent>> removed = {
        {p, AS3::BindingEvent::Removed},
        {p, AS3::BindingEvent::RemovedFromStage},
        {g, AS3::BindingEvent::RemovedFromStage},
    };
    EXPECT_EQ(got, removed);

    stageBinding->RemoveChild(Root());
    held.clear();
    BindingScene::ReleaseScriptObjects(stage);
    stageBinding->~AvmStageBinding();
    stage->SetBinding(own);
}

TEST_F(ContainerBinding, AListenerRemovingSiblingsDuringASubtreeDispatchStopsCleanly)
{
    std::vector<AS3::BoundSprite*> f = Family(*Scene, "uvwx");
    for (AS3::BoundSprite* s : f)
        ASSERT_TRUE(Binding(s)->CreateASInstance());
    // v's listener takes w and x away; u's moves itself to the end.
    Script().OnDispatch = [&](DisplayObject* o, AS3::BindingEvent)
    {
        if (o == f[2])
        {
            Container(f[0])->RemoveChild(f[3]);
            Container(f[0])->RemoveChild(f[4]);
        }
        if (o == f[1]) Container(f[0])->AddChild(f[1]);
    };
    Script().Dispatched.clear();
    Binding(f[0])->DispatchToSubtree(AS3::BindingEvent::AddedToStage, true);
    Script().OnDispatch = nullptr;
    std::vector<DisplayObject*> reached;
    for (const DispatchedEvent& e : Script().Dispatched)
        if (e.Event == AS3::BindingEvent::AddedToStage) reached.push_back(e.Object);
    // u moved to the end and the walk went on after it: nothing further to reach.
    const std::vector<DisplayObject*> expected = {f[0], f[1]};
    EXPECT_EQ(reached, expected);
    EXPECT_EQ(Names(f[0]), "v w x u");
}

TEST_F(ContainerBinding, AChildMovedByItsRemovedListenerDuringAddChildEndsInOneList)
{
    // The listener of the child's removal from a moves it: to a third container, into the target
    // itself, or back into a; addChild then takes it from wherever it went.
    const struct Case
    {
        const char* Name;
        int MovedTo; // 0: a, 1: the target b, 2: the third container c
    } cases[] = {{"to a third container", 2}, {"into the target", 1}, {"back into its parent", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<AS3::BoundSprite*> a = Family(*Scene, "x");
        std::vector<AS3::BoundSprite*> b = Family(*Scene, "y");
        std::vector<AS3::BoundSprite*> third = Family(*Scene, "z");
        AS3::BoundSprite* x = a[1];
        AS3::BoundSprite* to[] = {a[0], b[0], third[0]};
        // Removed events reach script objects only.
        ASSERT_TRUE(Binding(x)->CreateASInstance());
        const AS3::SPtr<AS3::Object> held(Binding(x)->GetAS3Obj());
        bool moved = false;
        Script().OnDispatch = [&](DisplayObject* o, AS3::BindingEvent e)
        {
            if (o != x || e != AS3::BindingEvent::Removed || moved) return;
            moved = true;
            Container(to[c.MovedTo])->AddChild(x);
        };
        Container(b[0])->AddChildAt(x, 0);
        Script().OnDispatch = nullptr;
        EXPECT_TRUE(moved);
        EXPECT_EQ(x->Parent, b[0]);
        EXPECT_EQ(Names(b[0]), "x y");
        EXPECT_EQ(Names(a[0]), "");
        EXPECT_EQ(Names(third[0]), "z");
        // One removal leaves it nowhere.
        EXPECT_TRUE(Container(b[0])->RemoveChild(x));
        EXPECT_EQ(x->Parent, nullptr);
        for (AS3::BoundSprite* container : to)
            EXPECT_LT(container->GetDisplayList().FindDisplayIndex(x), 0);
    }
}

TEST_F(ContainerBinding, ARemovedTimelineChildBecomesAScriptObjectTheTimelineLeavesAlone)
{
    Ptr<DisplayObject> a(Child(0));
    ASSERT_TRUE(a->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_PlacedByTimeline);
    ASSERT_TRUE(Binding(a.GetPtr())->IsPinned());
    EXPECT_EQ(Container(Root())->RemoveChildAt(0), a);
    EXPECT_EQ(a->Depth, -1);
    EXPECT_EQ(a->Parent, nullptr);
    EXPECT_FALSE(a->GetAcceptAnimMoves());
    EXPECT_FALSE(Binding(a.GetPtr())->IsPinned());
    // Back by script at the end: a timeline record for depth 1 neither moves nor replaces it.
    Container(Root())->AddChild(a.GetPtr());
    a->SetX(50);
    CharPosInfo pos;
    pos.Depth = 1;
    pos.CharacterId = SpriteId;
    pos.Flags = CharPosInfo::Flag_Depth | CharPosInfo::Flag_CharacterId | CharPosInfo::Flag_Matrix;
    DisplayObject* placed = AS3::PlaceTimelineCharacter(Root(), pos, Scene->Str("a"), uint32_t(-1),
                                                        TimelineContainer::AddFlag_FromTimeline);
    EXPECT_NE(placed, a.GetPtr());
    EXPECT_EQ(a->GetX(), 50);
    EXPECT_EQ(a->Parent, Root());
    EXPECT_EQ(Root()->GetDisplayList().FindDisplayIndex(a.GetPtr()), int32_t(Root()->GetNumChildren()) - 1);
}

TEST_F(ContainerBinding, RelinkingMovesThePlayListBlockAfterTheNextPlayingSibling)
{
    // Root's children a and b play (sprites); a container c with a child d joins the root.
    auto order = [&]
    {
        std::string out;
        for (InteractiveObject* o = Scene->Movie->PlayListHead; o; o = o->PlayNext)
        {
            const ASString n = o->GetName();
            out += std::string(out.empty() ? "" : " ") + (n.GetSize() ? n.ToCStr() : "?");
            EXPECT_TRUE(!o->PlayNext || o->PlayNext->PlayPrev == o) << "a proper list";
        }
        return out;
    };
    Root()->SetName(Scene->Str("root"));
    std::vector<AS3::BoundSprite*> f = Family(*Scene, "d");
    f[0]->SetName(Scene->Str("c"));
    f[1]->AddToPlayList();
    f[0]->AddToPlayList(); // c, then its child d, at the head: c d ...
    Container(Root())->AddChildAt(f[0], 0);
    // c (with d, its descendant, before it) now plays right after a, its next playing sibling.
    const std::string before = order();
    EXPECT_NE(before.find("a c"), std::string::npos) << before;
    // Taken away again: the block goes to the head.
    Container(Root())->RemoveChild(f[0]);
    EXPECT_EQ(order().rfind("c d", 0), 0u) << order();
    EXPECT_TRUE(Scene->Movie->Flags & MovieImpl::Flag_OptAdvListInvalid);

    // The block is the whole list: it stays a proper list.
    while (InteractiveObject* o = Scene->Movie->PlayListHead)
        o->RemoveFromPlayList();
    f[1]->AddToPlayList();
    f[0]->InsertToPlayListAfter(f[1]);
    AS3::RelinkPlayListEntry(f[0]);
    EXPECT_EQ(order(), "d c");
    f[0]->RemoveFromPlayList();
    f[1]->RemoveFromPlayList();
}

TEST_F(ContainerBinding, ThePointSearchListsHitsBackmostFirstAndContainersOnlyThroughTheirDrawing)
{
    // Root: a (square at 0..400), b (the same), the bare square; all at the origin.
    AS3::DisplayObjectList list;
    EXPECT_TRUE(Binding(Root())->GetObjectsUnderPoint(&list, {200, 200}));
    ASSERT_EQ(list.GetSize(), 3u);
    // Backmost first: a's square, b's square, the root's square; no container enters.
    EXPECT_EQ(list[0]->Parent, Child(0));
    EXPECT_EQ(list[1]->Parent, Child(1));
    EXPECT_EQ(list[2].GetPtr(), Child(2));

    struct Case
    {
        const char* Name;
        Render::PointF Point;
        std::function<void()> Change;
        uint64_t Hits;
    } cases[] = {
        {"outside everything", {500, 500}, [] {}, 0},
        {"b hidden", {200, 200}, [&] { Child(1)->SetVisible(false); }, 2},
        {"a moved away", {200, 200}, [&] { Child(0)->SetX(100); }, 2},
        {"the root hidden", {200, 200}, [&] { Root()->SetVisible(false); }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        c.Change();
        AS3::DisplayObjectList hits;
        EXPECT_EQ(Binding(Root())->GetObjectsUnderPoint(&hits, c.Point), c.Hits != 0);
        EXPECT_EQ(hits.GetSize(), c.Hits);
        Child(0)->SetX(0);
        Child(1)->SetVisible(true);
        Root()->SetVisible(true);
    }

    // A container whose children miss enters through its drawing.
    AS3::BoundSprite* drawn = Scene->NewSprite();
    DrawingContext* d = drawn->GetDrawingContext();
    ASSERT_NE(d, nullptr);
    d->BeginSolidFill(0xFF000000);
    d->MoveTo(1000, 1000);
    d->LineTo(2000, 1000);
    d->LineTo(2000, 2000);
    d->LineTo(1000, 2000);
    d->LineTo(1000, 1000);
    d->EndFill();
    Container(drawn)->AddChild(Scene->NewSprite());
    AS3::DisplayObjectList hits;
    EXPECT_TRUE(Binding(drawn)->GetObjectsUnderPoint(&hits, {1500, 1500}));
    ASSERT_EQ(hits.GetSize(), 1u);
    EXPECT_EQ(hits[0].GetPtr(), drawn);
}

} // namespace
