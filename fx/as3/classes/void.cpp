// The void class: final, with no members; its instances behave as Object.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeVoid(VM& vm)
{
    return MakePlaceholder<Class>(vm, VoidInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo VoidType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "void", "", &ObjectType);
const ClassInfo VoidInfo = {&VoidType, MakeVoid, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
