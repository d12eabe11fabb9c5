// The registry entries of the flash.ui classes.
#include "fx/as3/classes/flash/ui/UIClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const UIClassTable[] = {
    &KeyboardInfo,
    &KeyLocationInfo,
    &MouseInfo,
    &MouseCursorInfo,
    &MultitouchInfo,
    &MultitouchInputModeInfo,
    &ContextMenuInfo,
    &ContextMenuItemInfo,
    &ContextMenuBuiltInItemsInfo,
    &ContextMenuClipboardItemsInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
