/*
 * Decides from an event's numeric id and the kind of binding whether the event is ignored, queued
 * at a level or dispatched at once. RouteEvent only works out the route, changing nothing but the
 * caller's enterFrame flag; ApplyRoute then carries out the queued routes and answers false for
 * the others. Separately, ButtonModeFrameLabel picks the frame a button-like sprite moves to,
 * limited by the labels its timeline has.
 */
#include "fx/as3/EventRouting.h"

#include "fx/as3/MovieRoot.h"

namespace Lodestone::Fx::AS3
{

namespace
{

constexpr uint32_t Event_EnterFrame = 2;
constexpr uint32_t Event_Click = 0x100000C;
constexpr uint32_t Event_Resize = 0x1000014;
constexpr uint32_t Event_StageOnly = 0x1000023;

bool IsImmediateMouseEvent(uint32_t id)
{
    // The range covers five ids, 0x100000A to 0x100000E.
    return id == 8 || id == 16 || id == 32 || id == 0x2000 || id == 0x4000 ||
           (id >= 0x100000A && id <= Event_Click + 2);
}

} // namespace

EventRoute RouteEvent(BindingKind kind, bool bound, uint8_t& enterFrameArmed, uint32_t eventId)
{
    EventRoute route;
    switch (eventId)
    {
    case Event_EnterFrame:
        // The first enterFrame after binding only arms the object.
        if (bound && enterFrameArmed) route = {EventRoute::Queue, MovieRoot::Level_EnterFrame};
        // Set only after the test above has read it: starting from 0, the first enterFrame is
        // ignored and leaves 1, so the second is queued if the object is bound.
        enterFrameArmed = 1;
        return route;
    case MovieRoot::Event_Render:
        if (bound) route = {EventRoute::Queue, MovieRoot::Level_Render};
        return route;
    case MovieRoot::Event_FrameConstructed:
    case MovieRoot::Event_ExitFrame:
        if (bound) route = {EventRoute::Queue, MovieRoot::Level_Frame};
        return route;
    default:
        break;
    }
    // Plain and text-field bindings stop here with Ignore; the frame and render events above are
    // routed for every kind.
    if (kind != BindingKind::Interactive && kind != BindingKind::Stage) return route;
    if (IsImmediateMouseEvent(eventId))
    {
        if (bound) route.What = EventRoute::Dispatch;
    }
    else if (eventId == Event_Resize)
        route = {EventRoute::Queue, MovieRoot::Level_Resize};
    else if (eventId == Event_StageOnly && kind == BindingKind::Stage && bound)
        route.What = EventRoute::Dispatch;
    return route;
}

bool ApplyRoute(MovieRoot& root, DisplayObject* object, const EventRoute& route, const EventId& event)
{
    switch (route.What)
    {
    case EventRoute::Queue:
        // A null entry means nothing was queued, so the event counts as not handled.
        return root.AddEventEntry(route.Level, object, event) != nullptr;
    case EventRoute::Dispatch:
        // Dispatching is the event classes': without them no script listens.
        return false;
    default:
        return false;
    }
}

const char* ButtonModeFrameLabel(uint32_t eventId, uint8_t labelFlags, bool pressed, bool previousButton0,
                                 bool currentButton0)
{
    switch (eventId)
    {
    case 16:
    case 0x8000:
        return (labelFlags & ButtonLabel_Down) ? "_down" : nullptr;
    case 0x2000:
        if (!(labelFlags & ButtonLabel_Over)) return nullptr;
        if (pressed && previousButton0) return "_down";
        // Button 0 held now without the press case above gives null, so the sprite stays on its
        // frame.
        return currentButton0 ? nullptr : "_over";
    case 0x10000:
        // Each outcome needs its own label: with labelFlags 1 (up only), a pressed sprite gets
        // "_up" and an unpressed one gets null.
        if (pressed) return (labelFlags & ButtonLabel_Up) ? "_up" : nullptr;
        return (labelFlags & ButtonLabel_Over) ? "_over" : nullptr;
    case 32:
    case 0x800:
        return (labelFlags & ButtonLabel_Over) ? "_over" : nullptr;
    case 0x1000:
    case 0x4000:
        return (labelFlags & ButtonLabel_Up) ? "_up" : nullptr;
    default:
        return nullptr;
    }
}

} // namespace Lodestone::Fx::AS3
