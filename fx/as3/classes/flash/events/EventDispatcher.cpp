// flash.events.EventDispatcher: the listener registry, the phased dispatch and the runtime's entry
// points.
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventHost.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"
#include "fx/core/DisplayObject.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace Lodestone::Fx::AS3
{

// Keeps the listeners of a script object and delivers events to them. Adding files a listener
// under its type and phase, sorted by priority, and tells the host about types it tracks. Script
// dispatch, runtime input and simple notifications all end in DispatchSingleEvent, which calls one
// object's listeners for one phase; DispatchInPhases repeats that along the display ancestors. A
// dispatcher built around another target first offers the script-facing calls to that target's own
// methods. An exception from a listener is reported and cleared here before dispatch returns,
// which ends that dispatch.
void ReportAndClearException(VM& vm)
{
    if (!vm.IsException()) return;
    // The value is copied out first, because clearing the exception comes before the report and
    // the report still needs it.
    const Value thrown = vm.GetExceptionValue();
    vm.ClearException();
    vm.OutputError(thrown);
    // Writing the error out may itself raise; that second exception is dropped so the caller gets
    // the machine back with none pending.
    if (vm.IsException()) vm.ClearException();
}

namespace
{

// The listener types the registry keeps counts, flags or registrations for.
struct TypeRule
{
    const char* Name;
    uint16_t Flag;      // event-flag bit, 0 for none
    uint32_t RuntimeId; // the movie's registration list, 0 for none
    bool Button;        // counted as a button listener
};
// Button types need only the count, so their flag and id are 0. A type without a row, such as
// mouseMove, is stored with no extra bookkeeping. The array size must match the rows: a blank row
// would have a null Name, which FindRule hands to strcmp.
constexpr std::array<TypeRule, 15> TypeRules = {{
    {"enterFrame", instance::EventDispatcher::EF_EnterFrame, EventHost::Id_EnterFrame, false},
    {"activate", instance::EventDispatcher::EF_Activate, EventHost::Id_Activate, false},
    {"deactivate", instance::EventDispatcher::EF_Deactivate, EventHost::Id_Deactivate, false},
    {"render", instance::EventDispatcher::EF_Render, EventHost::Id_Render, false},
    {"resize", instance::EventDispatcher::EF_Resize, EventHost::Id_Resize, false},
    {"frameConstructed", instance::EventDispatcher::EF_FrameConstructed, EventHost::Id_FrameConstructed,
     false},
    {"exitFrame", instance::EventDispatcher::EF_ExitFrame, EventHost::Id_ExitFrame, false},
    {"click", 0, 0, true},
    {"doubleClick", 0, 0, true},
    {"mouseDown", 0, 0, true},
    {"mouseOut", 0, 0, true},
    {"mouseOver", 0, 0, true},
    {"mouseUp", 0, 0, true},
    {"rollOut", 0, 0, true},
    {"rollOver", 0, 0, true},
}};

// Compares by text, case included, and returns null for a type that needs no bookkeeping.
const TypeRule* FindRule(const ASString& type)
{
    for (const TypeRule& r : TypeRules)
        if (std::strcmp(r.Name, type.ToCStr()) == 0) return &r;
    return nullptr;
}

// The script event of each runtime event id the dispatcher knows.
enum class Delivery : uint8_t
{
    Single,   // a plain Event to this object's bubble listeners
    Mouse,    // a MouseEvent through the phases
    Keyboard, // a KeyboardEvent through the phases
};
// Ties a runtime event id to its script type name and to the way DispatchRuntimeEvent delivers it.
struct RuntimeRule
{
    uint32_t Id;
    BuiltinType Type; // made once by the machine, never looked up per event
    Delivery How;
};
// Searched from the top by Id, so ids must stay unique: a second row with the same id would not be
// reached. An id without a row is ignored.
constexpr std::array<RuntimeRule, 17> RuntimeRules = {{
    {2, Builtin_enterFrame, Delivery::Single},
    {0x1000011, Builtin_activate, Delivery::Single},
    {0x1000012, Builtin_deactivate, Delivery::Single},
    {0x1000013, Builtin_render, Delivery::Single},
    {0x1000014, Builtin_resize, Delivery::Single},
    {8, Builtin_mouseMove, Delivery::Mouse},
    {16, Builtin_mouseDown, Delivery::Mouse},
    {32, Builtin_mouseUp, Delivery::Mouse},
    {0x100000C, Builtin_click, Delivery::Mouse},
    {0x100000D, Builtin_doubleClick, Delivery::Mouse},
    {0x100000E, Builtin_mouseWheel, Delivery::Mouse},
    {0x2000, Builtin_rollOver, Delivery::Mouse},
    {0x4000, Builtin_rollOut, Delivery::Mouse},
    {0x100000A, Builtin_mouseOver, Delivery::Mouse},
    {0x100000B, Builtin_mouseOut, Delivery::Mouse},
    {64, Builtin_keyDown, Delivery::Keyboard},
    {128, Builtin_keyUp, Delivery::Keyboard},
}};
// These two repeat the ids of the mouseOver and mouseOut rows above and must change with them,
// since they decide which mouse events get a related object.
constexpr uint32_t MouseOverId = 0x100000A;
constexpr uint32_t MouseOutId = 0x100000B;

// Forward and DispatchEvent look up script members through this name, so they find public members
// and not those in other namespaces.
Multiname PublicName(VM& vm, const char* name)
{
    return Multiname(&vm.GetPublicNamespace(),
                     Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
}

// Strong and weak entries both go through this test; a weak one fails it once its object is gone,
// though the entry stays in the list until it is purged.
bool IsLive(const instance::EventDispatcher::Listener& l)
{
    return l.Function.IsValidWeakRef();
}

// Strict equality of live entries with one listener. A live weak entry keeps its object in the
// payload, so it compares like its strong copy; strong entries of the common function kinds compare
// inline against the listener's kind and payload read once, since a registry scans its whole list on
// every add and remove.
class ListenerMatch
{
public:
    // Wanted is a reference, so the listener passed in must outlive the matcher.
    explicit ListenerMatch(const Value& listener)
        : Wanted(listener), Kind(listener.GetKind()), Bits(listener.GetPayload().W0.Bits),
          Fast(Kind == Value::kThunk || Kind == Value::kObject)
    {
    }
    bool operator()(const instance::EventDispatcher::Listener& l) const
    {
        const Value& f = l.Function;
        // A strong entry of the same kind is settled by its payload word alone. Weak entries and
        // other kinds fall through to the slower test below.
        if (Fast && f.GetKind() == Kind && !f.IsWeak()) return f.GetPayload().W0.Bits == Bits;
        // Liveness comes first, so a dead entry does not match and its stale object is not
        // compared.
        return IsLive(l) && StrictEqual(f, Wanted);
    }

private:
    const Value& Wanted;
    const Value::Kind Kind;
    const uint64_t Bits;
    const bool Fast;
};

// Entries shift by their bytes, as Value::Swap moves a value: no reference changes hands, and a
// registry shifts half its list on an average insert or erase.
void ShiftIn(instance::EventDispatcher::ListenerList& list, size_t at,
             instance::EventDispatcher::Listener&& entry)
{
    using Listener = instance::EventDispatcher::Listener;
    // The entry is appended first so the vector does any growing itself; the data pointer is taken
    // afterwards, as growth may move the storage.
    list.push_back(std::move(entry));
    const size_t last = list.size() - 1;
    // An entry meant for the end is already in place.
    if (at >= last) return;
    Listener* data = list.data();
    alignas(Listener) unsigned char held[sizeof(Listener)];
    std::memcpy(held, static_cast<void*>(&data[last]), sizeof(Listener));
    // Opens the gap at the insert position. With 5 entries after the append and at = 3, last is 4,
    // so one entry moves from slot 3 to slot 4 and the held bytes go into slot 3.
    std::memmove(static_cast<void*>(&data[at + 1]), static_cast<void*>(&data[at]),
                 (last - at) * sizeof(Listener));
    std::memcpy(static_cast<void*>(&data[at]), held, sizeof(Listener));
}

// Moves the entry to the end and pops it there, so its destructor runs once on its own bytes. The
// list must not be empty and at must be a valid index. With 4 entries and at = 1, entries 2 and 3
// move down to 1 and 2, and the removed one lands in slot 3.
void ShiftOut(instance::EventDispatcher::ListenerList& list, size_t at)
{
    using Listener = instance::EventDispatcher::Listener;
    const size_t last = list.size() - 1;
    if (at < last)
    {
        Listener* data = list.data();
        alignas(Listener) unsigned char held[sizeof(Listener)];
        std::memcpy(held, static_cast<void*>(&data[at]), sizeof(Listener));
        std::memmove(static_cast<void*>(&data[at]), static_cast<void*>(&data[at + 1]),
                     (last - at) * sizeof(Listener));
        std::memcpy(static_cast<void*>(&data[last]), held, sizeof(Listener));
    }
    list.pop_back();
}

// A null list counts as having no listeners, so OnListenerRemoved can pass the result of FindList
// straight in.
bool HasLive(const instance::EventDispatcher::ListenerList* list)
{
    if (!list) return false;
    for (const auto& l : *list)
        if (IsLive(l)) return true;
    return false;
}

// Accepts null, because a dispatcher need not belong to a display object.
void MarkFailed(Fx::DisplayObject* object)
{
    if (object) object->DisplayFlags |= 0x0020;
}

instance::EventDispatcher* DispatcherOf(Object* object)
{
    return ObjectCast<instance::EventDispatcher>(object);
}

// The script objects of a display object's ancestors, parent first; 32 held in place.
class PropagationPath
{
public:
    // Objects are held by strong references, so an ancestor's script object outlives any listener
    // that detaches it during the dispatch.
    void Push(Object* object)
    {
        if (Count < instance::EventDispatcher::PathInPlace)
            InPlace[Count] = object;
        else
        {
            // The first overflow reserves room at once, so a deep tree does not regrow the vector
            // step by step.
            if (Heap.empty()) Heap.reserve(64);
            Heap.emplace_back(object);
        }
        ++Count;
    }
    size_t Size() const { return Count; }
    Object* At(size_t i) const
    {
        // Heap indexes start after the in-place part: index PathInPlace is Heap[0].
        return i < instance::EventDispatcher::PathInPlace
                   ? InPlace[i].GetPtr()
                   : Heap[i - instance::EventDispatcher::PathInPlace].GetPtr();
    }

private:
    std::array<SPtr<Object>, instance::EventDispatcher::PathInPlace> InPlace;
    std::vector<SPtr<Object>> Heap;
    size_t Count = 0;
};

} // namespace

namespace instance
{

// The per-object listener store, made on the first add so that an object without listeners carries
// just a null pointer. The tables own the lists they point to, and a list stays in its table after
// its last listener goes.
struct EventDispatcher::ListenerRecord
{
    // Index 0: bubble (and target) listeners, 1: capture listeners.
    ASStringHash<ListenerList*> Tables[2];
    uint16_t EventFlags = 0;
    // Indexed by phase like Tables, and held at 255 when more are added.
    uint8_t ButtonCounts[2] = {0, 0};

    ~ListenerRecord()
    {
        // The tables hold raw pointers, so the lists are deleted here slot by slot.
        for (auto& table : Tables)
            for (uint64_t i = 0; i < table.GetCapacity(); ++i)
                if (table.IsUsed(i)) delete table.ValueAt(int64_t(i)).Second;
    }
    // Passes the type, the list and whether it is a capture list, bubble table first. The visitor
    // may shrink the list it is given, but must not add types, because the walk goes over table
    // slots by index.
    template <class F>
    void ForEachList(F&& visit)
    {
        for (int phase = 0; phase < 2; ++phase)
        {
            auto& table = Tables[phase];
            for (uint64_t i = 0; i < table.GetCapacity(); ++i)
                if (table.IsUsed(i))
                {
                    auto& node = table.ValueAt(int64_t(i));
                    visit(node.First, *node.Second, phase == 1);
                }
        }
    }
};

EventDispatcher::EventDispatcher(InstanceTraits& traits) : Instance(traits) {}

EventDispatcher::~EventDispatcher()
{
    ForwardTarget = nullptr;
    // The record is freed only when GetRecord created it for this object.
    if (OwnsRecord) delete pRecord;
    pRecord = nullptr;
}

// The result may be null, and the callers here test it before use.
EventHost* EventDispatcher::GetHost() const
{
    return EventHost::Of(GetVM());
}

// Reports the forward target and the strong listeners to the collector, after the dead weak
// entries are dropped.
void EventDispatcher::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    ForwardTarget.Visit(collector, visitor);
    if (!pRecord) return;
    PurgeDeadListeners();
    pRecord->ForEachList(
        [&](const ASString&, ListenerList& list, bool)
        {
            // A weak entry does not own its object, so it must not be reported as a reference held
            // by this one.
            for (Listener& l : list)
                if (!l.Function.IsWeak()) l.Function.ForEachChild_GC(collector, visitor);
        });
}

// Requires a record; the caller checks for it. Removed entries go through OnListenerRemoved, so
// the button counts and host registrations follow the lists.
void EventDispatcher::PurgeDeadListeners()
{
    VM& vm = GetVM();
    const bool teardown = vm.IsUnloading();
    pRecord->ForEachList(
        [&](const ASString& type, ListenerList& list, bool capture)
        {
            // Runs from the end so that an erase shifts only entries already examined.
            for (size_t i = list.size(); i-- > 0;)
                if (!IsLive(list[i]))
                {
                    // While the machine unloads, dead entries are left in place and the host is
                    // not called from here.
                    if (teardown) continue;
                    list.erase(list.begin() + ptrdiff_t(i));
                    OnListenerRemoved(type, capture);
                }
        });
}

// Takes the optional target argument. Null, a class object or an object that does not implement
// IEventDispatcher is ignored without an error, and the dispatcher then uses its own registry.
void EventDispatcher::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc == 0) return;
    Object* target = Classes::ObjectOf(argv[0]);
    if (!target || target->GetTraits().IsClassTraits()) return;
    VM& vm = GetVM();
    ClassTraits* iface = vm.GetClassTraitsByInfo(Classes::IEventDispatcherType);
    if (iface && vm.IsOfType(argv[0], *iface)) ForwardTarget = target;
}

