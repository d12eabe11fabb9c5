// Host input on a real movie: what HandleEvent books at once, the order the ring gives entries back,
// what draining hands the levels, the key listeners and the script root, drags, focus loss, and
// that none of it allocates.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/kernel/CountingHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The argument order differs from the struct's, where wheel comes before button and index. The
// button is a zero-based number and not a mask: button 2 becomes the mask value 4 once it is
// booked.
HostEvent Mouse(uint32_t type, float x, float y, uint32_t button = 0, uint32_t index = 0, float wheel = 0)
{
    HostEvent e;
    e.Type = type;
    e.Mouse = {x, y, wheel, button, index};
    return e;
}

HostEvent Key(uint32_t type, uint32_t code, uint8_t modifiers = 0, uint32_t wchar = 0, uint8_t keyboard = 0)
{
    HostEvent e;
    e.Type = type;
    e.Modifiers = modifiers;
    // The second field, the host's ASCII code, stays 0, so a test that expects a character code
    // gets one worked out from the key and its modifiers.
    e.Key = {code, 0, wchar, keyboard};
    return e;
}

// Fills in the type alone, so it also serves for other events whose payload does not matter to a
// test, such as the gamepad kind.
HostEvent Focus(uint32_t type)
{
    HostEvent e;
    e.Type = type;
    return e;
}

// The queued entries, oldest first, in a compact text.
std::string Drain(InputEventQueue& queue)
{
    std::string out;
    QueuedInputEvent e;
    // Reading removes the entries, so the queue is empty afterwards and ready for the next case. A
    // key entry whose key code is 0 is a typed character; that is how the two forms are told apart
    // below. Coordinates are cut to int, so a NaN position must not come through here, as that
    // conversion is undefined.
    while (queue.GetNext(&e))
    {
        const auto at = [](float x, float y)
        { return "@" + std::to_string(int(x)) + "," + std::to_string(int(y)); };
        if (e.Kind == QueuedInputEvent::Kind_Mouse)
        {
            const QueuedInputEvent::MouseData& m = e.Mouse;
            if (m.MouseFlags & QueuedInputEvent::MouseFlag_Move)
                out += "move";
            else if (m.MouseFlags & QueuedInputEvent::MouseFlag_Wheel)
                out += "wheel " + std::to_string(m.WheelDelta);
            else
                out +=
                    std::string(m.MouseFlags & QueuedInputEvent::MouseFlag_Release ? "release " : "press ") +
                    std::to_string(m.Buttons);
            out += at(m.X, m.Y);
            if (m.MouseIndex) out += " m" + std::to_string(m.MouseIndex);
        }
        else if (e.Kind == QueuedInputEvent::Kind_Key && e.Key.KeyCode)
            out += std::string(e.Key.IsDown ? "down " : "up ") + std::to_string(e.Key.KeyCode) + " k" +
                   std::to_string(e.Key.KeyboardIndex);
        else if (e.Kind == QueuedInputEvent::Kind_Key)
            out += "char " + std::to_string(e.Key.WcharCode) + " mod" + std::to_string(e.Key.Modifiers);
        else
            out += "kind " + std::to_string(e.Kind);
        out += "; ";
    }
    return out;
}

class InputEventsTest : public FakeCore::MovieFixture<>
{
public:
    void SetUp() override
    {
        MovieFixture::SetUp();
        // Adopt takes the count that new gives. The test keeps this pointer beside the movie's
        // level so that it can read the records in the sprite's binding afterwards.
        Level.Adopt(new (Movie->GetHeap())
                        FakeCore::TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 1));
        ASSERT_TRUE(Movie->SetLevelMovie(0, Level.GetPtr()));
        // Mice 0 and 1 are served from here on. Several tests count on index 2 being refused.
        Movie->SetMouseCursorCount(2);
    }
    void TearDown() override
    {
        // The sprite is built on the movie's heap, so its count is dropped before the movie goes.
        Level.Clear();
        MovieFixture::TearDown();
    }
    FakeCore::FakeScriptRoot* Root() const
    {
        return static_cast<FakeCore::FakeScriptRoot*>(Movie->ScriptRoot.GetPtr());
    }
    std::vector<uint32_t> LevelMouseIds() const
    {
        std::vector<uint32_t> ids;
        for (const EventId& e : Level->Binding()->MouseRecords)
            ids.push_back(e.Id);
        return ids;
    }

    Ptr<FakeCore::TestSprite> Level;
};

} // namespace

