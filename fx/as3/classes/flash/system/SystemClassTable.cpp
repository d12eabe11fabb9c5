// The registry entries of the flash.system classes.
#include "fx/as3/classes/flash/system/SystemClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const SystemClassTable[] = {
    &CapabilitiesInfo,  &IMEInfo,         &IMEConversionModeInfo,
    &LoaderContextInfo, &SecurityInfo,    &SecurityDomainInfo,
    &SecurityPanelInfo, &SystemClassInfo, nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
