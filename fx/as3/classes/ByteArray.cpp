// The ByteArray class: descriptor, factory and the byte store other natives read; no members yet.
#include "fx/as3/classes/ByteArray.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Placeholder.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

bool instance::ByteArray::Assign(const uint8_t* data, uint64_t size)
{
    if (!Bytes.Resize(size)) return false;
    if (size) std::memcpy(Bytes.GetDataPtr(), data, size_t(size));
    return true;
}

namespace Classes
{

namespace
{

ClassTraits* MakeByteArray(VM& vm)
{
    return MakePlaceholder<Class, PlacedInstanceTraits<instance::ByteArray>>(vm, ByteArrayInfo,
                                                                             Traits::Kind_ByteArray);
}

} // namespace

instance::ByteArray* AsByteArray(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object) return nullptr;
    const Traits& traits = object->GetTraits();
    if (traits.GetBuiltinKind() != Traits::Kind_ByteArray || traits.IsClassTraits()) return nullptr;
    return static_cast<instance::ByteArray*>(object);
}

const TypeInfo ByteArrayType = TypeInfo{TypeInfo::Flag_Native,
                                        uint16_t(sizeof(instance::ByteArray)),
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        "ByteArray",
                                        "flash.utils",
                                        &ObjectType,
                                        nullptr};
const ClassInfo ByteArrayInfo = {&ByteArrayType, MakeByteArray, nullptr, nullptr, nullptr, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
