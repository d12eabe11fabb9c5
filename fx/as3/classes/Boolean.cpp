// The Boolean class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeBoolean(VM& vm)
{
    return MakePlaceholder<Class>(vm, BooleanInfo, Traits::Kind_Boolean);
}

} // namespace

const TypeInfo BooleanType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Boolean", "", &ObjectType);
const ClassInfo BooleanInfo = {&BooleanType, MakeBoolean, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
