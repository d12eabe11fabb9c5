// Keyboard focus on a real movie: Tab and arrow walks over laid-out boxes, the tab order, focus groups
// per controller, vetoes, the two engines' store orders, losing focus with the object, and the focus
// rectangles read back from their shape data.
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "render/ShapeData.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/media/IdleIMEState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::RectF;

namespace
{

// An interactive container whose bounds, kind and answers the tests set; its binding collects the
// tab order over its children.
class Box final : public DisplayObjContainer
{
public:
    // The constructor builds the fake binding in the box's own storage and names the box as its
    // owner and as a container, which the binding needs to collect the children.
    Box(MovieImpl* movie, DisplayObjectBase* parent, RectF bounds)
        : DisplayObjContainer(nullptr, movie->ScriptRoot.GetPtr(), parent, 1), Bounds(bounds)
    {
        auto* binding = new (BindingStorage) FakeCore::FakeBinding;
        binding->Container = true;
        binding->Owner = this;
        SetBinding(binding);
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // Returns the upright rectangle around the transformed bounds, so moving a box by its matrix
    // moves what the focus code sees.
    RectF GetBounds(const Render::Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    bool HasTrackedBounds() const override { return false; }
    int GetType() const override { return Type; }
    bool OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned method) override
    {
        // A false here vetoes the change before the base class is asked. Otherwise the normal
        // rules decide.
        return KeepFocus ? false : DisplayObjContainer::OnLosingFocus(newFocus, controller, method);
    }
    void OnFocusChange(bool gaining, InteractiveObject* other, unsigned controller, unsigned method) override
    {
        // What the group held when this object was told.
        SeenAtNotice.push_back(GetMovieImpl()->GetFocusedCharacter(controller).GetPtr());
        DisplayObjContainer::OnFocusChange(gaining, other, controller, method);
    }
    // The cast holds because the constructor installs a FakeBinding in every Box.
    FakeCore::FakeBinding* Binding() const { return static_cast<FakeCore::FakeBinding*>(GetBinding()); }

    RectF Bounds;
    int Type = Type_Sprite;
    bool KeepFocus = false;
    std::vector<InteractiveObject*> SeenAtNotice;

private:
    alignas(FakeCore::FakeBinding) unsigned char BindingStorage[sizeof(FakeCore::FakeBinding)];
};

// Stands in for the input method's say in a focus change: it lets the proposed object through
// unless the test names another one to return in its place.
class FakeIme final : public LsTest::IdleIMEState
{
public:
    InteractiveObject* FilterFocus(Fx::Movie*, InteractiveObject*, InteractiveObject* next,
                                   InteractiveObject*) override
    {
        return Redirect ? Redirect : next;
    }
    InteractiveObject* Redirect = nullptr;
};

enum : uint32_t
{
    Tab = 9,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
};

// Sets up a movie with one large box as its level 0 and gives the tests short ways to add boxes,
// press keys and read the focus. Expected results are written as positions in Boxes, that is, the
// order in which Add was called.
class FocusTest : public FakeCore::MovieFixture<>
{
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        Stage.Adopt(new (Movie->GetHeap()) Box(Movie, nullptr, {0, 0, 10000, 10000}));
        ASSERT_TRUE(Movie->SetLevelMovie(0, Stage.GetPtr()));
    }
    void TearDown() override
    {
        // The raw pointers go first, then the fixture's hold on the stage, and the movie last,
        // because the boxes were allocated from its heap.
        Boxes.clear();
        Stage.Clear();
        MovieFixture::TearDown();
    }
    FakeCore::FakeScriptRoot* Root() const
    {
        return static_cast<FakeCore::FakeScriptRoot*>(Movie->ScriptRoot.GetPtr());
    }
    // A tab-enabled child of parent (the stage when null), last in its display order.
    Box* Add(RectF bounds, Box* parent = nullptr, bool tabEnabled = true)
    {
        if (!parent) parent = Stage.GetPtr();
        Ptr<Box> box;
        box.Adopt(new (Movie->GetHeap()) Box(Movie, parent, bounds));
        box->Binding()->TabEnabled = tabEnabled;
        // The display list keeps the box alive once the local pointer is gone, so the raw pointer
        // returned is good for as long as the parent holds the box.
        parent->mDisplayList.AddEntryAtIndex(parent, parent->GetNumChildren(), box.GetPtr());
        Boxes.push_back(box.GetPtr());
        return box.GetPtr();
    }
    // One key press through the input queue; the frame's end drops the tab lists, as Advance does.
    void Press(uint32_t code, uint8_t modifiers = 0, uint8_t keyboard = 0)
    {
        HostEvent e;
        e.Type = HostEvent::KeyDown;
        e.Modifiers = modifiers;
        // The last value is the controller the key comes from, which decides whose focus group the
        // key moves.
        e.Key = {code, 0, 0, keyboard};
        Movie->HandleEvent(e);
        Movie->ProcessInput();
        // A list that was kept would answer the next key press with the old order, even if boxes
        // had been added, hidden or renumbered since.
        for (FocusGroup& group : Movie->FocusGroups)
            group.ClearTabList();
    }
    InteractiveObject* Focused(unsigned controller = 0) const
    {
        return Movie->GetFocusedCharacter(controller).GetPtr();
    }
    // Gives -1 for no focus and also for a focused object outside Boxes, such as the stage.
    int FocusedIndex(unsigned controller = 0) const
    {
        auto at = std::find(Boxes.begin(), Boxes.end(), Focused(controller));
        return at == Boxes.end() ? -1 : int(at - Boxes.begin());
    }
    // Builds the order for group 0 without moving the focus, then clears the list so that the next
    // call or key press starts afresh.
    std::vector<int> TabOrder(bool includeAll = false)
    {
        PendingFocusMove move;
        move.Group = &Movie->FocusGroups[0];
        move.IncludeAll = includeAll;
        Movie->BuildTabList(move);
        std::vector<int> order;
        // An object that is not in Boxes would come out as Boxes.size(), one past the last valid
        // index, and so fail a comparison.
        for (InteractiveObject* o : Movie->FocusGroups[0].TabList)
            order.push_back(int(std::find(Boxes.begin(), Boxes.end(), o) - Boxes.begin()));
        Movie->FocusGroups[0].ClearTabList();
        return order;
    }

