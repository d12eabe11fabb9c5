// Input: the host's events, the fixed queue, the per-mouse records and the drag slots.
//
// HandleEvent runs between frames and only books keys and positions; everything that needs the
// display list waits in the ring until ProcessInput drains it inside Advance. Nothing here allocates
// once the objects under the mice have their weak proxies.
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;

// ---- Queue

void QueuedInputEvent::StatusData::FreeTexts()
{
    // A value of 0 means no text. Zeroing each entry after the free makes a second call harmless,
    // so a record can be released again without a double free.
    for (uint64_t& text : Values)
    {
        if (text) Memory::Free(reinterpret_cast<void*>(uintptr_t(text)));
        text = 0;
    }
}

// Status records own their texts, so the ones still waiting are freed before the counters drop
// them. The walk covers Count entries from Head and wraps: with Head at Capacity - 1 and Count 2
// it visits the last slot, then slot 0.
void InputEventQueue::Clear()
{
    for (uint64_t i = 0; i < Count; ++i)
    {
        QueuedInputEvent& entry = Events[(Head + i) % Capacity];
        if (entry.Kind == QueuedInputEvent::Kind_ExtensionStatus) entry.Status.FreeTexts();
    }
    Head = Count = 0;
    MovedMice = 0;
}

// Claims the slot behind the newest entry and sets its Kind; the caller fills in the rest. The
// slot may still hold an earlier record's data, so every field the drain reads for that kind has
// to be written.
QueuedInputEvent& InputEventQueue::Append(uint32_t kind)
{
    // A full ring gives up its oldest entry so the newest input is kept. A dropped status record
    // has its texts freed here, since it will never reach the drain that would hand them on.
    if (Count == Capacity)
    {
        if (Events[Head].Kind == QueuedInputEvent::Kind_ExtensionStatus) Events[Head].Status.FreeTexts();
        Head = Head + 1 == Capacity ? 0 : Head + 1;
        --Count;
    }
    // Head and Count are both below Capacity here, so the sum is less than twice Capacity and one
    // subtraction is enough to wrap it.
    uint64_t slot = Head + Count;
    if (slot >= Capacity) slot -= Capacity;
    ++Count;
    QueuedInputEvent& entry = Events[slot];
    entry.Kind = kind;
    return entry;
}

void InputEventQueue::Push(const QueuedInputEvent& event)
{
    Append(event.Kind) = event;
    if (event.Kind == QueuedInputEvent::Kind_Mouse) CarriesPosition(event.Mouse);
}

// Moves take no ring slot: each call overwrites the mouse's last position and sets its bit. Three
// moves between drains therefore end up as one move record at the third position.
void InputEventQueue::SetMousePosition(unsigned mouseIndex, float x, float y)
{
    if (mouseIndex >= MouseCount) return;
    LastMouseX[mouseIndex] = x;
    LastMouseY[mouseIndex] = y;
    MovedMice |= 1u << mouseIndex;
}

// Hands out the oldest entry by value. A status record's texts now belong to the caller, because
// the slot has left the live range and neither Clear nor an eviction will free them.
bool InputEventQueue::GetNext(QueuedInputEvent* out)
{
    // Moves go last, one per mouse, so a press is never reported at a later position.
    if (Count == 0)
        for (unsigned m = 0; m < MouseCount; ++m)
        {
            if (!(MovedMice & (1u << m))) continue;
            QueuedInputEvent::MouseData& move = Append(QueuedInputEvent::Kind_Mouse).Mouse;
            move.X = LastMouseX[m];
            move.Y = LastMouseY[m];
            // With no button bits, the record leaves the held mask alone in ProcessMouseEntry and
            // is neither a press nor a release.
            move.Buttons = 0;
            move.WheelDelta = 0;
            move.MouseFlags = QueuedInputEvent::MouseFlag_Move;
            move.MouseIndex = uint8_t(m);
            // Clearing the bit ends the loop in ProcessInput: once the ring is empty and no bit is
            // left, the next call returns false.
            MovedMice &= ~(1u << m);
        }
    if (Count == 0) return false;
    *out = Events[Head];
    Head = Head + 1 == Capacity ? 0 : Head + 1;
    --Count;
    return true;
}