// Creates the record on first use; the paths that only read test pRecord instead, so a query does
// not allocate.
EventDispatcher::ListenerRecord* EventDispatcher::GetRecord()
{
    if (!pRecord)
    {
        pRecord = new ListenerRecord;
        OwnsRecord = true;
    }
    return pRecord;
}

// Returns null when nothing was ever added for the type and phase. A list whose listeners were all
// removed is still returned, so a result other than null does not mean there are listeners.
EventDispatcher::ListenerList* EventDispatcher::FindList(const ASString& type, bool capture) const
{
    if (!pRecord) return nullptr;
    ListenerList* const* list = pRecord->Tables[capture ? 1 : 0].Get(type.GetNode());
    return list ? *list : nullptr;
}

// Calls the method of this name on the forward target. True means the call was handled and the
// caller must stop; false means there is no target or it has no such method, and the caller goes
// on with its own registry.
bool EventDispatcher::Forward(const char* name, unsigned argc, const Value* argv, Value& result)
{
    // The strong copy keeps the target alive while ForwardTarget is cleared for the call.
    SPtr<Object> target = ForwardTarget;
    if (!target) return false;
    VM& vm = GetVM();
    PropRef ref;
    target->FindProperty(ref, PublicName(vm, name), FindCall);
    if (!ref.IsFound()) return false;
    Value function;
    // The method exists but could not be read, so the call still counts as handled and does not
    // fall back to the local registry.
    if (!ref.GetSlotValue(function, vm)) return true;
    // Without a forward target for the call, a target that calls back reaches this registry.
    ForwardTarget = nullptr;
    const Value self = Value::ConstructObject(target.GetPtr());
    (void)vm.ExecuteValue(function, self, result, argc, argv);
    // Put back only if the call has not set another target meanwhile.
    if (!ForwardTarget) ForwardTarget = target;
    return true;
}

