// The registry entries of the flash.accessibility classes.
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const AccessibilityClassTable[] = {
    &AccessibilityPropertiesInfo, &AccessibilityImplementationInfo, &AccessibilityInfo,
    &ISearchableTextInfo,         &ISimpleTextSelectionInfo,        nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
