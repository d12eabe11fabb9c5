// The Vector class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVector(VM& vm)
{
    return MakePlaceholder<class_::Vector>(vm, VectorInfo, Traits::Kind_Vector);
}

} // namespace

const TypeInfo VectorType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic, "Vector", "__AS3__.vec", &ObjectType);
const ClassInfo VectorInfo = {&VectorType, MakeVector, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