// Adds a listener unless the same one is already there for this type and phase. Higher priorities
// come first and equal ones keep the order they were added in. With priorities 5, 3, 3, 1, a new 3
// goes to index 3, before the 1.
void EventDispatcher::AddEventListener(const ASString& type, const Value& listener, bool useCapture,
                                       int32_t priority, bool useWeakReference)
{
    // The arguments are rebuilt in the order of the script method. If the target lacks the method,
    // the listener is stored here.
    if (ForwardTarget)
    {
        Value args[5];
        args[0].SetString(type);
        args[1] = listener;
        args[2].SetBool(useCapture);
        args[3].SetInt(priority);
        args[4].SetBool(useWeakReference);
        Value ignored;
        if (Forward("addEventListener", 5, args, ignored)) return;
    }
    ListenerRecord* record = GetRecord();
    auto& table = record->Tables[useCapture ? 1 : 0];
    ListenerList* list = nullptr;
    if (ListenerList** found = table.Get(type.GetNode()))
        list = *found;
    else
    {
        list = new ListenerList;
        if (!table.Add(type, list))
        {
            // The table did not take the list, so nothing else would free it.
            delete list;
            return;
        }
    }
    // Comparing runs no script: the list stays as it is during the scan.
    const ListenerMatch same(listener);
    const Listener* const entries = list->data();
    const size_t count = list->size();
    // With no lower priority in the list, the new entry goes to the end.
    size_t insertAt = count;
    bool marked = false;
    for (size_t i = 0; i < count; ++i)
    {
        const Listener& l = entries[i];
        // A duplicate leaves the existing entry as it is, with its old priority and strength. The
        // scan runs on after the insert position is known, because the duplicate may sit further
        // down. Returning here also keeps the button counts from growing without a new entry.
        if (same(l)) return;
        if (!marked && l.Priority < priority)
        {
            insertAt = i;
            marked = true;
        }
    }
    if (const TypeRule* rule = FindRule(type))
    {
        record->EventFlags |= rule->Flag;
        EventHost* host = rule->RuntimeId || rule->Flag == EF_EnterFrame ? GetHost() : nullptr;
        if (rule->Flag == EF_EnterFrame && host) host->OnEnterFrameListenersChanged();
        // Registration needs a display object; a plain dispatcher keeps the listener but is not
        // put on the movie's list.
        if (rule->RuntimeId && host)
            if (Fx::DisplayObject* object = GetDispatcherDisplayObject())
                host->RegisterEventObject(rule->RuntimeId, object);
        if (rule->Button)
        {
            uint8_t& count = record->ButtonCounts[useCapture ? 1 : 0];
            if (count < 255) ++count;
        }
    }
    Listener entry{priority, listener};
    // Only the stored copy becomes weak; the caller's value is const and stays as it was.
    if (useWeakReference) entry.Function.MakeWeakRef();
    ShiftIn(*list, insertAt, std::move(entry));
}