    Ptr<Box> Stage;
    std::vector<Box*> Boxes; // held by their parents' lists
};

// ---- Navigation

TEST_F(FocusTest, TabShiftTabAndArrowsFollowTheLayout)
{
    enum Kind
    {
        Key,
        Click,  // a mouse press's change
        Script, // a script's assignment
    };
    struct Step
    {
        Kind What;
        uint32_t Code; // key code, or the box index for Click and Script
        uint8_t Modifiers;
        int Focus; // box index expected afterwards, -1 for none
        int Shown; // the group's rectangle flag, -1 unchecked
    };
    struct Layout
    {
        RectF Bounds;
        bool TabEnabled = true;
        int16_t TabIndex = 0;
        // Index of a box earlier in the same list, since boxes are created in order and the parent
        // must already exist. -1 puts the box directly in the case's scene.
        int Parent = -1;
        bool Visible = true;
        int Type = DisplayObjectBase::Type_Sprite;
    };
    struct Case
    {
        const char* Name;
        std::vector<Layout> Boxes;
        std::vector<Step> Steps;
    };
    // Three equal squares in one row with gaps of 100, used wherever a case needs nothing special.
    const RectF a{0, 0, 100, 100}, b{200, 0, 300, 100}, c{400, 0, 500, 100};
    // Two rows traced: with tab indexes 0, 3 and 1, the box with 0 drops out and Tab goes 2, 1, 2.
    // With tops at 0 and 15 the difference is under the 20-twip limit, so the box further left
    // comes first although it starts lower.
    const Case cases[] = {
        {"row of three, wrapping both ways",
         {{a}, {b}, {c}},
         {{Key, Tab, 0, 0, 1},
          {Key, Tab, 0, 1, 1},
          {Key, Tab, HostEvent::Mod_Shift, 0, 1},
          {Key, Tab, HostEvent::Mod_Shift, 2, 1}, // from the first to the last
          {Key, Tab, 0, 0, 1}}},
        {"an empty list leaves the focus where it is",
         {{a, false}, {b, false}},
         {{Script, 1, 0, 1, 1}, {Key, Tab, 0, 1, 1}, {Key, Tab, HostEvent::Mod_Shift, 1, 1}}},
        {"arrows wait for the rectangle",
         {{a}, {b}},
         {{Click, 0, 0, 0, 0},
          {Key, Right, 0, 0, 0},
          {Key, Tab, 0, 1, 1},
          {Key, Left, 0, 0, 1},
          {Key, Right, 0, 1, 1}}},
        {"repeated Right keeps the first start row",
         // The tall box is nearest; from it the box centred on it would win, but the row of the
         // first start rectangle holds only the low one.
         {{a}, {{200, 0, 300, 2000}}, {{400, 950, 500, 1050}}, {c}},
         {{Script, 0, 0, 0, 1}, {Key, Right, 0, 1, 1}, {Key, Right, 0, 3, 1}}},
        {"Down and Up between rows, Left back",
         {{a}, {b}, {{0, 300, 100, 400}}},
         {{Script, 1, 0, 1, 1}, {Key, Down, 0, 2, 1}, {Key, Up, 0, 0, 1}, {Key, Right, 0, 1, 1}}},
        {"an object of unbounded height does not derail the arrows",
         {{a}, {b}, {{300, -INFINITY, 400, INFINITY}}},
         {{Script, 0, 0, 0, 1}, {Key, Right, 0, 1, 1}}},
        {"tops 15 twips apart are one row, left to right",
         {{{300, 0, 400, 100}}, {{0, 15, 100, 115}}},
         {{Key, Tab, 0, 1, 1}, {Key, Tab, 0, 0, 1}}},
        {"tab index 3 keeps only positive indexes",
         {{a, true, 0}, {b, true, 3}, {c, true, 1}},
         {{Key, Tab, 0, 2, 1}, {Key, Tab, 0, 1, 1}, {Key, Tab, 0, 2, 1}}},
        {"a text field hides the rectangle, by script and by Tab",
         {{a}, {b, true, 0, -1, true, DisplayObjectBase::Type_TextField}},
         {{Script, 0, 0, 0, 1}, {Script, 1, 0, 1, 0}, {Key, Tab, 0, 0, 1}, {Key, Tab, 0, 1, 0}}},
        {"a button inside an invisible parent hides it",
         {{a}, {{0, 0, 1000, 1000}, false, 0, -1, false}, {b, true, 0, 1}},
         {{Script, 0, 0, 0, 1}, {Script, 2, 0, 2, 0}}},
        {"children of containers join the walk",
         {{{0, 0, 1000, 100}, false}, {c, true, 0, 0}, {a, true, 0, 0}, {{0, 500, 100, 600}}},
         {{Key, Tab, 0, 2, 1}, {Key, Tab, 0, 1, 1}, {Key, Tab, 0, 3, 1}}},
    };
    Box* scene = nullptr;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        // Each case on a scene of its own; the last one's is hidden, so it leaves the tab order.
        if (scene) scene->SetVisible(false);
        // The previous case's boxes stay alive inside its hidden scene. Only the list of indexes
        // starts again.
        Boxes.clear();
        scene = Add({0, 0, 10000, 10000}, nullptr, false);
        // Add has just listed the scene itself. Clearing again makes index 0 the first box of the
        // layout.
        Boxes.clear();
        // The movie is shared by all the cases, so the focus and the rectangle flag left by the
        // last one are reset by hand.
        Movie->SetKeyboardFocusTo(nullptr, 0, 0);
        Movie->FocusGroups[0].FocusRectShown = 0;
        for (const Layout& l : k.Boxes)
        {
            Box* box = Add(l.Bounds, l.Parent >= 0 ? Boxes[l.Parent] : scene, l.TabEnabled);
            // Set after Add but before the first key press, so the tab list built by that press
            // already sees these values.
            box->TabIndex = l.TabIndex;
            box->Type = l.Type;
            box->SetVisible(l.Visible);
        }
        for (size_t s = 0; s < k.Steps.size(); ++s)
        {
            const Step& step = k.Steps[s];
            SCOPED_TRACE("step " + std::to_string(s));
            // The three kinds take different routes into the movie. A mouse change leaves the
            // rectangle hidden, while a script's assignment shows it unless the target rules it
            // out.
            if (step.What == Key)
                Press(step.Code, step.Modifiers);
            else if (step.What == Click)
                Movie->RequestFocusChange(Boxes[step.Code], Boxes[step.Code], 0, MovieImpl::FocusMethod_Mouse,
                                          nullptr);
            else
                Movie->SetKeyboardFocusTo(Boxes[step.Code], 0, 7);
            EXPECT_EQ(FocusedIndex(), step.Focus);
            if (step.Shown >= 0)
            {
                EXPECT_EQ(Movie->FocusGroups[0].FocusRectShown, step.Shown);
            }
        }
    }
}

