#pragma once
// flash.events.Event and the native records of its subclasses: the layouts that the event classes'
// bodies, the dispatcher, the event factories and extension subclasses build on.
//
// Every event class has three operations besides the machine's instance operations: the class name
// text toString uses, the class a clone is made of, and the clone itself (CreateClone, then the
// class's own fields). A class without fields of its own (a placeholder) keeps its ancestor's record
// and operations. Positions and sizes of mouse, touch and gesture events are kept in twips (20 per
// pixel); their properties convert at the boundary.
//
// Threading: the movie's script thread.
// Ownership: object references and strings are counted; the collector visits the object references.
// Errors: bodies raise script errors by number (Error #N) and return with the error pending.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Value.h"
#include "render/Matrix2x4.h"

#include <cstdint>
#include <initializer_list>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Event : public Instance
{
public:
    enum : uint8_t
    {
        Flag_Bubbles = 0x01,
        Flag_Cancelable = 0x02,
        Flag_DefaultPrevented = 0x04,
        Flag_StopPropagation = 0x08,
        Flag_StopImmediate = 0x10,
        Flag_Dispatched = 0x20,
        // What a clone carries over from its source.
        CloneFlags = Flag_DefaultPrevented | Flag_StopPropagation | Flag_StopImmediate,
    };
    enum : uint32_t
    {
        Phase_Capturing = 1,
        Phase_AtTarget = 2,
        Phase_Bubbling = 3,
    };
    // Pieces of formatToString's text are cut to this many bytes (whole characters).
    static constexpr size_t FormatPieceLimit = 1023;

    explicit Event(InstanceTraits& traits);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // Event(type, bubbles, cancelable): ArgumentError 1063 without arguments; later ones ignored.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // ---- Event operations
    virtual const char* GetClassNameText() const { return "Event"; }
    // The class a clone is made of; null when it cannot be had.
    virtual Class* GetCloneClass();
    // CreateClone and the class's own fields; null when no copy could be made.
    virtual SPtr<Event> Clone() { return CreateClone(); }

    // The part of every clone that Event owns: a new instance of GetCloneClass() constructed with
    // (type, bubbles, cancelable) and Event's state copied (a script subclass's overriding getters
    // are honoured); null when the construction failed.
    SPtr<Event> CreateClone();
    // Event's constructor over its three arguments (the subclasses call it at their own point).
    void ConstructEvent(unsigned argc, const Value* argv);
    // formatToString's raw body: ArgumentError 1063 without arguments, ReferenceError 1069 for a
    // name no property answers; the result is left alone on failure.
    void FormatToString(Value& result, unsigned argc, const Value* argv);
    // formatToString(className, names...) as the toString bodies call it, its result as a String.
    void FormatFields(Value& result, const char* className, std::initializer_list<const char*> names);
    // The class of the object is a script class (a subclass defined by a loaded block).
    bool IsDefinedByScript() const;

    bool Bubbles() const { return (Flags & Flag_Bubbles) != 0; }
    bool Cancelable() const { return (Flags & Flag_Cancelable) != 0; }
    bool IsDefaultPrevented() const { return (Flags & Flag_DefaultPrevented) != 0; }
    bool IsPropagationStopped() const { return (Flags & (Flag_StopPropagation | Flag_StopImmediate)) != 0; }
    bool IsImmediateStopped() const { return (Flags & Flag_StopImmediate) != 0; }
    void SetFlag(uint8_t flag, bool on) { Flags = on ? uint8_t(Flags | flag) : uint8_t(Flags & ~flag); }
    void SetType(const ASString& type) { Type = type; }
    void SetTarget(Object* target) { Target = target; }
    void SetCurrentTarget(Object* target) { CurrentTarget = target; }

    ASString Type;
    SPtr<Object> CurrentTarget;
    SPtr<Object> Target;
    uint32_t EventPhase = Phase_AtTarget;
    // Bits 0-5 as the enum; bits 6 and 7 belong to nobody here.
    uint8_t Flags = 0;
};

class MouseEvent : public Event
{
public:
    using Event::Event;
    ~MouseEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    // The stage coordinates of the local point through the target's world matrix (pixels); 0 when
    // the target is no display object.
    double GetStageCoordinate(bool y);

    int32_t Delta = 0;
    SPtr<Object> RelatedObject;
    double LocalX = 0;    // twips
    double LocalY = 0;    // twips
    uint32_t Buttons = 0; // bit 0: buttonDown
    uint8_t AltKey = 0;
    uint8_t CtrlKey = 0; // ctrlKey, controlKey and commandKey
    uint8_t ShiftKey = 0;
};

class KeyboardEvent : public Event
{
public:
    enum : uint8_t
    {
        Mod_Shift = 0x01,
        Mod_Ctrl = 0x02,
        Mod_Alt = 0x04,
        Mod_CapsLock = 0x08,
        Mod_RightHand = 0x40,
    };
    using Event::Event;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    // A negative stored location is worked out from the modifiers and kept.
    uint32_t GetKeyLocation();
    void SetModifier(uint8_t bit, bool on)
    {
        Modifiers = on ? uint8_t(Modifiers | bit) : uint8_t(Modifiers & ~bit);
    }

