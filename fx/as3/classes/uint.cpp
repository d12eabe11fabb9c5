// The uint class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeUInt(VM& vm)
{
    return MakePlaceholder<Class>(vm, UIntInfo, Traits::Kind_uint);
}

} // namespace

const TypeInfo UIntType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "uint", "", &ObjectType);
const ClassInfo UIntInfo = {&UIntType, MakeUInt, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