// While a modal clip is set, the walk covers only what is inside it and wraps there. The dialog,
// index 1, is not tab-enabled and so is never a stop itself.
TEST_F(FocusTest, ModalClipKeepsTabInside)
{
    Add({0, 0, 100, 100});
    Box* dialog = Add({0, 500, 1000, 600}, nullptr, false);
    Add({0, 500, 100, 600}, dialog);
    Add({200, 500, 300, 600}, dialog);
    Movie->SetModalClip(dialog, 0);
    EXPECT_EQ(Movie->GetModalClip(0), dialog);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
    {
        Press(Tab);
        seen.push_back(FocusedIndex());
    }
    // The box outside, index 0, would come first by layout. Four presses go round the two inner
    // boxes twice without reaching it.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 2, 3}));
    Movie->SetModalClip(nullptr, 0);
    EXPECT_EQ(TabOrder(), (std::vector<int>{0, 2, 3}));
}

// The row rule is not a strict weak ordering: tops, bottoms and centres scattered a few twips either
// side of the 20-twip threshold make it answer in cycles. The sort must stay in bounds, keep every
// object once, and give one order.
TEST_F(FocusTest, AdversarialNearRowsSortInBoundsTheSameWayEveryTime)
{
    // A fixed seed gives the same 300 boxes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range)
    {
        // Unsigned arithmetic wraps by definition, so the overflow is intended. The low bits of
        // such a generator repeat quickly, which is why the next line shifts them away.
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 8) % range);
    };
    for (int i = 0; i < 300; ++i)
    {
        // Seven base rows 19 twips apart, each box shifted by 0 to 4. Boxes of neighbouring rows
        // therefore differ by 15 to 23 twips, on both sides of the 20-twip threshold.
        const float top = float(i % 7) * 19.0f + next(5);
        const float height = 20.0f + next(45);
        const float left = next(4000);
        Add({left, top, left + 10 + next(300), top + height});
    }
    const std::vector<int> first = TabOrder();
    ASSERT_EQ(first.size(), 300u);
    // With 300 entries and 300 different values, no box can have been listed twice.
    EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), 300u);
    // TabOrder clears the list after each use, so every run sorts again from the beginning. The
    // second run asks for all objects, which changes nothing here because every box is already
    // tab-enabled.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(TabOrder(run == 1), first);
}

