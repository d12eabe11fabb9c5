#pragma once
// The movie's machine: a VM that knows the movie it runs in (EventHost) and makes the event objects
// the runtime dispatches. Each factory answers a counted event, or null when the class is missing or
// its construction failed (the caller then dispatches nothing). While the extension switch is on,
// focus, mouse and key events are made as the extension classes that carry their indexes. The
// game-pad factory of the runtime's event records answers null: they carry no analog values, which
// the analog reading's own factory takes.
//
// Threading: the movie's script thread.
// Ownership: the movie root owns the machine; the host outlives it.
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventHost.h"
#include "fx/as3/vm/VM.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
struct EventId;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class ContentVM final : public VM
{
public:
    // host is also the machine's output sink.
    ContentVM(MemoryHeap* heap, EventHost* host, StringManager* strings, RefCountCollector* collector,
              const CoreClassTable& classes);

    // The ContentVM vm is, found through its output sink; null for any other machine.
    static ContentVM* Of(VM& vm);

    EventHost* GetHost() const { return pHost; }
    bool HasExtensions() const { return Extensions; }
    // The runtime's extension classes and the extra mouse buttons.
    void SetExtensions(bool on) { Extensions = on; }

    SPtr<instance::Event> CreateEventObject(const ASString& type, bool bubbles, bool cancelable);
    SPtr<instance::Event> CreateProgressEventObject(const ASString& type);
    SPtr<instance::Event> CreateIOErrorEventObject(const char* text);
    SPtr<instance::Event> CreateNetStatusEventObject(const ASString& code, const ASString& level);
    SPtr<instance::Event> CreateMouseCursorEventObject(const ASString& cursor, unsigned mouseIndex);
    SPtr<instance::Event> CreateFocusEventObject(const ASString& type, Object* related,
                                                 unsigned controllerIndex, bool shiftKey, uint32_t keyCode);
    // Runtime input: the event's record, its type and the object it goes to.
    SPtr<instance::Event> CreateMouseEventObject(const EventId& event, const ASString& type, Object* target);
    SPtr<instance::Event> CreateKeyboardEventObject(const EventId& event, const ASString& type,
                                                    Object* target);
    SPtr<instance::Event> CreateGamePadAnalogEventObject(const EventId& event, const ASString& type,
                                                         Object* target);
    // An analog game-pad reading: bubbles, not cancelable, with its code, controller and values.
    SPtr<instance::Event> CreateGamePadAnalogEventObject(uint32_t code, unsigned controllerIndex, float x,
                                                         float y);
    // Host readings: timestamp, x, y, z; the eight location values in field order.
    SPtr<instance::Event> CreateAccelerometerEventObject(const double* values, const ASString& type,
                                                         Object* target);
    SPtr<instance::Event> CreateGeolocationEventObject(const double* values, const ASString& type,
                                                       Object* target);
    SPtr<instance::Event> CreateStatusEventObject(const ASString& code, const ASString& level,
                                                  const ASString& type, Object* target);

private:
    EventHost* pHost;
    bool Extensions = false;
};

namespace Classes
{
// A new instance of an event class constructed with argv; null when the class is missing or its
// construction failed (no exception is left pending).
SPtr<instance::Event> NewEvent(VM& vm, const TypeInfo& type, unsigned argc, const Value* argv);
} // namespace Classes

} // namespace Lodestone::Fx::AS3