TEST_F(InputEventsTest, RingOrdersAndCoalescesEntries)
{
    using E = HostEvent;
    struct Case
    {
        const char* Name;
        std::vector<HostEvent> Events;
        std::vector<uint32_t> Results;
        const char* Queued;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Result 3 goes with accepted events, 0 with refused ones. A move is held per mouse: a later
    // move replaces it, a press of that mouse absorbs it, and otherwise it comes out after the
    // other entries. A key down may add a character entry, whose modifier byte reads 128 where the
    // host sent 0. Button 15 is the highest accepted, 1 << 15 = 32768. Kinds 4 and 7 in the last
    // case are the queue's own numbers; the host type 7 is refused.
    const Case cases[] = {
        {"move then press elsewhere: the press carries the position",
         {Mouse(E::MouseMove, 10, 1), Mouse(E::MouseDown, 20, 2)},
         {3, 3},
         "press 1@20,2; "},
        {"press then move: one move after it, at the last point",
         {Mouse(E::MouseDown, 20, 2), Mouse(E::MouseMove, 25, 3), Mouse(E::MouseMove, 30, 4)},
         {3, 3, 3},
         "press 1@20,2; move@30,4; "},
        {"moves of two mice go after every key, mouse 0 first",
         {Mouse(E::MouseMove, 5, 5, 0, 1), Mouse(E::MouseMove, 6, 6), Key(E::KeyUp, 65)},
         {3, 3, 3},
         "up 65 k0; move@6,6; move@5,5 m1; "},
        {"characters: 13 and 65 queue one, 10 and 127 none",
         {Key(E::KeyDown, 13, 0, 13), Key(E::KeyDown, 10, 0, 10), Key(E::KeyDown, 46, 0, 127),
          Key(E::KeyDown, 65, 0, 65), Key(E::KeyDown, 1, 0, 0x4E2D)},
         {3, 3, 3, 3, 3},
         "down 13 k0; char 13 mod128; down 10 k0; down 46 k0; down 65 k0; char 65 mod128; down 1 k0; char "
         "20013 "
         "mod128; "},
        {"keyboards past the six keep their entries",
         {Key(E::KeyDown, 65, 0, 0, 7), Key(E::KeyUp, 65, 0, 0, 255)},
         {3, 3},
         "down 65 k7; up 65 k255; "},
        {"wheel deltas truncate and clamp to a signed byte",
         {Mouse(E::MouseWheel, 1, 1, 0, 0, 2.9f), Mouse(E::MouseWheel, 1, 1, 0, 0, 200),
          Mouse(E::MouseWheel, 1, 1, 0, 0, -300), Mouse(E::MouseWheel, 1, 1, 0, 0, nan)},
         {3, 3, 3, 3},
         "wheel 2@1,1; wheel 127@1,1; wheel -128@1,1; wheel 0@1,1; "},
        {"unserved mice and buttons past the mask are ignored",
         {Mouse(E::MouseDown, 1, 1, 0, 2), Mouse(E::MouseMove, 1, 1, 0, 6), Mouse(E::MouseDown, 1, 1, 16),
          Mouse(E::MouseUp, 1, 1, 32), Mouse(E::MouseUp, 1, 1, 15)},
         {0, 0, 0, 0, 3},
         "release 32768@1,1; "},
        {"runtime events and unlisted kinds",
         {[]
          {
              HostEvent e;
              e.Type = HostEvent::GamePadAnalog;
              return e;
          }(),
          Focus(7), Focus(HostEvent::Ime), Focus(HostEvent::ExtensionStatus)},
         {3, 0, 0, 3},
         "kind 4; kind 7; "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint32_t> results;
        for (const HostEvent& e : c.Events)
            results.push_back(Movie->HandleEvent(e));
        EXPECT_EQ(results, c.Results);
        EXPECT_EQ(Drain(Movie->InputEvents), c.Queued);
    }
}

TEST_F(InputEventsTest, OverflowKeepsTheLastHundredAndDrainingDeliversThem)
{
    // 150 presses go into 100 places, so x 0 to 49 drop out and the first entry read has x 50.
    for (int i = 0; i < 150; ++i)
        Movie->HandleEvent(Mouse(HostEvent::MouseDown, float(i), 0));
    EXPECT_EQ(Movie->InputEvents.Count, 100u);
    QueuedInputEvent first;
    ASSERT_TRUE(Movie->InputEvents.GetNext(&first));
    EXPECT_EQ(first.Mouse.X, 50.0f);

    // One entry was read and 99 are left; they are dropped so that the second batch is counted
    // alone.
    Movie->InputEvents.Clear();
    // Even numbers press and odd ones release. Entries 50 to 149 survive, starting with a press
    // and ending with a release, so the button ends up and x ends at 149. Two records for each of
    // the 100 entries make 200.
    for (int i = 0; i < 150; ++i)
        Movie->HandleEvent(Mouse(i % 2 ? HostEvent::MouseUp : HostEvent::MouseDown, float(i), 0));
    Movie->ProcessInput();
    const std::vector<uint32_t> ids = LevelMouseIds();
    ASSERT_EQ(ids.size(), 200u); // a press or release each, and a move record as each is at a new point
    EXPECT_EQ(Movie->MouseStates[0].X, 149.0f);
    EXPECT_EQ(Movie->MouseStates[0].Buttons, 0u);
    EXPECT_EQ(Movie->InputEvents.Count, 0u);
}

TEST_F(InputEventsTest, FocusGatesEventsAndItsLossForgetsKeysAndButtons)
{
    // Shift on the right-hand side with Caps Lock reported.
    EXPECT_EQ(Movie->HandleEvent(Key(HostEvent::KeyDown, 16, 0x40 | 0x08)), 3u);
    KeyboardState& keys = *Movie->KeyboardStates[0];
    EXPECT_TRUE(keys.IsKeyDown(16));
    EXPECT_TRUE(keys.IsKeyDown(161));
    EXPECT_FALSE(keys.IsKeyDown(160));
    EXPECT_TRUE(keys.IsKeyToggled(20));
    // Without the 0x40 bit the left-hand key is booked, 162 beside 17. It gets no key up, so it is
    // still held when the focus goes.
    Movie->HandleEvent(Key(HostEvent::KeyDown, 17));
    EXPECT_TRUE(keys.IsKeyDown(162));
    Movie->HandleEvent(Key(HostEvent::KeyUp, 16, 0x40));
    EXPECT_FALSE(keys.IsKeyDown(161));
    EXPECT_FALSE(keys.IsKeyToggled(20)); // a non-zero modifier byte rewrites the locks

    Movie->HandleEvent(Key(HostEvent::KeyDown, 65));
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 40, 60));
    // Keys are booked as soon as HandleEvent sees them, but the mouse state is written while
    // draining. Without this call the button would not be down yet and its reset on focus loss
    // would prove nothing.
    Movie->ProcessInput();
    ASSERT_EQ(Movie->MouseStates[0].Buttons, 1u);
    Root()->Log->clear();

    EXPECT_EQ(Movie->HandleEvent(Focus(HostEvent::KillFocus)), 0u);
    EXPECT_FALSE(Movie->IsMovieFocused());
    EXPECT_FALSE(keys.IsKeyDown(65));
    EXPECT_FALSE(keys.IsKeyDown(17));
    EXPECT_EQ(Movie->MouseStates[0].Buttons, 0u);
    EXPECT_EQ(Movie->MouseStates[0].X, 0.0f);
    EXPECT_FALSE(Movie->MouseStates[0].IsActivated());

    // Unfocused: everything but SetFocus is refused and changes nothing.
    EXPECT_EQ(Movie->HandleEvent(Key(HostEvent::KeyDown, 66)), 0u);
    EXPECT_EQ(Movie->HandleEvent(Mouse(HostEvent::MouseDown, 1, 1)), 0u);
    EXPECT_FALSE(keys.IsKeyDown(66));
    EXPECT_EQ(Movie->InputEvents.Count, 0u);

    // ToggleBytes is indexed by keyboard. The two bits in byte 1 switch on locks 144 and 145 for
    // keyboard 1, while byte 0 stays zero and leaves keyboard 0 as it was.
    HostEvent gain = Focus(HostEvent::SetFocus);
    gain.Focus.ToggleBytes[1] = 0x10 | 0x20;
    EXPECT_EQ(Movie->HandleEvent(gain), 1u);
    EXPECT_TRUE(Movie->IsMovieFocused());
    EXPECT_TRUE(Movie->KeyboardStates[1]->IsKeyToggled(144));
    EXPECT_TRUE(Movie->KeyboardStates[1]->IsKeyToggled(145));
    EXPECT_FALSE(Movie->KeyboardStates[0]->IsKeyToggled(144)); // 0: no information
    EXPECT_EQ(*Root()->Log, (std::vector<std::string>{"Deactivate", "Activate"}));
}

