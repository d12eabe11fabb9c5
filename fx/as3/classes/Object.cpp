// The Object class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeObject(VM& vm)
{
    return MakePlaceholder<Class>(vm, ObjectInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo ObjectType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic, "Object", "", nullptr);
const ClassInfo ObjectInfo = {&ObjectType, MakeObject, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
