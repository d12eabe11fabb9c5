// flash.display: native windows, menus and screens as names and constants; every member only logs.
#include "fx/as3/classes/flash/display/NativeWindowClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma GCC diagnostic pop

// Describes ten flash.display classes to the script VM through static tables, with one small
// factory per class as the only function bodies. Five classes have properties and methods whose
// rows all point at one shared thunk; the other five carry only text constants. For each class,
// signature arrays or constant tables feed a member table, which goes into a TypeInfo and a
// ClassInfo, and the ClassInfo names the factory that builds the class traits from that same
// ClassInfo. The null-terminated table at the end gathers the ten ClassInfo records. Nothing here
// keeps mutable state.
inline constexpr std::array<ConstantText, 2> NativeWindowSystemChromeConstants = {{
    {"NONE", "none"},
    {"STANDARD", "standard"},
}};
// The member list is derived from the constant table, and the factory further down passes the same
// table to TextConstantsClass. Names and values therefore have one source, and a new constant
// needs only a new row and a larger array size. The table is a template argument, so it has to
// stay constexpr.
constexpr auto NativeWindowSystemChromeClassMembers =
    TextConstantMembers<NativeWindowSystemChromeConstants>();

// The array size is written by hand: adding a fourth row while leaving the 3 does not compile. The
// left column is the constant's name in script, the right one the text it holds.
inline constexpr std::array<ConstantText, 3> NativeWindowTypeConstants = {{
    {"LIGHTWEIGHT", "lightweight"},
    {"NORMAL", "normal"},
    {"UTILITY", "utility"},
}};
// This belongs to the script class named NativeWindowType, which holds the constants. The C++
// object called NativeWindowType further down is something else: the TypeInfo of the NativeWindow
// class.
constexpr auto NativeWindowTypeClassMembers = TextConstantMembers<NativeWindowTypeConstants>();

// These are plain strings to the type system: the displayState getter of NativeWindow is declared
// with StringType, so nothing in the signature ties it to this list.
inline constexpr std::array<ConstantText, 3> NativeWindowDisplayStateConstants = {{
    {"MAXIMIZED", "maximized"},
    {"MINIMIZED", "minimized"},
    {"NORMAL", "normal"},
}};
constexpr auto NativeWindowDisplayStateClassMembers =
    TextConstantMembers<NativeWindowDisplayStateConstants>();

// The edge values are short codes rather than lower-cased names as in the tables around this one.
// A corner joins two edges with the vertical one first, so TOP is "T", LEFT is "L" and TOP_LEFT is
// "TL".
inline constexpr std::array<ConstantText, 9> NativeWindowResizeConstants = {{
    {"BOTTOM", "B"},
    {"BOTTOM_LEFT", "BL"},
    {"BOTTOM_RIGHT", "BR"},
    {"LEFT", "L"},
    {"NONE", ""},
    {"RIGHT", "R"},
    {"TOP", "T"},
    {"TOP_LEFT", "TL"},
    {"TOP_RIGHT", "TR"},
}};
constexpr auto NativeWindowResizeClassMembers = TextConstantMembers<NativeWindowResizeConstants>();

// BOTTOM and TOP also exist in NativeWindowResize, but with other texts: "bottom" here against "B"
// there. The two sets of constants cannot stand in for each other.
inline constexpr std::array<ConstantText, 3> FocusDirectionConstants = {{
    {"BOTTOM", "bottom"},
    {"NONE", "none"},
    {"TOP", "top"},
}};
constexpr auto FocusDirectionClassMembers = TextConstantMembers<FocusDirectionConstants>();

