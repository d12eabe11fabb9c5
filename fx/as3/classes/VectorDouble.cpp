// The Vector$double class: descriptor and factory; the members are shared by every vector class.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorDouble(VM& vm)
{
    return MakeTypedVectorClass<double>(vm, VectorDoubleInfo, Traits::Kind_VectorDouble);
}

} // namespace

const TypeInfo VectorDoubleType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector$double", "__AS3__.vec", &ObjectType,
               sizeof(instance::TypedVector<double>), {}, {}, VectorDoubleMethods);
const ClassInfo VectorDoubleInfo =
    NativeInfo(VectorDoubleType, MakeVectorDouble, {}, {}, VectorDoubleMethods);

} // namespace Lodestone::Fx::AS3::Classes
