// flash.ui.ContextMenu and its item classes. No context menu is ever shown: the menu's members report
// that they are not implemented and hand out fresh objects, so changes to them are lost.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/ui/UIClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Its arguments (caption and flags) describe a menu entry, never an event target.
class ContextMenuItemRecord final : public instance::EventDispatcher
{
public:
    using EventDispatcher::EventDispatcher;
    // Overrides the dispatcher's constructor, so the arguments are dropped without being converted
    // and cannot raise an error.
    void AS3Constructor(unsigned, const Value*) override {}
};

// The menu's thunks pass their own table entry here, so one handler can serve several members and
// the report still knows which one was used.
void ReportMenu(VM& vm, const ThunkInfo& ti)
{
    ReportNotImplemented(vm, "instance::", "ContextMenu", ti);
}

// Reports first, then constructs a new object directly into the result. Nothing is kept in the
// menu, so two reads give two objects. If the class is not found, the result is left as it was.
void BuiltInItemsGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ReportMenu(vm, ti);
    Class* c = NativeClassOf(vm, ContextMenuBuiltInItemsType);
    if (c) c->Construct(result, 0, nullptr, false);
}

// Constructs the array before reporting, unlike the getter above, and hands it over only after the
// report.
void CustomItemsGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Value made;
    // If the class traits or the class are missing, the construction is skipped and made keeps its
    // initial value.
    if (ClassTraits* ct = vm.GetClassTraits(VM::Core_Array))
        if (Class* c = ct->GetClass()) c->Construct(made, 0, nullptr, false);
    ReportMenu(vm, ti);
    // Construction or report may leave an exception pending; the array is dropped then and the
    // result stays untouched.
    if (!vm.IsException()) result.Assign(made);
}

// Serves both setters and hideBuiltInItems: the arguments are not read and the result is not
// written.
void MenuNotImplemented(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportMenu(vm, ti);
}

const TypeInfo* const BuiltInItemsResult[] = {&ContextMenuBuiltInItemsType};
// The null first entry stands for the setter's result; the argument type follows it.
const TypeInfo* const BuiltInItemsArg[] = {nullptr, &ContextMenuBuiltInItemsType};
const TypeInfo* const ItemResult[] = {&ContextMenuItemType};

// Getter and setter of a property are separate entries under one name, told apart by Getter() and
// Setter().
constinit const ThunkInfo MenuMethods[] = {
    {BuiltInItemsGet, BuiltInItemsResult, "builtInItems", nullptr, Getter(), nullptr},
    {MenuNotImplemented, BuiltInItemsArg, "builtInItems", nullptr, Setter(), nullptr},
    {CustomItemsGet, ArrayResult, "customItems", nullptr, Getter(), nullptr},
    {MenuNotImplemented, ArrayArg, "customItems", nullptr, Setter(), nullptr},
    {MenuNotImplemented, NoResult, "hideBuiltInItems", nullptr, Method(0, 0), nullptr},
};

// The entries share one handler, and ContextMenuItemRecord has no fields for these values, so a
// caption or flag that is set is not stored in the item.
constinit const ThunkInfo ItemMethods[] = {
    {NotImplementedThunk, StringResult, "caption", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "caption", nullptr, Setter(), nullptr},
    {NotImplementedThunk, BooleanResult, "separatorBefore", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BooleanArg, "separatorBefore", nullptr, Setter(), nullptr},
    {NotImplementedThunk, BooleanResult, "visible", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BooleanArg, "visible", nullptr, Setter(), nullptr},
    {NotImplementedThunk, ItemResult, "clone", nullptr, Method(0, 0), nullptr},
};

// The menu has no C++ class of its own: it is placed as a plain EventDispatcher, which is why
// ContextMenuType gives that class's size. A field for the menu would need a new class named in
// both places.
ClassTraits* MakeContextMenu(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, ContextMenuInfo);
}

// Uses the event traits, as the record derives from EventDispatcher; the flag records below derive
// from Instance and use the placed traits.
ClassTraits* MakeContextMenuItem(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<ContextMenuItemRecord>>(vm, ContextMenuItemInfo);
}

// Plain flag records: the defaults of a player that shows every built-in entry and allows only
// "select all".
class BuiltInItems final : public Instance
{
public:
    explicit BuiltInItems(InstanceTraits& traits) : Instance(traits) {}
    // The index ties a flag to its name in BuiltInMembers: Flags[0] is forwardAndBack and Flags[7]
    // is zoom. Array and table have to change together.
    bool Flags[8] = {true, true, true, true, true, true, true, true};
};

