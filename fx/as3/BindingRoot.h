#pragma once
// What the display-object bindings ask of the movie's script root: its machine, its action queue,
// the events it makes and dispatches, the class names its definitions link to characters, and its
// Stage. The root reaches the bindings' display objects; the bindings reach the root through
// ScriptRoot::GetBindingRoot.
//
// Threading: main thread only, like the movie.
// Ownership: nothing is handed over; pointers answered are borrowed.
// Errors: a root without a machine answers null from GetVM, and InitVM makes one or answers null.
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class DisplayObject;
class MovieDef;
struct EventId;

namespace AS3
{

class Object;
class VM;

// The script events the bindings make for their objects.
enum class BindingEvent : uint8_t
{
    Added,            // "added": bubbles
    AddedToStage,     // "addedToStage"
    Removed,          // "removed": bubbles
    RemovedFromStage, // "removedFromStage"
};

class BindingRoot
{
public:
    // Action-queue levels of the entries the bindings queue.
    enum : unsigned
    {
        Level_Removed = 2,
        Level_EnterFrame = 2,
        Level_FrameConstructed = 3,
        Level_Resize = 4,
        Level_Render = 5,
    };

    virtual ~BindingRoot() = default;

    // The movie's machine; null before it is made.
    virtual VM* GetVM() = 0;
    // The machine, made when missing; null when it cannot be made.
    virtual VM* InitVM() = 0;
    // A script frame left for the root's pending-frame pass (a constructor that did not run yet).
    virtual void AddPendingFrames(unsigned count) = 0;
    // Appends an event entry for object at a level of the action queue.
    virtual void QueueEvent(unsigned level, DisplayObject* object, const EventId& event) = 0;

    // The class a SymbolClass tag of definition linked to a character id; false when none.
    virtual bool GetSymbolClassName(MovieDef* definition, uint32_t characterId, String* out) = 0;
    // The Stage display object; null before the movie started.
    virtual DisplayObject* GetStage() = 0;

    // Whether target has a listener (capture or bubble) of the event.
    virtual bool HasEventListener(Object& target, BindingEvent event) = 0;
    // Whether target listens for any of the mouse events that make a sprite act as a button.
    virtual bool HasButtonEventListeners(Object& target) = 0;
    // Makes the event (not cancelable), targets it at target and dispatches it through object's
    // display list; false when the default was prevented.
    virtual bool DispatchEvent(Object& target, BindingEvent event, DisplayObject* object) = 0;
    // Builds the event object of a runtime event (mouse, key, activate and the like) and dispatches
    // it; false when the default was prevented.
    virtual bool DispatchRuntimeEvent(Object& target, const EventId& event, DisplayObject* object) = 0;
};

} // namespace AS3
} // namespace Lodestone::Fx
