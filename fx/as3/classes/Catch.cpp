// The Catch class: the type of catch scopes; final, with no members.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeCatch(VM& vm)
{
    return MakeNativeClass(vm, CatchInfo, Traits::Kind_Catch);
}

} // namespace

const TypeInfo CatchType = NativeType(TypeInfo::Flag_Final, "Catch", "", &ObjectType, sizeof(Instance));
const ClassInfo CatchInfo = NativeInfo(CatchType, MakeCatch);

} // namespace Lodestone::Fx::AS3::Classes