// Keyboards 0 and 2 have a state and a listener and 7 has neither, so the root gets two records
// where the level gets three. The modifier byte 0x01 arrives as 0x81: the top bit is added on the
// way, the same 128 that character entries show in the ring test.
TEST_F(InputEventsTest, KeysReachLevelsThenTheirKeyboardsListener)
{
    Movie->HandleEvent(Key(HostEvent::KeyDown, 65, 0x01)); // Shift held, no ASCII from the host
    Movie->HandleEvent(Key(HostEvent::KeyUp, 49, 0x08, 0, 2));
    Movie->HandleEvent(Key(HostEvent::KeyDown, 66, 0, 0, 7));
    Movie->ProcessInput();

    ASSERT_EQ(Root()->Keys.size(), 2u);
    const EventRecord& press = Root()->Keys[0];
    EXPECT_EQ(press.EventId, 0x40u);
    EXPECT_EQ(press.AsciiCode, 'A');
    EXPECT_EQ(press.Modifiers, 0x81);
    EXPECT_EQ(press.ControllerIndex, 0);
    const EventRecord& release = Root()->Keys[1];
    EXPECT_EQ(release.EventId, 0x80u);
    EXPECT_EQ(release.AsciiCode, '!');
    EXPECT_EQ(release.ControllerIndex, 2);

    // Keyboard 7 reaches the level but has no state and no listener.
    std::vector<uint32_t> levelKeys;
    for (const EventId& e : Level->Binding()->Events)
        if (e.Id == 0x40 || e.Id == 0x80) levelKeys.push_back(e.KeyCode | uint32_t(e.ControllerIndex) << 16);
    EXPECT_EQ(levelKeys, (std::vector<uint32_t>{65, 49 | 2u << 16, 66 | 7u << 16}));
    for (const Ptr<KeyboardState>& keys : Movie->KeyboardStates)
        EXPECT_FALSE(keys->IsKeyDown(66));
}