// ---- Mouse and drag records

void MouseState::SetTopmostEntity(InteractiveObject* entity)
{
    PrevTopmostEntity = TopmostEntity;
    // Both null bits are cleared, then the old topmost bit is carried over to the previous one.
    // The new topmost bit is set further down, and just for a null entity.
    StateFlags = uint8_t((StateFlags & ~(State_TopmostNull | State_PrevTopmostNull)) |
                         ((StateFlags & State_TopmostNull) ? State_PrevTopmostNull : 0));
    TopmostEntity = entity;
    if (!entity) StateFlags |= State_TopmostNull;
}

// Leaves the topmost entities and the rollover entries as they are; buttons, position, wheel,
// cursor and the masked state bits go back to their starting values.
void MouseState::Reset()
{
    StateFlags &= uint8_t(~State_ResetMask);
    Buttons = PrevButtons = 0;
    WheelDelta = 0;
    X = Y = 0;
    CursorType = 0;
    ForcedCursor = -1;
}

Ptr<InteractiveObject> MouseState::GetRolloverEntry(uint64_t index)
{
    if (index >= RolloverEntries.GetSize()) return nullptr;
    return RolloverEntries[index].GetPtr();
}

void MouseState::SetRolloverEntry(uint64_t index, InteractiveObject* entity)
{
    // Grows the array to reach the index. If the resize fails the entry is dropped without notice,
    // and GetRolloverEntry then answers null for that index.
    if (index >= RolloverEntries.GetSize() && !RolloverEntries.Resize(index + 1)) return;
    RolloverEntries[index] = entity;
}

// Records how far the character's origin lies from the mouse, in the parent's coordinates, so that
// a drag can keep the grabbed point under the pointer. With the origin at (300, 200) and the mouse
// at (280, 150) in parent space, the delta is (20, 50). When the center is locked, or there is no
// character, movie or valid mouse, the deltas keep their earlier values.
void DragState::InitCenterDelta(bool lockCenter, unsigned mouseIndex)
{
    LockCenter = lockCenter;
    MouseIndex = mouseIndex;
    if (lockCenter || !Character) return;
    MovieImpl* movie = Character->GetMovieImpl();
    if (!movie || mouseIndex >= MovieImpl::MaxMice) return;
    // Identity serves a character without a parent: its own matrix is then compared with the stage
    // position directly.
    Matrix2x4 parentWorld = Matrix2x4::Identity;
    if (Character->Parent) Character->Parent->GetFullWorldMatrix(&parentWorld);
    const MouseState& mouse = movie->MouseStates[mouseIndex];
    const PointF local = parentWorld.TransformByInverse(PointF{mouse.X, mouse.Y});
    const Matrix2x4 own = Character->GetMatrix();
    CenterDeltaX = own.M[0][3] - local.x;
    CenterDeltaY = own.M[1][3] - local.y;
}

void MovieImpl::SetDragState(const DragState& drag)
{
    // The record picks its own slot. One whose MouseIndex is ~0u, as StopDrag leaves it, fails the
    // range test and is not stored.
    if (drag.MouseIndex < MaxMice) DragStates[drag.MouseIndex] = drag;
}

void MovieImpl::GetDragState(unsigned mouseIndex, DragState* out) const
{
    if (mouseIndex < MaxMice && out) *out = DragStates[mouseIndex];
}

void MovieImpl::SetDragTarget(unsigned mouseIndex, InteractiveObject* target)
{
    if (mouseIndex < MaxMice) DragStates[mouseIndex].DragTarget = target;
}

void MovieImpl::StopDrag(unsigned mouseIndex)
{
    if (mouseIndex >= MaxMice) return;
    DragState& drag = DragStates[mouseIndex];
    drag.Character = nullptr;
    drag.DragTarget = nullptr;
    drag.MouseIndex = ~0u;
}

bool MovieImpl::IsDragging(unsigned mouseIndex) const
{
    return mouseIndex < MaxMice && DragStates[mouseIndex].Character;
}