// ---- Groups, vetoes and store orders

TEST_F(FocusTest, ControllersKeepOneFocusPerGroup)
{
    struct Case
    {
        unsigned Controller, Group;
        bool Ok;
        uint32_t Count;
    };
    // Using group 5 raises the count to 6, since groups are numbered from 0. Index 16 is refused
    // for controllers and for groups, and the later use of group 2 does not lower the count again.
    const Case cases[] = {
        {2, 5, true, 6}, {16, 0, false, 6}, {0, 16, false, 6}, {3, 5, true, 6}, {1, 2, true, 6}};
    Movie->SetControllerCount(4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Controller) + " -> " + std::to_string(c.Group));
        EXPECT_EQ(Movie->SetControllerFocusGroup(c.Controller, c.Group), c.Ok);
        EXPECT_EQ(Movie->FocusGroupCount, c.Count);
    }
    // Bits 2 and 3, for the two controllers moved to group 5.
    EXPECT_EQ(Movie->GetControllerMaskForFocusGroup(5), 0b1100);
    // Group 0 keeps every controller that was not moved: the sixteen bits without 1, 2 and 3,
    // which is 0xFFF1.
    EXPECT_EQ(Movie->GetControllerMaskForFocusGroup(0), 0xFFFF & ~0b1110);
    // A controller number out of range answers group 0 and does not read past the table.
    EXPECT_EQ(Movie->GetControllerFocusGroup(200), 0u);

    Box* a = Add({0, 0, 100, 100});
    Box* b = Add({200, 0, 300, 100});
    Movie->SetKeyboardFocusTo(a, 2, 7);
    Press(Tab, 0, 0);
    EXPECT_EQ(Focused(0), a); // group 0 started from nothing
    EXPECT_EQ(Focused(3), a); // controller 3 shares group 5 with 2
    // The same key from controller 2 continues from that group's own focus, a, and so moves on to
    // b.
    Press(Tab, 0, 2);
    EXPECT_EQ(Focused(2), b);
    EXPECT_TRUE(Movie->IsFocused(b));
    // Clearing through controller 2 empties the whole group, so controller 3 loses its focus as
    // well, while group 0 keeps a.
    Movie->ClearControllerFocus(2);
    EXPECT_EQ(Focused(3), nullptr);
    EXPECT_TRUE(Movie->IsFocused(a));
}