TEST_F(InputEventsTest, MouseRecordsStatesAndRuntimeForwards)
{
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 100, 200));
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 100, 200, 2));
    Movie->HandleEvent(Mouse(HostEvent::MouseUp, 100, 200));
    Movie->HandleEvent(Mouse(HostEvent::MouseWheel, 100, 200, 0, 0, -3));
    for (uint32_t type : {HostEvent::GamePadAnalog, HostEvent::Accelerometer, HostEvent::Geolocation,
                          HostEvent::ExtensionStatus})
        Movie->HandleEvent(Focus(type));
    Movie->ProcessInput();

    // Left press (with the first move there), the right press gives no record, left release.
    EXPECT_EQ(LevelMouseIds(), (std::vector<uint32_t>{0x10, 0x08, 0x20}));
    // The mask goes to 1 with the left press, to 5 when button 2 adds its 4, and to 4 after the
    // left release. PrevButtons equals it at the end, so the drain leaves no button change
    // pending.
    const MouseState& mouse = Movie->MouseStates[0];
    EXPECT_EQ(mouse.Buttons, 4u);
    EXPECT_EQ(mouse.PrevButtons, 4u);
    EXPECT_EQ(mouse.WheelDelta, -3);
    EXPECT_TRUE(mouse.IsActivated());
    EXPECT_EQ(mouse.StateFlags & (MouseState::State_TopmostNull | MouseState::State_PrevTopmostNull), 3);
    EXPECT_EQ(Root()->ForwardedIds, (std::vector<uint32_t>{0x1000023, 0x1000024, 0x1000025, 0x1000026}));

    // The still mouse is looked at again when the display changed.
    Root()->Log->clear();
    // Nothing is queued here; the flag alone makes ProcessInput generate mouse events. It is
    // cleared in the same pass, which is why the second call adds nothing to the log.
    Movie->Flags |= MovieImpl::Flag_NeedMouseUpdate;
    Movie->ProcessInput();
    EXPECT_EQ(*Root()->Log, (std::vector<std::string>{"GenerateMouseEvents"}));
    EXPECT_EQ(Movie->Flags & MovieImpl::Flag_NeedMouseUpdate, 0u);
    Movie->ProcessInput();
    EXPECT_EQ(Root()->Log->size(), 1u);
}

TEST_F(InputEventsTest, NotifyMouseStateQueuesEachChangedButton)
{
    // The new mask is compared with the Buttons stored for that mouse, and queueing does not
    // update them. Drain reads the ring without ProcessInput, so the test has to set Buttons
    // itself before the next call. From 0b01 to 0b10 both bits differ, which gives a release for
    // bit 0 and a press for bit 1, both at the new point.
    Movie->NotifyMouseState(10, 20, 0b01);
    EXPECT_EQ(Drain(Movie->InputEvents), "press 1@10,20; ");
    Movie->MouseStates[0].Buttons = 0b01;
    Movie->NotifyMouseState(30, 40, 0b10);
    EXPECT_EQ(Drain(Movie->InputEvents), "release 1@30,40; press 2@30,40; ");
    Movie->NotifyMouseState(50, 60, 0b01, 1);
    Movie->NotifyMouseState(50, 60, 0b01, 2); // not served
    EXPECT_EQ(Drain(Movie->InputEvents), "press 1@50,60 m1; ");
}

