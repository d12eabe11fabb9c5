// Interactive objects on a real movie: the play list and the optimized play list with its generation
// bit, focus answers and focus-group masks, the bounded drag, unload and destruction.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/fx/core/support/MovieFixture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;

namespace
{

// An interactive object of no particular kind; with a binding, the fake one sits in its storage as
// the engine's bindings do.
class Probe final : public InteractiveObject
{
public:
    Probe(MovieImpl* movie, DisplayObjectBase* parent, bool bound)
        : InteractiveObject(nullptr, movie->ScriptRoot.GetPtr(), parent, 1)
    {
        // The binding is built inside the object's own Storage, so it needs no allocation of its
        // own. This runs in the constructor body, once the InteractiveObject base that SetBinding
        // works on is complete.
        if (bound) SetBinding(new (Storage) FakeCore::FakeBinding);
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // Lets a test choose which object answers as the root movie. With AsRoot null the base class's
    // answer stands.
    InteractiveObject* GetASRootMovie() const override
    {
        return AsRoot ? AsRoot : InteractiveObject::GetASRootMovie();
    }
    // The cast holds only because the constructor is the one place here that sets a binding. Use
    // it on a Probe made with bound true.
    FakeCore::FakeBinding* Binding() const { return static_cast<FakeCore::FakeBinding*>(GetBinding()); }

    // A plain pointer that holds no reference, so the chosen root must stay alive as long as this
    // object may be asked for it.
    InteractiveObject* AsRoot = nullptr;

private:
    // Raw bytes with the binding's size and alignment, which placement new requires. They stay
    // uninitialised when the probe is unbound.
    alignas(FakeCore::FakeBinding) unsigned char Storage[sizeof(FakeCore::FakeBinding)];
};

class InteractiveObjectTest : public FakeCore::MovieFixture<>
{
public:
    void TearDown() override
    {
        // Children first: parents are plain pointers.
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            (*it)->Release();
        // The base teardown comes last because the probes live in the movie's heap and unlink
        // themselves from its play list when destroyed.
        MovieFixture::TearDown();
    }

    Probe* Make(DisplayObjectBase* parent = nullptr, bool bound = false)
    {
        // Made keeps the reference that new returns, and TearDown releases it. A test that
        // releases a probe early must first take it out of Made.
        Made.push_back(new (Movie->GetHeap()) Probe(Movie, parent, bound));
        return Made.back();
    }
    // The play list from its head, and the optimized list from its head.
    std::vector<InteractiveObject*> PlayList() const
    {
        return Walk<&InteractiveObject::PlayNext, &InteractiveObject::PlayPrev>(Movie->PlayListHead);
    }
    std::vector<InteractiveObject*> OptList() const
    {
        return Walk<&InteractiveObject::OptPlayNext, &InteractiveObject::OptPlayPrev>(
            Movie->OptimizedPlayListHead);
    }
    // A list in order, each link checked against its way back; a cycle stops at 100 entries.
    template <InteractiveObject* InteractiveObject::*Next, InteractiveObject* InteractiveObject::*Prev>
    static std::vector<InteractiveObject*> Walk(InteractiveObject* head)
    {
        std::vector<InteractiveObject*> out;
        for (InteractiveObject* o = head; o && out.size() < 100; o = o->*Next)
        {
            if (o->*Next)
            {
                // Reports a broken back link without stopping the walk. The fatal ASSERT macros
                // return without a value, so they can't be used in a function that returns a
                // vector.
                EXPECT_EQ(o->*Next->*Prev, o);
            }
            out.push_back(o);
        }
        return out;
    }

    // Kept in creation order. A parent has to exist before its child is made, so releasing from
    // the back destroys children first.
    std::vector<Probe*> Made;
};

using List = std::vector<InteractiveObject*>;

TEST_F(InteractiveObjectTest, ConstructionSetsTheKindAndTheEnabledBitAndMakesAContainerNode)
{
    Probe* o = Make();
    EXPECT_EQ(o->InteractiveFlags, 0x10u);
    EXPECT_TRUE(o->Flags & DisplayObjectBase::Flag_Interactive);
    Render::TreeContainer* node = o->GetRenderContainer();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<Render::TreeNode*>(node), o->RenderNode);
    EXPECT_EQ(node->GetReadOnlyData()->Type, Render::NodeType_Container);