    // A copy of the runtime's key record.
    uint32_t RecordId = 0;
    uint32_t RecordWord = 0;
    uint32_t KeyCode = 0;
    uint8_t CharCode = 0;
    uint8_t RecordByte = 0;
    uint8_t KeyboardIndex = 255;
    uint8_t Modifiers = 0;
    uint8_t RecordByte2 = 0;
    int32_t KeyLocation = -1;
};

class FocusEvent : public Event
{
public:
    using Event::Event;
    ~FocusEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    uint8_t ShiftKey = 0;
    uint32_t KeyCode = 0;
    SPtr<Object> RelatedObject;
};

class TextEvent : public Event
{
public:
    explicit TextEvent(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    ASString Text;
};

class ErrorEvent : public TextEvent
{
public:
    using TextEvent::TextEvent;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    int32_t ErrorID = 0;
};

class IOErrorEvent : public ErrorEvent
{
public:
    explicit IOErrorEvent(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    // The text property's own field; TextEvent's is filled only by the constructor.
    ASString OwnText;
};

class AsyncErrorEvent : public ErrorEvent
{
public:
    using ErrorEvent::ErrorEvent;
    ~AsyncErrorEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    SPtr<Object> Error; // the script-visible "error" member
};

class ProgressEvent : public Event
{
public:
    using Event::Event;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    uint64_t BytesLoaded = 0;
    uint64_t BytesTotal = 0;
};

// NetStatusEvent and StatusEvent share the layout (code, level).
class StatusEvent : public Event
{
public:
    explicit StatusEvent(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    ASString Code;
    ASString Level;
};

class NetStatusEvent : public StatusEvent
{
public:
    using StatusEvent::StatusEvent;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    const char* GetClassNameText() const override { return "NetStatusEvent"; }
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
};

class TimerEvent : public Event
{
public:
    using Event::Event;
    const char* GetClassNameText() const override { return "TimerEvent"; }
    Class* GetCloneClass() override;
};

class AccelerometerEvent : public Event
{
public:
    using Event::Event;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    double AccelerationX = 0;
    double AccelerationY = 0;
    double AccelerationZ = 0;
    double Timestamp = 0;
};

class GeolocationEvent : public Event
{
public:
    using Event::Event;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    // In field order: latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy, speed,
    // heading, timestamp.
    double Values[8] = {};
};

class StageOrientationEvent : public Event
{
public:
    explicit StageOrientationEvent(InstanceTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    Value BeforeOrientation;
    Value AfterOrientation;
};

class AppLifecycleEvent : public Event
{
public:
    explicit AppLifecycleEvent(InstanceTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;

    Value Status;
};

class IMEEvent : public TextEvent
{
public:
    using TextEvent::TextEvent;
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

class TouchEvent : public Event
{
public:
    using Event::Event;
    ~TouchEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    // localX, localY, sizeX and sizeY from the stage values and the target, once.
    void MakeLocalReady();

    uint8_t AltKey = 0, CtrlKey = 0, ShiftKey = 0, CommandKey = 0, ControlKey = 0;
    SPtr<Object> RelatedObject;
    double LocalX = 0, LocalY = 0, SizeX = 0, SizeY = 0, StageX = 0, StageY = 0; // twips
    double Pressure = 1.0;
    int32_t TouchPointID = 0;
    uint8_t IsPrimaryTouchPoint = 0;
    uint8_t LocalReady = 0;
};

class GestureEvent : public Event
{
public:
    enum : uint32_t
    {
        Phase_None = 0,
        Phase_All = 1,
        Phase_Begin = 2,
        Phase_End = 3,
        Phase_Update = 4,
    };
    using Event::Event;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    void MakeLocalReady();
    // The exact texts "all", "begin", "end" and "update"; anything else (null too) is no phase.
    static uint32_t PhaseCode(const ASString& text);
    static const char* PhaseText(uint32_t code);

    uint8_t AltKey = 0, CtrlKey = 0, ShiftKey = 0, CommandKey = 0, ControlKey = 0;
    double LocalX = 0, LocalY = 0, StageX = 0, StageY = 0; // twips
    uint32_t Phase = Phase_All;
    uint8_t LocalReady = 0;

protected:
    // Copies GestureEvent's fields into a clone.
    void CopyGestureFields(GestureEvent& to) const;
};

class TransformGestureEvent : public GestureEvent
{
public:
    using GestureEvent::GestureEvent;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    void MakeOffsetsReady();