// Each case presses Tab with the focus on a, so b is the proposed target. One party at a time then
// objects, and the table gives the object that ends up focused.
TEST_F(FocusTest, VetoesEndAChangeQuietly)
{
    Box* a = Add({0, 0, 100, 100});
    Box* b = Add({200, 0, 300, 100});
    Ptr<FakeIme> ime;
    ime.Adopt(new FakeIme);
    struct Case
    {
        const char* Name;
        bool RootAllows, AKeeps, BFocusEnabled;
        InteractiveObject* ImeRedirect;
        InteractiveObject* After;
    };
    const Case cases[] = {
        {"nothing objects", true, false, true, nullptr, b},
        {"the script root vetoes", false, false, true, nullptr, a},
        {"the focused object keeps focus", true, true, true, nullptr, a},
        {"a new focus that refuses focus clears it", true, false, false, nullptr, nullptr},
        {"the IME hook sends it back to the current focus", true, false, true, a, a},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Returns the focus to a after the previous case. This works even while the script root
        // still refuses changes, because a script's assignment does not ask it.
        Movie->SetKeyboardFocusTo(a, 0, 7);
        Root()->AllowFocusChange = c.RootAllows;
        a->KeepFocus = c.AKeeps;
        b->Binding()->FocusEnabled = c.BFocusEnabled;
        ime->Redirect = c.ImeRedirect;
        // The hook is installed for the redirecting case alone; the other cases run with no IME
        // state.
        Movie->SetState(State_IMEManager, c.ImeRedirect ? ime.GetPtr() : nullptr);
        Press(Tab);
        EXPECT_EQ(Focused(), c.After);
        // A lasting refusal would also hold back the assignment to b after the loop.
        a->KeepFocus = false;
    }
    Movie->SetState(State_IMEManager, nullptr);
    // A script's assignment does not ask the script root.
    Root()->AllowFocusChange = false;
    b->Binding()->FocusEnabled = true;
    // Compared with the count after the assignment, this shows that the root was not consulted at
    // all, not merely overruled.
    const int asks = Root()->FocusVetoAsks;
    Movie->SetKeyboardFocusTo(b, 0, 7);
    EXPECT_EQ(Focused(), b);
    EXPECT_EQ(Root()->FocusVetoAsks, asks);
}

