// The String class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeString(VM& vm)
{
    return MakePlaceholder<Class>(vm, StringInfo, Traits::Kind_String);
}

} // namespace

const TypeInfo StringType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "String", "", &ObjectType);
const ClassInfo StringInfo = {&StringType, MakeString, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
