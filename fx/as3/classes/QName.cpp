// The QName class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeQName(VM& vm)
{
    return MakePlaceholder<Class>(vm, QNameInfo, Traits::Kind_QName);
}

} // namespace

const TypeInfo QNameType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "QName", "", &ObjectType);
const ClassInfo QNameInfo = {&QNameType, MakeQName, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