// Signature arrays, one per accessor or method. Slot 0 is the result type and the slots after it
// are the parameter types in call order. A getter has no parameters, so its array is slot 0 alone.
const TypeInfo* const NativeWindowActiveGet[] = {&BooleanType};
const TypeInfo* const NativeWindowAlwaysInFrontGet[] = {&BooleanType};
// A setter yields nothing, so slot 0 is null and the type of the assigned value sits in slot 1.
// Dropping the null would move the value's type into the result slot.
const TypeInfo* const NativeWindowAlwaysInFrontSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowBoundsGet[] = {&RectangleType};
const TypeInfo* const NativeWindowBoundsSet[] = {nullptr, &RectangleType};
const TypeInfo* const NativeWindowClosedGet[] = {&BooleanType};
const TypeInfo* const NativeWindowDisplayStateGet[] = {&StringType};
const TypeInfo* const NativeWindowHeightGet[] = {&NumberType};
const TypeInfo* const NativeWindowHeightSet[] = {nullptr, &NumberType};
const TypeInfo* const NativeWindowMaximizableGet[] = {&BooleanType};
const TypeInfo* const NativeWindowMaxSizeGet[] = {&PointType};
const TypeInfo* const NativeWindowMaxSizeSet[] = {nullptr, &PointType};
const TypeInfo* const NativeWindowMinimizableGet[] = {&BooleanType};
const TypeInfo* const NativeWindowMinSizeGet[] = {&PointType};
const TypeInfo* const NativeWindowMinSizeSet[] = {nullptr, &PointType};
const TypeInfo* const NativeWindowResizableGet[] = {&BooleanType};
// The arrays hold addresses only, so a TypeInfo may be named here before it is initialized,
// whether it is defined later in this file or belongs to another one as StageType does.
const TypeInfo* const NativeWindowStageGet[] = {&StageType};
const TypeInfo* const NativeWindowSystemChromeGet[] = {&StringType};
const TypeInfo* const NativeWindowTitleGet[] = {&StringType};
const TypeInfo* const NativeWindowTitleSet[] = {nullptr, &StringType};
const TypeInfo* const NativeWindowTransparentGet[] = {&BooleanType};
// This is the signature of the property called type on NativeWindow. Its result is a String, not
// an instance of the NativeWindowType constants class.
const TypeInfo* const NativeWindowTypeGet[] = {&StringType};
const TypeInfo* const NativeWindowVisibleGet[] = {&BooleanType};
const TypeInfo* const NativeWindowVisibleSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowWidthGet[] = {&NumberType};
const TypeInfo* const NativeWindowWidthSet[] = {nullptr, &NumberType};
const TypeInfo* const NativeWindowXGet[] = {&NumberType};
const TypeInfo* const NativeWindowXSet[] = {nullptr, &NumberType};
const TypeInfo* const NativeWindowYGet[] = {&NumberType};
const TypeInfo* const NativeWindowYSet[] = {nullptr, &NumberType};
// A method with neither result nor parameters still needs its one null slot, because slot 0 is the
// result in every signature. An array of length zero would not be valid C++ either.
const TypeInfo* const NativeWindowActivateArgs[] = {nullptr};
const TypeInfo* const NativeWindowCloseArgs[] = {nullptr};
// The same type appears twice for two reasons: the first PointType is the result and the second is
// the single argument, which is why the row for globalToScreen says Method(1, 1) and not Method(2,
// 2).
const TypeInfo* const NativeWindowGlobalToScreenArgs[] = {&PointType, &PointType};
const TypeInfo* const NativeWindowMaximizeArgs[] = {nullptr};
const TypeInfo* const NativeWindowMinimizeArgs[] = {nullptr};
const TypeInfo* const NativeWindowNotifyUserArgs[] = {nullptr, &StringType};
// Here NativeWindowType is the TypeInfo of NativeWindow, so the argument is another window and the
// result a Boolean. The TypeInfo of the constants class is NativeWindowTypeType.
const TypeInfo* const NativeWindowOrderInBackOfArgs[] = {&BooleanType, &NativeWindowType};
const TypeInfo* const NativeWindowOrderInFrontOfArgs[] = {&BooleanType, &NativeWindowType};
// In shape this equals a Boolean getter's array. What makes orderToBack a method is the Method(0,
// 0) in its row; the signature alone cannot tell the two apart.
const TypeInfo* const NativeWindowOrderToBackArgs[] = {&BooleanType};
const TypeInfo* const NativeWindowOrderToFrontArgs[] = {&BooleanType};
const TypeInfo* const NativeWindowRestoreArgs[] = {nullptr};
const TypeInfo* const NativeWindowStartMoveArgs[] = {&BooleanType};
const TypeInfo* const NativeWindowStartResizeArgs[] = {&BooleanType, &StringType};
// Each row pairs the thunk with a signature, the script name and the member kind. A readable and
// writable property takes two rows with the same name, one Getter() and one Setter(), as for
// bounds; a property with only a Getter() row, such as closed, is read-only. In Method(a, b) both
// numbers equal the parameter slots of the signature: startResize has a result and one String,
// hence Method(1, 1). Keep both in step when a signature changes. constinit makes the build fail
// if a row ever needs run-time initialization.
constinit const ThunkInfo NativeWindowInstanceMethods[] = {
    {NotImplementedThunk, NativeWindowActiveGet, "active", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowAlwaysInFrontGet, "alwaysInFront", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowAlwaysInFrontSet, "alwaysInFront", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowBoundsGet, "bounds", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowBoundsSet, "bounds", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowClosedGet, "closed", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowDisplayStateGet, "displayState", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowHeightGet, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowHeightSet, "height", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowMaximizableGet, "maximizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowMaxSizeGet, "maxSize", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowMaxSizeSet, "maxSize", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowMinimizableGet, "minimizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowMinSizeGet, "minSize", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowMinSizeSet, "minSize", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowResizableGet, "resizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowStageGet, "stage", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowSystemChromeGet, "systemChrome", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowTitleGet, "title", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowTitleSet, "title", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowTransparentGet, "transparent", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowTypeGet, "type", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowVisibleGet, "visible", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowVisibleSet, "visible", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowWidthGet, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowWidthSet, "width", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowXGet, "x", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowXSet, "x", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowYGet, "y", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowYSet, "y", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowActivateArgs, "activate", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowCloseArgs, "close", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowGlobalToScreenArgs, "globalToScreen", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeWindowMaximizeArgs, "maximize", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowMinimizeArgs, "minimize", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowNotifyUserArgs, "notifyUser", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeWindowOrderInBackOfArgs, "orderInBackOf", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeWindowOrderInFrontOfArgs, "orderInFrontOf", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeWindowOrderToBackArgs, "orderToBack", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowOrderToFrontArgs, "orderToFront", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowRestoreArgs, "restore", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowStartMoveArgs, "startMove", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeWindowStartResizeArgs, "startResize", nullptr, Method(1, 1), nullptr},
};

// This is the items property of NativeMenu, not a member of NativeMenuItem, although the
// identifiers run together. The signatures of NativeMenuItem start after the NativeMenu method
// table.
const TypeInfo* const NativeMenuItemsGet[] = {&ArrayType};
const TypeInfo* const NativeMenuNumItemsGet[] = {&IntType};
// Result and argument are both a NativeMenuItem: addItem is declared to take an item and return
// one. addItemAt below adds an int as its second parameter.
const TypeInfo* const NativeMenuAddItemArgs[] = {&NativeMenuItemType, &NativeMenuItemType};
const TypeInfo* const NativeMenuAddItemAtArgs[] = {&NativeMenuItemType, &NativeMenuItemType, &IntType};
const TypeInfo* const NativeMenuAddSubmenuArgs[] = {&NativeMenuItemType, &NativeMenuType, &StringType};
// Parameter order matters, since the slots are positional: submenu, then index, then label. With
// the result in slot 0 that makes four slots and three arguments, matching Method(3, 3) in the
// table.
const TypeInfo* const NativeMenuAddSubmenuAtArgs[] = {&NativeMenuItemType, &NativeMenuType, &IntType,
                                                      &StringType};
const TypeInfo* const NativeMenuContainsItemArgs[] = {&BooleanType, &NativeMenuItemType};
// display returns nothing and takes a stage and two Numbers, so four slots again stand for three
// arguments. The coordinates are Number, while the item positions in the other signatures are int.
const TypeInfo* const NativeMenuDisplayArgs[] = {nullptr, &StageType, &NumberType, &NumberType};
const TypeInfo* const NativeMenuGetItemAtArgs[] = {&NativeMenuItemType, &IntType};
const TypeInfo* const NativeMenuGetItemByNameArgs[] = {&NativeMenuItemType, &StringType};
const TypeInfo* const NativeMenuGetItemIndexArgs[] = {&IntType, &NativeMenuItemType};
const TypeInfo* const NativeMenuRemoveItemArgs[] = {&NativeMenuItemType, &NativeMenuItemType};
const TypeInfo* const NativeMenuRemoveItemAtArgs[] = {&NativeMenuItemType, &IntType};
const TypeInfo* const NativeMenuSetItemIndexArgs[] = {nullptr, &NativeMenuItemType, &IntType};
// Both properties, items and numItems, have only a getter row, so a script changes the list
// through methods and not by assignment. In each method row the argument count is one less than
// the length of its signature: setItemIndex has three slots and Method(2, 2).
constinit const ThunkInfo NativeMenuInstanceMethods[] = {
    {NotImplementedThunk, NativeMenuItemsGet, "items", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuNumItemsGet, "numItems", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuAddItemArgs, "addItem", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuAddItemAtArgs, "addItemAt", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, NativeMenuAddSubmenuArgs, "addSubmenu", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, NativeMenuAddSubmenuAtArgs, "addSubmenuAt", nullptr, Method(3, 3), nullptr},
    {NotImplementedThunk, NativeMenuContainsItemArgs, "containsItem", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuDisplayArgs, "display", nullptr, Method(3, 3), nullptr},
    {NotImplementedThunk, NativeMenuGetItemAtArgs, "getItemAt", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuGetItemByNameArgs, "getItemByName", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuGetItemIndexArgs, "getItemIndex", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuRemoveItemArgs, "removeItem", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuRemoveItemAtArgs, "removeItemAt", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeMenuSetItemIndexArgs, "setItemIndex", nullptr, Method(2, 2), nullptr},
};

const TypeInfo* const NativeMenuItemCheckedGet[] = {&BooleanType};
const TypeInfo* const NativeMenuItemCheckedSet[] = {nullptr, &BooleanType};
// data is declared as Object, the root class, so the signature puts no narrower class on what a
// script attaches to an item.
const TypeInfo* const NativeMenuItemDataGet[] = {&ObjectType};
const TypeInfo* const NativeMenuItemDataSet[] = {nullptr, &ObjectType};
const TypeInfo* const NativeMenuItemEnabledGet[] = {&BooleanType};
const TypeInfo* const NativeMenuItemEnabledSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeMenuItemIsSeparatorGet[] = {&BooleanType};
const TypeInfo* const NativeMenuItemKeyEquivalentGet[] = {&StringType};
const TypeInfo* const NativeMenuItemKeyEquivalentSet[] = {nullptr, &StringType};
// The modifiers are declared as an Array, and the signature says nothing about the type of its
// elements.
const TypeInfo* const NativeMenuItemKeyEquivalentModifiersGet[] = {&ArrayType};
const TypeInfo* const NativeMenuItemKeyEquivalentModifiersSet[] = {nullptr, &ArrayType};
const TypeInfo* const NativeMenuItemLabelGet[] = {&StringType};
const TypeInfo* const NativeMenuItemLabelSet[] = {nullptr, &StringType};
const TypeInfo* const NativeMenuItemMnemonicIndexGet[] = {&IntType};
const TypeInfo* const NativeMenuItemMnemonicIndexSet[] = {nullptr, &IntType};
const TypeInfo* const NativeMenuItemNameGet[] = {&StringType};
const TypeInfo* const NativeMenuItemNameSet[] = {nullptr, &StringType};
const TypeInfo* const NativeMenuItemCloneArgs[] = {&NativeMenuItemType};
const TypeInfo* const NativeMenuItemToStringArgs[] = {&StringType};
// isSeparator is the one property here without a setter row; the other eight come in getter and
// setter pairs. clone and toString take no arguments, so their signatures consist of the result
// slot alone.
constinit const ThunkInfo NativeMenuItemInstanceMethods[] = {
    {NotImplementedThunk, NativeMenuItemCheckedGet, "checked", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemCheckedSet, "checked", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemDataGet, "data", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemDataSet, "data", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemEnabledGet, "enabled", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemEnabledSet, "enabled", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemIsSeparatorGet, "isSeparator", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemKeyEquivalentGet, "keyEquivalent", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemKeyEquivalentSet, "keyEquivalent", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemKeyEquivalentModifiersGet, "keyEquivalentModifiers", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemKeyEquivalentModifiersSet, "keyEquivalentModifiers", nullptr,
     Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemLabelGet, "label", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemLabelSet, "label", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemMnemonicIndexGet, "mnemonicIndex", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemMnemonicIndexSet, "mnemonicIndex", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemNameGet, "name", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeMenuItemNameSet, "name", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeMenuItemCloneArgs, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeMenuItemToStringArgs, "toString", nullptr, Method(0, 0), nullptr},
};

// The result is an Array and the single argument a Rectangle. This signature is for a method
// called on the class itself, so its row stands in a table of its own.
const TypeInfo* const ScreenGetScreensForRectangleArgsS[] = {&ArrayType, &RectangleType};
// Kept apart from the instance rows because NativeType and NativeInfo take class methods and
// instance methods as separate arguments. A row moved to the other table would become a member of
// the instances instead of the class.
constinit const ThunkInfo ScreenClassMethods[] = {
    {NotImplementedThunk, ScreenGetScreensForRectangleArgsS, "getScreensForRectangle", nullptr, Method(1, 1),
     nullptr},
};
const TypeInfo* const ScreenBoundsGet[] = {&RectangleType};
const TypeInfo* const ScreenColorDepthGet[] = {&IntType};
const TypeInfo* const ScreenVisibleBoundsGet[] = {&RectangleType};
// The three properties are read-only: each has a getter row and no setter row.
constinit const ThunkInfo ScreenInstanceMethods[] = {
    {NotImplementedThunk, ScreenBoundsGet, "bounds", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ScreenColorDepthGet, "colorDepth", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ScreenVisibleBoundsGet, "visibleBounds", nullptr, Getter(), nullptr},
};

// The six properties from here on share their names and value types with properties of
// NativeWindow. There they have only getters; here each one also has a setter.
const TypeInfo* const NativeWindowInitOptionsMaximizableGet[] = {&BooleanType};
const TypeInfo* const NativeWindowInitOptionsMaximizableSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowInitOptionsMinimizableGet[] = {&BooleanType};
const TypeInfo* const NativeWindowInitOptionsMinimizableSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowInitOptionsResizableGet[] = {&BooleanType};
const TypeInfo* const NativeWindowInitOptionsResizableSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowInitOptionsSystemChromeGet[] = {&StringType};
const TypeInfo* const NativeWindowInitOptionsSystemChromeSet[] = {nullptr, &StringType};
const TypeInfo* const NativeWindowInitOptionsTransparentGet[] = {&BooleanType};
const TypeInfo* const NativeWindowInitOptionsTransparentSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeWindowInitOptionsTypeGet[] = {&StringType};
const TypeInfo* const NativeWindowInitOptionsTypeSet[] = {nullptr, &StringType};
// Every property takes two adjacent rows with one name, six pairs in all. Getter and setter use
// different signature arrays, since the setter's has the extra null result slot in front.
constinit const ThunkInfo NativeWindowInitOptionsInstanceMethods[] = {
    {NotImplementedThunk, NativeWindowInitOptionsMaximizableGet, "maximizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsMaximizableSet, "maximizable", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsMinimizableGet, "minimizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsMinimizableSet, "minimizable", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsResizableGet, "resizable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsResizableSet, "resizable", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsSystemChromeGet, "systemChrome", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsSystemChromeSet, "systemChrome", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsTransparentGet, "transparent", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsTransparentSet, "transparent", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsTypeGet, "type", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeWindowInitOptionsTypeSet, "type", nullptr, Setter(), nullptr},
};

// The factories are declared ahead of their bodies because of a cycle: each ClassInfo below stores
// its factory, and each factory body refers to that ClassInfo. They have internal linkage, so
// other files reach them only through the ClassInfo records.
ClassTraits* MakeNativeWindow(VM& vm);
ClassTraits* MakeNativeMenu(VM& vm);
ClassTraits* MakeNativeMenuItem(VM& vm);
ClassTraits* MakeScreen(VM& vm);
ClassTraits* MakeNativeWindowInitOptions(VM& vm);
ClassTraits* MakeNativeWindowSystemChrome(VM& vm);
ClassTraits* MakeNativeWindowType(VM& vm);
ClassTraits* MakeNativeWindowDisplayState(VM& vm);
ClassTraits* MakeNativeWindowResize(VM& vm);
ClassTraits* MakeFocusDirection(VM& vm);

} // namespace

// The arguments are flags, script name, package, base type, instance size, and then the member
// tables: class methods, class constants, instance methods and a last one left empty throughout
// this file. The size is that of an EventDispatcher because the class adds no native fields. It
// has to agree with the instance type in MakeNativeWindow, so giving windows native state means
// changing both places.
const TypeInfo NativeWindowType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeWindow", "flash.display", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, NativeWindowInstanceMethods, {});
// Repeats the same member tables in the same order as the TypeInfo above, so a table added to one
// must be added to the other. It stands after the TypeInfo because objects in one file are
// initialized in the order of their definitions.
const ClassInfo NativeWindowInfo =
    NativeInfo(NativeWindowType, MakeNativeWindow, {}, {}, NativeWindowInstanceMethods, {});
const TypeInfo NativeMenuType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeMenu", "flash.display", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, NativeMenuInstanceMethods, {});
const ClassInfo NativeMenuInfo =
    NativeInfo(NativeMenuType, MakeNativeMenu, {}, {}, NativeMenuInstanceMethods, {});
const TypeInfo NativeMenuItemType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeMenuItem", "flash.display", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, NativeMenuItemInstanceMethods, {});
const ClassInfo NativeMenuItemInfo =
    NativeInfo(NativeMenuItemType, MakeNativeMenuItem, {}, {}, NativeMenuItemInstanceMethods, {});
// The only class here with both flags, and the only one that fills the class method slot as well
// as the instance method slot.
const TypeInfo ScreenType = NativeType(
    TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "Screen", "flash.display", &EventDispatcherType,
    sizeof(instance::EventDispatcher), ScreenClassMethods, {}, ScreenInstanceMethods, {});
const ClassInfo ScreenInfo =
    NativeInfo(ScreenType, MakeScreen, ScreenClassMethods, {}, ScreenInstanceMethods, {});
// Derives straight from Object and not from EventDispatcher, so the size is that of a bare
// Instance and its factory uses InstanceTraits.
const TypeInfo NativeWindowInitOptionsType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeWindowInitOptions", "flash.display", &ObjectType,
               sizeof(Instance), {}, {}, NativeWindowInitOptionsInstanceMethods, {});
