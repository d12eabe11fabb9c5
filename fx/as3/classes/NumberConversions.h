#pragma once
// Script numbers into the integers the native classes store: every double-to-integer step of the
// class library goes through here, so NaN, infinities and out-of-range values have one stated
// answer each and no conversion is left undefined.
//
// Threading: any; pure functions.
#include <cmath>
#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

// Truncation toward zero into int32, saturating at both ends; NaN gives 0.
inline int32_t SaturateToInt32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// A count kept as an unsigned 64-bit integer (progress byte counts): truncation toward zero; a
// negative v above -2^63 wraps (-1 gives 2^64 - 1); NaN, the infinities, values of 2^64 or more and
// values of -2^63 or less give 2^63.
inline uint64_t ToUInt64Count(double v)
{
    constexpr double TwoTo63 = 9223372036854775808.0;
    constexpr double TwoTo64 = 18446744073709551616.0;
    constexpr uint64_t NoCount = uint64_t(1) << 63;
    if (!(v > -TwoTo63 && v < TwoTo64)) return NoCount;
    const double t = std::trunc(v);
    if (t >= TwoTo63) return uint64_t(t - TwoTo63) + NoCount;
    if (t >= 0) return uint64_t(t);
    return uint64_t(0) - uint64_t(-t);
}

// Truncation toward zero into uint32, saturating at both ends; NaN gives 0.
inline uint32_t SaturateToUInt32(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}

// Truncation toward zero into int64, saturating at both ends; NaN gives 0.
inline int64_t SaturateToInt64(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(v);
}

// Truncation toward zero into uint64, saturating at both ends; NaN gives 0.
inline uint64_t SaturateToUInt64(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(v);
}

// Truncation toward zero modulo 2^32 (the script's ToUint32); NaN and the infinities give 0.
inline uint32_t WrapToUInt32(double v)
{
    if (!std::isfinite(v)) return 0;
    double m = std::fmod(std::trunc(v), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return uint32_t(m);
}

// Truncation toward zero into int64 where NaN and magnitudes of 2^63 or more give INT64_MIN, the
// integer whose low bits are all 0 (colour bytes read from offsets).
inline int64_t TruncateToInt64OrLowZero(double v)
{
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(v);
}

} // namespace Lodestone::Fx::AS3::Classes
