// flash.events.Event: the event record, its constructor, clone and text form, and its class.
#include "fx/as3/classes/flash/events/Event.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"
#include "kernel/StringBuffer.h"

#include <cstring>
#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace
{

Multiname PublicName(VM& vm, const char* name)
{
    return Multiname(&vm.GetPublicNamespace(),
                     Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
}

// Appends text cut to the piece limit; a cut never splits a UTF-8 character.
void AppendPiece(StringBuffer& out, const char* text, size_t size)
{
    if (size > instance::Event::FormatPieceLimit)
    {
        size = instance::Event::FormatPieceLimit;
        // text[size] is the first byte that would be dropped. While it is a continuation byte
        // (10xxxxxx) the cut falls inside a character, so it moves back. With a three-byte
        // character at bytes 1022 to 1024, text[1023] is a continuation byte, size becomes 1022,
        // text[1022] is the lead byte and the whole character is left out.
        while (size > 0 && (uint8_t(text[size]) & 0xC0) == 0x80)
            --size;
    }
    out.AppendString(text, size);
}

} // namespace

namespace instance
{

Event::Event(InstanceTraits& traits)
    : Instance(traits), Type(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

Event::~Event() = default;

// Visits the two counted object references of the base record. A subclass that adds an object
// reference has to override this and call it, or the collector would not see that reference.
void Event::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    CurrentTarget.Visit(collector, visitor);
    Target.Visit(collector, visitor);
}

void Event::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
}

void Event::ConstructEvent(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc == 0)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return;
    }
    // A conversion that raises leaves its exception for the script and the others still run.
    if (argc >= 3) SetFlag(Flag_Cancelable, argv[2].ToBoolean());
    // An omitted argument leaves its flag as it was, which is clear on a new event: ("x", true)
    // has argc 2, sets Flag_Bubbles and does not touch Flag_Cancelable.
    if (argc >= 2) SetFlag(Flag_Bubbles, argv[1].ToBoolean());
    ASString type = vm.GetStringManager().CreateEmptyString();
    // The text is converted into a local first, so a failed conversion leaves Type at the empty
    // string set when the record was made.
    if (argv[0].ToString(type)) Type = type;
}

bool Event::IsDefinedByScript() const
{
    return GetTraits().GetVMAbcFile() != nullptr;
}

// Names the native class even when the object belongs to a script subclass, so the default clone
// of such an object is a plain Event.
Class* Event::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::EventType);
}

// Works in two passes. The first gathers the three constructor arguments and constructs the copy;
// the second transfers the state that the constructor does not take. For script subclasses both
// passes read the public properties over the native fields, and a getter that raises during the
// first pass ends the clone with null.
SPtr<Event> Event::CreateClone()
{
    VM& vm = GetVM();
    Value args[3];
    args[0].SetString(Type);
    args[1].SetBool(Bubbles());
    args[2].SetBool(Cancelable());
    const bool script = IsDefinedByScript();
    if (script)
    {
        // Overriding getters of a script subclass answer for it.
        const char* names[3] = {"type", "bubbles", "cancelable"};
        for (int i = 0; i < 3; ++i)
        {
            Value v;
            // A property that cannot be read without an exception keeps the native value already
            // placed in args[i].
            if (GetProperty(PublicName(vm, names[i]), v) && !vm.IsException()) args[i] = v;
            if (vm.IsException()) return SPtr<Event>();
        }
    }
    Class* cls = GetCloneClass();
    if (!cls) return SPtr<Event>();
    SPtr<Object> made;
    if (!vm.ConstructInstance(made, *cls, 3, args)) return SPtr<Event>();
    auto* copy = dynamic_cast<Event*>(made.GetPtr());
    if (!copy) return SPtr<Event>();
    copy->CurrentTarget = CurrentTarget;
    copy->Target = Target;
    // Bubbles and cancelable came through the constructor, so only the CloneFlags bits (0x1C) are
    // taken from the source. Source flags 0x27 and a constructed copy with 0x03 give 0x03 | 0x04 =
    // 0x07: the prevented default is carried over, while Flag_Dispatched (0x20) is not.
    copy->Flags = uint8_t((copy->Flags & ~CloneFlags) | (Flags & CloneFlags));
    copy->EventPhase = EventPhase;
    if (script)
    {
        Value v;
        // The native target is already in place, so a getter that answers null or a non-object
        // changes nothing. An exception here skips the lookups that follow, but the copy is still
        // returned.
        if (GetProperty(PublicName(vm, "target"), v) && v.IsObject() && v.GetObject())
            copy->Target = static_cast<Object*>(v.GetObject());
        if (!vm.IsException() && GetProperty(PublicName(vm, "currentTarget"), v) && v.IsObject() &&
            v.GetObject())
            copy->CurrentTarget = static_cast<Object*>(v.GetObject());
        uint32_t phase = 0;
        if (!vm.IsException() && GetProperty(PublicName(vm, "eventPhase"), v) && v.ToUInt32(phase))
            copy->EventPhase = phase;
    }
    return SPtr<Event>(copy);
}

