// The ApplicationDomain class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// The factory and ApplicationDomainInfo point at each other: the info carries this function, and
// the function hands the info to MakePlaceholder, which builds the class traits once a VM calls
// for them.
ClassTraits* MakeApplicationDomain(VM& vm)
{
    return MakePlaceholder<Class>(vm, ApplicationDomainInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo ApplicationDomainType = PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                                                       "ApplicationDomain", "flash.system", &ObjectType);
const ClassInfo ApplicationDomainInfo = {
    &ApplicationDomainType, MakeApplicationDomain, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
