// The registry entries of the lodestone.fx package.
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

// Gathers the package's class descriptors into one array of pointers. It carries no count, so the
// null must stay last: an entry placed after it would be missed by a walk that stops there.
const ClassInfo* const LodestoneClassTable[] = {
    &ExtensionsInfo,
    &FocusManagerInfo,
    &DisplayObjectExInfo,
    &InteractiveObjectExInfo,
    &TextFieldExInfo,
    &SystemExInfo,
    &IMEExInfo,
    &IMECandidateListStyleInfo,
    &IMEEventExInfo,
    &GamePadInfo,
    &GamePadAnalogEventInfo,
    &FocusEventExInfo,
    &KeyboardEventExInfo,
    &MouseEventExInfo,
    &TextEventExInfo,
    &MouseCursorEventInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