// Builds the text piece by piece and stores it only at the end, so an early return leaves result
// alone. A fresh Event("x") formatted with the names used by ToStringThunk gives [Event type="x"
// bubbles=false cancelable=false eventPhase=2].
void Event::FormatToString(Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc == 0)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    // The first argument is printed as given and is not looked up as a property.
    if (!argv[0].ToString(text)) return;
    StringBuffer out("[");
    AppendPiece(out, text.ToCStr(), text.GetSize());
    for (unsigned i = 1; i < argc; ++i)
    {
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!argv[i].ToString(name)) return;
        const Multiname mn(&vm.GetPublicNamespace(), Value::ConstructString(name));
        PropRef ref;
        // Finding the property and reading it are separate steps, so that a missing name raises
        // 1069 while a getter that raises keeps its own exception.
        FindProperty(ref, mn, FindGet);
        if (!ref.IsFound())
        {
            vm.ThrowReferenceError(FormatErrorText(1069, vm));
            return;
        }
        Value value;
        if (!ref.GetSlotValue(value, vm) || vm.IsException()) return;
        ASString valueText = vm.GetStringManager().CreateEmptyString();
        if (!value.ToString(valueText)) return;
        // Only a non-null string gets quotes; numbers, booleans and null are printed bare.
        const bool quoted = value.IsString() && !value.IsNull();
        out.AppendString(" ");
        AppendPiece(out, name.ToCStr(), name.GetSize());
        out.AppendString(quoted ? "=\"" : "=");
        // The name and the value are cut separately, so the limit holds for a single piece and the
        // whole text may be longer.
        AppendPiece(out, valueText.ToCStr(), valueText.GetSize());
        if (quoted) out.AppendString("\"");
    }
    out.AppendString("]");
    result.SetString(vm.GetStringManager().CreateStringN(out.ToCStr(), out.GetSize()));
}

void Event::FormatFields(Value& result, const char* className, std::initializer_list<const char*> names)
{
    StringManager& sm = GetVM().GetStringManager();
    // Room for the class name and 23 property names. Further names are dropped without an error,
    // so a longer list needs a larger array.
    Value argv[24];
    unsigned argc = 0;
    argv[argc++].SetString(sm.CreateConstString(className));
    for (const char* name : names)
        if (argc < std::size(argv)) argv[argc++].SetString(sm.CreateConstString(name));
    FormatToString(result, argc, argv);
}

} // namespace instance

namespace Classes
{

Class* NativeClassOf(VM& vm, const TypeInfo& type)
{
    ClassTraits* ct = vm.GetClassTraitsByInfo(type);
    return ct ? ct->GetClass() : nullptr;
}

bool ToStringArg(VM& vm, const Value& v, ASString& out)
{
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!v.ToString(text)) return false;
    out = text;
    return true;
}

void StoreStringForm(VM& vm, const Value& from, Value& to)
{
    to = from;
    // Returning here keeps null as null instead of turning it into text.
    if (to.IsNull()) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (from.ToString(text)) to.SetString(text);
}

bool IsInteractiveObject(VM& vm, const Value& v)
{
    if (!ObjectOf(v)) return false;
    ClassTraits* ct = vm.GetClassTraitsByInfo(InteractiveObjectType);
    return ct && vm.IsOfType(v, *ct);
}

bool GetTargetWorldMatrix(Object* target, Render::Matrix2x4& m)
{
    auto* d = dynamic_cast<instance::DisplayObject*>(target);
    if (!d) return false;
    // m is reset before the runtime object is looked up, so a DisplayObject without one yields the
    // identity and still returns true. True therefore tells the kind of target, not that a runtime
    // object exists.
    m = Render::Matrix2x4();
    if (Fx::DisplayObject* object = d->GetDisplayObject()) object->GetWorldMatrix(&m);
    return true;
}

bool GetTargetParentWorldMatrix(Object* target, Render::Matrix2x4& m)
{
    auto* d = dynamic_cast<instance::DisplayObject*>(target);
    if (!d) return false;
    m = Render::Matrix2x4();
    Fx::DisplayObject* object = d->GetDisplayObject();
    // An object without a parent keeps the identity, so its parent space coincides with world
    // space.
    if (object && object->Parent) object->Parent->GetWorldMatrix(&m);
    return true;
}

namespace
{

using namespace EventBinding;
using instance::Event;

// On an event that is not cancelable the call does nothing and raises no error.
void PreventDefault(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Event* e = NativeOf<Event>(self); e && e->Cancelable())
        e->SetFlag(Event::Flag_DefaultPrevented, true);
}

void StopPropagation(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Event* e = NativeOf<Event>(self)) e->SetFlag(Event::Flag_StopPropagation, true);
}

