#pragma once
// flash.events.EventDispatcher and IEventDispatcher: the listener registry of every object that can
// receive events, and the delivery of events to it.
//
// Listeners are kept per phase (capture, bubble) in a table keyed by the interned type, each list
// in descending priority (equal priorities in the order added); a weak listener stays until a
// collector traversal purges it. A dispatch to a display-class dispatcher runs three phases along
// the display list: capture from the root side down to the parent, the target, then (bubbling
// events) back up; objects without a script object are skipped. A listener that raises is reported
// at once, the rest of the dispatch is dropped and the runtime display object concerned is marked;
// the dispatching script never sees the exception. A dispatch holds references to everything it
// walks, so listeners may change the display list and the listener lists as they run: each object's
// listeners are called from a snapshot (10 in place), the path is collected first (32 in place).
//
// Display-class dispatchers register their runtime display object with the movie (EventHost) for
// the seven frame and device types while either phase holds a live listener of the type.
//
// Threading: the movie's script thread.
// Ownership: the listener record belongs to the dispatcher; listener values are counted (weak ones
// through the weak proxy); the collector visits strong object listeners and the forward target.
// Errors: script errors by number (TypeError 1009, 2007) with the error pending; listener errors
// are reported and cleared (ReportAndClearException).
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Lodestone::Fx
{
class DisplayObject;
class DisplayObjectBase;
struct EventId;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class EventHost;

// Clears the pending exception and reports it through the machine's error output.
void ReportAndClearException(VM& vm);

namespace instance
{

class Event;

class EventDispatcher : public Instance
{
public:
    // Event-flag bits: a listener of the type was added in either phase (never cleared).
    enum : uint16_t
    {
        EF_EnterFrame = 0x01,
        EF_Activate = 0x02,
        EF_Deactivate = 0x04,
        EF_Render = 0x08,
        EF_Resize = 0x10,
        EF_FrameConstructed = 0x20,
        EF_ExitFrame = 0x40,
    };
    // Snapshot and path sizes kept without heap use.
    static constexpr size_t SnapshotInPlace = 10;
    static constexpr size_t PathInPlace = 32;

    struct Listener
    {
        Listener(int32_t priority, const Value& function) : Priority(priority), Function(function) {}
        Listener(const Listener&) = default;
        Listener& operator=(const Listener&) = default;
        // Moves hand the value over without touching its reference: a list shifts its entries on
        // every insert and erase.
        Listener(Listener&& other) noexcept : Priority(other.Priority) { Function.Swap(other.Function); }
        Listener& operator=(Listener&& other) noexcept
        {
            Priority = other.Priority;
            Function.Swap(other.Function);
            return *this;
        }

        int32_t Priority;
        Value Function; // weak for useWeakReference
    };
    using ListenerList = std::vector<Listener>;

    explicit EventDispatcher(InstanceTraits& traits);
    ~EventDispatcher() override;
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // EventDispatcher(target): an object whose class implements IEventDispatcher becomes the forward
    // target; anything else is ignored.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // ---- the script members (forwarding first)
    void AddEventListener(const ASString& type, const Value& listener, bool useCapture, int32_t priority,
                          bool useWeakReference);
    void RemoveEventListener(const ASString& type, const Value& listener, bool useCapture);
    // False when the default was prevented; TypeError 1009 for null, 2007 when a needed copy failed.
    bool DispatchEvent(const Value& event);
    bool HasEventListener(const ASString& type);
    bool WillTrigger(const ASString& type);

    // ---- entry points for the runtime
    // Targets event at this and runs the phased dispatch; false when the default was prevented.
    bool Dispatch(Event& event, Fx::DisplayObject* object);
    void DispatchInPhases(Event& event, Fx::DisplayObject* object);
    // This object's listeners of the event's type in one phase; false when a listener raised.
    bool DispatchSingleEvent(Event& event, bool capture);
    // A plain Event of type (not bubbling, not cancelable) to this object's listeners of one phase.
    bool DispatchSimpleEvent(const ASString& type, Object* target, bool capture, Fx::DisplayObject* object);
    // The script event of a runtime event (frame, device, mouse, key); true for ids it does not know.
    bool DispatchRuntimeEvent(const EventId& event, Fx::DisplayObject* object);
    bool HasEventHandler(const ASString& type, bool capture) const;
    bool HasEventHandlerOnPath(const ASString& type, bool capture);
    bool HasButtonEventListeners() const;
    bool HasEventFlag(uint16_t flag) const;
    bool HasEnterFrameListener() const { return HasEventFlag(EF_EnterFrame); }
    bool HasActivateListener() const { return HasEventFlag(EF_Activate); }
    bool HasDeactivateListener() const { return HasEventFlag(EF_Deactivate); }
    bool HasRenderListener() const { return HasEventFlag(EF_Render); }
    bool HasFrameConstructedListener() const { return HasEventFlag(EF_FrameConstructed); }
    bool HasExitFrameListener() const { return HasEventFlag(EF_ExitFrame); }
    // Removes every listener the predicate picks (the listeners of a movie being unloaded); counts,
    // flags and registrations stay as they are.
    void RemoveListenersOfMovie(const std::function<bool(const Value& listener)>& ofMovie);

    // The runtime display object of a display-class dispatcher; null for others.
    virtual Fx::DisplayObject* GetDispatcherDisplayObject() const { return nullptr; }

private:
    struct ListenerRecord;
    ListenerRecord* GetRecord();
    ListenerList* FindList(const ASString& type, bool capture) const;
    // The member `name` of the forward target called with argv; false when it has none (the
    // dispatcher then acts itself).
    bool Forward(const char* name, unsigned argc, const Value* argv, Value& result);
    // Count and registration updates after an entry of type left a list.
    void OnListenerRemoved(const ASString& type, bool capture);
    // Drops dead weak entries (not while the machine unloads).
    void PurgeDeadListeners();
    EventHost* GetHost() const;

    ListenerRecord* pRecord = nullptr;
    bool OwnsRecord = true;
    SPtr<Object> ForwardTarget;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo EventDispatcherType;
extern const ClassInfo EventDispatcherInfo;
extern const TypeInfo IEventDispatcherType;
extern const ClassInfo IEventDispatcherInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
