#pragma once
// The renderer's one float-to-integer conversion for values the renderer "truncates": toward zero,
// with NaN and values outside the int32 range giving INT32_MIN (what the x86 conversion instruction
// answers), so no caller meets the undefined behaviour of a plain cast.
#include <cstdint>

namespace Lodestone::Render
{

inline int32_t TruncateToInt32(double v)
{
    return (v > -2147483649.0 && v < 2147483648.0) ? int32_t(v) : INT32_MIN;
}

} // namespace Lodestone::Render
