#pragma once
// The flash.ui classes: key codes and names, the lock keys of the first keyboard, mouse 0's cursor,
// the multitouch mode and the context-menu classes, which show no menu. What they read or change
// lives in the movie and its root, reached through the player host.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo KeyboardType;
extern const ClassInfo KeyboardInfo;
extern const TypeInfo KeyLocationType;
extern const ClassInfo KeyLocationInfo;
extern const TypeInfo MouseType;
extern const ClassInfo MouseInfo;
extern const TypeInfo MouseCursorType;
extern const ClassInfo MouseCursorInfo;
extern const TypeInfo MultitouchType;
extern const ClassInfo MultitouchInfo;
extern const TypeInfo MultitouchInputModeType;
extern const ClassInfo MultitouchInputModeInfo;
extern const TypeInfo ContextMenuType;
extern const ClassInfo ContextMenuInfo;
extern const TypeInfo ContextMenuItemType;
extern const ClassInfo ContextMenuItemInfo;
extern const TypeInfo ContextMenuBuiltInItemsType;
extern const ClassInfo ContextMenuBuiltInItemsInfo;
extern const TypeInfo ContextMenuClipboardItemsType;
extern const ClassInfo ContextMenuClipboardItemsInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const UIClassTable[];

} // namespace Lodestone::Fx::AS3::Classes
