// Mouse events: the difference between what a mouse was over and pressing and what it is over and
// pressing now, turned into roll, over and out, drag, button, click, wheel and move events for the
// display objects (their bindings dispatch the script events and switch button frames).
//
// Every object an event goes to is held while the event runs: a listener may remove it, or any
// other object of the walk, from the display list.
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/flash/events/ContentVM.h"

#include <algorithm>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace
{

enum : uint32_t
{
    Event_MouseMove = 8,
    Event_MouseDown = 16,
    Event_MouseUp = 32,
    Event_Release = 0x1000,
    Event_RollOver = 0x2000,
    Event_RollOut = 0x4000,
    Event_DragOver = 0x8000,
    Event_DragOut = 0x10000,
    Event_MouseOver = 0x100000A,
    Event_MouseOut = 0x100000B,
    Event_Click = 0x100000C,
    Event_DoubleClick = 0x100000D,
    Event_MouseWheel = 0x100000E,
};

// The count an out event carries: the new count, or 255 when it was already 0 (it stays 0).
uint8_t CountDown(uint8_t& count)
{
    if (count == 0) return 0xFF;
    return --count;
}

// The count an over event carries: the count before the increment.
uint8_t CountUp(uint8_t& count)
{
    const uint8_t before = count;
    if (count != 0xFF) ++count;
    return before;
}

AvmInteractiveObj* InteractiveViewOf(DisplayObject* object)
{
    AvmDisplayObj* binding = object ? object->GetBinding() : nullptr;
    return binding ? binding->ToAvmInteractiveObj() : nullptr;
}

// The interactive binding's mouse-over count moved by step; the count the event carries (0 for an
// object without the binding).
uint8_t MoveMouseOverCount(DisplayObject* object, uint8_t (*step)(uint8_t&))
{
    AvmInteractiveObj* view = InteractiveViewOf(object);
    if (!view) return 0;
    uint8_t count = view->GetMouseOverCount();
    const uint8_t carried = step(count);
    view->SetMouseOverCount(count);
    return carried;
}

void Send(DisplayObject* object, const EventId& event)
{
    if (!object) return;
    Ptr<DisplayObject> hold(object);
    object->OnEvent(event);
}

} // namespace

void MovieRoot::ClearMouseRecords()
{
    for (MouseRecord& record : Mice)
    {
        record.RollOverChain.clear();
        record.LastOutTarget.Clear();
        record.Related.Clear();
    }
}

void MovieRoot::RollOut(MouseRecord& record, DisplayObject* target, const EventId& base)
{
    WalkScratch.clear();
    for (DisplayObjectBase* o = target; o; o = o->Parent)
        WalkScratch.push_back(static_cast<DisplayObject*>(o));
    const size_t count = WalkScratch.size();
    std::vector<Ptr<DisplayObject>>& chain = record.RollOverChain;
    const auto rollOutLast = [&]
    {
        DisplayObject* entry = chain.back().GetPtr();
        // Off the chain before its event: a listener may walk this mouse again.
        Ptr<DisplayObject> hold = std::move(chain.back());
        chain.pop_back();
        EventId out = base;
        out.Id = Event_RollOut;
        out.RollOverCount = CountDown(entry->RollOverCount);
        entry->OnEvent(out);
    };

    // The roll-over walk leaves the chain one line of descent, each entry the parent of the next.
    // While it still is one, the entries on target's path are its first ones (the parent of an entry
    // on the path is on it too), matched against the path by their pointers alone.
    bool line = true;
    for (size_t i = 1; line && i < chain.size(); ++i)
        line = chain[i]->Parent == chain[i - 1].GetPtr();
    if (line)
    {
        size_t kept = 0;
        size_t at = count; // one past the outermost entry's place in the path, which is near its top
        while (!chain.empty() && at > 0 && WalkScratch[at - 1] != chain[0].GetPtr())
            --at;
        if (!chain.empty() && at > 0)
            for (kept = 1; kept < chain.size() && kept < at; ++kept)
                if (WalkScratch[at - 1 - kept] != chain[kept].GetPtr()) break;
        // A listener that walked the mouse again reused the scratch: that walk has settled the chain.
        // One that changed the chain otherwise leaves its entries to be looked up in the path.
        const auto settled = [&]
        { return WalkScratch.size() != count || (count && WalkScratch[0] != target); };
        bool changed = false;
        for (size_t expected = chain.size(); !chain.empty() && !settled();)
        {
            changed = changed || chain.size() != expected;
            const bool onPath = changed ? std::find(WalkScratch.begin(), WalkScratch.end(),
                                                    chain.back().GetPtr()) != WalkScratch.end()
                                        : chain.size() <= kept;
            if (onPath) break;
            expected = chain.size() - 1;
            rollOutLast();
        }
        return;
    }

    // Otherwise target and its ancestors go into an open-addressed set, so each chain entry is
    // looked up rather than walked up from: hashed into the slots that follow the path's list.
    unsigned bits = 4;
    while ((size_t(1) << bits) < 2 * count)
        ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    const auto slot = [bits](const void* p)
    { return size_t((uint64_t(uintptr_t(p)) * 0x9E3779B97F4A7C15ull) >> (64 - bits)); };
    const size_t size = count + mask + 1;
    WalkScratch.resize(size, nullptr);
    for (size_t n = 0; n < count; ++n)
    {
        DisplayObject* o = WalkScratch[n];
        size_t i = slot(o);
        while (WalkScratch[count + i])
            i = (i + 1) & mask;
        WalkScratch[count + i] = o;
    }
    const auto onPath = [&](const DisplayObject* entry)
    {
        // A listener that walked the mouse again reused the scratch: that walk has settled the chain.
        if (WalkScratch.size() != size) return true;
        DisplayObject* const* table = WalkScratch.data() + count;
        for (size_t i = slot(entry); table[i]; i = (i + 1) & mask)
            if (table[i] == entry) return true;
        return false;
    };
    while (!chain.empty() && !onPath(chain.back().GetPtr()))
        rollOutLast();
}