// Setting this bit alone is enough to stop ordinary propagation too, since IsPropagationStopped
// tests both stop flags.
void StopImmediatePropagation(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Event* e = NativeOf<Event>(self)) e->SetFlag(Event::Flag_StopImmediate, true);
}

template <uint8_t Flag>
void FlagGetter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Event* e = NativeOf<Event>(self)) r.Set((e->Flags & Flag) != 0);
}

void FormatToStringThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned argc,
                         const Value* argv)
{
    if (Event* e = NativeOf<Event>(self)) e->FormatToString(result, argc, argv);
}

// GetClassNameText is virtual, so a native subclass that overrides it, such as TimerEvent, prints
// its own name through this same body.
void ToStringThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Event* e = NativeOf<Event>(self))
        e->FormatFields(result, e->GetClassNameText(), {"type", "bubbles", "cancelable", "eventPhase"});
}

const TypeInfo* const StringOfString[] = {&StringType, &StringType};

// CreateClone and FormatToString find these properties by name, so renaming an entry such as
// "type" or "eventPhase" means changing the name lists there as well.
constinit const ThunkInfo InstanceMethods[] = {
    {FlagGetter<Event::Flag_Bubbles>, BooleanResult, "bubbles", nullptr, Getter(), nullptr},
    {FlagGetter<Event::Flag_Cancelable>, BooleanResult, "cancelable", nullptr, Getter(), nullptr},
    {GetObject<Event, &Event::CurrentTarget>, ObjectResult, "currentTarget", nullptr, Getter(), nullptr},
    {GetUInt<Event, &Event::EventPhase>, UIntResult, "eventPhase", nullptr, Getter(), nullptr},
    {GetObject<Event, &Event::Target>, ObjectResult, "target", nullptr, Getter(), nullptr},
    {GetString<Event, &Event::Type>, StringResult, "type", nullptr, Getter(), nullptr},
    {CloneMethod<Event>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {FormatToStringThunk, StringOfString, "formatToString", nullptr, RestMethod(0), nullptr},
    {FlagGetter<Event::Flag_DefaultPrevented>, BooleanResult, "isDefaultPrevented", nullptr, Method(0, 0),
     nullptr},
    {PreventDefault, NoResult, "preventDefault", nullptr, Method(0, 0), nullptr},
    {StopImmediatePropagation, NoResult, "stopImmediatePropagation", nullptr, Method(0, 0), nullptr},
    {StopPropagation, NoResult, "stopPropagation", nullptr, Method(0, 0), nullptr},
    {ToStringThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// The size has to match the number of rows: a larger one would compile and leave empty entries at
// the end, a smaller one would not compile.
inline constexpr std::array<ConstantText, 38> Constants = {{
    {"ACTIVATE", "activate"},
    {"ADDED", "added"},
    {"ADDED_TO_STAGE", "addedToStage"},
    {"CANCEL", "cancel"},
    {"CHANGE", "change"},
    {"CLOSE", "close"},
    {"CLOSING", "closing"},
    {"COMPLETE", "complete"},
    {"CONNECT", "connect"},
    {"DEACTIVATE", "deactivate"},
    {"DISPLAYING", "displaying"},
    {"ENTER_FRAME", "enterFrame"},
    {"EXITING", "exiting"},
    {"EXIT_FRAME", "exitFrame"},
    {"FRAME_CONSTRUCTED", "frameConstructed"},
    {"FULLSCREEN", "fullScreen"},
    {"HTML_BOUNDS_CHANGE", "htmlBoundsChange"},
    {"HTML_DOM_INITIALIZE", "htmlDOMInitialize"},
    {"HTML_RENDER", "htmlRender"},
    {"ID3", "id3"},
    {"INIT", "init"},
    {"LOCATION_CHANGE", "locationChange"},
    {"MOUSE_LEAVE", "mouseLeave"},
    {"NETWORK_CHANGE", "networkChange"},
    {"OPEN", "open"},
    {"REMOVED", "removed"},
    {"REMOVED_FROM_STAGE", "removedFromStage"},
    {"RENDER", "render"},
    {"RESIZE", "resize"},
    {"SCROLL", "scroll"},
    {"SELECT", "select"},
    {"SOUND_COMPLETE", "soundComplete"},
    {"TAB_CHILDREN_CHANGE", "tabChildrenChange"},
    {"TAB_ENABLED_CHANGE", "tabEnabledChange"},
    {"TAB_INDEX_CHANGE", "tabIndexChange"},
    {"UNLOAD", "unload"},
    {"USER_IDLE", "userIdle"},
    {"USER_PRESENT", "userPresent"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<Event>>(vm, EventInfo);
}

} // namespace

const TypeInfo EventType = NativeType(0, "Event", "flash.events", &ObjectType, sizeof(instance::Event), {},
                                      ClassMembers, InstanceMethods);
const ClassInfo EventInfo = NativeInfo(EventType, MakeEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
