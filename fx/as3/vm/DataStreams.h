#pragma once
// The byte streams that object encoding, byte arrays and sockets share. A reader that comes up short
// raises its own end-of-data error; a writer that cannot grow raises its own memory error.
//
// Threading: the movie's script thread.
#include "fx/ASString.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class DataOutputStream
{
public:
    virtual ~DataOutputStream() = default;
    // false with an exception pending when the bytes could not be stored.
    [[nodiscard]] virtual bool Write(const void* data, uint32_t size) = 0;
    [[nodiscard]] bool WriteByte(uint8_t b) { return Write(&b, 1); }
};

class DataInputStream
{
public:
    virtual ~DataInputStream() = default;
    // size bytes, or 0 (nothing consumed, an exception pending) when fewer are left.
    virtual uint32_t Read(void* destination, uint32_t size) = 0;
    // size bytes as UTF-8 text (a leading byte-order mark skipped); false as Read.
    [[nodiscard]] virtual bool ReadUTFBytes(uint32_t size, ASString& out) = 0;
    // What is left to read: lets a decoder refuse a declared count the input cannot fill.
    virtual uint64_t GetAvailable() const = 0;
    // Raises the error a short Read would, without reading: a decoder that found too few bytes
    // left must not hand a small buffer to a stream that may have grown meanwhile.
    virtual void RaiseEndOfData() = 0;
};

} // namespace Lodestone::Fx::AS3
