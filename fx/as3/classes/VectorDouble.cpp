// The Vector$double class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorDouble(VM& vm)
{
    return MakePlaceholder<Class>(vm, VectorDoubleInfo, Traits::Kind_Vector);
}

} // namespace

const TypeInfo VectorDoubleType = PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                                                  "Vector$double", "__AS3__.vec", &ObjectType);
const ClassInfo VectorDoubleInfo = {&VectorDoubleType, MakeVectorDouble, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
