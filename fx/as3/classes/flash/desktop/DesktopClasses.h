/*
 * Declares a pair of constants for each desktop class, a TypeInfo and a ClassInfo, and one table
 * of ClassInfo pointers that can be walked without a count by stopping at its null entry. The
 * extern declarations matter to the defining source too: a namespace-scope const is internal to
 * its file unless an extern declaration has been seen first.
 */
#pragma once
// flash.desktop: placeholders of the desktop application classes.
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo NativeApplicationType;
extern const ClassInfo NativeApplicationInfo;
extern const TypeInfo NativeDragManagerType;
extern const ClassInfo NativeDragManagerInfo;
extern const TypeInfo NativeDragOptionsType;
extern const ClassInfo NativeDragOptionsInfo;
extern const TypeInfo NativeDragActionsType;
extern const ClassInfo NativeDragActionsInfo;
extern const TypeInfo NotificationTypeType;
extern const ClassInfo NotificationTypeInfo;
extern const TypeInfo IconType;
extern const ClassInfo IconInfo;
extern const TypeInfo InteractiveIconType;
extern const ClassInfo InteractiveIconInfo;
extern const TypeInfo SystemTrayIconType;
extern const ClassInfo SystemTrayIconInfo;
extern const TypeInfo DockIconType;
extern const ClassInfo DockIconInfo;
extern const TypeInfo UpdaterType;
extern const ClassInfo UpdaterInfo;
// The registry entries, null-terminated.
extern const ClassInfo* const DesktopClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
