// The movie's machine and the event objects it makes for the runtime.
#include "fx/as3/classes/flash/events/ContentVM.h"

#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieRecords.h"

namespace Lodestone::Fx::AS3
{

namespace Classes
{

// Turns runtime happenings into script event objects. The creators that build something go through
// NewEvent, which finds the class for a type record, runs its constructor and gives back an empty
// pointer on failure. Some creators pass everything as constructor arguments; others pass just the
// type text and then fill the native fields, target and flags directly. The Extensions setting
// selects the Ex classes for focus, mouse and keyboard events, which add fields such as the
// controller index. Callers have to check for an empty result.
SPtr<instance::Event> NewEvent(VM& vm, const TypeInfo& type, unsigned argc, const Value* argv)
{
    Class* cls = NativeClassOf(vm, type);
    if (!cls)
    {
        // A failed class lookup is treated as having no event to send, so its exception is cleared
        // and does not surface in later script code.
        if (vm.IsException()) vm.ClearException();
        return SPtr<instance::Event>();
    }
    SPtr<Object> made;
    if (!vm.ConstructInstance(made, *cls, argc, argv)) return SPtr<instance::Event>();
    return SPtr<instance::Event>(dynamic_cast<instance::Event*>(made.GetPtr()));
}

} // namespace Classes

namespace
{

Value TypeValue(const ASString& type)
{
    return Value::ConstructString(type);
}

// The target's runtime display object when it is a display object.
DisplayObject* DisplayObjectOf(Object* target)
{
    // A null target or one that is not a display object gives null, which the mouse code uses to
    // skip the local coordinates.
    auto* d = dynamic_cast<instance::DisplayObject*>(target);
    return d ? d->GetDisplayObject() : nullptr;
}

} // namespace

// The host is also kept as an EventHost pointer so that mouse state can be queried later without a
// cast.
ContentVM::ContentVM(MemoryHeap* heap, EventHost* host, StringManager* strings, RefCountCollector* collector,
                     const CoreClassTable& classes)
    : VM(heap, host, strings, collector, classes), pHost(host)
{
}

// Goes through the host and so returns null when the machine has none.
ContentVM* ContentVM::Of(VM& vm)
{
    EventHost* host = EventHost::Of(vm);
    return host ? host->GetContentVM() : nullptr;
}

SPtr<instance::Event> ContentVM::CreateEventObject(const ASString& type, bool bubbles, bool cancelable)
{
    Value args[3] = {TypeValue(type), Value(), Value()};
    args[1].SetBool(bubbles);
    args[2].SetBool(cancelable);
    return Classes::NewEvent(*this, Classes::EventType, 3, args);
}

// Passes three arguments only, so the byte counts are left to the ProgressEvent constructor's
// handling of absent ones.
SPtr<instance::Event> ContentVM::CreateProgressEventObject(const ASString& type)
{
    Value args[3] = {TypeValue(type), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    return Classes::NewEvent(*this, Classes::ProgressEventType, 3, args);
}

SPtr<instance::Event> ContentVM::CreateIOErrorEventObject(const char* text)
{
    Value args[4];
    args[0].SetString(GetStringManager().CreateConstString("ioError"));
    args[1].SetBool(false);
    args[2].SetBool(false);
    // A null text becomes an empty string, so the constructor receives a string in either case.
    args[3].SetString(GetStringManager().CreateString(text ? text : ""));
    return Classes::NewEvent(*this, Classes::IOErrorEventType, 4, args);
}

SPtr<instance::Event> ContentVM::CreateNetStatusEventObject(const ASString& code, const ASString& level)
{
    Value args[5];
    args[0].SetString(GetStringManager().CreateConstString("netStatus"));
    args[1].SetBool(false);
    args[2].SetBool(false);
    args[3].SetString(code);
    args[4].SetString(level);
    return Classes::NewEvent(*this, Classes::NetStatusEventType, 5, args);
}

SPtr<instance::Event> ContentVM::CreateMouseCursorEventObject(const ASString& cursor, unsigned mouseIndex)
{
    const Value arg = TypeValue(GetStringManager().CreateConstString("mouseCursorChange"));
    SPtr<instance::Event> made = Classes::NewEvent(*this, Classes::MouseCursorEventType, 1, &arg);
    auto* e = dynamic_cast<instance::MouseCursorEvent*>(made.GetPtr());
    // Both an empty result and an object of another class end here, before the native fields are
    // touched.
    if (!e) return SPtr<instance::Event>();
    e->Cursor = cursor;
    e->MouseIdx = mouseIndex;
    return made;
}

SPtr<instance::Event> ContentVM::CreateFocusEventObject(const ASString& type, Object* related,
                                                        unsigned controllerIndex, bool shiftKey,
                                                        uint32_t keyCode)
{
    Value args[6];
    args[0].SetString(type);
    // Focus events bubble and cannot be cancelled; the argument order is type, bubbles,
    // cancelable, related object, shift key, key code.
    args[1].SetBool(true);
    args[2].SetBool(false);
    args[3].SetObject(related);
    args[4].SetBool(shiftKey);
    args[5].SetUInt32(keyCode);
    // The plain class has no place for the controller index, so without Extensions that argument
    // is dropped.
    if (!Extensions) return Classes::NewEvent(*this, Classes::FocusEventType, 6, args);
    SPtr<instance::Event> made = Classes::NewEvent(*this, Classes::FocusEventExType, 6, args);
    if (auto* e = dynamic_cast<instance::FocusEventEx*>(made.GetPtr())) e->ControllerIdx = controllerIndex;
    return made;
}

SPtr<instance::Event> ContentVM::CreateMouseEventObject(const EventId& event, const ASString& type,
                                                        Object* target)
{
    const Value arg = TypeValue(type);
    SPtr<instance::Event> made =
        Classes::NewEvent(*this, Extensions ? Classes::MouseEventExType : Classes::MouseEventType, 1, &arg);
    auto* mouse = dynamic_cast<instance::MouseEvent*>(made.GetPtr());
    if (!mouse) return SPtr<instance::Event>();
    // The cast succeeds only for the extended class, so plain mouse events pass over these three
    // fields.
    if (auto* ex = dynamic_cast<instance::MouseEventEx*>(mouse))
    {
        ex->MouseIdx = event.ControllerIndex;
        ex->ButtonIdx = event.ButtonIndex;
        ex->NestingIdx = event.RollOverCount;
    }
    constexpr uint32_t RollOver = 0x2000, RollOut = 0x4000, MouseOver = 0x100000A, MouseOut = 0x100000B;
    mouse->SetTarget(target);
    // Roll-over and roll-out are the two ids that do not bubble; the other mouse events do.
    mouse->SetFlag(instance::Event::Flag_Bubbles, event.Id != RollOver && event.Id != RollOut);
    mouse->SetFlag(instance::Event::Flag_Cancelable, false);
    // Each key is one bit of Modifiers: a value of 0x05 sets AltKey and ShiftKey to 1 and CtrlKey
    // to 0.
    mouse->AltKey = (event.Modifiers & 0x04) ? 1 : 0;
    mouse->CtrlKey = (event.Modifiers & 0x02) ? 1 : 0;
    mouse->ShiftKey = (event.Modifiers & 0x01) ? 1 : 0;
    // Mice past the six the movie keeps state for read as zeros.
    EventHost::MouseSnapshot state;
    // The index is checked before the query because it comes from the event. A missing host leaves
    // the snapshot at its defaults too.
    if (event.ControllerIndex < EventHost::MouseCount && pHost)
        pHost->GetMouseState(event.ControllerIndex, state);
    mouse->Delta = event.Id == 0x100000E ? state.WheelDelta : 0;
    const bool entering =
        event.Id == RollOver || event.Id == RollOut || event.Id == MouseOver || event.Id == MouseOut;
    // For the four over and out events the buttons come from the previous state, not the current
    // one.
    mouse->Buttons = entering ? state.PreviousButtons : state.Buttons;
    if (Fx::DisplayObject* object = DisplayObjectOf(target))
    {
        Render::Matrix2x4 world;
        object->GetWorldMatrix(&world);
        // The pointer position is taken back through the target's world matrix into its own space.
        // If that matrix only shifts by (100, 50), a pointer at (130, 70) gives local (30, 20).
        // Without a display object, LocalX and LocalY keep their constructed values.
        const Render::PointF local = world.TransformByInverse(Render::PointF{state.X, state.Y});
        mouse->LocalX = local.x;
        mouse->LocalY = local.y;
    }
    return made;
}

SPtr<instance::Event> ContentVM::CreateKeyboardEventObject(const EventId& event, const ASString& type,
                                                           Object* target)
{
    const Value arg = TypeValue(type);
    SPtr<instance::Event> made = Classes::NewEvent(
        *this, Extensions ? Classes::KeyboardEventExType : Classes::KeyboardEventType, 1, &arg);
    auto* key = dynamic_cast<instance::KeyboardEvent*>(made.GetPtr());
    if (!key) return SPtr<instance::Event>();
    if (auto* ex = dynamic_cast<instance::KeyboardEventEx*>(key)) ex->ControllerIdx = event.ControllerIndex;
    key->SetTarget(target);
    key->RecordId = event.Id;
    key->RecordWord = event.WcharCode;
    key->KeyCode = event.KeyCode;
    key->CharCode = event.AsciiCode;
    key->RecordByte = event.Reserved;
    key->KeyboardIndex = event.ControllerIndex;
    key->Modifiers = event.Modifiers;
    // When the event brings no character code, one is derived from the key code and modifiers.
    // This must follow the assignment above, and a nonzero code from the event is kept.
    if (!key->CharCode)
    {
        EventRecord record;
        record.EventId = event.Id;
        record.KeyCode = event.KeyCode;
        record.Modifiers = event.Modifiers;
        record.ControllerIndex = event.ControllerIndex;
        key->CharCode = KeyboardState::GetAsciiCode(record);
    }
    key->SetFlag(instance::Event::Flag_Bubbles, true);
    key->SetFlag(instance::Event::Flag_Cancelable, false);
    return made;
}

SPtr<instance::Event> ContentVM::CreateGamePadAnalogEventObject(const EventId&, const ASString&, Object*)
{
    // The extension package's class: none yet.
    return SPtr<instance::Event>();
}

// No type text is passed here: the list starts with the two booleans, followed by code, controller
// index and the two axis values.
SPtr<instance::Event> ContentVM::CreateGamePadAnalogEventObject(uint32_t code, unsigned controllerIndex,
                                                                float x, float y)
{
    Value args[6];
    args[0].SetBool(true);
    args[1].SetBool(false);
    args[2].SetUInt32(code);
    args[3].SetUInt32(controllerIndex);
    args[4].SetNumber(x);
    args[5].SetNumber(y);
    return Classes::NewEvent(*this, Classes::GamePadAnalogEventType, 6, args);
}

SPtr<instance::Event> ContentVM::CreateAccelerometerEventObject(const double* values, const ASString& type,
                                                                Object* target)
{
    const Value arg = TypeValue(type);
    SPtr<instance::Event> made = Classes::NewEvent(*this, Classes::AccelerometerEventType, 1, &arg);
    auto* e = dynamic_cast<instance::AccelerometerEvent*>(made.GetPtr());
    if (!e) return SPtr<instance::Event>();
    e->SetTarget(target);
    e->SetFlag(instance::Event::Flag_Bubbles, true);
    e->SetFlag(instance::Event::Flag_Cancelable, false);
    // The caller must supply at least four doubles, in the order timestamp, x, y, z; neither the
    // pointer nor the length is checked.
    e->Timestamp = values[0];
    e->AccelerationX = values[1];
    e->AccelerationY = values[2];
    e->AccelerationZ = values[3];
    return made;
}

SPtr<instance::Event> ContentVM::CreateGeolocationEventObject(const double* values, const ASString& type,
                                                              Object* target)
{
    const Value arg = TypeValue(type);
    SPtr<instance::Event> made = Classes::NewEvent(*this, Classes::GeolocationEventType, 1, &arg);
    auto* e = dynamic_cast<instance::GeolocationEvent*>(made.GetPtr());
    if (!e) return SPtr<instance::Event>();
    e->SetTarget(target);
    e->SetFlag(instance::Event::Flag_Bubbles, true);
    e->SetFlag(instance::Event::Flag_Cancelable, false);
    // Values are copied by position, so the caller's array needs eight doubles in the same order
    // as the event's own array.
    for (int i = 0; i < 8; ++i)
        e->Values[i] = values[i];
    return made;
}

SPtr<instance::Event> ContentVM::CreateStatusEventObject(const ASString& code, const ASString& level,
                                                         const ASString& type, Object* target)
{
    const Value arg = TypeValue(type);
    SPtr<instance::Event> made = Classes::NewEvent(*this, Classes::StatusEventType, 1, &arg);
    auto* e = dynamic_cast<instance::StatusEvent*>(made.GetPtr());
    if (!e) return SPtr<instance::Event>();
    e->SetTarget(target);
    e->SetFlag(instance::Event::Flag_Bubbles, true);
    e->SetFlag(instance::Event::Flag_Cancelable, false);
    // Code and level are written after construction because the constructor was given the type
    // alone.
    e->Code = code;
    e->Level = level;
    return made;
}

} // namespace Lodestone::Fx::AS3
