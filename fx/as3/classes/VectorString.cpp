// The Vector$String class: descriptor and factory; the members are shared by every vector class.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorString(VM& vm)
{
    return MakeTypedVectorClass<ASStringNode*>(vm, VectorStringInfo, Traits::Kind_VectorString);
}

} // namespace

const TypeInfo VectorStringType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector$String", "__AS3__.vec", &ObjectType,
               sizeof(instance::TypedVector<ASStringNode*>), {}, {}, VectorStringMethods);
const ClassInfo VectorStringInfo =
    NativeInfo(VectorStringType, MakeVectorString, {}, {}, VectorStringMethods);

} // namespace Lodestone::Fx::AS3::Classes