    // Normal blending is stored as no blend state on the node.
    o->SetBlendMode(1);
    EXPECT_EQ(o->GetBlendMode(), 0);
    // Only the low four bits are state-change flags, kept in bits 16-19.
    o->SetStateChangeFlags(0xFF);
    EXPECT_EQ(o->GetStateChangeFlags(), 0xF);
    // 0xFF is cut to 0xF and shifted up 16 bits, giving 0xF0000. The enabled bit 0x10 from
    // construction must survive beside it, hence 0xF0010.
    EXPECT_EQ(o->InteractiveFlags, 0xF0010u);
}

TEST_F(InteractiveObjectTest, RemovedOrUnloadedObjectsAreNotAddedToThePlayList)
{
    struct Case
    {
        const char* Name;
        int32_t Depth;
        uint16_t Flags;
        bool Added;
    } cases[] = {
        {"placed", 3, 0, true},
        {"never placed", -1, 0, true},
        {"removed", -2, 0, false}, // the display list parks removed objects below -1
        {"unloaded", 3, DisplayObjectBase::Flag_Unloaded, false},
        {"unload event sent", 3, DisplayObjectBase::Flag_UnloadEventSent, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Probe* o = Make();
        o->Depth = c.Depth;
        // Or-ed in, so that the interactive bit set at construction stays.
        o->Flags |= c.Flags;
        o->AddToPlayList();
        EXPECT_EQ(o->IsInPlayList(), c.Added);
        // Also called for the objects that were refused, so removal has to be harmless for an
        // object that is on no list.
        o->RemoveFromPlayList();
        o->InsertToPlayListAfter(Make());
        // The anchor is a fresh probe that isn't on the play list itself, so the link back to it
        // shows whether the insertion happened.
        EXPECT_EQ(o->PlayPrev != nullptr, c.Added) << "the insertion has the same guard";
        o->RemoveFromPlayList();
        EXPECT_FALSE(o->IsInPlayList());
    }
}

TEST_F(InteractiveObjectTest, OptimizedListFollowsPlayListOrderThroughInsertsAndRemovals)
{
    Probe *a = Make(), *b = Make(), *c = Make(), *d = Make();
    a->AddToPlayList();
    b->AddToPlayList();
    c->AddToPlayList();
    // The three adds give c, b, a. Inserting d after b then gives c, b, d, a.
    d->InsertToPlayListAfter(b);
    EXPECT_EQ(PlayList(), (List{c, b, d, a})) << "adds go to the head";

    a->AddToOptimizedPlayList();
    c->AddToOptimizedPlayList();
    // Walking back from d, b is not on the optimized list and is skipped, then c is found, so d
    // goes between c and a.
    d->AddToOptimizedPlayList();
    EXPECT_EQ(OptList(), (List{c, d, a})) << "each joins after its nearest listed play-list predecessor";
    EXPECT_TRUE(d->IsInOptimizedPlayList(Movie));
    EXPECT_FALSE(b->IsInOptimizedPlayList(Movie));

    // Leaving the play list leaves the optimized one too.
    d->RemoveFromPlayList();
    EXPECT_EQ(PlayList(), (List{c, b, a}));
    EXPECT_EQ(OptList(), (List{c, a}));
    EXPECT_EQ(d->InteractiveFlags & 0x600000u, 0u);
    // c heads both lists at this point, so its removal has to move both heads: to b on the play
    // list and to a on the optimized one.
    c->RemoveFromPlayList();
    EXPECT_EQ(PlayList(), (List{b, a}));
    EXPECT_EQ(OptList(), (List{a}));

    // Unload and destruction unlink as well.
    a->OnEventUnload();
    EXPECT_TRUE(a->Flags & DisplayObjectBase::Flag_Unloaded);
    EXPECT_EQ(PlayList(), (List{b}));
    EXPECT_EQ(OptList(), List{});
    a->AddToPlayList();
    EXPECT_FALSE(a->IsInPlayList()) << "an unloaded object stays off";
    d->AddToPlayList();
    // Erased before the release below, or TearDown would release b a second time.
    Made.erase(std::find(Made.begin(), Made.end(), b));
    // Drops the only reference, so the destructor runs while b is still linked and has to take it
    // off the list, leaving d alone.
    b->Release();
    EXPECT_EQ(PlayList(), (List{d}));
}

TEST_F(InteractiveObjectTest, DueRebuildOrSecondOptimizedAddOnlyClearsTheLeaveBit)
{
    struct Case
    {
        const char* Name;
        bool RebuildDue;
        bool AlreadyOn;
        bool OnPlayList;
    } cases[] = {
        {"rebuild due", true, false, true},
        {"second add", false, true, true},
        {"second add while a rebuild is due", true, true, true},
        {"off the play list", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Probe *first = Make(), *o = Make();
        first->AddToPlayList();
        // With one object already listed, a mistaken link of o would change the list and be
        // noticed.
        first->AddToOptimizedPlayList();
        if (c.OnPlayList) o->AddToPlayList();
        if (c.AlreadyOn) o->AddToOptimizedPlayList();
        const List before = OptList();
        // Set only after the lists are prepared, because an add made while a rebuild is due links
        // nothing and would spoil the "already on" cases.
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, c.RebuildDue);
        o->InteractiveFlags |= InteractiveObject::IFlag_LeaveOptPlayList;

        o->AddToOptimizedPlayList();
        EXPECT_EQ(OptList(), before) << "nothing is linked";
        EXPECT_EQ(o->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList,
                  c.AlreadyOn ? uint32_t(InteractiveObject::IFlag_InOptPlayList) : 0u);
        // Off the play list the call changes nothing, so the leave bit stays. In the other three
        // cases it is cleared, which cancels a pending departure.
        EXPECT_EQ(o->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList,
                  c.OnPlayList ? 0u : uint32_t(InteractiveObject::IFlag_LeaveOptPlayList));

        // The movie is shared by all cases, so the rebuild flag, both lists and the optimized head
        // are put back before the next one.
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, false);
        o->RemoveFromPlayList();
        first->RemoveFromPlayList();
        Movie->OptimizedPlayListHead = nullptr;
    }
}

TEST_F(InteractiveObjectTest, FlippingTheGenerationBitEmptiesTheOptimizedList)
{
    Probe *a = Make(), *b = Make();
    for (Probe* o : {a, b})
    {
        o->AddToPlayList();
        o->AddToOptimizedPlayList();
    }
    ASSERT_EQ(OptList(), (List{b, a}));

    // Membership needs the object's in-list bit and a generation bit equal to the movie's.
    // Flipping the movie's bit therefore disowns every listed object at once without visiting any
    // of them.
    Movie->Flags2 ^= MovieImpl::Flag2_OptAdvListGeneration;
    EXPECT_FALSE(a->IsInOptimizedPlayList(Movie));
    EXPECT_FALSE(b->IsInOptimizedPlayList(Movie));
    // The old links belong to the replaced list: leaving clears only the object's own state.
    b->RemoveFromOptimizedPlayList();
    // b was the head of the old list. Had its removal relinked neighbours as usual, the head would
    // have moved on to a.
    EXPECT_EQ(Movie->OptimizedPlayListHead, b);
    EXPECT_EQ(b->OptPlayNext, nullptr);
    EXPECT_EQ(b->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList, 0u);

    // The movie's rebuild starts a new list; b joins it in the new generation, ahead of stale a.
    Movie->OptimizedPlayListHead = nullptr;
    b->AddToOptimizedPlayList();
    EXPECT_EQ(OptList(), (List{b}));
    EXPECT_TRUE(b->IsInOptimizedPlayList(Movie));
    // The movie's bit was clear before the flip and is set now. Joining copies the current value
    // into b, while a still carries the old one.
    EXPECT_TRUE(b->InteractiveFlags & InteractiveObject::IFlag_OptPlayListGeneration);
}

TEST_F(InteractiveObjectTest, FocusRectangleIsExplicitOrFollowsTheScriptRootMovie)
{
    using I = InteractiveObject;
    // Own holds the flags of the object asked and Root those of its root movie. An explicit
    // setting wins over the root. An enabled bit without the explicit bit gives false even though
    // the root is on.
    struct Case
    {
        const char* Name;
        uint32_t Own, Root;
        bool HasRoot, Expected;
    } cases[] = {
        {"explicit on", I::IFlag_FocusRect | I::IFlag_FocusRectExplicit, 0, true, true},
        {"explicit off", I::IFlag_FocusRectExplicit, I::IFlag_FocusRect | I::IFlag_FocusRectExplicit, true,
         false},
        {"enabled without explicit", I::IFlag_FocusRect, I::IFlag_FocusRect | I::IFlag_FocusRectExplicit,
         true, false},
        {"inherits off", 0, I::IFlag_FocusRectExplicit, true, false},
        {"inherits on", 0, I::IFlag_FocusRect | I::IFlag_FocusRectExplicit, true, true},
        {"the root movie itself", 0, 0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Probe* root = Make();
        root->AsRoot = root;
        root->InteractiveFlags |= c.Root;
        Probe* o = Make(root);
        o->InteractiveFlags |= c.Own;
        if (c.HasRoot) o->AsRoot = root;
        // The last case asks the root itself, which has no further root to inherit from and no
        // explicit setting, so the answer defaults to true.
        EXPECT_EQ((c.HasRoot ? o : root)->IsFocusRectEnabled(), c.Expected);
    }
}

TEST_F(InteractiveObjectTest, FocusIsAllowedByTheControllersGroup)
{
    // Controllers map to groups; indexes past the 16-entry table use group 0.
    Probe* groupZero = Make();
    groupZero->FocusGroupMask = 0x0001;
    Probe* groupOne = Make();
    // Bit n of the mask admits group n: 0x0001 is group 0 and 0x0002 is group 1. Controller 3 maps
    // to group 1, so only groupOne admits it.
    groupOne->FocusGroupMask = 0x0002;
    Movie->ControllerFocusGroup[3] = 1;
    Movie->ControllerFocusGroup[15] = 1;
    struct Case
    {
        unsigned Controller;
        bool InGroupOne;
    } cases[] = {{3, true}, {15, true}, {0, false}, {16, false}, {255, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Controller);
        EXPECT_EQ(groupOne->IsFocusAllowed(Movie, c.Controller), c.InGroupOne);
        EXPECT_EQ(groupZero->IsFocusAllowed(Movie, c.Controller), !c.InGroupOne);
    }

    // The uncached answer reads the parent's mask (caching it there) without storing its own.
    Probe* top = Make();
    top->FocusGroupMask = 0x0002;
    Probe* parent = Make(top);
    Probe* o = Make(parent);
    // Both o and parent start with mask 0, so the answer climbs to top and finds 0x0002.
    // Controller 3 is in group 1, whose bit is set; controller 0 is in group 0, whose bit is not.
    EXPECT_TRUE(o->IsFocusAllowedUncached(Movie, 3));
    EXPECT_FALSE(o->IsFocusAllowedUncached(Movie, 0));
    EXPECT_EQ(o->FocusGroupMask, 0);
    EXPECT_EQ(parent->FocusGroupMask, 0x0002);
    EXPECT_FALSE(Make()->IsFocusAllowedUncached(Movie, 3)) << "parentless with mask 0: no group";
}

TEST_F(InteractiveObjectTest, BoundedDragStopsAtTheEdgeInWholeTwips)
{
    // Stage 250 becomes (250 + 20) / 2 = 135, and 5000 becomes 2510, which is held at 400. In the
    // last row 60.5 gives 60 and -1.5 gives -2, so cutting towards zero would fail on Y.
    struct Case
    {
        const char* Name;
        float MouseX, MouseY; // stage twips
        bool Bound;
        int32_t X, Y; // expected twips in the parent's space
    } cases[] = {
        {"inside", 250, 130, true, 135, 75},
        {"past the right and bottom", 5000, 5000, true, 400, 300},
        {"past the left and top", -5000, -5000, true, -3, -7},
        {"unbounded, fractional local point", 101, -23, false, 60, -2},
    };
    Probe* parent = Make();
    parent->SetMatrix(Matrix2x4(2, 0, 0, 2, -20, -20)); // local = (stage + 20) / 2
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Probe* o = Make(parent);
        DragState& drag = Movie->DragStates[1];
        // The slot belongs to the movie and is reused, so each case starts it from defaults.
        drag = DragState{};
        drag.Character = o;
        drag.MouseIndex = 1;
        drag.Bound = c.Bound;
        drag.BoundLeft = -3, drag.BoundTop = -7, drag.BoundRight = 400, drag.BoundBottom = 300;
        drag.CenterDeltaX = 0, drag.CenterDeltaY = 0;
        Movie->MouseStates[1].X = c.MouseX;
        Movie->MouseStates[1].Y = c.MouseY;

        o->DoMouseDrag(0);
        EXPECT_EQ(o->GetMatrix(), Matrix2x4::Identity) << "another mouse's slot";
        o->DoMouseDrag(1);
        EXPECT_EQ(o->GetMatrix().Tx(), float(c.X));
        EXPECT_EQ(o->GetMatrix().Ty(), float(c.Y));
        // A twip is a twentieth of a pixel, and GetX answers in pixels: 135 twips read back as
        // 6.75.
        EXPECT_DOUBLE_EQ(o->GetX(), c.X * 0.05);
        EXPECT_FALSE(o->GetAcceptAnimMoves()) << "a dragged object leaves the timeline's control";

        o->OnEventUnload();
        EXPECT_EQ(drag.Character, nullptr) << "unload frees the drag slot";
        EXPECT_EQ(drag.MouseIndex, ~0u);
    }
}

TEST_F(InteractiveObjectTest, BindingAnswersOrDefaults)
{
    for (bool bound : {false, true})
    {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        Probe* o = Make(nullptr, bound);
        Probe* from = Make();
        from->SetX(12.5);
        if (bound)
        {
            // Each value is the opposite of the unbound default (no tab, focus allowed, cursor 0),
            // so an answer that ignored the binding would fail.
            o->Binding()->TabEnabled = true;
            o->Binding()->FocusEnabled = false;
            o->Binding()->CursorType = 3;
        }
        EXPECT_EQ(o->IsTabEnabled(), bound);
        EXPECT_EQ(o->IsFocusEnabled(2), !bound);
        EXPECT_EQ(o->GetCursorType(), bound ? 3u : 0u);
        EXPECT_EQ(o->CopyPhysicalProperties(from), bound);
        EXPECT_EQ(o->GetX(), 12.5) << "the geometry record is copied either way";
        // Made on the unbound object as well, where there is no binding to tell and the call must
        // simply pass.
        o->OnFocusChange(true, from, 0, 2);
        if (bound)
        {
            EXPECT_EQ(o->Binding()->FocusChanges, std::vector<bool>{true});
        }

        // An unload drops the object's focus in every group.
        Movie->FocusGroups[0].FocusedCharacter = o;
        o->OnEventUnload();
        EXPECT_EQ(Movie->FocusGroups[0].FocusedCharacter, nullptr);
        if (bound)
        {
            EXPECT_EQ(o->Binding()->Unbinds, 1);
        }
    }
}

TEST_F(InteractiveObjectTest, PendingCallbackGetsItsArgument)
{
    Probe* o = Make();
    EXPECT_EQ(o->RunPendingCallback(), 0);
    int seen = 0;
    // The lambda captures nothing, so it can serve as a plain function pointer. Its state travels
    // through the argument, and seen has to outlive the call.
    o->SetPendingCallback(
        [](void* arg)
        {
            ++*static_cast<int*>(arg);
            return 7;
        },
        &seen);
    EXPECT_EQ(o->RunPendingCallback(), 7);
    EXPECT_EQ(seen, 1);
}

// A level root's children on the real tree: the mask they inherit, and their own removal.
class InteractiveOnTreeTest : public LsTest::KernelFixture
{
public:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Scene = std::make_unique<FakeCore::DisplayListScene>();
    }
    void TearDown() override
    {
        // The scene goes first, while the kernel its objects rely on is still up.
        Scene.reset();
        KernelFixture::TearDown();
    }
    // A container child placed at depth in parent's list.
    DisplayObjContainer* PlaceContainer(DisplayObjContainer* parent, int32_t depth)
    {
        CharPosInfo pos;
        pos.Depth = depth;
        pos.CharacterId = FakeCore::ContainerIdBase;
        Ptr<DisplayObject> o;
        // Adopt takes over the reference Make returns instead of adding one. It is dropped on
        // return, so the display list is what keeps the child alive behind the plain pointer
        // handed back.
        o.Adopt(Scene->Make(pos.CharacterId));
        o->Parent = parent;
        parent->mDisplayList.AddDisplayObject(parent, pos, o.GetPtr(), false);
        // The cast relies on the character id set above, which makes the scene create a container.
        return static_cast<DisplayObjContainer*>(o.GetPtr());
    }

