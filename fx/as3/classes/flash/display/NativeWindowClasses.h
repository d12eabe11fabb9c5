/*
 * Declares the TypeInfo and ClassInfo records of a group of flash.display classes, so that other
 * code can refer to them by address without seeing how they are built. Each class has one pair,
 * and a single table gathers pointers to class records for registration. The table carries no
 * length, so a walk over it has to stop at the null entry.
 */
#pragma once
// flash.display: placeholders of the native window, menu and screen classes.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo NativeWindowType;
extern const ClassInfo NativeWindowInfo;
extern const TypeInfo NativeMenuType;
extern const ClassInfo NativeMenuInfo;
extern const TypeInfo NativeMenuItemType;
extern const ClassInfo NativeMenuItemInfo;
extern const TypeInfo ScreenType;
extern const ClassInfo ScreenInfo;
extern const TypeInfo NativeWindowInitOptionsType;
extern const ClassInfo NativeWindowInitOptionsInfo;
extern const TypeInfo NativeWindowSystemChromeType;
extern const ClassInfo NativeWindowSystemChromeInfo;
// The suffix is doubled because the class itself is called NativeWindowType; the plain
// NativeWindowType above is the type record of NativeWindow.
extern const TypeInfo NativeWindowTypeType;
extern const ClassInfo NativeWindowTypeInfo;
extern const TypeInfo NativeWindowDisplayStateType;
extern const ClassInfo NativeWindowDisplayStateInfo;
extern const TypeInfo NativeWindowResizeType;
extern const ClassInfo NativeWindowResizeInfo;
extern const TypeInfo FocusDirectionType;
extern const ClassInfo FocusDirectionInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const NativeWindowClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
