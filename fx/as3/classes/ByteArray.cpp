// The ByteArray class: descriptor and factory, without members yet.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

ClassTraits* MakeByteArray(VM& vm)
{
    return MakePlaceholder<Class>(vm, ByteArrayInfo, Traits::Kind_Object);
}

} // namespace

const TypeInfo ByteArrayType =
    PlaceholderType(TypeInfo::Flag_Native, "ByteArray", "flash.utils", &ObjectType);
const ClassInfo ByteArrayInfo = {&ByteArrayType, MakeByteArray, nullptr, nullptr, nullptr, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
