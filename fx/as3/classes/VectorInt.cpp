// The Vector$int class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorInt(VM& vm)
{
    return MakePlaceholder<Class>(vm, VectorIntInfo, Traits::Kind_Vector);
}

} // namespace

const TypeInfo VectorIntType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Vector$int", "__AS3__.vec", &ObjectType);
const ClassInfo VectorIntInfo = {&VectorIntType, MakeVectorInt, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