TEST_F(InputEventsTest, CountsFocusGroupsAndMouseReadBack)
{
    EXPECT_EQ(Movie->SetMouseCursorCount(9), 6u);
    EXPECT_EQ(Movie->GetMouseCursorCount(), 6u);
    EXPECT_EQ(Movie->SetControllerCount(3), 3u);
    // Index 6 is refused even with the count at its limit, as the mice are numbered 0 to 5.
    EXPECT_EQ(Movie->HandleEvent(Mouse(HostEvent::MouseDown, 0, 0, 0, 6)), 0u);

    // Controllers are bytes: only 0-15 have a group of their own, and a stored group past 15 is 0.
    Movie->ControllerFocusGroup[15] = 3;
    Movie->ControllerFocusGroup[14] = 200;
    EXPECT_EQ(Movie->GetControllerFocusGroup(15), 3u);
    EXPECT_EQ(Movie->GetControllerFocusGroup(14), 0u);
    EXPECT_EQ(Movie->GetControllerFocusGroup(16), 0u);
    EXPECT_EQ(Movie->GetControllerFocusGroup(255), 0u);

    Movie->MouseStates[1].X = 400; // twips
    Movie->MouseStates[1].Y = 600;
    Movie->MouseStates[1].Buttons = 5;
    // Twips become pixels, then the offset is taken off and the rest divided by the scale: 400 /
    // 20 = 20, 20 - 4 = 16, 16 / 2 = 8. For y the same steps would divide 30 - 10 = 20 by zero.
    Movie->ViewOffsetX = 4, Movie->ViewOffsetY = 10;
    Movie->ViewScaleX = 2, Movie->ViewScaleY = 0;
    float x = -1, y = -1;
    uint32_t buttons = 0;
    Movie->GetMouseState(1, &x, &y, &buttons);
    EXPECT_EQ(x, 8.0f);
    EXPECT_EQ(y, 0.0f); // a collapsed axis answers 0, not infinity
    EXPECT_EQ(buttons, 5u);
    // Outputs the caller does not want may be null, one by one or all together.
    Movie->GetMouseState(1, nullptr, nullptr, nullptr);
    // With one mouse served, index 1 is refused and the output keeps its old value. A caller
    // therefore has to initialise its variables.
    Movie->SetMouseCursorCount(1);
    x = -1;
    Movie->GetMouseState(1, &x, nullptr, nullptr);
    EXPECT_EQ(x, -1.0f);
}

TEST_F(InputEventsTest, DragsFollowTheMouseUntilStopped)
{
    Level->SetX(50); // 1000 twips
    Level->SetY(100);
    // This move is processed first so that the mouse state holds (200, 300) twips, or (10, 15)
    // pixels, the point each drag below starts from.
    Movie->HandleEvent(Mouse(HostEvent::MouseMove, 200, 300));
    Movie->ProcessInput();

    struct Case
    {
        bool LockCenter;
        float ExpectX, ExpectY; // pixels after the mouse moved to (500, 600) twips
    };
    // Without the lock the object keeps its distance from the mouse: 50 - 10 = 40 and 100 - 15 =
    // 85. The mouse then goes to (25, 30) pixels, which gives 65 and 115. With the lock the
    // object's position is put on the mouse itself, so it lands on 25 and 30.
    for (const Case& c : {Case{false, 65, 115}, Case{true, 25, 30}})
    {
        SCOPED_TRACE(c.LockCenter);
        Level->SetX(50);
        Level->SetY(100);
        DragState drag;
        drag.Character = Level.GetPtr();
        drag.InitCenterDelta(c.LockCenter, 0);
        Movie->SetDragState(drag);
        EXPECT_TRUE(Movie->IsDragging(0));
        Movie->HandleEvent(Mouse(HostEvent::MouseMove, 500, 600));
        Movie->ProcessInput();
        EXPECT_EQ(Level->GetX(), c.ExpectX);
        EXPECT_EQ(Level->GetY(), c.ExpectY);
        // Puts the mouse back for the next round while the drag is still running, so the object
        // moves along. That is why each round begins by setting its position again.
        Movie->HandleEvent(Mouse(HostEvent::MouseMove, 200, 300));
        Movie->ProcessInput();
        Movie->StopDragOf(Level.GetPtr());
        EXPECT_FALSE(Movie->IsDragging(0));
        // A slot without a drag reads back with mouse index ~0u, which marks it as free.
        DragState freed;
        Movie->GetDragState(0, &freed);
        EXPECT_EQ(freed.MouseIndex, ~0u);
    }
}