// Takes the object out of every slot in both roles. Where it is the dragged character the whole
// drag ends; where it is just the drop target the drag goes on without one.
void MovieImpl::StopDragOf(const InteractiveObject* object)
{
    for (unsigned m = 0; m < MaxMice; ++m)
    {
        if (DragStates[m].Character == object) StopDrag(m);
        if (DragStates[m].DragTarget == object) DragStates[m].DragTarget = nullptr;
    }
}

// ---- Button key codes

uint8_t EventId::ToButtonKeyCode() const
{
    struct KeyCodePair
    {
        uint32_t Key;
        uint8_t Button;
    };
    static constexpr KeyCodePair Codes[] = {
        {37, 1},  {39, 2},  {36, 3},  {35, 4},  {45, 5},  {46, 6},  {8, 8},
        {13, 13}, {38, 14}, {40, 15}, {33, 16}, {34, 17}, {9, 18},  {27, 19},
    };
    // The table is searched first and wins over the character code: key 37 gives 1 whatever
    // AsciiCode holds. A key outside the table gives its AsciiCode from 32 up, so 65 stays 65, and
    // anything lower gives 0.
    for (const KeyCodePair& c : Codes)
        if (c.Key == KeyCode) return c.Button;
    return AsciiCode >= 32 ? AsciiCode : 0;
}

// ---- Counts, focus, listeners

unsigned MovieImpl::SetMouseCursorCount(unsigned count)
{
    // The stored count never exceeds MaxMice, which lets other methods test an index against
    // MouseCursorCount alone before using it on MouseStates. The return value tells the caller
    // what was really set.
    MouseCursorCount = count < MaxMice ? count : MaxMice;
    return MouseCursorCount;
}

unsigned MovieImpl::SetControllerCount(unsigned count)
{
    ControllerCount = count < MaxKeyboards ? count : MaxKeyboards;
    return ControllerCount;
}

unsigned MovieImpl::GetControllerFocusGroup(unsigned controller) const
{
    // An unknown controller and a mapping to a group out of range both fall back to group 0.
    if (controller >= std::size(ControllerFocusGroup)) return 0;
    const unsigned group = ControllerFocusGroup[controller];
    return group < MaxFocusGroups ? group : 0;
}

void MovieImpl::SetKeyboardListener(KeyListener* listener)
{
    for (Ptr<KeyboardState>& keyboard : KeyboardStates)
        if (keyboard) keyboard->SetKeyboardListener(listener);
}

// ---- Host events

namespace
{

bool IsCharacter(uint32_t wchar)
{
    // Accepts 13, 32 to 126 and everything above 127. Codes such as 8, 9, 27 and 127 are refused,
    // so a key down carrying them queues its key record but no character record.
    return wchar == 13 || (wchar >= 32 && wchar <= 126) || wchar > 127;
}

// Key and character records share this layout and are told apart by KeyCode: ProcessKeyEntry
// treats a nonzero code as a key and 0 as a character held in wchar.
void QueueKey(InputEventQueue& queue, uint32_t keyCode, uint8_t ascii, uint32_t wchar, uint8_t modifiers,
              uint8_t keyboard, bool down)
{
    QueuedInputEvent::KeyData& key = queue.Append(QueuedInputEvent::Kind_Key).Key;
    key.WcharCode = wchar;
    key.KeyCode = keyCode;
    key.AsciiCode = ascii;
    key.Modifiers = modifiers;
    key.KeyboardIndex = keyboard;
    key.IsDown = down;
}

void QueueMouse(InputEventQueue& queue, PointF p, uint16_t buttons, int8_t wheel, uint8_t flags,
                unsigned mouseIndex)
{
    QueuedInputEvent::MouseData& mouse = queue.Append(QueuedInputEvent::Kind_Mouse).Mouse;
    mouse.X = p.x;
    mouse.Y = p.y;
    mouse.Buttons = buttons;
    mouse.WheelDelta = wheel;
    mouse.MouseFlags = flags;
    mouse.MouseIndex = uint8_t(mouseIndex);
    queue.CarriesPosition(mouse);
}

// Truncated, then clamped: a delta stored in 8 bits must not wrap around to the other direction.
int8_t WheelDelta8(float delta)
{
    // NaN is the one value unequal to itself; it passes neither range test below and must not
    // reach the cast.
    if (!(delta == delta)) return 0;
    // The range tests come before the cast because converting a float that does not fit is
    // undefined in C++. 300 gives 127, 2.9 gives 2 and -0.5 gives 0.
    if (delta >= 127.0f) return 127;
    if (delta <= -128.0f) return -128;
    return int8_t(delta);
}

} // namespace