// Removes at most one entry, which is enough because AddEventListener refuses duplicates. An
// unknown listener or type is ignored.
void EventDispatcher::RemoveEventListener(const ASString& type, const Value& listener, bool useCapture)
{
    if (ForwardTarget)
    {
        Value args[3];
        args[0].SetString(type);
        args[1] = listener;
        args[2].SetBool(useCapture);
        Value ignored;
        if (Forward("removeEventListener", 3, args, ignored)) return;
    }
    ListenerList* list = FindList(type, useCapture);
    if (!list) return;
    const ListenerMatch same(listener);
    const Listener* const entries = list->data();
    const size_t count = list->size();
    for (size_t i = 0; i < count; ++i)
    {
        if (!same(entries[i])) continue;
        // The entry must be gone before OnListenerRemoved runs, since that looks for remaining
        // live listeners and would still find this one.
        ShiftOut(*list, i);
        OnListenerRemoved(type, useCapture);
        return;
    }
}

// Undoes the bookkeeping for one entry already taken out of the list. It reads pRecord without a
// test, so it must be called while the record exists.
void EventDispatcher::OnListenerRemoved(const ASString& type, bool capture)
{
    const TypeRule* rule = FindRule(type);
    if (!rule) return;
    EventHost* host = rule->RuntimeId ? GetHost() : nullptr;
    if (rule->Flag == EF_EnterFrame && host) host->OnEnterFrameListenersChanged();
    if (rule->Button)
    {
        uint8_t& count = pRecord->ButtonCounts[capture ? 1 : 0];
        // A count at 255 stays there, because later adds were not counted. After 256 adds it reads
        // 255, and stepping down on one removal would give 254 with 255 listeners left.
        if (count != 255 && count > 0) --count;
    }
    // Registered while either phase still holds a live listener of the type.
    if (rule->RuntimeId && host && !HasLive(FindList(type, false)) && !HasLive(FindList(type, true)))
        if (Fx::DisplayObject* object = GetDispatcherDisplayObject())
            host->UnregisterEventObject(rule->RuntimeId, object);
}