const ClassInfo NativeWindowInitOptionsInfo =
    NativeInfo(NativeWindowInitOptionsType, MakeNativeWindowInitOptions, {}, {},
               NativeWindowInitOptionsInstanceMethods, {});
// The constant classes drop Flag_Placeholder, which the five classes with thunk rows carry, and
// are final. Their only content is the list in the class constants slot, one place after the class
// methods; the instance slots are empty.
const TypeInfo NativeWindowSystemChromeType =
    NativeType(TypeInfo::Flag_Final, "NativeWindowSystemChrome", "flash.display", &ObjectType,
               sizeof(Instance), {}, NativeWindowSystemChromeClassMembers, {}, {});
const ClassInfo NativeWindowSystemChromeInfo =
    NativeInfo(NativeWindowSystemChromeType, MakeNativeWindowSystemChrome, {},
               NativeWindowSystemChromeClassMembers, {}, {});
// The doubled ending is deliberate and needed: the script class is itself named NativeWindowType,
// and the identifier without the second Type is already the TypeInfo of NativeWindow. Using the
// shorter one by mistake would still compile wherever a TypeInfo is expected.
const TypeInfo NativeWindowTypeType =
    NativeType(TypeInfo::Flag_Final, "NativeWindowType", "flash.display", &ObjectType, sizeof(Instance), {},
               NativeWindowTypeClassMembers, {}, {});
