// flash.events.ContextMenuEvent: context-menu selections; declared, without bodies.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// A signature array puts the return type at entry 0 and the argument types after it, so the
// getters need this single entry.
const TypeInfo* const InteractiveResult[] = {&InteractiveObjectType};
// Entry 0 is null because a setter returns nothing; the assigned value's type follows at entry 1.
const TypeInfo* const InteractiveArg[] = {nullptr, &InteractiveObjectType};

constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, InteractiveResult, "contextMenuOwner", nullptr, Getter(), nullptr},
    {NotImplementedThunk, InteractiveArg, "contextMenuOwner", nullptr, Setter(), nullptr},
    {NotImplementedThunk, InteractiveResult, "mouseTarget", nullptr, Getter(), nullptr},
    {NotImplementedThunk, InteractiveArg, "mouseTarget", nullptr, Setter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// MakeContextMenuEvent and ClassMembers both take this table as a template argument, so the class
// object's texts and the declared members come from one list and cannot drift apart.
inline constexpr std::array<ConstantText, 2> Constants = {
    {{"MENU_ITEM_SELECT", "menuItemSelect"}, {"MENU_SELECT", "menuSelect"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeContextMenuEvent(VM& vm)
{
    // No fields of its own: Event's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::Event>>(
        vm, ContextMenuEventInfo);
}

} // namespace

// The size must stay that of the instance class named in MakeContextMenuEvent; giving the event a
// record of its own means changing both places.
const TypeInfo ContextMenuEventType =
    NativeType(TypeInfo::Flag_Placeholder, "ContextMenuEvent", "flash.events", &EventType,
               sizeof(instance::Event), {}, ClassMembers, InstanceMethods);
const ClassInfo ContextMenuEventInfo =
    NativeInfo(ContextMenuEventType, MakeContextMenuEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
