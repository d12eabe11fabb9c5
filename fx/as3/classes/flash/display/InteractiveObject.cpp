// flash.display.InteractiveObject: the mouse, tab and focus settings of objects that take input.
// The settings live in the runtime object's flags; the input routing reads them.
#include "fx/core/InteractiveObject.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace DisplayMembers
{

// Backs the script properties with native getters and setters, reached through the InstanceMethods
// table that both the type and the class info carry. Most accessors resolve self to a runtime
// object and work on its flags, while the context menu is kept on the script instance and
// double-click goes through the object's AS3 view. The tab setters store the value first and then
// call DispatchChangeEvent, so a listener that reads the property back sees the new value. A
// setter whose self does not resolve changes nothing.
void DispatchChangeEvent(VM& vm, const Value& self, const char* type)
{
    auto* target = NativeOf<instance::EventDispatcher>(self);
    if (!target) return;
    Value args[3];
    // In order: the event's type, bubbles and cancelable. The change bubbles to ancestors, and a
    // listener cannot cancel it.
    args[0].SetString(vm.GetStringManager().CreateConstString(type));
    args[1].SetBool(true);
    args[2].SetBool(false);
    Value event;
    // If the event cannot be built, nothing is dispatched, but the value the setter has already
    // stored stays in place.
    if (!vm.ConstructByTypeInfo(event, EventType, 3, args) || vm.IsException()) return;
    (void)target->DispatchEvent(event);
}

} // namespace DisplayMembers

namespace
{

using namespace DisplayMembers;

void GetContextMenu(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    auto* o = NativeOf<instance::InteractiveObject>(self);
    result.SetObject(o ? o->ContextMenu.GetPtr() : nullptr);
}

void SetContextMenu(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* o = NativeOf<instance::InteractiveObject>(self);
    if (!o || !argc) return;
    const Value& v = argv[0];
    // Null has to be told apart from a value with no object behind it, because both leave menu
    // null below. Null clears the menu, while a number, for instance, raises 1034 and leaves the
    // old menu in place.
    const bool isNull = v.IsObject() && !v.GetObject();
    Object* menu = ObjectOf(v);
    // Null or an object instance; classes and primitives are refused.
    if (!isNull && (!menu || menu->GetTraits().IsClassTraits()))
    {
        ThrowTypeError(vm, 1034);
        return;
    }
    o->ContextMenu = menu;
}

void GetDoubleClick(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (AvmInteractiveObj* view = o ? o->GetAvmIntObj() : nullptr) r.Set(view->IsDoubleClickEnabled());
}

void SetDoubleClick(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (AvmInteractiveObj* view = o ? o->GetAvmIntObj() : nullptr; view && argc)
        view->SetDoubleClickEnabled(argv[0].ToBoolean());
}

void GetFocusRect(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::InteractiveObject* o = InteractiveOf(self);
    // Two bits hold three states: neither set reads as null (no choice made), IFlag_FocusRectSet
    // alone reads as false, and both together read as true.
    if (!o || !(o->InteractiveFlags & (IFlag_FocusRect | IFlag_FocusRectSet))) return;
    const uint32_t both = IFlag_FocusRect | IFlag_FocusRectSet;
    result.SetBool((o->InteractiveFlags & both) == both);
}

void SetFocusRect(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    // Undefined takes the choice back by clearing both bits, so the getter returns null again. The
    // other two branches always leave IFlag_FocusRectSet on, which is what lets an explicit false
    // differ from no choice.
    if (argv[0].IsUndefined())
        o->InteractiveFlags &= ~(IFlag_FocusRect | IFlag_FocusRectSet);
    else if (argv[0].ToBoolean())
        o->InteractiveFlags |= IFlag_FocusRect | IFlag_FocusRectSet;
    else
        o->InteractiveFlags = (o->InteractiveFlags & ~IFlag_FocusRect) | IFlag_FocusRectSet;
}

void GetTabEnabled(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Both bits are needed for true, so an object that was never set and one set to false read the
    // same here. Only the flags themselves still tell them apart.
    const uint32_t both = IFlag_TabEnabled | IFlag_TabEnabledSet;
    if (Fx::InteractiveObject* o = InteractiveOf(self)) r.Set((o->InteractiveFlags & both) == both);
}

void SetTabEnabled(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    if (argv[0].ToBoolean())
        o->InteractiveFlags |= IFlag_TabEnabled | IFlag_TabEnabledSet;
    else
        o->InteractiveFlags = (o->InteractiveFlags & ~IFlag_TabEnabled) | IFlag_TabEnabledSet;
    // Sent on every assignment, even when the value is the one already held.
    DispatchChangeEvent(vm, self, "tabEnabledChange");
}

void GetTabIndex(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Fx::InteractiveObject* o = InteractiveOf(self)) r.Set(o->TabIndex);
}

void SetTabIndex(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    int32_t index = 0;
    // A value that does not convert to an integer leaves the index as it was and sends no event.
    if (!o || !argc || !argv[0].ToInt32(index)) return;
    // Only the low 16 bits are kept, read as signed: -1 stays -1, but 40000 is stored as -25536.
    o->TabIndex = int16_t(uint16_t(uint32_t(index)));
    DispatchChangeEvent(vm, self, "tabIndexChange");
}

constinit const ThunkInfo InstanceMethods[] = {
    {GetContextMenu, ObjectResult, "contextMenu", nullptr, Getter(), nullptr},
    {SetContextMenu, AnyArg, "contextMenu", nullptr, Setter(), nullptr},
    {GetDoubleClick, BooleanResult, "doubleClickEnabled", nullptr, Getter(), nullptr},
    {SetDoubleClick, BooleanArg, "doubleClickEnabled", nullptr, Setter(), nullptr},
    {GetFocusRect, AnyResult, "focusRect", nullptr, Getter(), nullptr},
    {SetFocusRect, AnyArg, "focusRect", nullptr, Setter(), nullptr},
    {FlagClearGetter<IFlag_MouseDisabled>, BooleanResult, "mouseEnabled", nullptr, Getter(), nullptr},
    {FlagClearSetter<IFlag_MouseDisabled>, BooleanArg, "mouseEnabled", nullptr, Setter(), nullptr},
    {GetTabEnabled, BooleanResult, "tabEnabled", nullptr, Getter(), nullptr},
    {SetTabEnabled, BooleanArg, "tabEnabled", nullptr, Setter(), nullptr},
    {GetTabIndex, IntResult, "tabIndex", nullptr, Getter(), nullptr},
    {SetTabIndex, IntArg, "tabIndex", nullptr, Setter(), nullptr},
};
// Six properties with a getter and a setter each; adding or removing an entry means changing this
// count too.
static_assert(std::size(InstanceMethods) == 12);

ClassTraits* MakeInteractiveObject(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::InteractiveObject>>(
        vm, InteractiveObjectInfo, Kind_InteractiveObject);
}

} // namespace

const TypeInfo InteractiveObjectType =
    NativeType(0, "InteractiveObject", "flash.display", &DisplayObjectType,
               sizeof(instance::InteractiveObject), {}, {}, InstanceMethods);
const ClassInfo InteractiveObjectInfo =
    NativeInfo(InteractiveObjectType, MakeInteractiveObject, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