// The TypeInfo passed here has to be NativeWindowTypeType. With NativeWindowType the record would
// describe the window class while holding the constants.
const ClassInfo NativeWindowTypeInfo =
    NativeInfo(NativeWindowTypeType, MakeNativeWindowType, {}, NativeWindowTypeClassMembers, {}, {});
const TypeInfo NativeWindowDisplayStateType =
    NativeType(TypeInfo::Flag_Final, "NativeWindowDisplayState", "flash.display", &ObjectType,
               sizeof(Instance), {}, NativeWindowDisplayStateClassMembers, {}, {});
const ClassInfo NativeWindowDisplayStateInfo =
    NativeInfo(NativeWindowDisplayStateType, MakeNativeWindowDisplayState, {},
               NativeWindowDisplayStateClassMembers, {}, {});
const TypeInfo NativeWindowResizeType =
    NativeType(TypeInfo::Flag_Final, "NativeWindowResize", "flash.display", &ObjectType, sizeof(Instance), {},
               NativeWindowResizeClassMembers, {}, {});
const ClassInfo NativeWindowResizeInfo =
    NativeInfo(NativeWindowResizeType, MakeNativeWindowResize, {}, NativeWindowResizeClassMembers, {}, {});
const TypeInfo FocusDirectionType =
    NativeType(TypeInfo::Flag_Final, "FocusDirection", "flash.display", &ObjectType, sizeof(Instance), {},
               FocusDirectionClassMembers, {}, {});
