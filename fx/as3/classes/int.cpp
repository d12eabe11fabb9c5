// The int class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeInt(VM& vm)
{
    return MakePlaceholder<Class>(vm, IntInfo, Traits::Kind_int);
}

} // namespace

const TypeInfo IntType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "int", "", &ObjectType);
const ClassInfo IntInfo = {&IntType, MakeInt, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