// A script removes the dragged object and the drop target (no unload) and drops both: the slot
// forgets them, and the next move drags nothing.
TEST_F(InputEventsTest, ADraggedObjectOrDropTargetThatDiesLeavesItsSlot)
{
    FakeCore::TestSprite* children[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        children[i] = new (Movie->GetHeap())
            FakeCore::TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), Level.GetPtr(), 2 + i);
        CharPosInfo pos;
        pos.Depth = 1 + i;
        Level->GetDisplayList().AddDisplayObject(Level.GetPtr(), pos, children[i], false);
        children[i]->Release(); // the list holds the only reference
    }
    DragState drag;
    drag.Character = children[0];
    drag.InitCenterDelta(false, 0);
    Movie->SetDragState(drag);
    Movie->SetDragTarget(0, children[1]);
    ASSERT_TRUE(Movie->IsDragging(0));

    // Each removal drops the last count and destroys the sprite, so the pointers in children are
    // dangling after this loop and must not be used again. The slot has to notice both deaths by
    // itself, as StopDragOf is not called.
    for (FakeCore::TestSprite* child : children)
        Level->RemoveChildObject(child);
    EXPECT_FALSE(Movie->IsDragging(0));
    DragState left;
    Movie->GetDragState(0, &left);
    EXPECT_EQ(left.Character, nullptr);
    EXPECT_EQ(left.DragTarget, nullptr);
    // This move is drained with the dragged object already gone, so the drag step has to cope with
    // a slot that holds no character.
    Movie->HandleEvent(Mouse(HostEvent::MouseMove, 500, 600));
    Movie->ProcessInput();
    EXPECT_FALSE(Movie->IsDragging(0));
}

TEST_F(InputEventsTest, NaNPointsHitNothingAndBreakNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The press is booked although its position is NaN: the button bit is set, and just the search
    // for an object under the mouse comes back empty.
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, nan, nan));
    Movie->HandleEvent(Mouse(HostEvent::MouseMove, nan, 1));
    Movie->ProcessInput();
    EXPECT_FALSE(Movie->MouseStates[0].TopmostEntity.GetPtr());
    EXPECT_EQ(Movie->MouseStates[0].Buttons, 1u);
}

TEST_F(InputEventsTest, HandlingAndDrainingAllocateNothing)
{
    // Each round queues a button, a key, a wheel and a gamepad entry, so 30 rounds make at least
    // 120 for a ring of 100 and the overflow path is measured too. The keyboard index runs to 7,
    // which takes in keyboards that have no state.
    const auto feed = [&]
    {
        for (int i = 0; i < 30; ++i)
        {
            Movie->HandleEvent(Mouse(HostEvent::MouseMove, float(i), 2));
            Movie->HandleEvent(Mouse(i % 2 ? HostEvent::MouseUp : HostEvent::MouseDown, float(i), 3, i % 3));
            Movie->HandleEvent(Key(i % 2 ? HostEvent::KeyUp : HostEvent::KeyDown, 65 + i, 0x01, 97, i % 8));
            Movie->HandleEvent(Mouse(HostEvent::MouseWheel, 1, 1, 0, 1, 3));
            Movie->HandleEvent(Focus(HostEvent::GamePadAnalog));
        }
        Movie->NotifyMouseState(7, 8, 0b11, 1);
        Movie->Flags |= MovieImpl::Flag_NeedMouseUpdate;
        Movie->ProcessInput();
    };
    feed(); // first use may make weak proxies of the objects under the mice
    Root()->Quiet = true;
    // The recorders belong to the test, yet their vectors would grow inside the measured part and
    // be counted. Room for 1000 entries each is set aside beforehand.
    Level->Binding()->MouseRecords.reserve(1000);
    Level->Binding()->Events.reserve(1000);
    MemoryHeap* movieHeap = Movie->Heap;
    const std::size_t used = movieHeap->GetUsedSpace();
    // Requests made through Movie->Heap are counted by this wrapper, those on the global heap by
    // the counter in the inner scope. The used space is compared as well, which catches a net
    // change that reached the movie's heap some other way.
    LsTest::CountingHeap countingMovieHeap(movieHeap);
    Movie->Heap = &countingMovieHeap;
    {
        LsTest::GlobalHeapCounter global;
        feed();
        EXPECT_EQ(global.Heap.Allocs + global.Heap.Reallocs, 0);
    }
    // The wrapper is a local object, so the real heap has to be back in place before the test ends
    // and the fixture tears the movie down.
    Movie->Heap = movieHeap;
    EXPECT_EQ(countingMovieHeap.Allocs + countingMovieHeap.Reallocs, 0);
    EXPECT_EQ(movieHeap->GetUsedSpace(), used);
    Root()->Quiet = false;
}

