// The Vector$uint class: descriptor and factory; the members are shared by every vector class.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorUInt(VM& vm)
{
    return MakeTypedVectorClass<uint32_t>(vm, VectorUIntInfo, Traits::Kind_VectorUInt);
}

} // namespace

const TypeInfo VectorUIntType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector$uint", "__AS3__.vec", &ObjectType,
               sizeof(instance::TypedVector<uint32_t>), {}, {}, VectorUIntMethods);
const ClassInfo VectorUIntInfo = NativeInfo(VectorUIntType, MakeVectorUInt, {}, {}, VectorUIntMethods);

} // namespace Lodestone::Fx::AS3::Classes
