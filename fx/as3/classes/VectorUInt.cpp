// The Vector$uint class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorUInt(VM& vm)
{
    return MakePlaceholder<Class>(vm, VectorUIntInfo, Traits::Kind_Vector);
}

} // namespace

const TypeInfo VectorUIntType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Vector$uint", "__AS3__.vec", &ObjectType);
const ClassInfo VectorUIntInfo = {&VectorUIntType, MakeVectorUInt, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