TEST_F(InputEventsTest, RolloverEntriesAreWeakAndGrowWithNullsBetween)
{
    MouseState& mouse = Movie->MouseStates[0];
    EXPECT_FALSE(mouse.GetRolloverEntry(0));
    Ptr<FakeCore::TestSprite> passing;
    passing.Adopt(new (Movie->GetHeap())
                      FakeCore::TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 2));
    // Setting index 3 in an empty array grows it to four entries, with nulls in the gaps. Index 1
    // then fills a gap and the size stays four. Reading past the end, as with index 4 below, gives
    // null.
    mouse.SetRolloverEntry(3, passing.GetPtr());
    mouse.SetRolloverEntry(1, Level.GetPtr());
    ASSERT_EQ(mouse.RolloverEntries.GetSize(), 4u);
    EXPECT_FALSE(mouse.GetRolloverEntry(0));
    EXPECT_EQ(mouse.GetRolloverEntry(1).GetPtr(), Level.GetPtr());
    EXPECT_FALSE(mouse.GetRolloverEntry(2));
    EXPECT_EQ(mouse.GetRolloverEntry(3).GetPtr(), passing.GetPtr());
    EXPECT_FALSE(mouse.GetRolloverEntry(4));
    passing.Clear();
    EXPECT_FALSE(mouse.GetRolloverEntry(3)); // died while the mouse was over it
}

// The caller gains exactly one count; once the object died its weak reference is dropped; indexes
// past the six mice reach no state at all.
TEST_F(InputEventsTest, TopmostEntityAddsOneCountAndForgetsADeadObject)
{
    MouseState* mouse = Movie->GetMouseStateAt(1);
    ASSERT_EQ(mouse, &Movie->MouseStates[1]);
    EXPECT_FALSE(mouse->GetTopmostEntity());
    Ptr<FakeCore::TestSprite> over;
    over.Adopt(new (Movie->GetHeap())
                   FakeCore::TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 2));
    mouse->SetTopmostEntity(over.GetPtr());
    // Read after SetTopmostEntity, so the comparison shows what GetTopmostEntity alone adds. The
    // inner scope ends the returned pointer, which must bring the count back to this value.
    const int32_t before = over->GetRefCount();
    {
        Ptr<InteractiveObject> got = mouse->GetTopmostEntity();
        EXPECT_EQ(got.GetPtr(), over.GetPtr());
        EXPECT_EQ(over->GetRefCount(), before + 1);
    }
    EXPECT_EQ(over->GetRefCount(), before);
    over.Clear(); // the last count: the object dies under the mouse
    // The object's death does not empty the slot by itself: the proxy is still held here. The next
    // GetTopmostEntity finds its object dead and drops it, and the call after that works on an
    // empty slot.
    EXPECT_NE(mouse->TopmostEntity.GetProxy(), nullptr);
    EXPECT_FALSE(mouse->GetTopmostEntity());
    EXPECT_EQ(mouse->TopmostEntity.GetProxy(), nullptr);
    EXPECT_FALSE(mouse->GetTopmostEntity());

    EXPECT_EQ(Movie->GetMouseStateAt(MovieImpl::MaxMice - 1), &Movie->MouseStates[MovieImpl::MaxMice - 1]);
    for (unsigned index : {6u, 255u, ~0u})
        EXPECT_EQ(Movie->GetMouseStateAt(index), nullptr) << index;
}

namespace
{

class FakeIme final : public IMEState
{
public:
    void SetActiveMovie(Fx::Movie* movie) override { Active.push_back(movie); }
    bool IsMovieActive(Fx::Movie*) const override { return false; }
    void DetachMovie(Fx::Movie*) override {}
    // Answers with the event's modifier byte, so a test can recognise the value when it comes back
    // through the movie: 9 goes in and 9 must come out.
    uint32_t HandleEvent(Fx::Movie*, const HostEvent& event) override { return event.Modifiers; }
    bool OwnsMovie(const Fx::Movie*) const override { return Owns; }
    void NotifyClick(Fx::Movie*, uint32_t buttons, InteractiveObject*) override { Clicks.push_back(buttons); }
    bool Owns = true;
    std::vector<Fx::Movie*> Active;
    std::vector<uint32_t> Clicks;
};

} // namespace

