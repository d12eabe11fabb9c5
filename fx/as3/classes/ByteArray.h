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

    // What the host reaches through the value interface: the length setter (new bytes are zero; the
    // position stays at most the length), the position, reads and writes at it.
    void SetLengthForHost(uint32_t length);
    uint64_t GetPosition() const { return Position; }
    void SetPosition(uint64_t position) { Position = position; }
    // Up to size bytes from the position into out; the number read (the position moves past them).
    uint64_t ReadBytes(uint8_t* out, uint64_t size);
    // size bytes at the position, growing the array; false (unchanged) when memory ran out.
    [[nodiscard]] bool WriteBytes(const uint8_t* data, uint64_t size);
    uint8_t* GetDataForHost() { return Bytes.GetDataPtr(); }

private:
    ArrayPOD<uint8_t> Bytes;
    uint64_t Position = 0;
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
