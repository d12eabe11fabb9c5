// flash.events.NetStatusEvent: a stream's status as code and level; info is made on every read.
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/vm/Namespace.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Stores a status as two strings, Code and Level, and shows them to scripts as one info object.
// Reading info builds a new object from the strings, and assigning info copies its properties back
// into them. A script that alters an object it has read therefore changes the event only by
// assigning that object again. The constructor takes code and level as separate fourth and fifth
// arguments, not as an info object.
void NetStatusEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Event's part, then 4, then 5.
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    if (argc > 3) (void)Classes::ToStringArg(vm, argv[3], Code);
    if (argc > 4) (void)Classes::ToStringArg(vm, argv[4], Level);
}

Class* NetStatusEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::NetStatusEventType);
}

// The two strings are all the state this class adds, so original and copy share no info object.
SPtr<Event> NetStatusEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    if (auto* copy = dynamic_cast<NetStatusEvent*>(made.GetPtr()))
    {
        copy->Code = Code;
        copy->Level = Level;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::NetStatusEvent;

void Info(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    NetStatusEvent* e = NativeOf<NetStatusEvent>(self);
    if (!e) return;
    SPtr<Object> info = vm.MakeObject();
    // If no object could be made, result is left untouched.
    if (!info) return;
    info->AddDynamicValue(vm.GetStringManager().CreateConstString("code"), Value::ConstructString(e->Code),
                          0);
    info->AddDynamicValue(vm.GetStringManager().CreateConstString("level"), Value::ConstructString(e->Level),
                          0);
    result.SetObject(info.GetPtr());
}

// Properties the object lacks leave their fields; a value that is no object changes nothing.
void SetInfo(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStatusEvent* e = NativeOf<NetStatusEvent>(self);
    Object* info = argc ? ObjectOf(argv[0]) : nullptr;
    if (!e || !info) return;
    // Each field is handled by itself: assigning an object with only code "A" sets Code to "A" and
    // leaves Level.
    for (ASString* field : {&e->Code, &e->Level})
    {
        // The field's address picks the property name; a third field in the list would also need
        // its own name here.
        const char* name = field == &e->Code ? "code" : "level";
        const Multiname mn(&vm.GetPublicNamespace(),
                           Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
        // Declared inside the loop, so nothing read for code carries over to level.
        Value v;
        // A lookup that fails or raises an exception skips the conversion, and the field keeps its
        // old text.
        if (!info->GetProperty(mn, v) || vm.IsException()) continue;
        (void)ToStringArg(vm, v, *field);
    }
}

inline constexpr const char* ToStringNames[] = {"NetStatusEvent", "type", "bubbles",
                                                "cancelable",     "info", "target"};

constinit const ThunkInfo InstanceMethods[] = {
    {Info, ObjectResult, "info", nullptr, Getter(), nullptr},
    {SetInfo, ObjectArg, "info", nullptr, Setter(), nullptr},
    {CloneMethod<NetStatusEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"NET_STATUS", "netStatus"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeNetStatusEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<NetStatusEvent>>(
        vm, NetStatusEventInfo);
}

} // namespace

// The size covers Code and Level on top of Event, matching the record the factory names.
const TypeInfo NetStatusEventType =
    NativeType(0, "NetStatusEvent", "flash.events", &EventType, sizeof(instance::NetStatusEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo NetStatusEventInfo =
    NativeInfo(NetStatusEventType, MakeNetStatusEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
