// Sensor and host status events, routed from the movie's input records to the script objects of the
// device registry; the mouse cursor changes told to scripts and the host; the cancelable notice of a
// focus change.
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/load/States.h"
#include "kernel/MemoryHeap.h"

#include <cstdint>
#include <cstring>

namespace Lodestone::Fx::AS3
{

// ---- DeviceHost

namespace
{
// Turns event records and cursor or focus changes into script events, and keeps a registry of the
// script objects that listen for device events. A record is routed by its id, then by sensor id or
// extension context, to a target that gets a newly created event through its EventDispatcher.
// Cursor and focus notices go to a display object's script object instead, and script can prevent
// the default, which stops the host being told or refuses the focus move. Handlers can run
// arbitrary script, so targets are held by a reference around dispatch.
DeviceRegistry::Kind KindOf(DeviceHost::List list)
{
    // A plain numeric cast: the two enums must keep the same values in the same order, or devices
    // land in the wrong list.
    return DeviceRegistry::Kind(uint32_t(list));
}
} // namespace

void MovieRoot::AddDevice(DeviceHost::List list, Object* object, int32_t id)
{
    (void)Devices.Add(KindOf(list), object, id);
}

void MovieRoot::AddExtensionContext(Object* object, const char* extensionId, const char* contextType)
{
    (void)Devices.AddExtensionContext(object, String(extensionId), String(contextType));
}

void MovieRoot::RemoveDevice(DeviceHost::List list, const Object* object)
{
    Devices.Remove(KindOf(list), object);
}

// Returns a raw pointer and adds no reference, so a caller that may run script should take its
// own.
Object* MovieRoot::FindDevice(DeviceHost::List list, const std::function<bool(Object&)>& match)
{
    Object* found = nullptr;
    Devices.ForEach(KindOf(list), [&](Object& object) {
        // ForEach has no early exit here; the test on found keeps the first match and stops
        // calling match after it.
        if (!found && match(object)) found = &object;
    });
    return found;
}

void MovieRoot::ForwardEventRecord(const EventRecord& record)
{
    // The casts below are unchecked, so EventId must agree with the record's real type. Records
    // with other ids are ignored.
    switch (record.EventId)
    {
    case EventRecord::Id_Accelerometer:
        DispatchSensorEvent(DeviceRegistry::Kind::Accelerometer,
                            static_cast<const SensorEventRecord&>(record));
        break;
    case EventRecord::Id_Geolocation:
        DispatchSensorEvent(DeviceRegistry::Kind::Geolocation, static_cast<const SensorEventRecord&>(record));
        break;
    case EventRecord::Id_ExtensionStatus:
        DispatchStatusEvent(static_cast<const StatusEventRecord&>(record));
        break;
    case EventRecord::Id_GamePadAnalog:
    {
        // The readings ride on the record; the Stage hears them while the extension switch is on.
        ContentVM* vm = GetContentVM();
        // The conditional covers the whole && chain: stage is null without a machine, with
        // extensions off, without a Stage, or when its script object is no EventDispatcher.
        auto* stage = vm && vm->HasExtensions() && pStage
                          ? dynamic_cast<instance::EventDispatcher*>(GetScriptObjectOf(pStage.GetPtr()))
                          : nullptr;
        if (!stage) break;
        const auto& analog = static_cast<const AnalogEventRecord&>(record);
        SPtr<instance::Event> event =
            vm->CreateGamePadAnalogEventObject(analog.KeyCode, analog.ControllerIndex, analog.X, analog.Y);
        if (!event) break;
        // Keeps the Stage's script object alive until Dispatch returns, whatever the handlers
        // release.
        SPtr<Object> keep(stage);
        (void)stage->Dispatch(*event, pStage.GetPtr());
        break;
    }
    default:
        break;
    }
}

namespace
{

// Drops the event quietly when creation gave null or the target cannot dispatch, so callers pass
// on the result unchecked.
void DeliverDeviceEvent(Object& target, instance::Event* event)
{
    auto* dispatcher = dynamic_cast<instance::EventDispatcher*>(&target);
    if (!event || !dispatcher) return;
    SPtr<Object> keep(&target);
    (void)dispatcher->Dispatch(*event, nullptr);
}

// Any kind other than Accelerometer yields a geolocation event, so a new sensor kind needs its own
// branch.
SPtr<instance::Event> SensorEvent(ContentVM& vm, DeviceRegistry::Kind kind, const SensorEventRecord& record,
                                  Object& target)
{
    const ASString type = vm.GetStringManager().CreateConstString("update");
    return kind == DeviceRegistry::Kind::Accelerometer
               ? vm.CreateAccelerometerEventObject(record.Values, type, &target)
               : vm.CreateGeolocationEventObject(record.Values, type, &target);
}

} // namespace

// Reaches the one object registered under the record's sensor id; if none is found, the reading is
// dropped.
void MovieRoot::DispatchSensorEvent(DeviceRegistry::Kind kind, const SensorEventRecord& record)
{
    ContentVM* vm = GetContentVM();
    if (!vm) return;
    Object* target = Devices.FindById(kind, int32_t(record.SensorId));
    if (!target) return;
    // Taken before the event is created, so the target also survives that step and not just the
    // dispatch.
    SPtr<Object> keep(target);
    SPtr<instance::Event> event = SensorEvent(*vm, kind, record, *target);
    DeliverDeviceEvent(*target, event.GetPtr());
}

void MovieRoot::BroadcastGeolocationEvent(const SensorEventRecord& record)
{
    ContentVM* vm = GetContentVM();
    if (!vm) return;
    Devices.ForEach(DeviceRegistry::Kind::Geolocation,
                    [&](Object& target)
                    {
                        // Built inside the loop because the event is created for one particular
                        // target and cannot be shared between listeners.
                        SPtr<instance::Event> event =
                            SensorEvent(*vm, DeviceRegistry::Kind::Geolocation, record, target);
                        DeliverDeviceEvent(target, event.GetPtr());
                    });
}

void MovieRoot::DispatchStatusEvent(const StatusEventRecord& record)
{
    // The four values are pointers carried as integers: code, level, extension id and context
    // type. This method takes ownership of them, so a record must not be dispatched twice.
    char* texts[4];
    for (unsigned i = 0; i < 4; ++i)
        texts[i] = reinterpret_cast<char*>(uintptr_t(record.Values[i]));
    const char* extensionId = texts[2];
    if (ContentVM* vm = GetContentVM())
    {
        StringManager& strings = vm->GetStringManager();
        const ASString code = strings.CreateString(texts[0]);
        const ASString level = strings.CreateString(texts[1]);
        const ASString type = strings.CreateConstString("status");
        auto deliver = [&](Object& target)
        {
            SPtr<instance::Event> event = vm->CreateStatusEventObject(code, level, type, &target);
            DeliverDeviceEvent(target, event.GetPtr());
        };
        // A non-empty extension id selects one context, and if none matches nobody is told. Only a
        // null or empty id sends the status to every geolocation object.
        if (extensionId && *extensionId)
        {
            // A null context type is looked up as an empty string.
            const String contextType(texts[3] ? texts[3] : "");
            if (Object* target = Devices.FindExtensionContext(String(extensionId), contextType))
            {
                SPtr<Object> keep(target);
                deliver(*target);
            }
        }
        else
            Devices.ForEach(DeviceRegistry::Kind::Geolocation, deliver);
    }
    // Every path frees what the host handed over, a missing context or machine included.
    for (char* text : texts)
        if (text) Memory::Free(text);
}

// ---- Mouse cursors

namespace
{

// Indexed by cursor type, so the order matters: 0 is "arrow" and 3 is "button". The bounds of 4
// below must follow the length.
constexpr const char* CursorNames[] = {"arrow", "hand", "ibeam", "button"};

} // namespace

void MovieRoot::ChangeMouseCursorType(unsigned mouseIndex, unsigned cursorType)
{
    if (mouseIndex >= InputEventQueue::MouseCount) return;
    ContentVM* vm = GetContentVM();
    if (pStage && vm && vm->HasExtensions())
    {
        auto* stage = dynamic_cast<instance::EventDispatcher*>(GetScriptObjectOf(pStage.GetPtr()));
        StringManager& strings = vm->GetStringManager();
        // The event is built only if the Stage has a handler for it; otherwise control goes
        // straight to the host.
        if (stage && stage->HasEventHandler(strings.CreateConstString("mouseCursorChange"), false))
        {
            // Types from 4 up have no name here: 1 gives "hand", 4 gives "auto".
            const char* name = cursorType < 4 ? CursorNames[cursorType] : "auto";
            SPtr<instance::Event> event =
                vm->CreateMouseCursorEventObject(strings.CreateConstString(name), mouseIndex);
            if (event)
            {
                SPtr<Object> keep(stage);
                (void)stage->Dispatch(*event, pStage.GetPtr());
                // Script took over the cursor, so the host is not told.
                if (event->IsDefaultPrevented()) return;
            }
        }
    }
    // The host draws the cursor; it is told directly, never through the movie's own cursor update
    // (which is what calls here).
    if (Ptr<UserEventHandler> host = pMovie->GetTypedState<UserEventHandler>(State_UserEventHandler))
    {
        MovieUserEvent event;
        event.Type = 23;
        event.MouseIndex = mouseIndex;
        event.CursorKind = cursorType;
        host->HandleEvent(pMovie, event);
    }
}

void MovieRoot::SetMouseCursorByName(const char* name, unsigned mouseIndex)
{
    MouseState* mouse = pMovie->GetMouseStateAt(mouseIndex);
    if (!mouse) return;
    // Stays -1 for a null or unknown name. As unsigned that is 4294967295, which
    // ChangeMouseCursorType reports to script as "auto" and passes to the host unchanged.
    int32_t type = -1;
    for (int32_t i = 0; i < 4; ++i)
        if (name && std::strcmp(name, CursorNames[i]) == 0) type = i;
    ChangeMouseCursorType(mouseIndex, unsigned(type));
    // ChangeMouseCursorType returns no result, so both fields are set whether or not script
    // prevented the change.
    mouse->CursorType = uint32_t(type);
    mouse->ForcedCursor = type;
}

// ---- Focus

bool MovieRoot::NotifyFocusChanging(DisplayObject* oldFocus, DisplayObject* newFocus,
                                    unsigned controllerIndex, unsigned method, const PendingFocusMove* keyMove)
{
    constexpr unsigned ByKeyboard = 2;
    // The object losing focus decides, or the Stage when nothing had it.
    DisplayObject* decider = oldFocus ? oldFocus : pStage.GetPtr();
    ContentVM* vm = GetContentVM();
    Object* object = decider && vm ? GetScriptObjectOf(decider) : nullptr;
    auto* dispatcher = dynamic_cast<instance::EventDispatcher*>(object);
    // True lets the focus move go ahead, which is the answer whenever no script can be asked. Past
    // this point vm is not null, since object is looked up only when it exists.
    if (!dispatcher) return true;
    Object* related = newFocus ? GetScriptObjectOf(newFocus) : nullptr;
    bool shift = false;
    uint32_t keyCode = 0;
    // Tab or an arrow key: the event tells which, and whether shift was held.
    if (method == ByKeyboard && keyMove)
    {
        keyCode = uint32_t(keyMove->KeyCode);
        shift = (keyMove->Modifiers & HostEvent::Mod_Shift) != 0;
    }
    StringManager& strings = vm->GetStringManager();
    SPtr<instance::Event> event = vm->CreateFocusEventObject(
        strings.CreateConstString(method == ByKeyboard ? "keyFocusChange" : "mouseFocusChange"), related,
        controllerIndex, shift, keyCode);
    if (!event) return true;
    // Must be set before Dispatch, because preventDefault has no effect on an event that is not
    // cancelable.
    event->SetFlag(instance::Event::Flag_Cancelable, true);
    // Both the script object and its display object are held, as a handler may remove either while
    // the event is under way.
    SPtr<Object> keep(object);
    Ptr<DisplayObject> held(decider);
    (void)dispatcher->Dispatch(*event, decider);
    // False tells the caller that a handler refused the move.
    return !event->IsDefaultPrevented();
}

} // namespace Lodestone::Fx::AS3
