// The Catch class: the type of catch scopes; final, with no members.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeCatch(VM& vm)
{
    return MakePlaceholder<Class>(vm, CatchInfo, Traits::Kind_Catch);
}

} // namespace

const TypeInfo CatchType =
    PlaceholderType(TypeInfo::Flag_Native | TypeInfo::Flag_Final, "Catch", "", &ObjectType);
const ClassInfo CatchInfo = {&CatchType, MakeCatch, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
