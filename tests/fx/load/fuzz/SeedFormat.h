#pragma once
// The input layout of the inflate-and-seek fuzz target, shared with the seed maker: a count byte, that
// many 3-byte operations {kind, 16-bit argument}, then a zlib stream.
#include <cstddef>
#include <cstdint>

namespace LsFuzz
{
struct InflateOp
{
    enum Kind : uint8_t
    {
        Read = 0,
        SeekSet = 1,
        SeekBack = 2,
        SeekEnd = 3,
        Kinds = 4,
    };
    uint8_t OpKind;
    uint16_t Argument;
};
constexpr size_t MaxInflateOps = 32;
} // namespace LsFuzz