// With AS3 the group takes the new object before the old one is told, and a target that refuses
// focus leaves the group empty. With AS2 the old object is told first, and the new one is stored
// whether or not it accepts focus.
TEST_F(FocusTest, EnginesStoreTheFocusInTheirOwnOrder)
{
    struct Case
    {
        uint8_t Version;
        bool NewFocusEnabled;
        bool StoredNew;       // the group ends on the new object
        bool OldSawNewStored; // the old object was told after the store
    };
    const Case cases[] = {
        {AS3::ScriptRoot::Version_AS3, true, true, true},
        {AS3::ScriptRoot::Version_AS3, false, false, true},
        {AS3::ScriptRoot::Version_AS2, true, true, false},
        {AS3::ScriptRoot::Version_AS2, false, true, false},
    };
    Box* a = Add({0, 0, 100, 100});
    Box* b = Add({200, 0, 300, 100});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Version) + (c.NewFocusEnabled ? " enabled" : " disabled"));
        // Every case starts in the AS3 order, so a gets the focus the same way whichever engine is
        // under test.
        Root()->SetVersion(AS3::ScriptRoot::Version_AS3);
        Movie->ChangeFocus(a, 0, 7);
        ASSERT_EQ(Focused(), a);
        Root()->SetVersion(c.Version);
        // Drops the notice a received on gaining focus, leaving just the one about losing it.
        a->SeenAtNotice.clear();
        b->Binding()->FocusEnabled = c.NewFocusEnabled;
        Movie->ChangeFocus(b, 0, 7);
        EXPECT_EQ(Focused(), c.StoredNew ? b : nullptr);
        ASSERT_EQ(a->SeenAtNotice.size(), 1u);
        // Asks only whether a was already out of the group when told. While a is still stored, the
        // entry is a itself.
        EXPECT_EQ(a->SeenAtNotice[0] != a, c.OldSawNewStored);
        // Resets b and the group, so the next case does not start with a target that refuses
        // focus.
        b->Binding()->FocusEnabled = true;
        Movie->ChangeFocus(nullptr, 0, 7);
    }
}

// Focus can end in two ways: an unload announces the loss to the object, while destroying a
// focused object outside the stage must leave no dangling pointer in the group.
TEST_F(FocusTest, FocusGoesWithTheObject)
{
    Box* a = Add({0, 0, 100, 100});
    Movie->SetKeyboardFocusTo(a, 0, 7);
    // Forgets the gain from the line above, so the single false checked below is the loss.
    a->Binding()->FocusChanges.clear();
    a->OnEventUnload();
    EXPECT_EQ(Focused(), nullptr);
    EXPECT_EQ(a->Binding()->FocusChanges, std::vector<bool>{false}); // told while it still had a parent

    // An object that never joined the stage dies focused: the weak hold reads as no focus.
    {
        // This is the only lasting reference, so the box is destroyed at the closing brace while
        // it still has the focus.
        Ptr<Box> loose;
        loose.Adopt(new (Movie->GetHeap()) Box(Movie, nullptr, {0, 0, 10, 10}));
        Movie->SetKeyboardFocusTo(loose.GetPtr(), 0, 7);
        EXPECT_EQ(Focused(), loose.GetPtr());
    }
    EXPECT_EQ(Focused(), nullptr);
    // The group now holds nothing, and asking about null must not match that empty slot.
    EXPECT_FALSE(Movie->IsFocused(nullptr));
}