uint32_t MovieImpl::HandleEvent(const HostEvent& event)
{
    enum : uint32_t
    {
        Ignored = 0,
        FocusGained = 1,
        Taken = 3,
    };
    // Handled ahead of the focus test, since this is the event that ends the unfocused state;
    // below that test it could never take effect. A zero toggle byte leaves that keyboard's
    // toggles as they were.
    if (event.Type == HostEvent::SetFocus)
    {
        for (unsigned k = 0; k < MaxKeyboards; ++k)
            if (event.Focus.ToggleBytes[k] && KeyboardStates[k])
                KeyboardStates[k]->SetToggles(event.Focus.ToggleBytes[k]);
        SetMovieFocus(true);
        return FocusGained;
    }
    if (!IsMovieFocused())
    {
        // A status record's texts are handed over with it, taken or not.
        if (event.Type == HostEvent::ExtensionStatus)
        {
            // The event is const, so a copy is freed. The event's own values still hold the old
            // addresses, and the host must not use or free them afterwards.
            QueuedInputEvent::StatusData texts;
            std::copy(std::begin(event.Status.Values), std::end(event.Status.Values), texts.Values);
            texts.FreeTexts();
        }
        return Ignored;
    }

    switch (event.Type)
    {
    case HostEvent::KeyDown:
    case HostEvent::KeyUp:
    {
        const HostEvent::KeyFields& key = event.Key;
        const bool down = event.Type == HostEvent::KeyDown;
        // The keyboard state changes at once, while the levels and the listener hear of the key
        // when the ring is drained. An index without a state skips this part, but its record is
        // still queued.
        if (key.KeyboardIndex < MaxKeyboards && KeyboardStates[key.KeyboardIndex])
        {
            KeyboardState& keyboard = *KeyboardStates[key.KeyboardIndex];
            if (event.Modifiers) keyboard.SetToggles(event.Modifiers);
            const auto apply = [&](uint32_t code)
            {
                if (down)
                    keyboard.SetKeyDown(code, key.AsciiCode, event.Modifiers);
                else
                    keyboard.SetKeyUp(code, key.AsciiCode, event.Modifiers);
            };
            apply(key.KeyCode);
            if (key.KeyCode >= KeyboardState::Key_Shift && key.KeyCode <= KeyboardState::Key_Alt)
            {
                // Shift, Control and Alt are also booked under their left or right code. The sided
                // codes run in pairs from Key_LeftShift: the key one past Key_Shift with the
                // extended bit gives Key_LeftShift + 1 * 2 + 1, the fourth code of the run.
                const uint32_t side = KeyboardState::Key_LeftShift +
                                      (key.KeyCode - KeyboardState::Key_Shift) * 2 +
                                      ((event.Modifiers & HostEvent::Mod_ExtendedKey) ? 1 : 0);
                apply(side);
            }
        }
        // The key record goes in before its character record, so key handlers run first and the
        // character goes to whatever has the focus by then.
        QueueKey(InputEvents, key.KeyCode, key.AsciiCode, 0, event.Modifiers, key.KeyboardIndex, down);
        if (down && IsCharacter(key.WcharCode))
            QueueKey(InputEvents, 0, 0, key.WcharCode, 0x80, key.KeyboardIndex, true);
        return Taken;
    }
    case HostEvent::MouseMove:
    case HostEvent::MouseDown:
    case HostEvent::MouseUp:
    case HostEvent::MouseWheel:
    {
        const HostEvent::MouseFields& mouse = event.Mouse;
        if (mouse.MouseIndex >= MouseCursorCount) return Ignored;
        // Positions are converted on arrival, so the ring and MouseStates hold stage coordinates,
        // and a viewport change before the drain does not shift input already booked.
        const PointF p = ViewportToStage(PointF{mouse.X, mouse.Y});
        switch (event.Type)
        {
        case HostEvent::MouseMove:
            InputEvents.SetMousePosition(mouse.MouseIndex, p.x, p.y);
            break;
        case HostEvent::MouseWheel:
            QueueMouse(InputEvents, p, 0, WheelDelta8(mouse.WheelDelta), QueuedInputEvent::MouseFlag_Wheel,
                       mouse.MouseIndex);
            break;
        default:
            // The mask holds 16 buttons; a larger index would shift into nothing or past the word.
            if (mouse.Button >= 16) return Ignored;
            QueueMouse(InputEvents, p, uint16_t(1u << mouse.Button), 0,
                       event.Type == HostEvent::MouseUp ? uint8_t(QueuedInputEvent::MouseFlag_Release)
                                                        : uint8_t(0),
                       mouse.MouseIndex);
            break;
        }
        return Taken;
    }
    case HostEvent::Char:
        QueueKey(InputEvents, 0, 0, event.Character.WcharCode, 0x80, event.Character.KeyboardIndex, true);
        return Taken;
    case HostEvent::GamePadAnalog:
    {
        QueuedInputEvent::AnalogData& analog =
            InputEvents.Append(QueuedInputEvent::Kind_GamePadAnalog).Analog;
        analog.Code = event.Analog.Code;
        analog.X = event.Analog.X;
        analog.Y = event.Analog.Y;
        analog.ControllerIndex = event.Analog.ControllerIndex;
        return Taken;
    }
    case HostEvent::Accelerometer:
    case HostEvent::Geolocation:
    {
        const bool accel = event.Type == HostEvent::Accelerometer;
        QueuedInputEvent::SensorData& sensor =
            InputEvents
                .Append(accel ? QueuedInputEvent::Kind_Accelerometer : QueuedInputEvent::Kind_Geolocation)
                .Sensor;
        sensor.SensorId = event.Sensor.SensorId;
        // An accelerometer record carries four values. The other four are written as 0 because the
        // slot may hold an older record's numbers.
        for (unsigned i = 0; i < 8; ++i)
            sensor.Values[i] = i < (accel ? 4u : 8u) ? event.Sensor.Values[i] : 0.0;
        return Taken;
    }
    case HostEvent::ExtensionStatus:
    {
        // The texts change owner here: the ring holds them until ProcessInput takes the record, or
        // until Append or Clear frees them.
        QueuedInputEvent::StatusData& status =
            InputEvents.Append(QueuedInputEvent::Kind_ExtensionStatus).Status;
        for (unsigned i = 0; i < 4; ++i)
            status.Values[i] = event.Status.Values[i];
        return Taken;
    }
    case HostEvent::KillFocus:
        SetMovieFocus(false);
        return Ignored;
    case HostEvent::Ime:
    {
        // These events bypass the ring and go to the IME state directly, whose answer becomes the
        // return value. Without a state bag or an IME state the event counts as ignored.
        Ptr<IMEState> ime;
        if (States) ime = States->GetTypedState<IMEState>(State_IMEManager);
        return ime ? ime->HandleEvent(this, event) : Ignored;
    }
    default:
        return Ignored;
    }
}