TEST_F(InputEventsTest, ImeManagerTakesImeEventsClicksAndActivation)
{
    HostEvent ime = Focus(HostEvent::Ime);
    ime.Modifiers = 9;
    EXPECT_EQ(Movie->HandleEvent(ime), 0u); // no manager yet

    Ptr<FakeIme> manager;
    manager.Adopt(new FakeIme);
    Movie->SetState(State_IMEManager, manager.GetPtr());
    EXPECT_EQ(Movie->HandleEvent(ime), 9u);

    // Button 1 gives mask 2, and button 0 pressed on top of it gives 3. The release of button 0
    // adds no entry to Clicks.
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 1, 1, 1));
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 1, 1, 0));
    Movie->HandleEvent(Mouse(HostEvent::MouseUp, 1, 1, 0));
    Movie->ProcessInput();
    EXPECT_EQ(manager->Clicks, (std::vector<uint32_t>{2, 3})); // presses only, with the buttons held
    // The movie asks OwnsMovie before it reports a click. With false the next press still goes
    // through ProcessInput, but the manager hears nothing of it.
    manager->Owns = false;
    Movie->HandleEvent(Mouse(HostEvent::MouseDown, 1, 1, 0));
    Movie->ProcessInput();
    EXPECT_EQ(manager->Clicks.size(), 2u);

    // Losing the focus sets the active movie to null and regaining it sets this movie, so the
    // recorded order is null first.
    Movie->HandleEvent(Focus(HostEvent::KillFocus));
    Movie->HandleEvent(Focus(HostEvent::SetFocus));
    EXPECT_EQ(manager->Active, (std::vector<Fx::Movie*>{nullptr, Movie}));
    Movie->SetState(State_IMEManager, nullptr);
}

// A status record hands its texts (global heap) over with it: the root frees what it is handed and
// the movie what it drops (unfocused, overflowed, cleared, undrained, or with no root to hand to). The
// sanitizer build's leak check watches the paths this test takes.
TEST_F(InputEventsTest, StatusTextsAreFreedOnEveryPath)
{
    // Each text gets its own block on the global heap, and its address travels as an integer in
    // Values. Passing the event to HandleEvent gives the blocks away, so an event made here may be
    // handed over once and its texts not touched afterwards.
    const auto status = [](const std::string& code)
    {
        HostEvent e;
        e.Type = HostEvent::ExtensionStatus;
        const std::string texts[3] = {code, "level", "ext"};
        for (unsigned i = 0; i < 3; ++i)
        {
            auto* text = static_cast<char*>(Memory::Alloc(texts[i].size() + 1));
            std::memcpy(text, texts[i].c_str(), texts[i].size() + 1);
            e.Status.Values[i] = uint64_t(uintptr_t(text));
        }
        return e;
    };
    Movie->HandleEvent(Focus(HostEvent::SetFocus));
    Movie->HandleEvent(status("handed"));
    Movie->ProcessInput();
    EXPECT_EQ(Root()->ForwardedTexts, (std::vector<std::string>{"handed", "level", "ext"}));

    // A full ring drops the oldest: the root sees the newest hundred.
    Root()->ForwardedTexts.clear();
    // 105 records go into 100 places. Numbers 0 to 4 are pushed out along with their texts, so the
    // first text the root sees is 5, and 3 * 100 texts arrive in all.
    for (int i = 0; i < 105; ++i)
        Movie->HandleEvent(status(std::to_string(i)));
    Movie->ProcessInput();
    ASSERT_EQ(Root()->ForwardedTexts.size(), 3u * InputEventQueue::Capacity);
    EXPECT_EQ(Root()->ForwardedTexts.front(), "5");

    Movie->HandleEvent(status("cleared"));
    Movie->InputEvents.Clear();
    EXPECT_FALSE(Movie->InputEvents.HasPending());

    // Without a script root the drain frees them.
    Ptr<AS3::ScriptRoot> root = Movie->ScriptRoot;
    Movie->ScriptRoot.Clear();
    Movie->HandleEvent(status("no root"));
    Movie->ProcessInput();
    Movie->ScriptRoot = root;
    EXPECT_EQ(Root()->ForwardedTexts.size(), 3u * InputEventQueue::Capacity);

    // Ignored by a movie without focus.
    Movie->HandleEvent(Focus(HostEvent::KillFocus));
    // The result 0 does not give the texts back to the caller. The movie takes them over even when
    // it refuses the event, so the host must not free them as well.
    EXPECT_EQ(Movie->HandleEvent(status("unfocused")), 0u);
    Movie->HandleEvent(Focus(HostEvent::SetFocus));

    // Left queued when the movie goes.
    Movie->HandleEvent(status("undrained"));
}
