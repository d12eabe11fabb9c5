// The void class: final, with no members; a plain class object over instances of Object's kind.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVoid(VM& vm)
{
    return MakeNativeClass<Class>(vm, VoidInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo VoidType = NativeType(TypeInfo::Flag_Final, "void", "", &ObjectType, sizeof(Instance));
const ClassInfo VoidInfo = NativeInfo(VoidType, MakeVoid);

} // namespace Lodestone::Fx::AS3::Classes
