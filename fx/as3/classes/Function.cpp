// The Function class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeFunction(VM& vm)
{
    return MakePlaceholder<Class>(vm, FunctionInfo, Traits::Kind_Function);
}

} // namespace

const TypeInfo FunctionType = PlaceholderType(
    TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic | Flag_FunctionMain, "Function", "", &ObjectType);
const ClassInfo FunctionInfo = {&FunctionType, MakeFunction, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