// ---- Focus rectangles

// Each path of the shape as the rectangle its edges enclose, with the fill colour of the first style.
std::vector<RectF> ReadStrips(const Render::TreeNode* node, uint32_t* color)
{
    std::vector<RectF> strips;
    auto* shapeNode = static_cast<const Render::TreeShape*>(node);
    auto* provider =
        dynamic_cast<Render::ShapeMeshProvider*>(shapeNode->GetReadOnlyData()->pProvider.GetPtr());
    // A node drawn some other way gives an empty list and leaves the colour untouched, so the
    // caller has to give it a value first.
    if (!provider || !provider->GetShape()) return strips;
    const Render::ShapeDataInterface* shape = provider->GetShape();
    Render::FillStyleType fill;
    shape->GetFillStyle(1, &fill);
    *color = fill.Color;
    Render::ShapeReadPosition pos;
    pos.Pos = shape->GetStartingPos();
    float coord[6];
    unsigned styles[3];
    while (shape->ReadPathInfo(&pos, coord, styles))
    {
        // The path's start point seeds the rectangle, and each edge then widens it.
        RectF r{coord[0], coord[1], coord[0], coord[1]};
        // Takes the first point of each edge. That is enough for the straight sides of a strip,
        // but would not bound a curve.
        while (shape->ReadEdge(&pos, coord))
            r = {std::min(r.x1, coord[0]), std::min(r.y1, coord[1]), std::max(r.x2, coord[0]),
                 std::max(r.y2, coord[1])};
        strips.push_back(r);
    }
    return strips;
}