class ClipboardItems final : public Instance
{
public:
    explicit ClipboardItems(InstanceTraits& traits) : Instance(traits) {}
    // Follows the order of ClipboardMembers, so the one true entry, index 4, is selectAll.
    bool Flags[5] = {false, false, false, false, true};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Presents one array element as a separate Boolean member. Adding i to the offset of Flags is
// right only while a bool takes one byte: i = 3 lies 3 bytes past the start. The index is not
// checked against the array length, so the tables must stay within it.
template <class T>
constexpr uint32_t Flag(int i)
{
    return MemberLayout(uint32_t(offsetof(T, Flags) + size_t(i)), SlotInfo::BT_Boolean);
}
#pragma GCC diagnostic pop

// Members are bound to bytes in the object, so a script's change stays in that one object. Reading
// builtInItems again constructs another, with its flags all true.
const MemberInfo BuiltInMembers[] = {
    {"forwardAndBack", nullptr, Flag<BuiltInItems>(0), 0}, {"loop", nullptr, Flag<BuiltInItems>(1), 0},
    {"play", nullptr, Flag<BuiltInItems>(2), 0},           {"print", nullptr, Flag<BuiltInItems>(3), 0},
    {"quality", nullptr, Flag<BuiltInItems>(4), 0},        {"rewind", nullptr, Flag<BuiltInItems>(5), 0},
    {"save", nullptr, Flag<BuiltInItems>(6), 0},           {"zoom", nullptr, Flag<BuiltInItems>(7), 0},
};
const MemberInfo ClipboardMembers[] = {
    {"clear", nullptr, Flag<ClipboardItems>(0), 0},     {"copy", nullptr, Flag<ClipboardItems>(1), 0},
    {"cut", nullptr, Flag<ClipboardItems>(2), 0},       {"paste", nullptr, Flag<ClipboardItems>(3), 0},
    {"selectAll", nullptr, Flag<ClipboardItems>(4), 0},
};

ClassTraits* MakeBuiltInItems(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<BuiltInItems>>(vm, ContextMenuBuiltInItemsInfo);
}

ClassTraits* MakeClipboardItems(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ClipboardItems>>(vm,
                                                                              ContextMenuClipboardItemsInfo);
}

} // namespace

// The base named here has to match the C++ class that is placed, an EventDispatcher for both the
// menu and its item.
const TypeInfo ContextMenuType =
    NativeType(TypeInfo::Flag_Final, "ContextMenu", "flash.ui", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, MenuMethods);
const ClassInfo ContextMenuInfo = NativeInfo(ContextMenuType, MakeContextMenu, {}, {}, MenuMethods);

const TypeInfo ContextMenuItemType =
    NativeType(TypeInfo::Flag_Final, "ContextMenuItem", "flash.ui", &EventDispatcherType,
               sizeof(ContextMenuItemRecord), {}, {}, ItemMethods);
const ClassInfo ContextMenuItemInfo =
    NativeInfo(ContextMenuItemType, MakeContextMenuItem, {}, {}, ItemMethods);

// The size has to be that of the class MakeBuiltInItems places, since the member offsets are taken
// from it. The clipboard type below follows the same rule with its own class.
const TypeInfo ContextMenuBuiltInItemsType =
    NativeType(TypeInfo::Flag_Final, "ContextMenuBuiltInItems", "flash.ui", &ObjectType, sizeof(BuiltInItems),
               {}, {}, {}, BuiltInMembers);
const ClassInfo ContextMenuBuiltInItemsInfo =
    NativeInfo(ContextMenuBuiltInItemsType, MakeBuiltInItems, {}, {}, {}, BuiltInMembers);

const TypeInfo ContextMenuClipboardItemsType =
    NativeType(TypeInfo::Flag_Final, "ContextMenuClipboardItems", "flash.ui", &ObjectType,
               sizeof(ClipboardItems), {}, {}, {}, ClipboardMembers);
const ClassInfo ContextMenuClipboardItemsInfo =
    NativeInfo(ContextMenuClipboardItemsType, MakeClipboardItems, {}, {}, {}, ClipboardMembers);

} // namespace Lodestone::Fx::AS3::Classes
