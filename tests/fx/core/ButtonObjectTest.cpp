// The SWF button display object on written movies played in a level: the event table, host input
// through the movie's queue, keyboard activation and focus, bounds and hit tests, advance flags,
// scale-9, unload and removal, and a script removing the button in its own handler.
#include "fx/core/ButtonObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/ButtonMovie.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::ButtonScene;
using FakeCore::TestButton;
using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;
using B = ButtonObject;

namespace
{

// States and lists number over and down the opposite way round, so a state value has to pass
// through SwapOneAndTwo before it is compared with a list index or used as one.
constexpr int Up = B::State_Up, Down = B::State_Down, Over = B::State_Over;
// The sound log gets this value when a state change asks for a sound and there is none to play. It
// is therefore different from an empty log, which means no sound was asked for.
constexpr int None = ButtonSoundDef::Sound_None;

// A character with fixed local bounds that hits inside them.
class Box final : public DisplayObject
{
public:
    // Id 1 is passed for each box, so tests tell boxes apart by pointer and by bounds, not by id.
    Box(AS3::ScriptRoot* root, DisplayObjectBase* parent, RectF bounds)
        : DisplayObject(root, parent, 1), Bounds(bounds)
    {
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        // The shape node stays empty. Bounds and hits come from the overrides below, so nothing
        // has to be drawn for the tests to work.
        return context.CreateTreeShape();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // The result is the upright rectangle around the transformed corners, so a box turned a
    // quarter round swaps its width and height.
    RectF GetBounds(const Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    bool PointTestLocal(PointF p, uint8_t mode) const override
    {
        // Bit 2 of the mode limits the test to visible characters. Without it a hidden box still
        // hits, which the point tests rely on when they compare modes 1 and 3.
        if ((mode & 2) && !GetVisible()) return false;
        // The edges count as inside, so a box starting at x = 100 is hit by a point at exactly
        // 100. A NaN coordinate fails the comparisons and misses.
        return p.x >= Bounds.x1 && p.x <= Bounds.x2 && p.y >= Bounds.y1 && p.y <= Bounds.y2;
    }
    void Restart() override { ++Restarts; }

    // Public and changeable, so a test can shrink a box to zero size after it has been put in a
    // list.
    RectF Bounds;
    int Restarts = 0;
};

// Builds a played movie with a written button for each test and gives access to what the button
// tells its sounds and its script binding. Tests either drive that button or make an empty one
// with MakeEmptyButton and fill its state lists with AddBox.
class ButtonTest : public LsTest::KernelFixture
{
protected:
    // The kernel has to be up before the scene is built. A fatal failure here keeps the test body
    // from running, so tests may use Button and Movie without checking that the scene is ready.
    void SetUp() override
    {
        KernelFixture::SetUp();
        Scene = std::make_unique<ButtonScene>(Layout);
        ASSERT_TRUE(Scene->Ready);
        Button = Scene->Button();
        Movie = Scene->Movie();
    }
    void TearDown() override
    {
        // The scene goes first, while the kernel is still running, because the movie and its
        // objects live on heaps that the base class takes down.
        Scene.reset();
        KernelFixture::TearDown();
    }

    FakeCore::FakeButtonBinding* Binding() const { return Button->Binding(); }
    std::vector<int> Plays() const { return Scene->Sounds()->Plays; }
    // The plays that make a sound.
    std::vector<int> Sounded() const
    {
        // Filters the None entries out, so that a step can list just what would be heard. The
        // event table compares the unfiltered log instead.
        std::vector<int> out;
        for (int p : Plays())
            if (p != None) out.push_back(p);
        return out;
    }
    // Empties the logs that the next check reads. The binding's Events list and its Pins and
    // Notifies counters are not touched, so a test using those has to clear them itself or compare
    // against a value taken beforehand.
    void Forget()
    {
        Scene->Sounds()->Plays.clear();
        Binding()->ButtonEvents.clear();
        Binding()->StateChanges.clear();
        Binding()->KeyEvents.clear();
    }
    std::vector<uint32_t> BindingIds() const
    {
        std::vector<uint32_t> ids;
        for (const EventId& e : Binding()->ButtonEvents)
            ids.push_back(e.Id);
        return ids;
    }
    // The state container shown at index 0 of the button's node, as a list index; -1 for none.
    int ShownList() const
    {
        // Containers are compared by address with the ones the states hold now, so a child that
        // belongs to no state also gives -1. Only the child at index 0 is looked at.
        auto* node = static_cast<Render::TreeContainer*>(Button->RenderNode);
        if (!node || node->GetChildCount() == 0) return -1;
        for (unsigned i = 0; i < B::ListCount; ++i)
            if (Button->States[i].Container.GetPtr() == node->GetAt(0)) return int(i);
        return -1;
    }
    // A fresh button without records in the root, in front of the written one.
    Ptr<ButtonObject> MakeEmptyButton()
    {
        Ptr<ButtonDef> def;
        def.Adopt(new (Movie->GetHeap()) ButtonDef);
        Ptr<ButtonObject> b;
        // Adopt takes over the reference the new object starts with. The button gets the root as
        // its parent but is not placed in the root's display list here, so tests call its methods
        // directly instead of sending input through the queue.
        b.Adopt(new (Movie->GetHeap())
                    TestButton(def.GetPtr(), Scene->Played.Def.GetPtr(), Movie->ScriptRoot.GetPtr(),
                               Scene->Played.Root.GetPtr(), 99));
        return b;
    }
    // Puts a box into one state list; the matrix places it in the button's space. The entry is
    // pushed straight into the list and nothing is added to the state's render container, so these
    // boxes serve bounds and hit tests, not ShownList.
    Box* AddBox(ButtonObject* b, unsigned list, RectF bounds, const Matrix2x4& m = Matrix2x4::Identity)
    {
        Ptr<Box> box;
        box.Adopt(new (Movie->GetHeap()) Box(Movie->ScriptRoot.GetPtr(), b, bounds));
        box->SetMatrix(m);
        B::StateEntry entry;
        // The entry takes its own reference here, which keeps the box alive once the local pointer
        // goes out of scope. The raw pointer returned is good only as long as the entry holds the
        // box.
        entry.Object.SetPtr(box.GetPtr());
        b->States[list].Entries.PushBack(entry);
        return box.GetPtr();
    }

    // SetUp reads this when it builds the scene. A derived fixture changes it in its constructor,
    // which runs before SetUp.
    FakeCore::ButtonMovieLayout Layout;
    std::unique_ptr<ButtonScene> Scene;
    // Borrowed from Scene, like Movie below. Both become invalid when the scene is replaced or
    // when the button is removed with nothing else holding it.
    TestButton* Button = nullptr;
    MovieImpl* Movie = nullptr;
};

// ---- The event table

TEST_F(ButtonTest, EventTable)
{
    // Each row forces the button into a state, writes the mouse record and the movie option, and
    // calls OnButtonEvent directly, without the queue. Every input is set again for each row, so
    // rows can be added or moved without changing the others.
    constexpr uint32_t NoKey = EventId::NoKey;
    constexpr uint32_t MouseDown = B::Event_MouseDown, MouseUp = B::Event_MouseUp, Press = B::Event_Press,
                       Release = B::Event_Release, Outside = B::Event_ReleaseOutside,
                       RollOver = B::Event_RollOver, RollOut = B::Event_RollOut, DragOver = B::Event_DragOver,
                       DragOut = B::Event_DragOut, KeyPress = B::Event_KeyPress;
    constexpr bool T = true, F = false;
    struct Case
    {
        const char* Name;
        int State;
        uint32_t Event;
        const char*
            Mouse;       // the primary button at the previous update and now: "ph" held at both, "--" neither
        bool Menu;       // track-as-menu
        uint8_t Handled; // the event's handled byte
        uint8_t Index;   // mouse or controller index
        uint32_t KeyCode; // NoKey: mouse-driven
        int Option;       // the movie's focus option field
        bool Answer;      // the binding's
        int NewState;
        // Compared with the unfiltered log: {None} means the state change asked for a sound that
        // does not exist, {} means it never got that far.
        std::vector<int> Plays;
        const char* Binding; // "s": told the new state, "e": given the event
    };
    // clang-format off
    const Case cases[] = {
        // name                   state event     mouse menu hdl idx key    opt answer new   plays   binding
        {"mouse down",            Up,   MouseDown, "-h", F,   0,  0,  NoKey, 0,  T,     Down, {None}, "se"},
        {"mouse up",              Down, MouseUp,   "p-", F,   0,  0,  NoKey, 0,  T,     Over, {None}, "se"},
        {"press",                 Over, Press,     "--", F,   0,  0,  NoKey, 0,  T,     Down, {2},    "se"},
        {"release, not handled",  Down, Release,   "--", F,   0,  0,  NoKey, 0,  F,     Over, {3},    "se"},
        {"release outside",       Down, Outside,   "p-", F,   0,  0,  NoKey, 0,  T,     Up,   {None}, "se"},
        {"roll over",             Up,   RollOver,  "--", F,   0,  0,  NoKey, 0,  T,     Over, {1},    "se"},
        // A normal button entered with the button held stays as it was and says no.
        {"roll over held",        Up,   RollOver,  "ph", F,   0,  0,  NoKey, 0,  T,     Up,   {},     ""},
        {"roll over held, menu",  Up,   RollOver,  "ph", T,   0,  0,  NoKey, 0,  T,     Down, {1},    "se"},
        // The menu rule reads the previous update: pressed only now, a menu button refuses too.
        {"pressed now, menu",     Up,   RollOver,  "-h", T,   0,  0,  NoKey, 0,  T,     Up,   {},     ""},
        {"released now",          Up,   RollOver,  "p-", F,   0,  0,  NoKey, 0,  T,     Over, {1},    "se"},
        // A focus roll over carries controller 7: no mouse record, so no button is held.
        {"controller 7",          Up,   RollOver,  "ph", T,   0,  7,  9,     0,  T,     Over, {1},    "se"},
        {"roll out",              Over, RollOut,   "--", F,   0,  0,  NoKey, 0,  T,     Up,   {0},    "se"},
        {"drag over",             Up,   DragOver,  "ph", F,   0,  0,  NoKey, 0,  T,     Down, {None}, "se"},
        {"drag out",              Down, DragOut,   "ph", F,   0,  0,  NoKey, 0,  T,     Over, {None}, "se"},
        {"drag out, menu",        Down, DragOut,   "ph", T,   0,  0,  NoKey, 0,  T,     Up,   {None}, "se"},
        {"key press",             Over, KeyPress,  "--", F,   0,  0,  65,    0,  T,     Over, {None}, "se"},
        // A script took it first: no state change and no sound, but the binding still answers.
        {"handled press",         Up,   Press,     "--", F,   1,  0,  NoKey, 0,  T,     Up,   {},     "e"},
        // Focus option 1: focus-driven roll events change the state but stop before the binding.
        {"focus over, option 1",  Up,   RollOver,  "--", F,   0,  0,  9,     1,  T,     Over, {1},    "s"},
        {"focus out, option 1",   Over, RollOut,   "--", F,   0,  0,  9,     1,  T,     Up,   {0},    "s"},
        {"mouse over, option 1",  Up,   RollOver,  "--", F,   0,  0,  NoKey, 1,  T,     Over, {1},    "se"},
        {"focus over, option 3",  Up,   RollOver,  "--", F,   0,  0,  9,     3,  T,     Over, {1},    "se"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Forget();
        // Writing the field changes the state alone and does not swap the shown container. After a
        // refused or handled event the node can still show the list of an earlier row, which is
        // why the shown list is checked only where a state change was told.
        Button->MouseState = c.State;
        Button->InteractiveFlags = c.Menu ? Button->InteractiveFlags | B::BFlag_TrackAsMenu
                                          : Button->InteractiveFlags & ~uint32_t(B::BFlag_TrackAsMenu);
        // Only record 0 is written. The controller 7 row relies on that: record 0 says held at
        // both updates, yet the button goes to Over as if nothing were held, so the held state is
        // not taken from this record.
        MouseState& mouse = Movie->MouseStates[0];
        mouse.PrevButtons = c.Mouse[0] == 'p' ? 1 : 0;
        mouse.Buttons = c.Mouse[1] == 'h' ? 1 : 0;
        // The option is a two-bit field inside Flags. Both bits are cleared before the new value
        // is put in; otherwise option 1 after option 3 would still read as 3.
        Movie->Flags = (Movie->Flags & ~(3u << MovieImpl::Flag_FocusModeShift)) |
                       (uint32_t(c.Option) << MovieImpl::Flag_FocusModeShift);
        Binding()->Handles = [&](const EventId&) { return c.Answer; };
        EventId e;
        e.Id = c.Event;
        e.Reserved = c.Handled;
        e.ControllerIndex = c.Index;
        e.KeyCode = c.KeyCode;

        const bool told = std::strchr(c.Binding, 's'), passed = std::strchr(c.Binding, 'e');
        // The result is the binding's answer, and false when the event never reaches it. "release,
        // not handled" reaches it and gets false; "focus over, option 1" gives false although the
        // binding would have said yes.
        EXPECT_EQ(Button->OnButtonEvent(e), passed && c.Answer);
        EXPECT_EQ(Button->MouseState, c.NewState);
        EXPECT_EQ(Plays(), c.Plays);
        EXPECT_EQ(Binding()->StateChanges, told ? std::vector<int>{c.NewState} : std::vector<int>{});
        // Fatal, because the first logged event is read just below.
        ASSERT_EQ(Binding()->ButtonEvents.size(), passed ? 1u : 0u);
        if (passed)
        {
            EXPECT_EQ(Binding()->ButtonEvents[0].Id, c.Event);
        }
        if (told)
        {
            EXPECT_EQ(ShownList(), B::SwapOneAndTwo(c.NewState));
        }
    }
}

// Each condition is tried alone, with the one before it undone first. The unloaded flag comes last
// because it is left set.
TEST_F(ButtonTest, RefusesEventsOnceUnloadingRemovedOrBlocked)
{
    EventId press;
    press.Id = B::Event_Press;
    // Sends a press to a button in the up state and checks the three places where it could leave a
    // trace: the state, the sound log and the binding.
    const auto refused = [&](const char* why)
    {
        SCOPED_TRACE(why);
        Forget();
        EXPECT_FALSE(Button->OnButtonEvent(press));
        EXPECT_EQ(Button->MouseState, Up);
        EXPECT_TRUE(Plays().empty());
        EXPECT_TRUE(Binding()->ButtonEvents.empty());
    };
    Button->Depth = -2;
    refused("removed");
    // Back to an ordinary depth, so the next refusal can only come from the flag.
    Button->Depth = 1;
    Button->Flags |= DisplayObjectBase::Flag_UnloadEventSent;
    refused("event blocked");
    Button->Flags &= ~DisplayObjectBase::Flag_UnloadEventSent;
    Button->Flags |= DisplayObjectBase::Flag_Unloaded;
    refused("unloading");
}

// Only 1 and 2 change places. Any other value tried, negative ones included, gives 0, so an odd
// state value still yields a usable list index.
TEST(ButtonObject, SwapOneAndTwoTurnsAStateIntoItsList)
{
    const int pairs[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& p : pairs)
        EXPECT_EQ(ButtonObject::SwapOneAndTwo(p[0]), p[1]) << p[0];
}

// ---- Host input through the movie's queue

TEST_F(ButtonTest, MouseInputThroughTheQueueDrivesStatesSoundsAndBinding)
{
    // Written definition: track-as-menu clear, its sounds read, its four states built.
    EXPECT_FALSE(Button->InteractiveFlags & B::BFlag_TrackAsMenu);
    ASSERT_NE(Scene->Sounds(), nullptr);
    EXPECT_EQ(Scene->Sounds()->Body.size(), 8u);
    // One entry per state, however many characters the records name: the entry is a holder with
    // the characters as its children.
    for (unsigned i = 0; i < B::ListCount; ++i)
        EXPECT_EQ(Button->States[i].Entries.GetSize(), 1u) << i;
    EXPECT_EQ(ShownList(), int(B::List_Up));
    EXPECT_EQ(Binding()->Notifies, 1); // placed
    Forget();

    // The hit area is 1000 twips wide and high, so 500 from its corner is the middle of it. The
    // outside point is far from both the hit area and the up state.
    const float inX = FakeCore::ButtonLeft + 500, inY = FakeCore::ButtonTop + 500;
    const float outX = 9000, outY = 6000;
    // The hit area is smaller than the up state: its right half takes no mouse.
    const float upOnlyX = FakeCore::ButtonLeft + 1500;
    struct Step
    {
        const char* Name;
        char Action; // m move, p press, r release
        float X, Y;
        int State;
        std::vector<int> Sounds;
        std::vector<uint32_t> Events;
    };
    // The steps form one sequence: each starts from the state and the held button that the step
    // before left behind, so their order matters. In "drag off" the drag out takes Down to Over
    // silently, then the roll out takes Over to Up with sound 0. In "release" the release outside
    // gives Up and the mouse up gives Over, both silent.
    const Step steps[] = {
        {"outside the hit area", 'm', upOnlyX, inY, Up, {}, {}},
        {"onto the button", 'm', inX, inY, Over, {1}, {B::Event_RollOver}},
        {"press", 'p', inX, inY, Down, {}, {B::Event_MouseDown}},
        // Drag out shows over, the roll out that follows up.
        {"drag off", 'm', outX, outY, Up, {0}, {B::Event_DragOut, B::Event_RollOut}},
        // Entered with the button held: a normal button refuses the roll over.
        {"drag back", 'm', inX, inY, Up, {}, {}},
        {"release", 'r', inX, inY, Over, {}, {B::Event_ReleaseOutside, B::Event_MouseUp}},
        {"off", 'm', outX, outY, Up, {0}, {B::Event_RollOut}},
        {"press outside", 'p', outX, outY, Up, {}, {}},
        {"held onto it", 'm', inX, inY, Up, {}, {}},
        {"release over it", 'r', inX, inY, Over, {}, {B::Event_MouseUp}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.Name);
        Forget();
        if (s.Action == 'm') Scene->Move(s.X, s.Y);
        if (s.Action == 'p') Scene->Press(s.X, s.Y);
        if (s.Action == 'r') Scene->Release(s.X, s.Y);
        // Input only waits in the queue until this call. Draining after each step lets the next
        // one see this step's mouse buttons as those of the previous update, which the roll over
        // rules depend on.
        Scene->Drain();
        EXPECT_EQ(Button->MouseState, s.State);
        EXPECT_EQ(Sounded(), s.Sounds);
        EXPECT_EQ(BindingIds(), s.Events);
        EXPECT_EQ(ShownList(), B::SwapOneAndTwo(s.State));
    }
}

class MenuButtonTest : public ButtonTest
{
protected:
    // Set in the constructor because SetUp has already written the movie by the time the test body
    // runs.
    MenuButtonTest() { Layout.TrackAsMenu = true; }
};

TEST_F(MenuButtonTest, ATrackAsMenuButtonEnteredHeldShowsDownAndDraggedOffShowsUp)
{
    EXPECT_TRUE(Button->InteractiveFlags & B::BFlag_TrackAsMenu);
    const float inX = FakeCore::ButtonLeft + 500, inY = FakeCore::ButtonTop + 500;
    Scene->Move(inX, inY);
    Scene->Drain();
    Scene->Press(inX, inY);
    Scene->Drain();
    EXPECT_EQ(Button->MouseState, Down);
    // With track-as-menu the drag out goes straight from Down to Up. A normal button would show
    // Over first and need the roll out to reach Up.
    Scene->Move(9000, 6000);
    Scene->Drain();
    EXPECT_EQ(Button->MouseState, Up);

    // Pressed elsewhere, then moved on: the previous update already had the button held.
    Scene->Release(9000, 6000);
    // The release, the press and the move are drained separately. If the press and the move fell
    // into one update, the button would count as pressed only now and the roll over would be
    // refused, as in the "pressed now, menu" row of the event table.
    Scene->Drain();
    Scene->Press(9000, 6000);
    Scene->Drain();
    Scene->Move(inX, inY);
    Scene->Drain();
    EXPECT_EQ(Button->MouseState, Down);
    EXPECT_EQ(ShownList(), int(B::List_Down));
}

// ---- Keys and focus

TEST_F(ButtonTest, EnterAndSpaceClickTheFocusedButtonOnlyWhileItsFocusRectangleShows)
{
    // The key press reaches the binding in each case. The click that follows needs enter or space,
    // a shown focus rectangle, and either the button's own rectangle setting or focus option 1.
    Movie->SetKeyboardFocusTo(Button, 0, MovieImpl::FocusMethod_Keyboard);
    FocusGroup& group = Movie->FocusGroups[Movie->GetControllerFocusGroup(0)];
    ASSERT_EQ(group.FocusedCharacter.Get(), Button);
    struct Case
    {
        const char* Name;
        uint32_t Key;
        // Belongs to the focus group, while the setting below belongs to the button. The cases
        // turn off one at a time to show that each can stop the click.
        bool RectShown;
        bool RectEnabled; // the button's own focus-rectangle setting
        int FocusOption;
        std::vector<uint32_t> Events;
        std::vector<int> Sounds;
    };
    // A click is the key press followed by a press and a release, which play sounds 2 and 3. The
    // key press itself plays nothing that is heard.
    const std::vector<uint32_t> click{B::Event_KeyPress, B::Event_Press, B::Event_Release};
    const Case cases[] = {
        {"enter", 13, true, true, 0, click, {2, 3}},
        {"space", 32, true, true, 0, click, {2, 3}},
        {"enter without the rectangle", 13, false, true, 0, {B::Event_KeyPress}, {}},
        {"another key", 65, true, true, 0, {B::Event_KeyPress}, {}},
        {"rectangle disabled", 13, true, false, 0, {B::Event_KeyPress}, {}},
        {"rectangle disabled, option 1", 13, true, false, 1, click, {2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Forget();
        // The log is shared by the cases. Without clearing it, a "DoActions" entry from an earlier
        // click would satisfy the check below.
        Scene->Played.Support->LastRoot->Log->clear();
        group.FocusRectShown = c.RectShown;
        // The explicit bit is set in each case and the rectangle bit only where the row asks for
        // it, so the button's own setting is what differs between rows.
        Button->InteractiveFlags =
            (Button->InteractiveFlags & ~uint32_t(InteractiveObject::IFlag_FocusRect)) |
            InteractiveObject::IFlag_FocusRectExplicit |
            (c.RectEnabled ? uint32_t(InteractiveObject::IFlag_FocusRect) : 0u);
        Movie->Flags = (Movie->Flags & ~(3u << MovieImpl::Flag_FocusModeShift)) |
                       (uint32_t(c.FocusOption) << MovieImpl::Flag_FocusModeShift);
        Scene->Key(c.Key, true);
        Scene->Key(c.Key, false);
        Scene->Drain();
        EXPECT_EQ(BindingIds(), c.Events);
        EXPECT_EQ(Sounded(), c.Sounds);
        // The binding saw both key events first.
        ASSERT_EQ(Binding()->KeyEvents.size(), 2u);
        EXPECT_EQ(Binding()->KeyEvents[0].Id, uint32_t(B::Event_KeyDown));
        // Three events mean a click. The state is checked only here, because in the other cases it
        // is simply whatever the previous case left.
        if (c.Events.size() == 3)
        {
            EXPECT_EQ(Binding()->ButtonEvents[0].KeyCode, c.Key);
            // The press and the release carry 13 whichever key was used: for space the three key
            // codes are 32, 13, 13.
            EXPECT_EQ(Binding()->ButtonEvents[1].KeyCode, 13u);
            EXPECT_EQ(Binding()->ButtonEvents[2].KeyCode, 13u);
            // The movie updated between press and release.
            const std::vector<std::string>& log = *Scene->Played.Support->LastRoot->Log;
            EXPECT_NE(std::find(log.begin(), log.end(), "DoActions"), log.end());
            EXPECT_EQ(Button->MouseState, Over);
        }
    }
}

TEST_F(ButtonTest, AKeyPressTakenByOneButtonIsNotOfferedToTheNext)
{
    Layout.Count = 2;
    // A second scene is built because the layout is read only at construction. Button and Movie
    // still refer to the scene from SetUp, which is gone after this line, so the test takes its
    // pointers from the new scene.
    Scene = std::make_unique<ButtonScene>(Layout);
    ASSERT_TRUE(Scene->Ready);
    TestButton* first = Scene->Button(0);
    TestButton* second = Scene->Button(1);
    ASSERT_NE(second, nullptr);
    // Only the key press is claimed. The raw key event is a separate matter and still goes to both
    // buttons, as the last check shows.
    first->Binding()->Handles = [](const EventId& e) { return e.Id == B::Event_KeyPress; };
    Scene->Key(65, true);
    Scene->Drain();
    ASSERT_EQ(first->Binding()->ButtonEvents.size(), 1u);
    // Key 65 pressed without shift arrives as the lower-case character, next to the key code.
    EXPECT_EQ(first->Binding()->ButtonEvents[0].WcharCode, uint32_t('a'));
    EXPECT_TRUE(second->Binding()->ButtonEvents.empty());
    EXPECT_EQ(second->Binding()->KeyEvents.size(), 1u);
}

TEST_F(ButtonTest, KeyboardFocusRollsTheButtonOverAndOut)
{
    FocusGroup& group = Movie->FocusGroups[0];
    // The rectangle is hidden at first, because losing keyboard focus rolls the button out only
    // while the rectangle shows. The test turns it on for the last round.
    group.FocusRectShown = 0;
    Movie->SetFocusDirect(Button, 0, MovieImpl::FocusMethod_Mouse);
    EXPECT_EQ(Button->MouseState, Up) << "mouse focus leaves the state";
    Movie->SetFocusDirect(nullptr, 0, MovieImpl::FocusMethod_Mouse);
    EXPECT_TRUE(Binding()->ButtonEvents.empty());

    // The script root's focus option (1) keeps focus-driven roll events from the binding.
    Movie->SetFocusDirect(Button, 0, MovieImpl::FocusMethod_Keyboard);
    EXPECT_EQ(Button->MouseState, Over);
    // A single entry also shows that the mouse focus before it told the binding nothing.
    EXPECT_EQ(Binding()->StateChanges, std::vector<int>{Over});
    EXPECT_TRUE(Binding()->ButtonEvents.empty());
    Movie->SetFocusDirect(nullptr, 0, MovieImpl::FocusMethod_Keyboard);
    // Sets the focus option to 0, so that the next focus-driven roll over is passed on to the
    // binding.
    Movie->Flags &= ~(3u << MovieImpl::Flag_FocusModeShift);
    Movie->SetFocusDirect(Button, 0, MovieImpl::FocusMethod_Keyboard);
    ASSERT_EQ(Binding()->ButtonEvents.size(), 1u);
    EXPECT_EQ(Binding()->ButtonEvents[0].Id, uint32_t(B::Event_RollOver));
    // Focus-driven roll events carry key code 9, mouse-driven ones NoKey. The button tells the two
    // apart by this when focus option 1 is set.
    EXPECT_EQ(Binding()->ButtonEvents[0].KeyCode, 9u);
    Movie->SetFocusDirect(nullptr, 0, MovieImpl::FocusMethod_Keyboard);
    EXPECT_EQ(Button->MouseState, Over) << "no rectangle, no roll out";

    Movie->SetFocusDirect(Button, 0, MovieImpl::FocusMethod_Keyboard);
    group.FocusRectShown = 1;
    Movie->SetFocusDirect(nullptr, 0, MovieImpl::FocusMethod_Keyboard);
    EXPECT_EQ(Button->MouseState, Up);
    // Three keyboard focus gains play the roll over sound, even though the button was already in
    // the over state for the second and third. Only the last loss, with the rectangle shown, plays
    // the roll out sound 0.
    EXPECT_EQ(Sounded(), (std::vector<int>{1, 1, 1, 0}));
}

// ---- A script removing the button in its own handler

TEST_F(ButtonTest, ABindingRemovingTheButtonInItsPressLeavesNoDanglingButton)
{
    Sprite* root = Scene->Played.Root.GetPtr();
    const int32_t depth = Button->Depth;
    // Watches the button without keeping it alive, so the test can see whether it was destroyed. A
    // strong pointer here would defeat the check.
    WeakPtr<InteractiveObject> watch(Button);
    // The root and the depth are captured by value, so the handler does not have to go through the
    // button it is removing.
    Binding()->Handles = [root, depth](const EventId& e)
    {
        if (e.Id == B::Event_Press) root->RemoveDisplayObject(depth, FakeCore::ButtonCharacterId);
        return true;
    };
    // Focus and a shown rectangle are both needed for enter to become a click; without them no
    // press would be sent and nothing removed.
    Movie->SetKeyboardFocusTo(Button, 0, MovieImpl::FocusMethod_Keyboard);
    Movie->FocusGroups[0].FocusRectShown = 1;
    // Only the display list holds the button: the key goes to it directly.
    EventId enter;
    enter.Id = B::Event_KeyDown;
    enter.KeyCode = 13;
    enter.ControllerIndex = 0;
    // The removal happens inside this call, between the press and the release. Afterwards Button
    // is dangling, so the checks below use only the weak pointer and the root.
    EXPECT_TRUE(Button->OnKeyEvent(enter));
    EXPECT_FALSE(watch.GetPtr()) << "the release found the button unloaded and it went";
    EXPECT_EQ(root->GetNumChildren(), 0u);
}

TEST_F(ButtonTest, ABindingRemovingTheButtonOnMouseDownThroughTheQueue)
{
    Sprite* root = Scene->Played.Root.GetPtr();
    const int32_t depth = Button->Depth;
    Binding()->Handles = [root, depth](const EventId& e)
    {
        if (e.Id == B::Event_MouseDown) root->RemoveDisplayObject(depth, FakeCore::ButtonCharacterId);
        return true;
    };
    const float x = FakeCore::ButtonLeft + 500, y = FakeCore::ButtonTop + 500;
    // All four inputs are queued before the one drain, so the release and the move off are still
    // waiting when the mouse down handler removes the button. The queue has to get through them
    // without it.
    Scene->Move(x, y);
    Scene->Press(x, y);
    Scene->Release(x, y);
    Scene->Move(9000, 6000);
    Scene->Drain();
    EXPECT_EQ(root->GetNumChildren(), 0u);
}

// ---- Bounds and hit tests

TEST_F(ButtonTest, BoundsComeFromTheShownStateWithRotatedCharactersAndZeroSizeOnesSkipped)
{
    Ptr<ButtonObject> b = MakeEmptyButton();
    EXPECT_EQ(b->GetBounds(Matrix2x4::Identity), RectF{}) << "no characters: the zero rectangle";

    // Up: a 200 x 100 box turned a quarter round (x' = -y, y' = x) and moved by (1000, 0); a
    // zero-size box far away adds nothing.
    AddBox(b.GetPtr(), B::List_Up, {0, 0, 200, 100}, Matrix2x4(0, 1, -1, 0, 1000, 0));
    // The turned box covers x from 900 to 1000 and y from 0 to 200. If this one were counted, the
    // left edge would be at 5 - 9000 = -8995.
    AddBox(b.GetPtr(), B::List_Up, {5, 5, 5, 5}, Matrix2x4::Translation(-9000, -9000));
    AddBox(b.GetPtr(), B::List_Over, {0, 0, 50, 50});
    const RectF up = b->GetBounds(Matrix2x4::Identity);
    EXPECT_FLOAT_EQ(up.x1, 900);
    EXPECT_FLOAT_EQ(up.y1, 0);
    EXPECT_FLOAT_EQ(up.x2, 1000);
    EXPECT_FLOAT_EQ(up.y2, 200);
    // Under a matrix the product applies the character's matrix first.
    const RectF scaled = b->GetBounds(Matrix2x4::Scaling(2, 3));
    // 900 * 2 and 200 * 3. In the other order the box would first be scaled to 400 x 300 and then
    // turned, and the left edge would be 700.
    EXPECT_FLOAT_EQ(scaled.x1, 1800);
    EXPECT_FLOAT_EQ(scaled.y2, 600);
    EXPECT_EQ(b->GetRectBounds(Matrix2x4::Identity), RectF{}) << "boxes keep no rect bounds";

    // Setting the field is enough: the bounds are worked out from the current state at each call.
    b->MouseState = Over;
    EXPECT_EQ(b->GetBounds(Matrix2x4::Identity), (RectF{0, 0, 50, 50}));
    b->MouseState = Down;
    // Unlike the hit bounds, the shown bounds do not fall back to another state's list.
    EXPECT_EQ(b->GetBounds(Matrix2x4::Identity), RectF{}) << "an empty down list";
}

TEST_F(ButtonTest, HitAreaBoundsFallBackFromHitToDownOverUpThenTheShownBounds)
{
    // The lists are filled from the last fallback to the first choice, each with a larger box, so
    // the size returned tells which list answered.
    Ptr<ButtonObject> b = MakeEmptyButton();
    EXPECT_EQ(b->GetHitBounds(), RectF{});
    Box* up = AddBox(b.GetPtr(), B::List_Up, {0, 0, 10, 10});
    EXPECT_EQ(b->GetHitBounds(), (RectF{0, 0, 10, 10}));
    AddBox(b.GetPtr(), B::List_Over, {0, 0, 20, 20});
    EXPECT_EQ(b->GetHitBounds(), (RectF{0, 0, 20, 20}));
    AddBox(b.GetPtr(), B::List_Down, {0, 0, 30, 30});
    EXPECT_EQ(b->GetHitBounds(), (RectF{0, 0, 30, 30}));
    AddBox(b.GetPtr(), B::List_Hit, {0, 0, 40, 40});
    EXPECT_EQ(b->GetHitBounds(), (RectF{0, 0, 40, 40}));
    // Zero-size characters count as none.
    for (unsigned list : {B::List_Hit, B::List_Down, B::List_Over})
        static_cast<Box*>(b->States[list].Entries[0].Object.GetPtr())->Bounds = {3, 3, 3, 3};
    EXPECT_EQ(b->GetHitBounds(), (RectF{0, 0, 10, 10}));
    up->Bounds = {3, 3, 3, 3};
    // With no usable box left, the shown bounds are the last resort, and they are zero too.
    EXPECT_EQ(b->GetHitBounds(), RectF{});
}

TEST_F(ButtonTest, PointTestsGoThroughTheShownBoundsToTheHitList)
{
    Ptr<ButtonObject> b = MakeEmptyButton();
    AddBox(b.GetPtr(), B::List_Up, {0, 0, 100, 100});
    // The hit box covers x from 100 to 150 and y from 0 to 50, while the shown bounds end at x =
    // 100. The two share only that edge, which lets the cases tell the bounds gate from the hit
    // list.
    Box* hit = AddBox(b.GetPtr(), B::List_Hit, {0, 0, 50, 50}, Matrix2x4::Translation(100, 0));
    struct Case
    {
        PointF P;
        // Bit 1 asks for a test of the characters instead of stopping at the bounds; bit 2 leaves
        // out hidden ones.
        uint8_t Mode;
        bool Hit;
    };
    const Case cases[] = {
        {{10, 10}, 0, true},    // inside the bounds: a bounds test stops there
        {{10, 10}, 1, false},   // the hit box lies to the right
        {{100, 10}, 1, true},   // its left edge, on the bounds' right edge
        {{120, 10}, 1, false},  // in the hit box, outside the shown bounds
        {{100, 100}, 1, false}, // the bounds' corner, outside the hit box
        {{NAN, 10}, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b->PointTestLocal(c.P, c.Mode), c.Hit) << c.P.x << "," << c.P.y << " mode " << int(c.Mode);
    hit->SetVisible(false);
    EXPECT_TRUE(b->PointTestLocal({100, 10}, 1));
    EXPECT_FALSE(b->PointTestLocal({100, 10}, 3)) << "visible characters only";
    b->InteractiveFlags |= InteractiveObject::IFlag_NoMouseHit;
    // The flag refuses even the plain bounds test that succeeded for this same point above.
    EXPECT_FALSE(b->PointTestLocal({10, 10}, 0));
    b->InteractiveFlags &= ~uint32_t(InteractiveObject::IFlag_NoMouseHit);
    // Under a scale-9 grid the bounds gate goes: the hit box answers past them.
    b->SetScale9Grid({10, 10, 90, 90});
    // The same point and mode missed in the table above.
    EXPECT_TRUE(b->PointTestLocal({120, 10}, 1));
}

TEST_F(ButtonTest, TheTopmostSearchHitsTheHitListOrStoresTheLocalPoint)
{
    // The written button stands at (1000, 1000); its hit area is 1000 x 1000 twips.
    TopMostQuery q;
    EXPECT_EQ(Button->GetTopMostMouseEntity({1500, 1500}, &q), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(q.Result, Button);
    // A search writes its result into the query, so each one starts with a fresh query to keep an
    // old hit from being read as a new one.
    q = TopMostQuery();
    // The point lies in the up state but right of the hit area. That is no hit, yet the query
    // keeps the point in the button's own space: 2500 - 1000 = 1500.
    EXPECT_EQ(Button->GetTopMostMouseEntity({2500, 1500}, &q), B::TopMost_PointStored);
    EXPECT_EQ(q.Result, nullptr);
    EXPECT_FLOAT_EQ(q.LocalPoint.x, 1500);
    q = TopMostQuery();
    q.IgnoreObject = Button;
    EXPECT_EQ(Button->GetTopMostMouseEntity({1500, 1500}, &q), DisplayObjectBase::TopMost_NoHit);
    q = TopMostQuery();
    Button->SetVisible(false);
    EXPECT_EQ(Button->GetTopMostMouseEntity({1500, 1500}, &q), DisplayObjectBase::TopMost_NoHit);
    Button->SetVisible(true);
    // Through the movie: the window point (twips here) finds the button.
    EXPECT_EQ(Movie->GetTopMostEntity({1500, 1500}, 0, true), Button);
    // A stored point does not count as an entity for the movie's search.
    EXPECT_EQ(Movie->GetTopMostEntity({2500, 1500}, 0, true), nullptr);
}

// ---- Flags

TEST_F(ButtonTest, HidingUnderOption0x800LeavesTheAdvanceAndShowingReturns)
{
    ASSERT_TRUE(Button->IsInPlayList());
    EXPECT_TRUE(Button->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList);
    // The holder of the up state stands for the button's characters here; the flags set on the
    // button have to reach it as well.
    auto* upHolder = static_cast<InteractiveObject*>(Button->States[B::List_Up].Entries[0].Object.GetPtr());

    Button->SetVisible(false);
    EXPECT_FALSE(Button->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08) << "no option, no flag";
    Button->SetVisible(true);

    Movie->Flags |= MovieImpl::Flag_NoInvisibleAdvance;
    Button->SetVisible(false);
    EXPECT_TRUE(Button->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);
    EXPECT_TRUE(Button->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList);
    EXPECT_TRUE(upHolder->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08) << "the characters follow";
    EXPECT_EQ(Button->CheckAdvanceStatus(false), 0);

    Button->SetVisible(true);
    // Showing the button takes back the flag and the mark to leave, and the button is still in the
    // list it was marked to leave.
    EXPECT_FALSE(Button->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);
    EXPECT_FALSE(Button->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList);
    EXPECT_TRUE(Button->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList);
    EXPECT_FALSE(upHolder->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);

    // The 0x4 flag goes down the same way.
    Button->InteractiveFlags |= InteractiveObject::IFlag_NoAdvance04;
    // Setting the bit by hand changes only the button. This call carries it down to the
    // characters.
    Button->PropagateNoAdvanceFlag04();
    EXPECT_TRUE(upHolder->InteractiveFlags & InteractiveObject::IFlag_NoAdvance04);
    EXPECT_EQ(Button->CheckAdvanceStatus(true), -1);
}

TEST_F(ButtonTest, Scale9GridFromTheDefinitionAndItsPropagation)
{
    EXPECT_FALSE(Button->Flags & DisplayObjectBase::Flag_Scale9Active) << "no grid in the definition";
    // Taken from the hit list, which is not the one shown, so the test also proves that the grid
    // flag reaches states that are not on display.
    DisplayObjectBase* holder = Button->States[B::List_Hit].Entries[0].Object.GetPtr();
    Button->SetScale9Grid({100, 100, 900, 400});
    EXPECT_TRUE(Button->Flags & DisplayObjectBase::Flag_Scale9Active);
    EXPECT_TRUE(holder->Flags & DisplayObjectBase::Flag_Scale9Active);
    // An empty rectangle removes the grid instead of setting one of zero size.
    Button->SetScale9Grid({});
    EXPECT_FALSE(Button->Flags & DisplayObjectBase::Flag_Scale9Active);
    EXPECT_FALSE(holder->Flags & DisplayObjectBase::Flag_Scale9Active);

    // A definition with a grid hands it to the button at construction.
    ButtonDef* def = Button->GetButtonDef();
    SwfRect grid;
    grid.Left = 100, grid.Top = 100, grid.Right = 900, grid.Bottom = 400;
    def->SetScale9Grid(grid);
    Ptr<ButtonObject> b;
    // The definition's grid is read in the constructor, so a new button is made from the same
    // definition after the grid was set.
    b.Adopt(new (Movie->GetHeap()) TestButton(def, Scene->Played.Def.GetPtr(), Movie->ScriptRoot.GetPtr(),
                                              Scene->Played.Root.GetPtr(), 11));
    EXPECT_TRUE(b->Flags & DisplayObjectBase::Flag_Scale9Active);
    EXPECT_EQ(static_cast<DisplayObject*>(b.GetPtr())->GetScale9Grid(), (RectF{100, 100, 900, 400}));
}

TEST_F(ButtonTest, StateValueResetEnterFrameAndLoadReachCharactersAndScript)
{
    Ptr<ButtonObject> b = MakeEmptyButton();
    Box* box = AddBox(b.GetPtr(), B::List_Over, {0, 0, 10, 10});
    b->MouseState = Over;
    // Values other than zero, so that the reset by Restart can be seen.
    b->AuxValue = 5, b->AuxByte = 1;
    b->Restart();
    EXPECT_EQ(b->MouseState, Up);
    EXPECT_EQ(b->AuxValue, 0);
    EXPECT_EQ(b->AuxByte, 0);
    EXPECT_EQ(box->Restarts, 1);

    // 0x2A is 0x20 + 0xA. The 0x20 bit is not kept, so both the button and its characters report
    // 0xA.
    Button->SetStateChangeFlags(0x2A);
    EXPECT_EQ(Button->GetStateChangeFlags(), 0xA);
    EXPECT_EQ(Button->States[B::List_Down].Entries[0].Object->GetStateChangeFlags(), 0xA);

    // Forget does not clear this list, and playing the scene may already have filled it.
    Binding()->Events.clear();
    Button->AdvanceFrame(false, 0);
    Button->AdvanceFrame(true, 0);
    // Of the two advances only the one called with true sends an enter frame event.
    ASSERT_EQ(Binding()->Events.size(), 1u);
    EXPECT_EQ(Binding()->Events[0].Id, uint32_t(B::Event_EnterFrame));
    EXPECT_EQ(Binding()->Events[0].ControllerIndex, 0xFF);

    // Placing the button has already notified the script, so the counters are compared with their
    // values at this point.
    const int pins = Binding()->Pins, notes = Binding()->Notifies;
    // Pinning also notifies the script, while the plain notification further down leaves the pin
    // count alone.
    Button->PinScriptObject();
    EXPECT_TRUE(Button->Flags & DisplayObjectBase::Flag_Pinned);
    EXPECT_EQ(Binding()->Pins, pins + 1);
    EXPECT_EQ(Binding()->Notifies, notes + 1);
    Button->NotifyScript();
    EXPECT_EQ(Binding()->Pins, pins + 1);
    EXPECT_EQ(Binding()->Notifies, notes + 2);
}

// ---- Unload and removal

TEST_F(ButtonTest, UnloadEmptiesEveryStateAndItsContainersAndRefusesLaterEvents)
{
    // Strong references to the holders, taken before the unload empties the lists, so that their
    // flags and parents can still be read afterwards.
    std::vector<Ptr<DisplayObjectBase>> holders;
    for (const B::StateRecord& s : Button->States)
        holders.emplace_back(s.Entries[0].Object);
    // Removal drops the display list's reference. This one has to exist first, or the checks below
    // would read a destroyed button.
    Ptr<TestButton> keep(Button);
    Scene->Played.Root->RemoveDisplayObject(Button->Depth, FakeCore::ButtonCharacterId);

    EXPECT_TRUE(keep->Flags & DisplayObjectBase::Flag_Unloaded);
    for (unsigned i = 0; i < B::ListCount; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(keep->States[i].Entries.GetSize(), 0u);
        EXPECT_EQ(keep->States[i].Container->GetChildCount(), 0u);
        // The containers survive with their states but are detached from the button's node.
        EXPECT_EQ(keep->States[i].Container->GetParent(), nullptr);
        EXPECT_TRUE(holders[i]->Flags & DisplayObjectBase::Flag_Unloaded);
        EXPECT_EQ(holders[i]->Parent, nullptr);
    }
    EXPECT_FALSE(keep->IsInPlayList());
    EventId over;
    over.Id = B::Event_RollOver;
    // A roll over would normally turn Up into Over, so the unchanged state below shows that the
    // event was dropped.
    EXPECT_FALSE(keep->OnButtonEvent(over));
    EXPECT_EQ(keep->MouseState, Up);
}

TEST_F(ButtonTest, RemovingACharacterUnloadsItAndTakesItsNodeOutOfTheState)
{
    // Keeps the character alive through its removal, both for the checks and for the second call.
    Ptr<DisplayObjectBase> over = Button->States[B::List_Over].Entries[0].Object;
    Render::TreeContainer* container = Button->States[B::List_Over].Container.GetPtr();
    ASSERT_EQ(container->GetChildCount(), 1u);
    EXPECT_EQ(Button->RemoveChildObject(over.GetPtr()), 0);
    EXPECT_EQ(Button->States[B::List_Over].Entries.GetSize(), 0u);
    EXPECT_EQ(container->GetChildCount(), 0u);
    EXPECT_TRUE(over->Flags & DisplayObjectBase::Flag_Unloaded);
    EXPECT_EQ(over->Parent, nullptr);
    // The character is in no list any more, so the second removal finds nothing and answers -1
    // instead of 0.
    EXPECT_EQ(Button->RemoveChildObject(over.GetPtr()), -1);
    EXPECT_EQ(Button->States[B::List_Up].Entries.GetSize(), 1u);
}

TEST_F(ButtonTest, ClearingAStateAndMakingItsContainerAgain)
{
    EXPECT_EQ(ShownList(), int(B::List_Up));
    Button->ClearStateList(B::List_Up);
    EXPECT_EQ(ShownList(), -1) << "the shown container left the button's node";
    EXPECT_EQ(Button->GetBounds(Matrix2x4::Identity), RectF{});
    // Holding the old container keeps its address in use, so the new one cannot be given the same
    // address and the comparison below means something.
    Ptr<Render::TreeContainer> old = Button->States[B::List_Over].Container;
    Render::TreeContainer* made = Button->CreateStateContainer(B::List_Over);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, old.GetPtr());
    EXPECT_EQ(Button->States[B::List_Over].Container.GetPtr(), made);
    // ListCount is one past the last list: the call answers null and makes nothing.
    EXPECT_EQ(Button->CreateStateContainer(B::ListCount), nullptr);
    Button->ClearStateList(B::ListCount); // nothing
}

} // namespace
