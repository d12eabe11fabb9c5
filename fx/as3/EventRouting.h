#pragma once
// How a binding routes the movie core's events: which are queued on the movie root's action queue
// (and at which level), which go to the script object at once, and which labelled frame a sprite in
// button mode moves to. The bindings call these from their OnEvent.
//
// Threading: the movie's thread.
#include "fx/core/DisplayObject.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class MovieRoot;

enum class BindingKind : uint8_t
{
    Plain,       // shapes, bitmaps, static text
    TextField,   // the first four rows only: its mouse and keys go through the text-field view
    Interactive, // interactive objects, buttons, loaders and sprites
    Stage,
};

// What OnEvent does with an event.
struct EventRoute
{
    enum Action : uint8_t
    {
        Ignore,   // not handled
        Queue,    // queued at Level
        Dispatch, // dispatched to the script object at once
    };
    Action What = Ignore;
    uint8_t Level = 0;
};

// The route of event for a binding of kind; bound: the binding has a script object. enterFrameArmed
// is the binding's bit: an enterFrame reaches the queue only once armed, and every enterFrame arms it.
EventRoute RouteEvent(BindingKind kind, bool bound, uint8_t& enterFrameArmed, uint32_t eventId);

// Queues the event as routed; Dispatch routes are the caller's (the event classes dispatch them).
// True when the event was handled.
bool ApplyRoute(MovieRoot& root, DisplayObject* object, const EventRoute& route, const EventId& event);

// Button labels a sprite's timeline carries (its definition's label flags).
enum : uint8_t
{
    ButtonLabel_Up = 1,
    ButtonLabel_Down = 2,
    ButtonLabel_Over = 4,
};

// The labelled frame ("_up", "_down", "_over") a sprite in button mode moves to on eventId, or null.
// pressed: the sprite's pressed bit; previousButton0, currentButton0: bit 0 of the previous and the
// current button masks of the event's mouse record.
const char* ButtonModeFrameLabel(uint32_t eventId, uint8_t labelFlags, bool pressed, bool previousButton0,
                                 bool currentButton0);

// A bitmap's point test: the point in twips against the image size in pixels, edges included.
inline bool BitmapContainsPoint(float x, float y, uint32_t width, uint32_t height)
{
    return x >= 0 && y >= 0 && x <= float(width) * 20.0f && y <= float(height) * 20.0f;
}

} // namespace Lodestone::Fx::AS3