    double StageOffsetX = 0, StageOffsetY = 0; // twips
    double OffsetX = 0, OffsetY = 0;           // twips
    double ScaleX = 1.0, ScaleY = 1.0;
    double Rotation = 0;
    uint8_t OffsetsReady = 0;
};

class PressAndTapGestureEvent : public GestureEvent
{
public:
    using GestureEvent::GestureEvent;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    void MakeTapReady();

    double TapLocalX = 0, TapLocalY = 0, TapStageX = 0, TapStageY = 0; // twips
    uint8_t TapReady = 0;
};

} // namespace instance

namespace Classes
{

// The instance traits of an event class: instances of it and of its script subclasses are Ts.
template <class T>
class EventInstanceTraits : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        if (T* made = PlaceInstance<T>(traits))
            result.AdoptObject(made);
        else
            result.SetNull();
    }
};

// The class object of a native class in vm (made on first use); null when it cannot be made.
Class* NativeClassOf(VM& vm, const TypeInfo& type);
// The native record of T in a receiver; null for anything else.
template <class T>
T* NativeOf(const Value& v)
{
    return ObjectCast<T>(ObjectOf(v));
}
// Converts v with ToString; false with an exception pending.
bool ToStringArg(VM& vm, const Value& v, ASString& out);
// to = from, then, unless null, its String form (a conversion that raises leaves the copy).
void StoreStringForm(VM& vm, const Value& from, Value& to);
// v holds a flash.display.InteractiveObject (or an instance of a subclass).
bool IsInteractiveObject(VM& vm, const Value& v);
// The world matrix of the runtime display object of a flash.display.DisplayObject; false (m left
// alone) for anything else.
bool GetTargetWorldMatrix(Object* target, Render::Matrix2x4& m);
// The world matrix of the parent of target's runtime display object (the identity without one).
bool GetTargetParentWorldMatrix(Object* target, Render::Matrix2x4& m);

extern const TypeInfo EventType;
extern const ClassInfo EventInfo;
extern const TypeInfo EventPhaseType;
extern const ClassInfo EventPhaseInfo;
extern const TypeInfo MouseEventType;
extern const ClassInfo MouseEventInfo;
extern const TypeInfo KeyboardEventType;
extern const ClassInfo KeyboardEventInfo;
extern const TypeInfo FocusEventType;
extern const ClassInfo FocusEventInfo;
extern const TypeInfo TextEventType;
extern const ClassInfo TextEventInfo;
extern const TypeInfo ErrorEventType;
extern const ClassInfo ErrorEventInfo;
extern const TypeInfo IOErrorEventType;
extern const ClassInfo IOErrorEventInfo;
extern const TypeInfo SecurityErrorEventType;
extern const ClassInfo SecurityErrorEventInfo;
extern const TypeInfo AsyncErrorEventType;
extern const ClassInfo AsyncErrorEventInfo;
extern const TypeInfo ProgressEventType;
extern const ClassInfo ProgressEventInfo;
extern const TypeInfo NetStatusEventType;
extern const ClassInfo NetStatusEventInfo;
extern const TypeInfo StatusEventType;
extern const ClassInfo StatusEventInfo;
extern const TypeInfo HTTPStatusEventType;
extern const ClassInfo HTTPStatusEventInfo;
extern const TypeInfo DataEventType;
extern const ClassInfo DataEventInfo;
extern const TypeInfo SyncEventType;
extern const ClassInfo SyncEventInfo;
extern const TypeInfo ActivityEventType;
extern const ClassInfo ActivityEventInfo;
extern const TypeInfo TimerEventType;
extern const ClassInfo TimerEventInfo;
extern const TypeInfo AccelerometerEventType;
extern const ClassInfo AccelerometerEventInfo;
extern const TypeInfo GeolocationEventType;
extern const ClassInfo GeolocationEventInfo;
extern const TypeInfo StageOrientationEventType;
extern const ClassInfo StageOrientationEventInfo;
extern const TypeInfo StageOrientationType;
extern const ClassInfo StageOrientationInfo;
extern const TypeInfo AppLifecycleEventType;
extern const ClassInfo AppLifecycleEventInfo;
extern const TypeInfo IMEEventType;
extern const ClassInfo IMEEventInfo;
extern const TypeInfo FullScreenEventType;
extern const ClassInfo FullScreenEventInfo;
extern const TypeInfo ContextMenuEventType;
extern const ClassInfo ContextMenuEventInfo;
extern const TypeInfo TouchEventType;
extern const ClassInfo TouchEventInfo;
extern const TypeInfo GestureEventType;
extern const ClassInfo GestureEventInfo;
extern const TypeInfo TransformGestureEventType;
extern const ClassInfo TransformGestureEventInfo;
extern const TypeInfo PressAndTapGestureEventType;
extern const ClassInfo PressAndTapGestureEventInfo;
extern const TypeInfo GesturePhaseType;
extern const ClassInfo GesturePhaseInfo;

// The package's registry entries, null-terminated: EventDispatcher, IEventDispatcher, Event,
// EventPhase and the event classes.
extern const ClassInfo* const EventClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
