// The Vector$int class: descriptor and factory; the members are shared by every vector class.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorInt(VM& vm)
{
    return MakeTypedVectorClass<int32_t>(vm, VectorIntInfo, Traits::Kind_VectorInt);
}

} // namespace

const TypeInfo VectorIntType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector$int", "__AS3__.vec", &ObjectType,
               sizeof(instance::TypedVector<int32_t>), {}, {}, VectorIntMethods);
const ClassInfo VectorIntInfo = NativeInfo(VectorIntType, MakeVectorInt, {}, {}, VectorIntMethods);

} // namespace Lodestone::Fx::AS3::Classes