// Gives three groups a focused box each: one plain, one moved, and one with its rectangle turned
// off. The shapes are then read back from the render tree, and redrawing is checked after a hide
// and with empty bounds.
TEST_F(FocusTest, RectanglesAreFourStripsInTheGroupsColours)
{
    ASSERT_TRUE(Movie->SetControllerFocusGroup(1, 1));
    ASSERT_TRUE(Movie->SetControllerFocusGroup(2, 2));
    Box* a = Add({0, 0, 1000, 500});
    Box* b = Add({0, 0, 400, 400});
    b->SetMatrix(Render::Matrix2x4(1, 0, 0, 1, 2000, 100));
    Box* c = Add({0, 0, 100, 100});
    c->InteractiveFlags |= InteractiveObject::IFlag_FocusRectExplicit; // rectangle turned off
    Movie->SetKeyboardFocusTo(a, 0, 7);
    Movie->SetKeyboardFocusTo(b, 1, 7);
    Movie->SetKeyboardFocusTo(c, 2, 7);
    Movie->DrawFocusRects();
    EXPECT_EQ(Movie->FocusRectDirty, 0);
    ASSERT_TRUE(Movie->FocusRectContainer);
    // The container has to be the root's last child, so that the rectangles are drawn over
    // everything else.
    EXPECT_EQ(Movie->RenderRoot->GetAt(Movie->RenderRoot->GetChildCount() - 1),
              Movie->FocusRectContainer.GetPtr());
    // Three groups have a focus but only two get a rectangle, because c has turned its own off.
    ASSERT_EQ(Movie->FocusRectContainer->GetChildCount(), 2u);

    struct Case
    {
        unsigned Group;
        uint32_t Color;
        RectF Outer;
    };
    // For group 1 the local 0 to 400 square is moved by 2000, 100 to reach 2400, 500, and growing
    // it by 20 on each side gives 1980, 80, 2420, 520. The XOR flips the red and green bits, keeps
    // blue, and the colour is made opaque.
    const Case cases[] = {
        {0, 0xFFFFFF00u, {0, 0, 1000, 500}},
        {1, 0xFF000000u | ((1081552u ^ 0xFFFF00u) & 0xFFFFFFu), {1980, 80, 2420, 520}}, // moved, grown by 20
    };
    for (unsigned i = 0; i < 2; ++i)
    {
        const Case& k = cases[i];
        SCOPED_TRACE(k.Group);
        const Render::TreeNode* node = Movie->FocusRectContainer->GetAt(i);
        EXPECT_EQ(Movie->FocusGroups[k.Group].FocusRectNode.GetPtr(), node);
        uint32_t color = 0;
        const std::vector<RectF> strips = ReadStrips(node, &color);
        EXPECT_EQ(color, k.Color);
        const RectF o = k.Outer;
        // Top and bottom run the full width, and the sides fit between them, so no corner is
        // covered twice. For group 0 the left strip is 0, 20, 20, 480 and the right one 980, 20,
        // 1000, 480.
        const std::vector<RectF> expected = {{o.x1, o.y1, o.x2, o.y1 + 20},
                                             {o.x1, o.y2 - 20, o.x2, o.y2},
                                             {o.x1, o.y1 + 20, o.x1 + 20, o.y2 - 20},
                                             {o.x2 - 20, o.y1 + 20, o.x2, o.y2 - 20}};
        EXPECT_EQ(strips, expected);
    }
    EXPECT_FALSE(Movie->FocusGroups[2].FocusRectNode);

    // Hidden by the mouse: redrawn without it. Bounds not known yet: drawing waits.
    Movie->HideFocusRect(1);
    EXPECT_EQ(Movie->FocusRectDirty, 1);
    Movie->DrawFocusRects();
    EXPECT_EQ(Movie->FocusRectContainer->GetChildCount(), 1u);
    // With empty bounds there is nothing to draw around yet. The dirty flag has to survive the
    // flush, so that a later frame tries again.
    a->Bounds = {};
    Movie->FocusRectDirty = 1;
    Movie->FlushDrawing();
    EXPECT_EQ(Movie->FocusRectDirty, 1);
}

// Built on the plain kernel fixture, because the test plays a movie of its own and does not need
// the staged one.
class FocusAdvanceTest : public LsTest::KernelFixture
{
};

// A frame's end draws a dirty rectangle and forgets the frame's tab order.
TEST_F(FocusAdvanceTest, AdvanceDrawsRectanglesAndDropsTabLists)
{
    FakeCore::PlayedMovie played;
    // Set before Start, so the characters created while playing already have bounds for the
    // rectangle to follow.
    played.Support->Factory = FakeCore::CreateHitCharacter; // shapes with bounds
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 1)));
    // One frame has to run first, so that the sprite is on the root's display list when it is
    // fetched below.
    played.Step();
    auto* sprite = static_cast<InteractiveObject*>(played.Root->GetDisplayList().GetDisplayObject(0));
    MovieImpl* movie = played.Movie;
    movie->SetKeyboardFocusTo(sprite, 0, 7);
    PendingFocusMove move;
    move.Group = &movie->FocusGroups[0];
    movie->BuildTabList(move);
    // Both conditions are asserted beforehand. If the list were not built or the rectangle not
    // dirty, the zeros after the step would prove nothing.
    ASSERT_EQ(movie->FocusGroups[0].TabListState, 1);
    ASSERT_EQ(movie->FocusRectDirty, 1);
    played.Step();
    EXPECT_EQ(movie->FocusGroups[0].TabListState, 0);
    EXPECT_EQ(movie->FocusRectDirty, 0);
    ASSERT_TRUE(movie->FocusRectContainer);
    // One group has a focus, so one rectangle is drawn.
    EXPECT_EQ(movie->FocusRectContainer->GetChildCount(), 1u);
}

} // namespace