// Turns a snapshot of all buttons into single press and release records by comparing it with the
// held mask. With 1 held and 2 reported, bit 0 queues a release and bit 1 a press. Bits above 15
// are not looked at.
void MovieImpl::NotifyMouseState(float x, float y, uint32_t buttons, unsigned mouseIndex)
{
    const PointF p = ViewportToStage(PointF{x, y});
    if (mouseIndex >= MouseCursorCount) return;
    InputEvents.SetMousePosition(mouseIndex, p.x, p.y);
    const uint32_t held = MouseStates[mouseIndex].Buttons;
    for (unsigned bit = 0; bit < 16; ++bit)
    {
        const uint32_t mask = 1u << bit;
        if ((buttons & mask) == (held & mask)) continue;
        const uint8_t flags = (buttons & mask) ? 0 : QueuedInputEvent::MouseFlag_Release;
        QueueMouse(InputEvents, p, uint16_t(mask), 0, flags, mouseIndex);
    }
}

// Answers from the last drained state, not from records still waiting. An index at or past the
// cursor count leaves all three outputs untouched, so callers should set them beforehand.
void MovieImpl::GetMouseState(unsigned mouseIndex, float* x, float* y, uint32_t* buttons) const
{
    if (mouseIndex >= MouseCursorCount) return;
    const MouseState& mouse = MouseStates[mouseIndex];
    // A collapsed axis has no pixel to answer with.
    if (x) *x = ViewScaleX != 0 ? (mouse.X * 0.05f - ViewOffsetX) / ViewScaleX : 0.0f;
    // Undoes the viewport mapping: a stage Y of 2000 with offset 20 and scale 2 gives (100 - 20) /
    // 2 = 40.
    if (y) *y = ViewScaleY != 0 ? (mouse.Y * 0.05f - ViewOffsetY) / ViewScaleY : 0.0f;
    if (buttons) *buttons = mouse.Buttons;
}

