// The Namespace class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeNamespace(VM& vm)
{
    return MakePlaceholder<Class>(vm, NamespaceInfo, Traits::Kind_Namespace);
}

} // namespace

const TypeInfo NamespaceType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Namespace", "", &ObjectType);
const ClassInfo NamespaceInfo = {&NamespaceType, MakeNamespace, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