    std::unique_ptr<FakeCore::DisplayListScene> Scene;
};

TEST_F(InteractiveOnTreeTest, LevelRootsChildrenCacheItsMaskAndLeaveThroughTheParent)
{
    DisplayObjContainer* level = Scene->Owner;
    level->SetLevel(0);
    DisplayObjContainer* child = PlaceContainer(level, 5);
    DisplayObjContainer* grandchild = PlaceContainer(child, 1);
    // The query climbs from grandchild through child to the level root, and the answer is stored
    // in both on the way back.
    EXPECT_EQ(grandchild->GetFocusGroupMask(), 0xFFFF);
    EXPECT_EQ(child->FocusGroupMask, 0xFFFF) << "cached on every object passed";
    EXPECT_EQ(grandchild->FocusGroupMask, 0xFFFF);

    // A sibling at depth 3 shows that the removal takes out only the child at depth 5.
    Scene->Place(3);
    ASSERT_EQ(Scene->DescribeTree(), "3 5");
    // The parent's list lets go of child here, so neither child nor grandchild is used afterwards.
    child->RemoveFromParent();
    EXPECT_EQ(Scene->DescribeTree(), "3");
    EXPECT_EQ(level->GetChildAtDepth(5), nullptr);
    EXPECT_EQ(FakeCore::CheckRenderSync(level->mDisplayList, level->GetRenderContainer()), "");
    Scene->Make(1)->Release(); // a parentless object has nothing to leave
}

} // namespace