void MovieRoot::RollOver(MouseRecord& record, DisplayObject* target, const EventId& base)
{
    std::vector<Ptr<DisplayObject>>& chain = record.RollOverChain;
    for (const Ptr<DisplayObject>& entry : chain)
        if (entry.GetPtr() == target) return;
    DisplayObject* last = chain.empty() ? nullptr : chain.back().GetPtr();
    WalkScratch.clear();
    for (DisplayObjectBase* o = target; o && o != pStage.GetPtr() && o != last; o = o->Parent)
        WalkScratch.push_back(static_cast<DisplayObject*>(o));
    // Outermost first, each one inserted where the walk began; the events go innermost first.
    const size_t at = chain.size(), count = WalkScratch.size();
    chain.resize(at + count);
    for (size_t i = 0; i < count; ++i)
        chain[at + count - 1 - i] = Ptr<DisplayObject>(WalkScratch[i]);
    for (size_t i = 0; i < count; ++i)
    {
        // A listener that changed this chain ends the walk; the chain holds what is left of it.
        if (chain.size() != at + count) break;
        Ptr<DisplayObject> entry = chain[at + count - 1 - i];
        EventId over = base;
        over.Id = Event_RollOver;
        over.RollOverCount = CountUp(entry->RollOverCount);
        entry->OnEvent(over);
    }
}