// Asks about this object only, in both phases; WillTrigger also looks at the ancestors.
bool EventDispatcher::HasEventListener(const ASString& type)
{
    if (ForwardTarget)
    {
        Value arg;
        arg.SetString(type);
        Value result;
        if (Forward("hasEventListener", 1, &arg, result)) return result.ToBoolean();
    }
    return HasEventHandler(type, false) || HasEventHandler(type, true);
}

// Checks this object and then its display ancestors, each in both phases. It does not know the
// event, so whether that event would bubble plays no part.
bool EventDispatcher::WillTrigger(const ASString& type)
{
    if (ForwardTarget)
    {
        Value arg;
        arg.SetString(type);
        Value result;
        if (Forward("willTrigger", 1, &arg, result)) return result.ToBoolean();
    }
    if (HasEventHandler(type, true) || HasEventHandler(type, false)) return true;
    Fx::DisplayObject* object = GetDispatcherDisplayObject();
    EventHost* host = object ? GetHost() : nullptr;
    // Without a display object or a host there are no ancestors to search.
    if (!host) return false;
    for (DisplayObjectBase* o = object->Parent; o; o = o->Parent)
        if (EventDispatcher* d = DispatcherOf(host->GetScriptObjectOf(o)))
            if (d->HasEventHandler(type, true) || d->HasEventHandler(type, false)) return true;
    return false;
}

// The size is tested as well as the pointer, because an emptied list stays in its table.
bool EventDispatcher::HasEventHandler(const ASString& type, bool capture) const
{
    const ListenerList* list = FindList(type, capture);
    return list && !list->empty();
}

// Like the walk in WillTrigger, but for one phase and without asking the forward target.
bool EventDispatcher::HasEventHandlerOnPath(const ASString& type, bool capture)
{
    if (HasEventHandler(type, capture)) return true;
    Fx::DisplayObject* object = GetDispatcherDisplayObject();
    EventHost* host = object ? GetHost() : nullptr;
    if (!host) return false;
    for (DisplayObjectBase* o = object->Parent; o; o = o->Parent)
        if (EventDispatcher* d = DispatcherOf(host->GetScriptObjectOf(o)))
            if (d->HasEventHandler(type, capture)) return true;
    return false;
}

bool EventDispatcher::HasButtonEventListeners() const
{
    return pRecord && (pRecord->ButtonCounts[0] || pRecord->ButtonCounts[1]);
}

bool EventDispatcher::HasEventFlag(uint16_t flag) const
{
    return pRecord && (pRecord->EventFlags & flag);
}

void EventDispatcher::RemoveListenersOfMovie(const std::function<bool(const Value& listener)>& ofMovie)
{
    if (!pRecord) return;
    pRecord->ForEachList(
        [&](const ASString&, ListenerList& list, bool)
        {
            for (size_t i = list.size(); i-- > 0;)
                if (IsLive(list[i]) && ofMovie(Value::CopyConstructStrong(list[i].Function)))
                    list.erase(list.begin() + ptrdiff_t(i));
        });
}

// Dispatches a script-supplied event, or a copy when the event has already been dispatched.
// Returns false when the default was prevented or when an exception stops it before delivery; in
// the second case the exception is left pending for the caller.
bool EventDispatcher::DispatchEvent(const Value& value)
{
    VM& vm = GetVM();
    if (ForwardTarget)
    {
        Value result;
        if (Forward("dispatchEvent", 1, &value, result)) return result.ToBoolean();
    }
    Event* event = Classes::NativeOf<Event>(value);
    if (!event)
    {
        vm.ThrowTypeError(FormatErrorText(1009, vm));
        return false;
    }
    // Holds the event in use, whether that is the caller's or a copy made below.
    SPtr<Event> use(event);
    // Dispatch sets a new target, so reusing an event that was already sent would change it under
    // whoever still holds it from the first dispatch.
    bool copy = (event->Flags & Event::Flag_Dispatched) != 0;
    const bool script = event->IsDefinedByScript();
    if (!copy && script)
    {
        Value target;
        // A script class may define its own target getter. If it reports something other than the
        // native field, the event is treated as already belonging to another target and is copied.
        if (event->GetProperty(PublicName(vm, "target"), target) &&
            Classes::ObjectOf(target) != event->Target.GetPtr())
            copy = true;
        if (vm.IsException()) return false;
    }
    if (copy)
    {
        // A script-defined event is cloned through its script method, so an override there is
        // respected; a native one uses Clone directly.
        if (script)
        {
            Value made;
            if (!vm.ExecuteProperty(PublicName(vm, "clone"), value, made, 0, nullptr) || vm.IsException())
                return false;
            use = SPtr<Event>(Classes::NativeOf<Event>(made));
        }
        else
            use = event->Clone();
        // Reached when the clone is null or is not an Event at all, since NativeOf then gives no
        // event.
        if (!use)
        {
            vm.ThrowTypeError(FormatErrorText(2007, vm));
            return false;
        }
    }
    return Dispatch(*use, GetDispatcherDisplayObject());
}

