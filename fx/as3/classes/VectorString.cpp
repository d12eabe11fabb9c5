// The Vector$String class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVectorString(VM& vm)
{
    return MakePlaceholder<Class>(vm, VectorStringInfo, Traits::Kind_Vector);
}

} // namespace

const TypeInfo VectorStringType = PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                                                  "Vector$String", "__AS3__.vec", &ObjectType);
const ClassInfo VectorStringInfo = {&VectorStringType, MakeVectorString, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