void MovieRoot::GenerateMouseEvents(unsigned mouseIndex)
{
    MouseState* mouse = mouseIndex < MouseCount ? pMovie->GetMouseStateAt(mouseIndex) : nullptr;
    if (!mouse) return;
    MouseRecord& record = Mice[mouseIndex];

    // 1. What the mouse was over, and what it is over now (while dragging: the drop target).
    Ptr<DisplayObject> active(mouse->ActiveEntity.GetPtr().GetPtr());
    Ptr<DisplayObject> topmost(mouse->GetTopmostEntity().GetPtr());
    DragState drag;
    pMovie->GetDragState(mouseIndex, &drag);
    // The drop target follows the pointer: held from the first pass of a drag, it would take every
    // release and roll event until the drag ends.
    if (drag.Character) pMovie->SetDragTarget(mouseIndex, static_cast<InteractiveObject*>(topmost.GetPtr()));
    if (active && (active->Flags & DisplayObjectBase::Flag_Unloaded)) active.Clear();
    if (topmost && (topmost->Flags & DisplayObjectBase::Flag_Unloaded)) topmost.Clear();

    // 2.
    EventId base;
    base.ControllerIndex = uint8_t(mouseIndex);
    if (mouseIndex < MovieImpl::MaxKeyboards && pMovie->KeyboardStates[mouseIndex])
        pMovie->KeyboardStates[mouseIndex]->GetKeyModifiers(&base.Modifiers);
    ContentVM* vm = GetContentVM();
    const unsigned buttons = vm && vm->HasExtensions() ? MouseState::ButtonCount : 1;
    const uint32_t changed = mouse->Buttons ^ mouse->PrevButtons;
    auto event = [&](uint32_t id, uint32_t button = 0)
    {
        EventId e = base;
        e.Id = id;
        e.ButtonIndex = button;
        return e;
    };

    // 3. Button events go to the Stage when nothing is under the pointer.
    Ptr<DisplayObject> target = topmost ? topmost : Ptr<DisplayObject>(pStage.GetPtr());

    // 4. Leaving and re-entering the pressed object while the primary button is held.
    if (mouse->PrevButtons & 1)
    {
        if ((mouse->StateFlags & MouseState::State_OverActive) && topmost.GetPtr() != active.GetPtr())
        {
            if (active)
            {
                EventId out = event(Event_DragOut);
                out.RollOverCount = CountDown(active->RollOverCount);
                Send(active.GetPtr(), out);
            }
            mouse->StateFlags &= uint8_t(~MouseState::State_OverActive);
        }
        else if (!(mouse->StateFlags & MouseState::State_OverActive) && topmost.GetPtr() == active.GetPtr())
        {
            if (active)
            {
                EventId over = event(Event_DragOver);
                over.RollOverCount = CountUp(active->RollOverCount);
                Send(active.GetPtr(), over);
            }
            mouse->StateFlags |= MouseState::State_OverActive;
        }
    }

    // 5.
    if (topmost.GetPtr() != active.GetPtr())
    {
        RollOut(record, topmost.GetPtr(), base);
        if (active)
        {
            record.LastOutTarget = active;
            EventId out = event(Event_MouseOut);
            out.RollOverCount = MoveMouseOverCount(active.GetPtr(), CountDown);
            record.Related = topmost;
            Send(active.GetPtr(), out);
            record.Related.Clear();
            record.LastOutTarget.Clear();
        }
    }

    // 6. Releases.
    for (unsigned i = 0; i < buttons; ++i)
    {
        const uint32_t bit = 1u << i;
        if (!(changed & bit) || !(mouse->PrevButtons & bit)) continue;
        Ptr<DisplayObject> pressed(mouse->PressedEntities[i].GetPtr().GetPtr());
        if (pressed) Send(pressed.GetPtr(), event(Event_Release, i));
        Send(target.GetPtr(), event(Event_MouseUp, i));
        if (mouse->StateFlags & MouseState::State_OverActive)
        {
            // Unsigned difference: the pair survives the millisecond clock's wrap.
            const uint32_t now = uint32_t(pMovie->GetASTimerMs());
            MouseRecord::ClickSlot& slot = record.Clicks[i];
            const bool paired = slot.Time != 0 && now - slot.Time <= DoubleClickMs &&
                                int32_t(slot.X * 0.05f) == int32_t(mouse->X * 0.05f) &&
                                int32_t(slot.Y * 0.05f) == int32_t(mouse->Y * 0.05f);
            AvmInteractiveObj* view = InteractiveViewOf(target.GetPtr());
            if (paired && view && view->IsDoubleClickEnabled())
            {
                slot.Time = 0;
                Send(target.GetPtr(), event(Event_DoubleClick, i));
            }
            else
            {
                if (pressed && pressed.GetPtr() == target.GetPtr())
                    Send(target.GetPtr(), event(Event_Click, i));
                slot.Time = paired ? 0 : now;
            }
            slot.X = mouse->X;
            slot.Y = mouse->Y;
        }
        mouse->PressedEntities[i] = nullptr;
    }

    // 7.
    if (mouse->WheelDelta != 0)
    {
        EventId wheel = event(Event_MouseWheel);
        wheel.WheelDelta = uint8_t(int8_t(mouse->WheelDelta));
        Send(target.GetPtr(), wheel);
    }

    // 8.
    if (mouse->StateFlags & MouseState::State_Moved)
    {
        const EventId move = event(Event_MouseMove);
        Send(target.GetPtr(), move);
        Ptr<InteractiveObject> pressed = mouse->PressedEntities[0].GetPtr();
        if (pressed && pressed.GetPtr() != target.GetPtr() &&
            pressed->GetType() == DisplayObjectBase::Type_TextField)
            pressed->OnDragMove(move);
    }

    // 9.
    if (!topmost && !active)
        record.RollOverChain.clear();
    else if (topmost.GetPtr() != active.GetPtr())
    {
        RollOver(record, topmost.GetPtr(), base);
        if (topmost)
        {
            EventId over = event(Event_MouseOver);
            over.RollOverCount = MoveMouseOverCount(topmost.GetPtr(), CountUp);
            record.Related = active;
            Send(topmost.GetPtr(), over);
            record.Related.Clear();
        }
        mouse->StateFlags |= MouseState::State_OverActive;
    }

    // 10. Presses.
    for (unsigned j = 0; j < buttons; ++j)
    {
        const uint32_t bit = 1u << j;
        if (!(changed & bit) || (mouse->PrevButtons & bit)) continue;
        Send(target.GetPtr(), event(Event_MouseDown, j));
        mouse->PressedEntities[j] = target ? static_cast<InteractiveObject*>(target.GetPtr()) : nullptr;
        mouse->StateFlags |= MouseState::State_OverActive;
    }

    // 11.
    mouse->ActiveEntity = topmost ? static_cast<InteractiveObject*>(topmost.GetPtr()) : nullptr;
    mouse->StateFlags &= uint8_t(~MouseState::State_Moved);
    mouse->WheelDelta = 0;
}

Object* MovieRoot::GetMouseRelatedObject(unsigned mouseIndex)
{
    if (mouseIndex >= MouseCount) return nullptr;
    DisplayObject* related = Mice[mouseIndex].Related.GetPtr();
    return related ? GetScriptObjectOf(related) : nullptr;
}

void MovieRoot::ForwardToStage(const EventId& event)
{
    Send(pStage.GetPtr(), event);
}

} // namespace Lodestone::Fx::AS3