bool EventDispatcher::Dispatch(Event& event, Fx::DisplayObject* object)
{
    // The return value is read from the event after the listeners have run, so it must survive
    // them.
    SPtr<Event> hold(&event);
    event.SetTarget(this);
    DispatchInPhases(event, object);
    return !event.IsDefaultPrevented();
}

// Runs capture from the outermost ancestor inwards, then the target, then bubbling outwards. With
// a path of parent, root the order is root, parent, target, parent, root.
void EventDispatcher::DispatchInPhases(Event& event, Fx::DisplayObject* object)
{
    // Set before the first listener runs, so one that dispatches the same event again gets a copy.
    event.SetFlag(Event::Flag_Dispatched, true);
    if (!object)
    {
        // Without a display object there are no ancestors, so only this object's non-capture
        // listeners are called.
        DispatchSingleEvent(event, false);
        return;
    }
    // Listeners may remove or release this object, so both it and its display object are held
    // until the dispatch ends.
    SPtr<Object> self(this);
    Ptr<Fx::DisplayObject> holdObject(object);
    PropagationPath path;
    if (EventHost* host = GetHost())
        for (DisplayObjectBase* o = object->Parent; o; o = o->Parent)
            if (Object* so = host->GetScriptObjectOf(o); so && DispatcherOf(so)) path.Push(so);

    // A listener that raised marks its object and ends the whole dispatch.
    auto deliver = [&](EventDispatcher& d, bool capture)
    {
        if (d.DispatchSingleEvent(event, capture)) return true;
        MarkFailed(d.GetDispatcherDisplayObject());
        return false;
    };
    event.EventPhase = Event::Phase_Capturing;
    // The path is stored parent first, so capture walks it backwards. It was collected before any
    // listener ran, so moving an object during the dispatch does not change the route.
    for (size_t i = path.Size(); i-- > 0;)
    {
        if (!deliver(*DispatcherOf(path.At(i)), true)) return;
        // Tested after an object's listeners have run, so stopping propagation still lets the
        // others on the same object finish.
        if (event.IsPropagationStopped()) return;
    }
    event.EventPhase = Event::Phase_AtTarget;
    // The target uses its non-capture list; its capture listeners are for events aimed at its
    // descendants.
    if (!deliver(*this, false)) return;
    if (event.IsPropagationStopped() || !event.Bubbles()) return;
    event.EventPhase = Event::Phase_Bubbling;
    for (size_t i = 0; i < path.Size(); ++i)
    {
        if (!deliver(*DispatcherOf(path.At(i)), false)) return;
        if (event.IsPropagationStopped()) return;
    }
}

// Calls this object's listeners for one phase in priority order. Returns false only when a
// listener raised, and the remaining ones are then skipped; having no listeners is success.
bool EventDispatcher::DispatchSingleEvent(Event& event, bool capture)
{
    if (!pRecord) return true;
    // A listener may drop the last other reference to this object while its list is being worked
    // through.
    SPtr<Object> hold(this);
    ListenerList* list = FindList(event.Type, capture);
    if (!list) return true;
    event.SetCurrentTarget(this);
    VM& vm = GetVM();
    const Value argument = Value::ConstructObject(&event);
    auto call = [&](const Value& stored)
    {
        // A weak listener in the snapshot can lose its object while an earlier listener runs; it
        // is skipped and delivery goes on.
        if (!stored.IsValidWeakRef()) return true;
        // stored is a copy of the caller's: it keeps the listener alive, and the machine calls a weak
        // one through a strong copy of its own.
        Value result;
        (void)vm.ExecuteValue(stored, Value::GetUndefined(), result, 1, &argument);
        if (!vm.IsException()) return true;
        ReportAndClearException(vm);
        return false;
    };
    const size_t count = list->size();
    if (count == 0) return true;
    if (count == 1)
    {
        // One listener needs no snapshot: the copy the call holds keeps it alive.
        const Value stored = (*list)[0].Function;
        return call(stored);
    }
    // Listeners added or removed by a call take effect from the next dispatch.
    std::array<Value, SnapshotInPlace> inPlace;
    // Used only for lists longer than SnapshotInPlace, so shorter ones are copied without a heap
    // allocation.
    std::vector<Value> onHeap;
    if (count > SnapshotInPlace) onHeap.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (count > SnapshotInPlace)
            onHeap.push_back((*list)[i].Function);
        else
            inPlace[i] = (*list)[i].Function;
    }
    const Value* snapshot = count > SnapshotInPlace ? onHeap.data() : inPlace.data();
    for (size_t i = 0; i < count; ++i)
    {
        if (!call(snapshot[i])) return false;
        // Ends delivery on this object but still returns true, because stopping is not a failure.
        if (event.IsImmediateStopped()) break;
    }
    return true;
}