// ---- Draining

namespace
{

EventId ToEventId(const EventRecord& record)
{
    EventId id;
    id.Id = record.EventId;
    id.WcharCode = record.WcharCode;
    id.KeyCode = record.KeyCode;
    id.AsciiCode = record.AsciiCode;
    id.ControllerIndex = record.ControllerIndex;
    id.Modifiers = record.Modifiers;
    return id;
}

} // namespace

Ptr<InteractiveObject> MovieImpl::FindTopmostForInput(float x, float y, unsigned mouseIndex,
                                                      bool useScriptRules)
{
    return Ptr<InteractiveObject>(GetTopMostEntity(PointF{x, y}, mouseIndex, useScriptRules));
}

void MovieImpl::UpdateCursorOf(unsigned mouseIndex)
{
    MouseState& mouse = MouseStates[mouseIndex];
    // A mouse becomes activated with its first drained record; until then its cursor is left
    // alone.
    if (!mouse.IsActivated()) return;
    Ptr<InteractiveObject> over = mouse.TopmostEntity.GetPtr();
    ChangeMouseCursor(mouseIndex, over ? over->GetCursorType() : 0);
}

// Applies one record in a fixed order: state, hit test, drag, IME, levels, focus rectangle, wheel,
// script root, focus. Later steps read what earlier ones stored. A focus change is handed
// pendingMove, which ProcessInput applies after the whole drain.
void MovieImpl::ProcessMouseEntry(const QueuedInputEvent::MouseData& entry, bool useScriptRules,
                                  PendingFocusMove& pendingMove)
{
    const unsigned m = entry.MouseIndex;
    if (m >= MaxMice) return;
    const bool release = entry.MouseFlags & QueuedInputEvent::MouseFlag_Release;
    const bool move = entry.MouseFlags & QueuedInputEvent::MouseFlag_Move;
    const bool wheel = entry.MouseFlags & QueuedInputEvent::MouseFlag_Wheel;
    const bool press = entry.Buttons && !release && !move;

    // 1.
    MouseState& mouse = MouseStates[m];
    mouse.StateFlags |= MouseState::State_Activated;
    // Must be saved before the mask changes, or the previous and current buttons would always
    // match. A release of 2 while 3 is held leaves PrevButtons 3 and Buttons 1.
    mouse.PrevButtons = mouse.Buttons;
    if (entry.Buttons)
    {
        if (release && !move)
            mouse.Buttons &= ~uint32_t(entry.Buttons);
        else
            mouse.Buttons |= entry.Buttons;
    }
    mouse.WheelDelta = wheel ? entry.WheelDelta : 0;
    // Compared before X and Y are overwritten. A press at an unchanged position clears the flag,
    // so the levels get no move record for it.
    if (mouse.X != entry.X || mouse.Y != entry.Y)
        mouse.StateFlags |= MouseState::State_Moved;
    else
        mouse.StateFlags &= uint8_t(~MouseState::State_Moved);
    mouse.X = entry.X;
    mouse.Y = entry.Y;

    // 2.
    Ptr<InteractiveObject> topmost = FindTopmostForInput(entry.X, entry.Y, m, useScriptRules);
    mouse.SetTopmostEntity(topmost.GetPtr());

    // 3.
    if (InteractiveObject* dragged = DragStates[m].Character) dragged->DoMouseDrag(m);

    // 4.
    if (press && States)
    {
        Ptr<IMEState> ime = States->GetTypedState<IMEState>(State_IMEManager);
        if (ime && ime->OwnsMovie(this)) ime->NotifyClick(this, mouse.Buttons, topmost.GetPtr());
    }

    // 5. A level's handler may unload levels: each is held while it runs.
    uint32_t buttonId = 0;
    // Just the lowest button bit produces a level record; 0 means there is none. Other buttons
    // still change the held mask and hide the focus rectangle.
    if (entry.Buttons & 1) buttonId = release ? EventRecord::Id_MouseUp : EventRecord::Id_MouseDown;
    // Read once before the handlers run, so every level is judged by the same answer even if a
    // handler changes the mouse's state.
    const bool moved = mouse.StateFlags & MouseState::State_Moved;
    // Goes from the highest level down. The test-then-decrement form ends at 0 without wrapping
    // the unsigned index, and does nothing when there are no levels.
    for (uint64_t i = Levels.GetSize(); i-- > 0;)
    {
        Ptr<InteractiveObject> level(LevelSpriteAt(i));
        if (!level) continue;
        EventId record;
        record.ControllerIndex = uint8_t(m);
        if (buttonId)
        {
            record.Id = buttonId;
            level->OnMouseRecord(record);
        }
        if (moved)
        {
            record.Id = EventRecord::Id_MouseMove;
            level->OnMouseRecord(record);
        }
    }

    // 6.
    if (entry.Buttons || (FlagsMode(Flag_MouseFocusModeShift) != 1 && moved)) HideFocusRect(m);

    // 7.
    if (wheel && topmost) topmost->OnMouseWheel(entry.WheelDelta);

    // 8.
    if (ScriptRoot) ScriptRoot->OnMouseEntry(m);
    UpdateCursorOf(m);

    // 9.
    if ((entry.Buttons & 1) && !release && !move && topmost.GetPtr() != GetFocusGroupOf(m).FocusedCharacter)
        RequestFocusChange(topmost.GetPtr(), topmost.GetPtr(), m, FocusMethod_Mouse, &pendingMove);

    // 10.
    if (ScriptRoot) ScriptRoot->GenerateMouseEvents(m);
}

