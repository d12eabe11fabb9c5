#pragma once
// Float-to-integer conversion with the x86 truncating instructions' results: toward zero, and the
// type's minimum for NaN and for values outside the range (the "integer indefinite" value). Scripts
// observe these results, and a plain C++ cast of such a value is undefined behaviour.
#include <cstdint>
#include <limits>

namespace Lodestone::Fx
{

constexpr int32_t TruncateToInt32(double v)
{
    // The bounds are exact doubles; NaN fails both comparisons.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

constexpr int64_t TruncateToInt64(double v)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

} // namespace Lodestone::Fx