// Sends a plain event, neither bubbling nor cancelable, to one list of this object without walking
// ancestors. Each early exit returns true, the same answer as an event whose default was not
// prevented.
bool EventDispatcher::DispatchSimpleEvent(const ASString& type, Object* target, bool capture,
                                          Fx::DisplayObject* object)
{
    if (!pRecord) return true;
    VM& vm = GetVM();
    // Delivery checks for an exception after each call, so one already pending would be taken for
    // the listener's own. The event is dropped with a message instead.
    if (vm.IsException())
    {
        char text[256];
        // A long type name is cut to fit the buffer, and the length passed on is that of the cut
        // text.
        std::snprintf(text, sizeof(text), "Can't dispatch '%s' - exception is not cleared", type.ToCStr());
        vm.Output(1, text, std::strlen(text));
        return true;
    }
    if (!FindList(type, capture)) return true;
    Value args[3];
    args[0].SetString(type);
    args[1].SetBool(false);
    args[2].SetBool(false);
    SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args);
    if (!event) return true;
    event->SetTarget(target);
    event->SetCurrentTarget(target);
    if (!DispatchSingleEvent(*event, capture)) MarkFailed(object);
    return !event->IsDefaultPrevented();
}

// Turns a runtime event into its script event and delivers it. Single events go to this object's
// own list, while mouse and keyboard events run through the phases. Unknown ids and events that
// could not be made return true.
bool EventDispatcher::DispatchRuntimeEvent(const EventId& runtimeEvent, Fx::DisplayObject* object)
{
    const RuntimeRule* rule = nullptr;
    for (const RuntimeRule& r : RuntimeRules)
        if (r.Id == runtimeEvent.Id)
        {
            rule = &r;
            break;
        }
    if (!rule) return true;
    VM& vm = GetVM();
    const ASString& type = vm.GetStringManager().GetBuiltin(rule->Type);
    SPtr<Event> event;
    if (rule->How == Delivery::Single)
    {
        // Nothing to make when nobody listens.
        if (!FindList(type, false)) return true;
        Value args[3];
        args[0].SetString(type);
        args[1].SetBool(false);
        args[2].SetBool(false);
        event = Classes::NewEvent(vm, Classes::EventType, 3, args);
        if (!event) return true;
        SPtr<Event> hold(event);
        event->SetTarget(this);
        if (!DispatchSingleEvent(*event, false)) MarkFailed(object);
        return !event->IsDefaultPrevented();
    }
    ContentVM* content = ContentVM::Of(vm);
    // Mouse and keyboard events are built by the content machine, so without one there is nothing
    // to deliver.
    if (!content) return true;
    if (rule->How == Delivery::Mouse)
    {
        event = content->CreateMouseEventObject(runtimeEvent, type, this);
        // The cast gives null both for no event and for an event of another class, so the related
        // object is set on real mouse events only.
        if (auto* mouse = dynamic_cast<MouseEvent*>(event.GetPtr());
            mouse && (rule->Id == MouseOverId || rule->Id == MouseOutId))
        {
            EventHost* host = content->GetHost();
            // The index is checked against MouseCount before the host is asked; outside that range
            // the related object is null.
            Object* related = runtimeEvent.ControllerIndex < EventHost::MouseCount && host
                                  ? host->GetMouseRelatedObject(runtimeEvent.ControllerIndex)
                                  : nullptr;
            // Leaving an object towards itself has no other object to name, so mouseOut reports
            // null here.
            if (rule->Id == MouseOutId && related == this) related = nullptr;
            mouse->RelatedObject = related;
        }
    }
    else
        event = content->CreateKeyboardEventObject(runtimeEvent, type, this);
    if (!event) return true;
    return Dispatch(*event, object);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::EventDispatcher;

void AddEventListenerThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                           const Value* argv)
{
    EventDispatcher* d = NativeOf<EventDispatcher>(self);
    // The body reads argv[4], so all five arguments must be present; the optional three come from
    // AddDefaults.
    if (!d || argc < 5) return;
    const ASString type = ConvertArg<ASString>(vm, argv[0]);
    int32_t priority = 0;
    // A priority that cannot be converted ends the call before anything is stored.
    if (!argv[3].ToInt32(priority)) return;
    d->AddEventListener(type, argv[1], argv[2].ToBoolean(), priority, argv[4].ToBoolean());
}

void RemoveEventListenerThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                              const Value* argv)
{
    EventDispatcher* d = NativeOf<EventDispatcher>(self);
    if (!d || argc < 3) return;
    d->RemoveEventListener(ConvertArg<ASString>(vm, argv[0]), argv[1], argv[2].ToBoolean());
}

void DispatchEventThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                        const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    EventDispatcher* d = NativeOf<EventDispatcher>(self);
    if (d && argc >= 1) r.Set(d->DispatchEvent(argv[0]));
}

void HasEventListenerThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                           const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    EventDispatcher* d = NativeOf<EventDispatcher>(self);
    if (d && argc >= 1) r.Set(d->HasEventListener(ConvertArg<ASString>(vm, argv[0])));
}

void WillTriggerThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                      const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    EventDispatcher* d = NativeOf<EventDispatcher>(self);
    if (d && argc >= 1) r.Set(d->WillTrigger(ConvertArg<ASString>(vm, argv[0])));
}

// Result type first, then the arguments. The listener's entry is null, so any value is let through
// here, while the interface's list asks for a Function.
const TypeInfo* const AddTypes[] = {nullptr, &StringType, nullptr, &BooleanType, &IntType, &BooleanType};
const TypeInfo* const RemoveTypes[] = {nullptr, &StringType, nullptr, &BooleanType};
const TypeInfo* const DispatchTypes[] = {&BooleanType, &EventType};
const TypeInfo* const QueryTypes[] = {&BooleanType, &StringType};
// useCapture false, priority 0, useWeakReference false.
constexpr NativeDefault AddDefaults[] = {{AbcConst_False, 0}, {AbcConst_Int, 0}, {AbcConst_False, 0}};
// Covers the one optional argument, useCapture; its count must agree with the last number in the
// removeEventListener entry.
constexpr NativeDefault RemoveDefaults[] = {{AbcConst_False, 0}};

// Both EventDispatcherType and EventDispatcherInfo are built from this table, so a method is added
// here once.
constinit const ThunkInfo InstanceMethods[] = {
    {AddEventListenerThunk, AddTypes, "addEventListener", nullptr, Method(2, 5, 3), AddDefaults},
    {DispatchEventThunk, DispatchTypes, "dispatchEvent", nullptr, Method(1, 1), nullptr},
    {HasEventListenerThunk, QueryTypes, "hasEventListener", nullptr, Method(1, 1), nullptr},
    {RemoveEventListenerThunk, RemoveTypes, "removeEventListener", nullptr, Method(2, 3, 1), RemoveDefaults},
    {WillTriggerThunk, QueryTypes, "willTrigger", nullptr, Method(1, 1), nullptr},
};

// The interface's entries: the listener typed Function, each served by the shared thunk.
constexpr const char* IEventDispatcherNs = "flash.events:IEventDispatcher";
const TypeInfo* const IAddTypes[] = {nullptr,      &StringType, &FunctionType,
                                     &BooleanType, &IntType,    &BooleanType};
const TypeInfo* const IRemoveTypes[] = {nullptr, &StringType, &FunctionType, &BooleanType};
// Mirrors the methods of InstanceMethods by name and argument count. The bodies run from the
// implementing class, so a signature changed in one table must be changed in the other.
constinit const ThunkInfo InterfaceMethods[] = {
    {NotImplementedThunk, IAddTypes, "addEventListener", IEventDispatcherNs, Method(2, 5, 3), AddDefaults},
    {NotImplementedThunk, DispatchTypes, "dispatchEvent", IEventDispatcherNs, Method(1, 1), nullptr},
    {NotImplementedThunk, QueryTypes, "hasEventListener", IEventDispatcherNs, Method(1, 1), nullptr},
    {NotImplementedThunk, IRemoveTypes, "removeEventListener", IEventDispatcherNs, Method(2, 3, 1),
     RemoveDefaults},
    {NotImplementedThunk, QueryTypes, "willTrigger", IEventDispatcherNs, Method(1, 1), nullptr},
};

// A null entry ends the list.
const TypeInfo* const DispatcherInterfaces[] = {&IEventDispatcherType, nullptr};

ClassTraits* MakeEventDispatcher(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<EventDispatcher>>(vm, EventDispatcherInfo);
}

ClassTraits* MakeIEventDispatcher(VM& vm)
{
    return MakeNativeClass(vm, IEventDispatcherInfo);
}

} // namespace

const TypeInfo EventDispatcherType =
    NativeType(0, "EventDispatcher", "flash.events", &ObjectType, sizeof(instance::EventDispatcher), {}, {},
               InstanceMethods, {}, DispatcherInterfaces);
const ClassInfo EventDispatcherInfo =
    NativeInfo(EventDispatcherType, MakeEventDispatcher, {}, {}, InstanceMethods);

// An interface has no parent type and no native fields of its own, hence the null and the size of
// a bare Instance. AS3Constructor checks its target against this type.
const TypeInfo IEventDispatcherType = NativeType(TypeInfo::Flag_Interface, "IEventDispatcher", "flash.events",
                                                 nullptr, sizeof(Instance), {}, {}, InterfaceMethods);
const ClassInfo IEventDispatcherInfo =
    NativeInfo(IEventDispatcherType, MakeIEventDispatcher, {}, {}, InterfaceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