void MovieImpl::ProcessKeyEntry(const QueuedInputEvent::KeyData& entry, PendingFocusMove& pendingMove)
{
    if (entry.KeyCode)
    {
        EventRecord record;
        record.EventId = entry.IsDown ? EventRecord::Id_KeyDown : EventRecord::Id_KeyUp;
        record.WcharCode = entry.WcharCode;
        record.KeyCode = entry.KeyCode;
        record.AsciiCode = entry.AsciiCode;
        record.ControllerIndex = entry.KeyboardIndex;
        record.Modifiers = uint8_t(entry.Modifiers | 0x80);
        // Filled in before the record is converted, so the levels and the listener see the same
        // character code.
        if (!record.AsciiCode) record.AsciiCode = KeyboardState::GetAsciiCode(record);
        // One value is passed through all levels, and the listener then receives whatever they
        // left in it.
        uint32_t handled = 0;
        const EventId id = ToEventId(record);
        for (uint64_t i = Levels.GetSize(); i-- > 0;)
            if (Ptr<InteractiveObject> level{LevelSpriteAt(i)}) level->OnKeyRecord(id, &handled);
        // Keyboards past the six states still reach the levels, but have no listener.
        if (entry.KeyboardIndex < MaxKeyboards && KeyboardStates[entry.KeyboardIndex])
            KeyboardStates[entry.KeyboardIndex]->NotifyListener(MainMovie, record, handled);
        if (FlagsMode(Flag_FocusKeysDisabledShift) != 1)
            ProcessFocusKey(entry.IsDown ? HostEvent::KeyDown : HostEvent::KeyUp, record, pendingMove);
        return;
    }
    if (entry.WcharCode)
    {
        // A character goes just to the object focused in that keyboard's group and is lost if
        // there is none. The Ptr holds the object while its handler runs.
        if (Ptr<InteractiveObject> focused{GetFocusGroupOf(entry.KeyboardIndex).FocusedCharacter.Get()})
            focused->OnCharInput(entry.WcharCode, entry.KeyboardIndex);
    }
}