const ClassInfo FocusDirectionInfo =
    NativeInfo(FocusDirectionType, MakeFocusDirection, {}, FocusDirectionClassMembers, {}, {});

namespace
{

ClassTraits* MakeNativeWindow(VM& vm)
{
    // NativeClass serves as the class object because there are no class constants to hold.
    // EventInstanceTraits is given the same instance struct whose size the TypeInfo states, and
    // the two must not drift apart.
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, NativeWindowInfo);
}
ClassTraits* MakeNativeMenu(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, NativeMenuInfo);
}
ClassTraits* MakeNativeMenuItem(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm,
                                                                                        NativeMenuItemInfo);
}
ClassTraits* MakeScreen(VM& vm)
{
    // Screen has a class method yet still uses plain NativeClass: the method reaches the class
    // through the ScreenClassMethods table in ScreenInfo, not through a class object type of its
    // own.
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, ScreenInfo);
}
ClassTraits* MakeNativeWindowInitOptions(VM& vm)
{
    // Plain InstanceTraits goes with the Object base and the sizeof(Instance) in this class's
    // TypeInfo; the event variant is for classes based on EventDispatcher.
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, NativeWindowInitOptionsInfo);
}
ClassTraits* MakeNativeWindowSystemChrome(VM& vm)
{
    // TextConstantsClass is instantiated with the table that also produced the member list in the
    // ClassInfo. Both arguments must name the same class; a mix-up between two constant classes
    // would still compile, as the ClassInfo records all have one type.
    return MakeNativeClass<TextConstantsClass<NativeWindowSystemChromeConstants>, InstanceTraits>(
        vm, NativeWindowSystemChromeInfo);
}
ClassTraits* MakeNativeWindowType(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<NativeWindowTypeConstants>, InstanceTraits>(
        vm, NativeWindowTypeInfo);
}
ClassTraits* MakeNativeWindowDisplayState(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<NativeWindowDisplayStateConstants>, InstanceTraits>(
        vm, NativeWindowDisplayStateInfo);
}
ClassTraits* MakeNativeWindowResize(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<NativeWindowResizeConstants>, InstanceTraits>(
        vm, NativeWindowResizeInfo);
}
ClassTraits* MakeFocusDirection(VM& vm)
{
    // The instances of the constant classes are plain objects with no native fields, hence
    // InstanceTraits as in the four factories above.
    return MakeNativeClass<TextConstantsClass<FocusDirectionConstants>, InstanceTraits>(vm,
                                                                                        FocusDirectionInfo);
}

} // namespace

// The closing null marks the end, so a reader needs no separate count; new entries go before it. A
// class defined above but not listed here would be absent for whoever walks this table.
const ClassInfo* const NativeWindowClassTable[] = {
    &NativeWindowInfo,
    &NativeMenuInfo,
    &NativeMenuItemInfo,
    &ScreenInfo,
    &NativeWindowInitOptionsInfo,
    &NativeWindowSystemChromeInfo,
    &NativeWindowTypeInfo,
    &NativeWindowDisplayStateInfo,
    &NativeWindowResizeInfo,
    &FocusDirectionInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
