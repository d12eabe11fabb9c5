#pragma once
// What other natives read of a ByteArray: its length and its bytes. The class's members come with
// the ByteArray class itself; until then an instance holds what Assign puts in it.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class ByteArray : public Instance
{
public:
    explicit ByteArray(InstanceTraits& traits) : Instance(traits) {}

    const uint8_t* GetData() const { return Bytes.GetDataPtr(); }
    uint64_t GetLength() const { return Bytes.GetSize(); }
    // Replaces the content; false (unchanged) when memory ran out.
    [[nodiscard]] bool Assign(const uint8_t* data, uint64_t size);

private:
    ArrayPOD<uint8_t> Bytes;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo ByteArrayType;
extern const ClassInfo ByteArrayInfo;

// The ByteArray v holds (instances of subclasses included), or null.
instance::ByteArray* AsByteArray(const Value& v);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