void MovieImpl::ProcessInput()
{
    if (!MainMovie) return;
    // Handlers may unload the main movie, so it is held until the drain has finished.
    Ptr<InteractiveObject> mainHold(MainMovie);
    // 1, 2.
    const bool useScriptRules = ScriptRoot && ScriptRoot->GetAVMVersion() == AS3::ScriptRoot::Version_AS3;
    // One bit for each mouse that had a record in this drain. Step 4 skips those mice, as their
    // topmost entity is already up to date.
    uint32_t processed = 0;
    PendingFocusMove pendingMove;

    // 3.
    QueuedInputEvent entry;
    // Runs until the ring is empty, so a record that a handler queues during the drain is still
    // handled in this call.
    while (InputEvents.GetNext(&entry))
    {
        switch (entry.Kind)
        {
        case QueuedInputEvent::Kind_Mouse:
            // The range test keeps the shift within the mask; ProcessMouseEntry makes its own test
            // and drops such a record.
            if (entry.Mouse.MouseIndex < MaxMice) processed |= 1u << entry.Mouse.MouseIndex;
            ProcessMouseEntry(entry.Mouse, useScriptRules, pendingMove);
            break;
        case QueuedInputEvent::Kind_Key:
            ProcessKeyEntry(entry.Key, pendingMove);
            break;
        case QueuedInputEvent::Kind_GamePadAnalog:
        {
            AnalogEventRecord record;
            record.EventId = EventRecord::Id_GamePadAnalog;
            record.KeyCode = entry.Analog.Code;
            record.ControllerIndex = entry.Analog.ControllerIndex;
            record.X = entry.Analog.X;
            record.Y = entry.Analog.Y;
            if (ScriptRoot) ScriptRoot->ForwardEventRecord(record);
            break;
        }
        case QueuedInputEvent::Kind_Accelerometer:
        case QueuedInputEvent::Kind_Geolocation:
        {
            const bool accel = entry.Kind == QueuedInputEvent::Kind_Accelerometer;
            SensorEventRecord record;
            record.EventId = accel ? EventRecord::Id_Accelerometer : EventRecord::Id_Geolocation;
            record.SensorId = entry.Sensor.SensorId;
            for (unsigned i = 0, n = accel ? 4 : 8; i < n; ++i)
                record.Values[i] = entry.Sensor.Values[i];
            if (ScriptRoot) ScriptRoot->ForwardEventRecord(record);
            break;
        }
        case QueuedInputEvent::Kind_ExtensionStatus:
        {
            StatusEventRecord record;
            record.EventId = EventRecord::Id_ExtensionStatus;
            for (unsigned i = 0; i < 4; ++i)
                record.Values[i] = entry.Status.Values[i];
            // The root frees the texts; without one they go here.
            if (ScriptRoot)
                ScriptRoot->ForwardEventRecord(record);
            else
                entry.Status.FreeTexts();
            break;
        }
        default:
            break;
        }
    }

    // 4. What lies under a still mouse may have changed with the frame.
    if (Flags & Flag_NeedMouseUpdate)
        for (unsigned m = 0; m < MouseCursorCount && m < MaxMice; ++m)
        {
            MouseState& mouse = MouseStates[m];
            if ((processed & (1u << m)) || !mouse.IsActivated()) continue;
            // No record arrived for this mouse, so both masks are made equal; otherwise a button
            // change from an earlier drain would look new to GenerateMouseEvents.
            mouse.PrevButtons = mouse.Buttons;
            Ptr<InteractiveObject> topmost = FindTopmostForInput(mouse.X, mouse.Y, m, useScriptRules);
            mouse.SetTopmostEntity(topmost.GetPtr());
            UpdateCursorOf(m);
            if (ScriptRoot) ScriptRoot->GenerateMouseEvents(m);
        }

    // 5.
    ApplyFocusMove(pendingMove);
    Flags &= ~uint32_t(Flag_NeedMouseUpdate);
    // The tab order lives for one drain: a host that drains between frames must not move focus
    // along an order that scripts have since changed.
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
        if (FocusGroups[g].TabListState & 1) FocusGroups[g].ClearTabList();
}

} // namespace Lodestone::Fx
