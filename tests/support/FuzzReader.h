#pragma once
// The operands of a fuzz input, read in order; reads past the end give zeros, so every operation
// of an exhausted input still has its operands.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace LsTest
{

class FuzzReader
{
public:
    FuzzReader(const uint8_t* data, size_t size) : At(data), End(data + size) {}
    bool Empty() const { return At >= End; }
    void Read(void* out, size_t n)
    {
        const size_t have = size_t(End - At) < n ? size_t(End - At) : n;
        std::memcpy(out, At, have);
        std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
        At += have;
    }
    template <class T>
    T Get()
    {
        T v;
        Read(&v, sizeof v);
        return v;
    }

private:
    const uint8_t* At;
    const uint8_t* End;
};

} // namespace LsTest
