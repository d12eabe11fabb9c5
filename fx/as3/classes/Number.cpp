// The Number class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeNumber(VM& vm)
{
    return MakePlaceholder<Class>(vm, NumberInfo, Traits::Kind_Number);
}

} // namespace

const TypeInfo NumberType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Number", "", &ObjectType);
const ClassInfo NumberInfo = {&NumberType, MakeNumber, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
