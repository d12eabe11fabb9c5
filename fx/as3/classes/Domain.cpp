// The Domain class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeDomain(VM& vm)
{
    return MakePlaceholder<Class>(vm, DomainInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo DomainType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Domain", "", &ObjectType);
const ClassInfo DomainInfo = {&DomainType, MakeDomain, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
