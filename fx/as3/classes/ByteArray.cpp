// The ByteArray class: descriptor, factory and the byte store other natives read; no members yet.
#include "fx/as3/classes/ByteArray.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Placeholder.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::AS3
{

// Keeps a resizable run of bytes and a position that reads and writes share and advance. Assign
// replaces the bytes but leaves the position alone, so the position can lie past the end;
// ReadBytes then yields nothing, while WriteBytes fills the gap with zeros. AsByteArray is the
// checked way from a script value to this store.
bool instance::ByteArray::Assign(const uint8_t* data, uint64_t size)
{
    if (!Bytes.Resize(size)) return false;
    if (size) std::memcpy(Bytes.GetDataPtr(), data, size_t(size));
    return true;
}

void instance::ByteArray::SetLengthForHost(uint32_t length)
{
    const uint64_t old = Bytes.GetSize();
    if (!Bytes.Resize(length)) return;
    // Only the added tail is cleared: growing from 4 to 10 zeroes bytes 4 to 9.
    if (length > old) std::memset(Bytes.GetDataPtr() + old, 0, size_t(length - old));
    if (Position > length) Position = length;
}

uint64_t instance::ByteArray::ReadBytes(uint8_t* out, uint64_t size)
{
    const uint64_t length = Bytes.GetSize();
    // Testing the position first keeps the unsigned subtraction from wrapping. With length 10,
    // position 8 and size 5, n is 2.
    const uint64_t n = Position < length ? std::min(size, length - Position) : 0;
    if (n) std::memcpy(out, Bytes.GetDataPtr() + Position, size_t(n));
    Position += n;
    return n;
}

bool instance::ByteArray::WriteBytes(const uint8_t* data, uint64_t size)
{
    // An empty write must leave before the growth step, or a position past the end would lengthen
    // the array.
    if (!size) return true;
    const uint64_t end = Position + size;
    // A sum that wraps around 64 bits comes out below Position and is refused before anything
    // changes.
    if (end < Position) return false;
    if (end > Bytes.GetSize())
    {
        const uint64_t old = Bytes.GetSize();
        if (!Bytes.Resize(end)) return false;
        // With length 4, position 10 and size 3, the array grows to 13, bytes 4 to 9 become zero
        // and the data fills 10 to 12.
        if (Position > old) std::memset(Bytes.GetDataPtr() + old, 0, size_t(Position - old));
    }
    std::memcpy(Bytes.GetDataPtr() + Position, data, size_t(size));
    Position = end;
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
    // The class object is rejected as well, because the cast below holds only for instances.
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
